/*
 * Tests the identities, equality and hashing of index status records and how session file edits
 * resolve their paths. Ids join the fields with colons, while equality compares every field, so
 * two values can share an id yet differ.
 */
#include <gtest/gtest.h>
#include <pwd.h>

#include "Models/IndexStatus.h"
#include "Models/SessionFileEdit.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// An absent path and an empty path both leave a trailing colon after the message, so they give one
// id while the optional fields still compare unequal.
TEST(IndexIssue, IdentityJoinsAllFieldsAndEndsInAColonWithoutPath) {
  IndexIssue issue{IndexIssueSeverity::warning, "Codex source failed", "permission denied",
                   std::nullopt};
  EXPECT_EQ(issue.id(), "warning:Codex source failed:permission denied:");
  IndexIssue emptyPath = issue;
  emptyPath.path = "";
  EXPECT_EQ(emptyPath.id(), issue.id());
  EXPECT_NE(emptyPath, issue);  // one identity, but not equal
  emptyPath.path = "/h/.codex";
  EXPECT_EQ(emptyPath.id(), "warning:Codex source failed:permission denied:/h/.codex");
}

TEST(IndexStatus, EqualityTellsAbsentFromFalseAndHashAgrees) {
  IndexStatus a;
  a.path = "/h/index.sqlite";
  a.lastIndexedAt = testing::utc(2024, 2, 1);
  a.refreshStrategy = IndexRefreshStrategy::sourceLevel;
  a.agents = {{CodeAgent::amp, 2, 10}};
  IndexStatus b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  // isStale set to false differs from leaving it unset in a, so equality tells an absent value
  // from false.
  b.isStale = false;
  EXPECT_NE(a, b);

  const AgentIndexStatus few{CodeAgent::amp, 1, 1};
  EXPECT_NE(few, a.agents[0]);  // same identity (agent), different counts
  EXPECT_EQ(IndexStatus{}, IndexStatus{});

  EXPECT_EQ(fromRawValue<IndexRefreshStrategy>(u"sourceLevel"), IndexRefreshStrategy::sourceLevel);
  EXPECT_EQ(fromRawValue<IndexRefreshStrategy>(u"partial"), std::nullopt);
  EXPECT_EQ(fromRawValue<IndexIssueSeverity>(u"Error"), std::nullopt);
}

TEST(SessionFileEdit, IdentityJoinsTheFiveFields) {
  const SessionFileEdit edit{"m1", "src/a.c", SessionFileChangeKind::modified, 3, 1};
  EXPECT_EQ(edit.id(), "m1:src/a.c:modified:3:1");
  EXPECT_EQ(fromRawValue<SessionFileChangeKind>(u"renamed"), std::nullopt);
}

// Relative paths are trimmed, joined to the project root and normalised. ~ expands to the home
// folder and ~user to that user's home from the password database. An unknown user leaves the text
// as it is, and a blank path gives an empty result.
TEST(SessionFileEdit, ResolvedPathIsLocalToTheProjectOrHome) {
  tamsel::testing::TempHome home;
  const QString homePath = QString::fromStdString(home.path().string());
  const struct {
    const char* filePath;
    QString expected;
  } cases[] = {
      {" src/../lib/b.c ", "/Users/me/proj/lib/b.c"},
      {"~/notes.md", homePath + "/notes.md"},
      {"/etc/hosts", "/etc/hosts"},
      {"   ", ""},
      {"src/a.c:12", "/Users/me/proj/src/a.c:12"},  // diffs carry no line suffix to strip
      {"~root/notes.md", QString::fromLocal8Bit(::getpwnam("root")->pw_dir) + "/notes.md"},
      {"~no-such-user-tamsel/x.md", "~no-such-user-tamsel/x.md"},
  };
  for (const auto& c : cases) {
    const SessionFileEdit edit{"m1", c.filePath, SessionFileChangeKind::added, 1, 0};
    EXPECT_EQ(edit.resolvedPath("/Users/me/proj"), c.expected) << c.filePath;
  }
}

}  // namespace
}  // namespace tamsel::app
