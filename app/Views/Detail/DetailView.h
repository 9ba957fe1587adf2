#pragma once

// The detail pane of one session, in three tabs: Overview (header, local
// summary, private note), Files (referenced and changed files) and Messages
// (kind chips, in-session search, day-grouped bubbles, paging footer). The
// pane owns no data: it shows its inputs and reports every change through
// callbacks carrying the session's id. Its own state is the search text,
// the kind filter and the selected tab (DetailPaneState).
//
// Identifiers for tests and assistive tools: "detail-view" on the pane,
// "detail-message-search-field" on the search field, "detail-message-<id>"
// on each built bubble and "detail-message-kind-<raw value>" on the chips;
// the first three are also carried by zero-size markers.

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SecurityReview.h"
#include "Models/SessionFileEdit.h"
#include "Models/SessionFileReference.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/PlatformServices.h"
#include "Support/AppLanguage.h"
#include "Services/ServiceResult.h"
#include "Views/Detail/DetailPaneState.h"
#include "Views/Detail/MessagePreparation.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace tamsel::app {

class DetailMessageFilterBar;
class DetailTabPicker;
class MessageListView;
class SessionFileListView;
class SessionHeaderView;
class SessionNoteView;

namespace detail {
class SymbolLabel;
}

class DetailView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    std::optional<AgentSession> session;
    bool isLoadingDetails = false;
    bool showsTokenStats = true;
    bool isFavorite = false;
    bool isPinned = false;
    bool isArchived = false;
    QString note;
    QList<SessionFileEdit> fileEdits;
    bool canLoadMoreMessages = false;
    bool isLoadingMoreMessages = false;
    bool isLoadingAllMessages = false;
    QString suggestedMessageSearchQuery;
    std::optional<SecurityNavigationTarget> focusedMessage;
    std::function<void(QString, QString)> onUpdateNote;
    std::function<void(QString)> onTogglePinned;
    std::function<void(QString)> onToggleFavorite;
    std::function<void(QString)> onToggleArchive;
    std::function<void(QString)> onLoadMoreMessages;
    std::function<void(QString)> onLoadAllMessages;
    // Reads a message whose outputs were cut whole from the session's file,
    // off the window's thread; answers on it. Absent: none is offered whole.
    std::function<void(const AgentSession&, const ConversationMessage&,
                       std::function<void(ServiceResult<QString>)>)>
        onReadWholeMessage;
  };

  // What the pane reaches outside itself through. Absent services are the
  // desktop's own, the machine's clock and the system time zone.
  struct Environment {
    platform::PlatformServices platform;
    platform::Clock* clock = nullptr;  // not owned; must outlive the pane
    std::optional<QTimeZone> timeZone;
  };

  DetailView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);
  DetailView(Arguments arguments, AppLanguage language, Environment environment,
             QWidget* parent = nullptr);
  ~DetailView() override;

  void update(Arguments arguments, AppLanguage language);

  // Prepares what the Messages tab shows (filter, search, day runs, chip
  // counts) on `executor`, the newest request winning, for a session of at
  // least `offThreadFrom` loaded messages or a thousand times as many
  // characters of text; a smaller one is prepared at once. The filter bar's
  // Copy and Export build their Markdown there by the same measure. Without
  // this call every session is prepared at once.
  static constexpr qsizetype preparedOffThreadFrom = 2000;
  void prepareOn(platform::Executor& executor, qsizetype offThreadFrom = preparedOffThreadFrom);
  // A preparation is under way; what shows is the previous one's.
  bool isPreparingMessages() const;

  // The pane's own message search text.
  QString messageSearchText() const;

  const DetailPaneState& state() const { return state_; }
  // Chooses a tab as the picker does.
  void selectTab(DetailTab tab);

  DetailTabPicker* tabPicker() const { return tabPicker_; }
  DetailMessageFilterBar* filterBar() const { return filterBar_; }
  MessageListView* messageList() const { return messageList_; }
  // The overview's and files' widgets, drawn for the newest arguments.
  SessionHeaderView* header();
  SessionNoteView* noteView();
  SessionFileListView* referencesView();
  SessionFileListView* editsView();
  bool showsNoFileActivity();
  QWidget* currentTabPage() const;
  bool showsEmptyState() const;
  bool showsLoadingLine() const;
  bool showsNoMatchingMessages() const;
  // The messages that pass the kind filter and the search, as last shown.
  const QList<ConversationMessage>& visibleMessages() const { return visibleMessages_; }

 private:
  void render();
  // Selects Messages once some message matches the suggested search,
  // looked for off the window's thread in a long session.
  void matchSuggestion(const DetailPaneState::SuggestionToMatch& asked);
  void renderMessages();
  void showPreparedMessages();
  void renderOverviewAndFiles();
  void drawOverviewAndFiles(const AgentSession& session, std::optional<LocalSessionSummary> summary,
                            bool summaryAwaited = false);
  bool awaitsConversation() const;
  void renderOverviewAndFilesLater();
  void renderOverviewAndFilesIfDue();
  // One of the overview's or files' widgets, drawn for the newest arguments.
  template <class Widget>
  Widget* drawn(Widget* widget);
  std::function<void(QString)> forward(std::function<void(QString)> Arguments::*callback);
  void queueScroll();
  QWidget* scrollingPage(QVBoxLayout*& contentLayout);

  Arguments arguments_;
  AppLanguage language_;
  Environment environment_;
  std::unique_ptr<platform::Clock> ownClock_;
  DetailPaneState state_;
  QList<ConversationMessage> visibleMessages_;
  qsizetype offThreadFrom_ = preparedOffThreadFrom;
  std::unique_ptr<platform::LatestResult<std::optional<PreparedMessages>>> preparations_;
  std::unique_ptr<platform::LatestResult<bool>> suggestionMatches_;
  // What the shown preparation was made from, and what the one under way is for.
  std::optional<MessagePreparationInputs> preparedFor_;
  std::optional<PreparedMessages> prepared_;
  std::optional<MessagePreparationInputs> pendingFor_;

  QStackedWidget* pages_;
  QStackedWidget* tabs_;
  DetailTabPicker* tabPicker_;
  QWidget* overviewPage_;
  QVBoxLayout* overviewLayout_;
  QWidget* filesPage_;
  QVBoxLayout* filesLayout_;
  QWidget* messagesPage_;
  DetailMessageFilterBar* filterBar_;
  detail::SymbolLabel* loadingLine_;
  QWidget* noMatching_;
  MessageListView* messageList_;
  SessionHeaderView* header_;
  SessionNoteView* noteView_;
  SessionFileListView* references_;
  SessionFileListView* edits_;
  QWidget* noFileActivity_;
  // The overview and files tabs wait for their arguments while hidden.
  bool overviewAndFilesDue_ = false;
  QTimer* overviewAndFilesTimer_;
  // The session the overview and files tabs were last drawn for.
  std::optional<AgentSession> overviewSession_;
};

}  // namespace tamsel::app
