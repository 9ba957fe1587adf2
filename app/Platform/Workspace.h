#pragma once

// Opening and revealing local paths in the desktop's file manager.
//
// History files name paths that came from outside (projects, sources, files a
// session mentioned). Handing such a path to the desktop's "open" would start
// whatever program is registered for it, so the one rule lives here: "open"
// shows a folder, and any other existing item is only revealed (its folder is
// shown with the item selected). Nothing is ever launched.

#include <QString>

namespace tamsel::app::platform {

// What open() or reveal() does with a path.
enum class WorkspaceAction {
  none,          // nothing exists at the path
  openFolder,    // the path is a folder (or a link to one): show it
  reveal,        // any other existing item: show its folder with it selected
  openDocument,  // a Markdown file the app wrote: open it in its default application
};

// The action for "open": a folder is opened, any other existing item is
// revealed, a missing path does nothing. The path is taken as it stands: "~"
// is not expanded, and an empty path names nothing.
WorkspaceAction openAction(const QString& path);

// The action for "reveal": any existing item is revealed, a missing path does
// nothing.
WorkspaceAction revealAction(const QString& path);

// The action for opening a Markdown file the app exported: an existing
// regular file whose name ends in ".md" (after following links) is opened in
// the application registered for it; any other existing item is only
// revealed, since the stored path may since name something else; a missing
// path does nothing.
WorkspaceAction openMarkdownAction(const QString& path);

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Applies openAction(path). False when nothing exists at the path or the
  // desktop refused the request.
  bool open(const QString& path);

  // Applies revealAction(path). False when nothing exists at the path or the
  // desktop refused the request.
  bool reveal(const QString& path);

  // Applies openMarkdownAction(path). False when nothing exists at the path or
  // the desktop refused the request.
  bool openMarkdownFile(const QString& path);

 protected:
  // The desktop operations. Both receive an absolute path that existed when
  // the action was chosen; openFolder() receives folders only.
  virtual bool openFolder(const QString& absolutePath) = 0;
  virtual bool revealItem(const QString& absolutePath) = 0;
  // Receives the link-free absolute path of an existing regular ".md" file.
  virtual bool openDocument(const QString& absolutePath) = 0;
};

}  // namespace tamsel::app::platform
