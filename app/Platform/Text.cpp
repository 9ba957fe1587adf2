/*
 * Splits, counts, trims and normalises text for the model. words() and lines() scan UTF-16 units,
 * characterCount() and characterPrefix() walk grapheme boundaries, and composedText() passes UTF-8
 * to the core's composer, which both keys and unicodeScalarLess() build on.
 */
#include "Platform/Text.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <string>
#include <string_view>

#include "text/normalization.h"

namespace tamsel::app::platform {

bool isLineBreak(char32_t scalar) {
  switch (scalar) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

bool isWhitespaceOrNewline(QChar c) { return c.isSpace(); }

QStringList words(QStringView text) {
  QStringList out;
  qsizetype start = -1;
  // Running one past the end, counted as space, flushes a word that ends the text.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool space = i == text.size() || isWhitespaceOrNewline(text[i]);
    if (space) {
      if (start >= 0) out.append(text.mid(start, i - start).toString());
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return out;
}

qsizetype characterCount(QStringView text, qsizetype limit) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) {
    // Each boundary ends one character; with limit 2, "abcd" stops at 3, enough to show the limit
    // was passed.
    if (++count > limit) break;
  }
  return count;
}

QStringView characterPrefix(QStringView text, qsizetype count) {
  if (count <= 0 || text.isEmpty()) return text.first(0);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  qsizetype end = 0;
  for (qsizetype taken = 0; taken < count; ++taken) {
    const qsizetype next = finder.toNextBoundary();
    // Fewer characters than asked leave the whole text.
    if (next == -1) break;
    end = next;
  }
  return text.first(end);
}

QList<QStringView> lines(QStringView text) {
  QList<QStringView> out;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Each UTF-16 unit is tested alone, so CR LF makes an empty line between them.
    if (isLineBreak(text[i].unicode())) {
      out.append(text.mid(start, i - start));
      start = i + 1;
    }
  }
  // The tail is always appended: "" yields one empty line, "a\n" yields "a" and "".
  out.append(text.mid(start));
  return out;
}

QStringView trimmedOf(QStringView text, QStringView set) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && set.contains(text[begin])) ++begin;
  while (end > begin && set.contains(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

QString composedText(QStringView text) {
  // Below U+0300 nothing composes.
  if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; }))
    return text.toString();
  const QByteArray utf8 = text.toUtf8();
  const std::string_view given(utf8.constData(), std::size_t(utf8.size()));
  std::string storage;
  const std::string_view out = ::tamsel::text::composed_view(given, storage);
  // A view still pointing into the given bytes means nothing was composed, so the original text is
  // returned without decoding.
  if (out.data() == given.data()) return text.toString();
  return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

QString caseInsensitiveKey(QStringView text) { return composedText(text.toString().toLower()); }

QString canonicalKey(QStringView text) { return composedText(text); }

bool unicodeScalarLess(QStringView a, QStringView b) {
  const QString na = canonicalKey(a);
  const QString nb = canonicalKey(b);
  // Comparing UCS-4 puts U+10000 and above after U+FFFF; UTF-16 order would put their surrogates
  // below U+E000.
  const QList<uint> sa = na.toUcs4();
  const QList<uint> sb = nb.toUcs4();
  return std::lexicographical_compare(sa.begin(), sa.end(), sb.begin(), sb.end());
}

}  // namespace tamsel::app::platform
