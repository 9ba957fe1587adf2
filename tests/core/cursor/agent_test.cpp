/*
 * Tests for the reader that turns an agent folder into AgentSession records, from JSONL
 * transcripts under projects/<folder>/agent-transcripts and from SQLite chat stores under
 * chats/<group>/<chat>/store.db. Most tests build a tree, either the CursorHome fixture or a
 * TempDir, and call read_cursor_agent_sessions on it. They then look sessions up by id with find
 * and compare fields, with times turned into milliseconds by ms. Many tests clear HOME with
 * ScopedEnv for the span of the read. The last tests call the smaller pieces directly: message
 * parsing, session building, tag extraction and the mapping from a file to its composer.
 */
#include "cursor/agent.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cursor/helpers.h"
#include "cursor_test_support.h"
#include "db/schema.h"

namespace tamsel::cursor {
namespace {

namespace fs = std::filesystem;
using models::AgentSession;
using models::MessageRole;
using testing::Blob;
using testing::CursorHome;
using testing::hex;
using testing::make_chat_store;

// Turns an Instant into milliseconds since the epoch, so expected times can be written as plain
// integers.
std::uint64_t ms(const models::Instant& t) { return models::to_millis(t); }

// Linear search by id. The returned pointer points into the vector and stays valid only while that
// vector is unchanged; nullptr means no match, which callers ASSERT against before dereferencing.
const AgentSession* find(const std::vector<AgentSession>& sessions, std::string_view id) {
  for (const auto& s : sessions)
    if (s.id == id) return &s;
  return nullptr;
}

TEST(CursorAgentReader, TranscriptMessagesKeepTheirLineNumbersAndRoles) {
  CursorHome tree;
  auto read = read_cursor_agent_sessions(tree.agent_dir());
  ASSERT_TRUE(read.ok()) << read.error().display();
  const AgentSession* s = find(*read, "cursor-agent:/Users/me/src/app:comp-a");
  ASSERT_NE(s, nullptr);

  EXPECT_EQ(s->project_path, "/Users/me/src/app");
  EXPECT_EQ(s->title, "Fix the login bug");
  EXPECT_EQ(s->model, "cursor-agent");
  EXPECT_EQ(s->source_path,
            tree.agent_dir() / "projects/Users-me-src-app/agent-transcripts/comp-a.jsonl");
  EXPECT_EQ(ms(s->created_at), 1600000000000u);  // the file's modification time
  EXPECT_EQ(ms(s->updated_at), 1700000006000u);
  // Four messages were kept, and the single Tool message is the one tool call counted; updated_at
  // equals the last message's time.
  EXPECT_EQ(s->message_count, 4u);
  EXPECT_EQ(s->tool_call_count, 1u);

  struct Expected {
    std::string id;
    MessageRole role;
    std::string text;
    std::uint64_t time;
  };
  // Ids carry the index of the source line, so the gap between 0 and 3 means those lines gave no
  // message. The system message has no time of its own and takes the file's modification time, the
  // same value as created_at.
  const Expected expected[] = {
      {"cursor-agent-message-0", MessageRole::System, "You are a coding agent", 1600000000000},
      {"cursor-agent-message-3", MessageRole::User,
       "<user_info>macOS</user_info>\n<user_query>\n   Fix the login bug\n</user_query>",
       1700000000000},
      {"cursor-agent-message-4", MessageRole::Assistant, "Looking at it", 1700000005000},
      {"cursor-agent-message-5", MessageRole::Tool, "ran 12 tests", 1700000006000},
  };
  // Asserting the size first keeps the indexing in the loop below in range.
  ASSERT_EQ(s->messages.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(s->messages[i].id, expected[i].id);
    EXPECT_EQ(s->messages[i].role, expected[i].role);
    EXPECT_EQ(s->messages[i].text, expected[i].text);
    EXPECT_FALSE(s->messages[i].tool_name.has_value());
    EXPECT_EQ(ms(s->messages[i].created_at), expected[i].time);
  }
}

TEST(CursorAgentReader, ReadsNestedTranscriptsButNotSubagentsOrOtherFiles) {
  CursorHome tree;
  auto read = read_cursor_agent_sessions(tree.agent_dir());
  ASSERT_TRUE(read.ok());
  std::vector<std::string> ids;
  for (const auto& s : *read) ids.push_back(s.id);
  // Sorting makes the comparison independent of the order in which the reader returns sessions.
  std::sort(ids.begin(), ids.end());
  // No session for the sub-agent, the upper-case extension, or the transcript
  // without message lines; the empty-window transcript gave way to its chat.
  const std::vector<std::string> expected = {
      "cursor-agent-chat:group1:chat-1", "cursor-agent-chat:group1:chat-2",
      "cursor-agent:/Users/me/src/app:comp-a", "cursor-agent:/Users/me/src/app:comp-n"};
  EXPECT_EQ(ids, expected);

  // comp-n's transcript sits in a folder nested under agent-transcripts, yet it is still read.
  const AgentSession* nested = find(*read, "cursor-agent:/Users/me/src/app:comp-n");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->title, "Cursor Agent Session");  // assistant messages only
}

TEST(CursorAgentReader, ChatStoreTakesMetadataAndOnlyJsonObjectBlobs) {
  CursorHome tree;
  auto read = read_cursor_agent_sessions(tree.agent_dir());
  ASSERT_TRUE(read.ok());
  const AgentSession* chat = find(*read, "cursor-agent-chat:group1:chat-1");
  ASSERT_NE(chat, nullptr);
  // A chat store's project is its group folder's name as it stands, not a decoded path.
  EXPECT_EQ(chat->project_path, "group1");
  EXPECT_EQ(chat->title, "Chat about tests");
  EXPECT_EQ(chat->model, "claude-4");
  EXPECT_EQ(chat->source_path, tree.agent_dir() / "chats/group1/chat-1/store.db");
  EXPECT_EQ(ms(chat->created_at), 1700000100000u);
  EXPECT_EQ(ms(chat->updated_at), 1700000102000u);
  // Binary, NULL-id, empty, non-UTF-8, blank and non-object blobs are skipped;
  // leading white space (Unicode included) before the brace is not.
  ASSERT_EQ(chat->messages.size(), 2u);
  // Message ids are the blob id plus ":message"; b1 and b4 survive and the blobs in between are
  // dropped.
  EXPECT_EQ(chat->messages[0].id, "b1:message");
  EXPECT_EQ(chat->messages[0].text, "first question");
  EXPECT_EQ(chat->messages[1].id, "b4:message");
  EXPECT_EQ(chat->messages[1].role, MessageRole::Assistant);
  EXPECT_EQ(chat->message_count, 2u);

  // Odd-length metadata is no metadata: title from the first user message's
  // prompt tags, default model, the store file's time.
  const AgentSession* bare = find(*read, "cursor-agent-chat:group1:chat-2");
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->title, "Refactor the parser now");
  EXPECT_EQ(bare->model, "cursor-agent");
  // Without usable metadata, both times come from the store file's modification time.
  EXPECT_EQ(ms(bare->created_at), 1650000000000u);
  EXPECT_EQ(ms(bare->updated_at), 1650000000000u);
}

TEST(CursorAgentReader, MetadataFallsBackFieldByField) {
  struct Case {
    const char* name;
    std::optional<std::string> meta;
    std::string title, model;
    std::uint64_t created;
  };
  const std::string mtime_case = "mtime";
  // Metadata is hex-encoded JSON. The store's mtime is set to 1234, which shows up as 1234000 ms
  // wherever the file time is the fallback, and "hello" is the title whenever the metadata gives
  // no usable name. An empty lastUsedModel is kept as "", while a missing one becomes
  // "cursor-agent".
  const Case cases[] = {
      {"a mode is no model", hex(R"({"name":"T","mode":"agent","createdAt":42})"), "T",
       "cursor-agent", 42},
      {"blank model kept", hex(R"({"name":"T","lastUsedModel":"","mode":"x"})"), "T", "", 1234000},
      {"blank name", hex(R"({"name":"  ","createdAt":7})"), "hello", "cursor-agent", 7},
      {"upper-case hex", "7B226E616D65223A2258227D", "X", "cursor-agent", 1234000},
      {"not hex", "zz", "hello", "cursor-agent", 1234000},
      {"not UTF-8", hex("{\"name\":\"\xff\"}"), "hello", "cursor-agent", 1234000},
      {"no row", std::nullopt, "hello", "cursor-agent", 1234000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder holding exactly one store, so exactly one session is expected.
    tamsel::testing::TempDir dir;
    const fs::path store = dir.path() / "chats/g/c/store.db";
    make_chat_store(store, c.meta, {{"m", R"({"role":"user","content":"hello"})"}});
    tamsel::testing::set_mtime(store, 1234);
    tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
    auto read = read_cursor_agent_sessions(dir.path());
    ASSERT_TRUE(read.ok()) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].title, c.title);
    EXPECT_EQ((*read)[0].model, c.model);
    EXPECT_EQ(ms((*read)[0].created_at), c.created);
  }
}

TEST(CursorAgentReader, ProjectFolderNamesDecodeToPathsOnEveryPlatform) {
  // Folders made on disk live under a temporary folder whose own name holds
  // dashes ("tamsel-test-…"), so every disk case also reads a dash inside a
  // name the right way.
  tamsel::testing::TempDir disk;
  const std::string root = disk.path().string();
  // Inverse of the folder naming: "/a/b-c" becomes "a-b-c", with the leading slash dropped.
  auto encode = [](std::string path) {
    for (char& c : path)
      if (c == '/') c = '-';
    return path.substr(1);
  };
  // The naive reading: "a-b-c" becomes "/a/b/c". It is expected whenever the disk cannot settle
  // which dashes are separators.
  auto plain = [](std::string name) {
    for (char& c : name)
      if (c == '-') c = '/';
    return "/" + name;
  };
  disk.mkdir("repos/shop-api");
  disk.mkdir("both/shop-api");
  disk.mkdir("both/shop/api");
  disk.mkdir("split/shop/api");
  disk.mkdir("a-b-c/d-e");
  disk.mkdir("x--y");
  disk.mkdir("trail-");
  // Folders on the way that cannot be entered: a link to itself, a file.
  std::filesystem::create_symlink("loop", disk.path() / "loop");
  disk.write("file", "");
  // A name holding 100 dashes has far too many readings to try, so the reader must fall back to
  // the plain reading.
  std::string many_dashes = root + "/";
  for (int i = 0; i < 100; ++i) many_dashes += "d-";
  struct Case {
    std::string folder, project;
  };
  const Case cases[] = {
      // macOS, nothing on disk: every dash a separator, as before.
      {"Users-me-src-app", "/Users/me/src/app"},
      {"var-folders-x", "/var/folders/x"},
      {"Users-me-my-app", "/Users/me/my/app"},
      // Linux and root's home, and any other absolute path.
      {"home-dev-ledger", "/home/dev/ledger"},
      {"root-work-api", "/root/work/api"},
      {"opt-tools", "/opt/tools"},
      // A dash inside a folder's name, the folder on disk.
      {encode(root + "/repos/shop-api"), root + "/repos/shop-api"},
      {encode(root + "/a-b-c/d-e"), root + "/a-b-c/d-e"},
      {encode(root + "/split/shop/api"), root + "/split/shop/api"},
      // Both readings on disk: separators first.
      {encode(root + "/both/shop-api"), root + "/both/shop/api"},
      // The folder is gone: the plain reading.
      {encode(root + "/gone/shop-api"), plain(encode(root + "/gone/shop-api"))},
      // Two dashes and a dash at the end inside a folder's name.
      {encode(root + "/x--y"), root + "/x--y"},
      {encode(root + "/trail-"), root + "/trail-"},
      // A folder on the way cannot be entered, or a name has many readings:
      // the plain reading, at once.
      {encode(root + "/loop/in-x"), plain(encode(root + "/loop/in-x"))},
      {encode(root + "/file/in-x"), plain(encode(root + "/file/in-x"))},
      {encode(many_dashes), plain(encode(many_dashes))},
      // Not paths.
      {"empty-window", "empty-window"},
      {"ledger", "ledger"},
  };
  // The transcripts live in a second folder, apart from the disk tree that the project names point
  // into.
  tamsel::testing::TempDir dir;
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  // Transcript stem t<i> ties each session back to its case by the id suffix checked below.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    dir.write(".cursor/projects/" + cases[i].folder + "/agent-transcripts/t" + std::to_string(i) +
                  ".jsonl",
              R"({"role":"user","content":"hi"})");
  auto read = read_cursor_agent_sessions(dir.path() / ".cursor");
  ASSERT_TRUE(read.ok());
  // One session per case; none is merged or dropped even where two cases decode to the same
  // project.
  ASSERT_EQ(read->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].folder);
    const std::string stem = "t" + std::to_string(i);
    const AgentSession* s = nullptr;
    for (const auto& session : *read)
      if (session.id.ends_with(":" + stem)) s = &session;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->project_path, cases[i].project);
  }
}

TEST(CursorAgentReader, SessionIdsKeepTheirEarlierFormWhateverTheDiskHolds) {
  // Marks and notes are kept under a session's id: reading a project's path
  // anew never moves them.
  tamsel::testing::TempDir dir;
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  dir.write("projects/Users-me-my-app/agent-transcripts/a.jsonl", R"({"content":"x"})");
  dir.write("projects/home-dev-ledger/agent-transcripts/b.jsonl", R"({"content":"x"})");
  auto read = read_cursor_agent_sessions(dir.path());
  ASSERT_TRUE(read.ok());
  // A "Users-" folder still gives an id with every dash read as a separator, and other folders
  // keep their raw name in the id, whatever exists on disk.
  EXPECT_NE(find(*read, "cursor-agent:/Users/me/my/app:a"), nullptr);
  EXPECT_NE(find(*read, "cursor-agent:home-dev-ledger:b"), nullptr);
}

// A composer's conversation is read again from its files alone: the path
// must tell the composer the read merges each file's session under, and a
// read of some composers must give what a read of everything gives them.
TEST(CursorAgentReader, AFilesPathTellsTheComposerItsSessionIsMergedUnder) {
  // The transcript set covers a nested file, one stem in two projects, dotted names, a
  // .canvas.jsonl name, a non-UTF-8 name and a stem equal to the default "cursor-agent". One chat
  // folder name holds a colon.
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  tamsel::testing::TempDir dir;
  const std::string line = "{\"content\":\"words\"}\n";
  const char* transcripts[] = {
      "projects/Users-a/agent-transcripts/plain.jsonl",
      "projects/Users-a/agent-transcripts/deep/er/nested.jsonl",
      "projects/Users-b/agent-transcripts/plain.jsonl",  // one conversation in two projects
      "projects/Users-a/agent-transcripts/dotted.name.jsonl",
      "projects/Users-a/agent-transcripts/drawn.canvas.jsonl",
      "projects/Users-a/agent-transcripts/\xff.jsonl",
      "projects/Users-a/agent-transcripts/cursor-agent.jsonl",
  };
  for (const char* file : transcripts) dir.write(file, line);
  for (const char* chat : {"chats/g/plain", "chats/g/with:colon", "chats/g/solo"}) {
    fs::create_directories(dir.path() / chat);
    make_chat_store(dir.path() / chat / "store.db", std::nullopt, {{"m", R"({"content":"x"})"}});
  }

  auto whole = read_cursor_agent_sessions(dir.path());
  ASSERT_TRUE(whole.ok());
  std::set<std::string> composers;
  for (const auto& session : *whole) {
    ASSERT_TRUE(session.source_path);
    // The composer a session is merged under; its set becomes the list of filters tried below.
    const std::string merged(cursor_agent_composer_id(session));
    composers.insert(merged);
    // A name that tells no composer apart is told by none.
    EXPECT_EQ(agent_file_composer(*session.source_path).value_or("cursor-agent"), merged)
        << session.source_path->native();
  }
  // A canvas data file belongs to no composer.
  EXPECT_EQ(agent_file_composer(dir.path() / "projects/Users-a/canvases/"
                                             "context-usage-plain.canvas.data.json"),
            std::nullopt);
  for (const auto& composer : composers) {
    SCOPED_TRACE(composer);
    const std::set<std::string> only{composer};
    // The third argument limits the read to the listed composers; no skipped-file list is kept.
    auto some = read_cursor_agent_sessions(dir.path(), nullptr, &only);
    ASSERT_TRUE(some.ok());
    std::vector<std::string> expected, got;
    for (const auto& session : *whole)
      if (cursor_agent_composer_id(session) == composer)
        expected.push_back(session.id + " " + std::to_string(session.message_count));
    for (const auto& session : *some)
      got.push_back(session.id + " " + std::to_string(session.message_count));
    EXPECT_EQ(got, expected);
  }
}

TEST(CursorAgentReader, DuplicatesKeepTheRealProjectThenTheFullerRecord) {
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  {
    // The chat replaces the empty-window transcript at the transcript's place.
    tamsel::testing::TempDir dir;
    // Three messages in the empty-window project, against one message in the chat with the same
    // name.
    dir.write("projects/empty-window/agent-transcripts/same.jsonl",
              "{\"content\":\"a\"}\n{\"content\":\"b\"}\n{\"content\":\"c\"}\n");
    make_chat_store(dir.path() / "chats/g/other/store.db", std::nullopt,
                    {{"x", R"({"content":"other"})"}});
    make_chat_store(dir.path() / "chats/g/same/store.db", std::nullopt,
                    {{"y", R"({"content":"one message"})"}});
    auto read = read_cursor_agent_sessions(dir.path());
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 2u);
    // The chat wins despite having fewer messages and takes the transcript's slot, ahead of the
    // other chat read later.
    EXPECT_EQ((*read)[0].id, "cursor-agent-chat:g:same");
    EXPECT_EQ((*read)[1].id, "cursor-agent-chat:g:other");
  }
  {
    // Two real projects: more messages win, whichever is read first.
    tamsel::testing::TempDir dir;
    dir.write("projects/Users-a/agent-transcripts/dup.jsonl", "{\"content\":\"a\"}\n");
    dir.write("projects/Users-b/agent-transcripts/dup.jsonl",
              "{\"content\":\"a\"}\n{\"content\":\"b\"}\n");
    auto read = read_cursor_agent_sessions(dir.path());
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), 1u);
    // Users-b's transcript has two lines against one, so its project is kept.
    EXPECT_EQ((*read)[0].project_path, "/Users/b");
  }
}

TEST(CursorAgentReader, UnreadableTranscriptsAndStoresAreLeftOutAndNoted) {
  tamsel::testing::ScopedEnv no_home("HOME", std::nullopt);
  {
    tamsel::testing::TempDir dir;
    // The 0xE9 byte is not valid UTF-8; the file is still read, with the byte replaced by U+FFFD,
    // and is not noted as skipped.
    dir.write("projects/p/agent-transcripts/bad.jsonl", "{\"content\":\"caf\xe9\"}\n");
    const auto loop = dir.path() / "projects/p/agent-transcripts/loop.jsonl";
    // A link to itself cannot be opened, so it is the only entry noted, with the OS error text.
    std::filesystem::create_symlink("loop.jsonl", loop);
    files::SkippedFiles skipped;
    auto read = read_cursor_agent_sessions(dir.path(), &skipped);
    ASSERT_TRUE(read.ok()) << read.error().display();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].messages.at(0).text, "caf\uFFFD");
    EXPECT_EQ(skipped,
              (files::SkippedFiles{{loop, "Too many levels of symbolic links (os error 40)"}}));
  }
  {
    tamsel::testing::TempDir dir;
    const auto store = dir.path() / "chats/g/c/store.db";
    // A store with a meta table but no blobs table gives no session and is noted with the
    // missing-table issue.
    testing::make_database(store, "CREATE TABLE meta(key, value)");
    files::SkippedFiles skipped;
    auto read = read_cursor_agent_sessions(dir.path(), &skipped);
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->empty());
    EXPECT_EQ(skipped, (files::SkippedFiles{{store, db::missing_table_issue("blobs")}}));
  }
  {
    // Stores that cannot be opened, and a missing agent folder, are skipped.
    tamsel::testing::TempDir dir;
    // store.db is a folder here, so the store cannot be opened; the read still succeeds and is
    // empty.
    dir.mkdir("chats/g/c/store.db");
    auto read = read_cursor_agent_sessions(dir.path());
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_TRUE(read->empty());
    auto missing = read_cursor_agent_sessions(dir.path() / "nowhere");
    ASSERT_TRUE(missing.ok());
    EXPECT_TRUE(missing->empty());
  }
}

TEST(CursorAgentMessage, TextRoleAndTimeFollowTheirFallbacks) {
  // Used as the time for messages that carry neither createdAt nor timestamp.
  const auto fallback = *models::instant_from_millis(777);
  struct Case {
    const char* json;
    std::optional<std::string> text;
    MessageRole role;
    std::uint64_t time;
  };
  // createdAt wins over timestamp. The role match is case-sensitive, so "Assistant" becomes User.
  // Text is kept untrimmed, array content is read from its text parts, and a null content falls to
  // "text". Blank or missing content gives no message, so the time 0 in those cases is never
  // checked.
  const Case cases[] = {
      {R"({"role":"assistant","content":"x","createdAt":5,"timestamp":6})", "x",
       MessageRole::Assistant, 5},
      {R"({"role":"system","content":"x","timestamp":6})", "x", MessageRole::System, 6},
      {R"({"role":"Assistant","content":" x "})", " x ", MessageRole::User, 777},
      {R"({"role":"tool","content":[{"type":"text","text":"part"}]})", "part", MessageRole::Tool,
       777},
      {R"({"content":null,"text":"t"})", "t", MessageRole::User, 777},
      {R"({"role":"user","content":" \n "})", std::nullopt, MessageRole::User, 0},
      {R"({"role":"user"})", std::nullopt, MessageRole::User, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Index 9 shows up as the id suffix.
    auto message = parse_cursor_agent_json_message(c.json, 9, fallback);
    ASSERT_EQ(message.has_value(), c.text.has_value());
    // A case with no message has nothing more to compare.
    if (!message) continue;
    EXPECT_EQ(message->id, "cursor-agent-message-9");
    EXPECT_EQ(message->text, *c.text);
    EXPECT_EQ(message->role, c.role);
    EXPECT_EQ(ms(message->created_at), c.time);
  }
}

TEST(CursorAgentSession, TitleComesFromTaggedOrFirstLineOfTheFirstUserMessage) {
  // Builds a user message holding only a role and text.
  auto user = [](std::string text) {
    models::ConversationMessage m;
    m.role = MessageRole::User;
    m.text = std::move(text);
    return m;
  };
  struct Case {
    std::optional<std::string> given;
    std::string first_user_text;
    std::string title;
  };
  const std::string long_line(100, 'x');
  // A given title is trimmed, and a blank one falls back to the first user message. In that
  // message, a <user_query> body is taken even when unclosed, but a <prompt> tag is not. Otherwise
  // the first non-blank line is trimmed, and anything longer than 80 characters is cut to 80.
  const Case cases[] = {
      {"Given", "ignored", "Given"},
      {" padded ", "ignored", "padded"},
      {"   ", "<user_query>\n    the query line\n</user_query>", "the query line"},
      {std::nullopt, "ctx <prompt> p </prompt>", "ctx <prompt> p </prompt>"},
      {std::nullopt, "<user_query>unclosed", "unclosed"},
      {std::nullopt, "\n  first\nsecond", "first"},
      {std::nullopt, long_line, std::string(80, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_user_text);
    models::ConversationMessage assistant;
    assistant.role = MessageRole::Assistant;
    assistant.text = "assistant first";
    // The assistant message comes first, so the title must come from the first user message, not
    // the first message.
    auto session = build_cursor_agent_session("id", "p", "f", c.given, std::nullopt, models::kEpoch,
                                              {assistant, user(c.first_user_text)});
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->title, c.title);
  }
  // With no messages at all, no session is built.
  EXPECT_FALSE(
      build_cursor_agent_session("id", "p", "f", "t", "m", models::kEpoch, {}).has_value());
}

TEST(CursorAgentSession, ExtractTaggedTextNeedsBothMarkers) {
  // The first opening tag is matched to its closing tag, the text between is trimmed, and later
  // pairs are ignored.
  EXPECT_EQ(extract_tagged_text("a <q>  in  </q> <q>second</q>", "q"), "in");
  // A closing tag before any opening tag is passed over.
  EXPECT_EQ(extract_tagged_text("</q> before <q>x</q>", "q"), "x");
  EXPECT_EQ(extract_tagged_text("<q>open only", "q"), std::nullopt);
  EXPECT_EQ(extract_tagged_text("no tags", "q"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::cursor
