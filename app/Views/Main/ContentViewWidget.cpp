#include "Views/Main/ContentViewWidget.h"

#include <algorithm>

#include <QCloseEvent>
#include <QListView>
#include <QMoveEvent>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "Support/L10n.h"
#include "Views/Detail/DetailView.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/AutoRefreshLoop.h"
#include "Views/Main/FilterController.h"
#include "Views/Main/SearchScheduler.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Accessibility/KeyboardContextMenu.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Sidebar/SidebarView.h"

namespace tamsel::app {

WelcomeSheet::WelcomeSheet(QWidget* parent) : QDialog(parent), settle_(new QTimer(this)) {
  settle_->setInterval(250);
  connect(settle_, &QTimer::timeout, this, [this] {
    if (--settleTurns_ <= 0) settle_->stop();
    if (isVisible() && parentWidget()) placeSettingsWindow(*this, parentWidget()->window());
  });
  if (parent) parent->window()->installEventFilter(this);
}

void WelcomeSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  placeOverWindow();
}

// Its texts wrap to the screen's room and follow the language, so the sheet
// may change its size after it was placed: it grows from its corner, and is
// brought back over the window's middle.
void WelcomeSheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (isVisible()) placeOverWindow();
}

// A window manager may answer an earlier request after a later one, putting
// the sheet back where it stood before it grew past the screen's foot: while
// the place settles, such a move is answered at once.
void WelcomeSheet::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  if (!settle_->isActive() || !event->spontaneous() || !parentWidget() || !screen()) return;
  if (!screen()->availableGeometry().contains(frameGeometry()))
    placeSettingsWindow(*this, parentWidget()->window());
}

void WelcomeSheet::placeOverWindow() {
  if (!parentWidget()) return;
  placeSettingsWindow(*this, parentWidget()->window());
  settleTurns_ = 4;
  settle_->start();
}

// The window is placed by the window manager after it is shown, often after
// the sheet: each move or resize of it brings the sheet back over its middle.
// The window the sheet blocks hands the keyboard on to the sheet, so keys
// never go to a window that cannot take them.
bool WelcomeSheet::eventFilter(QObject* watched, QEvent* event) {
  if (isVisible() && parentWidget() && watched == parentWidget()->window()) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
      placeOverWindow();
    else if (event->type() == QEvent::WindowActivate)
      activateWindow();
  }
  return QDialog::eventFilter(watched, event);
}

void WelcomeSheet::dismiss() {
  dismissing_ = true;
  done(QDialog::Accepted);
  dismissing_ = false;
}

// Whatever closes the sheet while onboarding is incomplete (the window
// system's close button, where the window manager still offers one) shows
// it again; refusing the close instead would also refuse quitting.
void WelcomeSheet::closeEvent(QCloseEvent* event) {
  if (dismissing_) {
    QDialog::closeEvent(event);
    return;
  }
  // QDialog would ask reject(), which does nothing here, and refuse.
  event->accept();
  QDialog::done(QDialog::Rejected);
  QPointer<WelcomeSheet> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->parentWidget() && self->parentWidget()->isVisible()) self->open();
  });
}

namespace {

SidebarView::Arguments sidebarArguments(ContentView& v, const ContentDerivedState& derived) {
  SidebarView::Arguments a;
  a.projects = derived.visibleProjects;
  a.agentFilter = {[&v] { return v.filters().agentFilter(); },
                   [&v](AgentFilter f) { v.filters().setAgentFilter(f); }};
  a.timeFilter = {[&v] { return v.filters().sessionTimeFilter(); },
                  [&v](SessionTimeFilter f) { v.filters().setSessionTimeFilter(f); }};
  a.modelFilter = {[&v] { return v.filters().sessionModelFilter(); },
                   [&v](QString m) { v.filters().setSessionModelFilter(m); }};
  a.modelOptions = derived.modelFilterOptions;
  a.favoriteCount = v.favoriteCount();
  a.archivedCount = v.archivedCount();
  a.showFavoritesOnly = {[&v] { return v.filters().showFavoritesOnly(); },
                         [&v](bool on) { v.filters().setShowFavoritesOnly(on); }};
  a.showArchivedOnly = {[&v] { return v.filters().showArchivedOnly(); },
                        [&v](bool on) { v.filters().setShowArchivedOnly(on); }};
  a.projectQuery = {[&v] { return v.filters().projectQuery(); },
                    [&v](QString q) { v.filters().setProjectQuery(q); }};
  a.selection = {[&v] { return v.sidebarSelection(); },
                 [&v](std::optional<QString> s) { v.setSidebarSelection(s); }};
  a.isRefreshing = v.store().isRefreshing();
  a.searchedLocations = v.store().searchedLocations();
  a.noIndexYet = v.store().hasNoIndexYet();
  a.canClearFilters = v.hasActiveFilters();
  a.onRefresh = [&v] { v.refreshAndLoadSelection(); };
  a.onSearch = [&v] { v.focusSessionSearch(); };
  a.onClearFilters = [&v] { v.clearFilters(); };
  return a;
}

InsightsView::Arguments insightsArguments(ContentView& v, const ContentDerivedState& derived) {
  InsightsView::Arguments a;
  a.sessions = derived.filteredSessions;
  a.stats = derived.filteredStats;
  a.searchedLocations = v.store().searchedLocations();
  a.noIndexYet = v.store().hasNoIndexYet();
  if (const auto& summary = v.store().securitySummary())
    a.securitySummary = summary->filteringIgnored(v.filters().ignoredSecurityFindingIDs());
  a.projectsByID = derived.projectsByID;
  a.showsTokenStats = v.filters().showTokenStats();
  a.isFiltering = v.isFilteringDerivedState() || v.isInitialInsightsLoading();
  a.onShowAffectedSessions = [&v](QList<SecurityNavigationTarget> targets) {
    v.showAffectedSessions(targets);
  };
  a.onIgnoreSecurityFinding = [&v](QString id) { v.filters().ignoreSecurityFinding(id); };
  return a;
}

SessionListView::Arguments sessionListArguments(ContentView& v,
                                                const ContentDerivedState& derived) {
  const AppLanguage language = v.filters().appLanguage();
  const ContentRoute route = v.currentRoute();
  const auto security = v.securityVisibleSessions();
  SessionListView::Arguments a;
  a.sessions = security ? *security : derived.visibleSessions;
  a.selection = {[&v] { return v.selectedSessionID(); },
                 [&v](std::optional<QString> id) { v.setSelectedSessionID(id); }};
  ConversationStore* store = &v.store();
  a.query = {[&v] { return v.sessionSearchText(); },
             [&v](QString q) { v.setSessionSearchText(q); }};
  a.isRefreshing = store->isRefreshing();
  a.isSearching = store->isSearching();
  a.isFiltering = v.isFilteringDerivedState();
  a.errorMessage = store->refreshError();
  a.searchedLocations = store->searchedLocations();
  a.noIndexYet = store->hasNoIndexYet();
  if (!store->sessions().isEmpty() && a.sessions.isEmpty()) {
    // "No Archived Sessions" where the library holds archived ones that
    // another filter hides sent the user looking for sessions they have.
    const auto noneMarked = [store](const QSet<QString>& marked) {
      return marked.isEmpty() ||
             std::none_of(store->sessions().cbegin(), store->sessions().cend(),
                          [&marked](const AgentSession& s) { return marked.contains(s.id); });
    };
    a.emptyScope =
        v.filters().showArchivedOnly() && noneMarked(v.filters().archivedSessionIDs())
            ? EmptyListScope::archived
        : v.filters().showFavoritesOnly() && !v.filters().showArchivedOnly() &&
                noneMarked(v.filters().favoriteSessionIDs())
            ? EmptyListScope::favorites
            : EmptyListScope::filtered;
  }
  a.isSearchingGlobally = v.isSearchingGlobally();
  a.stats = security ? ConversationStore::stats(*security) : derived.visibleStats;
  if (route.kind() == ContentRoute::Kind::securityResults)
    a.titleOverride = L10n::text(QStringLiteral("Affected Sessions"), language);
  if (route.kind() == ContentRoute::Kind::securityResults ||
      route.kind() == ContentRoute::Kind::allSessions)
    a.backButtonTitle = L10n::text(QStringLiteral("Back to Insights"), language);
  a.sortOrder = {[&v] { return v.filters().sessionSortOrder(); },
                 [&v](SessionSortOrder o) { v.filters().setSessionSortOrder(o); }};
  a.showsTokenStats = v.filters().showTokenStats();
  a.projectsByID = derived.projectsByID;
  a.favoriteSessionIDs = v.filters().favoriteSessionIDs();
  a.pinnedSessionIDs = v.filters().pinnedSessionIDs();
  a.archivedSessionIDs = v.filters().archivedSessionIDs();
  a.showsOnlyFavorites = v.filters().showFavoritesOnly();
  a.sessionNotes = v.filters().sessionNotes();
  a.activeSearchQuery = v.listSearchQuery();
  a.onTogglePinned = [&v](QString id) { v.filters().togglePinned(id); };
  a.onToggleFavorite = [&v](QString id) { v.filters().toggleFavorite(id); };
  a.onToggleArchive = [&v](QString id) { v.filters().toggleArchive(id); };
  a.onRefresh = [&v] { v.refreshAndLoadSelection(); };
  a.onOpenSettings = [&v] { emit v.settingsRequested(); };
  a.onNavigateBack = [&v] { v.navigateBackFromTransientList(); };
  a.isSearchFocused = {[&v] { return v.isSessionSearchFocused(); },
                       [&v](bool on) { v.setSessionSearchFocused(on); }};
  return a;
}

DetailView::Arguments detailArguments(ContentView& v) {
  ConversationStore& store = v.store();
  const auto selected = v.selectedSessionID();
  const bool hasSelection = selected.has_value();
  DetailView::Arguments a;
  a.session = v.selectedSessionForDetail();
  a.isLoadingDetails = store.loadingDetailSessionID() == selected;
  a.showsTokenStats = v.filters().showTokenStats();
  a.isFavorite = hasSelection && v.filters().favoriteSessionIDs().contains(*selected);
  a.isPinned = hasSelection && v.filters().pinnedSessionIDs().contains(*selected);
  a.isArchived = hasSelection && v.filters().archivedSessionIDs().contains(*selected);
  a.note = hasSelection ? v.filters().sessionNotes().value(*selected) : QString();
  if (a.session) a.fileEdits = store.sessionFileEdits().value(a.session->id);
  a.canLoadMoreMessages = v.canLoadMoreSelectedSession();
  a.isLoadingMoreMessages = store.loadingMoreDetailSessionID() == selected;
  a.isLoadingAllMessages = store.loadingAllDetailSessionID() == selected;
  a.suggestedMessageSearchQuery = v.detailSearchQuery();
  a.focusedMessage = v.selectedSecurityMessageFocus();
  a.onUpdateNote = [&v](QString id, QString note) { v.filters().updateNote(id, note); };
  a.onTogglePinned = [&v](QString id) { v.filters().togglePinned(id); };
  a.onToggleFavorite = [&v](QString id) { v.filters().toggleFavorite(id); };
  a.onToggleArchive = [&v](QString id) { v.filters().toggleArchive(id); };
  a.onLoadMoreMessages = [&v](QString id) { v.loadMoreMessages(id); };
  a.onLoadAllMessages = [&v](QString id) { v.loadAllMessages(id); };
  a.onReadWholeMessage = [&v](const AgentSession& session, const ConversationMessage& message,
                              std::function<void(ServiceResult<QString>)> done) {
    v.store().loadWholeMessageText(session, message, std::move(done));
  };
  return a;
}

}  // namespace

ContentViewWidget::ContentViewWidget(ContentView& view, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), view_(view), clock_(clock), splitter_(new QSplitter(this)) {
  setObjectName(QStringLiteral("content-view"));
  a11y::installInterfaces();
  installKeyboardContextMenus();
  const ContentDerivedState& derived = view_.derivedState();
  const AppLanguage language = view_.filters().appLanguage();
  sidebar_ = new SidebarView(sidebarArguments(view_, derived), language, clock_);
  sessionList_ = new SessionListView(sessionListArguments(view_, derived), language);
  detail_ = new DetailView(detailArguments(view_), language);
  insights_ = new InsightsView(insightsWithLanding(insightsArguments(view_, derived)), language);
  insights_->computeFiguresOn(view_.executor());
  sessionList_->computeOn(view_.executor());
  detail_->prepareOn(view_.executor());

  limitColumnWidths();
  columnsSplitter_ = new QSplitter;
  columnsSplitter_->setObjectName(QStringLiteral("content-column-splitter"));
  columnsSplitter_->setChildrenCollapsible(false);
  columnsSplitter_->addWidget(sessionList_);
  columnsSplitter_->addWidget(detail_);
  columnsSplitter_->addWidget(insights_);
  for (int i = 0; i < 3; ++i) columnsSplitter_->setStretchFactor(i, i >= 1 ? 1 : 0);

  // The columns keep their least widths, side by side: a window narrower
  // than they need together (a large scale on a small screen) scrolls them
  // rather than lay one over the next. Wide enough, no scroll bar shows.
  // The detail and the dashboard keep the least width their own layouts ask.
  // The sidebar stands outside that scroll: the keyboard reaching a control
  // at the columns' far end scrolls them to show it whole, and the sidebar
  // stays in sight and in reach.
  auto* columns = new QScrollArea;
  columns->setObjectName(QStringLiteral("content-columns"));
  columns->setFrameShape(QFrame::NoFrame);
  columns->setWidgetResizable(true);
  // Only the controls in the columns take the keyboard; it scrolls to them.
  columns->setFocusPolicy(Qt::NoFocus);
  columns->setWidget(columnsSplitter_);
  columns->viewport()->setAutoFillBackground(false);
  columnsSplitter_->setAutoFillBackground(false);
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(columns);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);

  globalSearchSlot_ = new QWidget(this);
  globalSearchSlot_->setObjectName(QStringLiteral("global-search-slot"));
  // Empty, the slot must not take the clicks meant for the columns under it.
  globalSearchSlot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  globalSearchSlot_->hide();

  // Each column redraws for the values it shows, and only for those.
  const auto redraw = [this](int columns) { return [this, columns] { scheduleRender(columns); }; };
  const FilterController* filters = &view_.filters();
  const ConversationStore* store = &view_.store();
  connect(&view_, &ContentView::routeChanged, this, redraw(everyColumn));
  connect(&view_, &ContentView::selectedProjectChanged, this, redraw(sidebarColumn));
  connect(&view_, &ContentView::selectedSessionChanged, this, redraw(listColumn | detailColumn));
  connect(&view_, &ContentView::derivedStateChanged, this,
          redraw(sidebarColumn | listColumn | insightsColumn));
  connect(&view_, &ContentView::isFilteringChanged, this, redraw(listColumn | insightsColumn));
  connect(&view_, &ContentView::markCountsChanged, this, redraw(sidebarColumn));
  connect(&view_, &ContentView::globalSearchPanelChanged, this, redraw(windowParts));
  // A panel opened just now takes the keyboard as it shows; one open already
  // takes it back from wherever it went.
  connect(&view_, &ContentView::globalSearchFieldRequested, this, [this] {
    if (globalSearchPanel_ && globalSearchPanel_->isVisible())
      globalSearchPanel_->focusSearchField();
  });
  // The chosen result opened nothing: the keyboard stays on it in the panel,
  // and closing the panel later gives it back as if nothing was chosen.
  connect(&view_, &ContentView::globalSearchResultUnavailable, this, [this] {
    resultOpened_ = false;
    openedResult_.clear();
    a11y::announce(this, L10n::text(QStringLiteral("This session is no longer in the index"),
                                    view_.filters().appLanguage()));
  });
  connect(&view_, &ContentView::detailSearchOverrideChanged, this,
          redraw(listColumn | detailColumn));
  connect(&view_, &ContentView::sessionSearchFocusChanged, this, redraw(listColumn));
  connect(&view_, &ContentView::detailChanged, this, redraw(detailColumn));
  connect(&view_, &ContentView::insightsChanged, this, redraw(insightsColumn));
  // Archiving or restoring takes a row out of the list, which hides the
  // archive or shows only it, as unmarking a favourite does from a list of
  // favourites, whichever control did it (a row's menu, the menu bar, its
  // shortcut): the keyboard on the row moves on at once, before the list is
  // drawn again, to the row that takes its place or to the emptied list's
  // notice. Left on the row, the row was told as the menu closed and was
  // gone when a reader asked.
  connect(filters, &FilterController::archivedChanged, this,
          [this](const QSet<QString>& ids) { sessionList_->rowsLeave(ids); });
  connect(filters, &FilterController::favoritesChanged, this, [this](const QSet<QString>& ids) {
    if (view_.filters().showFavoritesOnly()) sessionList_->rowsLeave(ids);
  });
  // A mark or a note redraws its rows and the detail in place.
  for (auto signal : {&FilterController::favoritesChanged, &FilterController::pinnedChanged,
                      &FilterController::archivedChanged, &FilterController::notesChanged})
    connect(filters, signal, this, redraw(listColumn | detailColumn));
  connect(filters, &FilterController::filtersChanged, this, redraw(sidebarColumn | listColumn));
  // A project search redraws the sidebar alone: the field at once, the
  // projects when searched.
  connect(filters, &FilterController::projectQueryChanged, this, redraw(sidebarColumn));
  connect(&view_, &ContentView::visibleProjectsChanged, this, redraw(sidebarColumn));
  connect(filters, &FilterController::appLanguageChanged, this, redraw(everyColumn | windowParts));
  connect(filters, &FilterController::showTokenStatsChanged, this,
          redraw(listColumn | detailColumn | insightsColumn));
  connect(filters, &FilterController::onboardingChanged, this, redraw(windowParts));
  connect(&view_.searchScheduler(), &SearchScheduler::querySettled, this,
          redraw(listColumn | detailColumn));
  // Clear Filters clears a session search too.
  connect(store, &ConversationStore::searchQueryChanged, this, redraw(sidebarColumn));
  connect(store, &ConversationStore::isRefreshingChanged, this,
          redraw(sidebarColumn | listColumn | insightsColumn));
  connect(store, &ConversationStore::searchedLocationsChanged, this,
          redraw(sidebarColumn | listColumn | insightsColumn));
  for (auto signal :
       {&ConversationStore::refreshErrorChanged, &ConversationStore::isSearchingChanged})
    connect(store, signal, this, redraw(listColumn));
  // Whether there is an index yet shows in every column.
  connect(store, &ConversationStore::refreshErrorChanged, this,
          redraw(sidebarColumn | insightsColumn));
  // The selected session's own copy (its loaded messages), and the
  // security list, which is read from the store as it is drawn.
  connect(store, &ConversationStore::sessionsChanged, this, redraw(listColumn | detailColumn));
  render();
}

ContentViewWidget::~ContentViewWidget() {
  // Columns going away still write to the view (a search field losing focus);
  // this widget must not hear about it any more.
  disconnect(&view_, nullptr, this, nullptr);
  // The window is closing: its loop ends with it.
  view_.autoRefresh().stop();
  if (welcomeSheet_) welcomeSheet_->dismiss();
}

void ContentViewWidget::scheduleRender(int columns) {
  const bool scheduled = pendingColumns_ != 0;
  pendingColumns_ |= columns;
  if (scheduled) return;
  QTimer::singleShot(0, this, [this] {
    if (pendingColumns_ != 0) renderColumns(pendingColumns_);
  });
}

int ContentViewWidget::visibleColumnCount() const {
  int count = 0;
  for (QWidget* column : {static_cast<QWidget*>(sidebar_), static_cast<QWidget*>(sessionList_),
                          static_cast<QWidget*>(detail_), static_cast<QWidget*>(insights_)})
    if (!column->isHidden()) ++count;
  return count;
}

void ContentViewWidget::render() { renderColumns(everyColumn | windowParts); }

void ContentViewWidget::renderColumns(int columns) {
  pendingColumns_ = 0;
  const AppLanguage language = view_.filters().appLanguage();
  const bool insightsRoute = view_.currentRoute().kind() == ContentRoute::Kind::insights;
  sessionList_->setHidden(insightsRoute);
  detail_->setHidden(insightsRoute);
  insights_->setHidden(!insightsRoute);
  const ContentDerivedState& derived = view_.derivedState();
  if (columns & sidebarColumn) sidebar_->update(sidebarArguments(view_, derived), language);
  if (insightsRoute) {
    if (columns & insightsColumn)
      insights_->update(insightsWithLanding(insightsArguments(view_, derived)), language);
  } else {
    if (columns & listColumn) sessionList_->update(sessionListArguments(view_, derived), language);
    if (columns & detailColumn) detail_->update(detailArguments(view_), language);
    // The affected sessions are listed now: the keyboard goes to the opened
    // one's row, as after opening a search result.
    if ((columns & listColumn) &&
        view_.currentRoute().kind() == ContentRoute::Kind::securityResults &&
        std::exchange(affectedSessionOpened_, false))
      focusOpenedRow();
  }
  if (columns & windowParts) {
    updateGlobalSearchPanel();
    if (onboarding_) onboarding_->setLanguage(language);
    // Named by what it asks, as its heading reads: named as the app, a
    // reader heard it as the main window again.
    if (welcomeSheet_)
      setLabel(welcomeSheet_.data(), QStringLiteral("Set Up Local History Access"), language,
               "windowTitle");
    updateWelcomeSheet();
  }
}

void ContentViewWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first column widths once the window has its size.
  if (splitter_->property("initialSizesSet").toBool()) return;
  splitter_->setProperty("initialSizesSet", true);
  // One loop per window, from its first display, welcome sheet or not.
  view_.autoRefresh().start();
  // At a large font the first two columns grow, but leave the detail at
  // least two fifths of the window.
  const double scale = fontScale();
  int sidebar = int(sidebarIdealWidth * scale), list = int(sessionListIdealWidth * scale);
  const int shared = width() * 3 / 5;
  if (sidebar + list > shared) {
    sidebar = std::max(sidebarMinimumWidth, sidebar * shared / (sidebar + list));
    list = std::max(sessionListMinimumWidth, shared - sidebar);
  }
  const int rest = std::max(0, width() - sidebar - list);
  splitter_->setSizes({sidebar, std::max(0, width() - sidebar)});
  columnsSplitter_->setSizes({list, rest, rest});
  // A window the welcome sheet opens over is shown without taking the
  // keyboard, and the sheet opens once the window is on the screen: the
  // sheet is the one window activated at launch. Activated as the window
  // manager mapped it, the window was heard, and its focus, before the
  // sheet, and activated again as the sheet came.
  if (view_.onboardingSheetPresented() && !welcomeSheet_) {
    QWidget* top = window();
    top->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (QWindow* handle = top->windowHandle()) {
      if (!handle->isExposed()) handle->setProperty("_q_showWithoutActivating", true);
      handle->installEventFilter(this);
    }
  }
  updateWelcomeSheet();
}

bool ContentViewWidget::eventFilter(QObject* watched, QEvent* event) {
  // The window the welcome sheet waits for is on the screen now.
  if (event->type() == QEvent::Expose && watched == window()->windowHandle() && !welcomeSheet_ &&
      static_cast<QWindow*>(watched)->isExposed())
    QMetaObject::invokeMethod(this, &ContentViewWidget::updateWelcomeSheet, Qt::QueuedConnection);
  return QWidget::eventFilter(watched, event);
}

double ContentViewWidget::fontScale() const { return app::fontScale(font()); }

QSize ContentViewWidget::sizeHint() const {
  const double scale = fontScale();
  return QSize(int(1280 * scale), int(800 * scale));
}

void ContentViewWidget::limitColumnWidths() {
  const double scale = fontScale();
  sidebar_->setMinimumWidth(sidebarMinimumWidth);
  sidebar_->setMaximumWidth(int(sidebarMaximumWidth * scale));
  sessionList_->setMinimumWidth(sessionListMinimumWidth);
  sessionList_->setMaximumWidth(int(sessionListMaximumWidth * scale));
}

void ContentViewWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange && sidebar_) limitColumnWidths();
  // The window the welcome sheet waits for has the keyboard now.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && !welcomeSheet_)
    QMetaObject::invokeMethod(this, &ContentViewWidget::updateWelcomeSheet, Qt::QueuedConnection);
}

void ContentViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  globalSearchSlot_->setGeometry(rect());
}

GlobalSearchPanelWidget* ContentViewWidget::globalSearchPanel() const { return globalSearchPanel_; }

void ContentViewWidget::updateGlobalSearchPanel() {
  const bool presented = view_.isGlobalSearchPanelPresented();
  globalSearchSlot_->setAttribute(Qt::WA_TransparentForMouseEvents, !presented);
  if (!presented) {
    // The keyboard goes back before the panel hides: hiding the widget that
    // holds it would pass it to the first control of the window instead.
    if (globalSearchPanel_) restoreFocusAfterSearch();
    globalSearchSlot_->hide();
    if (globalSearchPanel_) {
      // Each opening starts afresh; the old panel goes with its pending search.
      globalSearchPanel_->hide();
      globalSearchPanel_->setParent(nullptr);
      globalSearchPanel_->deleteLater();
      globalSearchPanel_ = nullptr;
    }
    return;
  }
  if (!globalSearchPanel_) {
    ContentView* view = &view_;
    ConversationStore* store = &view_.store();
    auto panel = std::make_unique<GlobalSearchPanel>(
        clock_, view_.filters().appLanguage(),
        [store](const QString& query, const platform::SupersededFlag& superseded,
                GlobalSearchPanel::SearchCompletion done) {
          store->previewSearch(query, superseded, std::move(done));
        },
        [this, view](const AgentSession& session, const QString& query) {
          resultOpened_ = true;
          openedResult_ = session.id;
          view->openGlobalSearchResult(session, query);
        },
        [view] { view->setGlobalSearchPanelPresented(false); });
    focusBeforeSearch_ = window()->focusWidget();
    globalSearchPanel_ = new GlobalSearchPanelWidget(std::move(panel), globalSearchSlot_);
    auto* layout = globalSearchSlot_->layout();
    if (!layout) {
      layout = new QVBoxLayout(globalSearchSlot_);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(globalSearchPanel_);
  }
  // One open already follows a switch of language as the window's texts do.
  globalSearchPanel_->panel().setAppLanguage(view_.filters().appLanguage());
  globalSearchSlot_->setGeometry(rect());
  globalSearchSlot_->raise();
  globalSearchSlot_->show();
}

void ContentViewWidget::restoreFocusAfterSearch() {
  QWidget* target = focusBeforeSearch_;
  focusBeforeSearch_ = nullptr;
  // After a result opened, the keyboard is on its row in the list, where
  // the user's eye is, whatever control had it before the search (the
  // sidebar's Insights, whose Space would leave the session again). The
  // control may also have gone with the route; the list then shows the
  // session the user is reading.
  const auto usable = [](QWidget* w) { return w && w->isVisible() && w->isEnabled(); };
  if (std::exchange(resultOpened_, false)) {
    focusOpenedRow();
    // Said after the row is heard: the sidebar's controls show the same.
    const QString gaveWay =
        filtersGivenWayNotice(view_.filtersGivenWay(), view_.filters().appLanguage());
    if (!gaveWay.isEmpty()) a11y::announce(this, gaveWay);
    return;
  }
  if (!usable(target)) {
    focusOpenedRow();
    return;
  }
  openedResult_.clear();
  target->setFocus(Qt::OtherFocusReason);
}

void ContentViewWidget::focusOpenedRow() {
  QListView* list = sessionList_->listView();
  const QString opened = std::exchange(openedResult_, QString());
  if (!list->isVisible() || !list->isEnabled()) return;
  // A list given the keyboard with no row of its own makes its first row
  // (the project's card) current, and a reader hears that before the
  // opened row: the opened row is made current first.
  if (auto* model = qobject_cast<SessionListModel*>(list->model()); model && !opened.isEmpty()) {
    const int row = model->rowOf(opened);
    if (row >= 0 && list->currentIndex().row() != row)
      list->selectionModel()->setCurrentIndex(model->index(row),
                                              QItemSelectionModel::ClearAndSelect);
  }
  if (list->currentIndex().isValid()) a11y::bringIntoView(list, list->currentIndex());
  list->setFocus(Qt::OtherFocusReason);
}

InsightsView::Arguments ContentViewWidget::insightsWithLanding(InsightsView::Arguments arguments) {
  auto show = std::move(arguments.onShowAffectedSessions);
  arguments.onShowAffectedSessions = [this, show](QList<SecurityNavigationTarget> targets) {
    affectedSessionOpened_ = true;
    if (show) show(std::move(targets));
    // At once: the keyboard is on the row before this window is active
    // again, which would give it to View Details first.
    if (pendingColumns_ != 0) renderColumns(pendingColumns_);
  };
  return arguments;
}

void ContentViewWidget::updateWelcomeSheet() {
  const bool presented = view_.onboardingSheetPresented();
  if (!presented) {
    if (welcomeSheet_) {
      welcomeSheet_->dismiss();
      welcomeSheet_->deleteLater();
      welcomeSheet_ = nullptr;
      onboarding_ = nullptr;
    }
    return;
  }
  if (welcomeSheet_ || !isVisible()) return;
  // Opened over a window the window system has put on the screen already:
  // opened with it, the sheet was activated, then the window as the window
  // manager mapped it (twice), then the sheet again, four activations at
  // launch before any key. A window system that never shows the window
  // gets the sheet after a while all the same.
  const QWindow* handle = window()->windowHandle();
  if (!(handle && handle->isExposed()) && !isActiveWindow() && !sheetWaitOver_) {
    if (!sheetWait_) {
      sheetWait_ = new QTimer(this);
      sheetWait_->setSingleShot(true);
      connect(sheetWait_, &QTimer::timeout, this, [this] {
        sheetWaitOver_ = true;
        updateWelcomeSheet();
      });
    }
    if (!sheetWait_->isActive()) sheetWait_->start(welcomeSheetWaitMs);
    return;
  }
  if (sheetWait_) sheetWait_->stop();
  // Shown again later (a new window), the window takes the keyboard as usual.
  window()->setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (QWindow* shown = window()->windowHandle()) {
    shown->setProperty("_q_showWithoutActivating", QVariant());
    shown->removeEventFilter(this);
  }
  welcomeSheet_ = new WelcomeSheet(window());
  welcomeSheet_->setObjectName(QStringLiteral("welcome-sheet"));
  welcomeSheet_->setWindowModality(Qt::WindowModal);
  welcomeSheet_->setWindowFlag(Qt::WindowCloseButtonHint, false);
  setLabel(welcomeSheet_.data(), QStringLiteral("Set Up Local History Access"),
           view_.filters().appLanguage(), "windowTitle");
  ContentView* view = &view_;
  onboarding_ = new OnboardingView([view] { view->completeOnboardingAndRefresh(); },
                                   [view] { view->openSettingsFromOnboarding(); },
                                   view_.filters().appLanguage(), welcomeSheet_);
  auto* layout = new QVBoxLayout(welcomeSheet_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(onboarding_);
  // As tall as its texts need from the first frame: on X the layout's own
  // growth reaches the window only after the window manager answers.
  welcomeSheet_->resize(QSize(0, 300).expandedTo(welcomeSheet_->minimumSizeHint()));
  welcomeSheet_->open();
}

}  // namespace tamsel::app
