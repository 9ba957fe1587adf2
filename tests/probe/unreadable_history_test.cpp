// A bad neighbour (a file or database that cannot be read) never hides the
// rest of an agent's history: not from the live read, not from the index.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "fixture_tree.h"
#include "index_refresh.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "source_reading.h"
#include "support/files.h"
#include "support/reachable.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using fs::path;
using persistent_index::IndexRefreshStrategy;

void write_file(const path& file, std::string_view contents) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << contents;
}

// Where one agent keeps one session per file, and how such a file looks.
struct FileAgent {
  AgentFilter filter;
  const char* name;
  // The source root below the test folder, and the folder below the root
  // that holds the session files.
  const char* root;
  const char* folder;
  std::function<std::string(const std::string& id)> session_file;
};

std::string claude_file(const std::string& id) {
  return R"({"sessionId":")" + id +
         R"(","cwd":"/w","type":"user","message":{"role":"user","content":"hello"},)"
         R"("uuid":"u1","timestamp":"2025-01-15T10:00:00Z"})"
         "\n";
}
std::string pi_file(const std::string& id) {
  return R"({"type":"session","id":")" + id +
         R"(","cwd":"/w","timestamp":"2025-01-15T10:00:00Z"})"
         "\n"
         R"({"type":"message","id":"m1","message":{"role":"user","content":[{"type":"text","text":"hello"}]}})"
         "\n";
}
std::string amp_file(const std::string& id) {
  return R"({"sessionId":")" + id +
         R"(","role":"user","text":"hello","cwd":"/w","timestamp":"2025-01-15T10:00:00Z","id":"a1"})"
         "\n";
}
std::string factory_file(const std::string&) {
  // Factory names a session after its file.
  return R"({"type":"message","message":{"role":"user","content":"hello"}})"
         "\n";
}
std::string cursor_file(const std::string&) {
  // Cursor names a transcript's session after its file.
  return R"({"role":"user","content":"hello"})"
         "\n";
}

const FileAgent kFileAgents[] = {
    {AgentFilter::Claude, "Claude Code", "projects", "-w", claude_file},
    {AgentFilter::Pi, "Pi Agent", "sessions", "p", pi_file},
    {AgentFilter::Amp, "Amp", "amp", "threads", amp_file},
    {AgentFilter::Factory, "Factory", "sessions", "p", factory_file},
    {AgentFilter::Cursor, "Cursor", ".cursor", "projects/p/agent-transcripts", cursor_file},
};

// What takes the place of a session file that was read before.
struct Neighbour {
  const char* name;
  // Makes `file` (absent when called) the bad neighbour.
  std::function<void(const path& file, const std::string& readable)> make;
  // The error the readers report for it, or none when it is no unreadable
  // file (it is read after repair, or it is no file at all).
  std::function<std::optional<std::string>(AgentFilter)> error;
  // Whether the session the file held before is still listed live.
  bool listed_live;
};

std::vector<Neighbour> neighbours() {
  std::vector<Neighbour> list = {
      {"half-written character at the end",
       [](const path& file, const std::string& readable) {
         std::string text = readable;
         text.pop_back();  // the final line feed
         write_file(file, text + "\xE2\x82");
       },
       [](AgentFilter) { return std::nullopt; }, true},
      {"FIFO",
       [](const path& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       [](AgentFilter) { return std::optional<std::string>("Invalid argument (os error 22)"); },
       false},
      {"folder named like a session file",
       [](const path& file, const std::string&) { fs::create_directory(file); },
       // Only Claude Code takes every entry named *.jsonl for a file; the
       // other readers walk into a folder and find nothing.
       [](AgentFilter agent) {
         return agent == AgentFilter::Claude
                    ? std::optional<std::string>("Is a directory (os error 21)")
                    : std::nullopt;
       },
       false},
      {"link loop",
       [](const path& file, const std::string&) { fs::create_symlink(file.filename(), file); },
       [](AgentFilter) {
         return std::optional<std::string>("Too many levels of symbolic links (os error 40)");
       },
       false},
      {"link to /dev/zero",
       [](const path& file, const std::string&) { fs::create_symlink("/dev/zero", file); },
       [](AgentFilter) { return std::optional<std::string>("Invalid argument (os error 22)"); },
       false},
  };
  // Permissions do not hold the superuser back.
  if (::geteuid() != 0) {
    const auto denied = [](AgentFilter) {
      return std::optional<std::string>("Permission denied (os error 13)");
    };
    list.push_back({"file without read permission",
                    [](const path& file, const std::string& readable) {
                      write_file(file, readable);
                      fs::permissions(file, fs::perms::none);
                    },
                    denied, false});
    // A folder in the place of the file: the walkers cannot list it, and
    // Claude Code cannot open it.
    list.push_back({"folder without permission",
                    [](const path& file, const std::string&) {
                      write_file(file / "inner.jsonl", "{}\n");
                      fs::permissions(file, fs::perms::none);
                    },
                    denied, false});
  }
  return list;
}

bool has_id_ending(const std::vector<std::string>& ids, const std::string& end) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return id.size() >= end.size() && id.compare(id.size() - end.size(), end.size(), end) == 0;
  });
}

std::vector<std::string> ids_of(const std::vector<models::AgentSession>& sessions) {
  std::vector<std::string> ids;
  for (const auto& s : sessions) ids.push_back(s.id);
  return ids;
}

std::vector<std::string> stored_issue_texts(const path& index) {
  std::vector<std::string> out;
  auto status = persistent_index::read_index_status(index);
  EXPECT_TRUE(status.ok());
  if (status)
    for (const auto& issue : status->issues) out.push_back(issue.message);
  return out;
}

TEST(UnreadableHistory, ABadNeighbourFileNeverHidesTheRestOfItsSource) {
  for (const FileAgent& agent : kFileAgents) {
    for (const Neighbour& neighbour : neighbours()) {
      SCOPED_TRACE(std::string(agent.name) + " beside a " + neighbour.name);
      testing::TempHome home;
      testing::TempDir index_dir;
      const path index = index_dir.path() / "index.sqlite";
      const path root = home.path() / "history" / agent.root;
      const path folder = root / agent.folder;
      const std::string bad_text = agent.session_file("bad");
      write_file(folder / "good.jsonl", agent.session_file("good"));
      write_file(folder / "bad.jsonl", bad_text);
      fixtures::age_tree(home.path());

      auto first = refresh_persistent_index(index, agent.filter, root, {}, false);
      ASSERT_TRUE(first.ok()) << first.error();
      ASSERT_EQ(first->sessions, 2u);

      fs::remove(folder / "bad.jsonl");
      neighbour.make(folder / "bad.jsonl", bad_text);
      fixtures::age_tree(home.path());
      const std::optional<std::string> error = neighbour.error(agent.filter);
      std::vector<std::string> expected_issues;
      if (error)
        expected_issues.push_back(std::string(agent.name) + " source at " + root.string() +
                                  ": skipped " + (folder / "bad.jsonl").string() + ": " + *error);

      // Live: the good session, the bad one only when it could be read, and
      // the failure as an issue.
      auto live = read_summaries_with_diagnostics(agent.filter, root, {});
      ASSERT_TRUE(live.ok()) << live.error();
      const auto live_ids = ids_of(live->sessions);
      EXPECT_TRUE(has_id_ending(live_ids, "good"));
      EXPECT_EQ(has_id_ending(live_ids, "bad"), neighbour.listed_live);
      EXPECT_EQ(live->issues, expected_issues);

      // Forget the stored signature: every agent's next refresh reads again.
      ASSERT_TRUE(persistent_index::write_source_signature(index, "before").ok());
      std::vector<std::string> notices;
      auto second = refresh_persistent_index(index, agent.filter, root, {}, false, &notices);
      ASSERT_TRUE(second.ok()) << second.error();
      EXPECT_EQ(notices, expected_issues);
      auto indexed = persistent_index::read_index(index);
      ASSERT_TRUE(indexed.ok());
      const auto indexed_ids = ids_of(*indexed);
      EXPECT_TRUE(has_id_ending(indexed_ids, "good"));
      // The session of a file that could not be read stays; one whose file
      // turned into an empty folder is gone.
      EXPECT_EQ(has_id_ending(indexed_ids, "bad"), neighbour.listed_live || error.has_value());
      EXPECT_EQ(second->sessions, indexed->size());
      EXPECT_EQ(stored_issue_texts(index), expected_issues);
      // Let the temporary folder go.
      std::error_code ignored;
      if (fs::is_directory(fs::symlink_status(folder / "bad.jsonl")))
        fs::permissions(folder / "bad.jsonl", fs::perms::owner_all, ignored);
    }
  }
}

// A home with a Claude Code session and an OpenCode database of two
// sessions; the OpenCode database is the source that breaks.
struct BrokenDatabaseHome {
  testing::TempHome home;
  testing::TempDir index_dir;
  path index = index_dir.path() / "index.sqlite";
  path opencode = home.path() / ".local/share/opencode/opencode.db";

  BrokenDatabaseHome() {
    home.write(".claude/projects/-w/c-1.jsonl", fixtures::claude_session_lines(2));
    write_opencode({"o-1", "o-2"});
  }
  void write_opencode(const std::vector<std::string>& ids) const {
    fs::remove(opencode);
    fs::create_directories(opencode.parent_path());
    auto db = db::SqliteConnection::open(opencode, db::kOpenReadWrite);
    ASSERT_TRUE(db.ok());
    std::string sql =
        "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,"
        " tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,"
        " time_updated INTEGER, time_archived INTEGER);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT,"
        " time_created INTEGER);"
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);";
    for (const auto& id : ids)
      sql += "INSERT INTO session VALUES ('" + id +
             "', '/w/open', 'Open', NULL, 1, 1, 1736900000000, 1737100000000, NULL);";
    ASSERT_TRUE(db->execute(sql).ok());
  }
  // Each step gets its own time: a damaged file of the same size is then
  // still seen to have changed.
  void age(double later = 0) const {
    fixtures::age_tree(home.path(), fixtures::kAgedSeconds + later);
  }
  std::vector<std::string> indexed() const {
    auto sessions = persistent_index::read_index(index);
    EXPECT_TRUE(sessions.ok());
    auto ids = sessions ? ids_of(*sessions) : std::vector<std::string>{};
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::optional<IndexRefreshStrategy> strategy() const {
    auto status = persistent_index::read_index_status(index);
    return status ? status->refresh_strategy : std::nullopt;
  }
};

struct BrokenDatabase {
  const char* name;
  std::function<void(const path& file)> make;
};

const BrokenDatabase kBrokenDatabases[] = {
    {"not SQLite", [](const path& file) { write_file(file, "plain text\n"); }},
    {"zero-length", [](const path& file) { write_file(file, ""); }},
    // SQLite's blocking open() would wait on it for ever.
    {"FIFO",
     [](const path& file) {
       fs::remove(file);
       ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
     }},
    {"truncated",
     [](const path& file) {
       auto bytes = files::read_file_bytes(file);
       ASSERT_TRUE(bytes.ok());
       write_file(file, bytes->substr(0, 100));
     }},
    {"corrupt",
     [](const path& file) {
       auto bytes = files::read_file_bytes(file);
       ASSERT_TRUE(bytes.ok());
       std::string damaged = *bytes;
       // Every page after the header page overwritten.
       for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = '\x5a';
       write_file(file, damaged);
     }},
};

TEST(UnreadableHistory, AFailedSourceKeepsItsIndexedSessionsUntilItIsReadAgain) {
  for (const auto& broken : kBrokenDatabases) {
    SCOPED_TRACE(broken.name);
    BrokenDatabaseHome h;
    h.age();
    ASSERT_TRUE(refresh_persistent_index(h.index, AgentFilter::All, std::nullopt, {}, false).ok());
    EXPECT_EQ(h.indexed(), (std::vector<std::string>{"c-1", "o-1", "o-2"}));

    broken.make(h.opencode);
    h.age(100);
    std::vector<std::string> notices;
    auto kept =
        refresh_persistent_index(h.index, AgentFilter::All, std::nullopt, {}, false, &notices);
    ASSERT_TRUE(kept.ok()) << kept.error();
    // The changed source's own re-read failed: the whole index was read
    // again, and the OpenCode sessions stay.
    EXPECT_EQ(h.strategy(), IndexRefreshStrategy::Full);
    EXPECT_EQ(h.indexed(), (std::vector<std::string>{"c-1", "o-1", "o-2"}));
    EXPECT_EQ(kept->sessions, 3u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("OpenCode source failed at " + h.opencode.string() + ": "))
        << notices[0];
    EXPECT_EQ(stored_issue_texts(h.index), notices);

    // Read again, the source speaks for itself: a session it lost is gone.
    h.write_opencode({"o-2"});
    h.age(200);
    auto dropped = refresh_persistent_index(h.index, AgentFilter::All, std::nullopt, {}, false);
    ASSERT_TRUE(dropped.ok()) << dropped.error();
    EXPECT_EQ(h.indexed(), (std::vector<std::string>{"c-1", "o-2"}));
    // Only that source was read again, and its stored failure is gone.
    EXPECT_EQ(h.strategy(), IndexRefreshStrategy::SourceLevel);
    EXPECT_TRUE(stored_issue_texts(h.index).empty());
  }
}

// A folder link below a source's root could lead the walk anywhere (a link
// to "/" read the whole machine): it is not followed, and a link a reader
// names itself ("sessions", "agent-transcripts") is noted. A link at the root
// itself is followed: users keep histories on other disks.
TEST(UnreadableHistory, AWalkNeverLeavesItsSourceThroughAFolderLink) {
  struct Case {
    AgentFilter filter;
    const char* name;
    const char* root;  // below HOME
    const char* link;  // below the root; empty for the root itself
    const char* file;  // the session file below the link's target
    std::function<std::string(const std::string&)> session_file;
    bool noted;
  };
  const Case cases[] = {
      {AgentFilter::Factory, "Factory", ".factory", "sessions", "p/s.jsonl", factory_file, true},
      {AgentFilter::Pi, "Pi Agent", ".pi/agent", "sessions", "p/s.jsonl", pi_file, true},
      {AgentFilter::Cursor, "Cursor", ".cursor", "projects/p/agent-transcripts", "s.jsonl",
       cursor_file, true},
      {AgentFilter::Amp, "Amp", "amp", "threads", "s.jsonl", amp_file, false},
      {AgentFilter::Claude, "Claude Code", "projects", "-w", "s.jsonl", claude_file, false},
  };
  for (const auto& c : cases) {
    for (bool at_root : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (at_root ? ", link at the root" : ", link below"));
      testing::TempHome home;
      testing::TempDir outside;
      write_file(outside.path() / "tree" / c.file, c.session_file("s"));
      const path root = home.path() / c.root;
      const path link = at_root ? root : root / c.link;
      fs::create_directories(link.parent_path());
      // At the root the link's target holds the folders the reader names.
      const path target = at_root ? outside.path() : outside.path() / "tree";
      if (at_root) write_file(outside.path() / c.link / c.file, c.session_file("s"));
      fs::create_symlink(target, link);
      fixtures::age_tree(home.path());

      auto live = read_summaries_with_diagnostics(c.filter, root, {});
      std::string issue;
      if (!at_root && c.noted)
        issue = std::string(c.name) + " source at " + root.string() + ": skipped " + link.string() +
                ": " + std::string(files::kFolderLinkNotFollowed);
      // A single agent's read that found nothing but issues fails with them.
      if (!live.ok()) {
        EXPECT_FALSE(at_root);
        EXPECT_EQ(live.error(), issue);
        continue;
      }
      EXPECT_EQ(has_id_ending(ids_of(live->sessions), "s"), at_root);
      EXPECT_EQ(live->issues,
                issue.empty() ? std::vector<std::string>{} : std::vector<std::string>{issue});
    }
  }
}

TEST(UnreadableHistory, AnUnlistableRootFailsItsSourceAndKeepsItsSessions) {
  testing::TempHome home;
  testing::TempDir index_dir;
  const path index = index_dir.path() / "index.sqlite";
  home.write(".claude/projects/-w/c-1.jsonl", fixtures::claude_session_lines(2));
  home.write(".config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
  fixtures::age_tree(home.path());
  ASSERT_TRUE(refresh_persistent_index(index, AgentFilter::All, std::nullopt, {}, false).ok());

  // The Amp folder becomes a link to itself: it exists, but cannot be listed.
  const path amp = home.path() / ".config/amp";
  fs::remove_all(amp);
  fs::create_symlink("amp", amp);
  auto live = read_summaries_with_diagnostics(AgentFilter::All, std::nullopt, {});
  ASSERT_TRUE(live.ok()) << live.error();
  EXPECT_EQ(live->issues, std::vector<std::string>{"Amp source failed at " + amp.string() +
                                                   ": Too many levels of symbolic links (os "
                                                   "error 40)"});

  ASSERT_TRUE(persistent_index::write_source_signature(index, "before").ok());
  ASSERT_TRUE(refresh_persistent_index(index, AgentFilter::All, std::nullopt, {}, false).ok());
  auto indexed = persistent_index::read_index(index);
  ASSERT_TRUE(indexed.ok());
  auto ids = ids_of(*indexed);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"T-1", "c-1"}));
  // Its messages stay with it.
  auto messages =
      persistent_index::read_indexed_messages_page(index, AgentKind::Amp, "T-1", 0, std::nullopt);
  ASSERT_TRUE(messages.ok());
  EXPECT_EQ(messages->size(), 3u);
}

// The OpenCode database behind a folder the user cannot list or enter, as a
// user sees it (root is not held back, so the refresh runs as another user):
// its session stays, the folder is named, and once it opens it is read.
TEST(UnreadableHistory, AFolderOnTheWayToTheOpenCodeDatabaseKeepsItsSession) {
  constexpr uid_t kUser = 4242;
  struct Case {
    const char* folder;
    fs::perms perms;
  };
  const Case cases[] = {
      {".local/share/opencode", fs::perms::none},
      {".local/share/opencode", fs::perms::owner_read | fs::perms::owner_write},
      {".local/share", fs::perms::none},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    testing::TempDir index_dir;
    const path index = index_dir.path() / "index.sqlite";
    const auto tree = fixtures::write_history_tree(home);
    fs::remove_all(tree.pi_dir);
    const path folder = home.path() / c.folder;
    const std::string label =
        std::string(c.folder) + " " + std::to_string(static_cast<unsigned>(c.perms));
    const auto refresh_as_user = [&] {
      if (::geteuid() != 0)
        return refresh_persistent_index(index, AgentFilter::All, std::nullopt, {}, false).ok();
      for (const path& top : {home.path(), index_dir.path()}) {
        EXPECT_EQ(::lchown(top.c_str(), kUser, kUser), 0);
        for (const auto& entry : fs::recursive_directory_iterator(top))
          EXPECT_EQ(::lchown(entry.path().c_str(), kUser, kUser), 0);
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (!testing::become_user(kUser, kUser)) ::_exit(126);
        ::_exit(refresh_persistent_index(index, AgentFilter::All, std::nullopt, {}, false).ok()
                    ? 0
                    : 1);
      }
      int status = -1;
      return ::waitpid(pid, &status, 0) == pid && status == 0;
    };
    const auto holds_o1 = [&] {
      auto indexed = persistent_index::read_index(index);
      return indexed.ok() && std::any_of(indexed->begin(), indexed->end(),
                                         [](const auto& s) { return s.id == "o-1"; });
    };
    ASSERT_TRUE(refresh_as_user()) << label;
    ASSERT_TRUE(holds_o1()) << label;

    const fs::perms before = fs::status(folder).permissions();
    fs::permissions(folder, c.perms);
    EXPECT_TRUE(refresh_as_user()) << label;
    fs::permissions(folder, before);
    EXPECT_TRUE(holds_o1()) << label;
    const auto issues = stored_issue_texts(index);
    EXPECT_TRUE(std::any_of(issues.begin(), issues.end(), [&](const std::string& issue) {
      return issue.find("the folder " + folder.string() + " cannot be") != std::string::npos;
    })) << label;

    EXPECT_TRUE(refresh_as_user()) << label;
    EXPECT_TRUE(holds_o1()) << label;
    EXPECT_EQ(stored_issue_texts(index), std::vector<std::string>{}) << label;
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
