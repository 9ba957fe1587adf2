/*
 * Checks the plain decisions behind the session list pane: when the project memory card is offered
 * and under which project key, the navigation title, and which of the clear, back and busy
 * controls show. It also checks whether placeholder rows, an empty list or the list fill the pane,
 * the empty state's image, colour and text in both languages, and the placeholder rows' sizes.
 */
#include <gtest/gtest.h>

#include "Support/L10n.h"
#include "Views/SessionList/SessionListPane.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// A stock session from testing::session with only its id and project id set, so cases differ in
// those alone.
AgentSession inProject(QString id, QString projectID) {
  AgentSession s = testing::session();
  s.id = std::move(id);
  s.projectID = std::move(projectID);
  return s;
}

TEST(SessionListPane, ProjectMemoryGateNeedsOnePlainProjectListing) {
  // HOME is set so a "~" project path expands to /home/tester and meets the full path.
  tamsel::testing::ScopedEnv home("HOME", "/home/tester");
  // The one known project: a key found here gives the gate a project, and any other key gives a
  // gate without one.
  const QHash<QString, AgentProject> projects{
      {"/home/tester/proj",
       AgentProject{"/home/tester/proj", "proj", "/home/tester/proj", CodeAgent::codex, {}, 2}}};
  const struct {
    const char* name;
    QList<AgentSession> sessions;
    bool searching;
    std::optional<QString> titleOverride;
    std::optional<QString> key;  // none: no card
    bool hasProject;
  } cases[] = {
      {"tilde and full path are one project",
       {inProject("a", "codex:~/proj"), inProject("b", "claudeCode:/home/tester/proj")},
       false,
       std::nullopt,
       "/home/tester/proj",
       true},
      {"redundant components",
       {inProject("a", "codex:/w/./app/"), inProject("b", "amp:/w/app")},
       false,
       std::nullopt,
       "/w/app",
       false},
      {"blank paths fall under unknown",
       {inProject("a", "codex:  "), inProject("b", "amp:\t")},
       false,
       std::nullopt,
       "unknown",
       false},
      {"a single session",
       {inProject("a", "codex:~/proj")},
       false,
       std::nullopt,
       "/home/tester/proj",
       true},
      {"two projects",
       {inProject("a", "codex:/w/app"), inProject("b", "codex:/w/other")},
       false,
       std::nullopt,
       std::nullopt,
       false},
      {"a search hides the card",
       {inProject("a", "codex:~/proj")},
       true,
       std::nullopt,
       std::nullopt,
       false},
      {"an override hides the card",
       {inProject("a", "codex:~/proj")},
       false,
       QString("Affected Sessions"),
       std::nullopt,
       false},
      {"no sessions", {}, false, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The path after the agent prefix decides the key: "codex:/w/./app/" and "amp:/w/app" both
    // give /w/app, and blank paths give "unknown". Two projects, a search, a title override or no
    // sessions give no card.
    const auto gate = projectMemory(c.sessions, c.searching, c.titleOverride, projects);
    ASSERT_EQ(gate.has_value(), c.key.has_value()) << c.name;
    if (!gate) continue;
    EXPECT_EQ(gate->projectKey, *c.key) << c.name;
    EXPECT_EQ(gate->project.has_value(), c.hasProject) << c.name;
    EXPECT_EQ(gate->sessions, c.sessions) << c.name;  // all of them, in the listed order
  }
}

TEST(SessionListPane, TitleClearButtonBusyIndicatorBackButtonAndContent) {
  const auto en = AppLanguage::english;
  EXPECT_EQ(navigationTitle(std::nullopt, false, en), "Sessions");
  EXPECT_EQ(navigationTitle(std::nullopt, true, en), "Search Results");
  // An override is returned as given, markup included, even during a search.
  EXPECT_EQ(navigationTitle(QString("Affected <b>Sessions</b>"), true, en),
            "Affected <b>Sessions</b>");
  EXPECT_EQ(navigationTitle(std::nullopt, true, AppLanguage::simplifiedChinese),
            L10n::text("Search Results", AppLanguage::simplifiedChinese));

  EXPECT_FALSE(showsClearButton("  \n\t"));
  EXPECT_TRUE(showsClearButton(" x "));

  EXPECT_FALSE(showsBusyIndicator(false, false, false));
  EXPECT_TRUE(showsBusyIndicator(true, false, false));
  EXPECT_TRUE(showsBusyIndicator(false, true, false));
  EXPECT_TRUE(showsBusyIndicator(false, false, true));

  // The back button needs both a title and the second flag; either alone leaves it hidden.
  EXPECT_TRUE(showsBackButton(QString("Back to Insights"), true));
  EXPECT_FALSE(showsBackButton(QString("Back to Insights"), false));
  EXPECT_FALSE(showsBackButton(std::nullopt, true));

  // Placeholder rows win whenever the first flag is set; otherwise the second flag picks the empty
  // list over the list.
  EXPECT_EQ(sessionListContent(true, true), SessionListContent::placeholderRows);
  EXPECT_EQ(sessionListContent(true, false), SessionListContent::placeholderRows);
  EXPECT_EQ(sessionListContent(false, false), SessionListContent::list);
  EXPECT_EQ(sessionListContent(false, true), SessionListContent::emptyList);
}

// An error first, then a search, then what part of the library the list
// lists: an emptied list of archived sessions or favourites, or filters
// that leave nothing, is never told as an empty library.
TEST(SessionListPane, EmptyStateFormsPutAnErrorFirst) {
  using Color = SessionEmptyStateForm::ImageColor;
  using Scope = EmptyListScope;
  const struct {
    bool hasError, searching;
    Scope scope;
    const char* image;
    Color color;
    const char* title;
  } cases[] = {
      {true, true, Scope::library, "exclamationmark.triangle", Color::orange,
       "Index Needs Attention"},
      {true, false, Scope::archived, "exclamationmark.triangle", Color::orange,
       "Index Needs Attention"},
      {false, true, Scope::library, "text.magnifyingglass", Color::secondary, "No Search Results"},
      {false, true, Scope::favorites, "text.magnifyingglass", Color::secondary,
       "No Search Results"},
      {false, false, Scope::library, "tray", Color::secondary, "No Sessions Yet"},
      {false, false, Scope::archived, "archivebox", Color::secondary, "No Archived Sessions"},
      {false, false, Scope::favorites, "star", Color::secondary, "No Favorites"},
      {false, false, Scope::filtered, "line.3.horizontal.decrease.circle", Color::secondary,
       "No Matching Sessions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto form = sessionEmptyStateForm(c.hasError, c.searching, AppLanguage::english, c.scope);
    EXPECT_EQ(form.systemImage, c.image);
    EXPECT_EQ(form.imageColor, c.color);
    EXPECT_EQ(form.title, c.title);
    EXPECT_FALSE(form.message.isEmpty());
    const auto chinese =
        sessionEmptyStateForm(c.hasError, c.searching, AppLanguage::simplifiedChinese, c.scope);
    EXPECT_EQ(chinese.systemImage, c.image);
    EXPECT_EQ(chinese.title, L10n::text(c.title, AppLanguage::simplifiedChinese));
    // An equal title would mean no Chinese text was found for it.
    EXPECT_NE(chinese.title, form.title) << "no Chinese for the title";
    EXPECT_NE(chinese.message, form.message) << "no Chinese for the message";
  }
}

TEST(SessionListPane, PlaceholderRowsFollowAFixedPattern) {
  EXPECT_EQ(kSkeletonRowCount, 8);
  // Expected sizes for each element of a row. The checks on rows 3, 6 and 7 agree with a title
  // width that repeats every three rows and a summary width that alternates: row 3 takes row 0's
  // title width but row 1's summary width.
  const SkeletonRow row0{
      {170, 16}, {44, 12}, {250, 13}, {180, 13}, {{{42, 11}, {96, 11}, {64, 11}}}};
  const SkeletonRow row1{
      {230, 16}, {44, 12}, {310, 13}, {220, 13}, {{{42, 11}, {96, 11}, {64, 11}}}};
  EXPECT_EQ(skeletonRow(0), row0);
  EXPECT_EQ(skeletonRow(1), row1);
  EXPECT_EQ(skeletonRow(3).title.width, 170);
  EXPECT_EQ(skeletonRow(3).summary.width, 310);
  EXPECT_EQ(skeletonRow(6).title.width, 170);
  EXPECT_EQ(skeletonRow(7).title.width, 230);
}

}  // namespace
}  // namespace tamsel::app
