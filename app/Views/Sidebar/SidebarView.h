#pragma once

// The sidebar column: the Insights row, the agent filter, the Library's time
// and model filters with the favourites and archive switches and "Clear
// Filters", and the projects with their search field; Refresh and Search sit
// in its toolbar. It owns nothing it shows: the main window hands it every
// value, binding and callback each time it redraws. What it adds is the
// staged filter menus, which write their binding only once a choice has
// settled.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/Filters.h"
#include "Platform/Clock.h"
#include "Platform/PlatformServices.h"
#include "Support/AppLanguage.h"
#include "Views/Shared/Widgets/Binding.h"
#include "Views/Sidebar/StagedFilter.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolBar;

namespace tamsel::app {

class ProjectListModel;
class ProjectRowDelegate;
class ProjectRowMarks;
class SidebarSection;
class SidebarSelectionRow;

class SidebarView final : public QWidget {
  Q_OBJECT

 public:
  struct Arguments {
    QList<AgentProject> projects;
    Binding<AgentFilter> agentFilter;
    Binding<SessionTimeFilter> timeFilter;
    Binding<QString> modelFilter;
    QStringList modelOptions;
    qint64 favoriteCount = 0;
    qint64 archivedCount = 0;
    Binding<bool> showFavoritesOnly;
    Binding<bool> showArchivedOnly;
    Binding<QString> projectQuery;
    Binding<std::optional<QString>> selection;
    bool isRefreshing = false;
    // Where the histories were looked for, when the library is empty.
    QStringList searchedLocations;
    // No index has been built or read yet (not an empty library).
    bool noIndexYet = false;
    bool canClearFilters = false;
    std::function<void()> onRefresh;
    std::function<void()> onSearch;
    std::function<void()> onClearFilters;
  };

  // A filter choice waits this long before it is written, so several quick
  // choices write once.
  static constexpr std::chrono::milliseconds filterCommitDelay =
      StagedFilter<AgentFilter>::commitDelay;

  // `services` copies and opens project folders; the desktop's when empty.
  SidebarView(Arguments arguments, AppLanguage language, platform::Clock& clock,
              QWidget* parent = nullptr, platform::PlatformServices services = {});
  ~SidebarView() override;

  void update(Arguments arguments, AppLanguage language);

  // The staged filters (what the menus show until the commit).
  AgentFilter stagedAgentFilter() const { return agentFilter_.staged(); }
  SessionTimeFilter stagedTimeFilter() const { return timeFilter_.staged(); }
  const QString& stagedModelFilter() const { return modelFilter_.staged(); }

  // The user picked an entry of a filter menu.
  void chooseAgentFilter(AgentFilter filter);
  void chooseTimeFilter(SessionTimeFilter filter);
  void chooseModelFilter(const QString& model);

  ProjectRowMarks& projectMarks() const { return *marks_; }
  QListView* projectList() const { return list_; }

  // The context menu of a project row (Copy Project Path, Open Project
  // Folder), as it would open there now.
  void showProjectMenu(const QModelIndex& index, const QPoint& viewportPosition);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setBindings();
  void render();
  void renderMenus();

  Arguments arguments_;
  AppLanguage language_;
  platform::Clock& clock_;
  platform::PlatformServices services_;
  bool rendering_ = false;
  // The selection the project list was last scrolled to.
  std::optional<QString> revealedSelection_;

  StagedFilter<AgentFilter> agentFilter_;
  StagedFilter<SessionTimeFilter> timeFilter_;
  StagedFilter<QString> modelFilter_;
  std::unique_ptr<ProjectRowMarks> marks_;

  QToolBar* toolbar_;
  QAction* refreshAction_;
  QAction* searchAction_;
  SidebarSection* homeSection_;
  SidebarSection* agentSection_;
  SidebarSection* librarySection_;
  SidebarSelectionRow* insightsRow_;
  QComboBox* agentMenu_;
  QLabel* timeLabel_;
  QComboBox* timeMenu_;
  QLabel* modelLabel_;
  QComboBox* modelMenu_;
  QCheckBox* favoritesToggle_;
  QCheckBox* archivedToggle_;
  QPushButton* clearFiltersButton_;
  QLabel* projectsHeader_;
  QLineEdit* projectSearch_;
  QListView* list_;
  QLabel* emptyLibrary_;
  ProjectListModel* model_;
  ProjectRowDelegate* delegate_;
};

}  // namespace tamsel::app
