// A history kept on another disk with a link in its place: every agent's
// default folders, databases and the folders their readers name below them
// read through the link as they read in place, and the change check sees a
// file behind the link change.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "db/sqlite.h"
#include "export/records_json.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "support/index_rows.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::refresh {
namespace {
namespace linked_location_test {

namespace fs = std::filesystem;
using testing::run_sql;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

constexpr double kAged = 1700000000;

fs::path fixture(const std::string& relative) { return fs::path(TAMSEL_FIXTURES_DIR) / relative; }

// One session or more of every agent where each keeps them by default.
void build_every_agent(const TempHome& home) {
  home.write(".claude/projects/-w-p/c-1.jsonl",
             R"({"cwd":"/w/p","sessionId":"c-1","type":"user","message":{"role":"user",)"
             R"("content":"why does main fail"},"uuid":"c-1-1","timestamp":"2025-02-10T10:00:00Z"})"
             "\n");
  home.write(".pi/agent/sessions/--w-pi--/p0.jsonl",
             R"({"type":"session","id":"p0","cwd":"/w/pi","timestamp":"2025-02-20T09:00:00Z"})"
             "\n"
             R"({"type":"message","id":"p0-1","timestamp":"2025-02-20T10:00:00Z","message":)"
             R"({"role":"user","content":[{"type":"text","text":"pi step"}]}})"
             "\n");
  home.write(".factory/sessions/-w-f/f0.jsonl",
             R"({"type":"session_start","id":"f0","title":"Factory f0"})"
             "\n"
             R"({"type":"message","id":"f0-1","timestamp":"2025-02-21T11:00:00Z","message":)"
             R"({"role":"user","content":[{"type":"text","text":"droid step"}]}})"
             "\n");
  home.write(".factory/sessions/-w-f/f0.settings.json",
             R"({"model":"droid-a","inputTokens":10,"outputTokens":7})");
  home.write(".factory/sessions-index.json", R"([{"sessionId":"f0","cwd":"/w/f0"}])");
  home.write(".config/amp/threads/T-1.jsonl",
             R"({"sessionId":"T-1","role":"user","text":"amp question","cwd":"/w/amp",)"
             R"("timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
             "\n");
  testing::write_opencode_database(home.path() / ".local/share/opencode/opencode.db");

  // Codex's rollout files in its own sessions folder, named by its database.
  const fs::path rollout = home.path() / ".codex/sessions/2025/02/rollout-calls.jsonl";
  fs::create_directories(rollout.parent_path());
  fs::copy_file(fixture("codex/rollout-calls.jsonl"), rollout);
  run_sql(home.path() / ".codex/state_5.sqlite",
          "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
          " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, preview TEXT,"
          " rollout_path TEXT, archived INTEGER); INSERT INTO threads VALUES ('t0', '/w/c', 'T',"
          " 'gpt-5', 1, 1740000000000, 1740000000000, 'p', '" +
              rollout.string() + "', 0);");

  // Cursor: its agent folder, a workspace of its user folder and its global
  // state database.
  fs::copy(fixture("cursor/home/.cursor"), home.path() / ".cursor", fs::copy_options::recursive);
  const fs::path user = home.path() / testing::kCursorUserDir;
  home.write(std::string(testing::kCursorUserDir) + "/workspaceStorage/ws1/workspace.json",
             R"({"folder":"file:///home/me/app"})");
  run_sql(user / "workspaceStorage/ws1/state.vscdb",
          "CREATE TABLE ItemTable (key TEXT PRIMARY KEY, value BLOB);"
          "INSERT INTO ItemTable VALUES ('aiService.generations',"
          " '[{\"generationUUID\":\"g1\",\"unixMs\":1736900000000,\"textDescription\":\"Tidy "
          "up\"}]');");
  run_sql(user / "globalStorage/state.vscdb",
          "CREATE TABLE ItemTable (key TEXT PRIMARY KEY, value BLOB);"
          "CREATE TABLE cursorDiskKV (key TEXT PRIMARY KEY, value BLOB);");

  // Nothing is being written.
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    testing::set_mtime(entry.path(), kAged);
}

// Refreshes the index at `index` as the app does; answers the sessions as JSON.
std::string refresh_at(const fs::path& index, const std::string& label) {
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  auto sessions = refresh_default_index({});
  EXPECT_TRUE(sessions.ok()) << label << ": " << (sessions.ok() ? "" : sessions.error());
  return sessions.ok() ? export_::sessions_to_json(*sessions) : "";
}

bool behind(const fs::path& index) {
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  return has_source_changes({});
}

// `anchor` is kept elsewhere with a link in its place; `changed` is a file
// behind the link (or the linked file itself) that then changes; `id` a
// session the anchor holds.
struct LinkedLocation {
  const char* name;
  const char* anchor;
  const char* changed;
  const char* id;
};

void PrintTo(const LinkedLocation& location, std::ostream* out) { *out << location.name; }

class LinkedLocationTest : public ::testing::TestWithParam<LinkedLocation> {
 protected:
  TempHome home;
  TempDir dir;
};

TEST_P(LinkedLocationTest, ReadsAsInPlaceAndItsChangesAreSeen) {
  const LinkedLocation& location = GetParam();
  build_every_agent(home);
  const fs::path anchor = home.path() / location.anchor;
  ASSERT_TRUE(fs::exists(anchor));
  const fs::path in_place = dir.path() / "in-place.sqlite";
  const std::string answered_in_place = refresh_at(in_place, "in place");
  ASSERT_NE(answered_in_place.find(std::string("\"id\":\"") + location.id + "\""),
            std::string::npos)
      << answered_in_place;

  // The same history on another disk, a link where it was.
  const fs::path disk = home.path() / "disk" / location.anchor;
  fs::create_directories(disk.parent_path());
  fs::rename(anchor, disk);
  fs::create_symlink(disk, anchor);
  // The folder that holds the link is as old as before: only what lies behind
  // the link is compared.
  testing::set_mtime(anchor.parent_path(), kAged);
  const fs::path linked = dir.path() / "linked.sqlite";
  EXPECT_EQ(refresh_at(linked, "linked"), answered_in_place);
  // The same rows. A file moved has a status-change time of its own, which
  // its fingerprint records, so the records of what was read are compared
  // with the refresh below.
  const fs::path linked_rows = dir.path() / "linked-rows.sqlite";
  const fs::path in_place_rows = dir.path() / "in-place-rows.sqlite";
  testing::copy_index(linked, linked_rows);
  testing::copy_index(in_place, in_place_rows);
  testing::drop_refresh_records(linked_rows);
  testing::drop_refresh_records(in_place_rows);
  testing::expect_same_contents(linked_rows, in_place_rows, "linked");
  EXPECT_FALSE(behind(linked));

  // A file behind the link changes: the check sees it, and the refresh ends
  // as a rebuild would.
  const fs::path changed = home.path() / location.changed;
  if (changed.extension() == ".jsonl") std::ofstream(changed, std::ios::app) << "\n";
  testing::set_mtime(changed, kAged + 100);
  EXPECT_TRUE(behind(linked));
  const std::string answered = refresh_at(linked, "changed");
  const fs::path rebuilt = dir.path() / "rebuilt.sqlite";
  EXPECT_EQ(refresh_at(rebuilt, "rebuilt"), answered);
  testing::expect_same_contents(linked, rebuilt, "changed");
  EXPECT_FALSE(behind(linked));
}

// Every location a reader declares, and the files and databases it reads
// there. A folder a reader names below its history folder (Factory's
// "sessions" below ~/.factory) is not among them: a link there is reported
// and not followed.
INSTANTIATE_TEST_SUITE_P(
    EveryAgent, LinkedLocationTest,
    ::testing::Values(
        LinkedLocation{"claude_folder", ".claude", ".claude/projects/-w-p/c-1.jsonl", "c-1"},
        LinkedLocation{"claude_projects", ".claude/projects", ".claude/projects/-w-p/c-1.jsonl",
                       "c-1"},
        LinkedLocation{"codex_folder", ".codex", ".codex/sessions/2025/02/rollout-calls.jsonl",
                       "t0"},
        LinkedLocation{"codex_sessions", ".codex/sessions",
                       ".codex/sessions/2025/02/rollout-calls.jsonl", "t0"},
        LinkedLocation{"codex_database", ".codex/state_5.sqlite", ".codex/state_5.sqlite", "t0"},
        LinkedLocation{"pi_sessions", ".pi/agent/sessions", ".pi/agent/sessions/--w-pi--/p0.jsonl",
                       "p0"},
        LinkedLocation{"factory_folder", ".factory", ".factory/sessions/-w-f/f0.jsonl", "f0"},
        LinkedLocation{"factory_settings", ".factory/sessions/-w-f/f0.settings.json",
                       ".factory/sessions/-w-f/f0.settings.json", "f0"},
        LinkedLocation{"amp_folder", ".config/amp", ".config/amp/threads/T-1.jsonl", "T-1"},
        LinkedLocation{"opencode_folder", ".local/share/opencode",
                       ".local/share/opencode/opencode.db", "o-1"},
        LinkedLocation{"opencode_database", ".local/share/opencode/opencode.db",
                       ".local/share/opencode/opencode.db", "o-1"},
        LinkedLocation{"cursor_agent_folder", ".cursor",
                       ".cursor/projects/Users-me-src-app/agent-transcripts/comp-a.jsonl",
                       "cursor-agent:/Users/me/src/app:comp-a"},
        LinkedLocation{"cursor_user_folder", testing::kCursorUserDir,
                       ".config/Cursor/User/workspaceStorage/ws1/state.vscdb", "ws1:generation:g1"},
        LinkedLocation{"cursor_global_database", ".config/Cursor/User/globalStorage/state.vscdb",
                       ".config/Cursor/User/globalStorage/state.vscdb",
                       "cursor-agent:/Users/me/src/app:comp-a"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace linked_location_test
}  // namespace
}  // namespace tamsel::refresh
