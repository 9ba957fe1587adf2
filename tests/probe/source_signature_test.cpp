#include "source_signature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using fs::path;

// 2023-11-14 22:13:20.250 UTC; exact in binary so the fixture's time is exact.
constexpr double kSeconds = 1700000000.25;
constexpr std::uint64_t kMillis = 1700000000250ULL;

// The byte stream a signature is expected to hash, built item by item.
class Stream {
 public:
  Stream& text(std::string_view t) {
    bytes_ += t;
    bytes_ += '\xFF';
    return *this;
  }
  Stream& at(const path& p) { return text(p.native()); }
  Stream& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  // A file with the fixture's size and time, then who may read it (owner,
  // group, mode) and when its status last changed, as the file's status
  // says, following links. A database's write-ahead log leaves out the
  // last, which SQLite moves on every open when run by root.
  Stream& file(std::string_view label, const path& p, std::uint64_t size,
               std::uint64_t millis = kMillis) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) ADD_FAILURE() << p;
    text(label).at(p).u64(size).u64(millis).u64(0).u64(st.st_uid).u64(st.st_gid).u64(st.st_mode);
    if (p.native().ends_with("-wal")) return *this;
    return u64(st.st_ctim.tv_sec).u64(st.st_ctim.tv_nsec);
  }
  Stream& missing(std::string_view label, const path& p) {
    return text(label).at(p).text("missing");
  }
  const std::string& bytes() const { return bytes_; }
  std::uint64_t digest() const { return siphash::hash(bytes_); }
  std::string digest_text() const { return std::to_string(digest()); }

 private:
  std::string bytes_;
};

template <class Feed>
std::uint64_t fed(Feed feed) {
  siphash::Hasher hasher;
  feed(hasher);
  return hasher.finish();
}

// Writes a file and gives it the fixture's modification time.
path put(const testing::TempDir& dir, std::string_view relative, std::string_view contents) {
  path p = dir.write(relative, contents);
  testing::set_mtime(p, kSeconds);
  return p;
}

TEST(SourceSignature, ExampleStreamOfAMissingOpenCodeDatabase) {
  Stream expected;
  expected.text("tool-names-v2")
      .text("opencode")
      .text("opencode-db")
      .text("/tmp/x.db")
      .text("missing")
      .text("opencode-db")
      .text("/tmp/x.db-wal")
      .text("missing");
  ASSERT_EQ(expected.bytes().size(), 87u);
  EXPECT_EQ(expected.digest_text(), "12094691199387753531");

  testing::TempHome home;
  if (fs::exists("/tmp/x.db") || fs::exists("/tmp/x.db-wal"))
    GTEST_SKIP() << "/tmp/x.db exists on this machine";
  EXPECT_EQ(source_signature(AgentFilter::OpenCode, path("/tmp/x.db"), {}), "12094691199387753531");
}

TEST(SourceSignature, PathMetadataIsSizeAndWholeMillisecondsFollowingLinks) {
  struct Case {
    double seconds;
    std::uint64_t millis;
  };
  const Case cases[] = {
      {kSeconds, kMillis},
      {1700000000.0009765625, 1700000000000ULL},  // 976562 ns round down to 0 ms
      {0.0, 0},
      {-1000.5, 0},  // before 1970
  };
  testing::TempDir dir;
  const path file = dir.write("state.sqlite", "12345");
  const path link = dir.path() / "link.sqlite";
  fs::create_symlink(file, link);
  for (const auto& c : cases) {
    testing::set_mtime(file, c.seconds);
    for (const path& p : {file, link}) {
      EXPECT_EQ(fed([&](auto& h) { hash_source_metadata(h, "codex", AgentKind::Amp, p); }),
                Stream().file("codex", p, 5, c.millis).digest())
          << p << " at " << c.seconds;
    }
  }
  const path gone = dir.path() / "gone.sqlite";
  EXPECT_EQ(fed([&](auto& h) { hash_source_metadata(h, "codex", AgentKind::Amp, gone); }),
            Stream().missing("codex", gone).digest());
}

TEST(SourceSignature, JsonlTreeFeedsEveryJsonlFileInComponentOrder) {
  testing::TempDir dir;
  const path root = dir.path();
  put(dir, "b.jsonl", "bb");
  put(dir, "a/deep/c.jsonl", "ccc");
  // As whole strings "a b.jsonl" sorts before "a/deep/..."; by component after.
  put(dir, "a b.jsonl", "d");
  put(dir, "a/x.json", "{}");
  put(dir, ".jsonl", "no extension");
  put(dir, "notes.txt", "x");
  auto feed = [](const path& p) {
    return fed([&](auto& h) { hash_source_metadata(h, "amp-jsonl", AgentKind::Amp, p); });
  };
  EXPECT_EQ(feed(root), Stream()
                            .text("amp-jsonl")
                            .at(root)
                            .file("amp-jsonl", root / "a/deep/c.jsonl", 3)
                            .file("amp-jsonl", root / "a b.jsonl", 1)
                            .file("amp-jsonl", root / "b.jsonl", 2)
                            .digest());

  // A root that is missing or not a folder adds only its own status.
  EXPECT_EQ(feed(root / "missing"), Stream().missing("amp-jsonl", root / "missing").digest());
  EXPECT_EQ(feed(root / "notes.txt"), Stream().file("amp-jsonl", root / "notes.txt", 1).digest());
}

TEST(SourceSignature, ClaudeProjectsAreSearchedOneLevelDeep) {
  testing::TempDir dir;
  const path root = dir.path() / "projects";
  put(dir, "projects/p1/s.jsonl", "s1");
  put(dir, "projects/p1/notes.txt", "ignored");
  put(dir, "projects/p1/sub/deep.jsonl", "too deep");
  put(dir, "projects/top.jsonl", "not in a project");
  put(dir, "projects/p0/a.jsonl", "a");
  auto feed = [](const path& p) {
    return fed([&](auto& h) { hash_source_metadata(h, "claude", AgentKind::ClaudeCode, p); });
  };
  EXPECT_EQ(feed(root), Stream()
                            .text("claude")
                            .at(root)
                            .file("claude", root / "p0/a.jsonl", 1)
                            .file("claude", root / "p1/s.jsonl", 2)
                            .digest());
  EXPECT_EQ(feed(root / "top.jsonl"), Stream().file("claude", root / "top.jsonl", 16).digest());
  EXPECT_EQ(feed(root / "missing"), Stream().missing("claude", root / "missing").digest());
}

TEST(SourceSignature, CursorWorkspacesFeedTheirStateDatabasesLogsWorkspaceFilesAndGlobalState) {
  testing::TempHome home;
  const path root = home.path() / "ws";
  put(home.dir(), "ws/w2/state.vscdb", "22");
  put(home.dir(), "ws/w1/state.vscdb", "1");
  put(home.dir(), "ws/w1/state.vscdb-wal", "log");
  put(home.dir(), "ws/w1/workspace.json", "{}");
  put(home.dir(), "ws/w3/other.vscdb", "not a state database");
  put(home.dir(), "ws/loose.txt", "");
  const path global = home.path() / testing::kCursorUserDir / "globalStorage/state.vscdb";
  // The composers' conversations are in the global state database beside
  // the workspace folder.
  const path beside = home.path() / "globalStorage/state.vscdb";
  EXPECT_EQ(fed([&](auto& h) { hash_source_metadata(h, "cursor", AgentKind::Cursor, root); }),
            Stream()
                .text("cursor")
                .at(root)
                .missing("cursor", global)
                .missing("cursor", path(global.native() + "-wal"))
                .missing("cursor", beside)
                .missing("cursor", path(beside.native() + "-wal"))
                .file("cursor", root / "w1/state.vscdb", 1)
                .file("cursor", root / "w1/state.vscdb-wal", 3)
                .file("cursor", root / "w1/workspace.json", 2)
                .file("cursor", root / "w2/state.vscdb", 2)
                .missing("cursor", root / "w2/state.vscdb-wal")
                .missing("cursor", root / "w2/workspace.json")
                .digest());
}

TEST(SourceSignature, FactoryRootIsSearchedInItsSessionsFolder) {
  testing::TempDir dir;
  put(dir, "factory/top.jsonl", "not under sessions");
  put(dir, "factory/sessions/p/a.json", "1");
  put(dir, "factory/sessions/b.jsonl", "22");
  put(dir, "factory/sessions/c.txt", "ignored");
  const path sessions = dir.path() / "factory/sessions";
  struct Case {
    path root;
  };
  const Case cases[] = {{dir.path() / "factory"}, {sessions}};
  for (const auto& c : cases) {
    EXPECT_EQ(fed([&](auto& h) { hash_source_metadata(h, "factory", AgentKind::Factory, c.root); }),
              Stream()
                  .text("factory")
                  .at(c.root)
                  .file("factory", sessions / "b.jsonl", 2)
                  .file("factory", sessions / "p/a.json", 1)
                  .digest())
        << c.root;
  }
}

// A database in write-ahead mode takes a commit into its log; the database
// file changes only when the log is checkpointed, which an agent may hold
// off for as long as it runs.
TEST(SourceSignature, ACommitStillInTheWriteAheadLogChangesTheSignature) {
  testing::TempHome home;
  for (AgentFilter agent : {AgentFilter::Codex, AgentFilter::OpenCode}) {
    SCOPED_TRACE(std::string(label(agent)));
    const path database = home.path() / (std::string(label(agent)) + ".db");
    auto writer = db::SqliteConnection::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer
                    ->execute("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                              "CREATE TABLE threads (id TEXT); PRAGMA wal_checkpoint(TRUNCATE)")
                    .ok());
    testing::set_mtime(database, kSeconds);
    const auto database_size = fs::file_size(database);
    const auto database_time = fs::last_write_time(database);
    const std::string before = source_signature(agent, database, {});
    const std::string custom_before = source_signature(agent, std::nullopt, {{agent, database}});

    ASSERT_TRUE(writer->execute("INSERT INTO threads VALUES ('t1')").ok());
    // The database file itself is as it was.
    ASSERT_EQ(fs::file_size(database), database_size);
    ASSERT_EQ(fs::last_write_time(database), database_time);
    EXPECT_NE(source_signature(agent, database, {}), before);
    EXPECT_NE(source_signature(agent, std::nullopt, {{agent, database}}), custom_before);
  }
}

// Each agent's default location and labels, in a home where no agent is
// installed.
TEST(SourceSignature, SingleAgentStreamsOfAnEmptyHome) {
  testing::TempHome home;
  const path h = home.path();
  struct Case {
    AgentFilter filter;
    Stream stream;
  };
  const path workspaces = h / testing::kCursorUserDir / "workspaceStorage";
  const Case cases[] = {
      // No database: the folder that stands for it, and the log beside it.
      {AgentFilter::Codex, Stream()
                               .text("codex")
                               .missing("codex", h / ".codex")
                               .missing("codex", h / ".codex-wal")
                               .missing("codex", h / "session_index.jsonl")},
      {AgentFilter::Claude, Stream().text("claude").missing("claude", h / ".claude/projects")},
      {AgentFilter::Cursor,
       Stream()
           .text("cursor")
           .text("cursor-parser:v2-workspace-composers")
           .missing("cursor", workspaces)
           .missing("cursor", h / testing::kCursorUserDir / "globalStorage/state.vscdb")
           .missing("cursor", h / testing::kCursorUserDir / "globalStorage/state.vscdb-wal")},
      {AgentFilter::Amp, Stream()
                             .text("amp")
                             .text("amp-parser:v2-thread-documents-and-logs")
                             .missing("amp-jsonl", h / ".local/share/amp")
                             .missing("amp-jsonl", h / ".config/amp")},
      {AgentFilter::Factory, Stream()
                                 .text("factory")
                                 .text("factory-parser:v1-jsonl-settings")
                                 .missing("factory", h / ".factory")},
      {AgentFilter::Pi, Stream()
                            .text("piAgent")
                            .text("pi-agent-parser:v1-jsonl")
                            .missing("pi-agent-jsonl", h / ".pi/agent/sessions")},
      {AgentFilter::OpenCode,
       Stream()
           .text("opencode")
           .missing("opencode-db", h / ".local/share/opencode/opencode.db")
           .missing("opencode-db", h / ".local/share/opencode/opencode.db-wal")},
  };
  for (const auto& c : cases) {
    Stream expected;
    expected.text("tool-names-v2");
    EXPECT_EQ(source_signature(c.filter, std::nullopt, {}),
              std::to_string(siphash::hash(expected.bytes() + c.stream.bytes())))
        << label(c.filter);
  }
}

TEST(SourceSignature, CodexFeedsTheNewestDatabaseThenProfileDatabases) {
  testing::TempHome home;
  const path h = home.path();
  put(home.dir(), ".codex/sqlite/state_2.sqlite", "old");
  put(home.dir(), ".codex/sqlite/state_10.sqlite", "newest");
  put(home.dir(), ".codex-profiles/work/sqlite/state_1.sqlite", "pr");
  EXPECT_EQ(source_signature(AgentFilter::Codex, std::nullopt, {}),
            Stream()
                .text("tool-names-v2")
                .text("codex")
                .file("codex", h / ".codex/sqlite/state_10.sqlite", 6)
                .missing("codex", h / ".codex/sqlite/session_index.jsonl")
                .missing("codex", h / ".codex/sqlite/state_10.sqlite-wal")
                .file("codex", h / ".codex-profiles/work/sqlite/state_1.sqlite", 2)
                .missing("codex", h / ".codex-profiles/work/sqlite/session_index.jsonl")
                .missing("codex", h / ".codex-profiles/work/sqlite/state_1.sqlite-wal")
                .digest_text());
  // An explicit path replaces both.
  const path explicit_db = h / "elsewhere.sqlite";
  EXPECT_EQ(source_signature(AgentFilter::Codex, explicit_db, {}),
            Stream()
                .text("tool-names-v2")
                .text("codex")
                .missing("codex", explicit_db)
                .missing("codex", path(explicit_db.native() + "-wal"))
                .missing("codex", h / "session_index.jsonl")
                .digest_text());
}

TEST(SourceSignature, CursorAgentFolderFilesAreFedInFileOrder) {
  testing::TempHome home;
  const path h = home.path();
  const path agent = h / ".cursor";
  put(home.dir(), ".cursor/projects/p/agent-transcripts/t.jsonl", "t");
  put(home.dir(), ".cursor/projects/p/agent-transcripts/sub/u.jsonl", "uu");
  put(home.dir(), ".cursor/projects/p/agent-transcripts/t.txt", "ignored");
  put(home.dir(), ".cursor/projects/p/canvases/context-usage-1.canvas.data.json", "ccc");
  put(home.dir(), ".cursor/projects/p/canvases/other.canvas.data.json", "ignored");
  put(home.dir(), ".cursor/chats/c/d/store.db", "dddd");
  home.mkdir(".cursor/chats/c/e");
  const path workspaces = h / testing::kCursorUserDir / "workspaceStorage";
  const path global = h / testing::kCursorUserDir / "globalStorage/state.vscdb";
  put(home.dir(), std::string(testing::kCursorUserDir) + "/globalStorage/state.vscdb", "gs");

  EXPECT_EQ(source_signature(AgentFilter::Cursor, std::nullopt, {}),
            Stream()
                .text("tool-names-v2")
                .text("cursor")
                .text("cursor-parser:v2-workspace-composers")
                .missing("cursor", workspaces)
                .file("cursor", global, 2)
                .missing("cursor", path(global.native() + "-wal"))
                .file("cursor", agent / "chats/c/d/store.db", 4)
                .missing("cursor", agent / "chats/c/d/store.db-wal")
                .file("cursor", agent / "projects/p/agent-transcripts/sub/u.jsonl", 2)
                .file("cursor", agent / "projects/p/agent-transcripts/t.jsonl", 1)
                .file("cursor", agent / "projects/p/canvases/context-usage-1.canvas.data.json", 3)
                .digest_text());
}

// Over every agent's own locations the probe's signature is the one the
// app's in-process refresh stores for the same sources.
TEST(SourceSignature, OverEveryAgentItIsTheInProcessRefreshsSignature) {
  testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(source_signature(AgentFilter::All, std::nullopt, {}),
            refresh::source_signature(refresh::collect_source_snapshots({})));
  testing::TempHome home;
  put(home.dir(), ".claude/projects/p/s.jsonl", "{}\n");
  EXPECT_EQ(source_signature(AgentFilter::All, std::nullopt, {}),
            refresh::source_signature(refresh::collect_source_snapshots({})));
}

TEST(SourceSignature, CustomSourcesAreFedPerAgentInListOrder) {
  // HOME unset is the account's home: only a process without an account
  // has none.
  testing::WithoutHome no_home;
  if (!no_home.ready()) GTEST_SKIP() << "this account has a home";
  testing::TempDir dir;
  auto p = [&](const char* name) { return dir.path() / name; };
  const CustomSources custom = {
      {AgentFilter::OpenCode, p("o.db")}, {AgentFilter::Codex, p("c.sqlite")},
      {AgentFilter::Claude, p("cl")},     {AgentFilter::Cursor, p("cu")},
      {AgentFilter::Amp, p("a")},         {AgentFilter::Factory, p("f")},
      {AgentFilter::Pi, p("pi")},         {AgentFilter::Amp, p("a")},
  };
  const std::vector<refresh::RefreshSource> in_process = {
      {AgentKind::OpenCode, p("o.db")}, {AgentKind::Codex, p("c.sqlite")},
      {AgentKind::ClaudeCode, p("cl")}, {AgentKind::Cursor, p("cu")},
      {AgentKind::Amp, p("a")},         {AgentKind::Factory, p("f")},
      {AgentKind::PiAgent, p("pi")},    {AgentKind::Amp, p("a")},
  };
  EXPECT_EQ(source_signature(AgentFilter::All, std::nullopt, custom),
            refresh::source_signature(refresh::collect_source_snapshots(in_process)));

  // A single agent keeps only its own pairs, each repeat fed again.
  EXPECT_EQ(source_signature(AgentFilter::Amp, std::nullopt, custom),
            Stream()
                .text("tool-names-v2")
                .text("amp")
                .text("amp-parser:v2-thread-documents-and-logs")
                .text("amp:missing")
                .missing("custom-amp-jsonl", p("a"))
                .missing("custom-amp-jsonl", p("a"))
                .digest_text());
}

bool is_decimal_u64_text(const std::string& s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos &&
         (s.size() == 1 || s[0] != '0');
}

TEST(SourceSignature, ChangesWhenACoveredFileChanges) {
  testing::TempHome home;
  const path session = put(home.dir(), ".claude/projects/p/s.jsonl", "{}\n");
  auto signature = [] { return source_signature(AgentFilter::Claude, std::nullopt, {}); };
  const std::string initial = signature();
  ASSERT_TRUE(is_decimal_u64_text(initial)) << initial;

  testing::set_mtime(session, kSeconds + 0.0078125);  // touched: same size, 7 ms later
  const std::string touched = signature();
  EXPECT_NE(touched, initial);

  put(home.dir(), ".claude/projects/p/notes.txt", "not a session");
  EXPECT_EQ(signature(), touched);

  const path added = put(home.dir(), ".claude/projects/p/t.jsonl", "{}\n");
  EXPECT_NE(signature(), touched);
  fs::remove(added);
  EXPECT_EQ(signature(), touched);

  put(home.dir(), ".claude/projects/p/s.jsonl", "{}\n{}\n");  // grown, same time
  EXPECT_NE(signature(), touched);
  fs::remove(session);
  EXPECT_NE(signature(), touched);
}

TEST(SourceSignature, FilterAndCustomSourceOrderEnterTheSignature) {
  testing::TempHome home;
  put(home.dir(), ".claude/projects/p/s.jsonl", "{}\n");
  const path a = put(home.dir(), "a/x.jsonl", "1").parent_path();
  const path b = put(home.dir(), "b/y.jsonl", "2").parent_path();
  const CustomSources ab = {{AgentFilter::Amp, a}, {AgentFilter::Amp, b}};
  const CustomSources ba = {{AgentFilter::Amp, b}, {AgentFilter::Amp, a}};
  const CustomSources aa = {{AgentFilter::Amp, a}, {AgentFilter::Amp, a}};
  const CustomSources just_a = {{AgentFilter::Amp, a}};

  const std::string results[] = {
      source_signature(AgentFilter::All, std::nullopt, {}),
      source_signature(AgentFilter::Claude, std::nullopt, {}),
      source_signature(AgentFilter::Amp, std::nullopt, ab),
      source_signature(AgentFilter::Amp, std::nullopt, ba),
      source_signature(AgentFilter::Amp, std::nullopt, aa),
      source_signature(AgentFilter::Amp, std::nullopt, just_a),
  };
  for (std::size_t i = 0; i < std::size(results); ++i) {
    EXPECT_TRUE(is_decimal_u64_text(results[i])) << results[i];
    for (std::size_t j = i + 1; j < std::size(results); ++j)
      EXPECT_NE(results[i], results[j]) << i << " vs " << j;
  }
  // Custom sources of another agent do not count.
  EXPECT_EQ(source_signature(AgentFilter::Claude, std::nullopt, ab), results[1]);
}

}  // namespace
}  // namespace tamsel::tamsel_probe
