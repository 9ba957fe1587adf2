#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/SessionList/SessionEmptyStateView.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Sidebar/SidebarView.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

// A small library: three sessions, one of them with a conversation whose
// title and text carry markup that must show as written.
QList<AgentSession> fixtureLibrary() {
  QList<AgentSession> sessions = twoProjects();
  AgentSession& a1 = sessions[0];
  a1.title = QStringLiteral("Fix <b>flaky</b> login test");
  a1.inputTokens = 12400;
  a1.outputTokens = 3100;
  a1.messages = {
      message("m0", MessageRole::user, "The login test fails about once in ten runs. <i>why?</i>"),
      message("m1", MessageRole::assistant,
              "The session cookie expires while the test waits for the redirect; I raised the "
              "timeout and pinned the clock."),
  };
  a1.messageCount = 2;
  sessions[1].title = QStringLiteral("Add CSV export");
  sessions[2].title = QStringLiteral("Upgrade the build to C++20");
  sessions[2].agent = CodeAgent::claudeCode;
  sessions[2].id = QStringLiteral("claudeCode:b1");
  sessions[2].projectID = QStringLiteral("claudeCode:/work/beta");
  return sessions;
}

class ContentViewWidgetTest : public ContentViewTest {
 protected:
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

  ContentViewWidget& widget() {
    if (!widget_) {
      widget_ = std::make_unique<ContentViewWidget>(window(), clock);
      widget_->resize(1280, 800);
    }
    return *widget_;
  }

  // Work the executor ran can ask for more (the derived lists, then the
  // memory card's snapshot), so it runs until nothing is left.
  void drain() {
    for (int turn = 0; turn < 8 && executor.pendingCount() > 0; ++turn) {
      executor.runAll();
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
  }

  // Lets queued redraws run.
  void settle() {
    drain();
    widget().render();
    // Widgets the redraw created show on the next turn of the event loop.
    drain();
  }

  std::unique_ptr<ContentViewWidget> widget_;
};

TEST_F(ContentViewWidgetTest, AProjectRouteShowsThreeColumnsWithTheSelectedSession) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();

  EXPECT_EQ(widget().visibleColumnCount(), 3);
  // One project: the project memory card heads the two rows.
  EXPECT_EQ(widget().sessionList()->model()->sessions().size(), 2);
  EXPECT_TRUE(widget().sessionList()->model()->hasCardRow());
  EXPECT_EQ(widget().sessionList()->listView()->currentIndex().row(),
            widget().sessionList()->model()->rowOf(QStringLiteral("codex:a1")));
  auto* detail = widget().findChild<DetailView*>(QStringLiteral("detail-view"));
  ASSERT_NE(detail, nullptr);
  for (const QString id :
       {"detail-view", "detail-message-search-field", "detail-message-m0", "detail-message-m1"}) {
    auto* marker = widget().findChild<platform::AccessibilityMarkerView*>(id);
    EXPECT_NE(marker, nullptr) << id.toStdString();
  }
  // Markup from a history file shows as written.
  bool messageShownPlain = false;
  for (QLabel* label : detail->findChildren<QLabel*>())
    if (label->text() == QStringLiteral("The login test fails about once in ten runs. <i>why?</i>"))
      messageShownPlain = label->textFormat() == Qt::PlainText;
  EXPECT_TRUE(messageShownPlain);
  saveScreenshot(widget(), QStringLiteral("main-window-three-columns"));
}

// The card is drawn again in the new language while it shows, and keeps its
// row at its full height: laid out while its new texts were not yet shown,
// the row once lost its height and the card for good.
TEST_F(ContentViewWidgetTest, TheMemoryCardKeepsItsRowThroughALanguageSwitch) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();
  QListView* list = widget().sessionList()->listView();
  for (const QString& language : {QStringLiteral("simplifiedChinese"), QStringLiteral("english")}) {
    SCOPED_TRACE(language.toStdString());
    setPreference(PreferenceKeys::appLanguage, language);
    settle();
    const QModelIndex cardRow = list->model()->index(0, 0);
    QWidget* card = list->indexWidget(cardRow);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_GT(card->height(), 0);
    EXPECT_EQ(list->visualRect(cardRow).height(), card->height());
  }
}

// Auto-refresh finds a changed history while the user writes in the project
// context editor: the list takes the new sessions, the editor and its text stay.
TEST_F(ContentViewWidgetTest, UnsavedContextTextOutlivesARefreshThatChangesTheList) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();
  QListView* list = widget().sessionList()->listView();
  QWidget* card = list->indexWidget(list->model()->index(0, 0));
  ASSERT_NE(card, nullptr);
  card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
  QPointer<QDialog> editor = card->findChild<QDialog*>(QStringLiteral("projectContextEditor"));
  ASSERT_TRUE(editor);
  editor->findChild<QPlainTextEdit*>(QStringLiteral("projectContextText"))
      ->setPlainText(QStringLiteral("MY UNSAVED EDIT"));

  QList<AgentSession> changed = fixtureLibrary();
  AgentSession a3 = storedSession(QStringLiteral("a3"), 2, 2, QStringLiteral("/work/alpha"));
  a3.updatedAt = utc(2024, 4, 4);
  changed.prepend(a3);
  changed[2].title = QStringLiteral("Add CSV and JSON export");
  service->snapshot = [changed] { return snapshotOf(changed); };
  window().refreshAndLoadSelection();
  settle();

  EXPECT_EQ(widget().sessionList()->model()->sessions().size(), 3);
  EXPECT_EQ(list->indexWidget(list->model()->index(0, 0)), card);
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->findChild<QPlainTextEdit*>(QStringLiteral("projectContextText"))->toPlainText(),
            QStringLiteral("MY UNSAVED EDIT"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:a1"));
  editor->close();
}

// The shown session gains a message while the user reads it: through every
// step of the refresh the pane shows the conversation (never the index's
// one-message summary), and the place they read stays where it was.
TEST_F(ContentViewWidgetTest, TheShownConversationStaysThroughARefreshOfItsSession) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  QList<AgentSession> library = fixtureLibrary();
  library[0].messages = {message("m0", MessageRole::user, "turn 0")};  // the summary
  library[0].messageCount = 60;
  service->messages = [](const AgentSession& s) {
    QList<ConversationMessage> out;
    for (qint64 i = 0; i < s.messageCount; ++i)
      out.append(message(QStringLiteral("m%1").arg(i),
                         i % 2 ? MessageRole::assistant : MessageRole::user,
                         QStringLiteral("turn %1").arg(i)));
    return ServiceResult<QList<ConversationMessage>>(out);
  };
  widget().show();
  load(library);
  settle();
  auto* detail = widget().findChild<DetailView*>(QStringLiteral("detail-view"));
  ASSERT_NE(detail, nullptr);
  MessageListView* list = detail->messageList();
  ASSERT_TRUE(list->scrollToMessage(QStringLiteral("m40")));
  QCoreApplication::processEvents();
  ASSERT_NE(list->bubble(QStringLiteral("m40")), nullptr);
  const int readAt = list->bubble(QStringLiteral("m40"))->geometry().top();

  QList<AgentSession> changed = library;
  changed[0].messageCount = 61;
  changed[0].updatedAt = changed[0].updatedAt.addSecs(60);
  service->snapshot = [changed] { return snapshotOf(changed); };
  window().refreshAndLoadSelection();
  for (int step = 0; step < 40 && executor.pendingCount() > 0; ++step) {
    executor.runNext();
    QCoreApplication::processEvents();
    widget().render();
    QCoreApplication::processEvents();
    EXPECT_NE(list->bubble(QStringLiteral("m40")), nullptr) << "step " << step;
  }
  settle();
  EXPECT_EQ(detail, widget().findChild<DetailView*>(QStringLiteral("detail-view")));
  EXPECT_EQ(store.session(QStringLiteral("codex:a1"))->messages.size(), 61);
  ASSERT_NE(list->bubble(QStringLiteral("m40")), nullptr);
  EXPECT_EQ(list->bubble(QStringLiteral("m40"))->geometry().top(), readAt);
}

// Picking a project selects its first session, which the index hands over as
// stand-ins. Its conversation is loaded once, and the pane draws it when it
// lands: in the meantime the stand-ins show under the loading line, never
// "No Matching Messages".
TEST_F(ContentViewWidgetTest, APickedProjectsFirstSessionIsLoadedOnceAndDrawnFromItsConversation) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  AgentSession a1 = indexedSession(QStringLiteral("a1"), {QStringLiteral("exec_command")}, 2);
  a1.projectID = QStringLiteral("codex:/work/alpha");
  AgentSession b1 = indexedSession(QStringLiteral("b1"), {QStringLiteral("exec_command")}, 2);
  b1.projectID = QStringLiteral("codex:/work/beta");
  service->messages = [](const AgentSession& s) {
    return ServiceResult<QList<ConversationMessage>>(
        {message(QStringLiteral("c0"), MessageRole::user, QStringLiteral("asked in ") + s.rawID),
         message(QStringLiteral("c1"), MessageRole::assistant, QStringLiteral("answered"))});
  };
  widget().show();
  load({a1, b1});
  settle();
  auto* detail = widget().findChild<DetailView*>(QStringLiteral("detail-view"));
  ASSERT_NE(detail, nullptr);
  MessageListView* list = detail->messageList();
  ASSERT_NE(list->bubble(QStringLiteral("c0")), nullptr);

  service->calls.clear();
  window().setSidebarSelection(QStringLiteral("/work/beta"));
  // The lists are built; the first session is selected and its load sent.
  executor.runNext();
  QCoreApplication::processEvents();
  widget().render();
  QCoreApplication::processEvents();
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
  EXPECT_FALSE(detail->showsEmptyState());
  EXPECT_TRUE(detail->showsLoadingLine());
  EXPECT_FALSE(detail->showsNoMatchingMessages());
  EXPECT_NE(list->bubble(QStringLiteral("b1:summary")), nullptr);
  EXPECT_EQ(list->bubble(QStringLiteral("c0")), nullptr);

  settle();
  EXPECT_EQ(service->calls.count(QStringLiteral("loadMessages(codex:b1)")), 1);
  EXPECT_FALSE(detail->showsLoadingLine());
  ASSERT_NE(list->bubble(QStringLiteral("c0")), nullptr);
  EXPECT_NE(list->bubble(QStringLiteral("c1")), nullptr);
  EXPECT_EQ(list->bubble(QStringLiteral("b1:summary")), nullptr);
}

// A mark or a note, from the row's menu, the detail or the Session menu, is
// one row's change: the row redraws in place and the list never gives way to
// its placeholder rows. Only a mark the list is ordered or filtered by builds
// the lists again, and the rows then move or leave by key.
TEST_F(ContentViewWidgetTest, AMarkOrANoteRedrawsItsRowInPlaceWithoutPlaceholderRows) {
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();
  SessionListView* sessions = widget().sessionList();
  SessionListModel* model = sessions->model();
  auto* favorites = widget().sidebar()->findChild<QCheckBox*>(QStringLiteral("sidebar-favorites"));
  ASSERT_NE(favorites, nullptr);
  auto* archived = widget().sidebar()->findChild<QCheckBox*>(QStringLiteral("sidebar-archived"));
  ASSERT_NE(archived, nullptr);
  int resets = 0;
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QStringList redrawn;
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     for (int r = from.row(); r <= to.row(); ++r)
                       if (const AgentSession* s = model->session(r)) redrawn.append(s->id);
                   });
  const auto rowIDs = [model] {
    QStringList ids;
    for (const AgentSession& s : model->sessions()) ids.append(s.id);
    return ids;
  };

  struct Case {
    const char* name;
    std::function<void()> change;
    bool buildsTheLists;
    QStringList rowsAfter;
    QString favoritesTitle;
  };
  FilterController& f = window().filters();
  const Case cases[] = {
      {"favourite",
       [&] { f.toggleFavorite(QStringLiteral("codex:a2")); },
       false,
       {"codex:a1", "codex:a2", "claudeCode:b1"},
       "Favorites (1)"},
      {"note",
       [&] { f.updateNote(QStringLiteral("codex:a2"), QStringLiteral("look again")); },
       false,
       {"codex:a1", "codex:a2", "claudeCode:b1"},
       "Favorites (1)"},
      {"pin",
       [&] { f.togglePinned(QStringLiteral("claudeCode:b1")); },
       true,
       {"claudeCode:b1", "codex:a1", "codex:a2"},
       "Favorites (1)"},
      {"archive",
       [&] { f.toggleArchive(QStringLiteral("codex:a2")); },
       true,
       {"claudeCode:b1", "codex:a1"},
       "Favorites (1)"},
  };
  for (const Case& c : cases) {
    redrawn.clear();
    c.change();
    QCoreApplication::processEvents();  // the redraw the change scheduled
    EXPECT_FALSE(window().isFilteringDerivedState()) << c.name;
    EXPECT_FALSE(sessions->skeleton()->isVisible()) << c.name;
    EXPECT_EQ(executor.hasPending(), c.buildsTheLists) << c.name;
    drain();
    EXPECT_FALSE(sessions->skeleton()->isVisible()) << c.name;
    EXPECT_EQ(resets, 0) << c.name;
    EXPECT_EQ(rowIDs(), c.rowsAfter) << c.name;
    if (!c.buildsTheLists) {
      EXPECT_FALSE(redrawn.isEmpty()) << c.name;
      for (const QString& id : redrawn) EXPECT_EQ(id, QStringLiteral("codex:a2")) << c.name;
    }
    EXPECT_TRUE(favorites->text().contains(c.favoritesTitle))
        << c.name << " " << favorites->text().toStdString();
  }
  EXPECT_TRUE(archived->text().contains(QStringLiteral("Archived (1)")));
  EXPECT_EQ(model->rowFlags(model->rowOf(QStringLiteral("claudeCode:b1"))).isPinned, true);
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:a1"));
}

// With "Favorites" on, the favourite is what keeps a row listed: taking it
// away takes the row out, still without placeholder rows.
TEST_F(ContentViewWidgetTest, UnfavouritingUnderTheFavouritesFilterTakesTheRowOut) {
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), std::nullopt);
  setPreference(PreferenceKeys::favoriteSessionIDs, QStringLiteral("[\"codex:a1\",\"codex:a2\"]"));
  setPreference(PreferenceKeys::showFavoritesOnly, true);
  widget().show();
  load(fixtureLibrary());
  settle();
  SessionListModel* model = widget().sessionList()->model();
  ASSERT_EQ(model->sessions().size(), 2);

  window().filters().toggleFavorite(QStringLiteral("codex:a2"));
  QCoreApplication::processEvents();
  EXPECT_FALSE(widget().sessionList()->skeleton()->isVisible());
  EXPECT_TRUE(executor.hasPending()) << "the lists depend on the mark";
  drain();
  ASSERT_EQ(model->sessions().size(), 1);
  EXPECT_EQ(model->sessions().first().id, QStringLiteral("codex:a1"));
}

// An emptied list names what emptied it: "No Archived Sessions" or "No
// Favorites" only where there are none, a filter that hides the marked ones
// as a filter; the notice goes when the filter is taken back.
TEST_F(ContentViewWidgetTest, AnEmptiedListIsNamedByWhatEmptiedIt) {
  struct Case {
    const char* name;
    bool archived;  // the archived view, or the favourites one
    bool marked;    // codex:a1 carries the view's mark
    AgentFilter agent;
    QString title;
  };
  const Case cases[] = {
      {"no archived", true, false, AgentFilter::all, "No Archived Sessions"},
      {"no favourites", false, false, AgentFilter::all, "No Favorites"},
      {"archived hidden by the agent filter", true, true, AgentFilter::piAgent,
       "No Matching Sessions"},
      {"favourites hidden by the agent filter", false, true, AgentFilter::piAgent,
       "No Matching Sessions"},
  };
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), std::nullopt);
  widget().show();
  load(fixtureLibrary());
  settle();
  FilterController& filters = window().filters();
  auto* empty = widget().sessionList()->findChild<SessionEmptyStateView*>();
  ASSERT_NE(empty, nullptr);
  const QString id = QStringLiteral("codex:a1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.marked) c.archived ? filters.toggleArchive(id) : filters.toggleFavorite(id);
    c.archived ? filters.setShowArchivedOnly(true) : filters.setShowFavoritesOnly(true);
    filters.setAgentFilter(c.agent);
    settle();
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->titleLabel()->text(), c.title);
    filters.setAgentFilter(AgentFilter::all);
    settle();
    EXPECT_EQ(empty->isVisible(), !c.marked) << empty->titleLabel()->text().toStdString();
    if (c.marked) c.archived ? filters.toggleArchive(id) : filters.toggleFavorite(id);
    filters.clearFilters();
    settle();
    ASSERT_FALSE(empty->isVisible());
  }

  // A search that finds nothing says so, and once cleared the filter's own
  // notice comes back, in the language chosen.
  filters.setAgentFilter(AgentFilter::piAgent);
  service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> {
    return QList<AgentSession>{};
  };
  store.setSearchQuery(QStringLiteral("nothing like it"));
  settle();
  EXPECT_EQ(empty->titleLabel()->text(), "No Search Results");
  store.setSearchQuery(QString());
  settle();
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->titleLabel()->text(), "No Matching Sessions");
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  settle();
  EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("没有匹配的会话"));
  filters.setShowArchivedOnly(true);
  settle();
  EXPECT_EQ(empty->titleLabel()->text(), QStringLiteral("没有已归档的会话"));
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  filters.clearFilters();
  settle();
  EXPECT_FALSE(empty->isVisible());
}

TEST_F(ContentViewWidgetTest, TheInsightsRouteShowsTwoColumns) {
  restoreSelection(QStringLiteral("__tamsel_insights__"), std::nullopt);
  widget().show();
  load(fixtureLibrary());
  settle();
  EXPECT_EQ(widget().visibleColumnCount(), 2);
  EXPECT_TRUE(widget().sessionList()->isHidden());
  EXPECT_FALSE(widget().insights()->isHidden());
  saveScreenshot(widget(), QStringLiteral("main-window-insights"));

  // Choosing a project in the sidebar brings the three columns back.
  window().setSidebarSelection(QStringLiteral("/work/beta"));
  settle();
  EXPECT_EQ(widget().visibleColumnCount(), 3);
}

TEST_F(ContentViewWidgetTest, TheSessionListWritesTheSelectionAndTheQueryBack) {
  restoreSelection(QStringLiteral("__tamsel_all_sessions__"), std::nullopt);
  widget().show();
  load(fixtureLibrary());
  settle();
  QListView* list = widget().sessionList()->listView();
  list->setCurrentIndex(list->model()->index(2, 0));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("claudeCode:b1"));

  auto* search =
      widget().sessionList()->findChild<QLineEdit*>(QStringLiteral("session-search-field"));
  ASSERT_NE(search, nullptr);
  search->setFocus();
  search->insert(QStringLiteral("csv"));
  EXPECT_EQ(store.searchQuery(), QStringLiteral("csv"));
}

// The session list's search field shows the query its rows are narrowed and
// highlighted by, the store's search: a global search result's query goes to
// the message search only. Typing in the field makes the typed text the
// list's query and the message search's.
TEST_F(ContentViewWidgetTest, TheSearchFieldAndTheRowHighlightsShowTheSameQuery) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();
  auto* field =
      widget().sessionList()->findChild<QLineEdit*>(QStringLiteral("session-search-field"));
  ASSERT_NE(field, nullptr);
  const auto highlighted = [this] {
    return widget().sessionList()->model()->context().activeSearchQuery;
  };
  service->search = [](const QString&) -> ServiceResult<QList<AgentSession>> {
    return fixtureLibrary();
  };
  store.setSearchQuery(QStringLiteral("login"));
  settle();
  EXPECT_EQ(field->text(), "login");
  EXPECT_EQ(highlighted(), "login");

  window().openGlobalSearchResult(*store.session(QStringLiteral("codex:a2")),
                                  QStringLiteral("csv export"));
  settle();
  EXPECT_EQ(field->text(), "login");
  EXPECT_EQ(highlighted(), "login");
  EXPECT_EQ(window().detailSearchQuery(), "csv export");

  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("retry"));
  settle();
  EXPECT_EQ(field->text(), "retry");
  EXPECT_EQ(highlighted(), "retry");
  EXPECT_EQ(window().detailSearchQuery(), "retry");

  // The field's clear button clears the list's query and its highlights; a
  // result's message search stays where the field showed nothing to clear.
  auto* clear =
      widget().sessionList()->findChild<QToolButton*>(QStringLiteral("session-search-clear"));
  ASSERT_NE(clear, nullptr);
  for (const QString& storeQuery : {QStringLiteral("login"), QString()}) {
    SCOPED_TRACE(storeQuery.toStdString());
    store.setSearchQuery(storeQuery);
    settle();
    window().openGlobalSearchResult(*store.session(QStringLiteral("codex:a2")),
                                    QStringLiteral("csv export"));
    settle();
    ASSERT_EQ(field->text(), storeQuery);
    ASSERT_EQ(clear->isVisible(), !storeQuery.isEmpty());
    if (clear->isVisible()) clear->click();
    settle();
    EXPECT_EQ(field->text(), QString());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(highlighted(), QString());
    EXPECT_EQ(window().detailSearchQuery(),
              storeQuery.isEmpty() ? QStringLiteral("csv export") : QString());
    EXPECT_EQ(store.searchQuery(), QString());
  }
}

TEST_F(ContentViewWidgetTest, TheWelcomeSheetStaysUntilOnboardingIsComplete) {
  setPreference(PreferenceKeys::hasCompletedOnboarding, false);
  widget().show();
  settle();
  WelcomeSheet* sheet = widget().welcomeSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(sheet->isModal());
  sheet->reject();  // what Escape does
  EXPECT_TRUE(sheet->isVisible());
  saveScreenshot(*sheet, QStringLiteral("welcome-sheet"));

  service->snapshot = [] { return snapshotOf(fixtureLibrary()); };
  auto* start = sheet->findChild<QPushButton*>(QStringLiteral("onboarding-start"));
  ASSERT_NE(start, nullptr);
  start->click();
  settle();
  EXPECT_EQ(widget().welcomeSheet(), nullptr);
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(1)")));
}

// The welcome sheet's Open Settings reads no index: the sidebar, Insights and
// the session list say there is none yet and how to build it, rather than
// showing an empty library; Refresh builds it and the notices go.
TEST_F(ContentViewWidgetTest, NoIndexYetIsSaidInEveryColumnAfterOpenSettings) {
  setPreference(PreferenceKeys::hasCompletedOnboarding, false);
  setPreference(PreferenceKeys::indexOnLaunch, false);
  widget().show();
  settle();
  ASSERT_NE(widget().welcomeSheet(), nullptr);
  auto* open = widget().welcomeSheet()->findChild<QPushButton*>("onboarding-open-settings");
  ASSERT_NE(open, nullptr);
  open->click();
  settle();
  EXPECT_EQ(widget().welcomeSheet(), nullptr);
  EXPECT_TRUE(service->calls.isEmpty());

  const auto saysNoIndex = [](const QString& text) {
    return text.startsWith("No Index Yet") && text.contains("Refresh");
  };
  auto* sidebarNotice = widget().sidebar()->findChild<QLabel*>("sidebar-empty-library");
  auto* insightsNotice = widget().insights()->findChild<QLabel*>("insights-empty-library");
  ASSERT_NE(sidebarNotice, nullptr);
  ASSERT_NE(insightsNotice, nullptr);
  EXPECT_TRUE(sidebarNotice->isVisible());
  EXPECT_TRUE(saysNoIndex(sidebarNotice->text())) << sidebarNotice->text().toStdString();
  EXPECT_TRUE(insightsNotice->isVisible());
  EXPECT_TRUE(saysNoIndex(insightsNotice->text())) << insightsNotice->text().toStdString();

  window().setSidebarSelection(QStringLiteral("__tamsel_all_sessions__"));
  settle();
  auto* empty = widget().sessionList()->findChild<SessionEmptyStateView*>();
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_TRUE(saysNoIndex(empty->titleLabel()->text() + empty->messageLabel()->text()));

  // Refresh reads the index, which builds it.
  service->snapshot = [] { return snapshotOf(fixtureLibrary()); };
  window().refreshAndLoadSelection();
  settle();
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(0)")));
  EXPECT_FALSE(sidebarNotice->isVisible());
  EXPECT_FALSE(empty->isVisible());
}

TEST_F(ContentViewWidgetTest, ChineseTextsShowInChinese) {
  setPreference(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  widget().show();
  load(fixtureLibrary());
  settle();
  bool titled = false;
  for (QLabel* label : widget().sessionList()->findChildren<QLabel*>())
    titled = titled || label->text() == QStringLiteral("会话");
  EXPECT_TRUE(titled);
  saveScreenshot(widget(), QStringLiteral("main-window-chinese"));
}

}  // namespace
}  // namespace tamsel::app::testing
