#pragma once

// The sidebar column: refresh and search, the agent, time and model filters,
// the favourites and archive switches, the project search and the list of
// routes and projects. It owns nothing it shows; the main window hands it
// every value and binding each time it redraws.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/Filters.h"
#include "Platform/Clock.h"
#include "Support/AppLanguage.h"
#include "Views/Shared/Binding.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tamsel::app {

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
    bool canClearFilters = false;
    std::function<void()> onRefresh;
    std::function<void()> onSearch;
    std::function<void()> onClearFilters;
  };

  // A filter choice waits this long before it is written, so several quick
  // choices write once.
  static constexpr std::chrono::milliseconds filterCommitDelay{180};

  SidebarView(Arguments arguments, AppLanguage language, platform::Clock& clock,
              QWidget* parent = nullptr);
  ~SidebarView() override;

  void update(Arguments arguments, AppLanguage language);

  // The staged filters (what the menus show until the commit).
  AgentFilter stagedAgentFilter() const { return stagedAgentFilter_; }
  SessionTimeFilter stagedTimeFilter() const { return stagedTimeFilter_; }
  const QString& stagedModelFilter() const { return stagedModelFilter_; }

 private:
  void render();
  void stageAgentFilter(AgentFilter filter);
  void stageTimeFilter(SessionTimeFilter filter);
  void stageModelFilter(const QString& model);

  Arguments arguments_;
  AppLanguage language_;
  platform::Clock& clock_;
  bool rendering_ = false;

  AgentFilter stagedAgentFilter_ = AgentFilter::all;
  SessionTimeFilter stagedTimeFilter_ = SessionTimeFilter::allTime;
  QString stagedModelFilter_ = QStringLiteral("__all_models__");
  bool agentPending_ = false;
  bool timePending_ = false;
  bool modelPending_ = false;
  std::unique_ptr<platform::ScheduledAction> agentCommit_;
  std::unique_ptr<platform::ScheduledAction> timeCommit_;
  std::unique_ptr<platform::ScheduledAction> modelCommit_;

  QPushButton* refreshButton_;
  QPushButton* searchButton_;
  QComboBox* agentMenu_;
  QComboBox* timeMenu_;
  QComboBox* modelMenu_;
  QCheckBox* favoritesToggle_;
  QCheckBox* archivedToggle_;
  QPushButton* clearFiltersButton_;
  QLineEdit* projectSearch_;
  QListWidget* list_;
};

}  // namespace tamsel::app
