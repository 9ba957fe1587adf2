#include "cursor_test_support.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "tamsel_test_paths.h"

namespace tamsel::cursor::testing {
namespace {

void check(bool ok, std::string_view what) { ASSERT_TRUE(ok) << what; }

db::SqliteConnection create(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  if (!connection) throw std::runtime_error(connection.error().message);
  return std::move(*connection);
}

void bind_optional(db::SqliteStatement& statement, int index,
                   const std::optional<std::string>& value, bool as_blob) {
  if (!value)
    check(statement.bind_null(index).ok(), "bind null");
  else if (as_blob)
    check(statement.bind_blob(index, *value).ok(), "bind blob");
  else
    check(statement.bind_text(index, *value).ok(), "bind text");
}

}  // namespace

void make_database(const fs::path& path, std::string_view sql) {
  auto connection = create(path);
  auto done = connection.execute(sql);
  check(done.ok(), sql);
}

void make_state_db(const fs::path& path,
                   const std::vector<std::pair<std::string, std::string>>& items) {
  auto connection = create(path);
  check(connection
            .execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
                     "value BLOB)")
            .ok(),
        "create ItemTable");
  auto insert = connection.prepare("INSERT INTO ItemTable (key, value) VALUES (?1, ?2)");
  check(insert.ok(), "prepare insert");
  for (const auto& [key, value] : items) {
    insert->reset();
    check(insert->bind_text(1, key).ok() && insert->bind_text(2, value).ok(), "bind item");
    check(insert->step().ok(), "insert item");
  }
}

void make_global_state_db(const fs::path& path,
                          const std::vector<std::pair<std::string, std::string>>& items,
                          const std::vector<std::pair<std::string, std::string>>& rows) {
  make_state_db(path, items);
  auto connection = db::SqliteConnection::open(path, db::kOpenReadWrite);
  check(connection.ok(), "open global state");
  // As Cursor declares it; its values are written as blobs. Kept in
  // write-ahead-log mode, whose log a clean close removes.
  check(connection
            ->execute("PRAGMA journal_mode = WAL;"
                      "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, "
                      "value BLOB)")
            .ok(),
        "create cursorDiskKV");
  auto insert = connection->prepare("INSERT INTO cursorDiskKV (key, value) VALUES (?1, ?2)");
  check(insert.ok(), "prepare row insert");
  for (const auto& [key, value] : rows) {
    insert->reset();
    check(insert->bind_text(1, key).ok() && insert->bind_blob(2, value).ok(), "bind row");
    check(insert->step().ok(), "insert row");
  }
}

void make_chat_store(const fs::path& path, const std::optional<std::string>& meta_value,
                     const std::vector<Blob>& blobs) {
  auto connection = create(path);
  check(connection
            .execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE blobs (id TEXT, data BLOB);")
            .ok(),
        "create chat tables");
  if (meta_value) {
    auto insert = connection.prepare("INSERT INTO meta (key, value) VALUES ('0', ?1)");
    check(insert.ok() && insert->bind_text(1, *meta_value).ok() && insert->step().ok(),
          "insert meta");
  }
  auto insert = connection.prepare("INSERT INTO blobs (id, data) VALUES (?1, ?2)");
  check(insert.ok(), "prepare blob insert");
  for (const auto& blob : blobs) {
    insert->reset();
    bind_optional(*insert, 1, blob.id, false);
    bind_optional(*insert, 2, blob.data, true);
    check(insert->step().ok(), "insert blob");
  }
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

CursorHome::CursorHome() {
  fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / "cursor" / "home", home(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(application_data());
  fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / "cursor" / "Cursor", application_data(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const fs::path storage = workspace_storage();

  make_state_db(
      storage / "ws-gen" / "state.vscdb",
      {{"aiService.generations",
        R"([{"generationUUID":"g0","unixMs":1690000000000,"textDescription":"Add a retry\nto the fetch"},)"
        R"({"generationUUID":"g1","textDescription":"","text":"ignored: empty description"},)"
        R"({"generationUUID":"g2","text":"   "},)"
        R"({"text":"\nstarts with a line feed"}])"}});

  const fs::path composer_db = storage / "ws-comp" / "state.vscdb";
  make_state_db(
      composer_db,
      {{"composer.composerData",
        R"({"selectedComposerIds":["c0"],"allComposers":[)"
        R"({"composerId":"c0","name":"Named composer","subtitle":"its subtitle",)"
        R"("createdAt":1680000000000,"lastUpdatedAt":1680000500000,"unifiedMode":"agent"},)"
        R"({"composerId":"c1","name":"Archived","isArchived":true,"createdAt":1,"lastUpdatedAt":1},)"
        R"({"composerId":"c2","name":"   ","subtitle":"Second subtitle","forceMode":"edit",)"
        R"("createdAt":1680001000000},)"
        R"({"name":"no id"},)"
        R"({"composerId":"c4","subtitle":"Only a subtitle","isArchived":false}]})"}});
  tamsel::testing::set_mtime(composer_db, 1660000000);

  const fs::path chats = agent_dir() / "chats" / "group1";
  make_chat_store(
      chats / "chat-1" / "store.db",
      hex(R"({"name":"Chat about tests","lastUsedModel":"claude-4","createdAt":1700000100000})"),
      {
          {"b0", std::string("\x0a\x12\xff\x00\x01", 5)},
          {"b1",
           "  \n{\"role\":\"user\",\"content\":\"first question\",\"createdAt\":1700000101000}"},
          {std::nullopt, R"({"role":"user","content":"row without id"})"},
          {"b3", std::string()},
          {"b4",
           "\xc2\xa0{\"role\":\"assistant\",\"content\":\"answer\",\"createdAt\":1700000102000}"},
          {"b5", "{\"role\":\"user\",\"content\":\"bad \xff byte\"}"},
          {"b6", R"({"role":"assistant","content":"   "})"},
          {"b7", "[1,2]"},
          {"b8", std::nullopt},
      });
  const fs::path odd_meta_store = chats / "chat-2" / "store.db";
  make_chat_store(
      odd_meta_store, "7b2",
      {{"m0", R"({"role":"user","content":"<prompt>Refactor the parser</prompt> now"})"}});
  tamsel::testing::set_mtime(odd_meta_store, 1650000000);

  make_state_db(global_state_db(),
                {{"composer.composerHeaders",
                  R"({"allComposers":[{"composerId":"comp-a","contextUsagePercent":90},)"
                  R"({"composerId":"chat-1","contextUsagePercent": 12.5},)"
                  R"({"composerId":"comp-n","contextUsagePercent":null}]})"}});

  tamsel::testing::set_mtime(
      agent_dir() / "projects" / "Users-me-src-app" / "agent-transcripts" / "comp-a.jsonl",
      1600000000);
}

}  // namespace tamsel::cursor::testing
