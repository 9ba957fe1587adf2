/*
 * Chooses what to do with a path, then hands it to the desktop operations a subclass supplies.
 * openAction(), revealAction() and openMarkdownAction() check the file system and pick an action;
 * open(), reveal() and openMarkdownFile() switch on it and call openFolder(), revealItem() or
 * openDocument() with an absolute path. Only the Markdown path reaches openDocument().
 */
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

WorkspaceAction openMarkdownAction(const QString& path) {
  if (path.isEmpty()) return WorkspaceAction::none;
  const QFileInfo info(path);
  if (!info.exists()) return WorkspaceAction::none;
  // Links are followed first, so a link named "x.md" that points at a text file or a folder is
  // revealed, not opened.
  const QString target = info.canonicalFilePath();
  const QFileInfo targetInfo(target);
  if (targetInfo.isFile() && target.endsWith(QStringLiteral(".md"), Qt::CaseInsensitive))
    return WorkspaceAction::openDocument;
  return WorkspaceAction::reveal;
}

bool Workspace::open(const QString& path) {
  switch (openAction(path)) {
    case WorkspaceAction::none:
      return false;
    case WorkspaceAction::openFolder:
      // A relative path is resolved against the current directory here.
      return openFolder(QFileInfo(path).absoluteFilePath());
    case WorkspaceAction::reveal:
    case WorkspaceAction::openDocument:
      return revealItem(QFileInfo(path).absoluteFilePath());
  }
  return false;
}

bool Workspace::reveal(const QString& path) {
  if (revealAction(path) == WorkspaceAction::none) return false;
  return revealItem(QFileInfo(path).absoluteFilePath());
}

bool Workspace::openMarkdownFile(const QString& path) {
  switch (openMarkdownAction(path)) {
    case WorkspaceAction::none:
      return false;
    case WorkspaceAction::openDocument:
      // The canonical path is passed, the same link-free file whose name and type were checked
      // above.
      return openDocument(QFileInfo(path).canonicalFilePath());
    case WorkspaceAction::openFolder:
    case WorkspaceAction::reveal:
      return revealItem(QFileInfo(path).absoluteFilePath());
  }
  return false;
}

}  // namespace tamsel::app::platform
