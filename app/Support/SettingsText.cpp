#include "Support/SettingsText.h"

#include <QDataStream>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringConverter>
#include <QStringList>
#include <algorithm>
#include <utility>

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
void appendGroupHeader(QByteArray& out, const QString& group, QByteArrayView lineBreak = "\n") {
  out += '[';
  if (group.isEmpty()) {
    out += "General";
  } else {
    if (group.compare(u"General", Qt::CaseInsensitive) == 0) out += '%';
    appendEscapedKey(out, group);
  }
  out += ']';
  out += lineBreak;
}

void appendEscapedString(QByteArray& out, QStringView text) {
  // Escapes are for ASCII characters and the byte order mark: the runs
  // between them go into the text's UTF-8 as they are, straight from UTF-16
  // (a run never breaks inside a surrogate pair).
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
    // A byte order mark, as UTF-8, is dropped by the decoders (ours and
    // QSettings') where a text starts: it is written as an escape instead.
    if (ch >= 0x80 && ch != 0xFEFF) {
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
          asHex = ch <= 0x1F || ch == 0x7F || ch == 0xFEFF;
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

namespace {

// The line break the text ends its lines with (its first): a line a splice
// adds ends as the text's own do, so a file written with Windows line
// breaks keeps them on every line.
QByteArray lineBreakOf(const QByteArray& text) {
  const qsizetype at = text.indexOf('\n');
  if (at > 0 && text[at - 1] == '\r') return "\r\n";
  if (at < 0 && text.contains('\r')) return "\r";
  return "\n";
}

// The bytes a removed key takes with it: its line and one line break when
// nothing but blanks stands after it on its line, else the key and value
// alone (a comment after it stays). A line left empty would stay behind,
// one more each time the key comes and goes. The break before it goes (the
// one after it on the text's first line), so a key added at its group's
// end, where the removed line ended, still follows the line above.
std::pair<qsizetype, qsizetype> removedBytes(const QByteArray& text, qsizetype start,
                                             qsizetype end) {
  const auto blank = [&](qsizetype at) { return text[at] == ' ' || text[at] == '\t'; };
  const auto lineBreak = [&](qsizetype at) { return text[at] == '\n' || text[at] == '\r'; };
  qsizetype to = end;
  while (to < text.size() && blank(to)) ++to;
  if (to < text.size() && !lineBreak(to)) return {start, end};
  qsizetype from = start;
  while (from > 0 && blank(from - 1)) --from;
  if (from > 0) {
    if (!lineBreak(from - 1)) return {start, end};
    --from;
    if (from > 0 && text[from] == '\n' && text[from - 1] == '\r') --from;
    return {from, to};
  }
  if (to < text.size())
    to += text[to] == '\r' && to + 1 < text.size() && text[to + 1] == '\n' ? 2 : 1;
  return {0, to};
}

}  // namespace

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
  const QByteArray lineBreak = lineBreakOf(text);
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
      if (value == values.cend()) {
        const auto [from, to] = removedBytes(text, place->start, place->end);
        pieces.append({from, to, {}, nullptr, key});
      } else {
        pieces.append({place->text, place->end, {}, &*value, key});
      }
      continue;
    }
    if (value == values.cend()) continue;
    // A new key goes at the end of its group, as serialize() groups it.
    const qsizetype slash = key.indexOf(u'/');
    const QString group = slash <= 0 ? QString() : key.first(slash);
    if (const auto end = layout.groupEnds.constFind(group); end != layout.groupEnds.cend()) {
      pieces.append({*end, *end, lineBreak + keyText(key), &*value, key});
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
    if (!out.isEmpty()) {
      if (!out.endsWith('\n') && !out.endsWith('\r')) out += lineBreak;
      out += lineBreak;
    }
    appendGroupHeader(out, it.key(), lineBreak);
    for (const QString& key : *it) {
      out += keyText(key);
      appendValue(key, values[key]);
      out += lineBreak;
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

}  // namespace tamsel::app
