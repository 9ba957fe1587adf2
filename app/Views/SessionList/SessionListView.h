#pragma once

// The session list column: title and back button, the statistics bar, a busy
// indicator, the search field, the error line, and the content: the rows
// (led by the project memory card when every listed session shares one
// project), the placeholder rows while the main window recomputes the list,
// or the empty state over an empty list. The rows live in a QListView over
// SessionListModel, drawn by SessionRowDelegate: tens of thousands of
// sessions cost no widget each, and a change reaches only the rows it touches.
//
// The pane owns no data: it reads its arguments, writes only through their
// bindings (selection, query, sort order, search focus) and reports every
// other request through their callbacks. Its only state is the summary's
// copied mark and export status, and the card, which lives as long as its
// project heads the list.

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/ConversationStats.h"
#include "Models/Filters.h"
#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/PlatformServices.h"
#include "Support/AppLanguage.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListPane.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Widgets/Binding.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QStackedWidget;
class QToolButton;

namespace tamsel::app {

class SessionEmptyStateView;
class SessionListSkeletonView;
class RowButtonNavigator;
class SessionRowDelegate;
class SessionStatsBar;
class SessionSummaryFeedback;

class SessionListView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    QList<AgentSession> sessions;
    Binding<std::optional<QString>> selection;
    Binding<QString> query;
    bool isRefreshing = false;
    bool isSearching = false;
    bool isFiltering = false;
    std::optional<QString> errorMessage;
    // Where the histories were looked for, when the library is empty.
    QStringList searchedLocations;
    // No index has been built or read yet (not an empty library).
    bool noIndexYet = false;
    // What the list lists, told when it is empty.
    EmptyListScope emptyScope = EmptyListScope::library;
    bool isSearchingGlobally = false;
    ConversationStats stats;
    std::optional<QString> titleOverride;
    std::optional<QString> backButtonTitle;
    Binding<SessionSortOrder> sortOrder;
    bool showsTokenStats = true;
    QHash<QString, AgentProject> projectsByID;
    QSet<QString> favoriteSessionIDs;
    QSet<QString> pinnedSessionIDs;
    QSet<QString> archivedSessionIDs;
    // The list shows only favourites: Remove Favorite takes a row out.
    bool showsOnlyFavorites = false;
    QHash<QString, QString> sessionNotes;
    QString activeSearchQuery;
    std::function<void(QString)> onTogglePinned;
    std::function<void(QString)> onToggleFavorite;
    std::function<void(QString)> onToggleArchive;
    std::function<void()> onRefresh;
    std::function<void()> onOpenSettings;
    std::function<void()> onNavigateBack;  // may be empty
    Binding<bool> isSearchFocused;
  };

  // Builds the project memory card for the gate's sessions; the card calls
  // onSelectSession to select one of them.
  using ProjectMemoryCardFactory = std::function<QWidget*(
      const ProjectMemorySource& source, std::function<void(const QString&)> onSelectSession)>;

  // With the desktop's clipboard, dialogs and file manager and the system clock.
  SessionListView(Arguments arguments, AppLanguage language, QWidget* parent = nullptr);
  SessionListView(Arguments arguments, AppLanguage language, platform::PlatformServices services,
                  platform::Clock& clock, QWidget* parent = nullptr);
  ~SessionListView() override;

  void update(Arguments arguments, AppLanguage language);

  // The pane builds the project memory card itself; another factory replaces
  // it, and an empty one leaves the card's slot empty.
  void setProjectMemoryCardFactory(ProjectMemoryCardFactory factory);

  // From now on the default card's snapshot (which reads every listed
  // session's messages) is made on `executor`; the card's row stays empty
  // until it lands, and only the newest listing's snapshot is shown.
  void computeOn(platform::Executor& executor);

  // The snapshot the default card shows; absent before one has landed.
  const std::optional<ProjectMemorySnapshot>& memorySnapshot() const { return memorySnapshot_; }

  // The gate of the last build: what the card shows, if anything.
  const std::optional<ProjectMemorySource>& projectMemory() const { return projectMemory_; }
  QString navigationTitle() const;

  QListView* listView() const { return list_; }
  SessionListModel* model() const { return model_; }
  SessionRowDelegate* rowDelegate() const { return delegate_; }
  SessionStatsBar* statsBar() const { return statsBar_; }
  SessionSummaryFeedback* summaryFeedback() const { return feedback_; }
  SessionEmptyStateView* emptyState() const { return emptyState_; }
  SessionListSkeletonView* skeleton() const { return skeleton_; }
  QLineEdit* searchField() const { return searchField_; }
  QToolButton* clearButton() const { return clearButton_; }
  QToolButton* backButton() const { return backButton_; }
  QProgressBar* busyIndicator() const { return busy_; }
  QWidget* errorLine() const { return errorLine_; }
  QLabel* errorLabel() const { return errorText_; }

  // The context menu of a list row, as it would open there now.
  // The sessions' rows leave the list (archived, restored, no longer a
  // favourite among the favourites): the keyboard, when on one of them,
  // moves to the row that takes its place, or to the emptied list's notice.
  void rowsLeave(const QSet<QString>& sessionIDs);
  void stepOffRow(const QString& sessionID);
  // A row's action takes the list's last row, this one: the notice takes
  // the keyboard once the list is shown empty.
  QString noticeTakesKeyboardFrom_;
  void showRowMenu(const QModelIndex& index, const QPoint& viewportPosition);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ScrollAnchor {
    QString sessionID;
    int top = 0;
  };

  void build();
  void render();
  void placeProjectMemoryCard(bool hasCard, bool reset);
  void showMemoryCard(QWidget* card);
  // Puts the card's controls in the Tab order where the card shows, between
  // the search field and the rows.
  void placeCardInTabOrder(QWidget* card);
  QWidget* makeMemoryCard(const ProjectMemorySnapshot& snapshot,
                          std::function<void(const QString&)> onSelect);
  void updateMemoryCard(QWidget* shown);
  ScrollAnchor scrollAnchor() const;
  void restoreScrollAnchor(const ScrollAnchor& anchor);
  void placePendingAnchor();
  SessionRowCallbacks rowCallbacks() const;

  Arguments arguments_;
  AppLanguage language_;
  platform::PlatformServices services_;
  std::unique_ptr<platform::SystemClock> ownClock_;
  platform::Clock* clock_ = nullptr;
  ProjectMemoryCardFactory cardFactory_;
  std::unique_ptr<platform::LatestResult<std::optional<ProjectMemorySnapshot>>> snapshotTask_;
  std::optional<ProjectMemorySnapshot> memorySnapshot_;
  std::optional<ProjectMemorySource> projectMemory_;
  // What the card on screen was made or last updated from.
  std::optional<ProjectMemorySource> cardSource_;
  // An anchor whose row the batched layout had not reached yet.
  std::optional<ScrollAnchor> pendingAnchor_;
  bool rendering_ = false;
  bool cardNeedsRebuild_ = false;
  bool rowsRedrawn_ = false;
  bool lastFocusRequest_ = false;

  QToolButton* backButton_ = nullptr;
  QLabel* title_ = nullptr;
  SessionSummaryFeedback* feedback_ = nullptr;
  SessionStatsBar* statsBar_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QWidget* busyRow_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* clearButton_ = nullptr;
  QWidget* errorLine_ = nullptr;
  QLabel* errorText_ = nullptr;
  a11y::StatusVoice errorVoice_;
  QStackedWidget* content_ = nullptr;
  QListView* list_ = nullptr;
  SessionListModel* model_ = nullptr;
  SessionRowDelegate* delegate_ = nullptr;
  RowButtonNavigator* toggleKeys_ = nullptr;
  SessionEmptyStateView* emptyState_ = nullptr;
  SessionListSkeletonView* skeleton_ = nullptr;
};

}  // namespace tamsel::app
