#include "Support/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>
#include <cerrno>
#include <cstring>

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
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
      QString text = value.toString();
      if (text.startsWith(u'@')) text.prepend(u'@');
      return text;
    }
    default: {
      QByteArray bytes;
      {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        stream << value;
      }
      return QStringLiteral("@Variant(") + QString::fromLatin1(bytes) + u')';
    }
  }
}

QVariant stringToVariant(const QString& text) {
  if (text.startsWith(u'@')) {
    if (text.endsWith(u')')) {
      if (text.startsWith(u"@ByteArray("))
        return QVariant(QStringView(text).sliced(11).chopped(1).toLatin1());
      if (text.startsWith(u"@String(")) return QVariant(text.sliced(8).chopped(1));
      if (text.startsWith(u"@Variant(")) {
        QByteArray bytes = QStringView(text).sliced(9).chopped(1).toLatin1();
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(QDataStream::Qt_4_0);
        QVariant result;
        stream >> result;
        return result;
      }
      if (text == u"@Invalid()") return QVariant();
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

// A line's content: what comes before a ";" outside quotes.
QStringView lineContent(QStringView line) {
  bool inQuotes = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar ch = line[i];
    if (ch == u'\\') {
      ++i;
    } else if (ch == u'"') {
      inQuotes = !inQuotes;
    } else if (ch == u';' && !inQuotes) {
      return line.first(i);
    }
  }
  return line;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

namespace SettingsText {

SettingsValues parse(const QByteArray& text) {
  SettingsValues values;
  const QString content = QString::fromUtf8(text);
  QString section;
  for (QStringView line : QStringView(content).split(u'\n')) {
    line = lineContent(line).trimmed();
    if (line.isEmpty()) continue;
    if (line.startsWith(u'[')) {
      const qsizetype end = line.indexOf(u']');
      if (end < 0) continue;
      // [General] holds the keys without a group; a group of that name is [%General].
      const QStringView name = line.sliced(1, end - 1).trimmed();
      if (name.compare(u"General", Qt::CaseInsensitive) == 0)
        section.clear();
      else if (name.compare(u"%General", Qt::CaseInsensitive) == 0)
        section = name.sliced(1).toString();
      else
        section = unescapedKey(name);
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0) continue;
    const QString key = unescapedKey(line.first(equals).trimmed());
    if (key.isEmpty()) continue;
    values.insert(section.isEmpty() ? key : section + u'/' + key,
                  parseValue(line.sliced(equals + 1)));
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

bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error) {
  const auto fail = [error](int code) {
    if (error) *error = errnoText(code);
    return false;
  };
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) return fail(errno ? errno : EACCES);

  QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return fail(errno);
  const auto discard = [&](int code) {
    ::close(fd);
    ::unlink(temporary.constData());
    return fail(code);
  };
  // The new file keeps the old one's permissions; a first one is the user's alone.
  struct stat old {};
  const QByteArray target = QFile::encodeName(path);
  const mode_t mode = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)
                          ? (old.st_mode & 07777)
                          : mode_t(0600);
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
  // The rename itself reaches the disk only with its folder.
  const int folderFd =
      ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return fail(errno);
  const int synced = files.fsync(folderFd);
  const int code = errno;
  ::close(folderFd);
  if (synced != 0) return fail(code);
  return true;
}

}  // namespace tamsel::app
