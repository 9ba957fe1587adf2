/*
 * Tests how picking a session from a global search result yields the project path to open, the
 * session id, and the text to search within that session's messages.
 */
#include <gtest/gtest.h>

#include "Models/GlobalSearchNavigationState.h"
#include "Platform/Paths.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Filter terms such as tool:, agent:, project: and model: are removed from the message query and
// the rest is kept, so tool:exec_command git leaves git. A project ID with nothing after the agent
// prefix gives unknown, and a tilde path is expanded against the home folder and normalised.
TEST(GlobalSearchNavigationState, PickingASessionGivesItsProjectSessionAndMessageQuery) {
  const QString home = platform::homeDirectory();
  const struct {
    QString projectID;
    QString query;
    GlobalSearchNavigationState expected;
  } cases[] = {
      {"codex:/work/app", "tool:exec_command git", {"/work/app", "codex:s1", "git"}},
      // Filters only: nothing asked of the messages, the conversation whole.
      {"codex:/work/app", "  agent:codex project:app  ", {"/work/app", "codex:s1", ""}},
      {"codex:/work/app", "model:gpt", {"/work/app", "codex:s1", ""}},
      {"codex:  ", "x", {"unknown", "codex:s1", "x"}},
      {"", "x", {"unknown", "codex:s1", "x"}},
      {"codex:~/proj/./src/..", "x", {home + "/proj", "codex:s1", "x"}},
  };
  for (const auto& c : cases) {
    AgentSession s = testing::session();
    s.projectID = c.projectID;
    EXPECT_EQ(GlobalSearchNavigationState::picking(s, c.query), c.expected)
        << c.projectID.toStdString() << " / " << c.query.toStdString();
  }
}

}  // namespace
}  // namespace tamsel::app
