#include "Models/TextPreview.h"

#include <QSet>

#include "Platform/Text.h"

namespace tamsel::app {

QString singleLinePreview(QStringView text, qsizetype maxLength) {
  QString joined;
  joined.reserve(text.size());
  bool pendingSpace = false;
  for (QChar c : text) {
    if (platform::isWhitespaceOrNewline(c)) {
      pendingSpace = !joined.isEmpty();
      continue;
    }
    if (pendingSpace) joined.append(u' ');
    pendingSpace = false;
    joined.append(c);
  }
  if (maxLength < 0) maxLength = 0;
  if (platform::characterCount(joined, maxLength) <= maxLength) return joined;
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
