/*
 * Checks the small Cursor helpers one case table at a time: cutting a first line, pulling
 * top-level objects and the allComposers array out of raw JSON text, deriving a composer id from a
 * session, reading one ItemTable value, a file's modification time, how a CursorError displays,
 * and the default Cursor folders derived from HOME. Most tests pair inputs with expected outputs
 * in a local Case array and loop over it, streaming the input into the failure message so a
 * failing row names itself. The database and location tests build real files in a temporary folder
 * and change HOME only for a scope.
 */
#include "cursor/helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cursor/error.h"
#include "cursor/locations.h"
#include "cursor/scanners.h"
#include "cursor_test_support.h"
#include "db/sqlite.h"
#include "support/paths.h"
#include "support/test_support.h"

namespace tamsel::cursor {
namespace {

namespace fs = std::filesystem;
using Views = std::vector<std::string_view>;

// The limit counts characters, not bytes: 90 two-byte characters come back as 80 characters, 160
// bytes, so no character is split. A lone carriage return is no line end and stays in the text,
// while a CRLF loses its carriage return along with the line feed.
TEST(CursorHelpers, FirstLineStopsAtLineFeedAndEightyCharacters) {
  struct Case {
    std::string text, expected;
  };
  const std::string accents(100, 'a');
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xc3\xa9";  // é, two bytes each
  std::string wide80;
  for (int i = 0; i < 80; ++i) wide80 += "\xc3\xa9";
  const Case cases[] = {
      {"", ""},
      {"one\ntwo", "one"},
      {"one\r\ntwo", "one"},
      {"one\rtwo", "one\rtwo"},
      {"\nsecond", ""},
      {accents, std::string(80, 'a')},
      {wide, wide80},
  };
  for (const auto& c : cases) EXPECT_EQ(first_line(c.text), c.expected) << c.text;
}

// A brace inside a string, including one after an escaped quote, neither opens nor closes an
// object, and an object still open when the text ends is dropped rather than returned in part. In
// the third case a quoted string and a stray closing brace outside any object are passed over, and
// the doubled backslash escapes itself, so the quote after it ends the string.
TEST(CursorHelpers, ObjectsInArrayAreTheTopLevelObjectsWhole) {
  struct Case {
    const char* text;
    Views expected;
  };
  const Case cases[] = {
      {R"([{"a":1},{"b":"}{"},{"c":{"d":[{}]}}])",
       {R"({"a":1})", R"({"b":"}{"})", R"({"c":{"d":[{}]}})"}},
      {R"([{"a":"\"}"},{"b":{"c":2})", {R"({"a":"\"}"})"}},  // the last object never closes
      {R"("{not}" } {"x":"\\"} )", {R"({"x":"\\"})"}},
      {"[]", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(json_objects_in_array(c.text), c.expected) << c.text;
}

// Only an array value counts: an object value, an array that never closes, or no allComposers key
// gives nullopt. The bracket inside the quoted "]" and the nested [1] are matched, so the result
// ends at the array's own closing bracket and leaves out the later "x" array.
TEST(CursorHelpers, ArrayFieldIsTheAllComposersArrayWhenItIsOne) {
  using Opt = std::optional<std::string_view>;
  struct Case {
    const char* text;
    Opt expected;
  };
  const Case cases[] = {
      {R"({"allComposers": [{"n":"]"},[1]], "x":[2]})", R"([{"n":"]"},[1]])"},
      {R"({"allComposers":{"a":[]}})", std::nullopt},
      {R"({"allComposers":[{"a":1})", std::nullopt},
      {R"({"other":[]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_array_field(c.text), c.expected) << c.text;
}

// The id comes from the source file name when it has a known shape: a transcript's stem, a canvas
// name with its .canvas.data.json or .canvas.json ending stripped once, or the folder holding a
// chat store.db. With no source path, or a file name that is not valid UTF-8, it falls back to the
// session id's text after its last colon, or the whole id when there is no colon.
TEST(CursorHelpers, ComposerIdComesFromTheSourceFileOrTheSessionId) {
  struct Case {
    std::optional<fs::path> source;
    std::string id, expected;
  };
  const Case cases[] = {
      {"/p/agent-transcripts/abc.jsonl", "cursor-agent:/p:abc", "abc"},
      {"/p/canvases/abc.canvas.data.json", "x", "abc"},
      {"/p/abc.canvas.json", "x", "abc"},
      {"/p/abc.canvas.data.canvas.json", "x", "abc.canvas.data"},
      {"/x/chats/g/chat-folder/store.db", "cursor-agent-chat:g:chat-folder", "chat-folder"},
      {std::nullopt, "no-colon", "no-colon"},
      {fs::path("/p/\xff.jsonl"), "cursor-agent:/p:cursor-agent", "cursor-agent"},
  };
  for (const auto& c : cases) {
    models::AgentSession s;
    s.id = c.id;
    s.source_path = c.source;
    EXPECT_EQ(cursor_agent_composer_id(s), c.expected) << c.id;
  }
}

// Values are read as text and cut at the first NUL, which is why the 'nul' row yields only its
// leading "a". A NULL value and a missing key both give nullopt rather than an error, a blob with
// an invalid UTF-8 byte keeps its valid bytes around a replacement, and a key holding a quote is
// matched exactly.
TEST(CursorHelpers, WorkspaceItemIsTextUpToNulOrNothing) {
  tamsel::testing::TempDir dir;
  const fs::path path = dir.path() / "state.vscdb";
  testing::make_database(path,
                         "CREATE TABLE ItemTable (key TEXT, value BLOB);"
                         "INSERT INTO ItemTable VALUES ('plain', '{\"a\":1}');"
                         "INSERT INTO ItemTable VALUES ('null', NULL);"
                         "INSERT INTO ItemTable VALUES ('nul', CAST(X'61006263' AS TEXT));"
                         "INSERT INTO ItemTable VALUES ('bytes', X'61FF62');"
                         "INSERT INTO ItemTable VALUES ('it''s', 'quoted key');");
  auto connection = db::SqliteConnection::open(path, db::kOpenReadOnly);
  ASSERT_TRUE(connection.ok());
  using Opt = std::optional<std::string>;
  const std::pair<const char*, Opt> cases[] = {
      {"plain", R"({"a":1})"},
      {"null", std::nullopt},
      {"missing", std::nullopt},
      {"nul", "a"},
      {"bytes",
       "a\xef\xbf\xbd"
       "b"},
      {"it's", "quoted key"},
  };
  for (const auto& [key, expected] : cases) {
    auto value = read_cursor_workspace_item(*connection, key);
    ASSERT_TRUE(value.ok()) << key;
    EXPECT_EQ(*value, expected) << key;
  }

  // A database without ItemTable still opens read-only; only the query fails, and the error
  // carries SQLite's own message.
  testing::make_database(dir.path() / "bare.vscdb", "CREATE TABLE t(x)");
  auto bare = db::SqliteConnection::open(dir.path() / "bare.vscdb", db::kOpenReadOnly);
  auto failed = read_cursor_workspace_item(*bare, "plain");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no such table: ItemTable");
}

// A missing file gives the epoch rather than an error, and a fractional modification time keeps
// its milliseconds: 0.25 s of 1700000000.25 becomes the trailing 250 ms.
TEST(CursorHelpers, FileModifiedTimeOfMissingFileIsTheEpoch) {
  tamsel::testing::TempDir dir;
  EXPECT_EQ(file_modified_time(dir.path() / "missing"), models::kEpoch);
  auto file = dir.write("f", "x");
  tamsel::testing::set_mtime(file, 1700000000.25);
  EXPECT_EQ(models::to_millis(file_modified_time(file)), 1700000000250u);
}

// An I/O error shows the operating system's text followed by the error number in parentheses,
// while a UTF-8 failure and a plain message show their text alone.
TEST(CursorHelpers, ErrorDisplaysTheIoTextOrTheMessage) {
  EXPECT_EQ(CursorError::from_io(IoError::from_errno(2)).display(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(CursorError::from_io(IoError::invalid_utf8()).display(),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(CursorError::from_message("no such table: blobs").display(), "no such table: blobs");
}

TEST(CursorLocations, BuiltFromHomeOrAbsent) {
  {
    tamsel::testing::ScopedEnv home("HOME", "/h");
#ifdef __APPLE__
    const fs::path user = "/h/Library/Application Support/Cursor/User";
#else
    const fs::path user = "/h/.config/Cursor/User";
#endif
    EXPECT_EQ(default_cursor_workspace_storage_dir(), user / "workspaceStorage");
    EXPECT_EQ(default_cursor_agent_dir(), fs::path("/h/.cursor"));
    EXPECT_EQ(default_cursor_global_storage_state_db(), user / "globalStorage/state.vscdb");
  }
  // An empty or relative HOME is the account's home, never the working
  // folder's.
  for (const char* relative : {"", "h", "."}) {
    tamsel::testing::ScopedEnv home("HOME", relative);
    // The expectation follows whatever password_home gives for the effective user id; when it
    // gives nothing, the agent folder is expected to be absent too.
    const auto account = paths::password_home(::geteuid());
    EXPECT_EQ(default_cursor_agent_dir(),
              account ? std::optional<fs::path>(*account / ".cursor") : std::nullopt)
        << relative;
  }
  // WithoutHome is ready only when no home can be found at all, so the test skips on accounts that
  // have one; when it runs, all three locations are nullopt.
  tamsel::testing::WithoutHome home;
  if (!home.ready()) GTEST_SKIP() << "this account has a home";
  EXPECT_EQ(default_cursor_workspace_storage_dir(), std::nullopt);
  EXPECT_EQ(default_cursor_agent_dir(), std::nullopt);
  EXPECT_EQ(default_cursor_global_storage_state_db(), std::nullopt);
}

}  // namespace
}  // namespace tamsel::cursor
