#include "Platform/Workspace.h"

#include <QFileInfo>

namespace tamsel::app::platform {

WorkspaceAction openAction(const QString& path) {
  if (path.isEmpty()) return WorkspaceAction::none;
  const QFileInfo info(path);
  if (!info.exists()) return WorkspaceAction::none;
  return info.isDir() ? WorkspaceAction::openFolder : WorkspaceAction::reveal;
}

WorkspaceAction revealAction(const QString& path) {
  if (path.isEmpty()) return WorkspaceAction::none;
  return QFileInfo::exists(path) ? WorkspaceAction::reveal : WorkspaceAction::none;
}

bool Workspace::open(const QString& path) {
  switch (openAction(path)) {
    case WorkspaceAction::none:
      return false;
    case WorkspaceAction::openFolder:
      return openFolder(QFileInfo(path).absoluteFilePath());
    case WorkspaceAction::reveal:
      return revealItem(QFileInfo(path).absoluteFilePath());
  }
  return false;
}

bool Workspace::reveal(const QString& path) {
  if (revealAction(path) == WorkspaceAction::none) return false;
  return revealItem(QFileInfo(path).absoluteFilePath());
}

}  // namespace tamsel::app::platform
