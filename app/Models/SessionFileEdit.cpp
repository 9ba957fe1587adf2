#include "Models/SessionFileEdit.h"

#include "Models/SessionFileReference.h"

namespace tamsel::app {

QString SessionFileEdit::id() const {
  return messageID + u':' + filePath + u':' + rawValue(changeKind) + u':' +
         QString::number(addedLines) + u':' + QString::number(removedLines);
}

QString SessionFileEdit::resolvedPath(const QString& projectPath) const {
  return resolvePathAgainstProject(filePath, projectPath);
}

size_t qHash(const SessionFileEdit& e, size_t seed) {
  return qHashMulti(seed, e.messageID, e.filePath, e.changeKind, e.addedLines, e.removedLines);
}

}  // namespace tamsel::app
