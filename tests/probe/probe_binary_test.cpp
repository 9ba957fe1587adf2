// The real tamsel_probe program over the fixture history tree, with HOME and
// TAMSEL_INDEX_PATH pointing into temporary folders: standard output,
// standard error and the exit status of each mode.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/persistent_index/index_test_support.h"
#include "db/sqlite.h"
#include "fixture_tree.h"
#include "persistent_index/metadata_snapshots.h"
#include "refresh/full_refresh.h"
#include "refresh/snapshots.h"
#include "sources/location_form.h"
#include "support/index_rows.h"
#include "support/process_identity.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

// Runs the built tamsel_probe executable as a child process and checks what each command-line mode
// prints on standard output and standard error, and the status it exits with. Each run uses a
// temporary home holding a fixture history tree and an index file in a temporary folder. run_probe
// spawns the program with this process's environ, so variables the fixtures set before a run reach
// the probe. The ProbeBinary fixture builds its home, index folder, index path and history tree in
// member order before each test body. Several tests also call the core refresh library in this
// process to compare it with the probe. Many tests run the probe several times in a row and depend
// on that order, since each refresh leaves state the next run reads.
extern char** environ;

namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using fs::path;
using Args = std::vector<std::string>;

// Result of one run: the exit status and everything the child wrote to each stream. The status is
// 128 plus the signal number when the child was killed, and stays -1 when it never started.
struct ProbeRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program with `args`, reading both of its streams to the end. With
// `stdout_fd` set, standard output goes there instead and `out` stays empty.
ProbeRun run_probe(const Args& args, int stdout_fd = -1) {
  // One pipe per stream; the child's descriptors 1 and 2 become their write ends.
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) ADD_FAILURE() << "pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 always goes to the error pipe, so error text is captured even when standard
  // output is sent to /dev/full or a closed pipe.
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The child drops its copies of the read ends, so only this process reads the pipes.
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);

  // argv[0] is the binary's own path, followed by the test's arguments. storage owns the strings,
  // so the char pointers in argv stay valid through the posix_spawn call.
  std::vector<std::string> storage = {TAMSEL_PROBE_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, TAMSEL_PROBE_BINARY, &actions, nullptr, argv.data(), environ);
  // The parent closes its write ends right after the spawn: while this process held them, the
  // reads below would never see end of file and the loop would wait forever.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProbeRun run;
  // On a failed spawn the run keeps status -1 and empty streams, and the test fails through
  // ADD_FAILURE.
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn failed: " << spawned;
    return run;
  }
  // Both streams are polled together. Draining one only after the other could stall, because the
  // child blocks once it fills the unread pipe's buffer.
  std::array<pollfd, 2> fds = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A slot set to -1 is skipped here and is also ignored by poll, which reports only
      // descriptors that are not negative.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      // A read of zero bytes (end of file, also after a hang-up) or a failed read closes that
      // stream. The loop ends once both streams are closed.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // Example: a normal exit with 2 gives status 2, while a child killed by SIGPIPE (signal 13)
  // gives 128 + 13 = 141.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

// The search resumes one character past each match, so overlapping matches count: "aa" in "aaa"
// counts 2.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Members are built in declaration order. index_dir exists before index is derived from it,
// TAMSEL_INDEX_PATH is set to that path before any run, and the tree is written into the home
// before the test body starts.
class ProbeBinary : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir index_dir;
  path index = index_dir.path() / "index.sqlite";
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", index.string()};
  fixtures::HistoryTree tree = fixtures::write_history_tree(home);

  // The line every mode that reads the failing Pi Agent source writes.
  std::string pi_notice() const {
    return "Pi Agent source failed at " + tree.pi_dir.string() + ": " + fixtures::kPiFailure + "\n";
  }
  // Runs and expects success with nothing on standard error but, from a mode
  // that read the histories, the Pi Agent source's notice.
  std::string ok(const Args& args) {
    auto run = run_probe(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.err;
    // Standard error must be exactly the Pi Agent notice or nothing at all; the notice together
    // with anything else fails.
    if (run.err != pi_notice()) {
      EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
    }
    return run.out;
  }
  std::string refresh_line(std::size_t sessions, std::size_t messages) {
    return "indexed_sessions=" + std::to_string(sessions) +
           " indexed_messages=" + std::to_string(messages) + " path=" + index.string() + "\n";
  }
  std::string strategy() {
    const std::string status = ok({"--index-status", "--json"});
    // 18 is the length of "refreshStrategy": with its quotes and colon. The value runs up to the
    // next comma with its quotes kept, so {"refreshStrategy":"full","x":1} yields "full" in
    // quotes. A missing field yields an empty string.
    const auto at = status.find("\"refreshStrategy\":");
    return at == std::string::npos ? "" : status.substr(at + 18, status.find(',', at) - at - 18);
  }
};

// With an empty home, each mode answers with zero counts and status 0. The exception is a session
// lookup, which fails with status 1 and prints nothing on standard output.
TEST(ProbeBinaryEmptyHome, EveryModeAnswersWithoutHistories) {
  testing::TempHome home;
  testing::TempDir index_dir;
  const path index = index_dir.path() / "index.sqlite";
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", index.string()};
  struct Case {
    Args args;
    int status;
    std::string out;
  };
  // Order matters here: the refresh case writes the index, and only then does --index-status
  // succeed. On a home with no index file, --index-status exits 1, as IndexStatusReport shows.
  const Case cases[] = {
      {{}, 0, "sessions=0\n"},
      {{"--json"}, 0, "[]\n"},
      {{"--stats"}, 0, "sessions=0 projects=0 messages=0 input_tokens=0 output_tokens=0\n"},
      {{"--security-scan"}, 0, "findings=0 affected_sessions=0 high_risk=0\n"},
      {{"--refresh-index"},
       0,
       "indexed_sessions=0 indexed_messages=0 path=" + index.string() + "\n"},
      {{"--index-status"}, 0, "sessions=0 messages=0\n"},
      {{"--session", "x"}, 1, ""},
  };
  for (const auto& c : cases) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << ::testing::PrintToString(c.args);
  }
  auto status = run_probe({"--index-status", "--json"});
  // The JSON status of an index with no sessions carries an issue titled "Index is empty".
  EXPECT_NE(status.out.find(R"("title":"Index is empty")"), std::string::npos) << status.out;
  const std::string none = run_probe({"--session", "x"}).err;
  // The not-found message gives each agent's own answer in turn. Codex's says there is no state
  // database; Claude Code's names the projects folder under this home.
  EXPECT_TRUE(none.starts_with(
      "no agent's history holds session x (looked in Codex: could not "
      "find a Codex state database; Claude Code: " +
      (home.path() / ".claude/projects").string() + " returned 0 messages; Cursor: "))
      << none;
}

// A home where nothing was ever installed or indexed: each agent alone, and
// all of them, is no history rather than an error, and the modes that only
// read leave no index and no data folder behind them.
TEST(ProbeBinaryEmptyHome, ReadOnlyModesCreateNothingAndNoAgentIsAnError) {
  testing::TempHome home;
  // With both variables unset, the probe falls back to its default index and data locations, which
  // the checks below expect it never to create.
  testing::ScopedEnv no_index_path("TAMSEL_INDEX_PATH", std::nullopt);
  testing::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
  // The index's fallback folder is under the temporary folder: another run's
  // index there must not answer for this home.
  fs::create_directories(home.path() / "tmp");
  testing::ScopedEnv own_tmp("TMPDIR", (home.path() / "tmp").string());
  // The default data folder under this home; LinuxCursorAndIndexLocations shows the index landing
  // in it.
  const path data = home.path() / ".local/share/Tamsel";
  for (const char* agent :
       {"codex", "claude", "cursor", "amp", "factory", "piAgent", "opencode", "all"}) {
    auto run = run_probe({"--agent", agent});
    EXPECT_EQ(run.status, 0) << agent << "\n" << run.err;
    EXPECT_EQ(run.out, "sessions=0\n") << agent;
    EXPECT_EQ(run.err, "") << agent;
  }
  struct Case {
    Args args;
    int status;
    std::string err_start;
  };
  const Case cases[] = {
      {{"--json"}, 0, ""},
      {{"--source-snapshots", "--json"}, 0, ""},
      {{"--search", "build"}, 1, "there is no index yet"},
      {{"--from-index"}, 1, "there is no index yet"},
  };
  for (const auto& c : cases) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << "\n" << run.err;
    // An empty err_start is found at position 0 of any string. So the two cases with an empty
    // err_start check only the status and the absent folder.
    EXPECT_NE(run.err.find(c.err_start), std::string::npos)
        << ::testing::PrintToString(c.args) << "\n"
        << run.err;
    // symlink_status also counts a dangling link at that path as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data))) << ::testing::PrintToString(c.args);
  }
}

// A location added after the last refresh holds history the index lacks: the
// snapshots call it stale as the index status does, and the app's change
// check sees it, so the sessions a bare refresh dropped come back.
TEST_F(ProbeBinary, ALocationAddedSinceTheLastRefreshIsStale) {
  const path extra = home.path() / "extra-amp";
  home.write("extra-amp/threads/T-9.jsonl",
             R"({"sessionId":"T-9","role":"user","text":"extra","cwd":"/w/x",)"
             R"("timestamp":"2025-01-16T10:00:00Z","id":"x1"})"
             "\n");
  fixtures::age_tree(extra);  // no write in progress to wait for
  (void)run_probe({"--refresh-index"});
  // Asked about with the extra location, the snapshot entry after that path must report it stale.
  const std::string snapshots =
      ok({"--source-snapshots", "--json", "--source", "amp", extra.string()});
  const auto at = snapshots.find(extra.string());
  ASSERT_NE(at, std::string::npos) << snapshots;
  EXPECT_NE(snapshots.find(R"("isStale":true)", at), std::string::npos) << snapshots;
  EXPECT_NE(
      ok({"--index-status", "--json", "--source", "amp", extra.string()}).find(R"("isStale":true)"),
      std::string::npos);
  // The core's own change check, run in this process with the same location, agrees with the
  // probe.
  EXPECT_TRUE(refresh::has_source_changes({{AgentKind::Amp, extra}}));

  // Indexed with it, then a bare refresh drops it; the check with it sees that.
  (void)run_probe({"--refresh-index", "--source", "amp", extra.string()});
  EXPECT_FALSE(refresh::has_source_changes({{AgentKind::Amp, extra}}));
  EXPECT_NE(ok({"--from-index", "--json"}).find("T-9"), std::string::npos);
  (void)run_probe({"--refresh-index"});
  EXPECT_EQ(ok({"--from-index", "--json"}).find("T-9"), std::string::npos);
  EXPECT_TRUE(refresh::has_source_changes({{AgentKind::Amp, extra}}));
  // The in-process refresh with the location takes T-9 back in, as the probe's refresh with
  // --source did, and leaves no change to report.
  ASSERT_TRUE(refresh::refresh_default_index({{AgentKind::Amp, extra}}).ok());
  EXPECT_NE(ok({"--from-index", "--json"}).find("T-9"), std::string::npos);
  EXPECT_FALSE(refresh::has_source_changes({{AgentKind::Amp, extra}}));
}

// A location whose disk is away: the refresh keeps what the index holds and
// is no error, the index status names the path, the snapshots call it away,
// and the agent asked for alone answers what it can.
TEST_F(ProbeBinary, AnAwayLocationIsNamedKeptAndNoError) {
  fs::remove(tree.pi_dir);  // a source failing for good would leave every refresh a rewrite
  struct Case {
    const char* anchor;
    const char* agent;
    const char* kept;  // an id the index must keep, or none
  };
  // The first three anchors hold indexed sessions whose ids must survive. The two Cursor anchors
  // have no id to keep; the second is the folder named by kCursorUserDir.
  const Case cases[] = {
      {".claude", "claude", "c-1"},
      {".config/amp", "amp", "T-1"},
      {".local/share/opencode", "opencode", "o-1"},
      {".cursor", "cursor", nullptr},
      {testing::kCursorUserDir, "cursor", nullptr},
  };
  for (const auto& c : cases) {
    const path anchor = home.path() / c.anchor, disk = home.path() / "disk";
    // When the anchor exists, a refresh indexes it first; then the real folder is moved aside to
    // disk.
    if (fs::exists(anchor)) {
      (void)run_probe({"--refresh-index"});
      fs::rename(anchor, disk);
    }
    fs::create_directories(anchor.parent_path());
    // The anchor becomes a directory link to disk-away, which nothing creates, so the history
    // looks like it sits on a disk that is not mounted.
    fs::create_directory_symlink(home.path() / "disk-away", anchor);

    auto refreshed = run_probe({"--refresh-index"});
    EXPECT_EQ(refreshed.status, 0) << c.anchor << "\n" << refreshed.err;
    // The refresh still exits 0, but it names the away path on standard error.
    EXPECT_NE(refreshed.err.find(anchor.string()), std::string::npos) << c.anchor;
    if (c.kept) {
      EXPECT_NE(ok({"--from-index", "--json"}).find(c.kept), std::string::npos) << c.anchor;
    }
    const std::string status = ok({"--index-status", "--json"});
    EXPECT_NE(status.find("history is away"), std::string::npos) << c.anchor << "\n" << status;
    EXPECT_NE(status.find(anchor.string()), std::string::npos) << c.anchor;
    // Stored away by that refresh: up to date until the disk changes again.
    EXPECT_EQ(status.find(R"("isStale":true)"), std::string::npos) << c.anchor << "\n" << status;
    // The text snapshot fields are tab-separated, so the tabs around away and stale match whole
    // status words only.
    const std::string snapshots = ok({"--source-snapshots"});
    EXPECT_EQ(snapshots.find("unindexed"), std::string::npos) << c.anchor;
    EXPECT_NE(snapshots.find("\taway\t"), std::string::npos) << c.anchor << "\n" << snapshots;
    EXPECT_EQ(snapshots.find("\tstale\t"), std::string::npos) << c.anchor << "\n" << snapshots;
    // Asked for alone, the agent whose location is away still answers with status 0.
    auto alone = run_probe({"--agent", c.agent});
    EXPECT_EQ(alone.status, 0) << c.anchor << "\n" << alone.err;

    // A change elsewhere meanwhile reads only what changed (one Claude Code
    // file, or the Amp folder), the away history left as stored; the index
    // then holds what a rewrite from the same start holds.
    const path rewritten = index_dir.path() / "rewritten.sqlite";
    // The copy is remade on every pass. Clearing its stored snapshots with an empty list makes its
    // next refresh a full rewrite, the result the incremental refresh is compared with.
    fs::remove(rewritten);
    testing::copy_index(index, rewritten);
    ASSERT_TRUE(persistent_index::write_source_snapshots(rewritten, {}).ok());
    // The change goes into a source other than the away one: Amp for the Claude Code case,
    // otherwise the Claude Code session c-1. The argument 11 plus the case's position differs per
    // pass (12 for Amp, then 13, 14, 15), so each pass changes the file's contents.
    const path changed =
        std::string_view(c.anchor) == ".claude"
            ? home.write(".config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines() + "\n")
            : home.write(".claude/projects/-w-alpha/c-1.jsonl",
                         fixtures::claude_session_lines(11 + static_cast<int>(&c - cases)));
    testing::set_mtime(changed, 1700000000);
    EXPECT_EQ(run_probe({"--refresh-index"}).status, 0) << c.anchor;
    // The original index takes in only the changed source and records sourceLevel, and its status
    // still names the away anchor.
    EXPECT_EQ(strategy(), "\"sourceLevel\"") << c.anchor;
    EXPECT_NE(ok({"--index-status", "--json"}).find(anchor.string()), std::string::npos)
        << c.anchor;
    {
      // Inside this block TAMSEL_INDEX_PATH points at the copy, so the probe refreshes the copy
      // with a full read.
      testing::ScopedEnv at_copy{"TAMSEL_INDEX_PATH", rewritten.string()};
      EXPECT_EQ(run_probe({"--refresh-index"}).status, 0) << c.anchor;
      EXPECT_EQ(strategy(), "\"full\"") << c.anchor;
    }
    // The incremental and the full refresh must leave the same contents.
    testing::expect_same_contents(index, rewritten, c.anchor);

    // Removing the link and moving the folder back restores the home for the next case. For Cursor
    // anchors that never existed only the link goes. The refresh then clears the away notice.
    fs::remove(anchor);
    if (fs::exists(disk)) fs::rename(disk, anchor);
    EXPECT_EQ(run_probe({"--refresh-index"}).status, 0) << c.anchor;
    EXPECT_EQ(ok({"--index-status", "--json"}).find("history is away"), std::string::npos)
        << c.anchor;
  }
}

TEST(ProbeBinaryEmptyHome, TheDatabaseAgentsFolderAsSourcesPrintsItNamesTheFileToGive) {
  testing::TempHome home;
  testing::TempDir index_dir;
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", (index_dir.path() / "index.sqlite").string()};
  testing::TempDir copy;
  const struct {
    const char* agent;
    const char* name;
    path folder;
    path database;
  } given[] = {
      {"codex", "Codex", copy.path() / ".codex", copy.write(".codex/state_5.sqlite", "")},
      {"opencode", "OpenCode", copy.path() / "opencode", copy.write("opencode/opencode.db", "")},
  };
  // args is a copy of each list, so the --source pairs appended for the live run do not carry into
  // the refresh run.
  for (Args args : {Args{}, Args{"--refresh-index"}}) {
    // Both sources go into one run, each given as the folder holding its database file rather than
    // the file itself.
    for (const auto& g : given) args.insert(args.end(), {"--source", g.agent, g.folder.string()});
    const auto run = run_probe(args);
    for (const auto& g : given)
      EXPECT_NE(run.err.find(std::string(g.name) + " source at " + g.folder.string() +
                             ": this is a folder; its history is the database file " +
                             g.database.string() + "; give that file instead."),
                std::string::npos)
          << run.err;
    // The folder message replaces a generic not-regular-file error, which must not appear as well.
    EXPECT_EQ(run.err.find("not a regular file"), std::string::npos) << run.err;
  }
}

// The app refreshes the index in its own process and the probe in its own:
// each takes the other's refresh as its own, with and without a custom
// location, instead of reading every source again.
TEST(ProbeBinaryBesideTheApp, NeitherTakesTheOthersRefreshForAChange) {
  for (const bool custom : {false, true}) {
    SCOPED_TRACE(custom ? "with a custom location" : "defaults only");
    testing::TempHome home;
    testing::TempDir elsewhere;
    testing::TempDir index_dir;
    testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", (index_dir.path() / "i.sqlite").string()};
    home.write(".config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    elsewhere.write("threads/T-2.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(home.path());
    fixtures::age_tree(elsewhere.path());
    std::vector<refresh::RefreshSource> sources;
    Args extra;
    // In the custom pass the same Amp location goes to the core as a RefreshSource and to the
    // probe as --source amp.
    if (custom) {
      sources.push_back({AgentKind::Amp, elsewhere.path()});
      extra = {"--source", "amp", elsewhere.path().string()};
    }
    auto with = [&](Args args) {
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };

    // The in-process refresh writes the index first. The probe then finds it current, and its own
    // refresh records "reused" instead of reading the sources again.
    ASSERT_TRUE(refresh::refresh_default_index(sources).ok());
    auto status = run_probe(with({"--index-status", "--json"}));
    EXPECT_NE(status.out.find(R"("isStale":false)"), std::string::npos) << status.out;
    EXPECT_EQ(run_probe(with({"--refresh-index"})).status, 0);
    status = run_probe(with({"--index-status", "--json"}));
    EXPECT_NE(status.out.find(R"("refreshStrategy":"reused")"), std::string::npos) << status.out;
  }
}

TEST_F(ProbeBinary, UsageErrorsExitTwoWithOneLine) {
  struct Case {
    Args args;
    const char* error;
  };
  // Each case is a usage error: a missing value, an unknown agent name, or a value that is not a
  // non-negative number (letters, -1 or empty). Each has its own single line on standard error,
  // exit status 2 and nothing on standard output.
  const Case cases[] = {
      {{"--session"}, "--session requires a thread id"},
      {{"--json", "--source", "codex"}, "--source requires an agent and a path"},
      {{"--source", "claudecode", "/p"},
       "--source requires codex, claude, cursor, amp, factory, piAgent, or opencode"},
      {{"--agent", "claudeCode"},
       "--agent requires codex, claude, cursor, amp, factory, piAgent, opencode, or all"},
      {{"--index-path"}, "--index-path requires a file path"},
      {{"--message-limit"}, "--message-limit requires a number"},
      {{"--message-offset"}, "--message-offset requires a number"},
      {{"--search"}, "--search requires a query"},
      {{"--message-limit", "abc"}, "--message-limit requires a non-negative number"},
      {{"--message-limit", "-1"}, "--message-limit requires a non-negative number"},
      {{"--message-offset", ""}, "--message-offset requires a non-negative number"},
  };
  for (const auto& c : cases) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_EQ(run.err, std::string(c.error) + "\n");
    EXPECT_EQ(run.out, "") << c.error;
  }
}

TEST_F(ProbeBinary, HelpSaysWhatFormEachAgentsLocationTakes) {
  auto run = run_probe({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // rfind starting at position 0 matches only at the very start of the output.
  EXPECT_EQ(run.out.rfind("Usage: tamsel_probe ", 0), 0u) << run.out;
  // The help text carries every agent's location hint from the sources library.
  for (AgentKind agent : kAllAgents)
    EXPECT_NE(run.out.find(sources::location_form_hint(agent)), std::string::npos) << run.out;
}

TEST_F(ProbeBinary, LiveListInTextAndJson) {
  EXPECT_EQ(ok({}), "sessions=3\n");
  EXPECT_EQ(ok({"--agent", "claude"}), "sessions=1\n");
  const std::string json = ok({"--json"});
  ASSERT_TRUE(json.starts_with("[{") && json.ends_with("]\n")) << json;
  // Newest first.
  const auto o = json.find(R"("id":"o-1")"), t = json.find(R"("id":"T-1")"),
             c = json.find(R"("id":"c-1")");
  // npos is the largest value, so o < t < c with c found also proves o and t were found. The order
  // places o-1 newest and c-1 oldest.
  EXPECT_TRUE(o < t && t < c && c != std::string::npos) << json;
  // The failing agent alone is a runtime error.
  auto pi = run_probe({"--agent", "pi"});
  EXPECT_EQ(pi.status, 1);
  EXPECT_EQ(pi.err, pi_notice());
  EXPECT_EQ(pi.out, "");
}

TEST_F(ProbeBinary, EveryModeThatReadsTheHistoriesReportsTheFailedSource) {
  struct Case {
    Args args;
    bool reads_histories;
  };
  // In this order: the first refresh reads everything, the second finds
  // nothing changed and reads nothing.
  const Case cases[] = {
      {{}, true},
      {{"--json"}, true},
      {{"--stats"}, true},
      {{"--security-scan", "--json"}, true},
      {{"--agent", "claude"}, false},
      {{"--refresh-index"}, true},
      {{"--refresh-index", "--json"}, false},
      {{"--from-index"}, false},
      {{"--index-status"}, false},
      {{"--sources"}, false},
  };
  for (const auto& c : cases) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.args);
    // Only modes that read every history print the notice; a Claude Code-only list and the reads
    // of the index print nothing.
    EXPECT_EQ(run.err, c.reads_histories ? pi_notice() : "") << ::testing::PrintToString(c.args);
    EXPECT_FALSE(run.out.empty()) << ::testing::PrintToString(c.args);
  }
}

TEST_F(ProbeBinary, RefreshFullThenReusedThenSourceLevel) {
  const std::string first = ok({"--refresh-index"});
  EXPECT_TRUE(first.starts_with("indexed_sessions=3 indexed_messages=")) << first;
  EXPECT_TRUE(first.ends_with(" path=" + index.string() + "\n")) << first;
  EXPECT_EQ(strategy(), R"("full")");

  const std::string second = ok({"--refresh-index"});
  EXPECT_TRUE(second.starts_with("indexed_sessions=3 ")) << second;
  EXPECT_EQ(strategy(), R"("reused")");

  // A new Amp thread plus a shifted time on the Amp folder make the next refresh read that source
  // again: four sessions, recorded as sourceLevel.
  home.write(".config/amp/threads/T-2.jsonl",
             R"({"sessionId":"T-2","role":"user","text":"more","timestamp":"2025-01-16T11:00:00Z"})"
             "\n");
  fixtures::age_tree(tree.amp_dir, fixtures::kAgedSeconds + 100);
  const std::string third = ok({"--refresh-index"});
  EXPECT_TRUE(third.starts_with("indexed_sessions=4 ")) << third;
  EXPECT_EQ(strategy(), R"("sourceLevel")");

  // With --json the refresh goes on to list the index.
  const std::string listed = ok({"--refresh-index", "--json"});
  // The listing after the refresh has one "agent": key per session, so four sessions give 4.
  EXPECT_EQ(count_of(listed, R"("agent":)"), 4u) << listed;
  EXPECT_EQ(ok({"--from-index"}), "sessions=4\n");
  EXPECT_EQ(ok({"--from-index", "--agent", "claude"}), "sessions=1\n");
}

// The app's start (the core's refresh, as the app runs it) and the probe
// record the same strategy for the same state: "reused" over an index
// nothing changed since, whichever of them wrote it last.
TEST_F(ProbeBinary, TheAppsStartAndTheProbeRecordOneStrategyForOneState) {
  const auto app_start = [&] {
    // An empty source list means defaults only, as the probe run without --source.
    auto refreshed = refresh::refresh_default_index({});
    EXPECT_TRUE(refreshed.ok()) << refreshed.error();
    return strategy();
  };
  const auto probe = [&] {
    ok({"--refresh-index"});
    return strategy();
  };
  EXPECT_EQ(probe(), R"("full")");
  // After the probe's full refresh the app's start finds nothing changed and records "reused", and
  // each reuses the other's result in turn.
  EXPECT_EQ(app_start(), R"("reused")");
  EXPECT_EQ(probe(), R"("reused")");
  EXPECT_EQ(app_start(), R"("reused")");

  home.write(".config/amp/threads/T-2.jsonl",
             R"({"sessionId":"T-2","role":"user","text":"more","timestamp":"2025-01-16T11:00:00Z"})"
             "\n");
  fixtures::age_tree(tree.amp_dir, fixtures::kAgedSeconds + 100);
  // After the Amp change the app's start does the work. The probe right after it has nothing left
  // to read, records "reused", and the index lists the fourth session.
  EXPECT_NE(app_start(), R"("reused")");
  EXPECT_EQ(probe(), R"("reused")");
  EXPECT_EQ(ok({"--from-index"}), "sessions=4\n");
}

TEST_F(ProbeBinary, VersionAnswersWithTheProjectsVersionAndTouchesNoIndex) {
  // --version answers even when given after --refresh-index, and no index file appears.
  for (const Args& args : {Args{"--version"}, Args{"--refresh-index", "--version"}}) {
    auto run = run_probe(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("tamsel_probe ") + TAMSEL_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(index));
}

// Every mode that lists sessions follows --agent alike, over an index and
// histories holding several agents' sessions: the filtered list is exactly
// the unfiltered one's sessions of that agent.
TEST_F(ProbeBinary, EveryListingModeFollowsTheAgentFilter) {
  home.write(".config/amp/threads/T-2.jsonl",
             R"({"sessionId":"T-2","role":"user","text":"message from amp",)"
             R"("timestamp":"2025-01-16T11:00:00Z"})"
             "\n");
  fixtures::age_tree(tree.amp_dir);
  ok({"--refresh-index"});
  const std::pair<const char*, AgentKind> agents[] = {{"claude", AgentKind::ClaudeCode},
                                                      {"amp", AgentKind::Amp},
                                                      {"opencode", AgentKind::OpenCode}};
  // Four modes (the live list, the index list, a search and a refresh), each run with --json with
  // and without --agent.
  const Args modes[] = {{}, {"--from-index"}, {"--search", "message"}, {"--refresh-index"}};
  const auto of_agent = [](const std::string& listed, AgentKind agent) {
    return count_of(listed, "\"agent\":\"" + std::string(slug(agent)) + "\"");
  };
  for (const Args& mode : modes) {
    Args all_args = mode;
    all_args.push_back("--json");
    const std::string all = ok(all_args);
    std::size_t agents_listed = 0;
    // This counts the agents that have at least one session in the unfiltered list. At least two
    // must appear, or a filter that drops nothing could pass.
    for (const auto& [name, agent] : agents) agents_listed += of_agent(all, agent) > 0;
    EXPECT_GE(agents_listed, 2u) << ::testing::PrintToString(mode) << all;
    for (const auto& [name, chosen] : agents) {
      Args args = all_args;
      args.insert(args.end(), {"--agent", name});
      const std::string filtered = ok(args);
      // With the filter on, the chosen agent's count equals its unfiltered count and every other
      // agent's count is zero.
      for (const auto& [other_name, agent] : agents)
        EXPECT_EQ(of_agent(filtered, agent), agent == chosen ? of_agent(all, agent) : 0u)
            << ::testing::PrintToString(args) << " " << other_name << "\n"
            << filtered;
    }
  }
  // The statistics count the chosen agent's sessions alone.
  const std::string stats = ok({"--from-index", "--stats"});
  for (const auto& [name, chosen] : agents) {
    const std::string filtered = ok({"--from-index", "--stats", "--agent", name});
    for (const auto& [other_name, agent] : agents) {
      // Per-agent statistics lines start with the agent's display name and a tab.
      const std::string line = std::string(display_name(agent)) + "\tsessions=";
      EXPECT_EQ(filtered.find(line) != std::string::npos, agent == chosen) << name << filtered;
    }
    const std::string own = std::string(display_name(chosen)) + "\tsessions=";
    const auto at = stats.find(own);
    ASSERT_NE(at, std::string::npos) << stats;
    // The chosen agent's whole line from the unfiltered statistics, up to its newline, must appear
    // unchanged in the filtered output.
    EXPECT_NE(filtered.find(stats.substr(at, stats.find('\n', at) - at)), std::string::npos)
        << filtered;
  }
  // A session is read as the chosen agent's; without --agent the index names
  // its agent.
  struct SessionCase {
    Args args;
    int status;
  };
  // The Amp session looked up as Claude Code's fails with 1 even from the index, and so does the
  // Claude Code session read live as OpenCode's. Without --agent both lookups succeed. Output is
  // empty exactly when the run fails.
  const SessionCase sessions[] = {
      {{"--session", fixtures::kAmpSessionId, "--from-index"}, 0},
      {{"--session", fixtures::kAmpSessionId, "--from-index", "--agent", "amp"}, 0},
      {{"--session", fixtures::kAmpSessionId, "--from-index", "--agent", "claude"}, 1},
      {{"--session", fixtures::kClaudeSessionId, "--agent", "opencode"}, 1},
      {{"--session", fixtures::kClaudeSessionId}, 0},
  };
  for (const auto& c : sessions) {
    auto run = run_probe(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out.empty(), c.status != 0) << ::testing::PrintToString(c.args);
  }
}

// A refresh with --agent takes in that agent's changes alone and keeps every
// other agent's sessions as the index holds them, changed or not.
TEST_F(ProbeBinary, RefreshWithAnAgentRefreshesOnlyThatAgentsSessions) {
  ok({"--refresh-index"});
  home.write(".config/amp/threads/T-2.jsonl",
             R"({"sessionId":"T-2","role":"user","text":"more","timestamp":"2025-01-16T11:00:00Z"})"
             "\n");
  home.write(".claude/projects/-w-alpha/c-2.jsonl", fixtures::claude_session_lines("c-2", 2));
  fixtures::age_tree(home.path());
  const auto indexed = [&](const char* id) {
    return ok({"--from-index", "--json"}).find("\"id\":\"" + std::string(id) + "\"") !=
           std::string::npos;
  };
  // The steps run in order and build on each other. OpenCode keeps 3 sessions and adds neither new
  // one, Claude Code adds c-2 for 4, and Amp adds T-2 for 5.
  const struct {
    const char* agent;
    const char* refreshed_line;
    bool claude_new, amp_new;
  } steps[] = {
      // OpenCode did not change: nothing of the others goes.
      {"opencode", "indexed_sessions=3 ", false, false},
      {"claude", "indexed_sessions=4 ", true, false},
      {"amp", "indexed_sessions=5 ", true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.agent);
    const std::string line = ok({"--refresh-index", "--agent", step.agent});
    EXPECT_TRUE(line.starts_with(step.refreshed_line)) << line;
    EXPECT_EQ(indexed("c-2"), step.claude_new);
    EXPECT_EQ(indexed("T-2"), step.amp_new);
    for (const char* id :
         {fixtures::kClaudeSessionId, fixtures::kAmpSessionId, fixtures::kOpenCodeSessionId})
      EXPECT_TRUE(indexed(id)) << id;
    // The Pi Agent source's failure is the index's still.
    EXPECT_NE(ok({"--index-status", "--json"}).find("Pi Agent source failed at"),
              std::string::npos);
  }
  // Every agent is now as its histories are: a refresh of all finds the
  // index as the per-agent refreshes left it.
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with("indexed_sessions=5 "));
}

TEST_F(ProbeBinary, SearchFollowsTheAgentFilter) {
  ok({"--refresh-index"});
  EXPECT_NE(ok({"--search", "amp question", "--agent", "amp", "--json"}).find(R"("id":"T-1")"),
            std::string::npos);
  // A search whose hits all belong to another agent prints an empty JSON array.
  EXPECT_EQ(ok({"--search", "amp question", "--agent", "claude", "--json"}), "[]\n");
  EXPECT_EQ(ok({"--search", "zzzznothing"}), "sessions=0\n");
  // Without an index file the search is a runtime error.
  auto missing =
      run_probe({"--search", "x", "--index-path", (index_dir.path() / "no.sqlite").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(missing.err.empty());
  EXPECT_EQ(missing.out, "");
}

TEST_F(ProbeBinary, RefreshesThatMeetAnotherWritersLockWaitForIt) {
  ok({"--refresh-index"});
  // This process opens the index, and BEGIN IMMEDIATE takes SQLite's write lock, so both probes'
  // refreshes run into it.
  auto holder = db::SqliteConnection::open(index, db::kOpenReadWrite);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE TRANSACTION").ok());
  ProbeRun first, second;
  // Each thread writes only its own ProbeRun, and both results are read only after the joins.
  std::thread a([&] { first = run_probe({"--refresh-index", "--include-details"}); });
  std::thread b([&] { second = run_probe({"--refresh-index"}); });
  // Held a while: a probe in SQLite's busy wait tells no one outside its process.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Once the commit releases the lock, both refreshes must end with status 0 instead of failing on
  // the busy database.
  ASSERT_TRUE(holder->execute("COMMIT").ok());
  a.join();
  b.join();
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(second.status, 0) << second.err;
}

TEST_F(ProbeBinary, CorruptIndexFailsReadsUntilTheNextRefreshRebuildsIt) {
  ok({"--refresh-index"});
  // This damages the root page of session_fts_config inside the index file, so opening the
  // full-text table fails.
  persistent_index::testing::damage_page(index, "session_fts_config",
                                         persistent_index::testing::DamagedPage::Root);
  auto search = run_probe({"--search", "amp question"});
  EXPECT_EQ(search.status, 1);
  // The read error names the index file, the failing table, and what a refresh does about it.
  EXPECT_EQ(search.err, "the index file " + index.string() +
                            " is damaged (vtable constructor failed: session_fts); a refresh "
                            "sets it aside and builds a new one\n");

  // The refresh after the damage reads every source (full) and the search works again. The damaged
  // file is kept beside the index as index.sqlite.corrupt-1.
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with("indexed_sessions=3 "));
  EXPECT_EQ(strategy(), R"("full")");
  EXPECT_EQ(ok({"--search", "amp question"}), "sessions=1\n");
  EXPECT_TRUE(fs::exists(index.string() + ".corrupt-1"));
}

// Whatever stops a read of the index, the error names the index file; with
// no file at all, it says that a refresh builds one.
TEST_F(ProbeBinary, IndexErrorsNameTheIndexFile) {
  const path missing = index_dir.path() / "missing.sqlite";
  const path damaged = index_dir.path() / "damaged.sqlite";
  {
    // 8192 'x' bytes make a file without a SQLite header.
    std::ofstream out(damaged);
    out << std::string(8192, 'x');
  }
  const path foreign = index_dir.path() / "foreign.sqlite";
  // foreign is a valid SQLite file holding only an unrelated table, so each mode fails on the
  // first table it needs.
  ASSERT_TRUE(db::SqliteConnection::open(foreign, db::kOpenReadWrite)
                  ->execute("CREATE TABLE notes (x)")
                  .ok());
  struct Case {
    path index;
    Args mode;
    std::string says;
  };
  const Case cases[] = {
      {missing, {"--search", "x"}, "there is no index yet; a refresh builds it"},
      {missing, {"--from-index"}, "there is no index yet; a refresh builds it"},
      {damaged, {"--search", "x"}, "file is not a database"},
      {damaged, {"--from-index"}, "file is not a database"},
      {damaged, {"--index-status"}, "file is not a database"},
      {foreign, {"--search", "x"}, "no such table: message_fts"},
      {foreign, {"--from-index"}, "no such table: sessions"},
      {foreign, {"--index-status"}, "no such table: sessions"},
  };
  for (const auto& c : cases) {
    Args args = c.mode;
    args.insert(args.end(), {"--index-path", c.index.string()});
    auto run = run_probe(args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
    EXPECT_NE(run.err.find(c.index.string()), std::string::npos)
        << ::testing::PrintToString(args) << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos)
        << ::testing::PrintToString(args) << ": " << run.err;
  }
  // Reading never creates the missing index.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ProbeBinary, HostileIndexPathsFailAtOnceNamingThePath) {
  const path fifo = index_dir.path() / "fifo.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const path dangling = index_dir.path() / "dangling.sqlite";
  fs::create_symlink(index_dir.path() / "target.sqlite", dangling);
  // The name shown for this process's effective user, which both messages give as the owner.
  const std::string me = process_identity::shown_name(::geteuid());
  struct Case {
    path index;
    std::string error;
  };
  const Case cases[] = {
      {fifo, "the index path " + fifo.string() + " is not a regular file but a FIFO of " + me +
                 "'s; it was left as it is: move it away and run it again\n"},
      {dangling, "the index path " + dangling.string() + " is a link made by " + me +
                     " to a missing file " + (index_dir.path() / "target.sqlite").string() +
                     "; it was left as it is: make what it names reachable again (a disk not "
                     "mounted?), or remove the link (rm " +
                     dangling.string() + ") to start a new index\n"},
  };
  // All four modes, the refresh included, fail with status 1 and the same whole message, and leave
  // the path as it is.
  for (const auto& c : cases) {
    for (const Args& mode : {Args{"--refresh-index"}, Args{"--index-status"}, Args{"--search", "x"},
                             Args{"--stats", "--from-index"}}) {
      Args args = mode;
      args.insert(args.end(), {"--index-path", c.index.string()});
      auto run = run_probe(args);
      EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
      EXPECT_EQ(run.err, c.error) << ::testing::PrintToString(args);
    }
  }
  // No mode created the file the dangling link points to.
  EXPECT_FALSE(fs::exists(index_dir.path() / "target.sqlite"));
}

TEST_F(ProbeBinary, SessionPagesLiveAndFromTheIndex) {
  const Args session = {"--session", "c-1", "--agent", "claude"};
  auto with = [&](Args extra) {
    Args args = session;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Read live, c-1 has 10 messages.
  EXPECT_EQ(ok(session), "messages=10\n");
  // Offset 8 with limit 5 over 10 messages leaves messages 9 and 10, so two "role": keys.
  const std::string page = ok(with({"--message-offset", "8", "--message-limit", "5", "--json"}));
  EXPECT_EQ(count_of(page, R"("role":)"), 2u) << page;
  EXPECT_NE(page.find("message 9"), std::string::npos);
  EXPECT_NE(page.find("message 10"), std::string::npos);
  // An offset equal to the message count gives an empty page, not an error.
  EXPECT_EQ(ok(with({"--message-offset", "10"})), "messages=0\n");
  // "+3" is read as 3, and the largest 64-bit unsigned value as the limit caps nothing, so 10 − 3
  // = 7 messages.
  EXPECT_EQ(ok(with({"--message-offset", "+3", "--message-limit", "18446744073709551615"})),
            "messages=7\n");

  // Nothing cached yet: --from-index on a missing index fails, --refresh-index
  // falls back to the live read (and does not refresh).
  auto from_index = run_probe(with({"--from-index"}));
  EXPECT_EQ(from_index.status, 1);
  EXPECT_FALSE(from_index.err.empty());
  EXPECT_EQ(from_index.out, "");
  EXPECT_EQ(ok(with({"--refresh-index"})), "messages=10\n");
  // The fallback read did not create the index.
  EXPECT_FALSE(fs::exists(index));

  // --cache-detail reads live even with --from-index and stores the session.
  ok({"--refresh-index"});
  // With --cache-detail the session is read live even beside --from-index, and stored for the
  // reads that follow.
  EXPECT_EQ(ok(with({"--cache-detail", "--from-index", "--message-limit", "1"})), "messages=1\n");
  // From the index, offset 9 leaves only the tenth message.
  const std::string cached = ok(with({"--from-index", "--message-offset", "9", "--message-limit",
                                      "18446744073709551615", "--json"}));
  EXPECT_EQ(count_of(cached, R"("role":)"), 1u) << cached;
  EXPECT_NE(cached.find("message 10"), std::string::npos) << cached;
  // An offset past any SQL integer: an empty page, then the live read's.
  EXPECT_EQ(ok(with({"--from-index", "--message-offset", "18446744073709551615"})), "messages=0\n");

  // Not found anywhere.
  auto unknown = run_probe({"--session", "nope", "--agent", "claude"});
  EXPECT_EQ(unknown.status, 1);
  // Asked for Claude Code alone, the error is just that agent's answer: its projects folder
  // returned 0 messages.
  EXPECT_EQ(unknown.err, tree.claude_projects.string() + " returned 0 messages\n");
}

// Without --agent, --session reads the session as --agent with its agent
// does, from the index or live: the index names the agent of a session it
// lists; one it does not list is looked for in every agent's history, and
// when none holds it, the error names every agent looked in and its answer.
TEST_F(ProbeBinary, SessionWithoutAnAgentReadsAsWithItsAgent) {
  struct Case {
    std::string id;
    std::string agent;
  };
  const Case cases[] = {
      {fixtures::kClaudeSessionId, "claude"},
      {fixtures::kAmpSessionId, "amp"},
      {fixtures::kOpenCodeSessionId, "opencode"},
  };
  const std::vector<Args> modes = {{}, {"--json"}, {"--from-index"}, {"--file-edits"}};
  // The same comparisons run twice: live before any index exists, then again after a refresh.
  for (bool indexed : {false, true}) {
    if (indexed) ok({"--refresh-index"});
    for (const auto& c : cases) {
      for (const Args& mode : modes) {
        // Before any refresh there is no index to read from.
        if (!indexed && mode == Args{"--from-index"}) continue;
        Args without = {"--session", c.id};
        without.insert(without.end(), mode.begin(), mode.end());
        Args with = without;
        with.insert(with.end(), {"--agent", c.agent});
        SCOPED_TRACE(::testing::PrintToString(without) + (indexed ? " indexed" : " live"));
        // The run with --agent gives the expected output, which must not be an empty page; the run
        // without it must match it exactly.
        const std::string expected = ok(with);
        EXPECT_NE(expected, "messages=0\n");
        EXPECT_EQ(ok(without), expected);
      }
    }
    for (const Args& mode : std::vector<Args>{{}, {"--from-index"}}) {
      // The unknown id is tried live in both passes, and from the index only once one exists.
      if (!indexed && !mode.empty()) continue;
      Args args = {"--session", "nope"};
      args.insert(args.end(), mode.begin(), mode.end());
      auto unknown = run_probe(args);
      EXPECT_EQ(unknown.status, 1);
      EXPECT_TRUE(unknown.err.starts_with("no agent's history holds session nope (looked in "))
          << unknown.err;
      // Each of the seven agents' labels appears in the message; only their presence is checked,
      // not their order.
      for (const char* agent : {"Codex: ", "; Claude Code: ", "; Cursor: ", "; Amp: ",
                                "; Factory: ", "; Pi Agent: ", "; OpenCode: "})
        EXPECT_NE(unknown.err.find(agent), std::string::npos) << agent << "\n" << unknown.err;
      EXPECT_NE(unknown.err.find(tree.claude_projects.string() + " returned 0 messages"),
                std::string::npos)
          << unknown.err;
    }
  }
}

TEST_F(ProbeBinary, FileEditsOfASession) {
  // Text form: a count line, then one tab-separated line per file with its path, its kind and the
  // +2 and -1 counts.
  EXPECT_EQ(ok({"--session", "T-1", "--agent", "amp", "--file-edits"}),
            "file_edits=1\nsrc/x.rs\tmodified\t+2\t-1\n");
  const std::string json = ok({"--session", "T-1", "--agent", "amp", "--file-edits", "--json"});
  EXPECT_NE(json.find(R"("filePath":"src/x.rs")"), std::string::npos) << json;
  // A session with no edits gives a zero count in text and an empty array in JSON.
  EXPECT_EQ(ok({"--session", "c-1", "--agent", "claude", "--file-edits"}), "file_edits=0\n");
  EXPECT_EQ(ok({"--session", "c-1", "--agent", "claude", "--file-edits", "--json"}), "[]\n");
}

TEST_F(ProbeBinary, StatsAndSecurityScan) {
  const std::string stats = ok({"--stats"});
  EXPECT_TRUE(stats.starts_with("sessions=3 projects=3 messages=")) << stats;
  // Four lines: the totals and one line each for the three agents that have sessions.
  EXPECT_EQ(count_of(stats, "\n"), 4u) << stats;
  EXPECT_NE(stats.find("Amp\tsessions=1\tmessages="), std::string::npos) << stats;
  EXPECT_NE(ok({"--stats", "--json"}).find(R"("sessionCount":3)"), std::string::npos);

  // --security-scan with --stats prints only the one-line summary: one finding in one session,
  // rated high risk.
  EXPECT_EQ(ok({"--security-scan", "--stats"}), "findings=1 affected_sessions=1 high_risk=1\n");
  const std::string scan = ok({"--security-scan", "--json"});
  EXPECT_NE(scan.find(R"("findingCount":1)"), std::string::npos) << scan;
  // The finding's JSON must not repeat the secret's text.
  EXPECT_EQ(scan.find("ghp_Q7w"), std::string::npos) << "the secret leaked: " << scan;
}

TEST_F(ProbeBinary, SourcesAndSourceSnapshots) {
  // Factory appears as missing even with --agent amp and the trailing path, so these narrow
  // nothing: eight lines, the Amp one naming the fixture's Amp folder.
  const std::string sources = ok({"--sources", "--agent", "amp", "/ignored"});
  EXPECT_EQ(count_of(sources, "\n"), 8u) << sources;
  EXPECT_NE(sources.find("Amp\tfound\t" + tree.amp_dir.string() + "\n"), std::string::npos);
  EXPECT_NE(sources.find("Factory\tmissing\t"), std::string::npos);
  EXPECT_TRUE(ok({"--sources", "--json"}).starts_with("[{"));

  // Amp's data folder, missing here, then its config folder.
  const Args amp = {"--source-snapshots", "--agent", "amp"};
  // Before any refresh both Amp locations are unindexed. The found one reports
  // modified_ms=1600000000000, and the output ends with the Amp folder's path on a line of its
  // own.
  const std::string before = ok(amp);
  EXPECT_TRUE(before.starts_with("Amp\tmissing\tunindexed\tmodified_ms=unknown\t")) << before;
  EXPECT_NE(before.find("\nAmp\tfound\tunindexed\tmodified_ms=1600000000000\tfingerprint="),
            std::string::npos)
      << before;
  EXPECT_TRUE(before.ends_with("\n" + tree.amp_dir.string() + "\n")) << before;
  ok({"--refresh-index"});
  // After a refresh the found location is current; shifting the folder's times again makes it
  // stale.
  EXPECT_NE(ok(amp).find("\nAmp\tfound\tcurrent\t"), std::string::npos);
  fixtures::age_tree(tree.amp_dir, fixtures::kAgedSeconds + 5);
  EXPECT_NE(ok(amp).find("\nAmp\tfound\tstale\t"), std::string::npos);

  const std::string factory = ok({"--source-snapshots", "--agent", "factory", "--json"});
  EXPECT_NE(factory.find(R"("exists":false)"), std::string::npos) << factory;
  EXPECT_NE(factory.find(R"("lastModifiedAtMs":null)"), std::string::npos) << factory;
  // A missing location with nothing to index counts as current.
  EXPECT_TRUE(ok({"--source-snapshots", "--agent", "factory"})
                  .starts_with("Factory\tmissing\tcurrent\tmodified_ms=unknown\t"));
}

TEST_F(ProbeBinary, IndexStatusReport) {
  // Before any refresh there is no index, so the status fails with 1.
  auto missing = run_probe({"--index-status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(missing.err.empty());

  ok({"--refresh-index"});
  const std::string text = ok({"--index-status"});
  EXPECT_TRUE(text.starts_with("sessions=3 messages=")) << text;
  // Four lines: the totals and one per indexed agent.
  EXPECT_EQ(count_of(text, "\n"), 4u) << text;
  EXPECT_NE(text.find("OpenCode\tsessions=1\tmessages="), std::string::npos) << text;

  // Current, with the stored failure of the Pi Agent source as its only issue.
  const std::string current = ok({"--index-status", "--json"});
  EXPECT_NE(current.find(R"("isStale":false)"), std::string::npos) << current;
  EXPECT_NE(
      current.find(
          R"("issues":[{"severity":"warning","title":"Parser issue","message":"Pi Agent source failed at )" +
          tree.pi_dir.string() + ": " + fixtures::kPiFailure + R"(","path":null}])"),
      std::string::npos)
      << current;

  // A changed source and a missing custom source.
  fixtures::age_tree(tree.amp_dir, fixtures::kAgedSeconds + 5);
  const std::string gone = (home.path() / "gone").string();
  // "pi" is given as a custom source at a path under the home that does not exist.
  const std::string stale = ok({"--index-status", "--json", "--source", "pi", gone});
  EXPECT_NE(stale.find(R"("isStale":true)"), std::string::npos) << stale;
  const auto refresh = stale.find(R"("title":"Index needs refresh")");
  const auto custom = stale.find(R"("title":"Pi Agent custom source is missing")");
  // The refresh issue comes before the missing custom source, and the latter carries the missing
  // path.
  EXPECT_TRUE(refresh < custom && custom != std::string::npos) << stale;
  EXPECT_NE(stale.find(R"("path":")" + gone + "\""), std::string::npos) << stale;
}

// Histories laid out where the agents really keep them on a user's machine.
class ProbeBinaryRealLayouts : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir index_dir;
  path index = index_dir.path() / "index.sqlite";
  testing::ScopedEnv index_env{"TAMSEL_INDEX_PATH", index.string()};

  // Runs and expects success with nothing on standard error.
  std::string ok(const Args& args) {
    // Stricter than ProbeBinary's ok: no failing Pi Agent source exists here, so standard error
    // must be empty.
    auto run = run_probe(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.err;
    EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
    return run.out;
  }

  // Creates the parent folders, opens the database read-write and runs the statements. A failed
  // ASSERT returns from this helper only, and the caller goes on.
  void sql(const path& database, const std::string& statements) {
    std::filesystem::create_directories(database.parent_path());
    auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(connection->execute(statements).ok()) << statements;
  }

  // Codex's state database as Codex 0.115 left it: no preview, model or
  // millisecond times.
  path codex_database() {
    // Both threads have an empty rollout_path and times in whole seconds.
    const path database = home.path() / ".codex/state_5.sqlite";
    sql(database,
        "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL,"
        " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, cwd TEXT NOT NULL,"
        " title TEXT NOT NULL, tokens_used INTEGER NOT NULL DEFAULT 0,"
        " archived INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO threads VALUES ('t-1', '', 1736900000, 1736900100, '/w/a', 'First', 5, 0),"
        " ('t-2', '', 1736800000, 1736800100, '/w/a', 'Second', 7, 0);");
    // A stray empty file of a newer number beside it.
    home.write(".codex/state_6.sqlite", "");
    return database;
  }
};

TEST_F(ProbeBinaryRealLayouts, CodexDatabaseInDotCodexIsReadLiveAndByEveryRefresh) {
  const path database = codex_database();
  fixtures::age_tree(home.path());

  // Both --agent codex and the default list read the two threads from state_5.sqlite, not from the
  // empty state_6.sqlite beside it.
  EXPECT_EQ(ok({"--agent", "codex"}), "sessions=2\n");
  EXPECT_EQ(ok({}), "sessions=2\n");
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with("indexed_sessions=2 ")) << index;
  const std::string indexed = ok({"--from-index", "--json"});
  EXPECT_NE(indexed.find(R"("id":"t-1")"), std::string::npos) << indexed;
  EXPECT_NE(ok({"--sources"}).find("Codex\tfound\t" + (home.path() / ".codex").string()),
            std::string::npos);

  // A thread Codex adds later is seen by the next refresh.
  sql(database,
      "INSERT INTO threads VALUES ('t-3', '', 1736950000, 1736950100, '/w/a', 'Third', 1, 0)");
  fixtures::age_tree(home.path(), fixtures::kAgedSeconds + 5);
  EXPECT_NE(ok({"--source-snapshots", "--agent", "codex"}).find("\tstale\t"), std::string::npos);
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with("indexed_sessions=3 "));
}

TEST_F(ProbeBinaryRealLayouts, UnreadableCodexDatabaseIsReportedNotSilent) {
  const path database = home.write(".codex/state_5.sqlite", "not a database at all");
  fixtures::age_tree(home.path());
  const std::string notice =
      "Codex source failed at " + database.string() + ": file is not a database\n";
  // The live list and a refresh of Codex alone both exit 1 with exactly that one line.
  for (const Args& args : {Args{"--agent", "codex"}, Args{"--agent", "codex", "--refresh-index"}}) {
    auto run = run_probe(args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(run.err, notice) << ::testing::PrintToString(args);
  }
}

#ifndef __APPLE__
TEST_F(ProbeBinaryRealLayouts, LinuxCursorAndIndexLocations) {
  // With both variables unset the probe uses its default index under ~/.local/share/Tamsel.
  testing::ScopedEnv no_index_env("TAMSEL_INDEX_PATH", std::nullopt);
  testing::ScopedEnv no_data_home("XDG_DATA_HOME", std::nullopt);
  const path workspace = home.path() / ".config/Cursor/User/workspaceStorage/ws1";
  home.write(".config/Cursor/User/workspaceStorage/ws1/workspace.json",
             R"({"folder":"file:///home/me/app"})");
  // The workspace database holds one generation entry in ItemTable. The refresh below counts it as
  // one session with one message.
  sql(workspace / "state.vscdb",
      "CREATE TABLE ItemTable (key TEXT PRIMARY KEY, value BLOB);"
      "INSERT INTO ItemTable VALUES ('aiService.generations',"
      " '[{\"generationUUID\":\"g1\",\"unixMs\":1736900000000,\"textDescription\":\"Tidy "
      "up\"}]');");
  fixtures::age_tree(home.path());

  EXPECT_EQ(ok({"--agent", "cursor"}), "sessions=1\n");
  const path expected_index = home.path() / ".local/share/Tamsel/index.sqlite";
  EXPECT_EQ(ok({"--refresh-index"}),
            "indexed_sessions=1 indexed_messages=1 path=" + expected_index.string() + "\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(expected_index));
}
#endif

TEST_F(ProbeBinary, FailedWritesToStandardOutputExitOneExceptAClosedPipe) {
  // A full disk, whatever is written (the usage and the version too).
  for (const Args& args : {Args{"--sources"}, Args{"--help"}, Args{"--version"}}) {
    // /dev/full opens, but every write to it fails with ENOSPC. Without it the whole test is
    // skipped.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    auto on_full = run_probe(args, full);
    ::close(full);
    // Status 1 and the system's error text, for the help and version output too.
    EXPECT_EQ(on_full.status, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(on_full.err,
              "failed to write standard output: No space left on device (os error 28)\n")
        << ::testing::PrintToString(args);
  }

  // A reader that went away before anything was written (`| head -c 0`):
  // the probe stops quietly, whatever the mode.
  for (const Args& args : {Args{"--sources"}, Args{"--json"}, Args{"--help"}, Args{"--version"}}) {
    // The read end is closed before the spawn, so the probe's first write to standard output fails
    // with EPIPE or raises SIGPIPE. Status 0 rules out death by SIGPIPE, which run_probe would
    // report as 141.
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    auto on_closed = run_probe(args, closed[1]);
    ::close(closed[1]);
    EXPECT_EQ(on_closed.status, 0) << ::testing::PrintToString(args);
    // The fixture's failing source is still told; the pipe is not.
    EXPECT_EQ(on_closed.err.find("failed to write standard output"), std::string::npos)
        << ::testing::PrintToString(args) << on_closed.err;
  }
  // A run that failed still reports its own error over a closed pipe.
  int closed[2];
  ASSERT_EQ(::pipe(closed), 0);
  ::close(closed[0]);
  // The lookup fails on its own: its error still reaches standard error and its status stays 1,
  // while the closed pipe adds nothing.
  auto failed = run_probe({"--session", "nope", "--agent", "claude"}, closed[1]);
  ::close(closed[1]);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, tree.claude_projects.string() + " returned 0 messages\n");
}

}  // namespace
}  // namespace tamsel::tamsel_probe
