// Cursor's Composer and Agent conversations as the editor's global state
// database keeps them, joined to the workspace that names them.

#include "cursor/conversations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cursor/workspace.h"
#include "cursor_test_support.h"
#include "support/files.h"

namespace tamsel::cursor {
namespace {
namespace conversations_test {

namespace fs = std::filesystem;
using models::AgentSession;
using models::MessageRole;
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kSessionId = "ws:composer:c";

// A Cursor user folder: one workspace naming the composer `entry`, and the
// global state database beside it holding `rows` (none: no database).
struct UserFolder {
  tamsel::testing::TempDir dir;
  fs::path storage() const { return dir.path() / "User/workspaceStorage"; }
  fs::path global() const { return dir.path() / "User/globalStorage/state.vscdb"; }

  UserFolder(const std::string& entry, const std::optional<Rows>& rows) {
    dir.write("User/workspaceStorage/ws/workspace.json", R"({"folder":"file:///home/me/ledger"})");
    testing::make_state_db(storage() / "ws/state.vscdb",
                           {{"composer.composerData", R"({"allComposers":[)" + entry + "]}"}});
    if (rows) testing::make_global_state_db(global(), {}, *rows);
  }
};

struct Message {
  MessageRole role;
  std::optional<std::string> tool;
  std::string text;
  std::uint64_t ms;
};

std::vector<Message> shown(const std::vector<models::ConversationMessage>& messages) {
  std::vector<Message> out;
  for (const auto& m : messages)
    out.push_back({m.role, m.tool_name, m.text, models::to_millis(m.created_at)});
  return out;
}

bool operator==(const Message& a, const Message& b) {
  return a.role == b.role && a.tool == b.tool && a.text == b.text && a.ms == b.ms;
}

void PrintTo(const Message& m, std::ostream* os) {
  *os << "{" << static_cast<int>(m.role) << ", " << m.tool.value_or("-") << ", "
      << ::testing::PrintToString(m.text) << ", " << m.ms << "}";
}

const std::string kUser =
    R"({"_v":3,"type":1,"bubbleId":"u1","text":"Why does the ledger drift?","createdAt":"2025-11-02T10:00:00.000Z"})";
const std::string kThinking = R"({"type":2,"bubbleId":"a1","text":"","thinking":{"text":"hmm"}})";
const std::string kShell =
    R"({"type":2,"bubbleId":"a2","text":"","timingInfo":{"clientStartTime":1762077605000},)"
    R"("toolFormerData":{"tool":15,"name":"run_terminal_cmd","status":"completed",)"
    R"("rawArgs":"{\"command\":\"cargo test\"}","result":"{\"output\":\"test ledger FAILED needle\"}"}})";
const std::string kAnswer =
    R"({"type":2,"bubbleId":"a3","text":"Rounding happens twice.","createdAt":"2025-11-02T10:00:09Z",)"
    R"("modelInfo":{"modelName":"claude-4.5-sonnet"}})";

std::string headers(std::initializer_list<const char*> ids) {
  std::string out = R"("fullConversationHeadersOnly":[)";
  for (const char* id : ids) {
    if (out.back() != '[') out += ",";
    out += R"({"bubbleId":")" + std::string(id) + R"(","type":2})";
  }
  return out + "]";
}

TEST(CursorConversations, EachFormCursorKeepsReadsAsItsConversation) {
  struct Case {
    const char* name;
    std::string entry;  // the workspace's composer
    std::optional<Rows> rows;
    std::vector<Message> messages;
    std::string title;
    std::optional<std::string> model;
    std::uint32_t tool_calls = 0;
    std::uint32_t input_tokens = 0;
  };
  const std::uint64_t t0 = 1762077600000;
  const Message user{MessageRole::User, std::nullopt, "Why does the ledger drift?", t0};
  const Message shell{MessageRole::Tool, "run_terminal_cmd",
                      "{\"command\":\"cargo test\"}\n\ntest ledger FAILED needle",
                      t0 + 5000};
  const Message answer{MessageRole::Assistant, std::nullopt, "Rounding happens twice.", t0 + 9000};
  const std::string created = R"("createdAt":1762077600000,"lastUpdatedAt":1762077700000)";
  const Case cases[] = {
      {"bubble rows, in the headers' order, the model its answer names",
       R"({"composerId":"c","unifiedMode":"agent","contextUsagePercent":50})",
       Rows{{"bubbleId:c:a3", kAnswer},
            {"bubbleId:c:u1", kUser},
            {"bubbleId:c:a2", kShell},
            {"bubbleId:c:a1", kThinking},
            {"bubbleId:other:u1", R"({"type":1,"text":"another conversation"})"},
            {"composerData:c",
             R"({"composerId":"c","name":"Ledger drift","unifiedMode":"agent",)"
             R"("modelConfig":{"modelName":"default"},"contextUsagePercent":12.5,)" +
                 created + "," + headers({"u1", "a1", "a2", "a3"}) + "}"}},
       {user, shell, answer},
       "Ledger drift",
       "claude-4.5-sonnet",
       1,
       25000},
      {"a header whose bubble row is gone is left out; no name: the user's words title it",
       R"({"composerId":"c"})",
       Rows{{"bubbleId:c:u1", kUser},
            {"bubbleId:c:a3", kAnswer},
            {"composerData:c",
             R"({"composerId":"c",)" + created + "," + headers({"u1", "gone", "a3"}) + "}"}},
       {user, answer},
       "Why does the ledger drift?",
       "claude-4.5-sonnet"},
      {"the early inline conversation; the composer's model when no answer names one",
       R"({"composerId":"c","name":"Parser"})",
       Rows{{"composerData:c",
             R"({"composerId":"c","modelConfig":{"modelName":"gpt-5"},"createdAt":1700000000000,)"
             R"("conversation":[{"bubbleId":"b1","type":1,"text":"Explain the parser"},)"
             R"({"type":2,"text":"It reads tokens.","codeBlocks":[]}]})"}},
       {{MessageRole::User, std::nullopt, "Explain the parser", 1700000000000},
        {MessageRole::Assistant, std::nullopt, "It reads tokens.", 1700000000000}},
       "Parser",
       "gpt-5"},
      {"failed tool calls say so; words and a call in one bubble are two messages",
       R"({"composerId":"c","name":"Edits"})",
       Rows{
           {"bubbleId:c:t1",
            R"({"type":2,"toolFormerData":{"name":"read_file","status":"error",)"
            R"("rawArgs":"{\"target_file\":\"missing.rs\"}","result":"{\"error\":\"File not found\"}"}})"},
           {"bubbleId:c:t2",
            R"({"type":2,"text":"Trying again.","toolFormerData":{"name":"edit_file","status":"error","rawArgs":"{}"}})"},
           {"composerData:c",
            R"({"composerId":"c",)" + created + "," + headers({"t1", "t2"}) + "}"}},
       {{MessageRole::Tool, "read_file",
         "{\"target_file\":\"missing.rs\"}\n\nError: File not found",
         t0},
        {MessageRole::Assistant, std::nullopt, "Trying again.", t0},
        {MessageRole::Tool, "edit_file", "{}\n\nError: the tool call failed", t0}},
       "Edits",
       std::nullopt,
       2},
      {"a bubble listed twice is one turn; words kept in the editor state alone; a JSON result "
       "and a plain one shown as their words",
       R"({"composerId":"c","name":"Twice"})",
       Rows{{"bubbleId:c:u1",
             R"({"type":1,"text":"","richText":"{\"root\":{\"children\":[{\"children\":[)"
             R"({\"text\":\"Why \",\"type\":\"text\"},{\"text\":\"drift\",\"type\":\"text\"},)"
             R"({\"type\":\"linebreak\"},{\"text\":\"now?\",\"type\":\"text\"}],)"
             R"(\"type\":\"paragraph\"},{\"children\":[{\"text\":\"Thanks\",\"type\":\"text\"}],)"
             R"(\"type\":\"paragraph\"}],\"type\":\"root\"}}"})"},
            {"bubbleId:c:t1",
             R"({"type":2,"toolFormerData":{"name":"read_file","rawArgs":"{\"target_file\":\"a.rs\"}",)"
             R"("result":"{\"contents\":\"fn main() {}\\nquokka();\",\"totalLines\":2,)"
             R"(\"ranges\":[{\"note\":\"whole\"}]}"}})"},
            {"bubbleId:c:t2",
             R"({"type":2,"toolFormerData":{"name":"run_terminal_cmd","rawArgs":"ls",)"
             R"("result":"{not json} C:\\new"}})"},
            {"composerData:c",
             R"({"composerId":"c",)" + created + "," + headers({"u1", "t1", "u1", "t1", "t2"}) +
                 "}"}},
       {{MessageRole::User, std::nullopt, "Why drift\nnow?\nThanks", t0},
        {MessageRole::Tool, "read_file",
         "{\"target_file\":\"a.rs\"}\n\nfn main() {}\nquokka();\nwhole", t0},
        {MessageRole::Tool, "run_terminal_cmd", "ls\n\n{not json} C:\\new", t0}},
       "Twice",
       std::nullopt,
       2},
      {"a composer the global store does not hold: its name, and its mode is no model",
       R"({"composerId":"c","name":"Named","subtitle":"sub","unifiedMode":"agent",)" + created +
           "}",
       Rows{{"composerData:other", R"({"composerId":"other"})"}},
       {{MessageRole::User, std::nullopt, "Named\nsub", t0}},
       "Named",
       std::nullopt},
      {"the workspace's own entry holding the conversation (early releases)",
       R"({"composerId":"c","name":"Old","forceMode":"edit",)" + created +
           R"(,"conversation":[{"type":1,"text":"old words"}]})",
       std::nullopt,
       {{MessageRole::User, std::nullopt, "old words", t0}},
       "Old",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserFolder folder(c.entry, c.rows);
    files::SkippedFiles skipped;
    auto read = read_cursor_workspace_sessions(folder.storage(), &skipped);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(read->size(), 1u);
    const AgentSession& s = read->front();
    EXPECT_EQ(s.id, kSessionId);
    EXPECT_EQ(s.project_path, "/home/me/ledger");
    EXPECT_EQ(shown(s.messages), c.messages);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.model, c.model);
    EXPECT_EQ(s.message_count, c.messages.size());
    EXPECT_EQ(s.tool_call_count, c.tool_calls);
    EXPECT_EQ(s.input_tokens, c.input_tokens);
    EXPECT_EQ(s.output_tokens, 0u);
    // Opened alone, the session shows the same conversation.
    auto opened = read_cursor_thread_messages(folder.storage(), kSessionId);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(*opened, s.messages);
    // The store is only read: no log or shared-memory file is left beside it.
    if (c.rows) {
      std::vector<std::string> beside;
      for (const auto& e : fs::directory_iterator(folder.global().parent_path()))
        beside.push_back(e.path().filename().string());
      EXPECT_EQ(beside, std::vector<std::string>{"state.vscdb"});
    }
  }
}

TEST(CursorConversations, TimesComeFromTheComposerWhenTheWorkspaceHasNone) {
  UserFolder folder(
      R"({"composerId":"c","name":"n"})",
      Rows{{"bubbleId:c:a3", kAnswer},
           {"composerData:c", R"({"createdAt":1762077000000,"lastUpdatedAt":1762077001000,)" +
                                  headers({"a3"}) + "}"}});
  auto read = read_cursor_workspace_sessions(folder.storage());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(models::to_millis(read->front().created_at), 1762077000000u);
  // The latest answer is later than the composer's own update.
  EXPECT_EQ(models::to_millis(read->front().updated_at), 1762077609000u);
}

// A workspace's state copied to its folder's new place names the same
// composers: each conversation is listed once, in the workspace first by
// name, whichever order the folder lists them in.
TEST(CursorConversations, AComposerTwoWorkspacesNameIsListedOnce) {
  for (const char* copy : {"ws-moved", "a-moved"}) {
    SCOPED_TRACE(copy);
    UserFolder folder(R"({"composerId":"c","name":"Ledger"})",
                      Rows{{"bubbleId:c:a3", kAnswer},
                           {"composerData:c", R"({"composerId":"c",)" + headers({"a3"}) + "}"}});
    const std::string workspace = std::string("User/workspaceStorage/") + copy;
    folder.dir.write(workspace + "/workspace.json", R"({"folder":"file:///home/me/moved"})");
    testing::make_state_db(folder.dir.path() / workspace / "state.vscdb",
                           {{"composer.composerData",
                             R"({"allComposers":[{"composerId":"c","name":"Ledger"}]})"}});
    auto read = read_cursor_workspace_sessions(folder.storage());
    ASSERT_TRUE(read.ok()) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    const std::string first = std::min(std::string("ws"), std::string(copy));
    EXPECT_EQ(read->front().id, first + ":composer:c");
    auto opened = read_cursor_thread_messages(folder.storage(), read->front().id);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, read->front().messages);
  }
}

// Cursor 3 names its composers in the global store's catalogue alone: each
// one no workspace names is a session of the workspace its identifier
// names, else of its folder, else of a window without one; a subagent's, an
// archived one and one whose conversation is not kept are not listed, nor
// one a workspace names already.
TEST(CursorConversations, Cursor3CatalogueComposersAreListedOnceEach) {
  const std::string conversation = R"({"composerId":"c",)" + headers({"a3"}) + "}";
  UserFolder folder(R"({"composerId":"named","name":"Named by the workspace"})", std::nullopt);
  testing::make_global_state_db(
      folder.global(),
      {{"composer.composerHeaders",
        R"({"allComposers":[)"
        R"({"type":"head","composerId":"c","name":"Catalogued","lastUpdatedAt":3,"contextUsagePercent":1,)"
        R"("workspaceIdentifier":{"id":"ws","uri":{"fsPath":"/not/this"}}},)"
        R"({"composerId":"far","name":"Elsewhere","lastUpdatedAt":2,)"
        R"("workspaceIdentifier":{"id":"gone","uri":{"fsPath":"/home/me/other"}}},)"
        R"({"composerId":"loose","name":"No folder","lastUpdatedAt":1},)"
        R"({"composerId":"empty","name":"No conversation kept"},)"
        R"({"composerId":"sub","name":"Subagent","isSubagent":true},)"
        R"({"composerId":"old","name":"Archived","isArchived":true},)"
        R"({"composerId":"named","name":"Listed twice?"}]})"}},
      Rows{{"bubbleId:c:a3", kAnswer},
           {"composerData:c", conversation},
           {"bubbleId:far:a3", kAnswer},
           {"composerData:far", R"({"composerId":"far",)" + headers({"a3"}) + "}"},
           {"bubbleId:loose:a3", kAnswer},
           {"composerData:loose", R"({"composerId":"loose",)" + headers({"a3"}) + "}"},
           {"composerData:empty", R"({"composerId":"empty",)" + headers({"gone"}) + "}"}});

  auto read = read_cursor_workspace_sessions(folder.storage());
  ASSERT_TRUE(read.ok()) << read.error().display();
  struct Listed {
    std::string id, title, project;
    std::size_t messages;
    bool operator==(const Listed&) const = default;
  };
  std::vector<Listed> listed;
  for (const auto& s : *read) listed.push_back({s.id, s.title, s.project_path, s.messages.size()});
  std::sort(listed.begin(), listed.end(),
            [](const Listed& a, const Listed& b) { return a.id < b.id; });
  EXPECT_EQ(listed, (std::vector<Listed>{
                        {"global:composer:loose", "No folder", "empty-window", 1},
                        {"gone:composer:far", "Elsewhere", "/home/me/other", 1},
                        {"ws:composer:c", "Catalogued", "/home/me/ledger", 1},
                        {"ws:composer:named", "Named by the workspace", "/home/me/ledger", 1},
                    }));
  for (const auto& s : *read)
    if (s.id == kSessionId) {
      EXPECT_EQ(s.messages[0].text, "Rounding happens twice.");
      EXPECT_EQ(s.input_tokens, 2000u);
      EXPECT_EQ(s.source_path, folder.global());
    }
  auto opened = read_cursor_thread_messages(folder.storage(), "gone:composer:far");
  ASSERT_TRUE(opened.ok());
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ((*opened)[0].text, "Rounding happens twice.");
}

// A global store that is not there, not SQLite, or holds no conversations
// leaves every composer as its workspace names it; one that cannot be read
// is noted once, and opening that composer answers its error. The store is
// only read: nothing appears beside it.
TEST(CursorConversations, AGlobalStoreThatCannotGiveConversationsLeavesTheNames) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: no file; else written as is
    bool sqlite_without_conversations;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false, std::nullopt},
      {"corrupt", std::string(4096, 'x'), false, "file is not a database"},
      {"without cursorDiskKV", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserFolder folder(R"({"composerId":"c","name":"Named","createdAt":5})", std::nullopt);
    if (c.contents) folder.dir.write("User/globalStorage/state.vscdb", *c.contents);
    if (c.sqlite_without_conversations)
      testing::make_state_db(folder.global(), {{"composer.composerHeaders", "{}"}});
    std::vector<fs::path> before;
    if (fs::exists(folder.global().parent_path()))
      for (const auto& e : fs::directory_iterator(folder.global().parent_path()))
        before.push_back(e.path());

    files::SkippedFiles skipped;
    auto read = read_cursor_workspace_sessions(folder.storage(), &skipped);
    ASSERT_TRUE(read.ok()) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front().title, "Named");
    ASSERT_EQ(read->front().messages.size(), 1u);
    EXPECT_EQ(read->front().messages[0].text, "Named");

    auto opened = read_cursor_thread_messages(folder.storage(), kSessionId);
    if (c.error) {
      EXPECT_EQ(skipped, (files::SkippedFiles{{folder.global(), *c.error}}));
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().display(), *c.error);
    } else {
      EXPECT_TRUE(skipped.empty());
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(*opened, read->front().messages);
    }
    std::vector<fs::path> after;
    if (fs::exists(folder.global().parent_path()))
      for (const auto& e : fs::directory_iterator(folder.global().parent_path()))
        after.push_back(e.path());
    EXPECT_EQ(after, before);
  }
}

}  // namespace conversations_test
}  // namespace
}  // namespace tamsel::cursor
