/*
 * Exercises DetailView and the widgets under it (filter bar, message list, bubbles, header and
 * files page) through a Harness of fake platform services, a manual clock and callbacks that log
 * their calls. Most tests build an AgentSession, hand it in through DetailView::Arguments with the
 * constructor or update, and then read back the pane state, the visible messages and the built
 * widgets. Work done off the GUI thread goes through a ManualExecutor given to prepareOn, whose
 * pending jobs the tests run in chosen orders to check that only the newest request lands. The
 * MessageListView tests build the list alone from a Content of messages and day runs, to check
 * lazy bubble building, estimated row heights and keyboard focus.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimeZone>
#include <QToolButton>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Platform/FakePlatform.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Support/L10n.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/DetailTabPicker.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/Detail/SessionFilesViews.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "Views/Shared/Style/Motion.h"
#include "Views/Shared/Layout/TextFit.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "detail_test_support.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using testing::timedMessage;

// Times are taken in UTC from seconds since the epoch, so day separators and shown times do not
// depend on the machine's time zone.
QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// The session the built-in smoke test hosts.
AgentSession smokeSession() {
  AgentSession s;
  s.id = "smoke-session";
  s.rawID = "smoke-session";
  s.agent = CodeAgent::codex;
  s.projectID = "/Users/example/workspace/tamsel";
  s.title = "Smoke search navigation";
  s.summary = "Search result navigation smoke";
  s.model = "gpt-5-codex";
  s.updatedAt = at(1700000000);
  // The stored count matches the three messages loaded, and the two tool calls are m2 and m3.
  s.messageCount = 3;
  s.toolCallCount = 2;
  // All three messages fall within seconds of each other, so they share one day run.
  s.messages = {
      timedMessage("m1", MessageRole::assistant, "Reviewed the implementation plan.",
                   at(1700000001)),
      timedMessage("m2", MessageRole::tool, "cmake --build build", at(1700000002),
                   QString("exec_command")),
      timedMessage("m3", MessageRole::tool, "git diff --check", at(1700000003),
                   QString("exec_command")),
  };
  return s;
}

// Owns what the views write into: fake services whose clipboard and file dialog the tests read, a
// manual clock fixed at noon UTC that tests advance for timed marks, and calls, the log each
// callback appends to in click order.
struct Harness {
  platform::FakePlatformServices fakes;
  // The clock moves only when a test advances it, so a copy mark's timeout is checked to the
  // millisecond.
  platform::ManualClock clock{QDateTime(QDate(2023, 11, 15), QTime(12, 0), Qt::UTC)};
  QStringList calls;

  // The clock is passed by address, so the harness must outlive every view built from its
  // environment.
  DetailView::Environment environment() { return {fakes.services(), &clock, QTimeZone("UTC")}; }
  // Each callback logs its kind and the session id, such as more smoke-session, so a test can
  // compare the exact sequence of clicks.
  DetailView::Arguments arguments(std::optional<AgentSession> session) {
    DetailView::Arguments a;
    a.session = std::move(session);
    a.onUpdateNote = [this](QString id, QString note) { calls << "note " + id + " " + note; };
    a.onTogglePinned = [this](QString id) { calls << "pin " + id; };
    a.onToggleFavorite = [this](QString id) { calls << "favorite " + id; };
    a.onToggleArchive = [this](QString id) { calls << "archive " + id; };
    a.onLoadMoreMessages = [this](QString id) { calls << "more " + id; };
    a.onLoadAllMessages = [this](QString id) { calls << "all " + id; };
    return a;
  }
};

TEST(DetailView, SmokeFixtureExposesItsIdentifiers) {
  Harness h;
  auto args = h.arguments(smokeSession());
  // The suggestion selects Messages and fills the search because m2 and m3 match it.
  args.suggestedMessageSearchQuery = "exec_command git";
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(1120, 720);
  view.show();
  // Each id must be both a widget's objectName, or the view's own, and the identifier of an
  // accessibility marker; detail-message-m3 exists only because m3 is visible and built.
  for (const char* id : {"detail-view", "detail-message-search-field", "detail-message-m3"}) {
    const bool named = view.objectName() == id || view.findChild<QWidget*>(id) != nullptr;
    EXPECT_TRUE(named) << id;
    bool marked = false;
    for (auto* marker : view.findChildren<platform::AccessibilityMarkerView*>())
      marked = marked || marker->identifier() == id;
    EXPECT_TRUE(marked) << id;
  }
  // Every kind filter has a chip named from its raw value, including kinds that no message here
  // has.
  for (const char* raw : {"all", "user", "assistant", "text", "reasoning", "tool", "command"})
    EXPECT_NE(view.findChild<QWidget*>(QString("detail-message-kind-") + raw), nullptr) << raw;
  EXPECT_EQ(view.state().selectedTab, DetailTab::messages);
  EXPECT_EQ(view.messageSearchText(), "exec_command git");
  EXPECT_EQ(view.filterBar()->searchField()->text(), "exec_command git");
  // Both commands mention a search term; only m1 is hidden.
  ASSERT_EQ(view.visibleMessages().size(), 2);
  QApplication::processEvents();
}

// A Codex or OpenCode session is indexed as a preview: its stored count is
// 1 whatever its length. Loaded, every figure beside its messages counts
// the messages loaded, and a tool summary says its tool and count in words.
TEST(DetailView, ALoadedPreviewIsCountedByItsMessagesAndItsToolSummaryInWords) {
  Harness h;
  AgentSession s = smokeSession();
  // The stored count says 1 while three messages are loaded; each figure beside the messages must
  // count the loaded three.
  s.messageCount = 1;
  s.messages = {
      timedMessage("m1", MessageRole::user, "Fix the tokenizer", at(1700000001)),
      timedMessage("m2", MessageRole::assistant, "Done.", at(1700000002)),
      timedMessage("m3", MessageRole::tool, "toolSummaryCount=17", at(1700000003),
                   QString("exec_command")),
  };
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(900, 700);
  view.show();
  auto* bar = view.filterBar();
  EXPECT_EQ(bar->chip(DetailMessageKindFilter::all)->count(), 3);
  EXPECT_EQ(bar->countSummary(), "3 of 3 messages shown");
  bar->searchField()->setText("tokenizer");
  // With a search, the summary counts the matches with the total after a middle dot, U+00B7, and
  // uses the singular for one match.
  EXPECT_EQ(bar->countSummary(), "1 of 1 match shown \u00B7 3 messages in all");
  bar->searchField()->clear();

  struct Case {
    AppLanguage language;
    const char* words;
  };
  // For each language the bubble's text is the tool summary phrased in words, and Copy puts that
  // phrase, not the raw toolSummaryCount text, on the clipboard.
  for (const Case& c : {Case{AppLanguage::english, "exec_command was called 17 times"},
                        Case{AppLanguage::simplifiedChinese, "exec_command 调用了 17 次"}}) {
    // Only the language changes; events are processed so the relabelled bubble is the one looked
    // up.
    view.update(h.arguments(s), c.language);
    QApplication::processEvents();
    MessageBubbleView* bubble = view.messageList()->bubble("m3");
    ASSERT_NE(bubble, nullptr);
    auto* text = bubble->findChild<MessageBodyText*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QString::fromUtf8(c.words));
    bubble->copyButton()->click();
    EXPECT_EQ(h.fakes.clipboard->text(), QString::fromUtf8(c.words));
  }

  view.selectTab(DetailTab::overview);
  QApplication::processEvents();
  ASSERT_NE(view.header(), nullptr);
  ASSERT_FALSE(view.header()->pills().isEmpty());
  // The first Overview pill shows 3, the loaded messages, not the stored count of 1.
  EXPECT_EQ(view.header()->pills().front()->pill().value, "3");
}

TEST(DetailView, WithoutSessionShowsOnlyTheEmptyState) {
  Harness h;
  DetailView view(h.arguments(std::nullopt), AppLanguage::english, h.environment());
  // Without a session only the empty state shows, though the view still carries its detail-view
  // identifier.
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.objectName(), "detail-view");
  view.update(h.arguments(smokeSession()), AppLanguage::english);
  EXPECT_FALSE(view.showsEmptyState());
  // A session given later starts on Messages with the filter on All and all three messages shown.
  EXPECT_EQ(view.state().selectedTab, DetailTab::messages);
  EXPECT_EQ(view.state().messageKindFilter, DetailMessageKindFilter::all);
  EXPECT_EQ(view.visibleMessages().size(), 3);
}

TEST(DetailView, MessagesTabStatesAndFooter) {
  Harness h;
  AgentSession s = smokeSession();
  s.messageCount = 1;  // the stored count lags behind the loaded messages
  auto args = h.arguments(s);
  // isLoadingDetails shows the loading line above the messages; canLoadMoreMessages gives the
  // footer its buttons.
  args.isLoadingDetails = true;
  args.canLoadMoreMessages = true;
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(900, 700);
  view.show();
  EXPECT_TRUE(view.showsLoadingLine());
  EXPECT_FALSE(view.showsNoMatchingMessages());
  LoadMoreMessagesView* footer = view.messageList()->footer();
  // The footer counts the three loaded messages, not the stored 1.
  EXPECT_EQ(footer->line(), "3 of 3 messages shown");
  footer->loadMoreButton()->click();
  footer->loadAllButton()->click();
  // Each footer button calls its callback with the session id, in click order.
  EXPECT_EQ(h.calls, QStringList({"more smoke-session", "all smoke-session"}));

  args.isLoadingDetails = false;
  // Loading all swaps the loading line for the footer's progress, and both buttons are disabled
  // while it runs.
  args.isLoadingAllMessages = true;
  view.update(args, AppLanguage::english);
  EXPECT_FALSE(view.showsLoadingLine());
  EXPECT_TRUE(footer->showsProgress());
  EXPECT_FALSE(footer->loadMoreButton()->isEnabled());
  EXPECT_FALSE(footer->loadAllButton()->isEnabled());

  // A search that matches nothing: the "No Matching Messages" state.
  view.filterBar()->searchField()->setText("zebra");
  EXPECT_TRUE(view.showsNoMatchingMessages());
  // Zero matches take the plural noun, and the total of loaded messages still follows the dot.
  EXPECT_EQ(view.filterBar()->countSummary(), "0 of 0 matches shown \u00B7 3 messages in all");

  // No loaded messages: the bar alone, without the "No Matching" state.
  s.messages.clear();
  args.session = s;
  view.update(args, AppLanguage::english);
  // With nothing loaded the no-match state stays off, even with the zebra search still typed.
  EXPECT_FALSE(view.showsNoMatchingMessages());
}

TEST(DetailView, ChipsAndSessionChangeResetTheFilter) {
  Harness h;
  DetailView view(h.arguments(smokeSession()), AppLanguage::english, h.environment());
  DetailMessageFilterBar* bar = view.filterBar();
  EXPECT_EQ(bar->chip(DetailMessageKindFilter::all)->count(), 3);
  EXPECT_EQ(bar->chip(DetailMessageKindFilter::tool)->count(), 2);
  // No message is of the text kind, so its chip counts 0 but stays enabled.
  EXPECT_EQ(bar->chip(DetailMessageKindFilter::text)->count(), 0);
  EXPECT_TRUE(bar->chip(DetailMessageKindFilter::text)->isEnabled());
  bar->chip(DetailMessageKindFilter::tool)->click();
  bar->chip(DetailMessageKindFilter::tool)->click();  // never toggles off
  EXPECT_EQ(view.state().messageKindFilter, DetailMessageKindFilter::tool);
  EXPECT_EQ(view.visibleMessages().size(), 2);
  EXPECT_TRUE(bar->chip(DetailMessageKindFilter::tool)->isSelected());

  // Files is chosen before another session arrives, to show the chosen tab survives the change
  // while the filter does not.
  view.selectTab(DetailTab::files);
  AgentSession other = smokeSession();
  other.id = "codex:other";
  view.update(h.arguments(other), AppLanguage::english);
  // The new session resets the filter to All.
  EXPECT_EQ(view.state().messageKindFilter, DetailMessageKindFilter::all);
  EXPECT_EQ(view.state().selectedTab, DetailTab::files);
}

TEST(DetailView, FocusMarksEveryMatchingBubble) {
  Harness h;
  auto args = h.arguments(smokeSession());
  // The focus points at m1 with the hint git; the hint becomes the search, which hides m1, and
  // every visible bubble that matches it is marked.
  args.focusedMessage = SecurityNavigationTarget{"smoke-session", QString("m1"), QString("git")};
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  // The query "git" leaves m3 visible; m1 is hidden by the search.
  ASSERT_NE(view.messageList()->bubble("m3"), nullptr);
  EXPECT_TRUE(view.messageList()->bubble("m3")->isFocused());
  EXPECT_EQ(view.messageList()->bubble("m1"), nullptr);
}

TEST(MessageBubble, CollapsesLongMessagesAndCopiesTheWholeText) {
  Harness h;
  QString longText;
  // Thirty lines, well beyond the eight a collapsed bubble shows.
  for (int i = 0; i < 30; ++i) longText += QString("line %1\n").arg(i);
  AgentSession s = smokeSession();
  s.messages = {timedMessage("long", MessageRole::tool, longText, at(1700000001), QString("read")),
                timedMessage("short", MessageRole::user, "hi", at(1700000002))};
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  MessageListView* list = view.messageList();
  MessageBubbleView* bubble = list->bubble("long");
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->isLongMessage());
  // shownLineLimit is 8 while collapsed and 0 once expanded, meaning no limit.
  EXPECT_EQ(bubble->shownLineLimit(), 8);
  const int collapsedHeight = bubble->height();
  // The first tool button is the expand toggle and the last is Copy, as the later lookups rely on.
  auto* expand = bubble->findChildren<QToolButton*>().first();
  EXPECT_EQ(expand->text(), "Show full");
  expand->click();
  bubble = list->bubble("long");
  EXPECT_EQ(bubble->shownLineLimit(), 0);
  EXPECT_EQ(expand->text(), "Collapse");
  EXPECT_GT(bubble->height(), collapsedHeight);
  EXPECT_FALSE(list->bubble("short")->isLongMessage());

  // Copy: the full text, the mark for one second from the first press.
  auto* copy = bubble->findChildren<QToolButton*>().last();
  copy->click();
  EXPECT_EQ(h.fakes.clipboard->text(), longText);
  EXPECT_TRUE(bubble->didCopy());
  // A second press 500 ms later does not restart the mark: at 1000 ms from the first press it has
  // gone.
  h.clock.advance(500ms);
  copy->click();
  h.clock.advance(500ms);
  EXPECT_FALSE(bubble->didCopy());

  // The flags belong to the message, not the widget: a rebuild keeps them.
  AgentSession more = s;
  more.messages.append(timedMessage("later", MessageRole::assistant, "x", at(1700000003)));
  // A rebuild with one more message keeps the long bubble expanded, since the flag is kept per
  // message.
  view.update(h.arguments(more), AppLanguage::english);
  ASSERT_NE(list->bubble("long"), nullptr);
  EXPECT_TRUE(list->bubble("long")->isExpanded());

  // Another session whose message ids repeat shows its own messages, collapsed.
  AgentSession other = more;
  other.id = "codex:other";
  other.messages[0].text = longText + "other";
  // The same id under another session shows the new text and starts collapsed, so the flag is kept
  // per session as well.
  view.update(h.arguments(other), AppLanguage::english);
  ASSERT_NE(list->bubble("long"), nullptr);
  EXPECT_FALSE(list->bubble("long")->isExpanded());
  EXPECT_EQ(list->bubble("long")->message().text, longText + "other");
}

// Builds count lines of the form line i, each ending in a newline.
QString linesOfText(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QString("line %1\n").arg(i);
  return text;
}

// The icon is rendered at 16 pixels and its ink read by testing::inkOf.
QColor iconInk(QToolButton* button) { return testing::inkOf(button->icon().pixmap(16, 16)); }

TEST(MessageBubble, ActionSymbolsTakeTheColoursOfTheirBubble) {
  // A light palette is set for the test's scope, so the expected colours below come from it.
  testing::ScopedApplicationPalette light(testing::lightPalette());
  Harness h;
  AgentSession s = smokeSession();
  s.messages = {timedMessage("mine", MessageRole::user, linesOfText(30), at(1700000001)),
                timedMessage("theirs", MessageRole::assistant, linesOfText(30), at(1700000002))};
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 1600);
  view.show();
  // The palette is read after the light one was applied, so the expected colours match what the
  // bubbles use.
  const QPalette palette = QApplication::palette();
  struct Case {
    const char* id;
    QColor copy;
    QColor expand;
  };
  // On the accent fill the symbols are white; elsewhere secondary and the
  // accent as its text reads on the window.
  const Case cases[] = {
      {"mine", Qt::white, Qt::white},
      {"theirs", palette.color(QPalette::PlaceholderText),
       style::legible(palette.color(QPalette::Highlight), palette)},
  };
  // Both bubbles hold 30 lines, so each shows an expand button beside Copy.
  for (const Case& c : cases) {
    MessageBubbleView* bubble = view.messageList()->bubble(c.id);
    ASSERT_NE(bubble, nullptr) << c.id;
    EXPECT_TRUE(testing::looksLike(iconInk(bubble->copyButton()), c.copy)) << c.id;
    QToolButton* expand = bubble->findChildren<QToolButton*>().first();
    EXPECT_TRUE(testing::looksLike(iconInk(expand), c.expand)) << c.id;
  }
}

TEST(MessageBubble, FollowsALiveSwitchToADarkPalette) {
  testing::ScopedApplicationPalette light(testing::lightPalette());
  Harness h;
  AgentSession s = smokeSession();
  s.messages = {timedMessage("theirs", MessageRole::assistant, "Done.", at(1700000002))};
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  MessageBubbleView* bubble = view.messageList()->bubble("theirs");
  ASSERT_NE(bubble, nullptr);

  // The dark palette is applied while the view is shown, and the same bubble pointer is checked
  // afterwards, so the colours must follow without a rebuild.
  testing::ScopedApplicationPalette dark(testing::darkPalette());
  const QPalette palette = QApplication::palette();
  auto* time = bubble->findChild<QLabel*>("detail-message-time");
  ASSERT_NE(time, nullptr);
  // Lightness above 128 of 255 means light text, readable on the dark background.
  EXPECT_GT(time->palette().color(QPalette::WindowText).lightness(), 128);
  EXPECT_TRUE(
      testing::looksLike(iconInk(bubble->copyButton()), palette.color(QPalette::PlaceholderText)));
}

TEST(MessageBubble, OpensAndClosesWithMotionWhenMotionIsOn) {
  // Motion is forced on for the test's scope whatever the system setting, so expanding and
  // collapsing animate.
  motion::Override moving(true);
  Harness h;
  AgentSession s = smokeSession();
  s.messages = {
      timedMessage("long", MessageRole::tool, linesOfText(40), at(1700000001), QString("read")),
      timedMessage("after", MessageRole::assistant, "next", at(1700000002))};
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 1400);
  view.show();
  MessageListView* list = view.messageList();
  MessageBubbleView* bubble = list->bubble("long");
  ASSERT_NE(bubble, nullptr);
  const int collapsed = bubble->height();
  QToolButton* expand = bubble->findChildren<QToolButton*>().first();

  expand->click();
  // The height starts where it was and moves; the next bubble follows it.
  EXPECT_TRUE(bubble->isAnimating());
  // Right after the click the height has not moved from its collapsed value.
  EXPECT_EQ(bubble->height(), collapsed);
  // finishAnimation jumps to the end state so the result can be checked without waiting.
  bubble->finishAnimation();
  EXPECT_FALSE(bubble->isAnimating());
  const int expanded = bubble->height();
  EXPECT_GT(expanded, collapsed);
  EXPECT_EQ(bubble->shownLineLimit(), 0);
  // The next bubble starts at or below the expanded bubble's bottom, so the rows below followed
  // the height.
  EXPECT_GE(list->bubble("after")->geometry().top(), bubble->geometry().bottom());

  // The second click collapses; it also starts from the current height, the expanded one.
  expand->click();
  EXPECT_TRUE(bubble->isAnimating());
  EXPECT_EQ(bubble->height(), expanded);
  bubble->finishAnimation();
  EXPECT_EQ(bubble->height(), collapsed);
  EXPECT_EQ(bubble->shownLineLimit(), 8);
  EXPECT_GE(list->bubble("after")->geometry().top(), bubble->geometry().bottom());
}

TEST(MessageListView, GlidesToAFarMessageAndEndsCentredOnIt) {
  motion::Override moving(true);
  Harness h;
  AgentSession s = smokeSession();
  s.messages.clear();
  // 3000 messages, far more than the list ever builds at once.
  for (int i = 0; i < 3000; ++i)
    s.messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                   QString("Message number %1").arg(i), at(1700000000 + i)));
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  MessageListView* list = view.messageList();
  // scrollToMessage reports whether the id was found; with motion on, the list glides to the far
  // message.
  ASSERT_TRUE(list->scrollToMessage("m2400"));
  EXPECT_TRUE(list->isScrolling());
  list->finishScrolling();
  EXPECT_FALSE(list->isScrolling());
  MessageBubbleView* target = list->bubble("m2400");
  ASSERT_NE(target, nullptr);
  const int viewportHeight = list->viewport()->height();
  // The centre must lie within a quarter of the viewport height of its middle, e.g. 350 ± 175
  // pixels for a 700-pixel viewport.
  EXPECT_NEAR(target->geometry().center().y(), viewportHeight / 2, viewportHeight / 4);
  // Under 120 bubbles built of 3000 rows: only those near the viewport.
  EXPECT_LT(list->builtRowCount(), 120);
}

TEST(MessageFilterBarViewOnDisplay, KindChipsShowTabFocusSelectedOrNot) {
  Harness h;
  DetailView view(h.arguments(smokeSession()), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  view.activateWindow();
  // Keyboard focus needs an active window, so the test waits for the window manager to activate
  // it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  DetailMessageFilterBar* bar = view.filterBar();
  for (DetailMessageKindFilter filter :
       {DetailMessageKindFilter::all, DetailMessageKindFilter::tool}) {
    MessageKindChip* chip = bar->chip(filter);
    const QImage unfocused = chip->grab().toImage();
    // Tab focus must draw a visible ring: the grab has to differ from the unfocused one, for the
    // selected All chip and the unselected tool chip alike.
    chip->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(chip->hasFocus());
    EXPECT_NE(chip->grab().toImage(), unfocused) << rawValue(filter).toStdString();
    chip->clearFocus();
  }
}

TEST(MessageFilterBarView, CopyAndExportFeedback) {
  Harness h;
  DetailView view(h.arguments(smokeSession()), AppLanguage::english, h.environment());
  DetailMessageFilterBar* bar = view.filterBar();
  // Copy puts exactly the bar's Markdown summary of the visible messages on the clipboard.
  bar->copyVisibleMessages();
  EXPECT_EQ(h.fakes.clipboard->text(), bar->markdownSummary());
  EXPECT_TRUE(bar->didCopyMessages());
  // As with a bubble's copy, a second press at 500 ms does not extend the mark past 1000 ms from
  // the first.
  h.clock.advance(500ms);
  bar->copyVisibleMessages();
  h.clock.advance(500ms);
  EXPECT_FALSE(bar->didCopyMessages());

  tamsel::testing::TempDir dir;
  const QString target = QString::fromStdString((dir.path() / "out.md").string());
  // The file dialog answers the target path first, then a cancel for the second export.
  h.fakes.fileDialog->answers = {target, std::nullopt};
  bar->exportVisibleMessages();
  // The proposed name is the session title followed by Visible Messages.md.
  EXPECT_EQ(h.fakes.fileDialog->requests.last().proposedNameOrAcceptLabel,
            "Smoke search navigation Visible Messages.md");
  ASSERT_TRUE(bar->exportStatus().has_value());
  EXPECT_EQ(*bar->exportStatus(), ExportStatus::exported("Visible messages exported"));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), bar->markdownSummary());
  bar->exportVisibleMessages();  // cancelled: the earlier status goes
  EXPECT_FALSE(bar->exportStatus().has_value());

  // A folder that does not exist makes the write fail; the status becomes an error whose English
  // text starts with Export failed:.
  h.fakes.fileDialog->answers = {
      QString::fromStdString((dir.path() / "missing" / "x.md").string())};
  bar->exportVisibleMessages();
  ASSERT_TRUE(bar->exportStatus().has_value());
  EXPECT_TRUE(bar->exportStatus()->isError);
  EXPECT_TRUE(bar->exportStatus()->text(AppLanguage::english).startsWith("Export failed: "));
}

// Built on the executor, Copy and Export put the same Markdown in the
// clipboard and the file as built at once, of the messages shown at the
// click; the newest click of each wins, and nothing is written before.
TEST(MessageFilterBarView, CopyAndExportBuiltOffTheGuiThread) {
  Harness h;
  platform::ManualExecutor executor;
  DetailView view(h.arguments(std::nullopt), AppLanguage::english, h.environment());
  // From here each build of messages or Markdown waits until the test runs the executor.
  view.prepareOn(executor, 0);
  view.update(h.arguments(smokeSession()), AppLanguage::english);
  // Runs the preparation of the session's messages, so the bar has a summary to compare with.
  executor.runAll();
  DetailMessageFilterBar* bar = view.filterBar();
  const QString all = bar->markdownSummary();
  ASSERT_TRUE(all.contains("## "));

  bar->copyVisibleMessages();
  bar->searchField()->setText("git diff");
  // Runs only the newest job, the search's preparation, leaving the earlier copy job pending.
  executor.runAt(executor.pendingCount() - 1);  // the search's preparation
  const QString searched = bar->markdownSummary();
  ASSERT_NE(searched, all);
  EXPECT_TRUE(h.fakes.clipboard->text().isEmpty()) << "nothing copied before it is built";
  bar->copyVisibleMessages();
  // Two copies pending: the first asked before the search, the second after it.
  ASSERT_EQ(executor.pendingCount(), 2);
  // The newer copy runs first and fills the clipboard with the searched Markdown.
  ASSERT_TRUE(executor.runAt(1));
  EXPECT_EQ(h.fakes.clipboard->text(), searched);
  EXPECT_TRUE(bar->didCopyMessages());
  // The older copy, run last, must not overwrite the newer one.
  ASSERT_TRUE(executor.runNext());
  EXPECT_EQ(h.fakes.clipboard->text(), searched) << "the older copy was dropped";

  tamsel::testing::TempDir dir;
  const QString target = QString::fromStdString((dir.path() / "out.md").string());
  h.fakes.fileDialog->answers = {target, std::nullopt};
  // The dialog answers at once, but the file is written only when its Markdown has been built on
  // the executor.
  bar->exportVisibleMessages();
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(bar->exportStatus().has_value());
  bar->searchField()->clear();
  bar->exportVisibleMessages();  // cancelled: the chosen file is still written
  // Both jobs run: the first writes the Markdown of the messages shown at its click, the searched
  // ones, and the cancelled second writes nothing.
  executor.runAll();
  ASSERT_TRUE(bar->exportStatus().has_value());
  EXPECT_EQ(*bar->exportStatus(), ExportStatus::exported("Visible messages exported"));
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), searched);
}

TEST(MessageListView, BuildsBubblesOnlyNearTheViewport) {
  Harness h;
  AgentSession s = smokeSession();
  s.messages.clear();
  // 5000 messages a minute apart span several days, so day separators add rows.
  for (int i = 0; i < 5000; ++i)
    s.messages.append(timedMessage(
        QString("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
        QString("Message number %1 about the parser").arg(i), at(1700000000 + i * 60)));
  s.messageCount = 5000;
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  MessageListView* list = view.messageList();
  // More rows than messages: the separators are rows too.
  EXPECT_GT(list->rowCount(), 5000);
  EXPECT_LT(list->builtRowCount(), 120);
  ASSERT_TRUE(list->scrollToMessage("m2500"));
  MessageBubbleView* target = list->bubble("m2500");
  ASSERT_NE(target, nullptr);
  const int centre = target->geometry().center().y();
  EXPECT_NEAR(centre, list->viewport()->height() / 2, list->viewport()->height() / 4);
  // m0 lies far above the view, so its bubble is not built.
  EXPECT_EQ(list->bubble("m0"), nullptr);
  EXPECT_LT(list->builtRowCount(), 120);
  // Scrolled to the end, the last message is built and the built count stays under 120.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  EXPECT_NE(list->bubble("m4999"), nullptr);
  EXPECT_LT(list->builtRowCount(), 120);
}

// However short the view (a large scale on a small screen leaves a few
// lines), a list once laid out asks for no further layout and builds no
// further bubble while nothing happens; scrolled, it settles again.
TEST(MessageListView, SettlesAtEveryViewHeight) {
  Harness h;
  QList<ConversationMessage> messages;
  for (int i = 0; i < 200; ++i)
    messages.append(timedMessage(QString("m%1").arg(i),
                                 i % 2 ? MessageRole::assistant : MessageRole::user,
                                 QString("Message %1 about the parser's retry policy").arg(i),
                                 at(1700000000 + i * 60)));
  // Counts layout requests on the viewport and children added to it, that is new bubbles, while
  // installed on the application.
  struct Requests final : QObject {
    QWidget* viewport = nullptr;
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
      const bool made = event->type() == QEvent::ChildAdded && watched == viewport;
      // Both kinds of event count as the list still working; any of them after settling fails the
      // check.
      if ((event->type() == QEvent::LayoutRequest && watched == viewport) || made) ++count;
      // Returning false only counts events and never stops them.
      return false;
    }
  };
  // Heights either side of 300 pixels, and very short ones where only a few lines show.
  for (const int height : {60, 150, 250, 299, 301, 450, 600, 900}) {
    SCOPED_TRACE(height);
    MessageListView list(*h.fakes.clipboard, h.clock);
    list.resize(700, height);
    list.show();
    MessageListView::Content content;
    content.sessionID = QStringLiteral("s1");
    content.messages = messages;
    content.runs = {{QStringLiteral("Today"), int(messages.size())}};
    list.setContent(content);
    Requests requests;
    requests.viewport = list.viewport();
    qApp->installEventFilter(&requests);
    for (const int scrolled : {0, 1, 3}) {
      // At 0, 1/4 and 3/4 of the scroll range.
      list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() * scrolled / 4);
      // Settling takes a few passes: each built bubble asks once.
      for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
      // Counted only after settling, so any request now means the list keeps asking.
      requests.count = 0;
      for (int pass = 0; pass < 50; ++pass) QCoreApplication::processEvents();
      EXPECT_EQ(requests.count, 0) << "scrolled " << scrolled << "/4";
    }
    // Removed before requests is destroyed at the end of the iteration, since the application
    // holds its address.
    qApp->removeEventFilter(&requests);
  }
}

// A search or filter that changes which messages show moves the bubbles of
// the messages still shown to their new rows; a bubble whose message, focus or
// session changed is built again.
TEST(MessageListView, NewContentKeepsOnlyTheBubblesThatStillDrawTheirRow) {
  Harness h;
  QList<ConversationMessage> messages;
  for (int i = 0; i < 6; ++i)
    messages.append(timedMessage(QString("m%1").arg(i), MessageRole::user,
                                 QString("Message %1").arg(i), at(1700000000 + i)));
  // One day run holding every shown message, with the focused ids as given.
  const auto content = [](QString session, QList<ConversationMessage> shown,
                          QSet<QString> focused = {}) {
    MessageListView::Content c;
    c.sessionID = std::move(session);
    c.runs = {{QStringLiteral("Today"), int(shown.size())}};
    c.messages = std::move(shown);
    c.focusedMessageIDs = std::move(focused);
    return c;
  };
  MessageListView list(*h.fakes.clipboard, h.clock);
  list.resize(900, 1200);
  list.show();
  // The tall list builds every bubble, so each one's pointer can be kept.
  list.setContent(content("s1", messages));
  const QPointer<MessageBubbleView> first = list.bubble("m0");
  const QPointer<MessageBubbleView> third = list.bubble("m2");
  const QPointer<MessageBubbleView> fourth = list.bubble("m3");
  const QPointer<MessageBubbleView> fifth = list.bubble("m4");
  ASSERT_TRUE(first && third && fourth && fifth);

  QList<ConversationMessage> changed = messages;
  // Removing m1 leaves m0, m2, m3, m4, m5 at indices 0 to 4, so changed[2] is m3.
  changed.removeAt(1);                              // m1 filtered out
  changed[2].text = "Edited text";                  // m3 reloaded with new text
  list.setContent(content("s1", changed, {"m4"}));  // m4 now a match
  // Deferred deletes are flushed so dropped bubbles are destroyed and their QPointers read null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // m0 and m2 keep their bubbles; m2 moved up into the row m1 left.
  EXPECT_EQ(list.bubble("m0"), first.data());
  EXPECT_EQ(list.bubble("m2"), third.data());
  EXPECT_GT(third->geometry().top(), 0);
  EXPECT_LT(third->geometry().top(), list.bubble("m3")->geometry().top());
  // m3's text changed and m4's focus changed, so both bubbles were built again.
  EXPECT_TRUE(fourth.isNull());
  EXPECT_EQ(list.bubble("m3")->message().text, "Edited text");
  EXPECT_TRUE(fifth.isNull());
  EXPECT_TRUE(list.bubble("m4")->isFocused());
  EXPECT_EQ(list.bubble("m1"), nullptr);

  list.setContent(content("s2", changed, {"m4"}));  // the same ids in another session
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Every bubble is built again under another session, even where the ids repeat.
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(third.isNull());
  EXPECT_NE(list.bubble("m0"), nullptr);
}

// Rows estimated and placed off the window's thread are taken as they come at
// the list's width and estimated again at another: either way the list lies
// as one that estimated its rows itself, before and after scrolling.
TEST(MessageListView, PreparedRowsLieAsTheListsOwn) {
  Harness h;
  QList<ConversationMessage> messages;
  for (int i = 0; i < 300; ++i)
    messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                 QString("A note on the parser. ").repeated(1 + i % 23) +
                                     QString("\nline").repeated(i % 5),
                                 at(1700000000 + i)));
  // With metrics, shapes and rows are made ahead as off the window's thread, by
  // fillMessageListRows for runs of 120 and 180; without them the list estimates its own rows.
  const auto content = [&](std::optional<MessageRowMetrics> metrics) {
    MessageListView::Content c;
    c.sessionID = QStringLiteral("s1");
    c.messages = messages;
    c.runs = {{QStringLiteral("Today"), 120}, {QStringLiteral("Yesterday"), 180}};
    if (metrics) {
      for (const ConversationMessage& m : messages)
        c.shapes.append(messageShape(m, chatKind(m), AppLanguage::english));
      c.rows = std::make_shared<MessageListRows>();
      fillMessageListRows({120, 180}, int(messages.size()), *c.rows, &c.shapes, metrics);
    }
    return c;
  };
  // Records the scroll range at the start and after each jump, with whether m150 is built, as a
  // fingerprint of the layout to compare lists by.
  const auto lie = [](MessageListView& list) {
    QList<int> scroll{list.verticalScrollBar()->maximum()};
    for (const int value : {3000, 9000, 1000}) {
      list.verticalScrollBar()->setValue(value);
      scroll << list.verticalScrollBar()->maximum() << (list.bubble("m150") != nullptr);
    }
    return scroll;
  };
  MessageListView own(*h.fakes.clipboard, h.clock);
  own.resize(700, 500);
  own.show();
  own.setContent(content(std::nullopt));
  const QList<int> expected = lie(own);
  MessageRowMetrics narrower = own.rowMetrics();
  // Sets both perLine entries to 3, so these metrics differ from the list's own and its rows must
  // be estimated again.
  narrower.perLine[0] = narrower.perLine[1] = 3;
  for (const auto& [name, metrics] :
       {std::pair{"at its width", own.rowMetrics()}, std::pair{"at another", narrower}}) {
    SCOPED_TRACE(name);
    MessageListView list(*h.fakes.clipboard, h.clock);
    list.resize(700, 500);
    list.show();
    list.setContent(content(metrics));
    EXPECT_EQ(lie(list), expected);
  }
}

// A long list estimates its rows again off the window's thread when its width
// changes: meanwhile it keeps the heights it had, and once the new ones land
// it is as tall as the new width makes it, the message at the view's top
// still there.
TEST(MessageListView, ALongListsRowsAreEstimatedAgainAtANewWidth) {
  Harness h;
  QList<ConversationMessage> messages;
  // 2500 messages, above the count from which rows are estimated off the window's thread.
  for (int i = 0; i < 2500; ++i)
    messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                 QString("The retry policy moves into the network layer. ")
                                     .repeated(3 + i % 7),
                                 at(1700000000 + i)));
  MessageListView list(*h.fakes.clipboard, h.clock);
  list.resize(1000, 500);
  list.show();
  MessageListView::Content content;
  content.sessionID = QStringLiteral("s1");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), int(messages.size())}};
  list.setContent(content);
  QScrollBar* bar = list.verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  // Returns the id of the built bubble that spans the viewport's top edge, or an empty string.
  const auto atTop = [&] {
    for (MessageBubbleView* bubble : list.builtBubbles())
      if (bubble->geometry().top() <= 0 && bubble->geometry().bottom() > 0)
        return bubble->message().id;
    return QString();
  };
  const QString topMessage = atTop();
  ASSERT_FALSE(topMessage.isEmpty());
  // The scroll range at the wide width, the baseline for the narrow one.
  const int wide = bar->maximum();

  // At this width the texts take about half as many lines again.
  list.resize(420, 500);
  // Right after the resize the range has grown by less than a quarter, since rows kept their old
  // heights.
  EXPECT_LT(bar->maximum(), wide * 5 / 4) << "the rows out of reach keep their heights at once";
  // Waits up to 10 seconds for the new estimates to land and the range to pass 4/3 of the wide
  // one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > wide * 4 / 3; }, 10000))
      << bar->maximum() << " of " << wide;
  // The message at the view's top before the resize is still there once the heights changed.
  EXPECT_EQ(atTop(), topMessage);
}

// Either side of the count from which a list's rows are estimated off the
// window's thread, a new width ends with the rows as the width makes them and
// the message at the top kept.
TEST(MessageListView, AListAtEitherSideOfTheOffThreadBoundReEstimatesAtANewWidth) {
  Harness h;
  // One day's separator and the messages.
  for (const int rows : {1999, 2000}) {
    SCOPED_TRACE(rows);
    QList<ConversationMessage> messages;
    // rows - 1 messages plus the one day separator give exactly rows rows: 1998 + 1 = 1999 and
    // 1999 + 1 = 2000.
    for (int i = 0; i < rows - 1; ++i)
      messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                   QString("The retry policy moves into the network layer. ")
                                       .repeated(3 + i % 7),
                                   at(1700000000 + i)));
    MessageListView list(*h.fakes.clipboard, h.clock);
    list.resize(1000, 500);
    list.show();
    MessageListView::Content content;
    content.sessionID = QStringLiteral("s1");
    content.messages = messages;
    content.runs = {{QStringLiteral("Today"), int(messages.size())}};
    list.setContent(content);
    ASSERT_EQ(list.rowCount(), rows);
    QScrollBar* bar = list.verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const QString topMessage = [&] {
      for (MessageBubbleView* bubble : list.builtBubbles())
        if (bubble->geometry().top() <= 0 && bubble->geometry().bottom() > 0)
          return bubble->message().id;
      return QString();
    }();
    ASSERT_FALSE(topMessage.isEmpty());
    const int wide = bar->maximum();
    // At this width the texts take about half as many lines again: a short
    // list at once, a long one once its estimates land.
    list.resize(420, 500);
    // 1999 rows stay under the bound and are estimated again at once; 2000 reach it, so at first
    // the range barely grows.
    if (rows < 2000)
      EXPECT_GT(bar->maximum(), wide * 4 / 3);
    else
      EXPECT_LT(bar->maximum(), wide * 5 / 4);
    // Either way the range ends above 4/3 of the wide one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > wide * 4 / 3; }, 10000))
        << bar->maximum() << " of " << wide;
    // The top message survives the new estimate on both sides of the bound.
    MessageBubbleView* top = list.bubble(topMessage);
    ASSERT_NE(top, nullptr);
    EXPECT_LE(top->geometry().top(), 0);
    EXPECT_GT(top->geometry().bottom(), 0);
  }
}

// A new width, or a jump far down, lays out the rows on screen at once and
// the rest of the reach on a later turn; rows kept built beyond the view
// stay hidden until laid out at the list's width: whatever shows lies in
// order, none over another.
TEST(MessageListView, ANewWidthOrAJumpLaysOutTheRowsOnScreenFirst) {
  Harness h;
  QList<ConversationMessage> messages;
  for (int i = 0; i < 600; ++i)
    messages.append(
        timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                     QString("The retry policy moves into the network layer. ").repeated(1 + i % 5),
                     at(1700000000 + i)));
  MessageListView list(*h.fakes.clipboard, h.clock);
  list.resize(1000, 500);
  list.show();
  MessageListView::Content content;
  content.sessionID = QStringLiteral("s1");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), int(messages.size())}};
  list.setContent(content);
  QScrollBar* bar = list.verticalScrollBar();
  // Rectangles of built bubbles not hidden, sorted by their top edge.
  const auto shown = [&] {
    QList<QRect> places;
    for (MessageBubbleView* bubble : list.builtBubbles())
      if (!bubble->isHidden()) places << bubble->geometry();
    std::sort(places.begin(), places.end(),
              [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    return places;
  };
  // True when each shown bubble starts below the bottom of the one before it, so none overlaps
  // another.
  const auto inOrder = [](const QList<QRect>& places) {
    for (qsizetype i = 1; i < places.size(); ++i)
      if (places[i].top() <= places[i - 1].bottom()) return false;
    return true;
  };
  // True only when there is at least one shown bubble and each touches the viewport.
  const auto onScreenOnly = [&](const QList<QRect>& places) {
    for (const QRect& place : places)
      if (place.bottom() < 0 || place.top() >= list.viewport()->height()) return false;
    return !places.isEmpty();
  };
  // Some shown bubble lies off screen, meaning the rest of the reach was laid out.
  const auto beyondScreen = [&] { return !onScreenOnly(shown()); };
  // Waits for the first full layout before any step.
  ASSERT_TRUE(QTest::qWaitFor(beyondScreen, 5000));

  struct Step {
    const char* name;
    std::function<void()> act;
  };
  for (const Step& step : {Step{"narrower", [&] { list.resize(600, 500); }},
                           Step{"a jump", [&] { bar->setValue(bar->maximum() / 2); }},
                           Step{"wider", [&] { list.resize(900, 500); }},
                           Step{"a jump to the end", [&] { bar->setValue(bar->maximum()); }}}) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(QTest::qWaitFor(beyondScreen, 5000)) << "the reach laid out before the step";
    step.act();
    // Read at once after the step, before a later turn: only rows on screen may show.
    const QList<QRect> now = shown();
    EXPECT_TRUE(onScreenOnly(now));
    EXPECT_TRUE(inOrder(now));
    ASSERT_TRUE(QTest::qWaitFor(beyondScreen, 5000)) << "the rest of the reach laid out";
    EXPECT_TRUE(inOrder(shown()));
    for (MessageBubbleView* bubble : list.builtBubbles()) {
      if (!bubble->isHidden()) {
        // Each shown bubble is the viewport's width less 56 pixels, so none keeps the width from
        // before a resize.
        EXPECT_EQ(bubble->width(), list.viewport()->width() - 56);
      }
    }
  }
}

// A search typed while a long list's estimates for its new width are still
// being made: the late estimates are dropped, and the keyboard stays on its
// message, in view.
TEST(MessageListView, ASearchTypedWhileANewWidthsEstimatesAreMadeKeepsTheKeyboardsMessage) {
  Harness h;
  QList<ConversationMessage> messages;
  // Messages with i % 3 == 0 mention the retry policy and are the ones the search keeps.
  for (int i = 0; i < 2500; ++i)
    messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                 QString(i % 3 ? "The cache key. " : "The retry policy. ")
                                     .repeated(3 + i % 7),
                                 at(1700000000 + i)));
  MessageListView list(*h.fakes.clipboard, h.clock);
  list.resize(1000, 500);
  list.show();
  MessageListView::Content content;
  content.sessionID = QStringLiteral("s1");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), int(messages.size())}};
  list.setContent(content);
  ASSERT_TRUE(list.scrollToMessage("m1200"));
  list.finishScrolling();
  // Down gives the keyboard a message near m1200; it must be one the search keeps.
  QTest::keyClick(&list, Qt::Key_Down);
  const QString current = list.currentMessageID();
  ASSERT_FALSE(current.isEmpty());
  const int index = current.mid(1).toInt();
  ASSERT_EQ(index % 3, 0) << "a message the search keeps";

  // 2500 messages are over the bound, so this resize starts estimating rows off the window's
  // thread.
  list.resize(420, 500);
  QList<ConversationMessage> found;
  for (const ConversationMessage& message : messages)
    if (message.text.contains("retry")) found.append(message);
  MessageListView::Content searched = content;
  searched.messages = found;
  searched.runs = {{QStringLiteral("Today"), int(found.size())}};
  // The search lands while those estimates are out, so they no longer match the rows shown.
  list.setContent(searched);
  // Past the dropped estimates' landing.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // The keyboard's message is unchanged and its bubble intersects the viewport.
  EXPECT_EQ(list.currentMessageID(), current);
  MessageBubbleView* bubble = list.bubble(current);
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(list.viewport()->rect().intersects(bubble->geometry()));
}

// Show full and Collapse by keys on a long message at the end of a long
// list, its rows above only estimated: the keyboard stays on the message's
// button, in view, through both.
TEST(MessageListView, ShowFullAndCollapseAtTheEndOfALongListKeepTheKeyboardInView) {
  Harness h;
  QString longText;
  for (int i = 0; i < 40; ++i) longText += QString("line %1 of the test run's output\n").arg(i);
  QList<ConversationMessage> messages;
  // The long message sits third from the end, above two short ones.
  for (int i = 0; i < 2500; ++i)
    messages.append(timedMessage(QString("m%1").arg(i), MessageRole::assistant,
                                 i == 2497 ? longText
                                           : QString("The retry policy. ").repeated(3 + i % 7),
                                 at(1700000000 + i)));
  MessageListView list(*h.fakes.clipboard, h.clock);
  list.resize(700, 500);
  list.show();
  list.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&list));
  MessageListView::Content content;
  content.sessionID = QStringLiteral("s1");
  content.messages = messages;
  content.runs = {{QStringLiteral("Today"), int(messages.size())}};
  list.setContent(content);
  list.setFocus();
  QApplication::processEvents();
  // End goes to m2499, then Up twice to m2498 and m2497; each scroll is finished before the next
  // key.
  for (const auto key : {Qt::Key_End, Qt::Key_Up, Qt::Key_Up}) {
    QTest::keyClick(&list, key);
    list.finishScrolling();
  }
  ASSERT_EQ(list.currentMessageID(), "m2497");
  // Right moves the keyboard into the bubble's buttons, Show full first.
  QTest::keyClick(&list, Qt::Key_Right);
  auto* button = qobject_cast<QToolButton*>(QApplication::focusWidget());
  ASSERT_NE(button, nullptr);
  ASSERT_EQ(button->text(), "Show full");
  // Return toggles: Collapse after the first press, Show full after the second.
  for (const QString& after : {QString("Collapse"), QString("Show full")}) {
    SCOPED_TRACE(after.toStdString());
    QTest::keyClick(button, Qt::Key_Return);
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_EQ(focused, button);
    EXPECT_EQ(button->text(), after);
    // The button's rectangle is mapped into the viewport to check it lies wholly in view.
    const QRect shown(button->mapTo(list.viewport(), QPoint()), button->size());
    EXPECT_TRUE(list.viewport()->rect().contains(shown))
        << shown.y() << " in " << list.viewport()->height();
    EXPECT_EQ(list.currentMessageID(), "m2497");
  }
  // Left takes the keyboard back from the button to the list, still on m2497.
  QTest::keyClick(button, Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), &list);
  EXPECT_EQ(list.currentMessageID(), "m2497");
  MessageBubbleView* bubble = list.bubble("m2497");
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(list.viewport()->rect().intersects(bubble->geometry()));
}

TEST(DetailView, QueuedScrollCentresTheBestMatchFarDown) {
  Harness h;
  AgentSession s = smokeSession();
  s.messages.clear();
  for (int i = 0; i < 3000; ++i)
    s.messages.append(timedMessage(
        QString("m%1").arg(i), MessageRole::assistant,
        i == 2400 ? QString("the needle and the parser") : QString("parser note %1").arg(i),
        at(1700000000 + i)));
  auto args = h.arguments(s);
  // Every message holds parser, and only m2400 also holds needle.
  args.suggestedMessageSearchQuery = "needle parser";
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  // Every message matches "parser"; the one with both words is the target.
  EXPECT_EQ(view.visibleMessages().size(), 3000);
  // Not built yet: the scroll to it is queued, not run in the constructor.
  EXPECT_EQ(view.messageList()->bubble("m2400"), nullptr);
  QApplication::processEvents();  // the scroll runs from the queue
  MessageBubbleView* target = view.messageList()->bubble("m2400");
  ASSERT_NE(target, nullptr);
  const int viewportHeight = view.messageList()->viewport()->height();
  // Once the queued scroll ran, m2400 is centred within a quarter of the viewport height.
  EXPECT_NEAR(target->geometry().center().y(), viewportHeight / 2, viewportHeight / 4);
}

// Prepared on an executor, the newest request wins: a search typed on while
// an earlier one is still out shows only the last, whatever order the work
// ends in; until then the list keeps what it showed, and another session's
// messages never stay under a new session.
TEST(DetailView, MessagesPreparedOffTheGuiThreadShowOnlyTheNewestRequest) {
  Harness h;
  platform::ManualExecutor executor;
  AgentSession s = smokeSession();
  s.messages.clear();
  // Messages an hour apart span 40 hours, crossing two midnights, so three days. retry is in m3,
  // m13, m23 and m33; needle only in m23.
  for (int i = 0; i < 40; ++i)
    s.messages.append(timedMessage(QString("m%1").arg(i),
                                   i % 2 ? MessageRole::assistant : MessageRole::user,
                                   i == 23       ? QString("the retry policy, the needle")
                                   : i % 10 == 3 ? QString("the retry policy %1").arg(i)
                                                 : QString("parser note %1").arg(i),
                                   at(1700000000 + i * 3600)));
  DetailView view(h.arguments(std::nullopt), AppLanguage::english, h.environment());
  view.prepareOn(executor, 0);
  view.resize(1000, 800);
  view.show();
  view.update(h.arguments(s), AppLanguage::english);
  // update returns before anything is drawn, the preparation waiting on the executor.
  EXPECT_TRUE(view.isPreparingMessages());
  EXPECT_EQ(view.messageList()->rowCount(), 0) << "nothing drawn on the GUI thread";
  // A single preparation job was queued for the session.
  EXPECT_EQ(executor.runAll(), 1);
  EXPECT_FALSE(view.isPreparingMessages());
  ASSERT_EQ(view.visibleMessages().size(), 40);
  // Three days of messages: each run under its separator.
  EXPECT_EQ(view.messageList()->rowCount(), 40 + 3);
  // The even-numbered messages are user messages: 20 of 40.
  EXPECT_EQ(view.filterBar()->count(DetailMessageKindFilter::user), 20);

  view.filterBar()->searchField()->setText("retry");
  view.filterBar()->searchField()->setText("needle");
  // Two searches typed: two preparations pending, retry then needle.
  ASSERT_EQ(executor.pendingCount(), 2);
  EXPECT_EQ(view.visibleMessages().size(), 40) << "the shown list stays until the newest lands";
  // The newest, needle, runs first and shows only m23.
  ASSERT_TRUE(executor.runAt(1));
  QStringList shown;
  for (const ConversationMessage& m : view.visibleMessages()) shown << m.id;
  EXPECT_EQ(shown, QStringList{"m23"});
  EXPECT_NE(view.messageList()->bubble("m23"), nullptr);
  // The older retry search lands afterwards and is dropped.
  ASSERT_TRUE(executor.runNext());
  EXPECT_EQ(view.visibleMessages().size(), 1) << "the older search was dropped";
  EXPECT_EQ(view.filterBar()->searchField()->text(), "needle");

  // The search's scroll is queued when its result lands.
  view.filterBar()->searchField()->setText("retry");
  executor.runAll();
  // retry matches m3, m13, m23 and m33.
  EXPECT_EQ(view.visibleMessages().size(), 4);
  QApplication::processEvents();
  // After the queued scroll, m33 is among the built bubbles.
  ASSERT_NE(view.messageList()->bubble("m33"), nullptr);

  AgentSession other = s;
  other.id = "other-session";
  // The first five messages span five hours across one midnight, so two day runs: 5 + 2 rows.
  other.messages = s.messages.mid(0, 5);
  view.update(h.arguments(other), AppLanguage::english);
  EXPECT_TRUE(view.isPreparingMessages());
  EXPECT_EQ(view.messageList()->rowCount(), 0) << "the previous session's messages are gone";
  EXPECT_FALSE(view.showsNoMatchingMessages());
  executor.runAll();
  EXPECT_EQ(view.visibleMessages().size(), 5) << "another session starts without a search";
  EXPECT_EQ(view.messageList()->rowCount(), 5 + 2);

  // A mark or the footer's state asks nothing new.
  auto marked = h.arguments(other);
  // A mark alone asks for no new preparation, so nothing is queued.
  marked.isFavorite = true;
  view.update(marked, AppLanguage::english);
  EXPECT_FALSE(executor.hasPending());
}

// A shown pane that prepares every session's messages on `executor`.
std::unique_ptr<DetailView> preparingPane(Harness& h, platform::Executor& executor) {
  auto view = std::make_unique<DetailView>(h.arguments(std::nullopt), AppLanguage::english,
                                           h.environment());
  // prepareOn runs before any session arrives, so the first session is prepared on the executor
  // too.
  view->prepareOn(executor, 0);
  view->resize(1000, 800);
  view->show();
  return view;
}

// The overview's pin button, as it reads.
QStringList pinMarks(DetailView& view) {
  QStringList marks;
  // Collects buttons whose text starts with Pin, which reads Pin or Pinned.
  for (QPushButton* button : view.findChildren<QPushButton*>())
    if (button->text().startsWith("Pin")) marks << button->text();
  return marks;
}

// While the next session's messages are prepared, nothing of the session
// before stays under its header on any tab: its note would be saved to the
// next session, its marks toggled on it, its messages copied in its name.
TEST(DetailView, ASessionStillPreparingShowsNothingOfThePreviousOne) {
  struct Case {
    const char* name;
    DetailTab tab;
  };
  for (const Case& c : {Case{"overview", DetailTab::overview}, Case{"messages", DetailTab::messages},
                        Case{"files", DetailTab::files}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    platform::ManualExecutor executor;
    auto pane = preparingPane(h, executor);
    DetailView& view = *pane;
    AgentSession first = smokeSession();
    auto a = h.arguments(first);
    // The first session is noted and pinned, so any of its state leaking to the next session would
    // show.
    a.note = "note of the first";
    a.isPinned = true;
    view.update(a, AppLanguage::english);
    executor.runAll();
    view.selectTab(c.tab);
    QApplication::processEvents();

    AgentSession next = smokeSession();
    next.id = "next-session";
    next.title = "The next session";
    next.messages = {timedMessage("n1", MessageRole::user, "only the next", at(1700000100))};
    auto b = h.arguments(next);
    b.note = "note of the next";
    // The next session is neither pinned nor yet prepared when the tab under test is left.
    view.update(b, AppLanguage::english);
    QApplication::processEvents();
    ASSERT_TRUE(view.isPreparingMessages());

    // The overview is selected whatever tab the case started on, to read its note and pin.
    view.selectTab(DetailTab::overview);
    EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), "note of the next");
    EXPECT_EQ(pinMarks(view), QStringList{"Pin"});
    // The copy of visible messages while preparing; its job is the newest pending one.
    view.filterBar()->copyVisibleMessages();
    // The copy's Markdown must hold neither the first session's message nor its title.
    ASSERT_TRUE(executor.runAt(executor.pendingCount() - 1)) << "the copy's Markdown";
    EXPECT_FALSE(h.fakes.clipboard->text().contains("Reviewed the implementation plan."))
        << h.fakes.clipboard->text().toStdString();
    EXPECT_FALSE(h.fakes.clipboard->text().contains(first.title));
    // The header's own copy takes the conversation shown under it whole.
    QPushButton* copy = view.header()->button("detail-header-copy-markdown");
    ASSERT_NE(copy, nullptr);
    // The header's copy, clicked while preparing, queues its own job, the newest pending.
    copy->click();
    ASSERT_TRUE(executor.runAt(executor.pendingCount() - 1)) << "the header's Markdown";
    EXPECT_TRUE(h.fakes.clipboard->text().contains("only the next"))
        << h.fakes.clipboard->text().toStdString();

    // Once every pending job ran, a fresh copy holds the next session's messages, and the note
    // still belongs to it.
    executor.runAll();
    QApplication::processEvents();
    view.filterBar()->copyVisibleMessages();
    executor.runAll();
    EXPECT_TRUE(h.fakes.clipboard->text().contains("only the next"));
    EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), "note of the next");
  }
}

// A mark or a note changed while a refresh of the shown session is prepared
// shows at once, not when the messages land seconds later.
TEST(DetailView, AMarkDuringARefreshsPreparationShowsAtOnce) {
  Harness h;
  platform::ManualExecutor executor;
  auto pane = preparingPane(h, executor);
  DetailView& view = *pane;
  AgentSession s = smokeSession();
  view.update(h.arguments(s), AppLanguage::english);
  executor.runAll();
  view.selectTab(DetailTab::overview);
  QApplication::processEvents();

  // A refresh of the same session with one more message starts a preparation.
  s.messages.append(timedMessage("m4", MessageRole::user, "one more", at(1700000004)));
  view.update(h.arguments(s), AppLanguage::english);
  ASSERT_TRUE(view.isPreparingMessages());
  auto marked = h.arguments(s);
  marked.isPinned = true;
  marked.note = "a note written meanwhile";
  // The marks and note arrive in a second update while the first still prepares.
  view.update(marked, AppLanguage::english);
  QApplication::processEvents();
  EXPECT_EQ(pinMarks(view), QStringList{"Pinned"});
  EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), "a note written meanwhile");
  // The summary card is shown once the work has run.
  executor.runAll();
  QApplication::processEvents();
  EXPECT_EQ(view.header()->summaryCard()->isVisible(), true);
}

// Whatever changes while a session's messages are prepared (a search typed
// and taken back, a chip, a refresh of the session, another session and back,
// the pane emptied and the session picked again), what shows once the work
// has run is what the last change asks for, whatever order the work ran in.
TEST(DetailView, APreparationUnderWayFollowsEveryLaterChange) {
  Harness h;
  AgentSession s = smokeSession();
  s.messages.clear();
  for (int i = 0; i < 40; ++i)
    s.messages.append(timedMessage(QString("m%1").arg(i),
                                   i % 2 ? MessageRole::assistant : MessageRole::user,
                                   i == 23 ? QString("the needle") : QString("note %1").arg(i),
                                   at(1700000000 + i * 60)));
  // grown adds m40, a user message with a second needle, so the user chip counts 21 and a needle
  // search finds 2.
  AgentSession grown = s;
  grown.messages.append(timedMessage("m40", MessageRole::user, "a second needle", at(1700002400)));
  AgentSession other = smokeSession();
  other.id = "other-session";

  struct Case {
    const char* name;
    std::function<void(DetailView&)> change;
    int visible;
    QString first;  // the first message shown
    int users;      // the user chip's count
  };
  // Returns a change that shows session by update; the session is copied into the closure.
  const auto show = [&h](const AgentSession& session) {
    return [&h, session](DetailView& view) {
      view.update(h.arguments(session), AppLanguage::english);
    };
  };
  const Case cases[] = {
      {"a search typed and cleared",
       [](DetailView& view) {
         view.filterBar()->searchField()->setText("needle");
         view.filterBar()->searchField()->setText("");
       },
       40, "m0", 20},
      {"a search typed", [](DetailView& view) { view.filterBar()->searchField()->setText("needle"); },
       1, "m23", 20},
      {"a chip", [](DetailView& view) {
         view.filterBar()->onKindFilterChanged(DetailMessageKindFilter::assistant);
       },
       20, "m1", 20},
      {"a chip and back", [](DetailView& view) {
         view.filterBar()->onKindFilterChanged(DetailMessageKindFilter::assistant);
         view.filterBar()->onKindFilterChanged(DetailMessageKindFilter::all);
       },
       40, "m0", 20},
      {"a refresh of the session", show(grown), 41, "m0", 21},
      {"a refresh and a search", [&](DetailView& view) {
         show(grown)(view);
         view.filterBar()->searchField()->setText("needle");
       },
       2, "m23", 21},
      {"another session and back", [&](DetailView& view) {
         show(other)(view);
         show(s)(view);
       },
       40, "m0", 20},
      {"the pane emptied and the session picked again", [&](DetailView& view) {
         view.update(h.arguments(std::nullopt), AppLanguage::english);
         show(s)(view);
       },
       40, "m0", 20},
  };
  // Runs every case twice: jobs in queue order, then newest first, running the last pending job
  // until none is left.
  for (const bool newestFirst : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (newestFirst ? ", newest work first" : ""));
      platform::ManualExecutor executor;
      // The view starts on other and prepares it, so s arrives while something else was shown.
      DetailView view(h.arguments(other), AppLanguage::english, h.environment());
      view.prepareOn(executor, 0);
      view.resize(1000, 800);
      view.show();
      executor.runAll();
      // s is pending when the case's change is applied.
      view.update(h.arguments(s), AppLanguage::english);
      ASSERT_TRUE(view.isPreparingMessages());
      c.change(view);
      // The loop ends with an empty queue, so the runAll after it does nothing in that order.
      if (newestFirst)
        while (executor.hasPending()) executor.runAt(executor.pendingCount() - 1);
      executor.runAll();
      QApplication::processEvents();
      EXPECT_FALSE(view.isPreparingMessages());
      ASSERT_EQ(view.visibleMessages().size(), c.visible);
      EXPECT_EQ(view.visibleMessages().first().id, c.first);
      EXPECT_EQ(view.filterBar()->count(DetailMessageKindFilter::user), c.users);
      EXPECT_NE(view.messageList()->bubble(c.first), nullptr);
      EXPECT_EQ(view.showsNoMatchingMessages(), false);
    }
  }
}

// A session below 2,000 messages and two million characters is shown in the
// same turn; one at either bound, or above, is prepared on the executor.
// A single message of 5 MB is shown collapsed, and the list's end reaches it.
TEST(DetailView, ASessionIsPreparedAtOnceOnlyBelowBothBounds) {
  struct Case {
    const char* name;
    int messages;
    qsizetype characters;  // of the last message's text
    bool atOnce;
  };
  // Both bounds are exclusive: 2000 messages, or a message of 2,000,000 characters, goes to the
  // executor.
  const Case cases[] = {
      {"none", 0, 0, true},
      {"one", 1, 10, true},
      {"one below the count", 1999, 10, true},
      {"at the count", 2000, 10, false},
      {"above the count", 2001, 10, false},
      {"one below the characters", 1, 1999999, true},
      {"at the characters", 1, 2000000, false},
      {"a single 5 MB message", 1, 5 * 1024 * 1024, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    platform::ManualExecutor executor;
    AgentSession s = smokeSession();
    s.messages.clear();
    // Only the last message is long: c.characters - 1 x's and a closing '!', exactly c.characters
    // characters in all.
    for (int i = 0; i < c.messages; ++i)
      s.messages.append(timedMessage(
          QString("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
          i + 1 == c.messages ? QString(c.characters - 1, u'x') + u'!' : QString("note %1").arg(i),
          at(1700000000 + i)));
    DetailView view(h.arguments(std::nullopt), AppLanguage::english, h.environment());
    view.prepareOn(executor);
    view.resize(1000, 800);
    view.show();
    view.update(h.arguments(s), AppLanguage::english);
    EXPECT_EQ(view.isPreparingMessages(), !c.atOnce);
    EXPECT_EQ(executor.hasPending(), !c.atOnce);
    executor.runAll();
    QApplication::processEvents();
    EXPECT_FALSE(view.isPreparingMessages());
    ASSERT_EQ(view.visibleMessages().size(), c.messages);
    EXPECT_FALSE(view.showsNoMatchingMessages());
    // With no message there is nothing to scroll to.
    if (c.messages == 0) continue;
    MessageListView* list = view.messageList();
    QScrollBar* bar = list->verticalScrollBar();
    const QString last = QString("m%1").arg(c.messages - 1);
    ASSERT_TRUE(list->scrollToMessage(last));
    // The scroll is set to the range's end on each of five turns, as the range may change while
    // rows are laid out.
    for (int turn = 0; turn < 5; ++turn) {
      bar->setValue(bar->maximum());
      QApplication::processEvents();
    }
    MessageBubbleView* bubble = list->bubble(last);
    ASSERT_NE(bubble, nullptr);
    // A last message over 1000 characters must stay collapsed, shownLineLimit not 0.
    if (c.characters > 1000) {
      EXPECT_NE(bubble->shownLineLimit(), 0) << "a long one is collapsed";
    }
    EXPECT_LE(bubble->geometry().bottom(), list->viewport()->height())
        << "the list's end shows the last message's end";
    // When there is any range, at most 80 pixels lie between the bubble's bottom and the
    // viewport's.
    if (bar->maximum() > 0) {
      EXPECT_GE(bubble->geometry().bottom(), list->viewport()->height() - 80)
          << "nothing but the list's margin below it";
    }
  }
}

// A refresh brings the shown session again with one more message: what the
// user set up in the pane and the place they read stay as they were.
TEST(DetailView, ARefreshOfItsSessionKeepsTabFilterExpandedBubblesAndScroll) {
  Harness h;
  QString longText;
  for (int i = 0; i < 30; ++i) longText += QString("note line %1\n").arg(i);
  AgentSession s = smokeSession();
  s.messages.clear();
  // m151, an odd and so assistant message, holds the 30-line text.
  for (int i = 0; i < 300; ++i)
    s.messages.append(
        timedMessage(QString("m%1").arg(i), i % 2 ? MessageRole::assistant : MessageRole::user,
                     i == 151 ? longText : QString("note %1").arg(i), at(1700000000 + i * 60)));
  s.messageCount = 300;
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  QApplication::processEvents();
  // The assistant filter and the note search leave the 150 odd-numbered messages, m151 among them.
  view.filterBar()->onKindFilterChanged(DetailMessageKindFilter::assistant);
  view.filterBar()->onQueryChanged("note");
  // The search queues its own scroll, which runs here before m151 is scrolled to.
  QApplication::processEvents();  // the search's own scroll
  MessageListView* list = view.messageList();
  ASSERT_TRUE(list->scrollToMessage("m151"));
  MessageBubbleView* bubble = list->bubble("m151");
  ASSERT_NE(bubble, nullptr);
  bubble->findChildren<QToolButton*>().first()->click();
  // Scrolled 120 pixels past where scrollToMessage put m151, so the reading place differs from a
  // fresh scroll.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 120);
  QApplication::processEvents();
  ASSERT_NE(list->bubble("m151"), nullptr);
  const int readAt = list->bubble("m151")->geometry().top();

  s.messages.append(
      timedMessage("m300", MessageRole::assistant, "note 300", at(1700000000 + 300 * 60)));
  s.messageCount = 301;
  // The refresh is the same session with m300 added.
  view.update(h.arguments(s), AppLanguage::english);
  QApplication::processEvents();

  EXPECT_EQ(view.state().selectedTab, DetailTab::messages);
  EXPECT_EQ(view.state().messageKindFilter, DetailMessageKindFilter::assistant);
  EXPECT_EQ(view.messageSearchText(), "note");
  // 150 odd-numbered messages plus m300, an assistant message holding note: 151.
  EXPECT_EQ(view.visibleMessages().size(), 151);
  bubble = list->bubble("m151");
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->shownLineLimit(), 0) << "still expanded";
  // m151's top lies at the same pixel as before the refresh.
  EXPECT_EQ(bubble->geometry().top(), readAt);
}

TEST(DetailView, ScreenshotOfTheMessagesTab) {
  Harness h;
  AgentSession s = smokeSession();
  QString longText;
  for (int i = 1; i <= 16; ++i) longText += QString("Step %1: checked the parser output\n").arg(i);
  const QDateTime day1(QDate(2023, 11, 14), QTime(9, 0), Qt::UTC);
  const QDateTime day2(QDate(2023, 11, 15), QTime(9, 0), Qt::UTC);
  // One message of each kind across two days, with markup-like text, a long tool output and
  // Chinese text.
  s.messages = {
      timedMessage("u1", MessageRole::user, "Why does the build fail on <b>CI</b>?", day1),
      timedMessage("r1", MessageRole::assistant, "Thinking: the cache key may be stale.",
                   day1.addSecs(30)),
      timedMessage("a1", MessageRole::assistant, "The cache key omits the compiler version.",
                   day1.addSecs(60)),
      timedMessage("t1", MessageRole::tool, longText, day1.addSecs(90), QString("read_file")),
      timedMessage("c1", MessageRole::tool, "$ cmake --build build -j3", day2,
                   QString("exec_command")),
      timedMessage("s1", MessageRole::system, "Sandbox: workspace-write", day2.addSecs(30)),
      timedMessage("u2", MessageRole::user, "我们把缓存键改一下吧。", day2.addSecs(60)),
  };
  // Stored 40 of the 7 loaded, with canLoadMoreMessages set below, so the footer offers more.
  s.messageCount = 40;
  auto args = h.arguments(s);
  args.canLoadMoreMessages = true;
  // The focus on a1 has no hint, so the search stays empty.
  args.focusedMessage = SecurityNavigationTarget{"smoke-session", QString("a1"), std::nullopt};
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(1000, 1500);
  view.show();
  QApplication::processEvents();
  // The screenshot is saved under a name, and the list has built bubbles to show.
  EXPECT_FALSE(testing::saveScreenshot(view, "detail-messages-tab").isEmpty());
  EXPECT_FALSE(view.messageList()->builtBubbles().isEmpty());
}

TEST(MessageBubble, UnbrokenTextWrapsInsideTheBubbleAndSelectsAsWritten) {
  Harness h;
  QString base64;
  for (int i = 0; i < 30; ++i) base64 += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY";
  // Texts without spaces to break at: a long URL, a long hash, base64, repeated JSON and Chinese
  // written without spaces.
  const struct {
    const char* id;
    QString text;
  } cases[] = {
      {"url", "See https://github.com/example/tamsel/blob/" + QString(40, u'a') +
                  "/app/Views/Detail/MessageBubbleView.cpp?plain=1&line=" + QString(300, u'7')},
      {"hash", QString("sha256:") + QString(900, u'f')},
      {"base64", base64},
      {"json", QString(R"({"a":[1,2,3],"b":{"c":"d"}})").repeated(40)},
      {"chinese", QString("全部写在一起没有空格的中文句子").repeated(40)},
  };
  AgentSession s = smokeSession();
  s.messages.clear();
  for (const auto& c : cases)
    s.messages.append(timedMessage(c.id, MessageRole::user, c.text, at(1700000001)));
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(900, 1400);
  view.show();
  QApplication::processEvents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MessageBubbleView* bubble = view.messageList()->bubble(c.id);
    ASSERT_NE(bubble, nullptr);
    auto* text = bubble->findChild<MessageBodyText*>("detail-message-text");
    ASSERT_NE(text, nullptr);
    // Every line fits the bubble's width: nothing runs past its edge.
    EXPECT_LE(text->document()->idealWidth(), text->viewport()->width() + 1);
    // The text's right edge, mapped into the bubble, lies within the bubble's width.
    EXPECT_LE(text->mapTo(bubble, QPoint(text->width(), 0)).x(), bubble->width());
    // Selecting it all gives the message as written, without inserted breaks.
    text->selectAll();
    EXPECT_EQ(text->textCursor().selection().toPlainText(), c.text);
  }
  testing::saveScreenshot(view, "detail-messages-unbroken-text");
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app::testing {
namespace {

TEST(DetailViewTest, MarkButtonsAndTheNoteReportTheShownSession) {
  QStringList calls;
  DetailView::Arguments arguments;
  // session() from the test support gives the id codex:s1 that the callbacks report.
  arguments.session = session({message("m0", MessageRole::user, "hello")});
  arguments.note = QStringLiteral("old");
  arguments.onTogglePinned = [&](QString id) { calls.append("pin " + id); };
  arguments.onToggleFavorite = [&](QString id) { calls.append("favorite " + id); };
  arguments.onToggleArchive = [&](QString id) { calls.append("archive " + id); };
  arguments.onUpdateNote = [&](QString id, QString note) {
    calls.append("note " + id + " " + note);
  };
  DetailView view(arguments, AppLanguage::english);
  view.selectTab(DetailTab::overview);

  // Clicks in the order findChildren returns them; the log shows Pin, Favorite, Archive, then
  // Clear.
  for (QPushButton* button : view.findChildren<QPushButton*>())
    if (button->text() == "Pin" || button->text() == "Favorite" || button->text() == "Archive" ||
        button->text() == "Clear")
      button->click();
  view.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("new note"));
  // Clear reports an empty note, hence the trailing space after codex:s1; the edit then reports
  // the new note.
  EXPECT_EQ(calls, (QStringList{"pin codex:s1", "favorite codex:s1", "archive codex:s1",
                                "note codex:s1 ", "note codex:s1 new note"}));
}

TEST(DetailViewTest, TheSuggestedQueryReplacesTheSearchOnlyWhenItChanges) {
  DetailView::Arguments arguments;
  arguments.session = session();
  arguments.suggestedMessageSearchQuery = QStringLiteral("token");
  DetailView view(arguments, AppLanguage::english);
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("token"));
  auto* field = view.findChild<QLineEdit*>(QStringLiteral("detail-message-search-field"));
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("typed"));
  view.update(arguments, AppLanguage::english);  // same suggestion: the typed text stays
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("typed"));
  arguments.suggestedMessageSearchQuery = QStringLiteral("other");
  view.update(arguments, AppLanguage::english);
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("other"));
}

// The window updates the pane on every change of its own; one that leaves
// the pane's inputs as they were still hands it the newest callbacks, and a
// change of any input is drawn.
TEST(DetailViewTest, AnUpdateWithTheSameInputsKeepsTheNewCallbacks) {
  QStringList calls;
  DetailView::Arguments arguments;
  arguments.session = session({message("m0", MessageRole::user, "hello")});
  arguments.note = QStringLiteral("first note");
  arguments.onTogglePinned = [&](QString) { calls.append("old"); };
  DetailView view(arguments, AppLanguage::english);
  view.selectTab(DetailTab::overview);
  // Same inputs as before, only a new callback.
  arguments.onTogglePinned = [&](QString) { calls.append("new"); };
  view.update(arguments, AppLanguage::english);
  for (QPushButton* button : view.findChildren<QPushButton*>())
    if (button->text() == "Pin") button->click();
  // Only the newest callback is called.
  EXPECT_EQ(calls, QStringList{"new"});

  // A changed note is drawn after the update.
  arguments.note = QStringLiteral("second note");
  view.update(arguments, AppLanguage::english);
  EXPECT_EQ(view.findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("second note"));
  // A changed pin turns the Pin button into Pinned.
  arguments.isPinned = true;
  view.update(arguments, AppLanguage::english);
  bool pinnedShown = false;
  for (QPushButton* button : view.findChildren<QPushButton*>())
    pinnedShown = pinnedShown || button->text() == "Pinned";
  EXPECT_TRUE(pinnedShown);
}

// On the messages tab a new session draws its messages at once and the hidden
// overview on the next turn of the loop, or as soon as it is chosen; a session
// gone before that turn leaves nothing to draw.
TEST(DetailViewTest, HiddenTabsFollowTheShownSessionOnTheNextTurn) {
  DetailView::Arguments arguments;
  arguments.session = session({message("m0", MessageRole::user, "hello")});
  arguments.note = QStringLiteral("first note");
  DetailView view(arguments, AppLanguage::english);
  auto* note = view.findChild<QPlainTextEdit*>();
  ASSERT_NE(note, nullptr);
  ASSERT_EQ(view.state().selectedTab, DetailTab::messages);

  arguments.note = QStringLiteral("second note");
  view.update(arguments, AppLanguage::english);
  // On the Messages tab the messages draw at once.
  EXPECT_EQ(view.visibleMessages().size(), 1);
  // The hidden overview picks up the second note on the next turn of the loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(note->toPlainText(), QStringLiteral("second note"));

  arguments.note = QStringLiteral("third note");
  view.update(arguments, AppLanguage::english);
  // Chosen before the turn, the overview draws the third note at once.
  view.selectTab(DetailTab::overview);
  EXPECT_EQ(note->toPlainText(), QStringLiteral("third note"));

  view.selectTab(DetailTab::messages);
  arguments.note = QStringLiteral("fourth note");
  view.update(arguments, AppLanguage::english);
  // Emptied before the turn: the fourth note is never drawn, and the third stays.
  view.update(DetailView::Arguments{}, AppLanguage::english);
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(note->toPlainText(), QStringLiteral("third note"));
}

// A session still loading that holds only the index's stand-ins lists them
// under the loading line; the hidden tabs wait for its conversation, unless
// one is chosen first.
TEST(DetailViewTest, ASessionAwaitingItsConversationDrawsItOnceItLands) {
  DetailView::Arguments arguments;
  arguments.session = session({message("s1:summary", MessageRole::user, "Fix the tokenizer"),
                               message("s1:tool-summary:exec_command", MessageRole::tool,
                                       "toolSummaryCount=4", "exec_command")});
  // Two stored, two loaded, while details are still loading.
  arguments.session->messageCount = 2;
  arguments.isLoadingDetails = true;
  arguments.canLoadMoreMessages = true;
  arguments.note = QStringLiteral("loading note");
  DetailView view(arguments, AppLanguage::english);
  auto* note = view.findChild<QPlainTextEdit*>();
  ASSERT_NE(note, nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_TRUE(view.showsLoadingLine());
  EXPECT_FALSE(view.showsNoMatchingMessages());
  EXPECT_EQ(view.visibleMessages().size(), 2);
  EXPECT_NE(view.messageList()->bubble(QStringLiteral("s1:summary")), nullptr);
  // The hidden overview waits for the conversation: its note is still empty after a turn.
  EXPECT_EQ(note->toPlainText(), QString());

  // Chosen while the load runs, the overview shows the session at once.
  view.selectTab(DetailTab::overview);
  EXPECT_EQ(note->toPlainText(), QStringLiteral("loading note"));
  view.selectTab(DetailTab::messages);

  arguments.session->messages = {message("m0", MessageRole::user, "hello"),
                                 message("m1", MessageRole::assistant, "hi")};
  arguments.isLoadingDetails = false;
  arguments.note = QStringLiteral("loaded note");
  view.update(arguments, AppLanguage::english);
  EXPECT_FALSE(view.showsLoadingLine());
  EXPECT_EQ(view.visibleMessages().size(), 2);
  EXPECT_NE(view.messageList()->bubble(QStringLiteral("m0")), nullptr);
  EXPECT_EQ(view.messageList()->bubble(QStringLiteral("s1:summary")), nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(note->toPlainText(), QStringLiteral("loaded note"));
}

}  // namespace
}  // namespace tamsel::app::testing

namespace tamsel::app {
namespace {

// Every text the pane built once, as shown now: buttons, placeholders,
// headings, chips and marks.
QStringList paneTexts(DetailView& view) {
  QStringList out;
  // Text, tooltip and accessible name of every button, then placeholders and label texts.
  for (auto* button : view.findChildren<QAbstractButton*>())
    out << button->text() << button->toolTip() << button->accessibleName();
  for (auto* field : view.findChildren<QLineEdit*>()) out << field->placeholderText();
  for (auto* label : view.findChildren<QLabel*>()) out << label->text();
  // Empty strings are dropped so they never count as a shown text.
  out.removeAll(QString());
  return out;
}

TEST(DetailView, ALanguageSwitchRelabelsEveryBuiltTextBothWays) {
  Harness h;
  AgentSession s = smokeSession();
  // A folder that does not exist, so Open fails and leaves its mark in the header.
  s.projectID = "/no/such/folder/for/tamsel";
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(1100, 800);
  view.show();
  view.selectTab(DetailTab::overview);
  // A failed open leaves its mark; the switch must reach it too.
  view.header()->button("detail-header-open")->click();
  const struct {
    const char* english;
  } keys[] = {{"Open"},
              {"Copy"},
              {"Reveal"},
              {"Copy ID"},
              {"Copy Markdown"},
              {"Export"},
              {"Copy Visible Messages"},
              {"Export Visible Messages"},
              {"Local Summary"},
              {"Private Note"},
              {"Add context, next steps, or why this session matters."},
              {"Search messages in this session"},
              {"No File Activity"},
              {"Project folder is not available locally."}};
  // Chinese, English, then Chinese again, so the switch is checked both ways.
  for (AppLanguage language :
       {AppLanguage::simplifiedChinese, AppLanguage::english, AppLanguage::simplifiedChinese}) {
    SCOPED_TRACE(rawValue(language).toStdString());
    // The same session: only the language changes, so only a relabelling
    // can change the texts (the counts of the chips stay).
    view.update(h.arguments(s), language);
    QCoreApplication::processEvents();
    const QStringList shown = paneTexts(view);
    for (const auto& key : keys) {
      const QString english = QString::fromUtf8(key.english);
      // L10n::text gives the wording expected for the language.
      const QString wanted = L10n::text(english, language);
      EXPECT_TRUE(shown.contains(wanted)) << key.english;
      // Where the wording differs from the English, the English must be gone.
      if (wanted != english) {
        EXPECT_FALSE(shown.contains(english)) << key.english;
      }
    }
    // Each chip's text starts with its translated title; counts may follow it.
    for (auto filter : allCases<DetailMessageKindFilter>()) {
      MessageKindChip* chip = view.filterBar()->chip(filter);
      EXPECT_TRUE(chip->text().startsWith(L10n::text(title(filter), language)))
          << chip->text().toStdString();
    }
  }
}

TEST(DetailView, AFailedOpenIsForgottenWhenAnotherSessionIsShown) {
  Harness h;
  AgentSession first = smokeSession();
  first.projectID = "/no/such/folder/for/tamsel";
  DetailView view(h.arguments(first), AppLanguage::english, h.environment());
  view.selectTab(DetailTab::overview);
  view.header()->button("detail-header-open")->click();
  // The failed open shows its mark in the header.
  EXPECT_EQ(view.header()->markText(), "Project folder is not available locally.");
  // The same session shown again keeps it; another one starts clean.
  view.update(h.arguments(first), AppLanguage::english);
  EXPECT_EQ(view.header()->markText(), "Project folder is not available locally.");
  AgentSession second = smokeSession();
  // Another id, so the view treats it as another session.
  second.id = second.rawID = "other-session";
  view.update(h.arguments(second), AppLanguage::english);
  view.selectTab(DetailTab::overview);
  // The new session starts with no mark.
  EXPECT_EQ(view.header()->markText(), QString());
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// At the window's least width, and in the language with the longer titles,
// every kind chip stays in view: the row wraps instead of scrolling.
TEST(DetailView, KindChipsWrapInANarrowPane) {
  Harness h;
  for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    DetailView view(h.arguments(smokeSession()), language, h.environment());
    // 520 pixels wide, in each language.
    view.resize(520, 700);
    view.show();
    view.selectTab(DetailTab::messages);
    QCoreApplication::processEvents();
    auto* row = view.findChild<QWidget*>("detail-message-kind-row");
    ASSERT_NE(row, nullptr);
    // No horizontal scroll bar of the filter bar is visible.
    for (QScrollBar* bar : view.filterBar()->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->orientation() == Qt::Horizontal && bar->isVisible());
    for (auto filter : allCases<DetailMessageKindFilter>()) {
      MessageKindChip* chip = view.filterBar()->chip(filter);
      // Each chip lies inside the kind row.
      EXPECT_TRUE(row->rect().contains(chip->geometry())) << chip->text().toStdString();
    }
    // No text of the filter bar is clipped; the clipped ones are listed on failure.
    EXPECT_TRUE(testing::clippedText(*view.filterBar()).isEmpty())
        << testing::clippedText(*view.filterBar()).join('\n').toStdString();
  }
}

// A page's empty state at 16 pt in a pane as narrow as a small laptop's
// screen leaves it at twice the scale: its wrapped text takes the lines its
// width needs, whatever the width, never the lines of its widest layout.
TEST(DetailView, AScrollingPagesEmptyStateShowsWholeAt16PointsInANarrowPane) {
  Harness h;
  const QFont desktopFont = QApplication::font();
  // Restores the desktop font when the test ends, so later tests get it back.
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{desktopFont};
  QFont large = desktopFont;
  large.setPointSize(16);
  QApplication::setFont(large);
  AgentSession s = smokeSession();
  // No mentions, so the Files page shows its empty state.
  s.mentions = {};
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.selectTab(DetailTab::files);
  view.show();
  // The page around the references view is what gets checked for clipped text.
  QWidget* page = view.referencesView()->parentWidget();
  // 21 widths: 300, 317, and so on up to 640 in steps of 17.
  for (int width = 300; width <= 640; width += 17) {
    SCOPED_TRACE(width);
    view.resize(width, 360);
    QApplication::processEvents();
    testing::settleLayouts();
    // testing::clippedText lists texts that do not show whole; none may.
    const QStringList cut = testing::clippedText(*page);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
  }
}

// A session paged in, then refreshed with new facts: the Files tab shows
// the new facts in place, its scroll kept; facts that name nothing any
// more show the empty state, and files again take it away.
TEST(DetailView, TheFilesTabFollowsARefreshsFactsInPlace) {
  Harness h;
  AgentSession s = smokeSession();
  s.messageCount = 40;
  const auto naming = [](int files) {
    SessionMentions m;
    // File i is named in files - i messages, so counts run down from files to 1.
    for (int i = 0; i < files; ++i)
      m.files.append({QString("src/module_%1/file_%1.cpp").arg(i), files - i});
    m.fileCount = files;
    return m;
  };
  s.mentions = naming(40);
  auto args = h.arguments(s);
  args.canLoadMoreMessages = true;
  DetailView view(args, AppLanguage::english, h.environment());
  view.resize(800, 260);
  view.selectTab(DetailTab::files);
  view.show();
  QApplication::processEvents();
  QAbstractScrollArea* page = nullptr;
  for (auto* area : view.findChildren<QAbstractScrollArea*>())
    if (area->accessibleName() == "Files Page") page = area;
  ASSERT_NE(page, nullptr);
  // The 40 file cards need over 20 pixels of range, so the scroll can be kept.
  ASSERT_GT(page->verticalScrollBar()->maximum(), 20);
  const int scrolled = page->verticalScrollBar()->maximum() / 2;
  page->verticalScrollBar()->setValue(scrolled);

  AgentSession paged = s;
  // Paging adds p4 to p23, 20 more messages.
  for (int i = 4; i < 24; ++i)
    paged.messages.append(timedMessage(QString("p%1").arg(i), MessageRole::assistant, "more",
                                       at(1700000000 + i)));
  // The refresh brings 45 files where there were 40.
  paged.mentions = naming(45);
  args = h.arguments(paged);
  args.canLoadMoreMessages = true;
  view.update(args, AppLanguage::english);
  QApplication::processEvents();
  // The list shows the new facts in place.
  EXPECT_EQ(view.referencesView()->list().references(), paged.mentions.files);
  // The scroll stays where it was before the refresh.
  EXPECT_EQ(page->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(view.state().selectedTab, DetailTab::files);

  // 0 files shows the empty state; 3 takes it away again.
  for (const int files : {0, 3}) {
    SCOPED_TRACE(files);
    paged.mentions = naming(files);
    view.update(h.arguments(paged), AppLanguage::english);
    QApplication::processEvents();
    EXPECT_EQ(view.referencesView()->list().references(), paged.mentions.files);
    bool emptyShown = false;
    for (auto* label : view.findChildren<QLabel*>())
      if (label->text().startsWith("No referenced files") && label->isVisible()) emptyShown = true;
    EXPECT_EQ(emptyShown, files == 0);
  }
}

// A long path keeps its file name: the cut is in the middle, marked "…".
TEST(DetailView, AFileCardsPathTooLongKeepsItsFileName) {
  Harness h;
  AgentSession s = smokeSession();
  const QString path =
      "services/ingest/storage/migrations/postgres/versioned/0007_add_sessions_table_with_"
      "partitioned_indexes.sql";
  // The path is named in m4's text.
  s.messages.append(timedMessage("m4", MessageRole::assistant, "Wrote " + path, at(1700000004)));
  // Mentions recomputed from the messages, as the index would store them.
  s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
  DetailView view(h.arguments(s), AppLanguage::english, h.environment());
  view.resize(640, 700);
  view.show();
  view.selectTab(DetailTab::files);
  QCoreApplication::processEvents();
  ASSERT_FALSE(view.referencesView()->tiles().isEmpty());
  // Only the label showing the path is checked.
  for (auto* label : view.referencesView()->findChildren<ElidedLabel*>()) {
    if (label->text() != path) continue;
    // The path is cut to one line with an ellipsis and still ends in .sql.
    const QStringList lines = label->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(u'…')) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().endsWith(".sql")) << lines.first().toStdString();
    EXPECT_EQ(label->toolTip(), path);
  }
}

namespace whole_output_test {

// A message whose output the index keeps cut to its ends offers it whole:
// the read answers on the window's thread, the newest request wins, the
// whole text shows in place, opened, with the keyboard still on its
// message; a read that failed says why and offers it again.
TEST(DetailView, AMessageWithACutOutputShowsItWholeOnRequest) {
  Harness h;
  const QString call = QStringLiteral("cargo test\n\n");
  const QString head = QStringLiteral("test a ... ok\n");
  const QString tail = QStringLiteral("test result: FAILED");
  // The cut text joins head and tail with a […] line; the whole holds the failing test between
  // them.
  const QString cut = call + head + QStringLiteral("\n[…]\n") + tail;
  const QString whole = call + head + QStringLiteral("test ledger_rounds ... FAILED\n") + tail;
  AgentSession s = smokeSession();
  s.messages = {
      timedMessage("u1", MessageRole::user, "Run the tests", at(1700000000)),
      timedMessage("t1", MessageRole::tool, cut, at(1700000060), QString("Bash")),
      timedMessage("t2", MessageRole::tool, cut, at(1700000120), QString("Bash")),
      timedMessage("a1", MessageRole::assistant, "One test fails.", at(1700000180)),
  };
  s.messageCount = 4;
  // Records each request with its callback, to answer later in the order the test chooses.
  struct Asked {
    QString session;
    QString message;
    QString text;
    std::function<void(ServiceResult<QString>)> done;
  };
  QList<Asked> asked;
  auto arguments = h.arguments(s);
  // The callback is stored, not called, so each answer comes only when the test calls done.
  arguments.onReadWholeMessage = [&](const AgentSession& session, const ConversationMessage& m,
                                     std::function<void(ServiceResult<QString>)> done) {
    asked.append({session.id, m.id, m.text, std::move(done)});
  };
  DetailView view(arguments, AppLanguage::english, h.environment());
  view.resize(1000, 800);
  view.show();
  // The keyboard is given to a control below: on a display only once the
  // window manager has made the window active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QApplication::processEvents();
  MessageListView* list = view.messageList();
  // The whole button of a message's bubble, or null when it has no bubble.
  const auto wholeButton = [&](const QString& id) -> QToolButton* {
    MessageBubbleView* bubble = list->bubble(id);
    return bubble ? bubble->wholeButton() : nullptr;
  };

  ASSERT_NE(wholeButton("t1"), nullptr);
  EXPECT_FALSE(wholeButton("t1")->isHidden());
  // u1 had nothing cut, so its whole button is hidden.
  EXPECT_TRUE(wholeButton("u1")->isHidden()) << "nothing was cut from it";
  EXPECT_TRUE(list->bubble("t1")->keyboardButtons().contains(wholeButton("t1")));
  EXPECT_TRUE(wholeButton("t1")->accessibleName().startsWith("Show whole output, "));
  EXPECT_FALSE(list->bubble("t1")->wholeOutputNote().isEmpty());

  // Asked for by keys on t1, then on t2: only the newer answer is shown.
  wholeButton("t1")->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(wholeButton("t1"), Qt::Key_Space);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].session, s.id);
  EXPECT_EQ(asked[0].message, "t1");
  EXPECT_EQ(asked[0].text, cut);
  EXPECT_EQ(list->bubble("t1")->wholeOutput(), MessageBubbleView::WholeOutput::reading);
  // Asking on t2 makes t1's request stale: t1 goes back to offered.
  wholeButton("t2")->click();
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(list->bubble("t1")->wholeOutput(), MessageBubbleView::WholeOutput::offered);
  // The answer to t1's stale request is dropped, leaving the cut text.
  asked[0].done(whole);
  QApplication::processEvents();
  EXPECT_EQ(list->bubble("t1")->message().text, cut) << "an older request's answer is dropped";

  // The failed read's message shows as t2's note, and t2 is offered again.
  asked[1].done(ServiceError{ServiceError::Kind::readerFailed, QString(),
                             QStringLiteral("The session's file changed since.")});
  QApplication::processEvents();
  EXPECT_EQ(list->bubble("t2")->message().text, cut);
  EXPECT_EQ(list->bubble("t2")->wholeOutput(), MessageBubbleView::WholeOutput::failed);
  EXPECT_EQ(list->bubble("t2")->wholeOutputNote(), "The session's file changed since.");

  // Asked again on t1, from its own button: the whole text takes the cut
  // one's place, opened, and the keyboard stays on t1.
  wholeButton("t1")->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(wholeButton("t1"), Qt::Key_Space);
  ASSERT_EQ(asked.size(), 3);
  // The third request, the newest, is answered with the whole text.
  asked[2].done(whole);
  QApplication::processEvents();
  MessageBubbleView* shown = list->bubble("t1");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->message().text, whole);
  EXPECT_EQ(shown->shownLineLimit(), 0);
  // Once whole, nothing more is offered: the state is none and the button is hidden.
  EXPECT_EQ(shown->wholeOutput(), MessageBubbleView::WholeOutput::none);
  EXPECT_TRUE(shown->wholeButton()->isHidden());
  // The keyboard stays on t1 through the rebuild.
  EXPECT_EQ(list->currentMessageID(), "t1");
  EXPECT_TRUE(list->hasFocus() || list->isAncestorOf(QApplication::focusWidget()));
}

// An output read whole may run to tens of megabytes: its bubble lays out
// only its beginning, cut at a line end or between characters, with a note;
// Copy takes all of it, and the keyboard stays on its message.
TEST(DetailView, AWholeOutputTooLongToLayOutShowsItsBeginningAndCopiesWhole) {
  const QString cut = QStringLiteral("make\n\nhead\n[…]\ntail");
  QString lines = QStringLiteral("make\n\nhead\n");
  // Lines of about 20 characters until the text passes 3,000,000 UTF-16 units.
  for (int i = 0; lines.size() < 3'000'000; ++i)
    lines += QStringLiteral("test case_%1 ... ok\n").arg(i);
  lines += QStringLiteral("tail");
  QString astral = QStringLiteral("make\n\nhead\n");
  // 70,000 characters of two UTF-16 units each on one line: 140,000 units with no line end to cut
  // at.
  for (int i = 0; i < 70'000; ++i) astral += QString::fromUcs4(U"\U0001F600");
  astral += QStringLiteral("\ntail");
  struct Case {
    const char* name;
    QString whole;
  };
  const Case cases[] = {{"a log of short lines", lines},
                        {"one line of characters outside the basic plane", astral}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    AgentSession s = smokeSession();
    s.messages = {timedMessage("u1", MessageRole::user, "Run it", at(1700000000)),
                  timedMessage("t1", MessageRole::tool, cut, at(1700000060), QString("Bash"))};
    s.messageCount = 2;
    // The callback is kept so the test answers once the request was made.
    std::function<void(ServiceResult<QString>)> pending;
    auto arguments = h.arguments(s);
    arguments.onReadWholeMessage = [&](const AgentSession&, const ConversationMessage&,
                                       std::function<void(ServiceResult<QString>)> done) {
      pending = std::move(done);
    };
    DetailView view(arguments, AppLanguage::english, h.environment());
    view.resize(1000, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QApplication::processEvents();
    MessageListView* list = view.messageList();
    ASSERT_NE(list->bubble("t1"), nullptr);
    EXPECT_TRUE(list->bubble("t1")->wholeOutputNote().startsWith("The output is cut"));
    list->bubble("t1")->wholeButton()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(list->bubble("t1")->wholeButton(), Qt::Key_Space);
    ASSERT_TRUE(pending);
    // Answered with this case's whole text.
    pending(c.whole);
    QApplication::processEvents();

    MessageBubbleView* shown = list->bubble("t1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->message().text, c.whole);
    const QString laidOut = shown->findChild<MessageBodyText*>()->text();
    // Between 50,000 and 100,000 units are laid out, a beginning of the whole text.
    EXPECT_GT(laidOut.size(), 50'000);
    EXPECT_LE(laidOut.size(), 100'000);
    EXPECT_TRUE(c.whole.startsWith(laidOut));
    // The cut never splits a surrogate pair.
    EXPECT_FALSE(laidOut.back().isHighSurrogate());
    EXPECT_TRUE(shown->wholeOutputNote().contains("Copy takes all of it"))
        << shown->wholeOutputNote().toStdString();
    EXPECT_EQ(list->currentMessageID(), "t1");
    shown->copyButton()->click();
    // Copy takes the whole text, not just the laid-out beginning.
    EXPECT_EQ(h.fakes.clipboard->text(), c.whole);
  }
}

}  // namespace whole_output_test

}  // namespace
}  // namespace tamsel::app
