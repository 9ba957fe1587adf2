#include "persistent_index/message_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/persistent_index/index_test_support.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/write.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

using namespace testing;
using models::MessageRole;
using ::tamsel::testing::TempDir;

std::string numbered(std::size_t i) {
  char id[8];
  std::snprintf(id, sizeof id, "m%03zu", i);
  return id;
}

std::vector<std::string> ids_of(const std::vector<models::ConversationMessage>& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.id);
  return ids;
}

std::vector<std::string> numbered_range(std::size_t from, std::size_t to) {
  std::vector<std::string> ids;
  for (std::size_t i = from; i < to; ++i) ids.push_back(numbered(i));
  return ids;
}

TEST(MessagePage, PagesByStoredOrderWithClampedBounds) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  std::vector<models::ConversationMessage> messages;
  for (std::size_t i = 0; i < 250; ++i)
    messages.push_back(message(numbered(i), MessageRole::User, "text " + std::to_string(i)));
  // The session as a refresh listed it, with none of its messages yet.
  ASSERT_TRUE(write_index(path, {session(AgentKind::Factory, "s", "/src/s.jsonl")}).ok());
  auto stored = replace_indexed_messages(path, AgentKind::Factory, "s", messages);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(*stored, 250u);

  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {160, 80, numbered_range(160, 240)},
      {240, 80, numbered_range(240, 250)},
      {300, 80, {}},
      {5, std::nullopt, numbered_range(5, 250)},
      {0, std::nullopt, numbered_range(0, 250)},
      {0, 0, {}},
      {kHuge, std::nullopt, {}},
      {10, kHuge, numbered_range(10, 250)},
  };
  for (const auto& c : cases) {
    auto page = read_indexed_messages_page(path, AgentKind::Factory, "s", c.offset, c.limit);
    ASSERT_TRUE(page.ok()) << page.error().message;
    EXPECT_EQ(ids_of(*page), c.expected) << c.offset << " / " << c.limit.value_or(0);
  }
  auto other_agent = read_indexed_messages_page(path, AgentKind::Amp, "s", 0, std::nullopt);
  ASSERT_TRUE(other_agent.ok());
  EXPECT_TRUE(other_agent->empty());
}

TEST(MessagePage, ReadsStoredValuesByTheReaderRules) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  ASSERT_TRUE(open_index_for_write(path).ok());
  open_raw(path).execute(R"sql(
INSERT INTO messages VALUES
 ('codex', 's', 'b', 'assistant', '', 'same place, later id', 5, 1),
 ('codex', 's', 'a', 'robot', NULL, 'same place, earlier id', 5, 1),
 ('codex', 's', 'c', 'tool', 'Bash', CAST(x'6f6b00ff' AS TEXT), -7, 0),
 ('codex', 's', 'd', 'system', NULL, 'last', 9, 2);
)sql");
  auto page = read_indexed_messages_page(path, AgentKind::Codex, "s", 0, std::nullopt);
  ASSERT_TRUE(page.ok()) << page.error().message;
  const std::vector<models::ConversationMessage> expected = {
      message("c", MessageRole::Tool, "ok", 0, "Bash"),
      message("a", MessageRole::User, "same place, earlier id", 5),
      message("b", MessageRole::Assistant, "same place, later id", 5),
      message("d", MessageRole::System, "last", 9),
  };
  EXPECT_EQ(*page, expected);
}

TEST(MessagePage, OlderFileWithoutToolNamesAndMissingFile) {
  TempDir dir;
  const auto path = dir.path() / "old.sqlite";
  open_raw(path).execute(
      "CREATE TABLE messages (agent, session_id, id, role, text, created_at_ms, message_order);"
      "INSERT INTO messages VALUES ('amp', 's', '1', 'tool', 'out', 1, 0);");
  auto page = read_indexed_messages_page(path, AgentKind::Amp, "s", 0, 1);
  ASSERT_TRUE(page.ok()) << page.error().message;
  EXPECT_EQ(*page,
            std::vector<models::ConversationMessage>{message("1", MessageRole::Tool, "out", 1)});

  auto missing = read_indexed_messages_page(dir.path() / "none.sqlite", AgentKind::Amp, "s", 0, 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "unable to open database file");
}

TEST(ReplaceIndexedMessages, ReplacesOneSessionsMessagesCountAndDigestOnly) {
  TempDir dir;
  const auto path = dir.path() / "index.sqlite";
  auto target = session(AgentKind::Cursor, "t", "/src/t");
  target.message_count = 99;
  target.messages = {message("p1", MessageRole::User, "preview only")};
  auto neighbour = session(AgentKind::Cursor, "n", "/src/n");
  neighbour.messages = {message("n1", MessageRole::User, "neighbour text")};
  ASSERT_TRUE(write_index(path, {target, neighbour}).ok());
  auto db = open_raw(path);
  const auto session_fts_before = query_rows(db, "SELECT * FROM session_fts ORDER BY session_id");
  const auto summary_before = query_rows(db, "SELECT summary FROM sessions WHERE id = 't'");

  const std::vector<models::ConversationMessage> full = {
      message("f1", MessageRole::User, "full first"),
      message("f2", MessageRole::Tool, R"({"name": "functions.Grep"})"),
      message("f1", MessageRole::User, "repeated id"),
  };
  auto stored = replace_indexed_messages(path, AgentKind::Cursor, "t", full);
  ASSERT_TRUE(stored.ok()) << stored.error().message;
  EXPECT_EQ(*stored, 3u);
  EXPECT_EQ(query_rows(db, "SELECT id, message_count FROM sessions ORDER BY id"),
            (std::vector<Row>{{"n", "0"}, {"t", "3"}}));
  // The digest the row shows follows the conversation it now holds.
  EXPECT_NE(query_rows(db, "SELECT summary FROM sessions WHERE id = 't'"), summary_before);
  EXPECT_EQ(query_rows(db, "SELECT summary FROM sessions WHERE id = 't'"),
            (std::vector<Row>{{"Task: full first\nTool calls: 1"}}));
  EXPECT_EQ(query_rows(db, "SELECT * FROM session_fts ORDER BY session_id"), session_fts_before);
  EXPECT_EQ(query_rows(db, "SELECT session_id, tool_name, text FROM message_fts ORDER BY rowid"),
            (std::vector<Row>{{"n", std::nullopt, "neighbour text"},
                              {"t", std::nullopt, "full first"},
                              {"t", "Grep", R"({"name": "functions.Grep"})"},
                              {"t", std::nullopt, "repeated id"}}));

  // The count open windows follow: moved by a change of the row's figures,
  // left by a read that leaves them as they were.
  const auto generation_now = [&] {
    auto read = read_index_generation(path);
    EXPECT_TRUE(read.ok());
    return read.ok() ? *read : 0;
  };
  const std::uint64_t generation = generation_now();
  ASSERT_TRUE(replace_indexed_messages(path, AgentKind::Cursor, "t", full).ok());
  EXPECT_EQ(generation_now(), generation);

  auto emptied = replace_indexed_messages(path, AgentKind::Cursor, "t", {});
  ASSERT_TRUE(emptied.ok());
  EXPECT_EQ(*emptied, 0u);
  EXPECT_EQ(query_rows(db, "SELECT message_count FROM sessions WHERE id = 't'"),
            std::vector<Row>{{"0"}});
  EXPECT_EQ(query_rows(db, "SELECT session_id FROM messages"), std::vector<Row>{{"n"}});
  EXPECT_EQ(query_rows(db, "SELECT session_id FROM message_fts"), std::vector<Row>{{"n"}});
  EXPECT_NE(generation_now(), generation);
}

}  // namespace
}  // namespace tamsel::persistent_index
