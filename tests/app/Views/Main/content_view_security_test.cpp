/*
 * Tests security navigation in ContentView. showAffectedSessions resolves targets (a session id,
 * an optional message id, an optional hint) against the loaded sessions. If nothing matches, it
 * reads the existing index once, then shows a transient securityResults route, or leaves
 * everything as it was when nothing matches. NavigationLog captures the tamsel.navigation lines
 * each step writes. focusTarget picks which target's message the detail focuses. The remaining
 * tests check how the shown list follows the store, the detail search, notes, pins and sort order,
 * and where leaving the list returns to.
 */
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "Views/Main/content_view_test_support.h"

namespace tamsel::app::testing {
namespace {

// The sidebar entry of the first project in twoProjects(). The tests use it both as a selection id
// and as a project id.
const QString alphaID = QStringLiteral("/work/alpha");

// The navigation lines written while it lives, as "info: text" or
// "critical: text"; other categories pass on to the previous handler.
class NavigationLog {
 public:
  // The static pointer is set before the handler is installed, so the first message already has
  // somewhere to go. Because the state is static, only one log may be alive at a time.
  NavigationLog() {
    lines_ = &lines;
    previous_ = qInstallMessageHandler(&NavigationLog::handle);
  }
  // Puts back the handler that was there before, then clears the pointer so later navigation lines
  // are forwarded instead of stored.
  ~NavigationLog() {
    qInstallMessageHandler(previous_);
    lines_ = nullptr;
  }
  // A copy would share the static state, and its destructor would restore the handler a second
  // time.
  NavigationLog(const NavigationLog&) = delete;
  NavigationLog& operator=(const NavigationLog&) = delete;

  QStringList lines;

 private:
  // A plain function pointer cannot capture this instance, hence the static members. Navigation
  // messages of types other than info and critical are recorded as "other: ".
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (lines_ && qstrcmp(context.category, "tamsel.navigation") == 0) {
      lines_->append((type == QtInfoMsg       ? QStringLiteral("info: ")
                      : type == QtCriticalMsg ? QStringLiteral("critical: ")
                                              : QStringLiteral("other: ")) +
                     text);
      return;
    }
    // Other categories, and every message once no log is alive, are forwarded to the previous
    // handler if there was one.
    if (previous_) previous_(type, context, text);
  }
  static inline QStringList* lines_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
};

SecurityNavigationTarget target(const QString& sessionID, std::optional<QString> messageID = {},
                                std::optional<QString> hint = {}) {
  return SecurityNavigationTarget{sessionID, std::move(messageID), std::move(hint)};
}

class SecurityNavigationTest : public ContentViewTest {
 protected:
  // Onboarding is marked done and two projects are loaded before each test.
  void SetUp() override {
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    load(twoProjects());
  }

  // Ids of the security list, or an empty list when no security list is shown.
  QStringList shown() const {
    return ids(window_->securityVisibleSessions().value_or(QList<AgentSession>{}));
  }
};

TEST_F(SecurityNavigationTest, TargetsFindTheirSessionsInMemory) {
  struct Case {
    const char* name;
    QList<SecurityNavigationTarget> targets;
    QStringList pinned;
    QString sortOrder;  // as stored
    QStringList listed;
  };
  // A target finds its session by full id or by raw id. For example, "codex:a1" and "a1" both
  // resolve to codex:a1, which is listed only once.
  const Case cases[] = {
      {"by rawID", {target("a2")}, {}, "newest", {"codex:a2"}},
      {"two targets, one session", {target("codex:a1"), target("a1")}, {}, "newest", {"codex:a1"}},
      {"oldest first", {target("b1"), target("a1")}, {}, "oldest", {"codex:b1", "codex:a1"}},
      {"unknown stored order reads newest",
       {target("b1"), target("a2"), target("a1")},
       {},
       "sideways",
       {"codex:a1", "codex:a2", "codex:b1"}},
      {"pinned first whatever the order",
       {target("a1"), target("b1")},
       {"codex:b1"},
       "newest",
       {"codex:b1", "codex:a1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window().setSidebarSelection(alphaID);
    setPreference(PreferenceKeys::sessionSortOrder, c.sortOrder);
    // Clears the pins each pass, so only this case's pinned ids apply.
    setPreference(PreferenceKeys::pinnedSessionIDs, QStringLiteral("[]"));
    for (const QString& id : c.pinned) window().filters().togglePinned(id);
    executor.runAll();
    // Cleared so the check at the end sees only calls made by this navigation.
    service->calls.clear();
    NavigationLog log;
    window().showAffectedSessions(c.targets);
    EXPECT_EQ(window().currentRoute().kind(), ContentRoute::Kind::securityResults);
    EXPECT_EQ(ids(window().currentRoute().sessions()), c.listed);
    EXPECT_EQ(shown(), c.listed);
    EXPECT_EQ(window().selectedSessionID(), c.listed.first());
    EXPECT_EQ(window().selectedProjectID(), alphaID) << "the sidebar keeps its entry";
    QStringList requested;
    for (const auto& t : c.targets) requested.append(t.sessionID);
    // The first line records the target count, the matched session count and the requested ids as
    // given. For the duplicate case it reads "requested=2 matched=1 ids=codex:a1,a1".
    EXPECT_EQ(log.lines,
              (QStringList{
                  QStringLiteral("info: showAffectedSessions requested=%1 matched=%2 "
                                 "ids=%3")
                      .arg(c.targets.size())
                      .arg(c.listed.size())
                      .arg(requested.join(',')),
                  "info: showAffectedSessions route set firstSessionID=" + c.listed.first(),
              }));
    executor.runAll();
    EXPECT_EQ(window().selectedSessionID(), c.listed.first()) << "the update does not reconcile";
    EXPECT_TRUE(service->calls.filter("loadSnapshot").isEmpty()) << "memory was enough";
  }
}

TEST(SecurityFocusTest, TheFirstTargetOfTheSessionThatCanBeFoundIsFocused) {
  AgentSession a1 = storedSession(QStringLiteral("a1"));
  struct Case {
    const char* name;
    bool hasSession;
    QList<SecurityNavigationTarget> targets;
    std::optional<SecurityNavigationTarget> focused;
  };
  // The focus is the first target that belongs to the session and has either a message id or a
  // hint that is not blank. A whitespace-only hint counts as neither.
  const Case cases[] = {
      {"no session", false, {target("a1", "m1")}, std::nullopt},
      {"by message id", true, {target("codex:a1", "m1")}, target("codex:a1", "m1")},
      {"an earlier target with neither is skipped",
       true,
       {target("a1", std::nullopt, "   "), target("a1", std::nullopt, "token=[redacted 40 chars]")},
       target("a1", std::nullopt, "token=[redacted 40 chars]")},
      // The query of a marker-only hint is the whole hint, so it still focuses.
      {"marker-only hint",
       true,
       {target("a1", std::nullopt, " [redacted key] ")},
       target("a1", std::nullopt, " [redacted key] ")},
      {"another session's target", true, {target("a2", "m1")}, std::nullopt},
      {"nothing to find by", true, {target("a1")}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContentView::focusTarget(c.hasSession ? std::optional(a1) : std::nullopt, c.targets),
              c.focused)
        << c.name;
  }
}

TEST_F(SecurityNavigationTest, TheFocusFollowsTheDetailOnlyWhileItsSessionIsShown) {
  // Under newest-first order codex:a1 is listed first, so it is selected. Its focus is its first
  // target with something to find by, here m7.
  window().showAffectedSessions({target("a2"), target("a1", "m7"), target("a2", "m1")});
  executor.runAll();
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:a1"));
  EXPECT_EQ(window().selectedSecurityMessageFocus(), target("a1", "m7"));
  window().setSelectedSessionID(QStringLiteral("codex:a2"));
  EXPECT_FALSE(window().selectedSecurityMessageFocus()) << "the focus was chosen for a1";
  window().setSelectedSessionID(QStringLiteral("codex:a1"));
  // Leaves the security list through the sidebar. Coming back to codex:a1 afterwards still shows
  // m7.
  window().setSidebarSelection(QStringLiteral("/work/alpha"));
  executor.runAll();
  window().setSelectedSessionID(QStringLiteral("codex:a1"));
  EXPECT_EQ(window().selectedSecurityMessageFocus(), target("a1", "m7"))
      << "leaving the list through the sidebar keeps the focus for its session";
  window().showAffectedSessions({target("b1")});
  // Showing a list for b1 and going back drops the focus that was chosen for codex:a1.
  window().navigateBackFromTransientList();
  window().setSelectedSessionID(QStringLiteral("codex:a1"));
  EXPECT_FALSE(window().selectedSecurityMessageFocus());
}

TEST_F(SecurityNavigationTest, AMemoryMissReadsTheExistingIndexOnceAndPresentsWhatItFinds) {
  service->snapshot = [] {
    QList<AgentSession> more = twoProjects();
    more.append(storedSession(QStringLiteral("c9"), 2, 2, QStringLiteral("/work/gamma")));
    return snapshotOf(more);
  };
  service->calls.clear();
  NavigationLog log;
  window().showAffectedSessions({target("c9", "m1")});
  // The route stays on insights until the index read answers.
  EXPECT_EQ(window().currentRoute().kind(), ContentRoute::Kind::insights) << "not before the read";
  executor.runAll();
  // The index is read exactly once, with argument 0.
  EXPECT_EQ(service->calls.filter("loadSnapshot"), QStringList{"loadSnapshot(0)"});
  EXPECT_EQ(shown(), QStringList{"codex:c9"});
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:c9"));
  EXPECT_EQ(window().selectedSecurityMessageFocus(), target("c9", "m1"));
  EXPECT_EQ(log.lines,
            (QStringList{
                "info: showAffectedSessions requested=1 matched=0 ids=c9",
                "critical: showAffectedSessions did not find a memory match; reloading existing "
                "index",
                "info: showAffectedSessions after index reload matched=1",
                "info: showAffectedSessions route set firstSessionID=codex:c9",
            }));
}

TEST_F(SecurityNavigationTest, NothingFoundAfterTheReadLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    QList<SecurityNavigationTarget> targets;
    bool readFails;
    QString ids;
  };
  const Case cases[] = {
      {"unknown sessions", {target("zz", "m1"), target("yy")}, false, "zz,yy"},
      {"the read fails", {target("zz", "m1")}, true, "zz"},
      {"no targets", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window().setSidebarSelection(alphaID);
    executor.runAll();
    const auto session = window().selectedSessionID();
    // Either fails, or returns the same two projects, so no requested id can match after the read.
    service->snapshot = [fails = c.readFails]() -> ServiceResult<ConversationSnapshot> {
      if (fails) return serviceError("The index is gone.");
      return snapshotOf(twoProjects());
    };
    NavigationLog log;
    window().showAffectedSessions(c.targets);
    executor.runAll();
    EXPECT_FALSE(window().transientRoute());
    EXPECT_EQ(window().selectedProjectID(), alphaID);
    EXPECT_EQ(window().selectedSessionID(), session);
    EXPECT_FALSE(window().focusedSecurityMessage());
    ASSERT_FALSE(log.lines.isEmpty());
    // The last line records the requested ids as given. With no targets this list is empty.
    EXPECT_EQ(log.lines.last(),
              "critical: showAffectedSessions aborted because no indexed session matched the "
              "requested IDs after reload ids=" +
                  c.ids);
  }
}

TEST_F(SecurityNavigationTest, ASecondListStillReturnsToTheRouteBeforeTheFirst) {
  window().setSidebarSelection(alphaID);
  executor.runAll();
  window().showAffectedSessions({target("a1")});
  // The second list replaces the first without the first becoming the route to return to.
  window().showAffectedSessions({target("b1")});
  EXPECT_EQ(shown(), QStringList{"codex:b1"});
  ASSERT_TRUE(window().routeBeforeTransientList());
  // Going back returns past both lists, to the route held before the first.
  EXPECT_EQ(window().routeBeforeTransientList()->selectionID(), alphaID);
  window().navigateBackFromTransientList();
  executor.runAll();
  EXPECT_EQ(window().currentRoute().selectionID(), alphaID);
}

// Leaving the list by choosing the entry the sidebar already holds writes an
// unchanged value; the route still changed, so its lists are built again.
TEST_F(SecurityNavigationTest, ChoosingTheHeldSidebarEntryLeavesTheListWithItsOwnFigures) {
  struct Case {
    const char* name;
    QString entry;
    qsizetype filtered;  // the sessions the sidebar's filters let through
    qsizetype projects;
  };
  const Case cases[] = {
      {"insights", ContentRoute::insightsSelectionID.toString(), 3, 2},
      {"a project", alphaID, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window().setSidebarSelection(c.entry);
    executor.runAll();
    window().showAffectedSessions({target("b1")});
    executor.runAll();
    // While the list is shown, only b1 passes.
    ASSERT_EQ(window().derivedState().filteredSessions.size(), 1);
    window().setSidebarSelection(c.entry);
    executor.runAll();
    EXPECT_EQ(window().currentRoute().selectionID(), c.entry);
    // Both entries give back the figures the sidebar's own route had: three sessions across two
    // projects.
    EXPECT_EQ(window().derivedState().filteredSessions.size(), c.filtered);
    EXPECT_EQ(window().derivedState().visibleProjects.size(), c.projects);
  }
}

TEST_F(SecurityNavigationTest, TheShownListFollowsTheStoreTheDetailSearchAndTheNotes) {
  window().showAffectedSessions({target("a1"), target("a2"), target("b1")});
  executor.runAll();
  ASSERT_EQ(shown(), (QStringList{"codex:a1", "codex:a2", "codex:b1"}));

  // A note match counts like a local match; matching ignores case.
  window().filters().updateNote(QStringLiteral("codex:b1"),
                                QStringLiteral("Rotate the Staging key"));
  // The shown list follows the detail search as soon as it is set, without running the executor.
  store.setSearchQuery(QStringLiteral("staging"));
  EXPECT_EQ(shown(), QStringList{"codex:b1"});
  store.setSearchQuery(QStringLiteral("Title a2"));
  EXPECT_EQ(shown(), QStringList{"codex:a2"});
  store.setSearchQuery(QString());
  EXPECT_EQ(shown(), (QStringList{"codex:a1", "codex:a2", "codex:b1"}));
  executor.runAll();
  clock.advance(std::chrono::seconds(1));
  executor.runAll();

  // A refresh that drops b1 and renames a1: a1 shows its new title, b1 stays
  // as carried.
  service->snapshot = [] {
    QList<AgentSession> sessions = twoProjects();
    sessions[0].title = QStringLiteral("Renamed");
    sessions.removeLast();
    return snapshotOf(sessions);
  };
  store.refresh(false);
  executor.runAll();
  const QList<AgentSession> visible =
      window().securityVisibleSessions().value_or(QList<AgentSession>{});
  ASSERT_EQ(ids(visible), (QStringList{"codex:a1", "codex:a2", "codex:b1"}));
  EXPECT_EQ(visible[0].title, QStringLiteral("Renamed"));
  EXPECT_EQ(visible[2].title, QStringLiteral("Title b1"));

  // Pinning and sorting apply while the list is shown.
  window().filters().togglePinned(QStringLiteral("codex:b1"));
  // b1 is pinned and so comes first. The other two follow in oldest-first order.
  setPreference(PreferenceKeys::sessionSortOrder, QStringLiteral("oldest"));
  EXPECT_EQ(shown(), (QStringList{"codex:b1", "codex:a2", "codex:a1"}));
}

}  // namespace
}  // namespace tamsel::app::testing
