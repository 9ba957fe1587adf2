#include <gtest/gtest.h>

#include "Views/Detail/DetailPaneState.h"
#include "Views/Main/content_view_test_support.h"

namespace tamsel::app::testing {
namespace {

QStringList visibleIDs(const ContentView& view) {
  QStringList ids;
  for (const auto& s : view.resolvedDerivedState().visibleSessions) ids.append(s.id);
  return ids;
}

class OpenGlobalSearchResultTest : public ContentViewTest {
 protected:
  // The opening asks the index first: the work it queued runs until the
  // session is selected, and no further, so what comes before its lists
  // apply can be seen.
  void runUntilSelected(const QString& id) {
    while (window().selectedSessionID() != id && executor.runNext()) {
    }
  }
};

TEST_F(OpenGlobalSearchResultTest, SelectsTheProjectAndSessionAndPrefillsTheMessageSearch) {
  restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  load(twoProjects());
  window().setGlobalSearchPanelPresented(true);
  service->calls.clear();

  const AgentSession b1 = *store.session(QStringLiteral("codex:b1"));
  window().openGlobalSearchResult(b1, QStringLiteral("tool:exec_command git"));
  runUntilSelected(QStringLiteral("codex:b1"));
  // The panel stays until the lists that hold the session apply.
  EXPECT_TRUE(window().isGlobalSearchPanelPresented());
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/beta"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
  EXPECT_EQ(window().detailSearchOverride(), "git");
  EXPECT_EQ(window().detailSearchOverrideSessionID(), QStringLiteral("codex:b1"));
  EXPECT_EQ(window().detailSearchQuery(), "git");
  EXPECT_FALSE(window().isFilteringDerivedState());

  executor.runAll();
  EXPECT_FALSE(window().isGlobalSearchPanelPresented());
  EXPECT_EQ(window().currentRoute(), ContentRoute::project(QStringLiteral("/work/beta")));
  EXPECT_EQ(visibleIDs(window()), QStringList({"codex:b1"}));
  EXPECT_TRUE(service->calls.contains(QStringLiteral("loadFileEdits(codex:b1)")))
      << service->calls.join(", ").toStdString();
}

// The result's query goes to the message search alone: the session search
// field shows the query the list applies, before and after, and the list
// is narrowed by that one.
TEST_F(OpenGlobalSearchResultTest, TheSessionSearchFieldShowsOnlyTheQueryTheListApplies) {
  for (const QString& listQuery : {QString(), QStringLiteral("Title")}) {
    SCOPED_TRACE(listQuery.toStdString());
    restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    load(twoProjects());
    store.setSearchQuery(listQuery);
    executor.runAll();
    window().openGlobalSearchResult(*store.session(QStringLiteral("codex:b1")),
                                    QStringLiteral("AKIA"));
    executor.runAll();
    EXPECT_EQ(window().detailSearchQuery(), "AKIA");
    EXPECT_EQ(window().sessionSearchText(), listQuery);
    EXPECT_EQ(window().listSearchQuery(), listQuery);
    EXPECT_EQ(window().makeDerivedStateInput(window().currentRoute()).searchQuery, listQuery);
    if (listQuery.isEmpty()) {
      EXPECT_EQ(visibleIDs(window()), QStringList({"codex:b1"}));
    }
    window_.reset();
    store.setSearchQuery(QString());
  }
}

// A query made only of filters asks nothing of the messages: the session
// opens on its whole conversation, from the panel and from the list's search
// alike; a free word beside the filters is what the messages are searched for.
TEST_F(OpenGlobalSearchResultTest, AQueryOfFiltersOnlyOpensTheWholeConversation) {
  const struct {
    QString query, messageSearch;
  } cases[] = {
      {QStringLiteral("agent:codex"), QString()},
      {QStringLiteral("model:gpt"), QString()},
      {QStringLiteral(" agent:codex  project:beta model:gpt "), QString()},
      {QStringLiteral("agent:codex tool:Read Title"), QStringLiteral("Title")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.toStdString());
    restoreSelection(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    load(twoProjects());
    const AgentSession b1 = *store.session(QStringLiteral("codex:b1"));
    ASSERT_FALSE(b1.messages.isEmpty());
    const auto shown = [&](const QString& query) {
      DetailPaneState pane;
      pane.setInputs(b1, query, std::nullopt);
      return pane.visibleMessages(b1).size();
    };
    window().openGlobalSearchResult(b1, c.query);
    executor.runAll();
    ASSERT_EQ(window().selectedSessionID(), QStringLiteral("codex:b1"));
    EXPECT_EQ(window().detailSearchQuery(), c.messageSearch);
    if (c.messageSearch.isEmpty()) {
      EXPECT_EQ(shown(window().detailSearchQuery()), b1.messages.size());
    }
    // The same query typed in the list's search.
    window().setSessionSearchText(c.query);
    executor.runAll();
    EXPECT_EQ(window().detailSearchQuery(), c.messageSearch);
    window_.reset();
    store.setSearchQuery(QString());
  }
}

TEST_F(OpenGlobalSearchResultTest, LeavesASecurityListAndItsCompanions) {
  load(twoProjects());
  window().setSidebarSelection(QStringLiteral("/work/alpha"));
  executor.runAll();
  window().presentTransientRoute(ContentRoute::securityResults(store.sessions()),
                                 ContentRoute::project(QStringLiteral("/work/alpha")),
                                 SecurityNavigationTarget{"a1", std::nullopt, "token"});

  // The same project as before: no selection handler helps here.
  window().openGlobalSearchResult(*store.session(QStringLiteral("codex:a2")), "  retry  ");
  runUntilSelected(QStringLiteral("codex:a2"));
  EXPECT_FALSE(window().transientRoute());
  EXPECT_FALSE(window().routeBeforeTransientList());
  EXPECT_FALSE(window().focusedSecurityMessage());
  EXPECT_EQ(window().currentRoute(), ContentRoute::project(QStringLiteral("/work/alpha")));
  executor.runAll();
  EXPECT_EQ(visibleIDs(window()), QStringList({"codex:a1", "codex:a2"}));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:a2"));
  EXPECT_EQ(window().detailSearchOverride(), "retry");
}

TEST_F(OpenGlobalSearchResultTest, NeverReconcilesTheSelection) {
  // A match the index holds that this window's loaded lists do not (another
  // process refreshed the index since): it is read and opened, and a
  // reconciliation never swaps it for the project's first session.
  const AgentSession unlisted =
      storedSession(QStringLiteral("unlisted"), 0, 4, QStringLiteral("/work/alpha"));
  for (const auto& project : {QStringLiteral("/work/beta"), QStringLiteral("/work/alpha")}) {
    restoreSelection(project, std::nullopt);
    load(twoProjects());
    service->snapshot = [unlisted] { return snapshotOf(twoProjects() << unlisted); };
    window().openGlobalSearchResult(unlisted, "retry");
    executor.runAll();
    EXPECT_EQ(window().selectedProjectID(), QStringLiteral("/work/alpha"));
    EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:unlisted"))
        << project.toStdString();
    EXPECT_TRUE(visibleIDs(window()).contains(QStringLiteral("codex:unlisted")));
    window_.reset();
  }
}

TEST_F(OpenGlobalSearchResultTest, ASessionWithoutAProjectPathOpensTheUnknownProject) {
  AgentSession loose = storedSession(QStringLiteral("loose"));
  loose.projectID = QStringLiteral("codex:  ");
  load(twoProjects() << loose);
  window().openGlobalSearchResult(loose, "x");
  runUntilSelected(QStringLiteral("codex:loose"));
  EXPECT_EQ(window().selectedProjectID(), QStringLiteral("unknown"));
  EXPECT_EQ(window().selectedSessionID(), QStringLiteral("codex:loose"));
  executor.runAll();
}

}  // namespace
}  // namespace tamsel::app::testing
