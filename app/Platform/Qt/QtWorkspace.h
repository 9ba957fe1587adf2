#pragma once

// The desktop's file manager. A folder is opened through the desktop's URL
// handler; an item is revealed through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems), or, where no file manager answers
// it, by opening the folder that holds the item.

#include <QDBusConnection>
#include <QUrl>
#include <functional>

#include "Platform/Workspace.h"

namespace tamsel::app::platform {

class QtWorkspace final : public Workspace {
 public:
  // Opens a local folder (or exported Markdown file) URL;
  // QDesktopServices::openUrl unless a test replaces it.
  using FolderOpener = std::function<bool(const QUrl&)>;

  QtWorkspace();
  QtWorkspace(QDBusConnection bus, FolderOpener openFolderUrl);

 protected:
  bool openFolder(const QString& absolutePath) override;
  // Asks the file manager without waiting for its answer, so an item is
  // revealed even while a file manager is still being started; a failed call
  // falls back to the folder. True once the request is on its way.
  bool revealItem(const QString& absolutePath) override;
  // Through the desktop's URL handler, like a folder.
  bool openDocument(const QString& absolutePath) override;

 private:
  QDBusConnection bus_;
  FolderOpener openFolderUrl_;
};

}  // namespace tamsel::app::platform
