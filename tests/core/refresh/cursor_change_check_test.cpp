// The agent folder Cursor's change check pairs with a root: the change check
// sees exactly what the reader reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cursor/workspace.h"
#include "db/sqlite.h"
#include "export/records_json.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "sources/history_files.h"
#include "support/files.h"
#include "support/index_rows.h"
#include "support/paths.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::refresh {
namespace {
namespace cursor_change_check_test {

namespace fs = std::filesystem;
using testing::run_sql;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempHome;

// A modification time given to every fixture file before the first refresh, so later writes stand
// out against it.
constexpr double kAged = 1700000000;

fs::path fixture(const std::string& relative) { return fs::path(TAMSEL_FIXTURES_DIR) / relative; }

// Sets every entry below the folder to kAged. Symlinks are skipped, so only the entries themselves
// are touched and not whatever a link leads to.
void age_all(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_symlink()) testing::set_mtime(entry.path(), kAged);
}

// Adds one byte and moves the time 100 seconds past kAged, so both the size and the modification
// time differ from what the index stored.
void append_line(const fs::path& file) {
  std::ofstream(file, std::ios::app) << "\n";
  testing::set_mtime(file, kAged + 100);
}

// ScopedEnv points TAMSEL_INDEX_PATH at this index only for the call. On failure it records a
// labelled expectation and answers an empty string, so a later equality check fails visibly.
std::string refresh_at(const fs::path& index, const std::vector<RefreshSource>& custom,
                       const std::string& label) {
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  auto sessions = refresh_default_index(custom);
  EXPECT_TRUE(sessions.ok()) << label << ": " << (sessions.ok() ? "" : sessions.error());
  return sessions.ok() ? export_::sessions_to_json(*sessions) : "";
}

// Asks the change check whether the given index is behind the custom sources, with the same scoped
// index path as refresh_at.
bool behind(const fs::path& index, const std::vector<RefreshSource>& custom) {
  ScopedEnv env("TAMSEL_INDEX_PATH", index.string());
  return has_source_changes(custom);
}

// Cursor's change check pairs each root with the agent folder the reader
// reads beside it.

struct CursorHome {
  TempHome home;
  TempDir dir;
  fs::path user() const { return home.path() / testing::kCursorUserDir; }
  fs::path workspaces() const { return user() / "workspaceStorage"; }
  fs::path global() const { return user() / "globalStorage/state.vscdb"; }
  // Builds workspace ws1 with its workspace.json and a state database holding one generation, plus
  // a global database with empty tables. The agent folder is not written here; each case copies it
  // where it needs it.
  CursorHome() {
    home.write(std::string(testing::kCursorUserDir) + "/workspaceStorage/ws1/workspace.json",
               R"({"folder":"file:///home/me/app"})");
    run_sql(workspaces() / "ws1/state.vscdb",
            "CREATE TABLE ItemTable (key TEXT PRIMARY KEY, value BLOB);"
            "INSERT INTO ItemTable VALUES ('aiService.generations',"
            " '[{\"generationUUID\":\"g1\",\"unixMs\":1736900000000,\"textDescription\":\"Tidy "
            "up\"}]');");
    run_sql(global(),
            "CREATE TABLE ItemTable (key TEXT PRIMARY KEY, value BLOB);"
            "CREATE TABLE cursorDiskKV (key TEXT PRIMARY KEY, value BLOB);");
  }
  void copy_agent_folder(const fs::path& to) const {
    // The destination's parent is created first because the recursive copy makes only the
    // destination itself.
    fs::create_directories(to.parent_path());
    fs::copy(fixture("cursor/home/.cursor"), to, fs::copy_options::recursive);
  }
};

// Custom roots written in other ways: what a change check of each sees is
// what its read reads.
TEST(CursorAgentFolderPairing, CustomRootsWrittenDifferentlySeeWhatTheirReadReads) {
  struct Case {
    const char* name;
    // Sets up the custom root; answers it and the file of its agent folder
    // to change.
    std::function<std::pair<fs::path, fs::path>(const CursorHome&)> make;
    // When true, HOME is removed for the case, so the reader and the check must work from the
    // custom root alone.
    bool unset_home = false;
  };
  // The transcript inside the copied agent folder whose growth each case uses as the change.
  const char* transcript = "projects/Users-me-src-app/agent-transcripts/comp-a.jsonl";
  const Case cases[] = {
      {"agent folder with a trailing slash",
       [&](const CursorHome& t) {
         t.copy_agent_folder(t.dir.path() / "custom/.cursor");
         // The trailing slash is added as text, so the root and the changed file's path differ in
         // spelling and can match only by their components.
         return std::pair{fs::path((t.dir.path() / "custom/.cursor").string() + "/"),
                          t.dir.path() / "custom/.cursor" / transcript};
       }},
      {"agent folder given as a link",
       [&](const CursorHome& t) {
         t.copy_agent_folder(t.dir.path() / "disk/agent");
         fs::create_directories(t.dir.path() / "custom");
         // The root is the link, but the changed file is named through the real folder, so the
         // check must resolve the link to notice it.
         fs::create_directory_symlink(t.dir.path() / "disk/agent", t.dir.path() / "custom/.cursor");
         return std::pair{t.dir.path() / "custom/.cursor",
                          t.dir.path() / "disk/agent" / transcript};
       }},
      {"default workspace folder written with // and /./",
       [&](const CursorHome& t) {
         t.copy_agent_folder(t.home.path() / ".cursor");
         // The default workspaceStorage root spelled with doubled slashes and ./ segments. Its
         // agent folder is HOME/.cursor, which is where this case copies the fixture.
         fs::path oddly =
             t.home.path().string() + "//./" + testing::kCursorUserDir + "/./workspaceStorage//";
         return std::pair{oddly, t.home.path() / ".cursor" / transcript};
       }},
      {"agent folder with HOME unset",
       [&](const CursorHome& t) {
         t.copy_agent_folder(t.dir.path() / "custom/.cursor");
         return std::pair{t.dir.path() / "custom/.cursor",
                          t.dir.path() / "custom/.cursor" / transcript};
       },
       true},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh home and temporary folder, so no case sees another's files or index.
    CursorHome t;
    const auto [root, changed] = c.make(t);
    // Aging runs after make so that the copied fixture files are older than the change append_line
    // makes.
    age_all(t.home.path());
    age_all(t.dir.path());
    std::optional<ScopedEnv> no_home;
    // HOME is unset only after setup, for this loop pass; the emplaced ScopedEnv restores it when
    // the optional goes out of scope.
    if (c.unset_home) no_home.emplace("HOME", std::nullopt);
    const std::vector<RefreshSource> custom{{AgentKind::Cursor, root}};

    // The change check's list holds each file the reader opens.
    const auto checked = sources::history_files(AgentKind::Cursor, root);
    std::vector<std::string> listed;
    for (const auto& p : checked) {
      std::error_code ec;
      // Both lists go through weakly_canonical so that links, // and ./ do not make equal files
      // compare unequal. The error code keeps a failure from throwing.
      const auto real = fs::weakly_canonical(p, ec);
      listed.push_back(real.string());
    }
    auto read = cursor::read_cursor_workspace_sessions(root, nullptr);
    ASSERT_TRUE(read.ok()) << c.name;
    for (const auto& s : *read) {
      // Only sessions that name a source file can be checked against the list.
      if (!s.source_path) continue;
      std::error_code ec;
      const auto real = fs::weakly_canonical(*s.source_path, ec).string();
      EXPECT_NE(std::find(listed.begin(), listed.end(), real), listed.end())
          << c.name << ": the reader read " << real << " which the check does not list";
    }

    const fs::path index = t.dir.path() / "index.sqlite";
    (void)refresh_at(index, custom, c.name);
    EXPECT_FALSE(behind(index, custom)) << c.name;
    append_line(changed);
    // The one appended byte must make the check report the index as behind.
    EXPECT_TRUE(behind(index, custom)) << c.name;
    const std::string after = refresh_at(index, custom, c.name);
    const fs::path rebuilt = t.dir.path() / "rebuilt.sqlite";
    // An index built from scratch must answer the same JSON as the one refreshed after the change.
    EXPECT_EQ(refresh_at(rebuilt, custom, c.name), after) << c.name;
    EXPECT_FALSE(behind(index, custom)) << c.name;
  }
}

}  // namespace cursor_change_check_test
}  // namespace
}  // namespace tamsel::refresh
