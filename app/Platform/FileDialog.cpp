#include "Platform/FileDialog.h"

#include <QFileInfo>

namespace tamsel::app::platform {

QString withMarkdownSuffix(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  if (QFileInfo(path).fileName().contains(u'.')) return path;
  return path + QStringLiteral(".md");
}

}  // namespace tamsel::app::platform
