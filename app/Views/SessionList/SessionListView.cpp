#include "Views/SessionList/SessionListView.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "Models/SameShownSession.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Support/Preferences.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "Views/SessionList/SessionEmptyStateView.h"
#include "Views/SessionList/SessionListStyle.h"
#include "Views/SessionList/SessionRowDelegate.h"
#include "Views/SessionList/SessionStatsBar.h"
#include "Views/SessionList/SessionSummary.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/KeyboardFollows.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Accessibility/KeyboardContextMenu.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Accessibility/RowButtonNavigator.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

// A list that keeps its scroll position while its rows are laid out batch by
// batch, and says when a batch has run.
class SessionRowsList : public a11y::KeyboardRowList {
 public:
  using KeyboardRowList::KeyboardRowList;
  std::function<void()> onBatchLaidOut;

  // A row asked into view is brought there once it has its place, whoever
  // asked (a selection made elsewhere, an opened search result, the
  // keyboard reaching the list): a row the batched layout has not reached,
  // or one asked for while the list was hidden or before its last batch
  // gave the scroll range its length, has none yet, and Qt's own scrollTo
  // did nothing for it. The keyboard moving on or the user scrolling ends
  // the wait.
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
    wanted_ = index;
    wantedHint_ = hint;
    QListView::scrollTo(index, hint);
  }
  void forgetWantedRow() { wanted_ = QPersistentModelIndex(); }

  // A layout made again moves the rows: the project's card landing above
  // them once its snapshot is made (after the opened row was brought into
  // view), the card growing, the column narrowed. The keyboard's row the eye
  // had whole stays in view: it is asked for again, and brought back once
  // the new layout gives it its place. Not while the keyboard is on a
  // control of the card, which keeps the eye there.
  void doItemsLayout() override {
    const QModelIndex row = currentIndex();
    QWidget* keyboard = QApplication::focusWidget();
    if (!wanted_.isValid() && row.isValid() && isVisible() &&
        !(keyboard && viewport()->isAncestorOf(keyboard))) {
      const QRect at = visualRect(row);
      if (!at.isEmpty() && viewport()->rect().contains(at)) {
        wanted_ = row;
        wantedHint_ = EnsureVisible;
      }
    }
    QListView::doItemsLayout();
    revealWantedRow();
  }

 protected:
  void timerEvent(QTimerEvent* event) override {
    QListView::timerEvent(event);
    if (onBatchLaidOut) onBatchLaidOut();
    revealWantedRow();
  }

  // Rows are measured at the viewport's width (summaries wrap, the memory
  // card fills it), yet the view lays them out again only when the height
  // changes: a scroll bar coming or going left the card as wide as before,
  // its right edge cut.
  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
  }

  // The scroll range waits for the last batch: fitted to the rows laid out
  // so far, it would pull a list scrolled further down up to them.
  void updateGeometries() override {
    if (!laidOut()) return;
    QListView::updateGeometries();
    revealWantedRow();
  }

 private:
  bool laidOut() const {
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    return rows == 0 || !visualRect(model()->index(rows - 1, 0, rootIndex())).isNull();
  }

  void revealWantedRow() {
    if (!wanted_.isValid()) return;
    if (wanted_ != currentIndex()) {
      forgetWantedRow();
      return;
    }
    QListView::scrollTo(wanted_, wantedHint_);
    const QRect row = visualRect(wanted_);
    // In view in the column around the list too, once the row has its place.
    if (!row.isEmpty()) a11y::bringIntoView(viewport(), row);
    if (isVisible() && laidOut() && !row.isEmpty() && viewport()->rect().contains(row))
      forgetWantedRow();
  }

  QPersistentModelIndex wanted_;
  ScrollHint wantedHint_ = EnsureVisible;
};

}  // namespace

SessionListView::SessionListView(Arguments arguments, AppLanguage language, QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      ownClock_(std::make_unique<platform::SystemClock>()),
      clock_(ownClock_.get()) {
  services_ = platform::desktopPlatformServices(this);
  build();
}

SessionListView::SessionListView(Arguments arguments, AppLanguage language,
                                 platform::PlatformServices services, platform::Clock& clock,
                                 QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      services_(std::move(services)),
      clock_(&clock) {
  build();
}

SessionListView::~SessionListView() = default;

void SessionListView::build() {
  setObjectName(QStringLiteral("session-list"));
  a11y::installInterfaces();

  // Title row: the optional back button and the title.
  backButton_ = new QToolButton(this);
  backButton_->setObjectName(QStringLiteral("session-list-back"));
  backButton_->setIcon(platform::symbolIcon(u"chevron.left"));
  backButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  backButton_->setAutoRaise(true);
  title_ = plainLabel({}, this);
  title_->setObjectName(QStringLiteral("session-list-title"));
  QFont titleFont = title_->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
  title_->setFont(titleFont);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 8, 10, 0);
  header->setSpacing(6);
  header->addWidget(backButton_);
  header->addWidget(title_, 1);

  feedback_ = new SessionSummaryFeedback(services_.clipboard, services_.fileDialog, *clock_, this);
  statsBar_ = new SessionStatsBar(*feedback_, this);

  busyRow_ = new QWidget(this);
  busy_ = new QProgressBar(busyRow_);
  busy_->setObjectName(QStringLiteral("session-list-busy"));
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setMaximumHeight(6);
  auto* busyLayout = new QHBoxLayout(busyRow_);
  busyLayout->setContentsMargins(10, 8, 10, 8);
  busyLayout->addWidget(busy_);

  // The search field in a rounded box, its border a field's.
  auto* searchBox = new QFrame(this);
  searchBox->setObjectName(QStringLiteral("session-search-box"));
  // A style sheet takes colours as it is set: set it again when the palette changes.
  style::followPalette(searchBox, [searchBox] {
    const QPalette palette = QApplication::palette();
    searchBox->setStyleSheet(
        QStringLiteral("#session-search-box { background: %1; border: 1px solid %2; "
                       "border-radius: 8px; }")
            .arg(palette.color(QPalette::AlternateBase).name(),
                 style::fieldBorderColor(palette).name()));
  });
  searchField_ = new QLineEdit(searchBox);
  searchField_->setObjectName(QStringLiteral("session-search-field"));
  searchField_->setFrame(false);
  searchField_->setStyleSheet(QStringLiteral("background: transparent;"));
  searchField_->installEventFilter(this);
  clearButton_ = new QToolButton(searchBox);
  clearButton_->setObjectName(QStringLiteral("session-search-clear"));
  clearButton_->setIcon(platform::symbolIcon(u"xmark.circle.fill"));
  clearButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  clearButton_->setAutoRaise(true);
  clearButton_->setFocusPolicy(Qt::NoFocus);  // clearing leaves the focus where it is
  auto* searchLayout = new QHBoxLayout(searchBox);
  searchLayout->setContentsMargins(8, 4, 6, 4);
  searchLayout->setSpacing(8);
  searchLayout->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), searchBox, {}, 14));
  searchLayout->addWidget(searchField_, 1);
  searchLayout->addWidget(clearButton_);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(10, 0, 10, 8);
  searchRow->addWidget(searchBox);

  // The error line: outside text, plain, at most two lines.
  errorLine_ = new QWidget(this);
  errorLine_->setObjectName(QStringLiteral("session-list-error"));
  // At most two lines: a longer error ends in "…" (whole in its tooltip).
  errorText_ = new ElidedLabel({}, 2, errorLine_);
  errorText_->setFont(sessionListCaptionFont(font()));
  errorText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextColor(errorText_, statusColor(true));
  auto* errorLayout = new QHBoxLayout(errorLine_);
  errorLayout->setContentsMargins(10, 0, 10, 6);
  errorLayout->setSpacing(4);
  errorLayout->addWidget(
      symbolLabel(QStringLiteral("exclamationmark.triangle"), errorLine_, statusColor(true)), 0,
      Qt::AlignTop);
  errorLayout->addWidget(errorText_, 1);

  // Said while the search tables an older version left are rebuilt.

  // The content: the list with the empty state over it, or the placeholder rows.
  content_ = new QStackedWidget(this);
  auto* listPage = new QWidget(content_);
  auto* rows = new SessionRowsList(listPage);
  rows->onBatchLaidOut = [this] { placePendingAnchor(); };
  list_ = rows;
  list_->setObjectName(QStringLiteral("session-list-rows"));
  model_ = new SessionListModel(this);
  delegate_ = new SessionRowDelegate(list_);
  list_->setModel(model_);
  list_->setItemDelegate(delegate_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  style::setScrollStep(list_);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  // Rows are measured ten per event, so a new list of thousands never holds
  // up the window (a search result's row wraps its summary and snippet anew,
  // up to 2 ms each); the rest are laid out in the events that follow.
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(10);
  // The user scrolling takes over from an anchor still waiting for its row.
  connect(list_->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this, rows] {
    pendingAnchor_.reset();
    rows->forgetWantedRow();
  });
  list_->setMouseTracking(true);
  emptyState_ = new SessionEmptyStateView({}, {}, listPage);
  auto* listLayout = new QGridLayout(listPage);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->addWidget(list_, 0, 0);
  listLayout->addWidget(emptyState_, 0, 0, Qt::AlignCenter);
  skeleton_ = new SessionListSkeletonView(content_);
  content_->addWidget(listPage);
  content_->addWidget(skeleton_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(header);
  layout->addWidget(statsBar_);
  layout->addWidget(busyRow_);
  layout->addLayout(searchRow);
  layout->addWidget(errorLine_);
  layout->addWidget(content_, 1);

  connect(backButton_, &QToolButton::clicked, this, [this] {
    if (arguments_.onNavigateBack) arguments_.onNavigateBack();
  });
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    clearButton_->setVisible(showsClearButton(text));
    arguments_.query.setValue(text);
  });
  connect(clearButton_, &QToolButton::clicked, this, [this] {
    searchField_->clear();
    arguments_.query.setValue(QString());
    clearButton_->setVisible(false);
  });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (rendering_ || !current.isValid()) return;
            const QString id = current.data(SessionListModel::sessionIDRole).toString();
            if (!id.isEmpty()) arguments_.selection.setValue(id);
          });
  openRowMenus(*list_, [this](const QModelIndex& row, const QPoint& at) { showRowMenu(row, at); });
  // Return and Enter open the row the keyboard is on, as a click does.
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    const QString id = index.data(SessionListModel::sessionIDRole).toString();
    if (!id.isEmpty() && arguments_.selection.value() != id) arguments_.selection.setValue(id);
  });
  connect(model_, &QAbstractItemModel::dataChanged, this, [this] { rowsRedrawn_ = true; });
  delegate_->onToggle = [this](RowToggle::Kind kind, const QString& sessionID) {
    performRowToggle(kind, sessionID, rowCallbacks());
  };
  toggleKeys_ = new RowButtonNavigator(
      list_, {[this](const QModelIndex& index) {
                const SessionRowPresentation* row = model_->presentation(index.row());
                return row && !index.data(SessionListModel::isCardRole).toBool()
                           ? int(row->toggles.size())
                           : 0;
              },
              [this](const QModelIndex& index, int button) {
                const SessionRowPresentation* row = model_->presentation(index.row());
                if (!row || button >= row->toggles.size()) return;
                performRowToggle(row->toggles[button].kind, row->sessionID, rowCallbacks());
              }});
  delegate_->focusedToggle = [this](const QModelIndex& index) {
    return list_->hasFocus() ? toggleKeys_->focusedButton(index) : -1;
  };
  cardFactory_ = [this](const ProjectMemorySource& source,
                        std::function<void(const QString&)> onSelectSession) -> QWidget* {
    const auto makeCard = [this](const ProjectMemorySnapshot& snapshot,
                                 std::function<void(const QString&)> onSelect) {
      return makeMemoryCard(snapshot, std::move(onSelect));
    };
    if (!snapshotTask_) {
      memorySnapshot_ = ProjectMemorySnapshot::make(source.sessions, source.project);
      return memorySnapshot_ ? makeCard(*memorySnapshot_, std::move(onSelectSession)) : nullptr;
    }
    // The card is put in its row only once its snapshot has landed, the same
    // way as a card made at once: a widget filled in later inside a row laid
    // out empty keeps that row's empty height.
    snapshotTask_->request(
        [sessions = source.sessions, project = source.project] {
          return ProjectMemorySnapshot::make(sessions, project);
        },
        [this, makeCard, projectKey = source.projectKey,
         onSelectSession =
             std::move(onSelectSession)](std::optional<ProjectMemorySnapshot> snapshot) mutable {
          if (!model_->hasCardRow() || !cardSource_ || cardSource_->projectKey != projectKey)
            return;
          memorySnapshot_ = std::move(snapshot);
          if (memorySnapshot_)
            showMemoryCard(makeCard(*memorySnapshot_, std::move(onSelectSession)));
        });
    return nullptr;
  };
  render();
}

QWidget* SessionListView::makeMemoryCard(const ProjectMemorySnapshot& snapshot,
                                         std::function<void(const QString&)> onSelect) {
  // The pane outlives its card, so the card may borrow the pane's clock.
  const std::shared_ptr<platform::Clock> clock(clock_, [](platform::Clock*) {});
  return new views::ProjectMemorySection(
      snapshot, std::move(onSelect),
      ProjectMemoryServices{Preferences::standard(), clock, services_.clipboard,
                            services_.workspace, services_.fileDialog},
      language_);
}

// The shown card takes the project's new snapshot, made on the executor when
// the pane has one.
void SessionListView::updateMemoryCard(QWidget* shown) {
  QPointer<QWidget> guard(shown);
  auto apply = [this, guard](std::optional<ProjectMemorySnapshot> snapshot) {
    if (!guard) return;
    // A change that leaves the card's figures as they were (a session's
    // messages loaded) leaves the card alone.
    if (snapshot && memorySnapshot_ == snapshot) return;
    memorySnapshot_ = std::move(snapshot);
    if (!memorySnapshot_) return;
    auto* section = qobject_cast<views::ProjectMemorySection*>(guard.data());
    if (!section) section = guard->findChild<views::ProjectMemorySection*>();
    if (section) section->controller().setMemory(*memorySnapshot_);
  };
  auto make = [sessions = projectMemory_->sessions, project = projectMemory_->project] {
    return ProjectMemorySnapshot::make(sessions, project);
  };
  if (!snapshotTask_) {
    apply(make());
    return;
  }
  snapshotTask_->request(std::move(make), std::move(apply));
}

void SessionListView::update(Arguments arguments, AppLanguage language) {
  arguments_ = std::move(arguments);
  if (language != language_)
    for (auto* card : findChildren<views::ProjectMemorySection*>()) card->setLanguage(language);
  language_ = language;
  render();
}

void SessionListView::computeOn(platform::Executor& executor) {
  snapshotTask_ =
      std::make_unique<platform::LatestResult<std::optional<ProjectMemorySnapshot>>>(executor);
}

void SessionListView::setProjectMemoryCardFactory(ProjectMemoryCardFactory factory) {
  cardFactory_ = std::move(factory);
  cardNeedsRebuild_ = true;
  render();
}

QString SessionListView::navigationTitle() const {
  return app::navigationTitle(arguments_.titleOverride, arguments_.isSearchingGlobally, language_);
}

SessionRowCallbacks SessionListView::rowCallbacks() const {
  const auto forward = [](const std::function<void(QString)>& callback) {
    return [callback](const QString& id) {
      if (callback) callback(id);
    };
  };
  return SessionRowCallbacks{forward(arguments_.onTogglePinned),
                             forward(arguments_.onToggleFavorite),
                             forward(arguments_.onToggleArchive)};
}

bool SessionListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::LayoutRequest && model_->hasCardRow() &&
      watched == list_->indexWidget(model_->index(0))) {
    delegate_->forgetCardHeight();
    // Laying the rows out again starts over from the first batch, and the
    // list draws no row until the last batch is done: a request that leaves
    // the card as tall (its labels fitted to a new width, a language switch
    // that kept the line count) would blank the list for nothing, a long
    // list for many events. visualRect measures the card anew; the next
    // row's top is where the layout put the card's end.
    const QRect card = list_->visualRect(model_->index(0));
    const QRect next = list_->visualRect(model_->index(1));
    if (card.isNull() || next.isNull() || next.top() - card.top() != card.height())
      list_->doItemsLayout();
    placeCardInTabOrder(static_cast<QWidget*>(watched));
  }
  if (watched == searchField_ && !rendering_) {
    if (event->type() == QEvent::FocusIn) arguments_.isSearchFocused.setValue(true);
    if (event->type() == QEvent::FocusOut) arguments_.isSearchFocused.setValue(false);
  }
  return QWidget::eventFilter(watched, event);
}

void SessionListView::rowsLeave(const QSet<QString>& sessionIDs) {
  for (const QString& id : sessionIDs) stepOffRow(id);
}

void SessionListView::stepOffRow(const QString& sessionID) {
  // Only the keyboard on the list follows its row: elsewhere (the detail's
  // Archive, the sidebar) it stays where the user is. A menu still closing
  // holds it for the list it gives it back to.
  const int row = model_->rowOf(sessionID);
  if (row < 0 || list_->window()->focusWidget() != list_ ||
      list_->currentIndex().row() != row)
    return;
  for (const int next : {row + 1, row - 1}) {
    const QModelIndex in = model_->index(next, 0);
    if (next < 0 || next >= model_->rowCount() || in.data(SessionListModel::isCardRole).toBool())
      continue;
    list_->selectionModel()->setCurrentIndex(in, QItemSelectionModel::NoUpdate);
    return;
  }
  // The last row goes: the notice the emptied list shows takes the keyboard
  // once it shows, saying what emptied the list. Until then the keyboard
  // leaves the list that the menu handed it back to, and no control of the
  // window takes it in between: the row that goes was told from the list,
  // or the window's first control, before the notice.
  noticeTakesKeyboardFrom_ = sessionID;
  a11y::letKeyboardGo(list_);
}

void SessionListView::showRowMenu(const QModelIndex& index, const QPoint& viewportPosition) {
  const AgentSession* session = index.isValid() ? model_->session(index.row()) : nullptr;
  if (!session) return;
  const QString sessionID = session->id;
  const QList<SessionMenuItem> items =
      sessionContextMenu(*session, model_->rowFlags(index.row()), model_->context());
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("session-row-menu"));
  for (const SessionMenuItem& item : items) {
    if (item.action == SessionMenuItem::Action::divider) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(platform::symbolIcon(item.symbol), item.title);
    connect(action, &QAction::triggered, this, [this, item, sessionID] {
      if (!services_.clipboard || !services_.workspace) return;
      SessionRowCallbacks callbacks = rowCallbacks();
      performSessionMenuItem(item, sessionID, callbacks, *services_.clipboard,
                             *services_.workspace);
    });
  }
  menu.exec(list_->viewport()->mapToGlobal(viewportPosition));
}

// The card lives as long as its project heads the list: a change of the
// project's sessions updates it in place, so its copied mark, status and open
// dialogs (with any unsaved text) stay.
void SessionListView::placeProjectMemoryCard(bool hasCard, bool reset) {
  if (!hasCard) {
    cardSource_.reset();
    cardNeedsRebuild_ = false;
    return;
  }
  QWidget* shown = list_->indexWidget(model_->index(0));
  const bool sameProject = shown && cardSource_ && !cardNeedsRebuild_ && !reset &&
                           cardSource_->projectKey == projectMemory_->projectKey;
  if (sameProject) {
    if (!sameShownSessions(cardSource_->sessions, projectMemory_->sessions) ||
        cardSource_->project != projectMemory_->project) {
      cardSource_ = projectMemory_;
      updateMemoryCard(shown);
    }
    return;
  }
  cardNeedsRebuild_ = false;
  cardSource_ = projectMemory_;
  QWidget* card = cardFactory_(*projectMemory_,
                               [this](const QString& id) { arguments_.selection.setValue(id); });
  if (card) showMemoryCard(card);
}

void SessionListView::showMemoryCard(QWidget* card) {
  // The card's row is as tall as the card: when the card grows or shrinks (a
  // status line, a mark), the rows are laid out again.
  card->installEventFilter(this);
  delegate_->forgetCardHeight();
  list_->setIndexWidget(model_->index(0), card);
  list_->doItemsLayout();
  placeCardInTabOrder(card);
}

// Made after the detail, and its body made again on a change of language,
// the card's controls would come after the detail with Tab.
void SessionListView::placeCardInTabOrder(QWidget* card) {
  QWidget* previous = searchField_;
  for (QWidget* control : card->findChildren<QWidget*>()) {
    if (!(control->focusPolicy() & Qt::TabFocus) || !control->isVisibleTo(card)) continue;
    control->installEventFilter(this);
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
  QWidget::setTabOrder(previous, list_);
}

// The session row at the top of the viewport and how far it is scrolled
// past; none while the list shows its top, where new rows come into view.
SessionListView::ScrollAnchor SessionListView::scrollAnchor() const {
  // Until its row is laid out, the viewport shows rows the anchor is about to replace.
  if (pendingAnchor_) return *pendingAnchor_;
  if (list_->verticalScrollBar()->value() == 0) return {};
  const QModelIndex top = list_->indexAt(QPoint(1, 1));
  const QString id = top.data(SessionListModel::sessionIDRole).toString();
  if (id.isEmpty()) return {};
  return {id, list_->visualRect(top).top()};
}

void SessionListView::restoreScrollAnchor(const ScrollAnchor& anchor) {
  pendingAnchor_.reset();
  if (anchor.sessionID.isEmpty()) return;
  const int row = model_->rowOf(anchor.sessionID);
  if (row < 0) return;
  const QRect rect = list_->visualRect(model_->index(row));
  // A row the batched layout has not reached has no place yet: the anchor
  // waits for the batch that lays it out.
  if (rect.isNull()) {
    pendingAnchor_ = anchor;
    return;
  }
  QScrollBar* bar = list_->verticalScrollBar();
  const int wanted = bar->value() + rect.top() - anchor.top;
  if (wanted != bar->value()) bar->setValue(wanted);
  // Until the last batch the scroll range is the previous layout's, which
  // may stop short of a list that grew: the anchor is tried again then.
  const QModelIndex last = model_->index(model_->rowCount() - 1);
  if (bar->value() != wanted && list_->visualRect(last).isNull()) pendingAnchor_ = anchor;
}

void SessionListView::placePendingAnchor() {
  if (!pendingAnchor_) return;
  const ScrollAnchor anchor = *pendingAnchor_;
  restoreScrollAnchor(anchor);
}

void SessionListView::render() {
  rendering_ = true;
  const Arguments& a = arguments_;
  const AppLanguage language = language_;

  title_->setText(navigationTitle());
  const bool back = showsBackButton(a.backButtonTitle, bool(a.onNavigateBack));
  backButton_->setVisible(back);
  if (back) {
    backButton_->setText(*a.backButtonTitle);
    backButton_->setToolTip(*a.backButtonTitle);
    a11y::setName(backButton_, *a.backButtonTitle);
  }

  statsBar_->update(SessionSummaryInput{a.sessions, a.stats, a.showsTokenStats, a.projectsByID,
                                        a.sessionNotes, a.activeSearchQuery},
                    a.sortOrder, language);
  busyRow_->setVisible(showsBusyIndicator(a.isRefreshing, a.isSearching, a.isFiltering));

  const QString searchLabel = L10n::text(QStringLiteral("Search sessions and notes"), language);
  searchField_->setPlaceholderText(searchLabel);
  a11y::setName(searchField_, searchLabel);
  // A list is read by its heading.
  a11y::setName(list_, title_->text());
  const QString query = a.query.value();
  if (searchField_->text() != query) searchField_->setText(query);
  clearButton_->setVisible(showsClearButton(query));
  const QString clearTitle = L10n::text(QStringLiteral("Clear Search"), language);
  clearButton_->setText(clearTitle);
  a11y::setName(clearButton_, clearTitle);
  clearButton_->setToolTip(L10n::text(QStringLiteral("Clear search"), language));
  const bool focusRequest = a.isSearchFocused.value();
  if (focusRequest && !lastFocusRequest_ && !searchField_->hasFocus())
    searchField_->setFocus(Qt::OtherFocusReason);
  lastFocusRequest_ = focusRequest;

  errorLine_->setVisible(a.errorMessage.has_value());
  // A failed refresh reports the core's notices, one a line.
  QStringList errorLines = a.errorMessage.value_or(QString()).split(u'\n');
  for (QString& line : errorLines) line = shownIssueText(line, language);
  errorText_->setText(errorLines.join(u'\n'));
  // A refresh that ends in an error says so once, where the eye sees the line.
  errorVoice_.show(this, a.errorMessage);

  const SessionListContent content = sessionListContent(a.isFiltering, a.sessions.isEmpty());
  // The keyboard on the empty notice stays in the list's place as the list
  // fills again: a notice hidden with the keyboard let it go to the next pane.
  QWidget* keyboard = QApplication::focusWidget();
  QLabel* notice = emptyState_->titleLabel();
  content_->setCurrentWidget(content == SessionListContent::placeholderRows
                                 ? static_cast<QWidget*>(skeleton_)
                                 : list_->parentWidget());
  skeleton_->setLanguage(language);
  if (keyboard == notice && content == SessionListContent::list)
    list_->setFocus(Qt::OtherFocusReason);
  emptyState_->setVisible(content == SessionListContent::emptyList);
  emptyState_->setCallbacks(a.onRefresh, a.onOpenSettings);
  emptyState_->update(a.isSearchingGlobally, a.errorMessage.has_value(), language,
                      a.searchedLocations, a.noIndexYet, a.emptyScope);

  if (content != SessionListContent::placeholderRows) {
    SessionRowContext context;
    context.appLanguage = language;
    context.isSearchingGlobally = a.isSearchingGlobally;
    context.showsTokenStats = a.showsTokenStats;
    context.projectsByID = a.projectsByID;
    context.sessionNotes = a.sessionNotes;
    context.activeSearchQuery = a.activeSearchQuery;
    context.pinnedSessionIDs = a.pinnedSessionIDs;
    context.favoriteSessionIDs = a.favoriteSessionIDs;
    context.archivedSessionIDs = a.archivedSessionIDs;
    context.now = clock_->now();
    projectMemory_ =
        app::projectMemory(a.sessions, a.isSearchingGlobally, a.titleOverride, a.projectsByID);
    const bool hasCard = projectMemory_.has_value() && bool(cardFactory_);
    const ScrollAnchor anchor = scrollAnchor();
    // The keyboard's row as the eye had it: one that moves (pinned to the
    // top, reordered by a mark or a refresh, rows gone above it) is followed.
    const QModelIndex keyboardRow = list_->currentIndex();
    const int keyboardRowBefore = keyboardRow.isValid() ? keyboardRow.row() : -1;
    // A row the batched layout has not placed again yet is followed where
    // the list holds the keyboard.
    const QRect keyboardRowAt = list_->visualRect(keyboardRow);
    const bool keyboardRowSeen =
        keyboardRow.isValid() && (keyboardRowAt.isValid()
                                      ? keyboardRowAt.intersects(list_->viewport()->rect())
                                      : list_->hasFocus());
    const auto anchorRow = [&] {
      return anchor.sessionID.isEmpty() ? -1 : model_->rowOf(anchor.sessionID);
    };
    const int anchorRowBefore = anchorRow();
    rowsRedrawn_ = false;
    const bool reset = model_->setContent(a.sessions, context, hasCard);
    // A redrawn row may have grown or shrunk (a mark, a note line).
    if (rowsRedrawn_ && !reset) list_->doItemsLayout();
    placeProjectMemoryCard(hasCard, reset);
    restoreScrollAnchor(anchor);
    const auto selection = a.selection.value();
    const int row = selection ? model_->rowOf(*selection) : -1;
    if (row < 0) {
      list_->selectionModel()->clearSelection();
      list_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else if (list_->currentIndex().row() != row || !list_->selectionModel()->isRowSelected(row)) {
      // A selection made elsewhere (the detail, a menu, a new route) is
      // brought into view; one the rows carried along stays where it is.
      const QModelIndex index = model_->index(row);
      list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
      // A row the batched layout has not reached yet comes into view once
      // it has its place; an anchor still waiting for its batch gives way.
      pendingAnchor_.reset();
      a11y::bringIntoView(list_, index);
    } else if (keyboardRowSeen && row != keyboardRowBefore &&
               !(anchorRowBefore >= 0 && anchorRow() >= 0 &&
                 row - anchorRow() == keyboardRowBefore - anchorRowBefore)) {
      // Moved apart from the rows the scroll anchor keeps in place (pinned
      // to the top, reordered, rows gone between them), the keyboard's row
      // would be left out of sight: the row is what the eye follows, and
      // the anchor gives way. Rows come or gone above both keep the view.
      pendingAnchor_.reset();
      a11y::bringIntoView(list_, list_->currentIndex());
    }
  } else {
    projectMemory_.reset();
  }
  // Once the row has gone (the redraws before leave it in place).
  if (!noticeTakesKeyboardFrom_.isEmpty() && content != SessionListContent::placeholderRows &&
      model_->rowOf(noticeTakesKeyboardFrom_) < 0) {
    noticeTakesKeyboardFrom_.clear();
    // Rows came in its place after all: the list takes the keyboard back.
    if (content == SessionListContent::emptyList)
      notice->setFocus(Qt::OtherFocusReason);
    else if (!window()->focusWidget())
      list_->setFocus(Qt::OtherFocusReason);
  }
  rendering_ = false;
}

}  // namespace tamsel::app
