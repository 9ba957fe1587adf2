#include "support/ways_to_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture_tree.h"
#include "support/test_support.h"

// The probe started every way root and a user start it: whose the process
// is shows in whose its index is, in what it could read (a history linked
// into root's private folder, open to root's group too) and in what it
// leaves in the user's home; a refused start makes nothing and says why in
// one line.
namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using testing::SharedMachine;
using testing::WayToStart;
using As = WayToStart::As;

constexpr const char* kRootsWord = "rootonlyquokka";

enum class Who { user, root, refused };

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run_as(const WayToStart& way, const SharedMachine& m, std::vector<std::string> args) {
  args.insert(args.begin(), TAMSEL_PROBE_BINARY);
  testing::Started started = testing::start_way(way, m.user, m.user, m.tmp, args);
  Outcome result{-1, {}, {}};
  testing::read_streams(started, result.out, result.err);
  result.status = testing::finish(started);
  return result;
}

// Everything below `top`, not following links.
std::vector<std::string> entries_below(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(top)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// A password database for the started program: root's and the user's
// accounts with the homes given.
fs::path password_database(const SharedMachine& m, const fs::path& roots_home) {
  const fs::path file = m.top / "passwd";
  std::ofstream(file) << "root:x:0:0:root:" << roots_home.string() << ":/bin/sh\n"
                      << "nobody:x:" << testing::kKnownUser << ":" << testing::kKnownUser
                      << "::" << m.home.string() << ":/bin/sh\n";
  return file;
}

TEST(WaysToStart, TheProbeIsWhoeverOwnsTheFoldersItWasGivenOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting as root over a user's home needs root";
  using Env = std::vector<std::pair<std::string, std::string>>;
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    uid_t user;
    As as;
    std::function<Env(const SharedMachine&)> environment;
    Who who;
    std::vector<std::string> said;  // parts of the refusal line
    // What the start adds: arguments, the machine's own changes, the way's
    // other parts; and the index the run writes, when not the default.
    std::function<Args(const SharedMachine&)> args = {};
    std::function<void(const SharedMachine&, WayToStart&)> setup = {};
    std::function<fs::path(const SharedMachine&)> index = {};
  };
  const auto home_kept = [](const SharedMachine& m) {
    return Env{{"HOME", m.home}, {"USER", "root"}, {"SUDO_USER", "user"}};
  };
  const auto home_reset = [](const SharedMachine& m) { return Env{{"HOME", m.root_home}}; };
  const auto users_xdg = [](const SharedMachine& m, const fs::path& home) {
    return Env{{"HOME", home},
               {"XDG_CONFIG_HOME", m.home / ".config"},
               {"XDG_DATA_HOME", m.home / ".local/share"},
               {"XDG_CACHE_HOME", m.home / ".cache"}};
  };
  // A folder under root's home that is the user's, as a `cp -a` or an
  // earlier `sudo -E` leaves it.
  const auto users_under_roots_home = [](const char* folder) {
    return [folder](const SharedMachine& m, WayToStart&) {
      fs::create_directories(m.root_home / folder);
      ASSERT_EQ(::chown((m.root_home / folder).c_str(), m.user, m.user), 0);
    };
  };
  const auto with_passwd = [](bool roots) {
    return [roots](const SharedMachine& m, WayToStart& way) {
      way.passwd = password_database(m, roots ? m.root_home : m.top / "nowhere");
      way.working_folder = m.top;
    };
  };
  const Case cases[] = {
      {"root with the user's HOME kept", testing::kKnownUser, As::root, home_kept, Who::user, {}},
      {"root with the HOME of a user the system does not know",
       testing::kUnknownUser,
       As::root,
       home_kept,
       Who::user,
       {}},
      {"root with HOME reset", testing::kKnownUser, As::root, home_reset, Who::root, {}},
      {"root with the user's HOME and XDG folders",
       testing::kKnownUser,
       As::root,
       [&](const SharedMachine& m) { return users_xdg(m, m.home); },
       Who::user,
       {}},
      {"root with HOME reset and the user's XDG folders",
       testing::kKnownUser,
       As::root,
       [&](const SharedMachine& m) { return users_xdg(m, m.root_home); },
       Who::refused,
       {"more than one user", "root: HOME",
        "nobody: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME", "sudo -u nobody tamsel_probe"}},
      {"root with the folders of two users",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.other_home / ".local/share"}};
       },
       Who::refused,
       {"more than one user", "nobody: HOME", "uid 65533: XDG_DATA_HOME",
        "sudo -u nobody tamsel_probe"}},
      {"root without CAP_SETUID",
       testing::kUnknownUser,
       As::rootWithoutSetuid,
       home_kept,
       Who::refused,
       {"folders of uid 4242 (HOME", "could not become uid 4242: Operation not permitted",
        "sudo -u #4242 tamsel_probe"}},
      {"sudo -u", testing::kKnownUser, As::theUser, home_kept, Who::user, {}},
      {"the user",
       testing::kKnownUser,
       As::theUser,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"USER", "nobody"}};
       },
       Who::user,
       {}},
      // Every path of the command line is a folder given, as HOME is.
      {"root with HOME reset and an index path in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: --index-path", "sudo -u nobody tamsel_probe"},
       [](const SharedMachine& m) {
         return Args{"--index-path", m.home / "mine.sqlite"};
       }},
      {"root with HOME reset and a --source in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: --source"},
       [](const SharedMachine& m) {
         return Args{"--source", "amp", m.home / ".config/amp"};
       }},
      {"root with HOME reset and a history PATH in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: PATH"},
       [](const SharedMachine& m) { return Args{m.home / ".config/amp"}; }},
      {"root with the user's HOME and a --source in root's folder",
       testing::kKnownUser,
       As::root,
       home_kept,
       Who::refused,
       {"nobody: HOME", "root: --source"},
       [](const SharedMachine& m) {
         return Args{"--source", "claude", m.secret / ".claude"};
       }},
      {"root with the user's HOME and an index path of theirs",
       testing::kKnownUser,
       As::root,
       home_kept,
       Who::user,
       {},
       [](const SharedMachine& m) {
         return Args{"--index-path", m.home / "mine.sqlite"};
       },
       {},
       [](const SharedMachine& m) { return m.home / "mine.sqlite"; }},
      // What the run writes under a home is given too, each by its nearest entry.
      {"root with HOME reset and the user's ~/.local in it",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: ~/.local/share, ~/.local/share/Tamsel"},
       {},
       users_under_roots_home(".local")},
      {"root with HOME reset and the user's ~/.config in it",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: ~/.config, ~/.config/Tamsel"},
       {},
       users_under_roots_home(".config")},
      {"root with HOME reset and the user's ~/.cache in it",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: ~/.cache"},
       {},
       users_under_roots_home(".cache")},
      {"root with HOME reset and the user's link at ~/.config/Tamsel",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: ~/.config/Tamsel"},
       {},
       [](const SharedMachine& m, WayToStart&) {
         fs::create_directories(m.root_home / ".config");
         fs::create_directory_symlink(m.secret, m.root_home / ".config/Tamsel");
         ASSERT_EQ(::lchown((m.root_home / ".config/Tamsel").c_str(), m.user, m.user), 0);
       }},
      // One home for reading and writing: HOME unset or relative is the
      // account's, never the working folder's.
      {"the user with HOME unset",
       testing::kKnownUser,
       As::theUser,
       [](const SharedMachine&) { return Env{}; },
       Who::user,
       {},
       {},
       with_passwd(false)},
      {"the user with a relative HOME",
       testing::kKnownUser,
       As::theUser,
       [](const SharedMachine&) {
         return Env{{"HOME", "tmp"}};
       },
       Who::user,
       {},
       {},
       with_passwd(false)},
      {"root with HOME unset",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine&) { return Env{}; },
       Who::root,
       {},
       {},
       with_passwd(true)},
      {"root with a relative HOME naming the user's",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine&) {
         return Env{{"HOME", "home"}};
       },
       Who::root,
       {},
       {},
       with_passwd(true)},
      // A folder anyone may write in tells nobody's will, sticky or not.
      {"root with HOME a folder anyone may write in",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.top / "open"}};
       },
       Who::root,
       {},
       {},
       [](const SharedMachine& m, WayToStart&) {
         fs::create_directory(m.top / "open");
         ASSERT_EQ(::chown((m.top / "open").c_str(), m.user, m.user), 0);
         ASSERT_EQ(::chmod((m.top / "open").c_str(), 0777), 0);
       },
       [](const SharedMachine& m) { return m.top / "open/.local/share/Tamsel/index.sqlite"; }},
      // Root of a user namespace sees the user as the overflow uid, which
      // is no name to give sudo.
      {"root of a user namespace over the user's home",
       testing::kUnknownUser,
       As::rootOfAUserNamespace,
       home_kept,
       Who::refused,
       {"a user this user namespace does not map (uid 65534)", "outside this user namespace"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), c.user};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    // Root's own session, behind the user's link into root's private folder.
    dir.write("secret/.claude/projects/-w-x/s-1.jsonl",
              R"({"cwd":"/w/x","sessionId":"s-1","type":"user","message":{"role":"user",)"
              R"("content":")" +
                  std::string(kRootsWord) +
                  R"("},"uuid":"r1","timestamp":"2025-01-15T10:00:00Z"})"
                  "\n");
    fs::create_directory_symlink(m.secret / ".claude", m.home / ".claude");
    fixtures::age_tree(dir.path());
    m.settle();
    WayToStart way{c.as, c.environment(m)};
    if (c.setup) c.setup(m, way);
    const Args args = c.args ? c.args(m) : Args{};
    const auto roots_before = entries_below(m.root_home);

    Args refresh_args = args;
    refresh_args.push_back("--refresh-index");
    const Outcome refresh = run_as(way, m, refresh_args);
    if (c.as == As::rootOfAUserNamespace && refresh.status == 125)
      GTEST_SKIP() << "user namespaces are not allowed here";
    const fs::path users_index = c.index ? c.index(m) : m.home / ".local/share/Tamsel/index.sqlite";
    const fs::path roots_index =
        c.index ? c.index(m) : m.root_home / ".local/share/Tamsel/index.sqlite";
    struct stat st {};
    switch (c.who) {
      case Who::refused:
        EXPECT_EQ(refresh.status, 1);
        EXPECT_EQ(std::count(refresh.err.begin(), refresh.err.end(), '\n'), 1) << refresh.err;
        for (const std::string& part : c.said)
          EXPECT_NE(refresh.err.find(part), std::string::npos) << part << "\n" << refresh.err;
        EXPECT_FALSE(fs::exists(m.home / ".local"));
        EXPECT_EQ(entries_below(m.root_home), roots_before);
        break;
      case Who::root: {
        EXPECT_EQ(refresh.status, 0) << refresh.err;
        ASSERT_EQ(::stat(roots_index.c_str(), &st), 0) << refresh.err;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_FALSE(fs::exists(m.home / ".local"));
        // Root read root's home, not the user's.
        const Outcome search = run_as(way, m, {"--search", "amp", "--json"});
        EXPECT_EQ(search.out.find(R"("id":"T-1")"), std::string::npos) << search.out;
        break;
      }
      case Who::user: {
        EXPECT_EQ(refresh.status, 0) << refresh.err;
        ASSERT_EQ(::stat(users_index.c_str(), &st), 0) << refresh.err;
        EXPECT_EQ(st.st_uid, c.user);
        EXPECT_EQ(st.st_gid, c.user);
        EXPECT_EQ(entries_below(m.root_home), roots_before);
        // The user's next run reads the same index.
        Args search_args{"--search", "amp", "--json"};
        if (c.index) search_args.insert(search_args.end(), {"--index-path", users_index});
        const Outcome search = run_as({As::theUser, {{"HOME", m.home}}}, m, search_args);
        EXPECT_NE(search.out.find(R"("id":"T-1")"), std::string::npos) << search.out << search.err;
        break;
      }
    }
    EXPECT_EQ(testing::roots_entries(m.home), std::vector<std::string>{});
    EXPECT_FALSE(testing::any_file_holds(m.home, kRootsWord));
    EXPECT_FALSE(testing::any_file_holds(m.tmp, kRootsWord));
    EXPECT_TRUE(fs::is_empty(m.tmp));
  }
}

// Help and a mistake on the line are answered whoever the run would be: they
// touch no file, so owners that would refuse the run do not refuse them.
TEST(WaysToStart, HelpAndAUsageMistakeAreAnsweredOverAnyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "mixed owners are root's case";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"--help"}, 0, "Usage: tamsel_probe", ""},
      {{"--refresh-index", "--help"}, 0, "Usage: tamsel_probe", ""},
      {{"--agent", "nobody"}, 2, "", "--agent requires"},
      {{"--index-path"}, 2, "", "--index-path requires a file path"},
      {{"--source", "amp"}, 2, "", "--source requires an agent and a path"},
  };
  testing::TempDir dir;
  const SharedMachine m{dir.path(), testing::kKnownUser};
  m.settle();
  const WayToStart mixed{As::root,
                         {{"HOME", m.home}, {"XDG_DATA_HOME", m.other_home / ".local/share"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome outcome = run_as(mixed, m, c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with(c.out)) << outcome.out;
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_EQ(outcome.err.find("refused"), std::string::npos) << outcome.err;
  }
  EXPECT_TRUE(fs::is_empty(m.root_home));
  EXPECT_EQ(testing::roots_entries(m.home), std::vector<std::string>{});
}

// A default folder the run cannot use sends the refresh to the fallback
// folder, and every mode that reads the index reads it there. An index
// already in the default folder stays the index when that folder is made
// read-only: every mode reads it, and the refresh says it cannot write it
// rather than start a second index in the fallback folder.
TEST(IndexLocation, EveryModeReadsTheIndexTheRefreshWrote) {
  const struct {
    const char* name;
    std::function<void(const fs::path& home)> make;
    bool written_before;  // a refresh wrote the index before `make`
  } cases[] = {
      {"a link to a folder that cannot be entered",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::create_directory(home / "closed");
         ::chmod((home / "closed").c_str(), 0600);
         fs::create_directory_symlink(home / "closed", home / ".local/share/Tamsel");
       },
       false},
      {"a folder that cannot be written",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share/Tamsel");
         ::chmod((home / ".local/share/Tamsel").c_str(), 0500);
       },
       false},
      {"a folder made read-only after the index was written in it",
       [](const fs::path& home) { ::chmod((home / ".local/share/Tamsel").c_str(), 0500); }, true},
  };
  const bool root = ::geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), root ? testing::kUnknownUser : ::geteuid()};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(dir.path());
    m.settle();
    const WayToStart user{root ? As::theUser : As::root, {{"HOME", m.home}}};
    const fs::path fallback = m.tmp / ("Tamsel-" + std::to_string(m.user)) / "index.sqlite";
    const fs::path in_default = m.home / ".local/share/Tamsel/index.sqlite";
    const fs::path index = c.written_before ? in_default : fallback;
    if (c.written_before) {
      const Outcome first = run_as(user, m, {"--refresh-index"});
      ASSERT_NE(first.out.find("path=" + in_default.string()), std::string::npos)
          << first.out << first.err;
    }
    const pid_t maker = ::fork();
    if (maker == 0) {
      if (root && !testing::become_user(m.user, m.user)) ::_exit(1);
      c.make(m.home);
      ::_exit(0);
    }
    ASSERT_EQ(::waitpid(maker, nullptr, 0), maker);

    const Outcome refresh = run_as(user, m, {"--refresh-index"});
    if (c.written_before) {
      EXPECT_NE(refresh.status, 0);
      EXPECT_NE(refresh.err.find(in_default.string() + " cannot be written: its folder " +
                                 in_default.parent_path().string() +
                                 " is read-only (mode 0500)"),
                std::string::npos)
          << refresh.err;
      EXPECT_FALSE(fs::exists(fallback.parent_path())) << "a second index was started";
    } else {
      EXPECT_NE(refresh.out.find("path=" + fallback.string()), std::string::npos)
          << refresh.out << refresh.err;
    }
    const Outcome search = run_as(user, m, {"--search", "amp", "--json"});
    EXPECT_NE(search.out.find(R"("id":"T-1")"), std::string::npos) << search.out << search.err;
    const Outcome status = run_as(user, m, {"--index-status", "--json"});
    EXPECT_TRUE(status.out.starts_with(R"({"path":")" + index.string() + "\""))
        << status.out << status.err;
    EXPECT_EQ(run_as(user, m, {"--from-index"}).out, "sessions=1\n");
    ::chmod((m.home / "closed").c_str(), 0700);
    ::chmod((m.home / ".local/share/Tamsel").c_str(), 0700);
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
