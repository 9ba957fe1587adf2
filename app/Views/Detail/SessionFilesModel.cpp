/*
 * Provides helpers for short file names, change-kind titles and "+added / -removed" counts. It
 * also provides SessionFileList, the model behind a file section. The list holds references or
 * edits according to the Kind fixed at construction, and count, the paths, the titles and open all
 * choose their list by that kind. copy writes to the clipboard and shows CopyFeedback, whose
 * changes are passed on through onChange. open either records an error for a path with no reveal
 * action or asks the workspace to reveal it, then notifies.
 */
#include "Views/Detail/SessionFilesModel.h"

#include <QStringList>

#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// The last component under file-URL rules: trailing slashes are ignored and
// "/" stays "/".
QString lastPathComponent(const QString& path) {
  // "/a/b//" becomes "/a/b" and gives "b"; "///" shrinks to "/" and is returned whole; a name
  // without a slash is returned whole, because lastIndexOf gives -1 and +1 slices from 0.
  QString p = path;
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  if (p == QStringLiteral("/")) return p;
  return p.sliced(p.lastIndexOf(u'/') + 1);
}

}  // namespace

QString referenceFileName(const QString& path) {
  // The line suffix is removed before the name is taken; an empty result, as from an empty path,
  // falls back to the whole path.
  const QString name = lastPathComponent(removingLineSuffix(path));
  return name.isEmpty() ? path : name;
}

QString editFileName(const QString& filePath) {
  const QString name = lastPathComponent(filePath);
  return name.isEmpty() ? filePath : name;
}

QString changeKindTitle(SessionFileChangeKind kind) {
  switch (kind) {
    case SessionFileChangeKind::added:
      return QStringLiteral("Added");
    case SessionFileChangeKind::modified:
      return QStringLiteral("Modified");
    case SessionFileChangeKind::deleted:
      return QStringLiteral("Deleted");
  }
  return {};
}

QString lineCounts(const SessionFileEdit& edit, const QLocale& locale) {
  // For example, 12 added and 3 removed lines give "+12 / -3", with digits grouped by the locale.
  return QStringLiteral("+") + groupedInteger(edit.addedLines, locale) + QStringLiteral(" / -") +
         groupedInteger(edit.removedLines, locale);
}

SessionFileList::SessionFileList(Kind kind, platform::Clipboard& clipboard,
                                 platform::Workspace& workspace, platform::Clock& clock)
    : kind_(kind),
      clipboard_(clipboard),
      workspace_(workspace),
      copied_(clock, CopyFeedback::Clearing::whileLabelUnchanged) {
  // Passes feedback changes, such as the label appearing or clearing, on to the view.
  copied_.onChange = [this] {
    if (onChange) onChange();
  };
}

// Each overload replaces only its own list; count and the rest read the list that matches kind_.
void SessionFileList::setItems(QList<SessionFileReference> references, QString projectPath) {
  references_ = std::move(references);
  projectPath_ = std::move(projectPath);
}

void SessionFileList::setItems(QList<SessionFileEdit> edits, QString projectPath) {
  edits_ = std::move(edits);
  projectPath_ = std::move(projectPath);
}

int SessionFileList::count() const {
  return static_cast<int>(kind_ == Kind::references ? references_.size() : edits_.size());
}

QString SessionFileList::allPaths() const {
  QStringList paths;
  if (kind_ == Kind::references)
    for (const auto& r : references_) paths.append(r.path);
  else
    for (const auto& e : edits_) paths.append(e.filePath);
  return paths.join(u'\n');
}

QString SessionFileList::overflowLine(const QLocale& locale, AppLanguage language) const {
  // Empty while every item has a tile; otherwise %1 is the number beyond shownTileCount.
  if (count() <= shownTileCount) return {};
  // The template is translated before arg fills it, so the translated text must keep %1.
  return L10n::text(
             kind_ == Kind::references
                 ? QStringLiteral(
                       "%1 more referenced files are included when copying or exporting.")
                 : QStringLiteral("%1 more changed files are included when copying or exporting."),
             language)
      .arg(groupedInteger(count() - shownTileCount, locale));
}

QString SessionFileList::title() const {
  return kind_ == Kind::references ? QStringLiteral("Referenced Files")
                                   : QStringLiteral("File Changes");
}

QString SessionFileList::copyAllTitle() const {
  return kind_ == Kind::references ? QStringLiteral("Copy Files")
                                   : QStringLiteral("Copy Changed Files");
}

QString SessionFileList::copyAllLabel() const {
  return kind_ == Kind::references ? QStringLiteral("Files") : QStringLiteral("Changed Files");
}

QString SessionFileList::tileCopyLabel() const {
  return kind_ == Kind::references ? QStringLiteral("File Path")
                                   : QStringLiteral("Changed File Path");
}

int SessionFileList::minimumColumnWidth() const { return kind_ == Kind::references ? 260 : 280; }

void SessionFileList::copy(const QString& text, const QString& label) {
  clipboard_.setText(text);
  copied_.show(label);
}

QString SessionFileList::resolvedPath(int index) const {
  // An out-of-range index gives an empty path, which open then checks with revealAction.
  if (index < 0 || index >= count()) return {};
  return kind_ == Kind::references ? references_[index].resolvedPath(projectPath_)
                                   : edits_[index].resolvedPath(projectPath_);
}

void SessionFileList::open(int index) {
  // Cleared first, so a successful open removes the error left by an earlier failed one.
  openError_.reset();
  const QString path = resolvedPath(index);
  // When there is nothing to reveal, the workspace is not called and only the error is set.
  if (platform::revealAction(path) == platform::WorkspaceAction::none) {
    openError_ = kind_ == Kind::references
                     ? QStringLiteral("Referenced file is not available locally.")
                     : QStringLiteral("Changed file is not available locally.");
  } else {
    workspace_.reveal(path);
  }
  // Both outcomes notify, so the view can show or hide the error line.
  if (onChange) onChange();
}

}  // namespace tamsel::app
