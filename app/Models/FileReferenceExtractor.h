#pragma once

// Finds file paths in message texts.
//
// A path is what this expression matches (ICU/PCRE syntax):
//   (?<![A-Za-z0-9_./~:-])(?:~|/|\.{1,2}/|[A-Za-z0-9_+.-]+/)
//   [A-Za-z0-9_+@%./=-]+\.[A-Za-z0-9]{1,12}(?::[0-9]+){0,2}
// i.e. it starts with "~", "/", "./", "../" or a folder name and a slash, needs
// an extension of 1 to 12 letters or digits, and may end in ":line[:column]".
// The matcher reproduces the expression's leftmost, greedy matches by hand in
// linear time: a regular-expression engine backtracks over every start inside a
// long run of path characters (base64 blobs, minified code), which is
// quadratic in the run's length.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "Models/ConversationMessage.h"
#include "Models/SessionFileReference.h"

namespace tamsel::app {

class FileReferenceExtractor {
 public:
  FileReferenceExtractor() = delete;

  // Every distinct path with the number of messages that mention it, most
  // mentioned first; equal counts in locale-aware, case-insensitive order.
  static QList<SessionFileReference> references(const QList<ConversationMessage>& messages);

  // The non-overlapping matches in `text`, left to right.
  static QStringList matches(QStringView text);

  // The expression above, for reference and comparison.
  static const char16_t* const pattern;
};

}  // namespace tamsel::app
