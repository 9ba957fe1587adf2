#include "Views/SessionList/SearchHighlight.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <vector>

#include "Platform/Text.h"
#include "text/word_fold.h"

namespace tamsel::app {

namespace {

bool isSeparator(char32_t c) {
  if (c <= 0xFFFF && platform::isWhitespaceOrNewline(QChar(char16_t(c)))) return true;
  switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
      return true;
    default:
      return false;
  }
}

// The comparison form of a piece of text, the search's own (the core's
// fold): composed, case folded in every script, accents dropped where the
// index drops them. "Café" and "cafe" are one word, as in the search; "мой"
// and "мои" are not.
QString folded(QStringView text) {
  const QByteArray utf8 = text.toUtf8();
  return QString::fromStdString(
      ::tamsel::text::folded_text(std::string_view(utf8.constData(), std::size_t(utf8.size()))));
}

// The text folded character by character (user-perceived characters), with
// the way back from a folded offset to the character it came from, so a
// match found in the folded form covers whole characters of the original.
struct FoldedText {
  QString text;
  std::vector<qsizetype> characterOfUnit;  // folded unit -> character index
  std::vector<qsizetype> originalStart;    // character -> UTF-16 offset; one past the end
  std::vector<qsizetype> foldedStart;      // character -> folded offset; one past the end

  explicit FoldedText(const QString& original) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, original);
    qsizetype start = 0;
    while (start < original.size()) {
      qsizetype end = finder.toNextBoundary();
      if (end <= start) end = original.size();
      const QString piece = folded(QStringView(original).mid(start, end - start));
      originalStart.push_back(start);
      foldedStart.push_back(text.size());
      for (qsizetype i = 0; i < piece.size(); ++i)
        characterOfUnit.push_back(qsizetype(originalStart.size()) - 1);
      text += piece;
      start = end;
    }
    originalStart.push_back(original.size());
    foldedStart.push_back(text.size());
  }
};

}  // namespace

QStringList searchHighlightTerms(QStringView query) {
  QStringList pieces;
  QString current;
  const auto flush = [&] {
    pieces.append(current);
    current.clear();
  };
  for (qsizetype i = 0; i < query.size();) {
    char32_t c = query.at(i).unicode();
    qsizetype width = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < query.size() && query.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(query.at(i), query.at(i + 1));
      width = 2;
    }
    if (isSeparator(c))
      flush();
    else
      current += query.mid(i, width);
    i += width;
  }
  flush();

  QStringList terms;
  QSet<QString> seen;
  for (const QString& piece : pieces) {
    const QString trimmed = piece.trimmed();
    if (platform::characterCount(trimmed, 2) < 2) continue;
    const QString key = platform::caseInsensitiveKey(trimmed);
    if (seen.contains(key)) continue;
    seen.insert(key);
    terms.append(trimmed);
  }
  return terms;
}

QList<HighlightSegment> highlightedSegments(const QString& text, const QStringList& terms) {
  QList<HighlightSegment> segments;
  if (text.isEmpty()) return segments;

  const FoldedText haystack(text);
  QStringList needles;
  for (const QString& term : terms) needles.append(folded(term));
  const qsizetype characterCount = qsizetype(haystack.originalStart.size()) - 1;

  // Each needle's next occurrence, looked for again only once the cursor
  // passes it: a needle that never occurs is looked for once, not once per
  // match of the others.
  std::vector<qsizetype> nextAt(std::size_t(needles.size()), -2);
  qsizetype cursor = 0;  // a character index
  while (cursor < characterCount) {
    // The best match from the cursor, as a range of characters [first, last].
    qsizetype bestFirst = -1;
    qsizetype bestLast = -1;
    for (qsizetype n = 0; n < needles.size(); ++n) {
      const QString& needle = needles[n];
      if (needle.isEmpty()) continue;
      qsizetype& at = nextAt[std::size_t(n)];
      if (at == -2 || (at >= 0 && at < haystack.foldedStart[cursor]))
        at = haystack.text.indexOf(needle, haystack.foldedStart[cursor]);
      if (at < 0) continue;
      const qsizetype first = haystack.characterOfUnit[at];
      const qsizetype last = haystack.characterOfUnit[at + needle.size() - 1];
      if (bestFirst < 0 || first < bestFirst || (first == bestFirst && last > bestLast)) {
        bestFirst = first;
        bestLast = last;
      }
    }
    const qsizetype from = haystack.originalStart[cursor];
    if (bestFirst < 0) {
      segments.append({text.mid(from), false});
      break;
    }
    const qsizetype start = haystack.originalStart[bestFirst];
    const qsizetype end = haystack.originalStart[bestLast + 1];
    if (from < start) segments.append({text.mid(from, start - from), false});
    segments.append({text.mid(start, end - start), true});
    cursor = bestLast + 1;
  }
  return segments;
}

StyledSnippet HighlightedSearchSnippet::highlightedText() const {
  StyledSnippet styled{text, {}};
  const QStringList terms = searchHighlightTerms(query);
  if (terms.isEmpty()) return styled;
  qsizetype offset = 0;
  for (const HighlightSegment& segment : highlightedSegments(text, terms)) {
    if (segment.isHighlighted) styled.highlights.append({offset, segment.text.size()});
    offset += segment.text.size();
  }
  return styled;
}

}  // namespace tamsel::app
