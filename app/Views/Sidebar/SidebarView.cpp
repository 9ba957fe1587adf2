/*
 * Builds the sidebar's widgets once in the constructor and fills every text, value and list in
 * render, which update calls again with each new Arguments and language. User input goes back
 * through the bindings in Arguments (selection, the favorites and archived toggles, the project
 * query) or through its callbacks. The agent, time and model menus go through staged filter
 * objects, and each menu shows its filter's staged value. The rendering_ flag stops the toggles'
 * own signals during render from being written back. Project rows come from ProjectListModel and
 * are drawn by ProjectRowDelegate, while ProjectRowMarks holds their copy and open marks, which
 * repaint the row and are announced to assistive tools when they appear.
 */
#include "Views/Sidebar/SidebarView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "Models/CodeAgent.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Platform/Qt/ScrollIndicators.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Main/ContentRoute.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Layout/FlowLayout.h"
#include "Views/Shared/Widgets/ChoiceMenu.h"
#include "Views/Shared/Widgets/EmptyLibraryNotice.h"
#include "Views/Shared/Accessibility/KeyboardContextMenu.h"
#include "Views/Shared/Accessibility/RowButtonNavigator.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/ProjectRowDelegate.h"
#include "Views/Sidebar/ProjectRowMarks.h"
#include "Views/Sidebar/SidebarParts.h"

namespace tamsel::app {

namespace {

// Item data of the model menu's first entry and the model filter's starting value; real model
// names are stored as their own text.
const QString allModelsChoice = QStringLiteral("__all_models__");

// "Claude" is the menu's short title; only "All" is translated.
QString agentFilterTitle(AgentFilter filter, AppLanguage language) {
  // Every case returns, so the empty fallback is reached only by a value outside the enumeration.
  switch (filter) {
    case AgentFilter::all:
      return L10n::text("All", language);
    case AgentFilter::codex:
      return QStringLiteral("Codex");
    case AgentFilter::claudeCode:
      return QStringLiteral("Claude");
    case AgentFilter::cursor:
      return QStringLiteral("Cursor");
    case AgentFilter::amp:
      return QStringLiteral("Amp");
    case AgentFilter::factory:
      return QStringLiteral("Factory");
    case AgentFilter::piAgent:
      return QStringLiteral("Pi Agent");
    case AgentFilter::openCode:
      return QStringLiteral("OpenCode");
  }
  return {};
}

QString timeFilterTitle(SessionTimeFilter filter, AppLanguage language) {
  switch (filter) {
    case SessionTimeFilter::allTime:
      return L10n::text("All Time", language);
    case SessionTimeFilter::today:
      return L10n::text("Today", language);
    case SessionTimeFilter::last7Days:
      return L10n::text("7 Days", language);
    case SessionTimeFilter::last30Days:
      return L10n::text("30 Days", language);
  }
  return {};
}

// A label and the control it names: side by side where the row has the
// room, the control under its label where it has not. Kept side by side, a
// large font at twice the scale cut the control's value ("All Mode").
QWidget* labelledRow(QLabel* label, QWidget* control) {
  auto* box = new QWidget;
  auto* layout = new FlowLayout(box, 8);
  layout->addWidget(label);
  layout->addWidget(control);
  return box;
}

// The stretch keeps `left` at its size hint on the left side and `right` on the far side.
QWidget* row(QWidget* left, QWidget* right) {
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(left);
  layout->addStretch();
  layout->addWidget(right);
  return box;
}

}  // namespace

// When either service is missing, both come from desktopPlatformServices, and the marks are built
// from whichever services were chosen.
SidebarView::SidebarView(Arguments arguments, AppLanguage language, platform::Clock& clock,
                         QWidget* parent, platform::PlatformServices services)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      clock_(clock),
      services_(services.clipboard && services.workspace ? std::move(services)
                                                         : platform::desktopPlatformServices(this)),
      agentFilter_(clock, AgentFilter::all),
      timeFilter_(clock, SessionTimeFilter::allTime),
      modelFilter_(clock, allModelsChoice),
      marks_(std::make_unique<ProjectRowMarks>(clock, services_.clipboard, services_.workspace)) {
  setObjectName(QStringLiteral("sidebar"));
  a11y::installInterfaces();
  setWindowTitle(QStringLiteral("Tamsel"));

  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("sidebar-toolbar"));
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setIconSize(QSize(16, 16));
  // The expanding spacer pushes the actions to the toolbar's right end.
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);
  // Actions and sections start untitled; render sets every text in the current language.
  refreshAction_ = toolbar_->addAction(platform::symbolIcon(u"arrow.clockwise"), {});
  refreshAction_->setObjectName(QStringLiteral("sidebar-refresh"));
  searchAction_ = toolbar_->addAction(platform::symbolIcon(u"magnifyingglass"), {});
  searchAction_->setObjectName(QStringLiteral("sidebar-search"));
  // Tool buttons take no keyboard of their own: Refresh and Search were left
  // to the mouse and the menu bar.
  for (QAction* action : {refreshAction_, searchAction_})
    if (QWidget* button = toolbar_->widgetForAction(action)) {
      button->setObjectName(action->objectName() + QStringLiteral("-button"));
      button->setFocusPolicy(Qt::TabFocus);
    }
  // Where the sidebar is too narrow for the actions (a large font at twice
  // the scale) Qt's "»" holds them: a stop of the keyboard of its own, named
  // in render, as an unnamed button out of Tab's reach left them to the mouse.
  if (auto* more = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
    more->setFocusPolicy(Qt::StrongFocus);

  insightsRow_ = new SidebarSelectionRow({}, QStringLiteral("chart.xyaxis.line"));
  insightsRow_->setObjectName(QStringLiteral("sidebar-insights"));
  homeSection_ = new SidebarSection({}, insightsRow_);

  agentMenu_ = new QComboBox;
  agentMenu_->setObjectName(QStringLiteral("sidebar-agent-filter"));
  agentMenu_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  agentSection_ = new SidebarSection({}, agentMenu_);
  agentSection_->labelControl(agentMenu_);

  timeLabel_ = new QLabel;
  timeMenu_ = new QComboBox;
  timeMenu_->setObjectName(QStringLiteral("sidebar-time-filter"));
  modelLabel_ = new QLabel;
  modelMenu_ = new QComboBox;
  modelMenu_->setObjectName(QStringLiteral("sidebar-model-filter"));
  modelMenu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // Wide enough for "All Models" at the desktop's font: a fixed width cut it
  // to "All Mode" at 16 points.
  modelMenu_->setMaximumWidth(int(170 * fontScale(font())));
  // Each menu is named by its choice; its label is read beside it.
  timeLabel_->setBuddy(timeMenu_);
  modelLabel_->setBuddy(modelMenu_);
  favoritesToggle_ = new QCheckBox;
  favoritesToggle_->setObjectName(QStringLiteral("sidebar-favorites"));
  archivedToggle_ = new QCheckBox;
  archivedToggle_->setObjectName(QStringLiteral("sidebar-archived"));
  clearFiltersButton_ = new QPushButton(platform::symbolIcon(u"xmark.circle"), {});
  clearFiltersButton_->setObjectName(QStringLiteral("sidebar-clear-filters"));
  auto* library = new QWidget;
  auto* libraryLayout = new QVBoxLayout(library);
  libraryLayout->setContentsMargins(0, 0, 0, 0);
  libraryLayout->setSpacing(10);
  libraryLayout->addWidget(labelledRow(timeLabel_, timeMenu_));
  libraryLayout->addWidget(labelledRow(modelLabel_, modelMenu_));
  libraryLayout->addWidget(favoritesToggle_);
  libraryLayout->addWidget(archivedToggle_);
  // The empty widget takes the right side, so Clear Filters keeps its size hint at the left.
  libraryLayout->addWidget(row(clearFiltersButton_, new QWidget));
  librarySection_ = new SidebarSection({}, library);

  auto* libraryBlock = new QWidget;
  auto* blockLayout = new QVBoxLayout(libraryBlock);
  blockLayout->setContentsMargins(12, 12, 12, 0);
  blockLayout->setSpacing(16);
  blockLayout->addWidget(homeSection_);
  blockLayout->addWidget(agentSection_);
  blockLayout->addWidget(librarySection_);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);

  projectsHeader_ = new SidebarSectionHeader({});
  projectSearch_ = new QLineEdit;
  projectSearch_->setObjectName(QStringLiteral("sidebar-project-search"));
  style::enableClearButton(projectSearch_);
  model_ = new ProjectListModel(this);
  list_ = new a11y::KeyboardRowList;
  list_->setObjectName(QStringLiteral("sidebar-projects"));
  list_->setModel(model_);
  // Selection is drawn from arguments_.selection through the delegate's hook, so the view's own
  // selection stays off.
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  // Rows differ in height once marks show, so each row is measured separately by the delegate's
  // sizeHint.
  list_->setUniformItemSizes(false);
  list_->setMouseTracking(true);
  // The sidebar's own background shows through. Not by a style sheet: that
  // fixes the list's palette when it is polished, and its rows would keep
  // the colours of the palette the app started with.
  list_->setAutoFillBackground(false);
  list_->viewport()->setAutoFillBackground(false);
  list_->setContentsMargins(0, 2, 0, 2);
  platform::macOSScrollIndicatorsHidden(list_, true);
  // The selection hooks read and write the shared selection binding. keyboardFocus starts empty
  // and is set below, once the navigator exists.
  delegate_ =
      new ProjectRowDelegate(*marks_,
                             {[this] { return arguments_.selection.value(); },
                              [this](const QString& id) { arguments_.selection.setValue(id); },
                              {}},
                             this);
  list_->setItemDelegate(delegate_);
  // Each row offers the delegate's two buttons to the keyboard, and pressing one runs the same
  // press as a click.
  auto* buttonKeys = new RowButtonNavigator(
      list_, {[](const QModelIndex&) { return int(ProjectRowDelegate::buttonCount); },
              [this](const QModelIndex& index, int button) { delegate_->press(index, button); }});
  // Only the current row of a focused list reports a focused button, so only that row draws a
  // ring.
  delegate_->setKeyboardFocus([this, buttonKeys](const QModelIndex& index) -> std::optional<int> {
    if (!list_->hasFocus() || index != list_->currentIndex()) return std::nullopt;
    return buttonKeys->focusedButton(index);
  });
  // Return on a row without a focused button selects its project, as a click does.
  connect(list_, &QListView::activated, this,
          [this](const QModelIndex& index) { delegate_->press(index, -1); });
  // The row's buttons again as a menu: the Menu key, Shift+F10 or a right click.
  openRowMenus(*list_,
               [this](const QModelIndex& row, const QPoint& at) { showProjectMenu(row, at); });
  // The last marks heard for each project, shared by the connection, so an announcement is made
  // only when a mark goes from off to on. Because openProject clears the error before setting it,
  // a repeated failure is announced again.
  auto heard = std::make_shared<QHash<QString, ProjectRowMarks::Marks>>();
  connect(marks_.get(), &ProjectRowMarks::marksChanged, this, [this, heard](const QString& id) {
    // A row's height depends on its marks, so its item is invalidated and the list laid out again
    // before the repaint.
    model_->invalidate(id);
    list_->doItemsLayout();
    list_->viewport()->update();
    // A mark that appears is said, as the eye sees it appear under the row.
    const ProjectRowMarks::Marks now = marks_->marks(id);
    const ProjectRowMarks::Marks before = heard->value(id);
    heard->insert(id, now);
    if (now.copiedPath && !before.copiedPath)
      a11y::announce(this, L10n::text(QStringLiteral("Path copied"), language_));
    if (now.openError && !before.openError)
      a11y::announce(this, L10n::text(QStringLiteral("Project folder is not available"), language_),
                     a11y::Urgency::assertive);
  });

  auto* projects = new QWidget;
  auto* projectsLayout = new QVBoxLayout(projects);
  projectsLayout->setContentsMargins(0, 0, 0, 0);
  projectsLayout->setSpacing(8);
  auto* headerRow = new QHBoxLayout;
  headerRow->setContentsMargins(12, 0, 12, 0);
  headerRow->addWidget(projectsHeader_);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(12, 0, 12, 0);
  searchRow->addWidget(projectSearch_);
  projectsLayout->addLayout(headerRow);
  projectsLayout->addLayout(searchRow);
  emptyLibrary_ = new QLabel;
  emptyLibrary_->setObjectName(QStringLiteral("sidebar-empty-library"));
  emptyLibrary_->setTextFormat(Qt::PlainText);
  emptyLibrary_->setWordWrap(true);
  emptyLibrary_->setContentsMargins(12, 0, 12, 0);
  emptyLibrary_->hide();
  projectsLayout->addWidget(emptyLibrary_);
  projectsLayout->addWidget(list_, 1);

  // Under the toolbar the sidebar scrolls: a window too short for its
  // filters and a few projects (a large scale on a small screen) squeezed
  // them to nothing, still reached by Tab. Tall enough, the project list
  // takes the rest and no scroll bar shows.
  list_->setMinimumHeight(3 * QFontMetrics(list_->font()).lineSpacing() * 3);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("sidebar-body"));
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  bodyLayout->addWidget(libraryBlock);
  bodyLayout->addSpacing(10);
  bodyLayout->addWidget(divider);
  bodyLayout->addSpacing(10);
  bodyLayout->addWidget(projects, 1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("sidebar-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The body takes the viewport's width, and its height when the viewport is taller, so the
  // project list's stretch fills the rest.
  scroll->setWidgetResizable(true);
  // Only the controls in it take the keyboard; it scrolls to them.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(body);
  // The sidebar's own background shows through.
  scroll->viewport()->setAutoFillBackground(false);
  body->setAutoFillBackground(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar_);
  layout->addWidget(scroll, 1);

  // Callbacks left empty in the arguments are skipped.
  connect(refreshAction_, &QAction::triggered, this, [this] {
    if (arguments_.onRefresh) arguments_.onRefresh();
  });
  connect(searchAction_, &QAction::triggered, this, [this] {
    if (arguments_.onSearch) arguments_.onSearch();
  });
  // Insights is chosen by writing its fixed id into the same selection binding the project rows
  // use.
  connect(insightsRow_, &QAbstractButton::clicked, this,
          [this] { arguments_.selection.setValue(ContentRoute::insightsSelectionID.toString()); });
  connect(clearFiltersButton_, &QPushButton::clicked, this, [this] {
    if (arguments_.onClearFilters) arguments_.onClearFilters();
  });
  // activated is emitted only for the user's choice, so render setting the current item does not
  // choose a filter. The item data holds the enum's integer value.
  connect(agentMenu_, &QComboBox::activated, this, [this](int index) {
    chooseAgentFilter(static_cast<AgentFilter>(agentMenu_->itemData(index).toInt()));
  });
  connect(timeMenu_, &QComboBox::activated, this, [this](int index) {
    chooseTimeFilter(static_cast<SessionTimeFilter>(timeMenu_->itemData(index).toInt()));
  });
  connect(modelMenu_, &QComboBox::activated, this,
          [this](int index) { chooseModelFilter(modelMenu_->itemData(index).toString()); });
  // toggled also fires when render calls setChecked; rendering_ keeps that echo from being written
  // back.
  connect(favoritesToggle_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) arguments_.showFavoritesOnly.setValue(on);
  });
  connect(archivedToggle_, &QCheckBox::toggled, this, [this](bool on) {
    if (!rendering_) arguments_.showArchivedOnly.setValue(on);
  });
  // No delay: every edit reaches the main window at once.
  connect(projectSearch_, &QLineEdit::textEdited, this,
          [this](const QString& text) { arguments_.projectQuery.setValue(text); });

  // Each filter's commit redraws the menus so they show its staged choice.
  const auto redrawMenus = [this] { renderMenus(); };
  agentFilter_.onCommitted = redrawMenus;
  timeFilter_.onCommitted = redrawMenus;
  modelFilter_.onCommitted = redrawMenus;
  // Bindings are set before the staged filters are synced and before the first render, the same
  // order update keeps.
  setBindings();
  agentFilter_.syncStagedFilter();
  timeFilter_.syncStagedFilter();
  modelFilter_.syncStagedFilter();
  render();
}

SidebarView::~SidebarView() = default;

// Each update replaces all the arguments and the language, then re-binds the filters and renders
// everything again.
void SidebarView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  language_ = language;
  setBindings();
  render();
}

void SidebarView::setBindings() {
  agentFilter_.setBinding(arguments_.agentFilter);
  timeFilter_.setBinding(arguments_.timeFilter);
  modelFilter_.setBinding(arguments_.modelFilter);
}

void SidebarView::chooseAgentFilter(AgentFilter filter) {
  agentFilter_.choose(filter);
  renderMenus();
}

void SidebarView::chooseTimeFilter(SessionTimeFilter filter) {
  timeFilter_.choose(filter);
  renderMenus();
}

void SidebarView::chooseModelFilter(const QString& model) {
  modelFilter_.choose(model);
  renderMenus();
}

void SidebarView::showProjectMenu(const QModelIndex& index, const QPoint& viewportPosition) {
  // No menu opens on an index without a project.
  if (!model_->project(index)) return;
  // A persistent index follows its row through model changes and becomes invalid if the row is
  // removed while the menu is open.
  const QPersistentModelIndex row(index);
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("sidebar-project-menu"));
  QAction* copy = menu.addAction(platform::symbolIcon(u"doc.on.doc"),
                                 L10n::text("Copy Project Path", language_));
  copy->setObjectName(QStringLiteral("sidebar-project-copy-path"));
  QAction* open =
      menu.addAction(platform::symbolIcon(u"folder"), L10n::text("Open Project Folder", language_));
  open->setObjectName(QStringLiteral("sidebar-project-open-folder"));
  // The list may have changed while the menu was open: the row is looked up again.
  connect(copy, &QAction::triggered, this, [this, row] {
    if (row.isValid()) delegate_->press(row, ProjectRowDelegate::copyButton);
  });
  connect(open, &QAction::triggered, this, [this, row] {
    if (row.isValid()) delegate_->press(row, ProjectRowDelegate::openButton);
  });
  // exec blocks until the menu closes; the menu opens at the click's viewport point, mapped to
  // global coordinates.
  menu.exec(list_->viewport()->mapToGlobal(viewportPosition));
}

void SidebarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The search field does not keep the focus when the sidebar shows.
  QPointer<QLineEdit> field(projectSearch_);
  // Deferred to the event loop's next pass, after showing has handed out the focus; the QPointer
  // skips a field already deleted by then.
  QTimer::singleShot(0, this, [field] {
    if (field) field->clearFocus();
  });
}

void SidebarView::renderMenus() {
  // renderMenus runs inside render, where rendering_ is already set, and also on its own after a
  // choice or a commit. Restoring the old value keeps render's flag set through this call.
  const bool wasRendering = rendering_;
  rendering_ = true;
  const AppLanguage language = language_;
  MenuChoices agents;
  for (AgentFilter f : allCases<AgentFilter>())
    agents.append({agentFilterTitle(f, language), static_cast<int>(f)});
  // Each menu lists every case of its enumeration, with the staged filter as its current item.
  setChoices(agentMenu_, agents, static_cast<int>(agentFilter_.staged()));

  MenuChoices times;
  for (SessionTimeFilter f : allCases<SessionTimeFilter>())
    times.append({timeFilterTitle(f, language), static_cast<int>(f)});
  setChoices(timeMenu_, times, static_cast<int>(timeFilter_.staged()));

  // "All Models" comes first, then each model option with its name as both title and data.
  MenuChoices models{{L10n::text("All Models", language), allModelsChoice}};
  for (const QString& option : arguments_.modelOptions) models.append({option, option});
  setChoices(modelMenu_, models, modelFilter_.staged());
  rendering_ = wasRendering;
}

void SidebarView::render() {
  // Set for the whole render, so the toggles' setChecked calls below are not written back to the
  // bindings.
  rendering_ = true;
  const AppLanguage language = language_;
  refreshAction_->setText(L10n::text("Refresh", language));
  refreshAction_->setToolTip(L10n::text("Refresh sessions", language));
  // Refresh is disabled while a refresh is running.
  refreshAction_->setEnabled(!arguments_.isRefreshing);
  searchAction_->setText(L10n::text("Search", language));
  searchAction_->setToolTip(L10n::text("Search projects, sessions, and messages", language));
  // The overflow button may not exist; when it does, it gets its name and tip in the current
  // language on each render.
  if (auto* more = toolbar_->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    a11y::setName(more, L10n::text("More", language));
    more->setToolTip(L10n::text("More", language));
  }

  homeSection_->setTitle(L10n::text("Home", language));
  insightsRow_->setText(L10n::text("Insights", language));
  const auto selection = arguments_.selection.value();
  // Insights is drawn selected only when the selection is its route id.
  insightsRow_->setSelected(selection && *selection == ContentRoute::insightsSelectionID);
  agentSection_->setTitle(L10n::text("Agent", language));
  librarySection_->setTitle(L10n::text("Library", language));
  timeLabel_->setText(L10n::text("Time", language));
  modelLabel_->setText(L10n::text("Model", language));
  renderMenus();

  const bool favorites = arguments_.showFavoritesOnly.value();
  // Each toggle's title carries its count in parentheses, formatted by groupedInteger.
  favoritesToggle_->setText(L10n::text("Favorites", language) +
                            QStringLiteral(" (%1)").arg(groupedInteger(arguments_.favoriteCount)));
  favoritesToggle_->setIcon(platform::symbolIcon(favorites ? u"star.fill" : u"star"));
  favoritesToggle_->setChecked(favorites);
  const bool archived = arguments_.showArchivedOnly.value();
  archivedToggle_->setText(L10n::text("Archived", language) +
                           QStringLiteral(" (%1)").arg(groupedInteger(arguments_.archivedCount)));
  archivedToggle_->setIcon(platform::symbolIcon(archived ? u"archivebox.fill" : u"archivebox"));
  archivedToggle_->setChecked(archived);
  clearFiltersButton_->setText(L10n::text("Clear Filters", language));
  clearFiltersButton_->setEnabled(arguments_.canClearFilters);

  projectsHeader_->setText(L10n::text("Projects", language));
  projectSearch_->setPlaceholderText(L10n::text("Search projects", language));
  a11y::setName(projectSearch_, projectSearch_->placeholderText());
  if (QAction* clear = style::clearAction(projectSearch_)) {
    clear->setText(L10n::text("Clear Search", language));
    clear->setToolTip(L10n::text("Clear search", language));
  }
  a11y::setName(list_, L10n::text("Projects", language));
  const QString query = arguments_.projectQuery.value();
  // The text is set only when it differs, because setText on a QLineEdit being typed in would move
  // its cursor and clear its undo history.
  if (projectSearch_->text() != query) projectSearch_->setText(query);

  // Shown when there is no index yet or when locations were searched; the no-index text wins when
  // both hold.
  emptyLibrary_->setVisible(arguments_.noIndexYet || !arguments_.searchedLocations.isEmpty());
  if (arguments_.noIndexYet)
    emptyLibrary_->setText(noIndexTitle(language) + u'\n' + noIndexNotice(language));
  else if (!arguments_.searchedLocations.isEmpty())
    emptyLibrary_->setText(emptyLibraryNotice(arguments_.searchedLocations, language));

  delegate_->setLanguage(language);
  model_->setLanguage(language);
  // Projects are set before the chosen id. Marks of projects no longer listed are then dropped, so
  // a project that returns starts with none.
  model_->setProjects(arguments_.projects);
  model_->setChosenProject(selection);
  QSet<QString> ids;
  for (const AgentProject& p : arguments_.projects) ids.insert(p.id);
  marks_->retain(ids);
  // A project chosen elsewhere (an opened search result) comes into view and
  // becomes the keyboard's row, so Tab shows it and Down goes on from it;
  // the list is left where the user scrolled it otherwise.
  if (selection != revealedSelection_) {
    // The list is revealed once per new selection. When the selection moves from A to a listed B,
    // B becomes current and scrolls into view. An unlisted B leaves revealedSelection_ at A, so a
    // later render that lists B still reveals it. nullopt is recorded, so choosing A again after
    // clearing reveals it again.
    if (const int row = selection ? model_->row(*selection) : -1; row >= 0) {
      revealedSelection_ = selection;
      const QModelIndex index = model_->index(row);
      // NoUpdate moves the keyboard's row without selecting anything, in keeping with the list's
      // NoSelection mode.
      if (list_->currentIndex() != index)
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      a11y::bringIntoView(list_, index);
    } else if (!selection) {
      revealedSelection_ = selection;
    }
  }
  // The repaint picks up the selection and language that the delegate reads at paint time.
  list_->viewport()->update();
  // Cleared at the end, so later toggles by the user are written back again.
  rendering_ = false;
}

}  // namespace tamsel::app
