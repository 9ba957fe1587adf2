#include "Views/Sidebar/SidebarView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Models/CodeAgent.h"
#include "Platform/Qt/ScrollIndicators.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Main/ContentRoute.h"

namespace tamsel::app {

namespace {

constexpr int selectionRole = Qt::UserRole + 1;

QString agentFilterTitle(AgentFilter filter, AppLanguage language) {
  switch (filter) {
    case AgentFilter::all:
      return L10n::text(QStringLiteral("All"), language);
    case AgentFilter::codex:
      return displayName(CodeAgent::codex);
    case AgentFilter::claudeCode:
      return displayName(CodeAgent::claudeCode);
    case AgentFilter::cursor:
      return displayName(CodeAgent::cursor);
    case AgentFilter::amp:
      return displayName(CodeAgent::amp);
    case AgentFilter::factory:
      return displayName(CodeAgent::factory);
    case AgentFilter::piAgent:
      return displayName(CodeAgent::piAgent);
    case AgentFilter::openCode:
      return displayName(CodeAgent::openCode);
  }
  return {};
}

QString timeFilterTitle(SessionTimeFilter filter, AppLanguage language) {
  switch (filter) {
    case SessionTimeFilter::allTime:
      return L10n::text(QStringLiteral("All Time"), language);
    case SessionTimeFilter::today:
      return L10n::text(QStringLiteral("Today"), language);
    case SessionTimeFilter::last7Days:
      return L10n::text(QStringLiteral("Last 7 Days"), language);
    case SessionTimeFilter::last30Days:
      return L10n::text(QStringLiteral("Last 30 Days"), language);
  }
  return {};
}

}  // namespace

SidebarView::SidebarView(Arguments arguments, AppLanguage language, platform::Clock& clock,
                         QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      clock_(clock),
      refreshButton_(new QPushButton(this)),
      searchButton_(new QPushButton(this)),
      agentMenu_(new QComboBox(this)),
      timeMenu_(new QComboBox(this)),
      modelMenu_(new QComboBox(this)),
      favoritesToggle_(new QCheckBox(this)),
      archivedToggle_(new QCheckBox(this)),
      clearFiltersButton_(new QPushButton(this)),
      projectSearch_(new QLineEdit(this)),
      list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("sidebar"));
  list_->setObjectName(QStringLiteral("sidebar-projects"));
  projectSearch_->setClearButtonEnabled(true);
  platform::macOSScrollIndicatorsHidden(list_, true);

  auto* toolbar = new QHBoxLayout;
  toolbar->addWidget(refreshButton_);
  toolbar->addWidget(searchButton_);
  auto* toggles = new QHBoxLayout;
  toggles->addWidget(favoritesToggle_);
  toggles->addWidget(archivedToggle_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addLayout(toolbar);
  layout->addWidget(agentMenu_);
  layout->addWidget(timeMenu_);
  layout->addWidget(modelMenu_);
  layout->addLayout(toggles);
  layout->addWidget(clearFiltersButton_);
  layout->addWidget(projectSearch_);
  layout->addWidget(list_, 1);

  connect(refreshButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onRefresh) arguments_.onRefresh();
  });
  connect(searchButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onSearch) arguments_.onSearch();
  });
  connect(clearFiltersButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onClearFilters) arguments_.onClearFilters();
  });
  connect(agentMenu_, &QComboBox::activated, this, [this](int index) {
    stageAgentFilter(static_cast<AgentFilter>(agentMenu_->itemData(index).toInt()));
  });
  connect(timeMenu_, &QComboBox::activated, this, [this](int index) {
    stageTimeFilter(static_cast<SessionTimeFilter>(timeMenu_->itemData(index).toInt()));
  });
  connect(modelMenu_, &QComboBox::activated, this,
          [this](int index) { stageModelFilter(modelMenu_->itemData(index).toString()); });
  connect(favoritesToggle_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) arguments_.showFavoritesOnly.setValue(on);
  });
  connect(archivedToggle_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) arguments_.showArchivedOnly.setValue(on);
  });
  connect(projectSearch_, &QLineEdit::textEdited, this,
          [this](const QString& text) { arguments_.projectQuery.setValue(text); });
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (rendering_ || !item) return;
    arguments_.selection.setValue(item->data(selectionRole).toString());
  });
  render();
}

SidebarView::~SidebarView() = default;

void SidebarView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  render();
}

// The staged value shows at once; the binding is written after the delay,
// unless a newer choice replaces it first. A choice equal to the bound value
// writes nothing.
void SidebarView::stageAgentFilter(AgentFilter filter) {
  stagedAgentFilter_ = filter;
  agentPending_ = true;
  agentCommit_ = clock_.schedule(filterCommitDelay, [this, filter] {
    agentPending_ = false;
    if (arguments_.agentFilter.value() != filter) arguments_.agentFilter.setValue(filter);
  });
}

void SidebarView::stageTimeFilter(SessionTimeFilter filter) {
  stagedTimeFilter_ = filter;
  timePending_ = true;
  timeCommit_ = clock_.schedule(filterCommitDelay, [this, filter] {
    timePending_ = false;
    if (arguments_.timeFilter.value() != filter) arguments_.timeFilter.setValue(filter);
  });
}

void SidebarView::stageModelFilter(const QString& model) {
  stagedModelFilter_ = model;
  modelPending_ = true;
  modelCommit_ = clock_.schedule(filterCommitDelay, [this, model] {
    modelPending_ = false;
    if (arguments_.modelFilter.value() != model) arguments_.modelFilter.setValue(model);
  });
}

void SidebarView::render() {
  rendering_ = true;
  const AppLanguage language = language_;
  refreshButton_->setText(L10n::text(QStringLiteral("Refresh"), language));
  refreshButton_->setEnabled(!arguments_.isRefreshing);
  searchButton_->setText(L10n::text(QStringLiteral("Search"), language));

  // The menus show the bound value unless a choice is waiting to be written.
  const AgentFilter agent = agentPending_ ? stagedAgentFilter_ : arguments_.agentFilter.value();
  agentMenu_->clear();
  for (AgentFilter f : allCases<AgentFilter>())
    agentMenu_->addItem(agentFilterTitle(f, language), static_cast<int>(f));
  agentMenu_->setCurrentIndex(agentMenu_->findData(static_cast<int>(agent)));

  const SessionTimeFilter time = timePending_ ? stagedTimeFilter_ : arguments_.timeFilter.value();
  timeMenu_->clear();
  for (SessionTimeFilter f : allCases<SessionTimeFilter>())
    timeMenu_->addItem(timeFilterTitle(f, language), static_cast<int>(f));
  timeMenu_->setCurrentIndex(timeMenu_->findData(static_cast<int>(time)));

  const QString model = modelPending_ ? stagedModelFilter_ : arguments_.modelFilter.value();
  modelMenu_->clear();
  modelMenu_->addItem(L10n::text(QStringLiteral("All Models"), language),
                      QStringLiteral("__all_models__"));
  for (const QString& option : arguments_.modelOptions) modelMenu_->addItem(option, option);
  modelMenu_->setCurrentIndex(std::max(0, modelMenu_->findData(model)));

  favoritesToggle_->setText(L10n::text(QStringLiteral("Favorites"), language) +
                            QStringLiteral(" (%1)").arg(groupedInteger(arguments_.favoriteCount)));
  favoritesToggle_->setChecked(arguments_.showFavoritesOnly.value());
  archivedToggle_->setText(L10n::text(QStringLiteral("Archived"), language) +
                           QStringLiteral(" (%1)").arg(groupedInteger(arguments_.archivedCount)));
  archivedToggle_->setChecked(arguments_.showArchivedOnly.value());
  clearFiltersButton_->setText(L10n::text(QStringLiteral("Clear Filters"), language));
  clearFiltersButton_->setEnabled(arguments_.canClearFilters);

  projectSearch_->setPlaceholderText(L10n::text(QStringLiteral("Search projects"), language));
  const QString query = arguments_.projectQuery.value();
  if (projectSearch_->text() != query) projectSearch_->setText(query);

  list_->clear();
  const auto addRow = [this](const QString& text, const QString& selectionID, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, list_);
    item->setData(selectionRole, selectionID);
    item->setToolTip(text);
    item->setSizeHint(QSize(0, list_->fontMetrics().height() + 12));
  };
  addRow(L10n::text(QStringLiteral("Insights"), language),
         ContentRoute::insightsSelectionID.toString(), QIcon());
  addRow(L10n::text(QStringLiteral("All Sessions"), language),
         ContentRoute::allSessionsSelectionID.toString(), QIcon());
  for (const AgentProject& project : arguments_.projects)
    addRow(QStringLiteral("%1  (%2)").arg(project.name, groupedInteger(project.sessionCount)),
           project.id, platform::agentIcon(project.agent));

  const auto selection = arguments_.selection.value();
  list_->setCurrentRow(-1);
  if (selection) {
    for (int row = 0; row < list_->count(); ++row) {
      if (list_->item(row)->data(selectionRole).toString() == *selection) {
        list_->setCurrentRow(row);
        break;
      }
    }
  }
  rendering_ = false;
}

}  // namespace tamsel::app
