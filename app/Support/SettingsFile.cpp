#include "Support/SettingsFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QRegularExpression>
#include <QSize>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

namespace tamsel::app {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char16_t ch) {
  return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
}

int hexValue(char16_t ch) {
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  return ch - u'A' + 10;
}

// Keys: letters, digits, "_-." stay; "/" separates groups and is written "\";
// anything else as %XX or %UXXXX.
void appendEscapedKey(QByteArray& out, QStringView key) {
  for (const QChar c : key) {
    const char16_t ch = c.unicode();
    if (ch == u'/') {
      out += '\\';
    } else if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') ||
               (ch >= u'0' && ch <= u'9') || ch == u'_' || ch == u'-' || ch == u'.') {
      out += char(ch);
    } else if (ch <= 0xFF) {
      out += '%';
      out += kHexDigits[ch / 16];
      out += kHexDigits[ch % 16];
    } else {
      out += "%U";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(ch >> shift) & 0xF];
    }
  }
}

QString unescapedKey(QStringView text) {
  QString key;
  const auto hexRun = [&](qsizetype from, int count, char16_t* value) {
    if (from + count > text.size()) return false;
    char16_t v = 0;
    for (int k = 0; k < count; ++k) {
      if (!isHexDigit(text[from + k].unicode())) return false;
      v = char16_t(v * 16 + hexValue(text[from + k].unicode()));
    }
    *value = v;
    return true;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i].unicode();
    char16_t value = 0;
    if (ch == u'\\') {
      key += u'/';
    } else if (ch == u'%' && i + 1 < text.size() && text[i + 1] == u'U' &&
               hexRun(i + 2, 4, &value)) {
      key += QChar(value);
      i += 5;
    } else if (ch == u'%' && hexRun(i + 1, 2, &value)) {
      key += QChar(value);
      i += 2;
    } else {
      key += QChar(ch);
    }
  }
  return key;
}

void appendEscapedString(QByteArray& out, const QString& text) {
  const qsizetype start = out.size();
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  qsizetype run = -1;  // start of a run of characters written as they are
  const auto flush = [&](qsizetype end) {
    if (run >= 0) out += QStringView(text).sliced(run, end - run).toUtf8();
    run = -1;
  };
  const auto hex = [&](char16_t ch) {
    out += "\\x";
    out += QByteArray::number(uint(ch), 16);
    escapeNextIfDigit = true;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i].unicode();
    if (ch == u';' || ch == u',' || ch == u'=') needsQuotes = true;
    if (escapeNextIfDigit && isHexDigit(ch)) {
      flush(i);
      hex(ch);
      continue;
    }
    escapeNextIfDigit = false;
    const char* escape = nullptr;
    switch (ch) {
      case u'\a':
        escape = "\\a";
        break;
      case u'\b':
        escape = "\\b";
        break;
      case u'\f':
        escape = "\\f";
        break;
      case u'\n':
        escape = "\\n";
        break;
      case u'\r':
        escape = "\\r";
        break;
      case u'\t':
        escape = "\\t";
        break;
      case u'\v':
        escape = "\\v";
        break;
      case u'"':
        escape = "\\\"";
        break;
      case u'\\':
        escape = "\\\\";
        break;
      default:
        break;
    }
    if (escape) {
      flush(i);
      out += escape;
    } else if (ch <= 0x1F || ch == 0x7F) {
      flush(i);
      hex(ch);
    } else if (run < 0) {
      run = i;
    }
  }
  flush(text.size());
  if (needsQuotes ||
      (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
    out.insert(start, '"');
    out += '"';
  }
}

QString variantToString(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType:
      return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
      return QStringLiteral("@ByteArray(") + QString::fromLatin1(value.toByteArray()) + u')';
    case QMetaType::QKeySequence:
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
      QString text = value.toString();
      // A NUL would end the value for an INI reader that stops there.
      if (text.contains(QChar::Null)) return QStringLiteral("@String(") + text + u')';
      if (text.startsWith(u'@')) text.prepend(u'@');
      return text;
    }
    case QMetaType::QRect: {
      const QRect r = value.toRect();
      return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
      const QSize size = value.toSize();
      return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
      const QPoint point = value.toPoint();
      return QString::asprintf("@Point(%d %d)", point.x(), point.y());
    }
    default: {
      // A date-time streamed in the oldest format loses its time zone.
      const bool dateTime = value.typeId() == QMetaType::QDateTime;
      QByteArray bytes;
      {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        stream << value;
      }
      return (dateTime ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(")) +
             QString::fromLatin1(bytes) + u')';
    }
  }
}

// The numbers of "@Rect(1 2 3 4)", split at single spaces.
QStringList splitArguments(QStringView text, qsizetype open) {
  return text.sliced(open + 1).chopped(1).toString().split(u' ');
}

QVariant stringToVariant(const QString& text) {
  if (text.startsWith(u'@')) {
    if (text.endsWith(u')')) {
      if (text.startsWith(u"@ByteArray("))
        return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
      if (text.startsWith(u"@String(")) return QVariant(text.sliced(8).chopped(1));
      const bool dateTime = text.startsWith(u"@DateTime(");
      if (dateTime || text.startsWith(u"@Variant(")) {
        QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).chopped(1).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
        QVariant result;
        stream >> result;
        return result;
      }
      if (text.startsWith(u"@Rect(")) {
        if (const QStringList n = splitArguments(text, 5); n.size() == 4)
          return QVariant(QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()));
      } else if (text.startsWith(u"@Size(")) {
        if (const QStringList n = splitArguments(text, 5); n.size() == 2)
          return QVariant(QSize(n[0].toInt(), n[1].toInt()));
      } else if (text.startsWith(u"@Point(")) {
        if (const QStringList n = splitArguments(text, 6); n.size() == 2)
          return QVariant(QPoint(n[0].toInt(), n[1].toInt()));
      } else if (text == u"@Invalid()") {
        return QVariant();
      }
    }
    if (text.startsWith(u"@@")) return QVariant(text.sliced(1));
  }
  return QVariant(text);
}

void chopTrailingSpaces(QString& text, qsizetype limit) {
  qsizetype n = text.size();
  while (n > limit && (text[n - 1] == u' ' || text[n - 1] == u'\t')) --n;
  text.truncate(n);
}

// One value's text (after "="): quoted parts, escapes, and unquoted commas
// that make it a list.
QVariant parseValue(QStringView raw) {
  QString current;
  QStringList list;
  bool isList = false;
  bool inQuotes = false;
  bool quoted = false;
  qsizetype i = 0;
  const qsizetype size = raw.size();
  const auto skipSpaces = [&] {
    while (i < size && (raw[i] == u' ' || raw[i] == u'\t')) ++i;
  };
  skipSpaces();
  qsizetype chopLimit = 0;
  while (i < size) {
    const char16_t ch = raw[i].unicode();
    if (ch == u'\\') {
      ++i;
      if (i >= size) break;
      const char16_t code = raw[i++].unicode();
      switch (code) {
        case u'a':
          current += u'\a';
          break;
        case u'b':
          current += u'\b';
          break;
        case u'f':
          current += u'\f';
          break;
        case u'n':
          current += u'\n';
          break;
        case u'r':
          current += u'\r';
          break;
        case u't':
          current += u'\t';
          break;
        case u'v':
          current += u'\v';
          break;
        case u'"':
        case u'?':
        case u'\'':
        case u'\\':
          current += QChar(code);
          break;
        case u'x': {
          char16_t value = 0;
          bool any = false;
          while (i < size && isHexDigit(raw[i].unicode())) {
            value = char16_t((value << 4) + hexValue(raw[i++].unicode()));
            any = true;
          }
          if (any) current += QChar(value);
          break;
        }
        case u'\n':
        case u'\r':
          // A line continued on the next: the break and its pair go.
          if (i < size && (raw[i] == u'\n' || raw[i] == u'\r') && raw[i] != QChar(code)) ++i;
          break;
        default:
          if (code >= u'0' && code <= u'7') {
            char16_t value = code - u'0';
            while (i < size && raw[i] >= u'0' && raw[i] <= u'7')
              value = char16_t((value << 3) + (raw[i++].unicode() - u'0'));
            current += QChar(value);
          }
          break;
      }
      chopLimit = current.size();
    } else if (ch == u'"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) skipSpaces();
      chopLimit = current.size();
    } else if (ch == u',' && !inQuotes) {
      if (!quoted) chopTrailingSpaces(current, chopLimit);
      isList = true;
      list.append(current);
      current.clear();
      quoted = false;
      ++i;
      skipSpaces();
      chopLimit = 0;
    } else {
      current += QChar(ch);
      ++i;
    }
  }
  if (!quoted) chopTrailingSpaces(current, chopLimit);
  if (!isList) return stringToVariant(current);
  list.append(current);
  QVariantList variants;
  bool allStrings = true;
  for (const QString& item : list) {
    variants.append(stringToVariant(item));
    if (variants.last().typeId() != QMetaType::QString) allStrings = false;
  }
  if (allStrings) return QVariant(list);
  return QVariant(variants);
}

bool isLineSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// One logical line of the file from `pos`: a quoted text or a backslash
// carries it over line breaks, and a ";" outside quotes ends it (the rest of
// that line is a comment). Answers false at the end of the text.
struct IniLine {
  qsizetype start = 0;
  qsizetype end = 0;
  qsizetype equals = -1;  // the first "=" outside quotes
};
bool readLine(const QByteArray& data, qsizetype& pos, IniLine& line) {
  const qsizetype size = data.size();
  bool inQuotes = false;
  line.equals = -1;
  line.start = pos;
  while (line.start < size && isLineSpace(data[line.start])) ++line.start;
  qsizetype i = line.start;
  while (i < size) {
    const char ch = data[i++];
    if (ch == '=') {
      if (!inQuotes && line.equals < 0) line.equals = i - 1;
    } else if (ch == '\n' || ch == '\r') {
      if (i == line.start + 1) {
        ++line.start;
      } else if (!inQuotes) {
        --i;
        break;
      }
    } else if (ch == '\\') {
      if (i < size) {
        const char next = data[i++];
        if (i < size && ((next == '\n' && data[i] == '\r') || (next == '\r' && data[i] == '\n')))
          ++i;
      }
    } else if (ch == '"') {
      inQuotes = !inQuotes;
    } else if (ch == ';') {
      if (i == line.start + 1) {
        while (i < size && data[i] != '\n' && data[i] != '\r') ++i;
        while (i < size && isLineSpace(data[i])) ++i;
        line.start = i;
      } else if (!inQuotes) {
        --i;
        break;
      }
    }
  }
  pos = i;
  line.end = i;
  return line.end > line.start;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

namespace SettingsText {

SettingsValues parse(const QByteArray& text) {
  SettingsValues values;
  QString section;
  qsizetype pos = 0;
  IniLine line;
  while (readLine(text, pos, line)) {
    const QByteArrayView content = QByteArrayView(text).sliced(line.start, line.end - line.start);
    if (content.startsWith('[')) {
      // A header without its "]" runs to the end of the line.
      const qsizetype close = content.indexOf(']');
      const QByteArrayView name =
          (close < 0 ? content.sliced(1) : content.sliced(1, close - 1)).trimmed();
      // [General] holds the keys without a group; a group of that name is [%General].
      if (name.compare("General", Qt::CaseInsensitive) == 0)
        section.clear();
      else if (name.compare("%General", Qt::CaseInsensitive) == 0)
        section = QString::fromUtf8(name.sliced(1));
      else
        section = unescapedKey(QString::fromUtf8(name));
      continue;
    }
    if (line.equals < 0) continue;
    const QString key =
        unescapedKey(QString::fromUtf8(content.first(line.equals - line.start).trimmed()));
    if (key.isEmpty()) continue;
    values.insert(section.isEmpty() ? key : section + u'/' + key,
                  parseValue(QString::fromUtf8(content.sliced(line.equals + 1 - line.start))));
  }
  return values;
}
QByteArray valueText(const QVariant& value) {
  QByteArray out;
  const int type = value.typeId();
  if (type == QMetaType::QStringList ||
      (type == QMetaType::QVariantList && value.toList().size() != 1)) {
    const QVariantList items = value.toList();
    if (items.isEmpty()) return QByteArrayLiteral("@Invalid()");
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      appendEscapedString(out, variantToString(items[i]));
    }
    return out;
  }
  appendEscapedString(out, variantToString(value));
  return out;
}

QByteArray serialize(const SettingsValues& values) {
  // Keys without a group go under [General]; the rest under their first group.
  QMap<QString, QList<std::pair<QString, const QVariant*>>> sections;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    const qsizetype slash = it.key().indexOf(u'/');
    if (slash <= 0) {
      sections[QString()].append({it.key(), &it.value()});
    } else {
      sections[it.key().first(slash)].append({it.key().sliced(slash + 1), &it.value()});
    }
  }
  QByteArray out;
  for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
    if (!out.isEmpty()) out += '\n';
    out += '[';
    if (it.key().isEmpty()) {
      out += "General";
    } else {
      if (it.key().compare(u"General", Qt::CaseInsensitive) == 0) out += '%';
      appendEscapedKey(out, it.key());
    }
    out += "]\n";
    for (const auto& [key, value] : it.value()) {
      appendEscapedKey(out, key);
      out += '=';
      out += valueText(*value);
      out += '\n';
    }
  }
  return out;
}

}  // namespace SettingsText

ssize_t SettingsFileSystem::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int SettingsFileSystem::fsync(int fd) { return ::fsync(fd); }

int SettingsFileSystem::syncFolder(int fd) { return fsync(fd); }

int SettingsFileSystem::changeOwner(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}

SettingsFileRead readSettingsFile(const QString& path) {
  SettingsFileRead result;
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    result.state = SettingsFileRead::State::failed;
    result.error = errnoText(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.state = SettingsFileRead::State::failed;
    result.error = S_ISDIR(info.st_mode) ? errnoText(EISDIR) : errnoText(errno);
    ::close(fd);
    return result;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.state = SettingsFileRead::State::failed;
      result.error = errnoText(errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.bytes.append(buffer, n);
  }
  ::close(fd);
  result.state = SettingsFileRead::State::read;
  return result;
}

namespace {

// The file a chain of links at `path` (absolute) finally leads to: `path`
// itself when it is no link. It need not exist yet. Empty with errno set when
// the chain cannot be followed.
QByteArray finalTarget(QByteArray path) {
  // As the kernel gives up on a chain of links.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return errno == ENOENT ? path : QByteArray();
    if (!S_ISLNK(info.st_mode)) return path;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    if (n < 0) return {};
    if (size_t(n) == sizeof buffer) {
      errno = ENAMETOOLONG;
      return {};
    }
    const QByteArray link(buffer, n);
    // A relative link is read from the folder it sits in.
    path = link.startsWith('/') ? link : path.first(path.lastIndexOf('/') + 1) + link;
  }
  errno = ELOOP;
  return {};
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.first(slash);
}

bool isLiveProcess(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error) {
  const auto fail = [error](int code) {
    if (error) *error = errnoText(code);
    return false;
  };
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) return fail(errno ? errno : EACCES);
  // A link is written through: the new file goes beside the file it leads
  // to and is renamed over that, so the link, and whatever keeps it, stays.
  const QByteArray target = finalTarget(QFile::encodeName(info.absoluteFilePath()));
  if (target.isEmpty()) return fail(errno);
  const QByteArray folder = folderOf(target);

  // What the new file must keep: the old one's owner and mode. A first one
  // is the user's alone, and a run as root gives it the folder's owner.
  struct stat old {};
  bool keepOwner = false;
  mode_t mode = 0600;
  if (::stat(target.constData(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    mode = old.st_mode & 07777;
    keepOwner = true;
  } else if (errno != ENOENT) {
    return fail(errno);
  } else if (::geteuid() == 0 && ::stat(folder.constData(), &old) == 0) {
    keepOwner = true;
  }

  QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid()) + "-XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const auto discard = [&](int code) {
    ::close(fd);
    ::unlink(temporary.constData());
    return fail(code);
  };
  struct stat made {};
  if (::fstat(fd, &made) != 0) return discard(errno);
  if (keepOwner && made.st_uid != old.st_uid) {
    // A file the user cannot read back is worse than no write: refused.
    if (files.changeOwner(fd, old.st_uid, old.st_gid) != 0) {
      const int code = errno;
      discard(code);
      if (error)
        *error = QStringLiteral("its owner (user %1, group %2) cannot be kept: %3")
                     .arg(old.st_uid)
                     .arg(old.st_gid)
                     .arg(errnoText(code));
      return false;
    }
  } else if (keepOwner && made.st_gid != old.st_gid) {
    // The owner's own file: a group it is no longer in does not stop the write.
    files.changeOwner(fd, uid_t(-1), old.st_gid);
  }
  if (::fchmod(fd, mode) != 0) return discard(errno);

  size_t done = 0;
  const auto total = size_t(bytes.size());
  while (done < total) {
    const ssize_t n = files.write(fd, bytes.constData() + done, total - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno);
    // A write that makes no progress is a full disk that did not say so.
    if (n == 0) return discard(ENOSPC);
    done += size_t(n);
  }
  if (files.fsync(fd) != 0) return discard(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.constData());
    return fail(code);
  }
  if (::rename(temporary.constData(), target.constData()) != 0) {
    const int code = errno;
    ::unlink(temporary.constData());
    return fail(code);
  }
  // The rename reaches the disk with its folder. From here the new file is
  // in place, so a folder that refuses the sync (EINVAL on some FUSE and
  // network file systems) fails nothing.
  if (const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      folderFd >= 0) {
    files.syncFolder(folderFd);
    ::close(folderFd);
  }
  return true;
}

void removeLeftoverTemporaryFiles(const QString& path) {
  // No write keeps its new file this long; past it, a file whose pid names a
  // live process that is no writer (the pid was reused, or it came from
  // another host sharing the folder) goes too.
  constexpr qint64 kLongerThanAnyWrite = 10 * 60;
  const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  QList<QByteArray> files{given};
  if (const QByteArray target = finalTarget(given); !target.isEmpty() && target != given)
    files.append(target);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  for (const QByteArray& file : files) {
    const QString folder = QFile::decodeName(folderOf(file));
    const QString name = QFile::decodeName(file.sliced(file.lastIndexOf('/') + 1));
    // The store's own new files and those of the copies kept beside it.
    const QRegularExpression ours(u'^' + QRegularExpression::escape(name) +
                                  QStringLiteral(R"(\.(?:.+\.)?tmp-(\d+)-[A-Za-z0-9]{6}$)"));
    const QStringList entries =
        QDir(folder).entryList({name + QStringLiteral(".*tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
      const QRegularExpressionMatch match = ours.match(entry);
      if (!match.hasMatch()) continue;
      const QByteArray leftover = QFile::encodeName(folder + u'/' + entry);
      struct stat info {};
      if (::lstat(leftover.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      bool numeric = false;
      const qlonglong pid = match.captured(1).toLongLong(&numeric);
      const bool live =
          numeric && pid <= std::numeric_limits<pid_t>::max() && isLiveProcess(pid_t(pid));
      if (!live || now - qint64(info.st_mtime) > kLongerThanAnyWrite)
        ::unlink(leftover.constData());
    }
  }
}

}  // namespace tamsel::app
