#pragma once

// The Overview tab's widgets: the session header with its paths, actions,
// metric pills, summary card and marks; the local summary card; and the
// private note editor.

#include <QFrame>
#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <memory>

#include "Models/AgentSession.h"
#include "Models/LocalSessionSummary.h"
#include "Models/SessionFileEdit.h"
#include "Platform/PlatformServices.h"
#include "Views/Detail/SessionOverviewModel.h"
#include "Views/Shared/Accessibility/Announcements.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app {

class AdaptiveGrid;
class LimitedTextLabel;
class PathElider;

namespace detail {
class SymbolLabel;
}

class MetricPillView final : public QFrame {
  Q_OBJECT

 public:
  MetricPillView(const MetricPill& pill, AppLanguage language, QWidget* parent = nullptr);
  const MetricPill& pill() const { return pill_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MetricPill pill_;
};

class LocalSessionSummaryView final : public QFrame {
  Q_OBJECT

 public:
  explicit LocalSessionSummaryView(QWidget* parent = nullptr);
  // Shows the card for the summary's lines, or hides it when there are none.
  void setSummary(const LocalSessionSummary& summary, AppLanguage language);
  const QList<SummaryLine>& lines() const { return lines_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<SummaryLine> lines_;
  QVBoxLayout* rows_;
};

class SessionNoteView final : public QWidget {
  Q_OBJECT

 public:
  explicit SessionNoteView(QWidget* parent = nullptr);

  // A note that differs from the editor's text replaces it, cursor kept
  // where it can be; the same text changes nothing, so an edit reported
  // through onChange and passed back in does not loop.
  void setNote(const QString& note);
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* clearButton() const { return clear_; }
  bool showsPlaceholder() const;

  std::function<void(QString)> onChange;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString note_;
  QPlainTextEdit* editor_;
  QPushButton* clear_;
  QLabel* placeholder_;
  bool applying_ = false;
};

class SessionHeaderView final : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    AppLanguage appLanguage = AppLanguage::system;
    AgentSession session;
    bool showsTokenStats = true;
    bool isFavorite = false;
    bool isPinned = false;
    bool isArchived = false;
    QString note;
    QList<SessionFileEdit> fileEdits;
    bool canLoadMoreMessages = false;
    bool isLoadingAllMessages = false;
    std::function<void(QString)> onLoadAllMessages;
    std::function<void(QString)> onTogglePinned;
    std::function<void(QString)> onToggleFavorite;
    std::function<void(QString)> onToggleArchive;
    // The session's summary, made off the window's thread (it reads every
    // loaded message). Without one the card keeps the summary it shows for
    // this session, or shows what the core stored of it (its files,
    // commands, errors, tool calls) until inputs with the summary come.
    std::optional<LocalSessionSummary> summary;
    // The messages are still being read: what the card shows of an earlier
    // read of this session gives way to the stored facts.
    bool summaryAwaited = false;
  };

  SessionHeaderView(const platform::PlatformServices& services, platform::Clock& clock,
                    QWidget* parent = nullptr);
  ~SessionHeaderView() override;

  void setInputs(Inputs inputs);
  SessionHeaderActions& actions() { return *actions_; }
  ConversationMarkdownOptions markdownOptions() const;

  QPushButton* button(const QString& objectName) const;
  QList<MetricPillView*> pills() const;
  LocalSessionSummaryView* summaryCard() const { return summary_; }
  QString markText() const;  // copied mark, export status and open error, one per line

 private:
  void refreshMarks();

  Inputs inputs_;
  bool hasInputs_ = false;
  // Shows `summary` on the card unless it shows it already.
  void showSummary(const LocalSessionSummary& summary, bool storedFactsOnly, bool force);

  // What the card shows, for which session and language, and whether it is
  // the stored facts alone, shown while the summary is made elsewhere.
  LocalSessionSummary shownSummary_;
  QString summarySessionID_;
  AppLanguage summaryLanguage_ = AppLanguage::system;
  bool summaryIsStoredFacts_ = false;
  std::unique_ptr<SessionHeaderActions> actions_;
  detail::SymbolLabel* projectLabel_;
  PathElider* projectPath_;
  QPushButton* openButton_;
  QPushButton* copyProjectButton_;
  QWidget* sourceRow_;
  detail::SymbolLabel* sourceLabel_;
  PathElider* sourcePath_;
  QPushButton* pinButton_;
  QPushButton* favoriteButton_;
  QPushButton* archiveButton_;
  AdaptiveGrid* pillGrid_;
  LocalSessionSummaryView* summary_;
  QWidget* loadAllRow_;
  detail::SymbolLabel* loadAllWarning_;
  QPushButton* loadAllButton_;
  QProgressBar* loadAllProgress_;
  detail::SymbolLabel* copiedMark_;
  detail::SymbolLabel* exportStatus_;
  detail::SymbolLabel* openError_;
  a11y::StatusVoice copiedVoice_, exportVoice_, openErrorVoice_;
};

}  // namespace tamsel::app
