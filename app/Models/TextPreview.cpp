#include "Models/TextPreview.h"

#include <QSet>
#include <algorithm>

#include "Platform/Text.h"

namespace tamsel::app {

namespace {

// A text that joining would leave as it is: no white space at either end,
// and only single spaces inside.
bool isOneLineAlready(QStringView text) {
  bool afterSpace = true;  // a leading space would be dropped
  for (QChar c : text) {
    const bool space = platform::isWhitespaceOrNewline(c);
    if (space && (afterSpace || c != u' ')) return false;
    afterSpace = space;
  }
  return text.isEmpty() || !afterSpace;
}

}  // namespace

QString singleLinePreview(QStringView text, qsizetype maxLength) {
  if (maxLength < 0) maxLength = 0;
  // Most titles and short summaries are one line already and within the
  // limit; the list asks for thousands of them at once.
  if (text.size() <= maxLength && isOneLineAlready(text)) return text.toString();
  // Only the first maxLength characters, and whether more follow, decide the
  // result: joining stops a few characters past them, so a summary holding a
  // whole tool output costs what a short one does (the list shows thousands).
  const qsizetype enough = maxLength + 2;
  qsizetype nextCheck = enough;
  QString joined;
  joined.reserve(std::min(text.size(), 4 * enough));
  bool pendingSpace = false;
  for (QChar c : text) {
    if (platform::isWhitespaceOrNewline(c)) {
      pendingSpace = !joined.isEmpty();
      continue;
    }
    if (pendingSpace) joined.append(u' ');
    pendingSpace = false;
    joined.append(c);
    if (joined.size() >= nextCheck) {
      if (platform::characterCount(joined, enough) > enough) break;
      nextCheck = 2 * joined.size();
    }
  }
  // A character is one UTF-16 unit or more: a text of no more units than the
  // limit fits it without counting (counting is most of a short title's cost).
  if (joined.size() <= maxLength || platform::characterCount(joined, maxLength) <= maxLength)
    return joined;
  return platform::characterPrefix(joined, maxLength).trimmed().toString() + QStringLiteral("...");
}

QStringList uniquePreservingCaseInsensitiveOrder(const QStringList& entries) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    const QString trimmed = entry.trimmed();
    if (trimmed.isEmpty()) continue;
    const QString key = platform::caseInsensitiveKey(trimmed);
    if (seen.contains(key)) continue;
    seen.insert(key);
    out.append(trimmed);
  }
  return out;
}

}  // namespace tamsel::app
