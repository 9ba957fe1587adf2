#include "Models/SessionFileReference.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include "Platform/Paths.h"

namespace tamsel::app {

QString removingLineSuffix(const QString& path) {
  // One compiled expression per thread: matching may run on background tasks.
  thread_local const QRegularExpression lineSuffix(QStringLiteral(":[0-9]+(:[0-9]+)?$"));
  QString out = path;
  out.remove(lineSuffix);
  return out;
}

QString resolvePathAgainstProject(const QString& path, const QString& projectPath) {
  const QString cleaned = path.trimmed();
  if (cleaned.isEmpty()) return cleaned;
  if (cleaned.startsWith(u'/') || cleaned.startsWith(u'~'))
    return platform::expandingTildeInPath(cleaned);
  return platform::appendingPathComponent(projectPath, cleaned);
}

QString SessionFileReference::resolvedPath(const QString& projectPath) const {
  return resolvePathAgainstProject(removingLineSuffix(path), projectPath);
}

size_t qHash(const SessionFileReference& r, size_t seed) {
  return qHashMulti(seed, r.path, r.messageCount);
}

}  // namespace tamsel::app
