#include "Views/SessionList/SearchHighlight.h"

#include "Models/CoreSessionRules.h"

namespace tamsel::app {

QList<HighlightSegment> highlightedSegments(const QString& text, QStringView query) {
  QList<HighlightSegment> segments;
  if (text.isEmpty()) return segments;
  qsizetype from = 0;
  for (const auto& range : MessageSearchQuery(query).ranges(text)) {
    if (from < range.start) segments.append({text.mid(from, range.start - from), false});
    segments.append({text.mid(range.start, range.length), true});
    from = range.start + range.length;
  }
  if (from < text.size()) segments.append({text.mid(from), false});
  return segments;
}

StyledSnippet HighlightedSearchSnippet::highlightedText() const {
  StyledSnippet styled{text, {}};
  // The words the search looked for (a filter's value that is a word too,
  // the filters themselves left out), marked where the core's word compare
  // finds them.
  qsizetype offset = 0;
  for (const HighlightSegment& segment :
       highlightedSegments(text, searchWords(query))) {
    if (segment.isHighlighted) styled.highlights.append({offset, segment.text.size()});
    offset += segment.text.size();
  }
  return styled;
}

}  // namespace tamsel::app
