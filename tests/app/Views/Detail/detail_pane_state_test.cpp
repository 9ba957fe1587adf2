/*
 * Drives DetailPaneState without any widget: how a suggested search and a security focus set its
 * tab, filter and query, when a match found later may still move the tab, which input changes
 * reset the user's choices, and which message the pane should scroll to. A suggestion is handed
 * out once by takeSuggestionToMatch, matched apart with suggestionMatches, and given back through
 * applySuggestionMatch, in that order, as the pane does. Scroll targets are computed from the
 * state together with the session and its visible messages.
 */
#include <gtest/gtest.h>

#include "Views/Detail/DetailPaneState.h"
#include "detail_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using F = DetailMessageKindFilter;

// m1 and m2 both mention the parser, m3 is an exec_command call running git, and m4 carries the
// secret-like text that the focus cases point at.
AgentSession fixture() {
  return testing::session({
      message("m1", MessageRole::user, "Please fix the parser"),
      message("m2", MessageRole::assistant, "Thinking: the parser reads tokens"),
      message("m3", MessageRole::tool, "git diff --check", QString("exec_command")),
      message("m4", MessageRole::assistant, "Secret key=[redacted api key] rotated"),
  });
}

// Focus targets name the session codex:s1, the id the test session from testing::session carries,
// with an optional message id and search hint.
SecurityNavigationTarget target(std::optional<QString> id, std::optional<QString> hint) {
  return {QStringLiteral("codex:s1"), std::move(id), std::move(hint)};
}

TEST(DetailPaneState, AppliesSuggestionOrFocus) {
  struct Case {
    const char* name;
    DetailTab startTab;
    F startFilter;
    std::optional<SecurityNavigationTarget> focus;
    QString suggestion;
    DetailTab tab;
    F filter;
    QString query;
  };
  // A suggestion is trimmed and replaces the query; the tab moves to Messages only when some
  // message matches it, and the filter is kept. A focus overrides the suggestion: the filter goes
  // to All, the query comes from its hint as the expected values show, and without a hint the
  // query is emptied.
  const Case cases[] = {
      {"trimmed suggestion that matches selects Messages",
       DetailTab::files,
       F::tool,
       {},
       "  parser \n",
       DetailTab::messages,
       F::tool,
       "parser"},
      {"suggestion without a match keeps the tab",
       DetailTab::overview,
       F::all,
       {},
       "nothing",
       DetailTab::overview,
       F::all,
       "nothing"},
      {"empty suggestion empties the search",
       DetailTab::files,
       F::all,
       {},
       "",
       DetailTab::files,
       F::all,
       ""},
      {"focus wins over the suggestion", DetailTab::files, F::command,
       target(QString("m4"), QString("  Secret key=[redacted api key]")), "parser",
       DetailTab::messages, F::all, "Secret key="},
      {"focus without a hint still selects Messages and All", DetailTab::overview, F::tool,
       target(QString("m3"), std::nullopt), "parser", DetailTab::messages, F::all, ""},
  };
  for (const Case& c : cases) {
    DetailPaneState state;
    state.selectedTab = c.startTab;
    state.messageKindFilter = c.startFilter;
    // A query typed by the user beforehand is replaced in every case, even by an empty suggestion.
    state.messageSearchQuery = "typed by the user";
    state.applySuggestedMessageSearchQuery(fixture(), c.focus, c.suggestion);
    // Whether a message matches is looked for apart, as the pane does.
    if (const auto asked = state.takeSuggestionToMatch())
      state.applySuggestionMatch(*asked,
                                 DetailPaneState::suggestionMatches(fixture(), asked->query));
    // The case name is streamed so a failure points at its row.
    EXPECT_EQ(state.selectedTab, c.tab) << c.name;
    EXPECT_EQ(state.messageKindFilter, c.filter) << c.name;
    EXPECT_EQ(state.messageSearchQuery, c.query) << c.name;
  }
}

// A match of the suggestion found after the pane moved on selects Messages
// only while that suggestion still stands and no tab was chosen since.
TEST(DetailPaneState, AMatchFoundLateMovesTheTabOnlyWhileItsSuggestionStands) {
  struct Case {
    const char* name;
    void (*meanwhile)(DetailPaneState&, const AgentSession&);
    DetailTab tab;
  };
  // Between asking for a match and applying its answer, the user may choose a tab, a new
  // suggestion may arrive, or another session may be shown; only when none of these happened does
  // the late match move the tab to Messages.
  const Case cases[] = {
      {"nothing changed", [](DetailPaneState&, const AgentSession&) {}, DetailTab::messages},
      {"the user chose a tab",
       [](DetailPaneState& state, const AgentSession&) { state.chooseTab(DetailTab::overview); },
       DetailTab::overview},
      {"another suggestion",
       [](DetailPaneState& state, const AgentSession& session) {
         state.setInputs(session, "tokens", std::nullopt);
       },
       DetailTab::files},
      {"another session",
       [](DetailPaneState& state, const AgentSession& session) {
         AgentSession other = session;
         other.id = "codex:s2";
         state.setInputs(other, "parser", std::nullopt);
       },
       DetailTab::files},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built fresh for each case so one case's state cannot leak into the next.
    const AgentSession session = fixture();
    DetailPaneState state;
    state.setInputs(session, "", std::nullopt);
    state.chooseTab(DetailTab::files);
    // The suggestion arrives after the user chose Files, so the Files choice is what a late match
    // may override.
    state.setInputs(session, "parser", std::nullopt);
    // Nothing is read as the suggestion arrives: the tab waits for the answer.
    EXPECT_EQ(state.selectedTab, DetailTab::files);
    // The request carries the query it was asked with, so the answer can be checked against the
    // suggestion still standing.
    const auto asked = state.takeSuggestionToMatch();
    ASSERT_TRUE(asked);
    // The request is handed out once: a second take returns nothing, so one suggestion is never
    // matched twice.
    EXPECT_FALSE(state.takeSuggestionToMatch());
    c.meanwhile(state, session);
    // A match for the stale parser suggestion is applied in every case; only the state decides
    // whether it still counts.
    state.applySuggestionMatch(*asked, DetailPaneState::suggestionMatches(session, asked->query));
    EXPECT_EQ(state.selectedTab, c.tab);
  }
}

TEST(DetailPaneState, HandlersFireOnChangesOnly) {
  DetailPaneState state;
  AgentSession first = fixture();
  // The first inputs apply the suggestion to an empty state, so parser becomes the query.
  state.setInputs(first, "parser", std::nullopt);
  EXPECT_EQ(state.messageSearchQuery, "parser");

  // The user's own search and filter survive inputs that did not change.
  state.messageSearchQuery = "tokens";
  state.messageKindFilter = F::assistant;
  state.selectedTab = DetailTab::files;
  // Session, suggestion and focus are the same as before, so nothing is applied again and the
  // user's query and filter survive.
  state.setInputs(first, "parser", std::nullopt);
  EXPECT_EQ(state.messageSearchQuery, "tokens");
  EXPECT_EQ(state.messageKindFilter, F::assistant);

  // Another session resets the filter and replaces the search; the tab stays
  // because the suggestion matches nothing there.
  AgentSession second = fixture();
  second.id = "codex:s2";
  second.messages = {message("x", MessageRole::user, "unrelated")};
  // second shares nothing with parser, so the suggestion finds no match there and Files stays
  // selected.
  state.setInputs(second, "parser", std::nullopt);
  EXPECT_EQ(state.messageKindFilter, F::all);
  EXPECT_EQ(state.messageSearchQuery, "parser");
  EXPECT_EQ(state.selectedTab, DetailTab::files);

  // A new focus applies at once.
  state.setInputs(second, "parser", target(QString("x"), QString("unrel")));
  EXPECT_EQ(state.selectedTab, DetailTab::messages);
  EXPECT_EQ(state.messageSearchQuery, "unrel");

  // Without a session the layout goes away; coming back applies again.
  state.messageSearchQuery = "mine";
  // Clearing the session forgets the last inputs, so the same parser suggestion counts as new when
  // the session returns and replaces mine.
  state.setInputs(std::nullopt, "parser", std::nullopt);
  state.setInputs(second, "parser", std::nullopt);
  EXPECT_EQ(state.messageSearchQuery, "parser");
}

TEST(DetailPaneState, ScrollTargets) {
  const AgentSession session = fixture();
  struct Case {
    const char* name;
    DetailTab tab;
    F filter;
    QString query;
    std::optional<SecurityNavigationTarget> focus;
    std::optional<QString> target;
  };
  // exec_command git scores highest on m3, which matches both its tool name and its text. parser
  // matches m1 and m2 alike, and the earlier wins. With the assistant filter the best parser match
  // m1 is hidden, so the first visible match m2 is the target; the command filter shows nothing of
  // these. A focus lands on its own message when visible, whatever the query scores elsewhere.
  const Case cases[] = {
      {"best match", DetailTab::messages, F::all, "exec_command git", {}, QString("m3")},
      {"earliest of equal scores", DetailTab::messages, F::all, "parser", {}, QString("m1")},
      {"other tab never scrolls", DetailTab::overview, F::all, "parser", {}, std::nullopt},
      {"blank search never scrolls", DetailTab::messages, F::all, "  ", {}, std::nullopt},
      {"best match hidden: first visible",
       DetailTab::messages,
       F::assistant,
       "parser",
       {},
       QString("m2")},
      {"nothing visible", DetailTab::messages, F::command, "parser", {}, std::nullopt},
      {"focus scrolls to its own visible message", DetailTab::messages, F::all, "",
       target(QString("m4"), std::nullopt), QString("m4")},
      {"focus whose query scores higher elsewhere still lands on its message", DetailTab::messages,
       F::all, "parser rotated", target(QString("m4"), QString("parser rotated")), QString("m4")},
  };
  for (const Case& c : cases) {
    DetailPaneState state;
    state.selectedTab = c.tab;
    state.messageKindFilter = c.filter;
    state.messageSearchQuery = c.query;
    // The visible messages are computed from the same state, so the filter and query of each case
    // decide what can be scrolled to.
    EXPECT_EQ(state.scrollTarget(session, state.visibleMessages(session), c.focus), c.target)
        << c.name;
  }
}

TEST(DetailPaneState, PendingScrollOnlyAfterAChange) {
  const AgentSession session = fixture();
  DetailPaneState state;
  state.setInputs(session, "exec_command git", std::nullopt);
  auto visible = state.visibleMessages(session);
  // The first call after inputs change returns the target; the repeat returns nothing, since the
  // scroll is owed once per change.
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), QString("m3"));
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), std::nullopt);

  state.selectedTab = DetailTab::files;
  // Away from the Messages tab no scroll is owed at all.
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), std::nullopt);
  state.selectedTab = DetailTab::messages;
  // Coming back to Messages counts as a change, so the scroll to m3 is owed again.
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), QString("m3"));

  state.messageSearchQuery = "parser";
  visible = state.visibleMessages(session);
  // The new query parser ties m1 and m2 and the earlier, m1, wins.
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), QString("m1"));

  state.messageKindFilter = F::assistant;
  visible = state.visibleMessages(session);
  // The assistant filter hides m1, so the visible m2 becomes the target.
  EXPECT_EQ(state.pendingScroll(session, visible, std::nullopt), QString("m2"));
}

}  // namespace
}  // namespace tamsel::app
