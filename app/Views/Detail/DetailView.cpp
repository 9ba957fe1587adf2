#include "Views/Detail/DetailView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "Models/CoreSessionRules.h"
#include "Models/SameShownSession.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Platform/SystemLocale.h"
#include "Support/L10n.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/DetailTabPicker.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Detail/MessageListView.h"
#include "Views/Detail/SessionFilesViews.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

// A widget findable by `identifier`: the name on the widget itself and on a
// zero-size marker inside it.
void markIdentifier(QWidget* widget, const QString& identifier) {
  widget->setObjectName(identifier);
  auto* marker = new platform::AccessibilityMarkerView(identifier, {}, widget);
  marker->setGeometry(0, 0, 0, 0);
}

// A session small enough to prepare at once: the window shows it in the same
// turn, with no frame of the previous session's messages between.
bool preparesAtOnce(const QList<ConversationMessage>& messages, qsizetype limit) {
  return smallEnoughAtOnce(messages, limit);
}

}  // namespace

DetailView::DetailView(Arguments arguments, AppLanguage language, QWidget* parent)
    : DetailView(std::move(arguments), language, Environment{}, parent) {}

DetailView::DetailView(Arguments arguments, AppLanguage language, Environment environment,
                       QWidget* parent)
    : QWidget(parent),
      arguments_(std::move(arguments)),
      language_(language),
      environment_(std::move(environment)) {
  markIdentifier(this, QStringLiteral("detail-view"));
  if (!environment_.platform.clipboard)
    environment_.platform = platform::desktopPlatformServices(this);
  if (!environment_.clock) {
    ownClock_ = std::make_unique<platform::SystemClock>();
    environment_.clock = ownClock_.get();
  }
  if (!environment_.timeZone) environment_.timeZone = QTimeZone::systemTimeZone();

  pages_ = new QStackedWidget(this);
  pages_->addWidget(detail::contentUnavailable(
      QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("Select a Session"),
      QStringLiteral("Choose a conversation to inspect its messages and activity."), language_));

  auto* sessionPage = new QWidget;
  auto* sessionLayout = new QVBoxLayout(sessionPage);
  sessionLayout->setContentsMargins(0, 0, 0, 0);
  sessionLayout->setSpacing(0);
  tabPicker_ = new DetailTabPicker(sessionPage);
  tabPicker_->setLanguage(language_);
  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(28, 16, 28, 10);
  pickerRow->addWidget(tabPicker_);
  sessionLayout->addLayout(pickerRow);
  auto* divider = new QFrame(sessionPage);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  sessionLayout->addWidget(divider);
  tabs_ = new QStackedWidget(sessionPage);
  sessionLayout->addWidget(tabs_, 1);

  overviewPage_ = scrollingPage(overviewLayout_);
  filesPage_ = scrollingPage(filesLayout_);
  // A page takes the keyboard to scroll: it is read as its tab's page, by a
  // name its tab does not share.
  setLabel(overviewPage_, QStringLiteral("Overview Page"), AppLanguage::english, "accessibleName");
  setLabel(filesPage_, QStringLiteral("Files Page"), AppLanguage::english, "accessibleName");
  header_ = new SessionHeaderView(environment_.platform, *environment_.clock);
  noteView_ = new SessionNoteView;
  overviewLayout_->addWidget(header_);
  overviewLayout_->addWidget(noteView_);
  noteView_->onChange = [this](QString note) {
    if (arguments_.session && arguments_.onUpdateNote)
      arguments_.onUpdateNote(arguments_.session->id, std::move(note));
  };
  references_ = new SessionFileListView(SessionFileList::Kind::references, environment_.platform,
                                        *environment_.clock);
  edits_ = new SessionFileListView(SessionFileList::Kind::edits, environment_.platform,
                                   *environment_.clock);
  noFileActivity_ = detail::contentUnavailable(
      QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("No File Activity"),
      QStringLiteral("No referenced files or file changes were found in this session."), language_);
  noFileActivity_->setContentsMargins(0, 48, 0, 48);
  filesLayout_->addWidget(references_);
  filesLayout_->addWidget(edits_);
  filesLayout_->addWidget(noFileActivity_);

  messagesPage_ = new QWidget;
  auto* messagesLayout = new QVBoxLayout(messagesPage_);
  messagesLayout->setContentsMargins(0, 20, 0, 0);
  messagesLayout->setSpacing(10);
  filterBar_ = new DetailMessageFilterBar(*environment_.platform.clipboard,
                                          *environment_.platform.fileDialog, *environment_.clock,
                                          messagesPage_);
  loadingLine_ = setLabel(new detail::SymbolLabel(QString(), QString(), messagesPage_),
                          QStringLiteral("Loading messages..."), language_);
  loadingLine_->setTextFont(detail::font(detail::TextStyle::caption));
  loadingLine_->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  noMatching_ = detail::contentUnavailable(
      QStringLiteral("text.magnifyingglass"), QStringLiteral("No Matching Messages"),
      QStringLiteral("Try a different message search or role filter."), language_, messagesPage_);
  noMatching_->setContentsMargins(0, 24, 0, 24);
  auto* fixedPart = new QVBoxLayout;
  fixedPart->setContentsMargins(28, 0, 28, 0);
  fixedPart->setSpacing(10);
  fixedPart->addWidget(filterBar_);
  fixedPart->addWidget(loadingLine_);
  fixedPart->addWidget(noMatching_);
  messagesLayout->addLayout(fixedPart);
  messageList_ =
      new MessageListView(*environment_.platform.clipboard, *environment_.clock, messagesPage_);
  messagesLayout->addWidget(messageList_, 1);

  // Tab pages in the order of DetailTab.
  tabs_->addWidget(overviewPage_);
  tabs_->addWidget(filesPage_);
  tabs_->addWidget(messagesPage_);
  pages_->addWidget(sessionPage);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pages_);

  overviewAndFilesTimer_ = new QTimer(this);
  overviewAndFilesTimer_->setSingleShot(true);
  overviewAndFilesTimer_->setInterval(0);
  connect(overviewAndFilesTimer_, &QTimer::timeout, this,
          [this] { renderOverviewAndFilesIfDue(); });
  tabPicker_->onSelect = [this](DetailTab tab) { selectTab(tab); };
  filterBar_->onQueryChanged = [this](QString query) {
    state_.messageSearchQuery = std::move(query);
    renderMessages();
  };
  filterBar_->onKindFilterChanged = [this](DetailMessageKindFilter filter) {
    state_.messageKindFilter = filter;
    renderMessages();
  };
  // The parts built above in English take the pane's language.
  relabel(this, language_);
  render();
}

DetailView::~DetailView() = default;

QWidget* DetailView::scrollingPage(QVBoxLayout*& contentLayout) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  style::showFocusRing(scroll);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* content = new QWidget;
  content->setMaximumWidth(1180);
  contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(28, 20, 28, 20);
  contentLayout->setSpacing(18);
  // The holder gives the content the height its width needs, at the top; a
  // layout aligned within it would be held to the height of its widest
  // shape, and a text wrapped over more lines cut.
  auto* holder = new QWidget;
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(content, 1, Qt::AlignTop);
  holderLayout->addStretch(0);
  scroll->setWidget(holder);
  return scroll;
}

namespace {

bool sameSession(const std::optional<AgentSession>& a, const std::optional<AgentSession>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || sameShownSession(*a, *b);
}

// Everything the pane draws from its arguments; the callbacks are made anew
// for every update and draw nothing.
bool showsTheSame(const DetailView::Arguments& a, const DetailView::Arguments& b) {
  return sameSession(a.session, b.session) && a.isLoadingDetails == b.isLoadingDetails &&
         a.showsTokenStats == b.showsTokenStats && a.isFavorite == b.isFavorite &&
         a.isPinned == b.isPinned && a.isArchived == b.isArchived && a.note == b.note &&
         a.fileEdits == b.fileEdits && a.canLoadMoreMessages == b.canLoadMoreMessages &&
         a.isLoadingMoreMessages == b.isLoadingMoreMessages &&
         a.isLoadingAllMessages == b.isLoadingAllMessages &&
         a.suggestedMessageSearchQuery == b.suggestedMessageSearchQuery &&
         a.focusedMessage == b.focusedMessage;
}

}  // namespace

void DetailView::update(Arguments arguments, AppLanguage language) {
  // Most changes of the window leave the pane's inputs as they were (each
  // keystroke in the session search does): drawing every shown message
  // again for those held up typing.
  const bool switched = language != language_;
  const bool unchanged = !switched && showsTheSame(arguments_, arguments);
  arguments_ = std::move(arguments);
  language_ = language;
  if (unchanged) return;
  tabPicker_->setLanguage(language);
  // Every text built once, on every tab (a hidden one is drawn on the next
  // turn): the switch must not wait for the tab to be opened.
  if (switched) relabel(this, language);
  render();
}

QString DetailView::messageSearchText() const { return state_.messageSearchQuery; }

QWidget* DetailView::currentTabPage() const { return tabs_->currentWidget(); }

bool DetailView::showsEmptyState() const { return pages_->currentIndex() == 0; }

bool DetailView::showsLoadingLine() const { return !loadingLine_->isHidden(); }

bool DetailView::showsNoMatchingMessages() const { return !noMatching_->isHidden(); }

template <class Widget>
Widget* DetailView::drawn(Widget* widget) {
  renderOverviewAndFilesIfDue();
  return widget;
}

bool DetailView::showsNoFileActivity() { return !drawn(noFileActivity_)->isHidden(); }

SessionHeaderView* DetailView::header() { return drawn(header_); }

SessionNoteView* DetailView::noteView() { return drawn(noteView_); }

SessionFileListView* DetailView::referencesView() { return drawn(references_); }

SessionFileListView* DetailView::editsView() { return drawn(edits_); }

void DetailView::selectTab(DetailTab tab) {
  if (tab != DetailTab::messages) renderOverviewAndFilesIfDue();
  state_.chooseTab(tab);
  tabPicker_->setSelection(tab);
  tabs_->setCurrentIndex(static_cast<int>(tab));
  queueScroll();
}

void DetailView::render() {
  const Arguments& a = arguments_;
  if (a.onReadWholeMessage)
    messageList_->setWholeTextReader(
        [this](const ConversationMessage& message,
               std::function<void(ServiceResult<QString>)> done) {
          // The newest arguments' session: the list reads only its own.
          if (arguments_.session && arguments_.onReadWholeMessage)
            arguments_.onReadWholeMessage(*arguments_.session, message, std::move(done));
        });
  else
    messageList_->setWholeTextReader(nullptr);
  state_.setInputs(a.session, a.suggestedMessageSearchQuery, a.focusedMessage);
  if (const auto asked = state_.takeSuggestionToMatch(); asked && a.session)
    matchSuggestion(*asked);
  if (!a.session) {
    pages_->setCurrentIndex(0);
    visibleMessages_.clear();
    if (preparations_) preparations_->cancel();
    if (suggestionMatches_) suggestionMatches_->cancel();
    pendingFor_.reset();
    return;
  }
  pages_->setCurrentIndex(1);
  tabPicker_->setSelection(state_.selectedTab);
  tabs_->setCurrentIndex(static_cast<int>(state_.selectedTab));
  if (state_.selectedTab == DetailTab::messages) {
    // A click on a long session drew both at once, over 50 ms; the hidden
    // tabs can wait for the next turn of the loop, and for the messages of a
    // session still loading: they are drawn once, for the loaded session,
    // unless one of them is chosen first.
    renderMessages();
    if (awaitsConversation())
      overviewAndFilesDue_ = true;
    else
      renderOverviewAndFilesLater();
  } else {
    // The messages first: the overview and files draw from what their
    // preparation read.
    renderMessages();
    renderOverviewAndFiles();
  }
}

// A session just picked holds the index's stand-ins until its conversation
// lands, most often a moment later: drawing the hidden tabs for the stand-ins
// only to draw them again then added to a pick's longest stall.
bool DetailView::awaitsConversation() const {
  return arguments_.session && arguments_.isLoadingDetails &&
         arguments_.session->loadedConversationCount() == 0;
}

void DetailView::renderOverviewAndFilesLater() {
  overviewAndFilesDue_ = true;
  // A timer, not a queued call: queued calls run in the same pass as the
  // draw of the messages and the paint that follows it, one long stall.
  if (!overviewAndFilesTimer_->isActive()) overviewAndFilesTimer_->start();
}

void DetailView::renderOverviewAndFilesIfDue() {
  if (overviewAndFilesDue_) renderOverviewAndFiles();
}

// A callback that calls the newest arguments' own, so an update that draws
// nothing again still has its callbacks take effect.
std::function<void(QString)> DetailView::forward(
    std::function<void(QString)> Arguments::*callback) {
  return [this, callback](QString id) {
    if (const auto& call = arguments_.*callback) call(std::move(id));
  };
}

void DetailView::renderOverviewAndFiles() {
  if (!arguments_.session) return;
  const Arguments& a = arguments_;
  const AgentSession& session = *a.session;
  // The summary reads every loaded message: it comes with the messages'
  // preparation, and waits for one under way. The files are the core's,
  // handed over with the session.
  const LoadedMessageTable* table =
      prepared_ && prepared_->table->describes(session, language_) ? prepared_->table.get()
                                                                   : nullptr;
  if (!table && pendingFor_) {
    overviewAndFilesDue_ = true;
    // Until then the marks and the note are drawn at once: another
    // session's must not stay under this one's name (a note typed there was
    // saved to this session), nor a mark wait seconds to show. The summary
    // stays as drawn for this session's earlier messages, or waits.
    if (overviewSession_ && overviewSession_->id == session.id) {
      drawOverviewAndFiles(session, std::nullopt);
    } else {
      drawOverviewAndFiles(session, std::nullopt, true);
      // Nothing is said of the file activity before the messages are read.
      noFileActivity_->setVisible(false);
    }
    return;
  }
  overviewAndFilesDue_ = false;
  std::optional<LocalSessionSummary> summary;
  if (table)
    summary = table->summary;
  else if (!preparations_ || preparesAtOnce(session.messages, offThreadFrom_))
    summary = LocalSessionSummary(session);
  drawOverviewAndFiles(session, std::move(summary));
}

void DetailView::drawOverviewAndFiles(const AgentSession& session,
                                      std::optional<LocalSessionSummary> summary,
                                      bool summaryAwaited) {
  const QList<SessionFileReference>& references = session.mentions.files;
  const Arguments& a = arguments_;
  overviewSession_ = session;
  header_->setInputs({language_, session, a.showsTokenStats, a.isFavorite, a.isPinned, a.isArchived,
                      a.note, a.fileEdits, a.canLoadMoreMessages, a.isLoadingAllMessages,
                      forward(&Arguments::onLoadAllMessages), forward(&Arguments::onTogglePinned),
                      forward(&Arguments::onToggleFavorite), forward(&Arguments::onToggleArchive),
                      std::move(summary), summaryAwaited});
  noteView_->setNote(a.note);
  references_->setLanguage(language_);
  edits_->setLanguage(language_);
  references_->setReferences(references, session.projectPath());
  edits_->setEdits(a.fileEdits, session.projectPath());
  // Nothing is said of the files before the messages are read.
  noFileActivity_->setVisible(references.isEmpty() && a.fileEdits.isEmpty());
}

void DetailView::prepareOn(platform::Executor& executor, qsizetype offThreadFrom) {
  offThreadFrom_ = offThreadFrom;
  preparations_ = std::make_unique<platform::LatestResult<std::optional<PreparedMessages>>>(executor);
  suggestionMatches_ = std::make_unique<platform::LatestResult<bool>>(executor);
  filterBar_->buildOn(executor, offThreadFrom);
  header_->actions().buildOn(executor, offThreadFrom);
}

bool DetailView::isPreparingMessages() const { return pendingFor_.has_value(); }

void DetailView::matchSuggestion(const DetailPaneState::SuggestionToMatch& asked) {
  const AgentSession& session = *arguments_.session;
  if (!suggestionMatches_ || preparesAtOnce(session.messages, offThreadFrom_)) {
    state_.applySuggestionMatch(asked, DetailPaneState::suggestionMatches(session, asked.query));
    return;
  }
  suggestionMatches_->request(
      [session, query = asked.query] { return DetailPaneState::suggestionMatches(session, query); },
      [this, asked](bool matches) {
        const DetailTab before = state_.selectedTab;
        state_.applySuggestionMatch(asked, matches);
        if (state_.selectedTab != before && arguments_.session) selectTab(state_.selectedTab);
      });
}

void DetailView::renderMessages() {
  if (!arguments_.session) return;
  const AgentSession& session = *arguments_.session;
  MessagePreparationInputs inputs{session,
                                  state_.messageKindFilter,
                                  state_.messageSearchQuery,
                                  arguments_.focusedMessage,
                                  *environment_.timeZone,
                                  language_,
                                  prepared_ ? prepared_->table : nullptr,
                                  // Rows estimated at the list's width as it stands; a
                                  // list at another width when they land estimates again.
                                  messageList_->rowMetrics()};
  // The same messages asked again (a mark, the footer's state): drawn from
  // the preparation at hand.
  if (pendingFor_ && pendingFor_->asksAsMuchAs(inputs)) {
    loadingLine_->setVisible(arguments_.isLoadingDetails);
    return;
  }
  if (preparedFor_ && preparedFor_->asksAsMuchAs(inputs)) {
    // Back to what shows (a search typed and taken back): nothing to wait for.
    if (pendingFor_) {
      preparations_->cancel();
      pendingFor_.reset();
    }
    showPreparedMessages();
    return;
  }
  if (!preparations_ || preparesAtOnce(session.messages, offThreadFrom_)) {
    if (preparations_) preparations_->cancel();
    pendingFor_.reset();
    prepared_ = prepareMessages(inputs);
    preparedFor_ = std::move(inputs);
    showPreparedMessages();
    return;
  }
  pendingFor_ = inputs;
  loadingLine_->setVisible(arguments_.isLoadingDetails);
  // Another session's messages do not stay on screen under this one's
  // header while its own are prepared.
  if (prepared_ && prepared_->sessionID != session.id) {
    auto shown = std::pair{std::exchange(prepared_, std::nullopt),
                           std::exchange(preparedFor_, std::nullopt)};
    visibleMessages_.clear();
    MessageListView::Content empty;
    empty.sessionID = session.id;
    empty.language = language_;
    messageList_->setContent(std::move(empty));
    noMatching_->setVisible(false);
    // Nor are they copied or exported under its name from the bar.
    filterBar_->setInputs({session.title, safeMarkdownFileName(session.title),
                           state_.messageSearchQuery, state_.messageKindFilter, {}, {}, 0, 0,
                           session.conversationMessageCount(), language_, std::nullopt});
    platform::letGoInBackground(std::move(shown));
  }
  preparations_->request(
      [inputs = std::move(inputs)](const platform::SupersededFlag& superseded) {
        return prepareMessages(inputs, &superseded);
      },
      [this](std::optional<PreparedMessages> prepared) {
        if (!prepared || !pendingFor_) {
          platform::letGoInBackground(std::move(prepared));
          return;
        }
        // What showed is let go once nothing on this thread holds it.
        auto shown = std::pair{std::exchange(prepared_, std::move(prepared)),
                               std::exchange(preparedFor_, std::move(pendingFor_))};
        pendingFor_.reset();
        showPreparedMessages();
        platform::letGoInBackground(std::move(shown));
        if (overviewAndFilesDue_ && !awaitsConversation()) {
          // Shown now, or on a later turn while the messages are what shows.
          if (state_.selectedTab == DetailTab::messages)
            renderOverviewAndFilesLater();
          else
            renderOverviewAndFiles();
        }
      });
}

void DetailView::showPreparedMessages() {
  if (!arguments_.session || !prepared_) return;
  const Arguments& a = arguments_;
  const AgentSession& session = *a.session;
  const PreparedMessages& prepared = *prepared_;
  visibleMessages_ = prepared.visible;
  const qint64 visibleCount = visibleMessages_.size();

  filterBar_->setInputs({session.title, safeMarkdownFileName(session.title),
                         state_.messageSearchQuery, state_.messageKindFilter,
                         prepared.table->messages(), visibleMessages_, visibleCount, visibleCount,
                         session.conversationMessageCount(), language_, prepared.table->counts});
  loadingLine_->setVisible(a.isLoadingDetails);
  noMatching_->setVisible(visibleMessages_.isEmpty() && !prepared.table->messages().isEmpty());

  MessageListView::Content content;
  content.sessionID = prepared.sessionID;
  content.language = language_;
  content.messages = prepared.visible;
  content.shapes = prepared.shapes;
  content.positions = prepared.positions;
  content.rows = std::exchange(prepared_->rows, nullptr);
  const QDateTime now = environment_.clock->now();
  const QLocale locale = tamsel::app::locale(language_);
  for (const MessageDaySection& run : prepared.runs)
    content.runs.append({run.title(now, locale, language_), static_cast<int>(run.count)});
  content.focusedMessageIDs = prepared.focusedMessageIDs;
  if (a.canLoadMoreMessages) {
    const QString id = session.id;
    content.footer = LoadMoreMessagesView::Inputs{visibleCount,
                                                  session.conversationMessageCount(),
                                                  a.isLoadingMoreMessages,
                                                  a.isLoadingAllMessages,
                                                  true,
                                                  [this, id] {
                                                    if (arguments_.onLoadMoreMessages)
                                                      arguments_.onLoadMoreMessages(id);
                                                  },
                                                  [this, id] {
                                                    if (arguments_.onLoadAllMessages)
                                                      arguments_.onLoadAllMessages(id);
                                                  }};
  }
  messageList_->setContent(std::move(content));
  queueScroll();
}

void DetailView::queueScroll() {
  // A preparation under way queues its own scroll when it lands.
  if (!arguments_.session || !prepared_ || pendingFor_) return;
  const auto target = state_.pendingScroll(prepared_->visibleKey, prepared_->scrollTarget,
                                           arguments_.focusedMessage);
  if (!target) return;
  // After this update has been laid out, as a queued block on the main thread.
  QTimer::singleShot(0, this, [this, id = *target] { messageList_->scrollToMessage(id); });
}

}  // namespace tamsel::app
