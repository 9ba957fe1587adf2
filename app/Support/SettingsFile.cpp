#include "Support/SettingsFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
#include <QStringConverter>
#include <QStringList>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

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

// A group's header line; the unnamed group is "General", and a group of
// that name is told apart from it as QSettings does, with a "%".
void appendGroupHeader(QByteArray& out, const QString& group) {
  out += '[';
  if (group.isEmpty()) {
    out += "General";
  } else {
    if (group.compare(u"General", Qt::CaseInsensitive) == 0) out += '%';
    appendEscapedKey(out, group);
  }
  out += "]\n";
}

void appendEscapedString(QByteArray& out, QStringView text) {
  // Escapes are all for ASCII characters: the runs between them go into the
  // text's UTF-8 as they are, straight from UTF-16 (a run breaks only at an
  // ASCII character, so never inside a surrogate pair).
  QStringEncoder utf8(QStringEncoder::Utf8);
  const qsizetype size = text.size();
  // The opening quote goes in first and out again if none is needed: put in
  // afterwards it would move the whole text.
  const qsizetype quote = out.size();
  out.reserve(quote + size + size / 4 + 2);
  out += '"';
  const qsizetype start = out.size();
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  qsizetype run = 0;  // start of the run of characters written as they are
  const auto flush = [&](qsizetype end) {
    if (end <= run) return;
    const qsizetype at = out.size();
    out.resize(at + utf8.requiredSpace(end - run));
    char* const last = utf8.appendToBuffer(out.data() + at, text.sliced(run, end - run));
    out.truncate(last - out.constData());
  };
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t ch = text[i].unicode();
    if (ch >= 0x80) {
      escapeNextIfDigit = false;
      continue;
    }
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    const char* escape = nullptr;
    bool asHex = false;
    if (escapeNextIfDigit && isHexDigit(ch)) {
      asHex = true;
    } else {
      switch (ch) {
        case '\a':
          escape = "\\a";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\t':
          escape = "\\t";
          break;
        case '\v':
          escape = "\\v";
          break;
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        default:
          asHex = ch <= 0x1F || ch == 0x7F;
          break;
      }
    }
    escapeNextIfDigit = false;
    if (!escape && !asHex) continue;
    flush(i);
    run = i + 1;
    if (escape) {
      out += escape;
    } else {
      out += "\\x";
      out += QByteArray::number(uint(ch), 16);
      escapeNextIfDigit = true;
    }
  }
  flush(size);
  if (needsQuotes ||
      (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' ')))
    out += '"';
  else
    out.remove(quote, 1);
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
  current.reserve(size - i);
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
      // Plain characters up to the next escape, quote or comma, in one copy:
      // a note store holds tens of megabytes of them.
      qsizetype j = i + 1;
      while (j < size && raw[j] != u'\\' && raw[j] != u'"' && raw[j] != u',') ++j;
      current += raw.sliced(i, j - i);
      i = j;
    }
  }
  if (!quoted) chopTrailingSpaces(current, chopLimit);
  if (!isList) return stringToVariant(current);
  list.append(current);
  // As QSettings reads a list: one item in "@" form (other than "@@") makes
  // it a list of values; otherwise it is a list of texts, each "@@" read as
  // "@", so a text that starts with "@" reads back as it was written.
  const bool ofValues = std::any_of(list.cbegin(), list.cend(), [](const QString& item) {
    return item.startsWith(u'@') && !item.startsWith(u"@@");
  });
  if (!ofValues) {
    for (QString& item : list)
      if (item.startsWith(u"@@")) item.remove(0, 1);
    return QVariant(list);
  }
  QVariantList variants;
  for (const QString& item : list) variants.append(stringToVariant(item));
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

// Why a path that is there is no file to read or replace: "a FIFO, not a
// regular file".
QString notRegularFile(mode_t mode) {
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISLNK(mode)  ? "a link"
                                      : "something other";
  return QString::fromLatin1(kind) + QStringLiteral(", not a regular file");
}

// A file descriptor closed with its scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

namespace SettingsText {

SettingsValues parse(const QByteArray& text, Layout* layout, const QSet<QString>* only) {
  SettingsValues values;
  QString section;
  qsizetype pos = 0;
  IniLine line;
  while (readLine(text, pos, line)) {
    const QByteArrayView content = QByteArrayView(text).sliced(line.start, line.end - line.start);
    // A group's lines end where the last of them ends, a comment after it included.
    const auto endGroupHere = [&] {
      if (!layout) return;
      qsizetype end = line.end;
      while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
      layout->groupEnds.insert(section, end);
    };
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
      endGroupHere();
      continue;
    }
    if (line.equals < 0) continue;
    const QString key =
        unescapedKey(QString::fromUtf8(content.first(line.equals - line.start).trimmed()));
    if (key.isEmpty()) continue;
    const QString fullKey = section.isEmpty() ? key : section + u'/' + key;
    if (!only || only->contains(fullKey))
      values.insert(fullKey,
                    parseValue(QString::fromUtf8(content.sliced(line.equals + 1 - line.start))));
    if (layout) {
      Layout::Value& place = layout->values[fullKey];
      place = {line.start, line.equals + 1, line.end, place.count + 1};
      endGroupHere();
    }
  }
  return values;
}
namespace {

void appendValueText(QByteArray& out, const QVariant& value) {
  const int type = value.typeId();
  if (type == QMetaType::QStringList ||
      (type == QMetaType::QVariantList && value.toList().size() != 1)) {
    const QVariantList items = value.toList();
    if (items.isEmpty()) {
      out += "@Invalid()";
      return;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      appendEscapedString(out, variantToString(items[i]));
    }
    return;
  }
  appendEscapedString(out, variantToString(value));
}

}  // namespace

QByteArray valueText(const QVariant& value) {
  QByteArray out;
  appendValueText(out, value);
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
    appendGroupHeader(out, it.key());
    for (const auto& [key, value] : it.value()) {
      appendEscapedKey(out, key);
      out += '=';
      appendValueText(out, *value);
      out += '\n';
    }
  }
  return out;
}

std::optional<QByteArray> splice(const QByteArray& text, const Layout& layout,
                                 const SettingsValues& values, const QStringList& keys,
                                 Layout* spliced) {
  // Each value is written straight into the new text: a note store's
  // value is tens of megabytes.
  struct Piece {
    qsizetype from = 0, to = 0;  // the bytes replaced
    QByteArray line;             // what comes before the value, if any
    const QVariant* value = nullptr;
    QString key;
  };
  QList<Piece> pieces;
  QMap<QString, QStringList> newGroups;  // keys of groups the text does not have yet
  const auto keyText = [](const QString& key) {
    const qsizetype slash = key.indexOf(u'/');
    QByteArray line;
    appendEscapedKey(line, slash <= 0 ? QStringView(key) : QStringView(key).sliced(slash + 1));
    line += '=';
    return line;
  };
  for (const QString& key : keys) {
    const auto value = values.constFind(key);
    const auto place = layout.values.constFind(key);
    if (place != layout.values.cend()) {
      if (place->count != 1) return std::nullopt;
      if (value == values.cend())
        pieces.append({place->start, place->end, {}, nullptr, key});
      else
        pieces.append({place->text, place->end, {}, &*value, key});
      continue;
    }
    if (value == values.cend()) continue;
    // A new key goes at the end of its group, as serialize() groups it.
    const qsizetype slash = key.indexOf(u'/');
    const QString group = slash <= 0 ? QString() : key.first(slash);
    if (const auto end = layout.groupEnds.constFind(group); end != layout.groupEnds.cend()) {
      pieces.append({*end, *end, '\n' + keyText(key), &*value, key});
    } else {
      newGroups[group].append(key);
    }
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.from < b.from; });
  QByteArray out;
  out.reserve(text.size() + text.size() / 16 + 4096);
  QHash<QString, std::pair<qsizetype, qsizetype>> written;  // where each value written lies
  const auto appendValue = [&](const QString& key, const QVariant& value) {
    const qsizetype from = out.size();
    appendValueText(out, value);
    written.insert(key, {from, out.size()});
  };
  qsizetype at = 0;
  for (const Piece& piece : pieces) {
    if (piece.from < at) return std::nullopt;
    out.append(text.constData() + at, piece.from - at);
    out += piece.line;
    if (piece.value) appendValue(piece.key, *piece.value);
    at = piece.to;
  }
  out.append(text.constData() + at, text.size() - at);
  for (auto it = newGroups.cbegin(); it != newGroups.cend(); ++it) {
    if (!out.isEmpty()) out += out.endsWith('\n') ? "\n" : "\n\n";
    appendGroupHeader(out, it.key());
    for (const QString& key : *it) {
      out += keyText(key);
      appendValue(key, values[key]);
      out += '\n';
    }
  }
  // Checked as read back: what the splice missed is written anew instead.
  // Read back, the text must hold each key once per line it had, and under
  // it the text serialize() would write for the values written (the file
  // written whole holds the same) and the old bytes for the others, which
  // read as they did. The values themselves are not read again: a store of
  // tens of megabytes takes seconds to.
  const QSet<QString> none;
  Layout back;
  parse(out, &back, &none);
  if (back.values.size() != values.size()) return std::nullopt;
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    const auto placeBack = back.values.constFind(it.key());
    if (placeBack == back.values.cend()) return std::nullopt;
    const QByteArrayView now =
        QByteArrayView(out).sliced(placeBack->text, placeBack->end - placeBack->text);
    if (const auto mine = written.constFind(it.key()); mine != written.cend()) {
      if (placeBack->count != 1 || placeBack->text != mine->first || placeBack->end != mine->second)
        return std::nullopt;
      continue;
    }
    const auto place = layout.values.constFind(it.key());
    if (place == layout.values.cend() || placeBack->count != place->count ||
        now != QByteArrayView(text).sliced(place->text, place->end - place->text))
      return std::nullopt;
  }
  if (spliced) *spliced = std::move(back);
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

namespace {

// Opens `name` for reading when it is a regular file: -1 when it is absent
// (`error` empty) or cannot be read (`error` says why). Looked at before it
// is opened: opening a FIFO waits for its writer, and opening a device may
// itself do something.
int openRegularFile(const QByteArray& name, struct stat& info, QString& error) {
  if (::stat(name.constData(), &info) != 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  // Never blocking, and looked at again, as it may have been replaced since.
  FileDescriptor fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) error = errnoText(errno);
    return -1;
  }
  if (::fstat(fd.get(), &info) != 0) {
    error = errnoText(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    error = QStringLiteral("it is ") + notRegularFile(info.st_mode);
    return -1;
  }
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0)
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace

SettingsFileRead readSettingsFile(const QString& path) {
  SettingsFileRead result;
  const auto failed = [&result](QString error) {
    result.state = SettingsFileRead::State::failed;
    result.error = std::move(error);
    return result;
  };
  struct stat info {};
  QString error;
  const FileDescriptor fd(openRegularFile(QFile::encodeName(path), info, error));
  if (fd.get() < 0) return error.isEmpty() ? result : failed(error);
  // Read straight into its buffer, which grows if the file did meanwhile.
  result.bytes.resize(qsizetype(std::min<off_t>(info.st_size, 1 << 30)) + 1);
  qsizetype size = 0;
  for (;;) {
    if (size == result.bytes.size()) result.bytes.resize(size * 2);
    const ssize_t n =
        ::read(fd.get(), result.bytes.data() + size, size_t(result.bytes.size() - size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errnoText(errno));
    if (n == 0) break;
    size += n;
  }
  result.bytes.truncate(size);
  result.state = SettingsFileRead::State::read;
  return result;
}

namespace {

// The file a chain of links at `path` (absolute) finally leads to: `path`
// itself when it is no link. It need not exist yet. Empty with errno set when
// the chain cannot be followed.
QByteArray finalTarget(QByteArray path) {
  for (int followed = 0;; ++followed) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) return errno == ENOENT ? path : QByteArray();
    if (!S_ISLNK(info.st_mode)) return path;
    // As the kernel does: a chain of 40 links is followed, a 41st is not.
    if (followed == 40) {
      errno = ELOOP;
      return {};
    }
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
}

QByteArray folderOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : path.first(slash);
}

QByteArray baseName(const QByteArray& path) { return path.sliced(path.lastIndexOf('/') + 1); }

bool isLiveProcess(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Makes `folder` and whatever above it is missing, as `mkdir -p` does; 0 or
// the error. Made as root inside another user's folder (sudo keeps HOME),
// they are given to that folder's owner and group: a folder of root's in the
// user's ~/.config would lock the user's own Tamsel out of its store.
int makeFolders(const QByteArray& folder) {
  QList<QByteArray> missing;
  QByteArray existing = folder;
  struct stat above {};
  while (::stat(existing.constData(), &above) != 0) {
    if (errno != ENOENT || existing == "/") return errno;
    missing.prepend(existing);
    existing = folderOf(existing);
  }
  if (!S_ISDIR(above.st_mode)) return ENOTDIR;
  const bool giveAway = ::geteuid() == 0 && above.st_uid != 0;
  for (const QByteArray& made : missing) {
    if (::mkdir(made.constData(), 0777) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by another writer
      return errno;
    }
    if (giveAway && ::lchown(made.constData(), above.st_uid, above.st_gid) != 0) return errno;
  }
  return 0;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// One extended attribute of `path`, or none with errno set.
std::optional<QByteArray> attribute(const QByteArray& path, const char* name) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::lgetxattr(path.constData(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t n = ::lgetxattr(path.constData(), name, value.data(), size_t(value.size()));
    if (n >= 0) return value.first(n);
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
  return std::nullopt;
}

// Gives the new file `to` the extended attributes of the old one at `from`;
// 0 or the error. Its ACL must come along: without it the mode's group bits
// (the ACL's mask) would open the file to its owning group. Other attributes
// are copied where the system lets this user (security.* and trusted.* may
// be refused), and a file system without attributes has none to copy.
int copyAttributes(const QByteArray& from, int to) {
  QByteArray names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::llistxattr(from.constData(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
    names.resize(size);
    const ssize_t n = size == 0 ? 0 : ::llistxattr(from.constData(), names.data(), size_t(size));
    if (n >= 0) {
      names.truncate(n);
      break;
    }
    if (errno != ERANGE || attempt == 3) return errno;
  }
  bool hadAcl = false;
  for (const QByteArray& name : names.split('\0')) {
    if (name.isEmpty()) continue;
    const bool acl = name == kAccessAcl;
    hadAcl = hadAcl || acl;
    const std::optional<QByteArray> value = attribute(from, name.constData());
    if (!value) {
      if (acl) return errno;
      continue;
    }
    if (::fsetxattr(to, name.constData(), value->constData(), size_t(value->size()), 0) != 0 && acl)
      return errno;
  }
  // A default ACL of the folder gave the new file one the old did not have.
  if (!hadAcl) ::fremovexattr(to, kAccessAcl);
  return 0;
}

}  // namespace

bool settingsFileHolds(const QString& path, const QByteArray& bytes) {
  struct stat info {};
  QString error;
  const FileDescriptor fd(openRegularFile(QFile::encodeName(path), info, error));
  if (fd.get() < 0 || info.st_size != bytes.size()) return false;
  // Compared a piece at a time: no buffer the size of the file to fill.
  char buffer[1 << 16];
  qsizetype at = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    if (n > bytes.size() - at || std::memcmp(buffer, bytes.constData() + at, size_t(n)) != 0)
      return false;
    at += n;
  }
}

bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error) {
  const auto failWith = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  const auto fail = [&](int code) { return failWith(errnoText(code)); };
  const QByteArray given = QFile::encodeName(QFileInfo(path).absoluteFilePath());
  if (const int code = makeFolders(folderOf(given))) return fail(code);
  // A link is written through: the new file goes beside the file it leads
  // to and is renamed over that, so the link, and whatever keeps it, stays.
  const QByteArray target = finalTarget(given);
  if (target.isEmpty()) return fail(errno);
  const QByteArray folder = folderOf(target);

  // What the new file must keep: the old one's owner and mode. A first one
  // is the user's alone, and a run as root gives it the folder's owner.
  struct stat old {};
  bool exists = false;
  bool keepOwner = false;
  mode_t mode = 0600;
  if (::stat(target.constData(), &old) == 0) {
    if (!S_ISREG(old.st_mode))
      return failWith(QStringLiteral("it is ") + notRegularFile(old.st_mode));
    // Its owner made it read-only to keep it as it is; a rename (and root)
    // could replace it anyway, but must not.
    if (!(old.st_mode & S_IWUSR))
      return failWith(QStringLiteral("it is read-only (mode %1)")
                          .arg(uint(old.st_mode & 07777), 4, 8, QLatin1Char('0')));
    mode = old.st_mode & 07777;
    exists = true;
    keepOwner = true;
  } else if (errno != ENOENT) {
    return fail(errno);
  } else if (::geteuid() == 0 && ::stat(folder.constData(), &old) == 0) {
    keepOwner = true;
  }

  QByteArray temporary = target + ".tmp-" + QByteArray::number(::getpid()) + "-XXXXXX";
  // Made new (O_EXCL): whatever else has that name is never opened.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(errno);
  const auto discardWith = [&](QString text) {
    ::close(fd);
    ::unlink(temporary.constData());
    return failWith(std::move(text));
  };
  const auto discard = [&](int code) { return discardWith(errnoText(code)); };
  struct stat made {};
  if (::fstat(fd, &made) != 0) return discard(errno);
  if (keepOwner && made.st_uid != old.st_uid) {
    // A file the user cannot read back is worse than no write: refused.
    if (files.changeOwner(fd, old.st_uid, old.st_gid) != 0) {
      const int code = errno;
      return discardWith(QStringLiteral("its owner (user %1, group %2) cannot be kept: %3")
                             .arg(old.st_uid)
                             .arg(old.st_gid)
                             .arg(errnoText(code)));
    }
  } else if (keepOwner && made.st_gid != old.st_gid) {
    // The owner's own file: a group it is no longer in does not stop the write.
    files.changeOwner(fd, uid_t(-1), old.st_gid);
  }
  // The ACL before the mode, so that no moment gives more access than the
  // old file did: the mode then sets the mask the old file had.
  if (exists) {
    if (const int code = copyAttributes(target, fd))
      return discardWith(QStringLiteral("its access list cannot be kept: %1").arg(errnoText(code)));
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
  if (const FileDescriptor folderFd(
          ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
      folderFd.get() >= 0)
    files.syncFolder(folderFd.get());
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
  const uid_t me = ::geteuid();
  for (const QByteArray& file : files) {
    const QString folder = QFile::decodeName(folderOf(file));
    const QString name = QFile::decodeName(baseName(file));
    struct stat folderInfo {};
    if (::stat(QFile::encodeName(folder).constData(), &folderInfo) != 0) continue;
    // Exactly the names a replace gives its new files, the store's and those
    // of the copies of damaged values kept beside it: the pid in decimal and
    // mkostemp's six letters and digits.
    const QRegularExpression ours(
        u'^' + QRegularExpression::escape(name) +
        QStringLiteral(R"((?:\.damaged-.+-[1-9][0-9]*)?\.tmp-([1-9][0-9]{0,9})-[A-Za-z0-9]{6}$)"));
    const QStringList entries =
        QDir(folder).entryList({name + QStringLiteral(".*tmp-*")}, QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
      const QRegularExpressionMatch match = ours.match(entry);
      if (!match.hasMatch()) continue;
      const QByteArray leftover = QFile::encodeName(folder + u'/' + entry);
      struct stat info {};
      if (::lstat(leftover.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Made by this user, or by root in this user's folder (a `sudo tamsel`
      // killed before it gave the file the store's owner); as root, what a
      // run as root leaves is the folder owner's. Another user's is not ours.
      const bool owned = info.st_uid == me || (info.st_uid == 0 && folderInfo.st_uid == me) ||
                         (me == 0 && info.st_uid == folderInfo.st_uid);
      if (!owned) continue;
      bool numeric = false;
      const qlonglong pid = match.captured(1).toLongLong(&numeric);
      const bool live =
          numeric && pid <= std::numeric_limits<pid_t>::max() && isLiveProcess(pid_t(pid));
      if (!live || now - qint64(info.st_mtime) > kLongerThanAnyWrite)
        ::unlink(leftover.constData());
    }
  }
}

namespace {

// A lock nobody has held for this long is taken over: no write takes it, so
// a holder that still lives is no writer (its pid reused) or is on another
// host that shares the folder.
constexpr std::chrono::seconds kLongerThanAnyLock{30};
// A lock that names nobody is looked at again after this long before it is
// taken over: its maker may be between making it and writing its name.
constexpr std::chrono::milliseconds kNamingTime{500};

// Who a lock names, in QLockFile's form: pid, program, host, machine id and
// boot id, one a line; old writers wrote only the first three.
struct LockHolder {
  qint64 pid = 0;
  QByteArray program;
  QByteArray host;
  QByteArray machine;
  QByteArray boot;
};

std::optional<LockHolder> holderNamedIn(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 3) return std::nullopt;
  LockHolder holder;
  bool numeric = false;
  holder.pid = lines[0].toLongLong(&numeric);
  if (!numeric || holder.pid <= 0 || holder.pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  holder.program = lines[1];
  holder.host = lines[2];
  if (lines.size() > 3) holder.machine = lines[3];
  if (lines.size() > 4) holder.boot = lines[4];
  return holder;
}

QByteArray ownLockText() {
  char program[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
  return QByteArray::number(::getpid()) + '\n' + QByteArray(program, n > 0 ? n : 0) + '\n' +
         QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
         QSysInfo::bootUniqueId() + '\n';
}

bool onThisHost(const LockHolder& holder) {
  const QByteArray machine = QSysInfo::machineUniqueId();
  if (!holder.machine.isEmpty() && !machine.isEmpty()) return holder.machine == machine;
  return holder.host.isEmpty() || holder.host == QSysInfo::machineHostName().toUtf8();
}

// The holder's process has ended: gone from this host, or from before its
// last start.
bool holderEnded(const LockHolder& holder) {
  const QByteArray boot = QSysInfo::bootUniqueId();
  if (!holder.boot.isEmpty() && !boot.isEmpty() && holder.boot != boot) return true;
  return !isLiveProcess(pid_t(holder.pid));
}

QString heldBy(const std::optional<LockHolder>& holder, bool here) {
  if (!holder) return QStringLiteral("another Tamsel holds the lock");
  if (here) return QStringLiteral("another Tamsel (process %1) holds the lock").arg(holder->pid);
  return QStringLiteral("another Tamsel (process %1 on %2) holds the lock")
      .arg(holder->pid)
      .arg(QString::fromUtf8(holder->host));
}

// What a look at a lock someone else made found.
struct LockLook {
  enum class Kind { gone, held, refused } kind;
  QString why;  // held: by whom; refused: why it cannot be taken
};

// A lock that names nobody, first seen when.
struct Nameless {
  dev_t device = 0;
  ino_t inode = 0;
  std::chrono::steady_clock::time_point since;
};

// Looks at the lock at `path`, and removes it when no live process holds it.
LockLook lookAtLock(const QByteArray& path, std::optional<Nameless>& nameless) {
  const auto refused = [&](const QString& why) {
    return LockLook{LockLook::Kind::refused,
                    QStringLiteral("the lock file %1 %2").arg(QFile::decodeName(path), why)};
  };
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0)
    return errno == ENOENT ? LockLook{LockLook::Kind::gone, {}} : refused(errnoText(errno));
  // Anything but a file is no lock of ours and is never opened.
  if (!S_ISREG(info.st_mode)) return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
  const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0 && errno == ENOENT) return LockLook{LockLook::Kind::gone, {}};
  QByteArray text;
  int held = -1;
  if (fd.get() >= 0) {
    if (::fstat(fd.get(), &info) != 0) return refused(errnoText(errno));
    if (!S_ISREG(info.st_mode))
      return refused(QStringLiteral("is ") + notRegularFile(info.st_mode));
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0 && text.size() < 65536)
      text.append(buffer, n);
    // A live holder keeps its lock locked; a file system without flock
    // leaves only the name to go by.
    held = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (held != 0 && errno == EWOULDBLOCK) {
      const std::optional<LockHolder> holder = holderNamedIn(text);
      return LockLook{LockLook::Kind::held, heldBy(holder, holder && onThisHost(*holder))};
    }
  }
  // Unreadable (another user's, made private by a umask): known by its age.
  const std::optional<LockHolder> holder = holderNamedIn(text);
  const auto age = std::chrono::abs(std::chrono::system_clock::now() -
                                    std::chrono::system_clock::from_time_t(info.st_mtime));
  const bool here = holder && onThisHost(*holder);
  bool stale = false;
  if (fd.get() >= 0 && !holder) {
    const auto now = std::chrono::steady_clock::now();
    if (nameless && nameless->device == info.st_dev && nameless->inode == info.st_ino) {
      stale = now - nameless->since >= kNamingTime;
    } else {
      nameless = Nameless{info.st_dev, info.st_ino, now};
    }
  } else if (here && holderEnded(*holder)) {
    stale = true;
  } else if (here) {
    // A live process that has not held it for longer than any write: its
    // pid was given to another process.
    stale = held == 0 && age > kLongerThanAnyLock;
  } else {
    stale = age > kLongerThanAnyLock;
  }
  if (!stale) return LockLook{LockLook::Kind::held, heldBy(holder, here)};
  // Removed only while it is still the file looked at: another writer may
  // have taken it over and made its own meanwhile. Whoever owns it, removing
  // it takes only the folder's write permission.
  struct stat now {};
  if (::lstat(path.constData(), &now) == 0 && now.st_dev == info.st_dev &&
      now.st_ino == info.st_ino && ::unlink(path.constData()) != 0 && errno != ENOENT)
    return refused(
        QStringLiteral("is no live process's, but cannot be removed: %1").arg(errnoText(errno)));
  nameless.reset();
  return LockLook{LockLook::Kind::gone, {}};
}

}  // namespace

SettingsFileLock::SettingsFileLock(const QString& path)
    : path_(QFileInfo(path).absoluteFilePath()) {}

SettingsFileLock::~SettingsFileLock() { unlock(); }

bool SettingsFileLock::lock(std::chrono::milliseconds patience, QString* error) {
  unlock();
  const auto fail = [error](QString text) {
    if (error) *error = std::move(text);
    return false;
  };
  const QByteArray given = QFile::encodeName(path_);
  if (const int code = makeFolders(folderOf(given))) return fail(errnoText(code));
  // Beside the file that is written, which is where every writer looks,
  // whatever link it came through; the link's own folder may be read-only.
  const QByteArray target = finalTarget(given);
  if (target.isEmpty()) return fail(errnoText(errno));
  lockPath_ = target + ".lock";

  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::optional<Nameless> nameless;
  std::chrono::milliseconds pause{5};
  for (;;) {
    // Made new (O_EXCL): whatever is there already is never opened here.
    FileDescriptor fd(
        ::open(lockPath_.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() >= 0) {
      // Readable by a user's Tamsel however it was made (root, a umask 077).
      ::fchmod(fd.get(), 0644);
      // Held locked for as long as it is ours, so nobody takes it over
      // meanwhile; a file system without flock has the name to go by.
      ::flock(fd.get(), LOCK_EX | LOCK_NB);
      const QByteArray text = ownLockText();
      qsizetype done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          const int code = n < 0 ? errno : ENOSPC;
          ::unlink(lockPath_.constData());
          return fail(errnoText(code));
        }
        done += n;
      }
      fd_ = fd.release();
      return true;
    }
    if (errno != EEXIST) return fail(errnoText(errno));
    const LockLook look = lookAtLock(lockPath_, nameless);
    if (look.kind == LockLook::Kind::refused) return fail(look.why);
    if (look.kind == LockLook::Kind::gone) continue;
    const auto now = std::chrono::steady_clock::now();
    // A lock that names nobody is looked at once more, however short the wait.
    const auto wait = nameless ? std::max(deadline, nameless->since + kNamingTime) : deadline;
    if (now >= wait) return fail(look.why);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, wait - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

void SettingsFileLock::unlock() {
  if (fd_ < 0) return;
  // Removed only while it is still ours.
  struct stat mine {};
  struct stat there {};
  if (::fstat(fd_, &mine) == 0 && ::lstat(lockPath_.constData(), &there) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
    ::unlink(lockPath_.constData());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tamsel::app
