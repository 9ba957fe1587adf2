/*
 * Drives SidebarView the way the main window does. The fixture owns every bound value and hands
 * the view Bindings whose setters record writes and, for most values, rebuild it through update.
 * Widgets are found by object name. Time runs on a ManualClock, and the clipboard and workspace
 * are fakes, so effects are read from their recorded writes and requests. The tests cover delayed
 * filter-menu commits, a project list that keeps its scroll, current row and selection across
 * refreshes, row buttons for copy and open, the toolbar's overflow button and menu, keyboard
 * reach, accessible names, and drawing in the highlighted text colour.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "Platform/FakePlatform.h"
#include "Support/L10n.h"
#include "Views/Main/ContentRoute.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/ProjectRowDelegate.h"
#include "Views/Sidebar/ProjectRowMarks.h"
#include "Views/Sidebar/SidebarParts.h"
#include "Views/Sidebar/SidebarView.h"
#include "app_test_support.h"
#include "palette_support.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;

// The id joins the agent's raw value and the path. For example, Codex at /work/project-30 gives
// "codex:/work/project-30", as one expectation below shows.
AgentProject project(const QString& name, CodeAgent agent, qint64 sessions, const QString& path) {
  AgentProject p;
  p.id = rawValue(agent) + ":" + path;
  p.name = name;
  p.path = path;
  p.agent = agent;
  p.agents = {agent};
  p.sessionCount = sessions;
  return p;
}

// The main window's side: it owns every value and rebuilds the sidebar after
// each change, as the real window does.
class SidebarViewTest : public ::testing::Test {
 protected:
  // Built afresh from the fixture's fields on every call, so each rebuild hands the view the
  // current values. The archived and query setters only store (and for the query, record) the
  // value and do not rebuild. Clear Filters is enabled only while the agent filter is not "all".
  SidebarView::Arguments arguments() {
    SidebarView::Arguments a;
    a.projects = projects;
    a.agentFilter = {[this] { return agent; },
                     [this](AgentFilter f) {
                       agentWrites.append(f);
                       agent = f;
                       rebuild();
                     }};
    a.timeFilter = {[this] { return time; },
                    [this](SessionTimeFilter f) {
                      time = f;
                      rebuild();
                    }};
    a.modelFilter = {[this] { return model; },
                     [this](QString m) {
                       model = m;
                       rebuild();
                     }};
    a.modelOptions = modelOptions;
    a.favoriteCount = favoriteCount;
    // A fixed count large enough to show digit grouping, as in "Archived (1,234)".
    a.archivedCount = 1234;
    a.showFavoritesOnly = {[this] { return favorites; },
                           [this](bool on) {
                             favorites = on;
                             rebuild();
                           }};
    a.showArchivedOnly = {[this] { return archived; }, [this](bool on) { archived = on; }};
    a.projectQuery = {[this] { return query; },
                      [this](QString q) {
                        queryWrites.append(q);
                        query = q;
                      }};
    a.selection = {[this] { return selection; },
                   [this](std::optional<QString> s) {
                     selection = s;
                     rebuild();
                   }};
    a.isRefreshing = isRefreshing;
    a.canClearFilters = agent != AgentFilter::all;
    a.onRefresh = [this] { ++refreshes; };
    a.onSearch = [this] { ++searches; };
    a.onClearFilters = [this] {
      ++clears;
      agent = AgentFilter::all;
      rebuild();
    };
    return a;
  }

  // Does nothing before make(), so a setter that fires while the view is still being built touches
  // no null pointer.
  void rebuild() {
    if (sidebar) sidebar->update(arguments(), language);
  }

  SidebarView& make() {
    sidebar =
        std::make_unique<SidebarView>(arguments(), language, clock, nullptr, fakes.services());
    // A fixed size, so rows and the toolbar lay out the same way in every test.
    sidebar->resize(260, 760);
    return *sidebar;
  }

  template <class T>
  T* child(const char* name) const {
    // Returns null when no child has that object name and type.
    return sidebar->findChild<T*>(QString::fromLatin1(name));
  }

  // Clicks the projects list at `point` (viewport coordinates).
  void clickList(QPoint point) {
    QWidget* viewport = sidebar->projectList()->viewport();
    const QPointF local(point);
    const QPointF global(viewport->mapToGlobal(point));
    // The press carries the left button as held and the release carries none, as a real click
    // does. Both are sent directly, so the click has taken effect when this returns.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QApplication::sendEvent(viewport, &release);
  }

  // In viewport coordinates, which matches what clickList and the delegate's button rectangles
  // expect.
  QRect rowRect(int row) const {
    auto* list = sidebar->projectList();
    return list->visualRect(list->model()->index(row, 0));
  }

  tamsel::testing::TempDir dir;
  platform::ManualClock clock{utc(2024, 1, 1)};
  platform::FakePlatformServices fakes;
  AppLanguage language = AppLanguage::english;
  QList<AgentProject> projects;
  QStringList modelOptions;
  qint64 favoriteCount = 0;
  AgentFilter agent = AgentFilter::all;
  QList<AgentFilter> agentWrites;
  SessionTimeFilter time = SessionTimeFilter::allTime;
  QString model = QStringLiteral("__all_models__");
  bool favorites = false;
  bool archived = false;
  QString query;
  QStringList queryWrites;
  std::optional<QString> selection;
  bool isRefreshing = false;
  int refreshes = 0;
  int searches = 0;
  int clears = 0;
  // Declared last, so it is destroyed first, before the clock and fakes it was built with.
  std::unique_ptr<SidebarView> sidebar;
};

TEST_F(SidebarViewTest, ScreenshotWithProjectsOneSelectedOneWithBothMarks) {
  const QString shop = QString::fromStdString(dir.mkdir("shop").string());
  projects = {
      project("shop", CodeAgent::claudeCode, 42, shop),
      project("tamsel-desktop-with-a-rather-long-name", CodeAgent::codex, 1234, "/gone/tamsel"),
      project("<b>notes</b>", CodeAgent::cursor, 1, "/gone/notes"),
      project("pi-experiments", CodeAgent::piAgent, 7, "/gone/pi")};
  // Only fed to the view here; the shown expectations do not check these options.
  modelOptions = {"claude-opus-4", "gpt-5-codex"};
  favoriteCount = 3;
  // A non-"all" agent filter is what enables Clear Filters (checked below).
  agent = AgentFilter::codex;
  selection = projects[0].id;
  SidebarView& view = make();
  // The path "/gone/tamsel" does not exist, so the copy and then the open 300 ms later leave this
  // row with both marks for the screenshot.
  view.projectMarks().copyPath(projects[1]);
  clock.advance(300ms);
  view.projectMarks().openProject(projects[1]);

  EXPECT_EQ(child<QComboBox>("sidebar-agent-filter")->currentText(), "Codex");
  EXPECT_EQ(child<QCheckBox>("sidebar-favorites")->text(), "Favorites (3)");
  EXPECT_EQ(child<QCheckBox>("sidebar-archived")->text(), "Archived (1,234)");
  // The fixture passes every project through unfiltered, so all four rows show despite the Codex
  // filter.
  EXPECT_EQ(view.projectList()->model()->rowCount(), 4);
  EXPECT_TRUE(child<QPushButton>("sidebar-clear-filters")->isEnabled());
  EXPECT_FALSE(saveScreenshot(view, "sidebar").isEmpty());
}

// A refresh hands the sidebar a new list: one project came, one went, one
// moved up and one was renamed. The rows change in place: the list stays
// scrolled where the user left it, the current row and the selected project
// stay, and the view is never reset.
TEST_F(SidebarViewTest, ARefreshKeepsTheScrollAndTheSelectionOfTheProjectList) {
  // Sixty rows, so the list can scroll; the session counts fall from 60 to 1.
  for (int i = 0; i < 60; ++i)
    projects.append(project(QStringLiteral("project-%1").arg(i), CodeAgent::codex, 60 - i,
                            QStringLiteral("/work/project-%1").arg(i)));
  selection = projects[30].id;
  make().show();
  QCoreApplication::processEvents();
  QListView* list = sidebar->projectList();
  list->setCurrentIndex(list->model()->index(30, 0));
  list->scrollTo(list->model()->index(30, 0), QAbstractItemView::PositionAtTop);
  const int scrolled = list->verticalScrollBar()->value();
  // Without a real scroll offset, the later scroll check would prove nothing.
  ASSERT_GT(scrolled, 0);
  int resets = 0;
  // Counts model resets, since in-place row changes should produce none.
  QObject::connect(list->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });

  // Every change sits below the rows shown, so none of them moves the view.
  QList<AgentProject> refreshed = projects;
  // Index arithmetic on the shortened list: removing 50 shifts later rows up, then 55 moves to 40
  // and 45 is renamed. All of these sit below row 30, which stays at the top of the view.
  refreshed.removeAt(50);
  refreshed.move(55, 40);
  refreshed[45].name = QStringLiteral("project-45 renamed");
  refreshed.append(
      project(QStringLiteral("new"), CodeAgent::claudeCode, 1, QStringLiteral("/new")));
  projects = refreshed;
  rebuild();
  QCoreApplication::processEvents();

  EXPECT_EQ(resets, 0);
  ASSERT_EQ(list->model()->rowCount(), refreshed.size());
  for (int i = 0; i < refreshed.size(); ++i)
    ASSERT_EQ(list->model()->index(i, 0).data(ProjectListModel::projectIDRole).toString(),
              refreshed[i].id)
        << i;
  EXPECT_EQ(list->model()->index(45, 0).data().toString(), QStringLiteral("project-45 renamed"));
  EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);
  EXPECT_EQ(list->currentIndex().row(), 30);
  EXPECT_EQ(selection, projects[30].id);

  // A project gone from above the shown rows takes its row out, and the
  // current row goes with its project.
  projects.removeAt(0);
  rebuild();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(list->currentIndex().data(ProjectListModel::projectIDRole).toString(),
            QStringLiteral("codex:/work/project-30"));
}

// A project selected elsewhere (an opened search result) becomes the
// keyboard's row, in view; the keyboard's own moves stay while it is the
// same selection.
TEST_F(SidebarViewTest, TheKeyboardRowFollowsASelectionMadeElsewhere) {
  for (int i = 0; i < 60; ++i)
    projects.append(project(QStringLiteral("project-%1").arg(i), CodeAgent::codex, 60 - i,
                            QStringLiteral("/work/project-%1").arg(i)));
  selection = projects[2].id;
  make().show();
  QCoreApplication::processEvents();
  QListView* list = sidebar->projectList();
  EXPECT_EQ(list->currentIndex().row(), 2);

  // A selection changed by the host, as an opened search result would change it.
  selection = projects[47].id;
  rebuild();
  QCoreApplication::processEvents();
  EXPECT_EQ(list->currentIndex().row(), 47);
  EXPECT_TRUE(list->viewport()->rect().intersects(rowRect(47)));

  // A keyboard move without a new selection. The rebuild still carries selection 47, and row 48
  // must stay current.
  list->setCurrentIndex(list->model()->index(48, 0));
  rebuild();
  EXPECT_EQ(list->currentIndex().row(), 48);
}

TEST_F(SidebarViewTest, MenuChoicesReachTheHostOnceSettled) {
  make();
  auto* menu = child<QComboBox>("sidebar-agent-filter");
  // Qt emits activated only for user interaction, so it is emitted by hand after setting the
  // index.
  const auto pick = [&](AgentFilter f) {
    const int index = menu->findData(static_cast<int>(f));
    menu->setCurrentIndex(index);
    emit menu->activated(index);
  };
  pick(AgentFilter::codex);
  // Worked timing: codex is chosen at 0 ms and amp at 100 ms, so amp's write is due at 280 ms, 180
  // ms after it was chosen.
  clock.advance(100ms);
  pick(AgentFilter::amp);
  // The menu shows the choice at once; the host has not been told yet.
  EXPECT_EQ(menu->currentText(), "Amp");
  EXPECT_TRUE(agentWrites.isEmpty());
  clock.advance(180ms);
  EXPECT_EQ(agentWrites, QList<AgentFilter>{AgentFilter::amp});
  EXPECT_EQ(menu->currentText(), "Amp");

  // "Clear Filters": the host resets the value and the menu follows, no write.
  auto* clear = child<QPushButton>("sidebar-clear-filters");
  ASSERT_TRUE(clear->isEnabled());
  // The host's reset rebuilds the view with "all", which the menu shows at once. Waiting a further
  // second then proves no delayed write follows.
  clear->click();
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(menu->currentText(), "All");
  clock.advance(1s);
  EXPECT_EQ(agentWrites.size(), 1);
  // Disabled because the rebuilt arguments now have the agent filter at "all".
  EXPECT_FALSE(clear->isEnabled());
}

TEST_F(SidebarViewTest, MenusOfferTheirOptions) {
  language = AppLanguage::simplifiedChinese;
  make();
  QStringList agents;
  auto* agentMenu = child<QComboBox>("sidebar-agent-filter");
  for (int i = 0; i < agentMenu->count(); ++i) agents.append(agentMenu->itemText(i));
  // Only "All" is translated; the agent names stay as they are in Chinese too.
  EXPECT_EQ(agents, (QStringList{L10n::text("All", language), "Codex", "Claude", "Cursor", "Amp",
                                 "Factory", "Pi Agent", "OpenCode"}));
  auto* modelMenu = child<QComboBox>("sidebar-model-filter");
  // With no model options, the menu holds just its "All Models" entry.
  ASSERT_EQ(modelMenu->count(), 1);
  EXPECT_EQ(modelMenu->itemText(0), L10n::text("All Models", language));
  EXPECT_EQ(child<QCheckBox>("sidebar-favorites")->text(),
            L10n::text("Favorites", language) + " (0)");
}

TEST_F(SidebarViewTest, InsightsRowToolbarAndToggles) {
  // An id for a project not in the (empty) list, so the insights row starts unselected.
  selection = "codex:/p";
  make();
  auto* insights = child<SidebarSelectionRow>("sidebar-insights");
  EXPECT_FALSE(insights->isSelected());
  insights->click();
  EXPECT_EQ(selection, ContentRoute::insightsSelectionID.toString());
  EXPECT_TRUE(insights->isSelected());

  child<QAction>("sidebar-search")->trigger();
  child<QAction>("sidebar-refresh")->trigger();
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(refreshes, 1);
  // While refreshing, Refresh is disabled and Search stays enabled.
  isRefreshing = true;
  rebuild();
  EXPECT_FALSE(child<QAction>("sidebar-refresh")->isEnabled());
  EXPECT_TRUE(child<QAction>("sidebar-search")->isEnabled());

  child<QCheckBox>("sidebar-favorites")->click();
  EXPECT_TRUE(favorites);
  auto* search = child<QLineEdit>("sidebar-project-search");
  search->setFocus();
  search->insert("sh");
  // One insert yields one recorded query write, with no delay.
  EXPECT_EQ(queryWrites, QStringList{"sh"});
}

TEST_F(SidebarViewTest, RowClicksSelectCopyAndOpen) {
  const QString shop = QString::fromStdString(dir.mkdir("shop").string());
  const QString file = QString::fromStdString(dir.write("single.jsonl", "{}").string());
  projects = {project("shop", CodeAgent::codex, 3, shop), project("file", CodeAgent::amp, 1, file),
              project("gone", CodeAgent::cursor, 2, "/gone")};
  SidebarView& view = make();
  view.show();
  auto* list = view.projectList();
  const QFont font = list->font();

  // A point 40 px left of the row's centre counts as a click on the row itself and selects it.
  clickList(rowRect(0).center() - QPoint(40, 0));
  EXPECT_EQ(selection, projects[0].id);

  // The delegate computes the button rectangles from the row rectangle and the list's font, the
  // same inputs used here.
  clickList(ProjectRowDelegate::copyButtonRect(rowRect(2), font).center());
  EXPECT_EQ(fakes.clipboard->writes, QStringList{"/gone"});
  clickList(ProjectRowDelegate::openButtonRect(rowRect(2), font).center());
  // The copy succeeded and the open of the missing "/gone" failed, so this row carries both marks.
  EXPECT_EQ(view.projectMarks().marks(projects[2].id), (ProjectRowMarks::Marks{true, true}));
  // A button click does not change the selection.
  EXPECT_EQ(selection, projects[0].id);

  clickList(ProjectRowDelegate::openButtonRect(rowRect(0), font).center());
  // The folder is opened and the file row's path is revealed, matching the workspace rule tested
  // with ProjectRowMarks.
  clickList(ProjectRowDelegate::openButtonRect(rowRect(1), font).center());
  using Kind = platform::FakeWorkspace::Request::Kind;
  EXPECT_EQ(fakes.workspace->requests, (QList<platform::FakeWorkspace::Request>{
                                           {Kind::openFolder, shop}, {Kind::revealItem, file}}));

  // The row of "gone" leaves the list and comes back without its marks.
  projects = {projects[0]};
  rebuild();
  projects = {project("shop", CodeAgent::codex, 3, shop),
              project("gone", CodeAgent::cursor, 2, "/gone")};
  rebuild();
  EXPECT_EQ(view.projectMarks().marks(projects[1].id), (ProjectRowMarks::Marks{}));
}

// The accessible item of the list's row that reads `name`.
QAccessibleInterface* accessibleRow(QWidget* list, const QString& name) {
  // Returns null when the list has no accessible interface or no child matches.
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
  for (int i = 0; view && i < view->childCount(); ++i) {
    QAccessibleInterface* child = view->child(i);
    // Read by its title, then what the row shows beside it.
    const QString read = child ? child->text(QAccessible::Name) : QString();
    // A row's accessible name may carry more text after its title, separated by ", ", so a prefix
    // match is accepted as well as an exact one.
    if (read == name || read.startsWith(name + QStringLiteral(", "))) return child;
  }
  return nullptr;
}

// Too narrow for its actions, the toolbar's "»" that holds them is named
// and a stop of the keyboard, in either language.
TEST_F(SidebarViewTest, TheToolbarsOverflowIsNamedAndReachedByTab) {
  SidebarView& view = make();
  // 90 px is too narrow for the toolbar's actions, so Qt shows its extension button, which Qt
  // names "qt_toolbar_ext_button".
  view.resize(90, 760);
  view.show();
  auto* more = view.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(more, nullptr);
  // The overflow appears only once layout has run after show, so the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor([more] { return more->isVisible(); }))
      << "the toolbar never overflowed";
  // The button must be a Tab stop, not just clickable.
  EXPECT_TRUE(more->focusPolicy() & Qt::TabFocus);
  EXPECT_EQ(more->accessibleName(), L10n::text("More", AppLanguage::english));
  language = AppLanguage::simplifiedChinese;
  // Rebuilding with the new language must rename the button too.
  rebuild();
  EXPECT_EQ(more->accessibleName(), L10n::text("More", AppLanguage::simplifiedChinese));
  EXPECT_NE(more->accessibleName(), L10n::text("More", AppLanguage::english));
}

// The same fixture under another name, grouping the tests that need an active window and real
// keyboard focus.
class SidebarViewOnDisplay : public SidebarViewTest {};

TEST_F(SidebarViewOnDisplay, KeysReachTheProjectRowButtonsAndToolsKnowTheirNames) {
  const QString shop = QString::fromStdString(dir.mkdir("shop").string());
  projects = {project("shop", CodeAgent::codex, 3, shop),
              project("gone", CodeAgent::cursor, 2, "/gone")};
  SidebarView& view = make();
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QListView* list = view.projectList();
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentIndex(list->model()->index(0, 0));
  // The row as drawn before any button has focus, kept for comparison.
  const QImage rowOnly = list->viewport()->grab().toImage();

  // Right: the copy button; Right again: the open button; Left: back.
  QTest::keyClick(list, Qt::Key_Right);
  EXPECT_NE(list->viewport()->grab().toImage(), rowOnly);  // its focus ring shows
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_EQ(fakes.clipboard->writes, QStringList{shop});
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Return);
  using Kind = platform::FakeWorkspace::Request::Kind;
  EXPECT_EQ(fakes.workspace->requests,
            (QList<platform::FakeWorkspace::Request>{{Kind::openFolder, shop}}));
  // No click or key has set a selection yet, and the buttons must not set one.
  EXPECT_EQ(selection, std::nullopt);  // the buttons leave the selection alone

  // Back on the row itself, Return selects the project as a click does.
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Left);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(selection, projects[0].id);
  // Tools read the chosen project as selected, as it is drawn, and no other.
  rebuild();
  ASSERT_NE(accessibleRow(list, "shop"), nullptr);
  EXPECT_TRUE(accessibleRow(list, "shop")->state().selected);
  EXPECT_FALSE(accessibleRow(list, "gone")->state().selected);

  // A new row starts from the row: one Right reaches its copy button.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Right);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(fakes.clipboard->writes, (QStringList{shop, "/gone"}));

  QAccessibleInterface* row = accessibleRow(list, "gone");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Description), "Copy Path, Open Project Folder");
  language = AppLanguage::simplifiedChinese;
  rebuild();
  row = accessibleRow(list, "gone");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Description),
            L10n::text("Copy Path", language) + ", " + L10n::text("Open Project Folder", language));
}

TEST_F(SidebarViewOnDisplay, TheInsightsRowShowsTabFocus) {
  make();
  sidebar->show();
  sidebar->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
  auto* insights = child<SidebarSelectionRow>("sidebar-insights");
  // Focus is cleared so the unfocused image really lacks the ring.
  insights->clearFocus();  // the window gave it the keyboard as its first control
  ASSERT_FALSE(insights->hasFocus());
  const QImage unfocused = insights->grab().toImage();
  insights->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(insights->hasFocus());
  EXPECT_NE(insights->grab().toImage(), unfocused);
}

// Too narrow for its actions, the toolbar's "»" opened by Space lists the
// actions it holds by name, and Down and Return run each as a click would.
TEST_F(SidebarViewOnDisplay, TheActionsTheToolbarsOverflowHoldsAreRunByKeys) {
  SidebarView& view = make();
  view.resize(90, 760);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  auto* more = view.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([more] { return more->isVisible(); }))
      << "the toolbar never overflowed";
  struct Held {
    const char* name;
    const int* runs;
  };
  // The same steps run for each held action, and each entry points at the counter its action
  // bumps.
  for (const Held& held : {Held{"Refresh", &refreshes}, Held{"Search", &searches}}) {
    SCOPED_TRACE(held.name);
    more->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([more] { return more->hasFocus(); }));
    const QString name = L10n::text(held.name, language);
    // The menu runs its own loop inside the key press: it is worked from
    // there, by keys, once it shows.
    QStringList listed;
    // QMenu runs a nested loop inside the key press below, so this 10 ms timer works the menu from
    // inside that loop.
    QTimer inMenu;
    QObject::connect(&inMenu, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      inMenu.stop();
      for (QAction* action : menu->actions())
        if (action->isVisible() && !action->isSeparator()) listed << action->text();
      // Bounded at one more press than there are entries, so an action that is missing cannot keep
      // the loop going.
      for (int press = 0;
           press <= listed.size() && (!menu->activeAction() || menu->activeAction()->text() != name);
           ++press)
        QTest::keyClick(menu, Qt::Key_Down);
      if (menu->activeAction() && menu->activeAction()->text() == name)
        QTest::keyClick(menu, Qt::Key_Return);
      else
        menu->close();
    });
    inMenu.start(10);
    const int before = *held.runs;
    QTest::keyClick(more, Qt::Key_Space);
    // The timer stops only after it has found a visible menu, so a timer still active means no
    // menu showed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !inMenu.isActive(); })) << "no menu showed";
    inMenu.stop();
    EXPECT_TRUE(listed.contains(name)) << listed.join(u'|').toStdString();
    // Waited for, because the action may run only after the menu's loop has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return *held.runs == before + 1; }))
        << "it never ran from the menu";
  }
}

TEST_F(SidebarViewTest, SelectedRowsDrawInTheHighlightedTextColour) {
  // A palette whose highlighted text is dark: a row drawn white would not show.
  QPalette palette = lightPalette();
  palette.setColor(QPalette::Highlight, QColor(0xF0, 0xC0, 0x30));
  palette.setColor(QPalette::HighlightedText, QColor(0x10, 0x10, 0x10));
  ScopedApplicationPalette scoped(palette);
  projects = {project("shop", CodeAgent::codex, 3, "/work/shop")};
  selection = projects[0].id;
  make();
  sidebar->show();
  QApplication::processEvents();
  const auto hasWhite = [](const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (QColor(image.pixel(x, y)).lightness() > 245) return true;
    return false;
  };
  auto* list = sidebar->projectList();
  const QRect row = list->visualRect(list->model()->index(0, 0));
  // The inset skips the row's edges, so only the row's inner drawing is checked.
  EXPECT_FALSE(hasWhite(list->viewport()->grab(row.adjusted(10, 4, -10, -4)).toImage()));

  // Selecting the insights row instead checks the same colour rule there.
  selection = ContentRoute::insightsSelectionID.toString();
  rebuild();
  auto* insights = child<SidebarSelectionRow>("sidebar-insights");
  ASSERT_TRUE(insights->isSelected());
  EXPECT_FALSE(hasWhite(insights->grab(insights->rect().adjusted(4, 4, -4, -4)).toImage()));
}

// A narrow column or a large font: the agent's name gives way, the count
// never does.
TEST(ProjectRowCounts, TheCountStaysWholeWhereTheRowIsNarrow) {
  const QFontMetrics metrics(QApplication::font());
  // U+00B7 is the middle dot placed between the agent's name and the count.
  const QString whole = QStringLiteral("Claude Code \u00B7 252214 sessions");
  const QString count = QStringLiteral("252214 sessions");
  const auto width = [&](const QString& text) { return metrics.horizontalAdvance(text); };
  const struct {
    int width;
    QString expected;  // "…" for the agent's name cut before the count
  } cases[] = {
      {width(whole), whole},
      {width(QStringLiteral("Cla\u2026 \u00B7 ") + count), QStringLiteral("\u2026")},
      {width(count), count},
      {width(count) - 1, QStringLiteral("252214")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const QString shown = ProjectRowDelegate::countsLine(QStringLiteral("Claude Code"), 252214,
                                                         AppLanguage::english, metrics, c.width);
    // The exact cut depends on the font, so this case checks the line's shape and width, not an
    // exact string.
    if (c.expected == QStringLiteral("\u2026")) {
      EXPECT_TRUE(shown.startsWith(u'C') && shown.contains(c.expected)) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QStringLiteral(" \u00B7 ") + count)) << shown.toStdString();
      EXPECT_LE(width(shown), c.width);
    } else {
      EXPECT_EQ(shown, c.expected);
    }
  }
}

TEST(SidebarViewWithoutHost, AFilterChoiceIsWrittenOnceAfterTheDelayAndOnlyWhenItDiffers) {
  platform::ManualClock clock(utc(2024, 5, 1));
  AgentFilter bound = AgentFilter::all;
  int writes = 0;
  SidebarView::Arguments arguments;
  arguments.agentFilter = {[&] { return bound; },
                           [&](AgentFilter f) {
                             bound = f;
                             ++writes;
                           }};
  // No host rebuilds this view, and the other arguments keep their defaults.
  SidebarView sidebar(arguments, AppLanguage::english, clock);
  // Takes the first combo box as the agent menu.
  auto* menu = sidebar.findChildren<QComboBox*>().at(0);
  const auto choose = [&](AgentFilter f) {
    const int index = menu->findData(static_cast<int>(f));
    menu->setCurrentIndex(index);
    emit menu->activated(index);
  };

  choose(AgentFilter::cursor);
  clock.advance(std::chrono::milliseconds(100));
  choose(AgentFilter::amp);  // replaces the pending choice
  EXPECT_EQ(sidebar.stagedAgentFilter(), AgentFilter::amp);
  // Worked timing: amp was chosen at 100 ms, and this brings the clock to 279 ms, 179 ms after
  // that choice, so nothing is written yet. One more millisecond reaches 180 ms.
  clock.advance(std::chrono::milliseconds(179));
  EXPECT_EQ(writes, 0);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(bound, AgentFilter::amp);

  // Choosing the bound value starts no pending write.
  choose(AgentFilter::amp);  // equal to the bound value
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace tamsel::app::testing
