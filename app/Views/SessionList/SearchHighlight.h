#pragma once

// Highlighting the words of a search query inside a row's snippet, where
// the core's word compare finds them (the rule the search itself matched
// by); the snippet is cut into plain and highlighted runs that together
// give back the text exactly.

#include <QList>
#include <QString>
#include <QStringView>

namespace tamsel::app {

struct HighlightSegment {
  QString text;  // exactly as it stands in the snippet
  bool isHighlighted = false;

  friend bool operator==(const HighlightSegment&, const HighlightSegment&) = default;
};

// The text cut into runs, highlighted where the query's words stand as the
// core compares words (MessageSearchQuery: the search's own rule), touching
// or overlapping matches one run. Empty for an empty text.
QList<HighlightSegment> highlightedSegments(const QString& text, QStringView query);

// A run of the styled snippet to draw bold in the accent colour, in UTF-16
// offsets into the text.
struct HighlightRun {
  qsizetype start = 0;
  qsizetype length = 0;

  friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

// The snippet as drawn: the text verbatim and the runs to emphasise. It is
// never markup, so whatever the snippet holds is shown as written.
struct StyledSnippet {
  QString text;
  QList<HighlightRun> highlights;

  friend bool operator==(const StyledSnippet&, const StyledSnippet&) = default;
};

struct HighlightedSearchSnippet {
  QString text;   // the snippet, its match prefix included
  QString query;  // untrimmed
  int lineLimit = 2;

  // The text with the runs of the query's terms; no runs without terms.
  StyledSnippet highlightedText() const;
};

}  // namespace tamsel::app
