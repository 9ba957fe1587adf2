/*
 * Checks what the index reports about itself: session and message totals, figures per agent, the
 * indexing time, the last refresh strategy, parse issues, the source signature and the snapshots.
 * The fixture points TAMSEL_INDEX_PATH at a temporary folder and builds the schema in SetUp. Each
 * test then plants rows or metadata, either with raw SQL through exec or with the write functions,
 * and compares what read_index_status returns. Tests without the fixture cover an older table
 * layout that has no message_count column, a file whose folder does not exist, and the spellings
 * of severity and strategy names.
 */
#include "persistent_index/status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/write.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using ::tamsel::testing::ScopedEnv;
using ::tamsel::testing::TempDir;
using testing::open_raw;

// An index at TAMSEL_INDEX_PATH inside a fresh folder, with its schema.
class IndexStatusTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are built in declaration order, so this variable already points into the fresh folder
  // when path is computed on the next line. The first test expects the status to report that same
  // path.
  ScopedEnv env{"TAMSEL_INDEX_PATH", (dir.path() / "index.sqlite").string()};
  std::filesystem::path path = default_index_path();

  // Creates the file and its tables before each test, so every case starts from an empty but valid
  // index. An assertion failing here stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(open_index_for_write(path).ok()); }

  // Runs SQL on a raw connection opened for this call alone, outside the index writers. Tests use
  // it to plant rows or metadata values that the writers would never produce themselves.
  void exec(const std::string& sql) {
    auto connection = open_raw(path);
    auto done = connection.execute(sql);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  // On a failed read this records the error without aborting and returns a default IndexStatus.
  // The caller's later expectations then fail visibly, and nothing dereferences an error result.
  IndexStatus status() {
    auto read = read_index_status(path);
    EXPECT_TRUE(read.ok()) << read.error().message;
    return read.ok() ? *read : IndexStatus{};
  }
};

// Nothing has been written yet. Counts are zero, the lists are empty, and every optional field is
// absent rather than zero or empty. The signature read itself succeeds; only its value is missing.
TEST_F(IndexStatusTest, FreshIndexHasNothingToReport) {
  auto s = status();
  EXPECT_EQ(s.path, path);
  EXPECT_EQ(s.session_count, 0u);
  EXPECT_EQ(s.message_count, 0u);
  EXPECT_TRUE(s.agents.empty());
  EXPECT_TRUE(s.issues.empty());
  EXPECT_FALSE(s.last_indexed_at.has_value());
  EXPECT_FALSE(s.refresh_strategy.has_value());
  EXPECT_FALSE(s.is_stale.has_value());
  auto signature = read_source_signature(path);
  ASSERT_TRUE(signature.ok());
  EXPECT_FALSE(signature->has_value());
}

TEST_F(IndexStatusTest, CountsPerAgentFromReportedMessageCounts) {
  // Only one message row is stored, but the sessions report more: the
  // reported counts win. An unknown slug counts in the total only; "pi" is
  // Pi Agent.
  exec(R"sql(
INSERT INTO sessions (agent, id, project_id, title, created_at_ms, updated_at_ms, model,
  input_tokens, output_tokens, message_count, summary) VALUES
 ('codex', 'x1', '/p', 't', 0, 0, '', 0, 0, 5, ''),
 ('amp', 'a1', '/p', 't', 0, 0, '', 0, 0, 3, ''),
 ('codex', 'x2', '/p', 't', 0, 0, '', 0, 0, 1, ''),
 ('claude', 'bad', '/p', 't', 0, 0, '', 0, 0, 7, ''),
 ('pi', 'p1', '/p', 't', 0, 0, '', 0, 0, 2, ''),
 ('cursor', 'neg', '/p', 't', 0, 0, '', 0, 0, -4, '');
INSERT INTO messages VALUES ('codex', 'x1', 'm1', 'user', NULL, 'hi', 0, 0);
)sql");
  // All six rows count as sessions, the one with the unknown "claude" slug included.
  auto s = status();
  EXPECT_EQ(s.session_count, 6u);
  EXPECT_EQ(s.message_count, 14u);  // 5 + 3 + 1 + 7 + 2 - 4: SQLite's own sum
  // Expected in this order: Amp, Codex, Cursor, PiAgent. Codex sums its two sessions, 5 + 1 = 6.
  // The per-agent figures add to 3 + 6 + 0 + 2 = 11, and the total of 14 is 11 plus the unknown 7,
  // minus the 4 that Cursor reads as 0.
  const std::vector<AgentIndexStatus> agents = {
      {AgentKind::Amp, 1, 3},
      {AgentKind::Codex, 2, 6},
      {AgentKind::Cursor, 1, 0},  // a negative count reads as 0
      {AgentKind::PiAgent, 1, 2},
  };
  EXPECT_EQ(s.agents, agents);

  // The summary is the same (sessions, messages) pair as the status totals, 6 and 14.
  auto summary = read_index_summary(path);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(*summary, (std::pair<std::uint64_t, std::uint64_t>{6, 14}));
}

TEST_F(IndexStatusTest, ReadsBackWhatAFullRefreshWrites) {
  // The writes of a full refresh, in their order: rows, parse issues,
  // signature, snapshots, strategy.
  using models::MessageRole;
  // A session whose stored messages and reported count agree, both 2.
  auto claude = testing::session(AgentKind::ClaudeCode, "c1", "/h/.claude/projects/p/c1.jsonl");
  claude.messages = {testing::message("m1", MessageRole::User, "hello"),
                     testing::message("m2", MessageRole::Assistant, "hi")};
  claude.message_count = 2;
  auto codex = testing::session(AgentKind::Codex, "x1", "/h/.codex/sessions/x1.jsonl");
  codex.messages = {testing::message("m1", MessageRole::User, "preview")};
  codex.message_count = 40;  // a reader that stores a preview only
  ASSERT_TRUE(write_index(path, {claude, codex}).ok());
  ASSERT_TRUE(write_parse_issues(path, {"Amp source failed at /h/amp: stream did not contain "
                                        "valid UTF-8"})
                  .ok());
  ASSERT_TRUE(write_source_signature(path, "sig-1").ok());
  models::SourceSnapshot snapshot;
  snapshot.agent = AgentKind::Codex;
  snapshot.path = "/h/.codex";
  snapshot.exists = true;
  snapshot.fingerprint = "fp";
  ASSERT_TRUE(write_source_snapshots(path, {snapshot}).ok());
  ASSERT_TRUE(write_refresh_strategy(path, IndexRefreshStrategy::Full).ok());

  // Taken after every write, so the stamp recorded during those writes must fall at or before this
  // moment and within the minute before it (60000 ms).
  auto before_ms = models::to_millis(models::now());
  auto s = status();
  EXPECT_EQ(s.session_count, 2u);
  // 42 = 2 + 40, again the reported counts and not the three message rows that are actually
  // stored.
  EXPECT_EQ(s.message_count, 42u);
  const std::vector<AgentIndexStatus> agents = {{AgentKind::ClaudeCode, 1, 2},
                                                {AgentKind::Codex, 1, 40}};
  EXPECT_EQ(s.agents, agents);
  EXPECT_EQ(s.refresh_strategy, IndexRefreshStrategy::Full);
  ASSERT_TRUE(s.last_indexed_at.has_value());
  EXPECT_LE(models::to_millis(*s.last_indexed_at), before_ms);
  EXPECT_GT(models::to_millis(*s.last_indexed_at), before_ms - 60000);
  // The one written text comes back as a single issue with the fixed title "Parser issue", no path
  // and Warning severity.
  const std::vector<IndexIssue> issues = {
      {"Parser issue", "Amp source failed at /h/amp: stream did not contain valid UTF-8",
       std::nullopt, IndexIssueSeverity::Warning}};
  EXPECT_EQ(s.issues, issues);
  EXPECT_EQ(*read_source_signature(path), "sig-1");
  auto snapshots = read_source_snapshots(path);
  ASSERT_TRUE(snapshots.ok());
  ASSERT_EQ(snapshots->size(), 1u);
  // The fingerprint written with the snapshot reads back as its indexed_fingerprint.
  EXPECT_EQ(snapshots->front().indexed_fingerprint, "fp");
}

// Builds the older tables by hand, with no message_count column and no schema from the writers, so
// message figures can only come from counting stored message rows.
TEST(IndexStatusOlderLayout, CountsStoredMessageRowsWithoutMessageCountColumn) {
  TempDir dir;
  auto path = dir.path() / "old.sqlite";
  auto connection = open_raw(path);
  ASSERT_TRUE(connection
                  .execute(R"sql(
CREATE TABLE sessions (agent TEXT NOT NULL, id TEXT NOT NULL, summary TEXT NOT NULL);
CREATE TABLE messages (agent TEXT NOT NULL, session_id TEXT NOT NULL, id TEXT NOT NULL);
CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO sessions VALUES ('amp', 'a1', ''), ('amp', 'a2', ''), ('codex', 'x1', '');
INSERT INTO messages VALUES ('amp', 'a1', 'm1'), ('amp', 'a1', 'm2'), ('amp', 'a2', 'm1'),
  ('gone', 'g', 'm1');
)sql")
                  .ok());
  auto s = read_index_status(path);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->session_count, 3u);
  // Every message row counts toward the 4, the row of the unknown "gone" agent included. Amp gets
  // three rows per agent (two under a1, one under a2), and Codex stores none, so it reads 0.
  EXPECT_EQ(s->message_count, 4u);
  const std::vector<AgentIndexStatus> agents = {{AgentKind::Amp, 2, 3}, {AgentKind::Codex, 1, 0}};
  EXPECT_EQ(s->agents, agents);
}

// Each case pairs a stored last_indexed_at_ms text with the time read back. An optional leading
// "+" is accepted and a negative value reads as 0. Letters, an empty value and a decimal fraction
// give no time at all.
TEST_F(IndexStatusTest, LastIndexedTimeAndStrategyAsStored) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> millis;
  };
  const Case times[] = {
      {"1700000000123", 1700000000123},
      {"0", 0},
      {"-5", 0},
      {"+12", 12},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : times) {
    // INSERT OR REPLACE overwrites the single value under this key, so each case sees only its own
    // text.
    exec("INSERT OR REPLACE INTO metadata VALUES ('last_indexed_at_ms', '" + c.stored + "')");
    auto s = status();
    if (!c.millis) {
      EXPECT_FALSE(s.last_indexed_at.has_value()) << c.stored;
    } else {
      ASSERT_TRUE(s.last_indexed_at.has_value()) << c.stored;
      EXPECT_EQ(models::to_millis(*s.last_indexed_at), static_cast<std::uint64_t>(*c.millis));
    }
  }

  // Each strategy written through write_refresh_strategy reads back as itself. Full is written
  // last.
  for (auto strategy : {IndexRefreshStrategy::Reused, IndexRefreshStrategy::SourceLevel,
                        IndexRefreshStrategy::Full}) {
    ASSERT_TRUE(write_refresh_strategy(path, strategy).ok());
    EXPECT_EQ(status().refresh_strategy, strategy);
  }
  // The stored spelling of Full is the lowercase "full".
  auto connection = open_raw(path);
  EXPECT_EQ(testing::query_rows(connection,
                                "SELECT value FROM metadata WHERE key = 'last_refresh_strategy'"),
            (std::vector<testing::Row>{{"full"}}));
  // Only exact spellings parse. A capital letter, a leading space, the snake_case form (the
  // accepted one is "sourceLevel") and an empty value all read as no strategy.
  for (std::string stored : {"Full", " full", "source_level", ""}) {
    exec("INSERT OR REPLACE INTO metadata VALUES ('last_refresh_strategy', '" + stored + "')");
    EXPECT_FALSE(status().refresh_strategy.has_value()) << stored;
  }
}

// Each case lists the texts written, the single metadata value expected, and the messages read
// back. Texts are trimmed and joined with "\n", blank ones are dropped, and on reading every line
// of the value becomes its own issue.
TEST_F(IndexStatusTest, ParseIssuesAreStoredTrimmedAndReadBackAsWarnings) {
  struct Case {
    std::vector<std::string> written;
    std::string stored;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{"Claude Code source failed at /a: boom", "  Codex source failed at /b: bad  "},
       "Claude Code source failed at /a: boom\nCodex source failed at /b: bad",
       {"Claude Code source failed at /a: boom", "Codex source failed at /b: bad"}},
      // A failure text over two lines gives two notices; blank texts are not
      // stored.
      {{" \t", "Amp source failed at /c: line one\r\n line two", ""},
       "Amp source failed at /c: line one\r\n line two",
       {"Amp source failed at /c: line one", "line two"}},
      {{}, "", {}},
  };
  // All cases write to the same file. The empty list still leaves one row holding an empty value,
  // not no row at all.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_parse_issues(path, c.written).ok());
    auto connection = open_raw(path);
    EXPECT_EQ(testing::query_rows(connection,
                                  "SELECT value FROM metadata WHERE key = 'last_parse_issues'"),
              (std::vector<testing::Row>{{c.stored}}));
    auto s = status();
    std::vector<std::string> messages;
    // Whatever the text, every issue carries the same title and Warning severity, and none carries
    // a path.
    for (const auto& issue : s.issues) {
      messages.push_back(issue.message);
      EXPECT_EQ(issue.title, "Parser issue");
      EXPECT_EQ(issue.severity, IndexIssueSeverity::Warning);
      EXPECT_FALSE(issue.path.has_value());
    }
    EXPECT_EQ(messages, c.messages);
  }
}

// The parent folder does not exist. Each reader fails, the status read surfaces SQLite's own
// message, and the folder is still absent afterwards, so the readers never create directories or
// files.
TEST(IndexStatusMissingFile, ReadersFailWithoutCreatingIt) {
  TempDir dir;
  auto path = dir.path() / "missing" / "index.sqlite";
  auto s = read_index_status(path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "unable to open database file");
  EXPECT_FALSE(read_index_summary(path).ok());
  EXPECT_FALSE(read_source_signature(path).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// "info", "warning" and "error" name the severities. parse_refresh_strategy takes the camelCase
// "sourceLevel" and rejects the all-lowercase "sourcelevel".
TEST(IndexStatusNames, SpellingsOfSeverityAndStrategy) {
  EXPECT_EQ(issue_severity_name(IndexIssueSeverity::Info), "info");
  EXPECT_EQ(issue_severity_name(IndexIssueSeverity::Warning), "warning");
  EXPECT_EQ(issue_severity_name(IndexIssueSeverity::Error), "error");
  EXPECT_EQ(parse_refresh_strategy("sourceLevel"), IndexRefreshStrategy::SourceLevel);
  EXPECT_EQ(parse_refresh_strategy("reused"), IndexRefreshStrategy::Reused);
  EXPECT_EQ(parse_refresh_strategy("full"), IndexRefreshStrategy::Full);
  EXPECT_EQ(parse_refresh_strategy("sourcelevel"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::persistent_index
