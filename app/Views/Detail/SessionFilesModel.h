#pragma once

// The Files tab's two lists without a window: the referenced files and the
// file changes, each showing at most 12 tiles with an overflow line, copying
// one path or all of them, and revealing a tile's file after resolving it
// against the project folder. Qt Core only.

#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

#include "Models/SessionFileEdit.h"
#include "Models/SessionFileReference.h"
#include "Platform/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/Workspace.h"
#include "Support/AppLanguage.h"
#include "Views/Detail/CopyFeedback.h"

namespace tamsel::app {

// The name a tile shows: the last path component (of a reference, after its
// line suffix is removed), or the whole path when that component is empty.
QString referenceFileName(const QString& path);
QString editFileName(const QString& filePath);

// "Added", "Modified" or "Deleted", in English.
QString changeKindTitle(SessionFileChangeKind kind);
// "+1,234 / -5".
QString lineCounts(const SessionFileEdit& edit, const QLocale& locale);

// One list's state and actions; the two lists are instances with their own
// copied mark and open error.
class SessionFileList {
 public:
  enum class Kind { references, edits };
  static constexpr int shownTileCount = 12;

  SessionFileList(Kind kind, platform::Clipboard& clipboard, platform::Workspace& workspace,
                  platform::Clock& clock);

  void setItems(QList<SessionFileReference> references, QString projectPath);
  void setItems(QList<SessionFileEdit> edits, QString projectPath);

  Kind kind() const { return kind_; }
  int count() const;
  bool isEmpty() const { return count() == 0; }
  const QList<SessionFileReference>& references() const { return references_; }
  const QList<SessionFileEdit>& edits() const { return edits_; }

  // Every path of the list, not only the shown ones, one per line, no final line feed.
  QString allPaths() const;
  // "1 more referenced files are included when copying or exporting."; empty
  // up to 12 items.
  QString overflowLine(const QLocale& locale, AppLanguage language) const;

  // The titles and labels below, the copied label and the open failure are
  // in English: the view shows them in its language when it draws them.
  QString title() const;
  QString copyAllTitle() const;
  QString copyAllLabel() const;
  QString tileCopyLabel() const;
  int minimumColumnWidth() const;

  void copy(const QString& text, const QString& label);
  void copyAll() { copy(allPaths(), copyAllLabel()); }
  // Reveals item `index`'s file, or sets the list's failure text.
  void open(int index);
  // The path `open` looks for.
  QString resolvedPath(int index) const;

  const std::optional<QString>& copiedLabel() const { return copied_.label(); }
  const std::optional<QString>& openError() const { return openError_; }

  std::function<void()> onChange;

 private:
  Kind kind_;
  platform::Clipboard& clipboard_;
  platform::Workspace& workspace_;
  CopyFeedback copied_;
  QList<SessionFileReference> references_;
  QList<SessionFileEdit> edits_;
  QString projectPath_;
  std::optional<QString> openError_;
};

}  // namespace tamsel::app
