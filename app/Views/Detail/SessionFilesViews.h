#pragma once

// The Files tab's two lists: the files a session's messages mention and the
// files it changed. Each shows a header with a copy-all button, at most 12
// tiles in a grid of as many columns as fit, an overflow line, and its own
// copied mark and reveal failure. An empty list shows nothing.

#include <QWidget>
#include <functional>
#include <memory>

#include "Platform/PlatformServices.h"
#include "Views/Detail/MessagePresentation.h"
#include "Views/Detail/SessionFilesModel.h"
#include "Views/Shared/Accessibility/Announcements.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace tamsel::app {

class AdaptiveGrid;

namespace detail {
class SymbolLabel;
}

// One tile: icon, file name over the raw path, the mention count or the
// change, and copy and reveal buttons.
class FileTileView final : public QWidget {
  Q_OBJECT

 public:
  FileTileView(const SessionFileReference& reference, AppLanguage language,
               std::function<void()> onCopy, std::function<void()> onOpen,
               QWidget* parent = nullptr);
  FileTileView(const SessionFileEdit& edit, AppLanguage language, std::function<void()> onCopy,
               std::function<void()> onOpen, QWidget* parent = nullptr);

  QString fileName() const;
  QString rawPath() const;
  QString middleText() const;
  QToolButton* copyButton() const { return copy_; }
  QToolButton* revealButton() const { return reveal_; }

  bool hasHeightForWidth() const override { return false; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build(const QString& icon, NamedColor::Name iconColor, const QString& name,
             const QString& path, const QString& copyTitle, const QString& revealTitle,
             AppLanguage language, std::function<void()> onCopy, std::function<void()> onOpen);

  QLabel* name_ = nullptr;
  QLabel* path_ = nullptr;
  QWidget* middle_ = nullptr;
  QString middleText_;
  QToolButton* copy_ = nullptr;
  QToolButton* reveal_ = nullptr;
};

class SessionFileListView final : public QWidget {
  Q_OBJECT

 public:
  SessionFileListView(SessionFileList::Kind kind, const platform::PlatformServices& services,
                      platform::Clock& clock, QWidget* parent = nullptr);
  ~SessionFileListView() override;

  // Relabels the built list; tiles built later take the language too.
  void setLanguage(AppLanguage language);
  void setReferences(QList<SessionFileReference> references, QString projectPath);
  void setEdits(QList<SessionFileEdit> edits, QString projectPath);

  SessionFileList& list() { return *list_; }
  QList<FileTileView*> tiles() const;
  QString overflowText() const;
  QString markText() const;  // copied mark and error line, one per line
  QPushButton* copyAllButton() const { return copyAll_; }

 private:
  void rebuild();
  void refreshMarks();

  std::unique_ptr<SessionFileList> list_;
  AppLanguage language_ = AppLanguage::english;
  QPushButton* copyAll_;
  AdaptiveGrid* grid_;
  QLabel* overflow_;
  detail::SymbolLabel* copiedMark_;
  detail::SymbolLabel* error_;
  a11y::StatusVoice copiedVoice_, errorVoice_;
};

}  // namespace tamsel::app
