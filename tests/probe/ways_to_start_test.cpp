#include "support/ways_to_start.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/operations.h"
#include "fixture_tree.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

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

// The password database every run as root reads unless its way names
// another: root's own account, and the known user's with the machine's home,
// which advice may reach into.
fs::path machine_accounts(const SharedMachine& m) {
  const fs::path file = m.top / "accounts";
  const passwd* root = ::getpwuid(0);
  std::ofstream(file) << "root:x:0:0:root:" << (root ? root->pw_dir : "/root") << ":/bin/sh\n"
                      << "nobody:x:" << testing::kKnownUser << ":" << testing::kKnownUser
                      << "::" << m.home.string() << ":/bin/sh\n";
  return file;
}

Outcome run_as(WayToStart way, const SharedMachine& m, std::vector<std::string> args) {
  args.insert(args.begin(), TAMSEL_PROBE_BINARY);
  if (!way.passwd && ::geteuid() == 0) way.passwd = machine_accounts(m);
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
    // Root's run reads the user's session (a history it was given only to
    // read) into root's own index.
    bool reads_users_session = false;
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
  // The user's history, owned by them and readable by all, under root's home.
  const auto mounted_under_roots_home = [](const SharedMachine& m, WayToStart&) {
    fs::create_directories(m.root_home / "mnt");
    fs::copy(m.home / ".config/amp", m.root_home / "mnt/amp", fs::copy_options::recursive);
    m.own_tree(m.root_home / "mnt/amp", m.user);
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
        "nobody: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME",
        "sudo -u nobody env XDG_DATA_HOME={home}/.local/share XDG_CONFIG_HOME={home}/.config "
        "XDG_CACHE_HOME={home}/.cache {program}"}},
      {"root with the folders of two users",
       testing::kKnownUser,
       As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.other_home / ".local/share"}};
       },
       Who::refused,
       {"more than one user", "nobody: HOME", "uid 65533: XDG_DATA_HOME",
        "run it as the user instead: sudo -u nobody {program}\n"}},
      {"root without CAP_SETUID",
       testing::kUnknownUser,
       As::rootWithoutSetuid,
       home_kept,
       Who::refused,
       {"folders of uid 4242 (HOME", "could not become uid 4242: Operation not permitted",
        "run it as uid 4242 instead (no command is given: uid 4242 has no account here"}},
      {"sudo -u", testing::kKnownUser, As::theUser, home_kept, Who::user, {}},
      {"the user",
       testing::kKnownUser,
       As::theUser,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"USER", "nobody"}};
       },
       Who::user,
       {}},
      // A path the command line gives to write is a folder given, as HOME
      // is; a history it only reads is the kernel's to judge.
      {"root with HOME reset and an index path in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::refused,
       {"root: HOME", "nobody: --index-path",
        "sudo -u nobody {program} --index-path {home}/mine.sqlite"},
       [](const SharedMachine& m) {
         return Args{"--index-path", m.home / "mine.sqlite"};
       }},
      {"root with HOME reset and a --source in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::root,
       {},
       [](const SharedMachine& m) {
         return Args{"--source", "amp", m.home / ".config/amp"};
       },
       {},
       {},
       true},
      {"root with HOME reset and a history PATH in the user's home",
       testing::kKnownUser,
       As::root,
       home_reset,
       Who::root,
       {},
       [](const SharedMachine& m) { return Args{m.home / ".config/amp"}; },
       {},
       {},
       true},
      // A history of a uid without an account, world-readable, mounted
      // under root's own home (a container's): the uid could not even reach it.
      {"root with HOME reset and a --source of an account-less owner's under root's home",
       testing::kUnknownUser,
       As::root,
       home_reset,
       Who::root,
       {},
       [](const SharedMachine& m) {
         return Args{"--source", "amp", m.root_home / "mnt/amp"};
       },
       mounted_under_roots_home,
       {},
       true},
      {"root with HOME reset and a history PATH of an account-less owner's under root's home",
       testing::kUnknownUser,
       As::root,
       home_reset,
       Who::root,
       {},
       [](const SharedMachine& m) { return Args{m.root_home / "mnt/amp"}; },
       mounted_under_roots_home,
       {},
       true},
      // Becomes the user, whom the kernel refuses root's folder.
      {"root with the user's HOME and a --source in root's folder",
       testing::kKnownUser,
       As::root,
       home_kept,
       Who::user,
       {},
       [](const SharedMachine& m) {
         return Args{"--source", "claude", m.secret / ".claude"};
       }},
      // Root's folder in the user's home, as a restore as root leaves it,
      // is named to be given back.
      {"root with the user's HOME over a ~/.local/share/Tamsel of root's",
       testing::kKnownUser,
       As::root,
       home_kept,
       Who::refused,
       {"nobody: HOME, ~/.local/share", "root: ~/.local/share/Tamsel",
        "give them back ({program} --give-back {home}/.local/share/Tamsel) and run it again, or as "
        "the user: sudo -u nobody {program}\n"},
       {},
       [](const SharedMachine& m, WayToStart&) {
         fs::create_directories(m.home / ".local/share/Tamsel");
         ASSERT_EQ(::chown((m.home / ".local").c_str(), m.user, m.user), 0);
         ASSERT_EQ(::chown((m.home / ".local/share").c_str(), m.user, m.user), 0);
         ASSERT_EQ(::chmod((m.home / ".local/share/Tamsel").c_str(), 0700), 0);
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
    const auto users_before = entries_below(m.home);
    const auto roots_in_home_before = testing::roots_entries(m.home);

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
        for (std::string part : c.said) {
          for (auto at = part.find("{home}"); at != std::string::npos; at = part.find("{home}"))
            part.replace(at, 6, m.home.string());
          // Named by the path it was started from, which sudo's own search
          // path does not hold.
          for (auto at = part.find("{program}"); at != std::string::npos;
               at = part.find("{program}"))
            part.replace(at, 9, testing::reachable_program(TAMSEL_PROBE_BINARY).string());
          EXPECT_NE(refresh.err.find(part), std::string::npos) << part << "\n" << refresh.err;
        }
        EXPECT_EQ(entries_below(m.home), users_before);
        EXPECT_EQ(entries_below(m.root_home), roots_before);
        break;
      case Who::root: {
        EXPECT_EQ(refresh.status, 0) << refresh.err;
        ASSERT_EQ(::stat(roots_index.c_str(), &st), 0) << refresh.err;
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(entries_below(m.home), users_before);
        // Root read root's home, and of the user's only what it was given
        // to read, listed as indexed.
        const Outcome search = run_as(way, m, {"--search", "amp", "--json"});
        EXPECT_EQ(search.out.find(R"("id":"T-1")") != std::string::npos, c.reads_users_session)
            << search.out << search.err;
        if (c.reads_users_session) {
          Args list_args = args;
          list_args.push_back("--json");
          const Outcome listed = run_as(way, m, list_args);
          EXPECT_EQ(listed.status, 0) << listed.err;
          EXPECT_NE(listed.out.find(R"("id":"T-1")"), std::string::npos)
              << listed.out << listed.err;
        }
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
    EXPECT_EQ(testing::roots_entries(m.home), roots_in_home_before);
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

// Runs `command` through the shell as root, or as `user` (from `/`) when
// not root's to run; its exit status.
int run_command(const std::string& command, std::optional<uid_t> user,
                const std::optional<fs::path>& accounts = std::nullopt) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Pasted where the password database is the one the refusal was told by.
    if (accounts && (::unshare(CLONE_NEWNS) != 0 ||
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                     ::mount(accounts->c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0))
      ::_exit(125);
    if (user && ::geteuid() == 0 && !testing::become_user(*user, *user)) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string with_home(std::string text, const fs::path& home, const std::string& owner) {
  const std::string program = testing::reachable_program(TAMSEL_PROBE_BINARY).string();
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{home}", home.string()},
                                    std::pair<std::string, std::string>{"{owner}", owner},
                                    std::pair<std::string, std::string>{"{program}", program}})
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), value);
  return text;
}

// Where the index is when its default folder cannot be used. Only a home
// with no room for it (nothing there, and it cannot be made) sends it to
// the fallback folder, and every mode reads it there. A folder that is
// there but cannot be used (closed or made read-only by its owner, left
// root's by a run or a restore as root, or one on its way root's) stays the
// index's folder: every mode says why, with a fix that works from where the
// user stands, nothing starts a second index in the fallback folder, and
// with the fix followed the user's run, and root's over the user's home,
// use the index there.
TEST(IndexLocation, OnlyAHomeWithNoRoomForTheIndexSendsItToTheFallbackFolder) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    bool by_root;  // made as root (a restore as root), else by the user
    std::function<void(const fs::path& home)> make;
    bool written_before;  // a refresh wrote the index before `make`
    const char* said;     // why the index cannot be used; none where it falls back
    const char* search;   // what a search then answers
    const char* fix;      // the command the line advises, none where the owner chose it
  } cases[] = {
      {"a data folder that cannot be written, nothing there yet", false,
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         ::chmod((home / ".local/share").c_str(), 0500);
       },
       false, "", R"("id":"T-1")", ""},
      {"a link to a folder that cannot be entered", false,
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::create_directory(home / "closed");
         ::chmod((home / "closed").c_str(), 0600);
         fs::create_directory_symlink(home / "closed", home / ".local/share/Tamsel");
       },
       false, "its folder {home}/.local/share/Tamsel cannot be entered (mode 0600)",
       "cannot be entered (mode 0600)", "chmod u+rwx {home}/.local/share/Tamsel"},
      {"a folder that cannot be written", false,
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share/Tamsel");
         ::chmod((home / ".local/share/Tamsel").c_str(), 0500);
       },
       false,
       "{home}/.local/share/Tamsel/index.sqlite cannot be written: its folder "
       "{home}/.local/share/Tamsel is read-only (mode 0500)",
       "there is no index yet", ""},
      {"a folder made read-only after the index was written in it", false,
       [](const fs::path& home) { ::chmod((home / ".local/share/Tamsel").c_str(), 0500); }, true,
       "{home}/.local/share/Tamsel/index.sqlite cannot be written: its folder "
       "{home}/.local/share/Tamsel is read-only (mode 0500)",
       R"("id":"T-1")", ""},
      {"the index's folder made root's by a restore as root", true,
       [](const fs::path& home) {
         for (const auto& entry : fs::recursive_directory_iterator(home / ".local/share/Tamsel"))
           ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
         ASSERT_EQ(::chown((home / ".local/share/Tamsel").c_str(), 0, 0), 0);
       },
       true, "its folder {home}/.local/share/Tamsel belongs to root (mode 0700)",
       "belongs to root (mode 0700)", "sudo {program} --give-back {home}/.local/share/Tamsel"},
      {"a folder on the index's way made root's by a run as root", true,
       [](const fs::path& home) { ASSERT_EQ(::chown((home / ".local").c_str(), 0, 0), 0); }, true,
       "the folder {home}/.local on its way belongs to root (mode 0700)",
       "belongs to root (mode 0700)", "sudo {program} --give-back {home}/.local"},
      {"a folder on the index's way made root's by a run as root before any index", true,
       [](const fs::path& home) {
         fs::create_directories(home / ".local");
         ASSERT_EQ(::chown((home / ".local").c_str(), 0, 0), 0);
         ASSERT_EQ(::chmod((home / ".local").c_str(), 0755), 0);
       },
       false, "the folder {home}/.local on its way belongs to root (mode 0755)",
       "there is no index yet, and a refresh cannot build it",
       "sudo {program} --give-back {home}/.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_root && !root) continue;  // only root makes another user's folder
    testing::TempDir dir;
    // A known user: advice reaches into the account's home, the machine's.
    const SharedMachine m{dir.path(), root ? testing::kKnownUser : ::geteuid()};
    const std::string owner = root ? "nobody:" : std::to_string(m.user) + ":" + std::to_string(m.user);
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(dir.path());
    m.settle();
    const WayToStart user{root ? As::theUser : As::root, {{"HOME", m.home}}};
    const fs::path fallback = m.tmp / ("Tamsel-" + std::to_string(m.user)) / "index.sqlite";
    const fs::path in_default = m.home / ".local/share/Tamsel/index.sqlite";
    const bool falls_back = *c.said == '\0';
    const std::string said = with_home(c.said, m.home, owner);
    const std::string fix = with_home(c.fix, m.home, owner);
    if (c.written_before) {
      const Outcome first = run_as(user, m, {"--refresh-index"});
      ASSERT_NE(first.out.find("path=" + in_default.string()), std::string::npos)
          << first.out << first.err;
    }
    if (c.by_root) {
      c.make(m.home);
    } else {
      const pid_t maker = ::fork();
      if (maker == 0) {
        if (root && !testing::become_user(m.user, m.user)) ::_exit(1);
        c.make(m.home);
        ::_exit(0);
      }
      ASSERT_EQ(::waitpid(maker, nullptr, 0), maker);
    }

    const Outcome refresh = run_as(user, m, {"--refresh-index"});
    if (falls_back) {
      EXPECT_NE(refresh.out.find("path=" + fallback.string()), std::string::npos)
          << refresh.out << refresh.err;
    } else {
      EXPECT_EQ(refresh.status, 1);
      EXPECT_NE(refresh.err.find(said), std::string::npos) << said << "\n" << refresh.err;
      EXPECT_NE(refresh.err.find(fix), std::string::npos) << fix << "\n" << refresh.err;
      EXPECT_FALSE(fs::exists(fallback.parent_path())) << "a second index was started";
    }
    const Outcome search = run_as(user, m, {"--search", "amp", "--json"});
    EXPECT_NE((search.out + search.err).find(c.search), std::string::npos)
        << search.out << search.err;
    const Outcome status = run_as(user, m, {"--index-status", "--json"});
    EXPECT_NE((status.out + status.err).find((falls_back ? fallback : in_default).string()),
              std::string::npos)
        << status.out << status.err;
    if (c.by_root) {
      // Root's run over the user's home tells the same fix.
      const Outcome roots = run_as({As::root, {{"HOME", m.home}}}, m, {"--refresh-index"});
      EXPECT_EQ(roots.status, 1);
      EXPECT_NE(roots.err.find(fix.substr(5)), std::string::npos) << roots.err;
    }
    if (!fix.empty()) {
      const bool as_root = fix.starts_with("sudo ");
      ASSERT_EQ(
          run_command(
              as_root ? fix.substr(5) : fix, as_root ? std::nullopt : std::optional<uid_t>(m.user),
              ::geteuid() == 0 ? std::optional<fs::path>(machine_accounts(m)) : std::nullopt),
          0)
          << fix;
      const Outcome mended = run_as(user, m, {"--refresh-index"});
      EXPECT_EQ(mended.status, 0) << mended.err;
      EXPECT_NE(mended.out.find("path=" + in_default.string()), std::string::npos)
          << mended.out << mended.err;
      const Outcome found = run_as(user, m, {"--search", "amp", "--json"});
      EXPECT_NE(found.out.find(R"("id":"T-1")"), std::string::npos) << found.out << found.err;
      if (c.by_root) {
        const Outcome roots = run_as({As::root, {{"HOME", m.home}}}, m, {"--refresh-index"});
        EXPECT_EQ(roots.status, 0) << roots.err;
        EXPECT_EQ(testing::roots_entries(m.home), std::vector<std::string>{});
      }
      EXPECT_FALSE(fs::exists(fallback.parent_path())) << "a second index was started";
    }
    ::chmod((m.home / "closed").c_str(), 0700);
    ::chmod((m.home / ".local/share").c_str(), 0700);
    ::chmod((m.home / ".local/share/Tamsel").c_str(), 0700);
  }
}

// A refusal's advice, run as it is printed: a stand-in for sudo (not
// installed here) starts the command as the user with sudo's reset
// environment (PATH, and the account's HOME), and what the advice names
// brings the run to the index the user's own session reads, not to another.
TEST(WaysToStart, ARefusalsAdviceRunAsPrintedReachesTheUsersOwnIndex) {
  if (::geteuid() != 0) GTEST_SKIP() << "a refusal of root's run needs root";
  using Env = std::vector<std::pair<std::string, std::string>>;
  using Args = std::vector<std::string>;
  const struct {
    const char* name;
    uid_t user;
    As as;
    std::function<Env(const SharedMachine&)> roots;  // root's run
    std::function<Env(const SharedMachine&)> own;    // the user's own session
    std::function<Args(const SharedMachine&)> args;  // given to both
    std::function<fs::path(const SharedMachine&)> index;
    const char* names;  // what the advice must carry
  } cases[] = {
      {"su from a session with the user's XDG_DATA_HOME", testing::kKnownUser, As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.root_home}, {"XDG_DATA_HOME", m.home / "mydata"}};
       },
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.home / "mydata"}};
       },
       [](const SharedMachine&) { return Args{}; },
       [](const SharedMachine& m) { return m.home / "mydata/Tamsel/index.sqlite"; },
       "env XDG_DATA_HOME="},
      {"root's HOME and the user's TAMSEL_INDEX_PATH", testing::kKnownUser, As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.root_home}, {"TAMSEL_INDEX_PATH", m.home / "kept.sqlite"}};
       },
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"TAMSEL_INDEX_PATH", m.home / "kept.sqlite"}};
       },
       [](const SharedMachine&) { return Args{}; },
       [](const SharedMachine& m) { return m.home / "kept.sqlite"; }, "TAMSEL_INDEX_PATH="},
      {"root's HOME and an --index-path of the user's", testing::kKnownUser, As::root,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.root_home}};
       },
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}};
       },
       [](const SharedMachine& m) {
         return Args{"--index-path", m.home / "mine.sqlite"};
       },
       [](const SharedMachine& m) { return m.home / "mine.sqlite"; }, "--index-path "},
      {"the home and data folder of an account-less user root cannot become", testing::kUnknownUser,
       As::rootWithoutSetuid,
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.home / "mydata"}};
       },
       [](const SharedMachine& m) {
         return Env{{"HOME", m.home}, {"XDG_DATA_HOME", m.home / "mydata"}};
       },
       [](const SharedMachine&) { return Args{}; },
       // sudo would set a home the system does not know: no command.
       [](const SharedMachine& m) { return m.home / "mydata/Tamsel/index.sqlite"; }, nullptr},
  };
  const fs::path programs = testing::reachable_program(TAMSEL_PROBE_BINARY).parent_path();
  // sudo -u NAME|#UID COMMAND…: COMMAND as that user, from an emptied
  // environment but PATH and the account's home, as sudo's env_reset leaves it.
  const std::string sudo =
      "sudo() { [ \"$1\" = -u ] || exit 99; who=$2; shift 2; "
      "case $who in '#'*) id=${who#?};; *) id=$(id -u \"$who\") || exit 98;; esac; "
      "home=$(getent passwd \"$id\" | cut -d: -f6); "
      "exec env -i PATH=" +
      programs.string() +
      ":/usr/bin:/bin ${home:+HOME=\"$home\"} "
      "setpriv --reuid=\"$id\" --regid=\"$id\" --clear-groups -- \"$@\"; }; cd / && ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), c.user};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    dir.mkdir("home/mydata");
    fixtures::age_tree(dir.path());
    m.settle();
    Args refresh = c.args(m);
    refresh.push_back("--refresh-index");
    const Outcome refused = run_as({c.as, c.roots(m)}, m, refresh);
    ASSERT_EQ(refused.status, 1) << refused.err;
    if (!c.names) {
      EXPECT_EQ(refused.err.find("sudo"), std::string::npos) << refused.err;
      EXPECT_NE(refused.err.find("no command is given"), std::string::npos) << refused.err;
      continue;
    }
    const std::size_t at = refused.err.find("sudo -u ");
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string advice = refused.err.substr(at, refused.err.find('\n', at) - at);
    EXPECT_NE(advice.find(c.names), std::string::npos) << advice;

    ASSERT_EQ(run_command(sudo + advice + " --refresh-index >/dev/null", std::nullopt,
                          machine_accounts(m)),
              0)
        << advice;
    struct stat st {};
    ASSERT_EQ(::stat(c.index(m).c_str(), &st), 0) << advice;
    EXPECT_EQ(st.st_uid, c.user);
    EXPECT_FALSE(fs::exists(m.home / ".local/share/Tamsel")) << "another index was started";
    // The user's own session reads the index the advice's run wrote (whose
    // home, the account's, holds no history of theirs here).
    Args status = c.args(m);
    status.insert(status.end(), {"--index-status", "--json"});
    const Outcome read = run_as({As::theUser, c.own(m)}, m, status);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_NE(read.out.find(c.index(m).string()), std::string::npos) << read.out << read.err;
    EXPECT_EQ(testing::roots_entries(m.home), std::vector<std::string>{});
  }
}

// What stands in a folder, each entry with its owner: what a run made or
// changed there shows.
std::vector<std::string> owned_entries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    found.push_back(entry.path().filename().string() + " " + std::to_string(st.st_uid));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The app's store reads the index in its own process, through the core:
// its answer, read as `user` with the index at `index`, or where the core
// puts it by default (the fallback folder in `tmp`).
std::string app_store_read(uid_t user, const fs::path& home, const std::optional<fs::path>& index,
                           const fs::path& tmp = {}) {
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(answer[0]);
    if (!testing::become_user(user, user)) ::_exit(126);
    ::setenv("HOME", home.c_str(), 1);
    if (index)
      ::setenv("TAMSEL_INDEX_PATH", index->c_str(), 1);
    else
      ::unsetenv("TAMSEL_INDEX_PATH");
    if (!tmp.empty()) ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string read = bridge::tamsel_load_sessions_json();
    if (::write(answer[1], read.data(), read.size()) < 0) ::_exit(1);
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string read;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    read.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  ::waitpid(pid, nullptr, 0);
  return read;
}

// An --index-path in a folder anyone may write in (/tmp/x, sticky), where
// another user built an index first or planted a companion or a link: every
// reader refuses it as the writer does, naming whose it is, lists none of
// its sessions as the user's, and makes nothing beside it.
TEST(IndexOwner, EveryReaderRefusesAnIndexOrCompanionAnotherUserOwnsAndMakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's index needs root to make";
  enum class Plant { othersIndex, companion, linkToOthersIndex, linkAsCompanion };
  const struct {
    const char* name;
    Plant plant;
    const char* journal_mode;  // of the index planted or the user's own
    const char* suffix;        // the companion planted
    const char* said;          // besides the other user's name
  } cases[] = {
      {"another user's index, rollback mode", Plant::othersIndex, "delete", "",
       "belongs to uid 65533, not to nobody"},
      {"another user's index, WAL mode", Plant::othersIndex, "wal", "",
       "belongs to uid 65533, not to nobody"},
      {"another user's -wal", Plant::companion, "wal", "-wal",
       "-wal belongs to uid 65533, not to nobody"},
      {"another user's -shm", Plant::companion, "wal", "-shm",
       "-shm belongs to uid 65533, not to nobody"},
      {"another user's -journal", Plant::companion, "delete", "-journal",
       "-journal belongs to uid 65533, not to nobody"},
      {"another user's link to their index", Plant::linkToOthersIndex, "wal", "",
       "is a link made by uid 65533, not by nobody"},
      {"another user's link as the -wal", Plant::linkAsCompanion, "wal", "-wal",
       "-wal is a link made by uid 65533, which SQLite never makes"},
  };
  const std::vector<std::vector<std::string>> readers = {
      {"--search", "amp"},
      {"--from-index"},
      {"--index-status"},
      {"--session", "T-1", "--agent", "amp", "--from-index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), testing::kKnownUser};
    dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    dir.write("other/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(dir.path());
    m.settle();
    const fs::path shared = dir.mkdir("x");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path index = shared / "idx.sqlite";
    const fs::path others = c.plant == Plant::linkToOthersIndex ? shared / "theirs.sqlite" : index;
    const auto build = [&](uid_t owner, const fs::path& home, const fs::path& at) {
      WayToStart way{As::theUser, {{"HOME", home}}};
      testing::Started started = testing::start_way(
          way, owner, owner, m.tmp, {TAMSEL_PROBE_BINARY, "--refresh-index", "--index-path", at});
      std::string out, err;
      testing::read_streams(started, out, err);
      ASSERT_EQ(testing::finish(started), 0) << err;
      const std::string mode =
          std::string("sqlite3 ") + at.string() + " 'PRAGMA journal_mode=" + c.journal_mode +
          "' >/dev/null && chown " + std::to_string(owner) + ":" + std::to_string(owner) + " " +
          at.string() + " && chmod 0666 " + at.string();
      ASSERT_EQ(run_command(mode, std::nullopt), 0) << mode;
    };
    const std::string other = std::to_string(SharedMachine::kOtherUser);
    switch (c.plant) {
      case Plant::othersIndex:
      case Plant::linkToOthersIndex:
        build(SharedMachine::kOtherUser, m.other_home, others);
        if (c.plant == Plant::linkToOthersIndex) {
          ASSERT_EQ(run_command("ln -s " + others.string() + " " + index.string() +
                                    " && chown -h " + other + " " + index.string(),
                                std::nullopt),
                    0);
        }
        break;
      case Plant::companion:
      case Plant::linkAsCompanion: {
        build(m.user, m.home, index);
        const fs::path planted = index.string() + c.suffix;
        const std::string make = c.plant == Plant::companion
                                     ? "touch " + planted.string() + " && chmod 0666 " +
                                           planted.string() + " && chown " + other + " "
                                     : "ln -s " + (m.other_home / "decoy").string() + " " +
                                           planted.string() + " && chown -h " + other + " ";
        ASSERT_EQ(run_command(make + planted.string(), std::nullopt), 0);
        break;
      }
    }
    const auto before = owned_entries(shared);
    const WayToStart user{As::theUser, {{"HOME", m.home}}};
    for (std::vector<std::string> reader : readers) {
      SCOPED_TRACE(reader.front());
      reader.insert(reader.end(), {"--index-path", index.string(), "--json"});
      const Outcome read = run_as(user, m, reader);
      EXPECT_EQ(read.status, 1) << read.out << read.err;
      EXPECT_NE(read.err.find(c.said), std::string::npos) << c.said << "\n" << read.err;
      EXPECT_EQ(read.out.find("T-1"), std::string::npos) << read.out;
      EXPECT_EQ(owned_entries(shared), before);
    }
    SCOPED_TRACE("the app's store");
    const std::string read = app_store_read(m.user, m.home, index);
    EXPECT_NE(read.find(c.said), std::string::npos) << c.said << "\n" << read;
    EXPECT_EQ(read.find("T-1"), std::string::npos) << read;
    EXPECT_EQ(owned_entries(shared), before);
  }
}

// A refusal names a folder or file for `chown` only when every step from
// the home to it is a real folder and it is a folder, or a file with one
// link, of the owner it names: through a link of the user's (to "/usr",
// "/", "/etc" here stood in for by root's folder {sys}) or as one name of a
// root-only file, the advice followed as printed would hand the user what
// the link leads to. Such a refusal names the link instead, and no chown.
TEST(IndexLocation, ChownIsAdvisedOnlyForWhatItReachesWithoutALink) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's folders and files need root to make";
  const struct {
    const char* name;
    std::function<void(const fs::path& home, const fs::path& sys)> make;  // as root
    const char* index;  // --index-path below the home; empty for the default
    const char* said;   // what the refusal names
    bool chown;         // whether it advises chown
  } cases[] = {
      {"a folder on the way left root's (the plain case)",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / ".local");
         ASSERT_EQ(::chown((home / ".local").c_str(), 0, 0), 0);
       },
       "", "sudo {program} --give-back {home}/.local", true},
      {"the home's child a link",
       [](const fs::path& home, const fs::path& sys) {
         fs::create_directories(sys / "share");
         fs::create_directory_symlink(sys, home / ".local");
       },
       "", "{home}/.local is a link to {sys}", false},
      {"a middle folder a link",
       [](const fs::path& home, const fs::path& sys) {
         fs::create_directories(sys / "etc");
         fs::create_directories(home / "a");
         fs::create_directory_symlink(sys, home / "a/x");
       },
       "a/x/etc/i.sqlite", "{home}/a/x is a link to {sys}", false},
      {"the last folder a link",
       [](const fs::path& home, const fs::path& sys) {
         fs::create_directories(sys / "etc");
         fs::create_directories(home / "a");
         fs::create_directory_symlink(sys / "etc", home / "a/etc");
       },
       "a/etc/i.sqlite", "{home}/a/etc is a link to {sys}/etc", false},
      {"the index file a link to root's file",
       [](const fs::path& home, const fs::path& sys) {
         std::ofstream(sys / "secret") << "root's";
         fs::create_directories(home / "a");
         fs::create_symlink(sys / "secret", home / "a/i.sqlite");
       },
       "a/i.sqlite", "(rm {home}/a/i.sqlite)", false},
      {"the index file a hard link to a root-only file",
       [](const fs::path& home, const fs::path& sys) {
         std::ofstream(sys / "secret") << "root's";
         ::chmod((sys / "secret").c_str(), 0600);
         fs::create_directories(home / "a");
         fs::create_hard_link(sys / "secret", home / "a/i.sqlite");
       },
       "a/i.sqlite", "{home}/a/i.sqlite is one of 2 names of one file", false},
      {"the index file root's, one link (the plain case)",
       [](const fs::path& home, const fs::path&) {
         fs::create_directories(home / "a");
         std::ofstream(home / "a/i.sqlite") << "root's";
       },
       "a/i.sqlite", "sudo {program} --give-back {home}/a/i.sqlite", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const SharedMachine m{dir.path(), testing::kKnownUser};
    m.settle();
    const fs::path sys = dir.mkdir("sys");
    ::chmod(sys.c_str(), 0755);
    c.make(m.home, sys);
    // What root made stays root's; the user's own folders and links theirs.
    for (const char* own : {"a", ".local", "a/x", "a/etc", "a/i.sqlite"}) {
      struct stat st {};
      if (::lstat((m.home / own).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ASSERT_EQ(::lchown((m.home / own).c_str(), m.user, m.user), 0);
      } else if (S_ISDIR(st.st_mode) && std::string(own) != ".local") {
        ASSERT_EQ(::chown((m.home / own).c_str(), m.user, m.user), 0);
      }
    }
    const std::string owner = "nobody:";
    std::string said = with_home(c.said, m.home, owner);
    for (auto at = said.find("{sys}"); at != std::string::npos; at = said.find("{sys}"))
      said.replace(at, 5, sys.string());
    const WayToStart user{As::theUser, {{"HOME", m.home}}};
    for (const char* mode : {"--refresh-index", "--index-status"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args{mode};
      if (*c.index) args.insert(args.end(), {"--index-path", (m.home / c.index).string()});
      const Outcome run = run_as(user, m, args);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
      EXPECT_EQ(run.err.find("--give-back") != std::string::npos, c.chown) << run.err;
    }
  }
}

// A home with no room for the index (missing, or read-only) sends it to the
// fallback folder, which another user made first (a folder, or a link to
// theirs): the refresh refuses it, and every reader looks there too and
// tells the refresh's reason, naming whose the folder is, never "a refresh
// builds it" at the default path.
TEST(IndexLocation, AFallbackFolderAnotherUserMadeFirstIsRefusedByEveryReaderAsByTheRefresh) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  enum class Home { missing, readOnly };
  enum class Squat { folder, link };
  const std::vector<std::vector<std::string>> modes = {
      {"--refresh-index"}, {"--search", "amp"},
      {"--from-index"},    {"--from-index", "--stats"},
      {"--index-status"},  {"--session", "T-1", "--agent", "amp", "--from-index"},
  };
  for (const Home home : {Home::missing, Home::readOnly}) {
    for (const Squat squat : {Squat::folder, Squat::link}) {
      SCOPED_TRACE(std::string(home == Home::missing ? "home missing" : "home read-only") +
                   (squat == Squat::folder ? ", a folder" : ", a link"));
      testing::TempDir dir;
      const SharedMachine m{dir.path(), testing::kKnownUser};
      dir.write("home/.config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
      fixtures::age_tree(dir.path());
      m.settle();
      const fs::path fallback = m.tmp / ("Tamsel-" + std::to_string(m.user));
      const std::string other = std::to_string(SharedMachine::kOtherUser);
      const std::string made =
          squat == Squat::folder ? "mkdir -m 0700 " + fallback.string() + " && chown " + other + " "
                                 : "ln -s " + m.other_home.string() + " " + fallback.string() +
                                       " && chown -h " + other + " ";
      ASSERT_EQ(run_command(made + fallback.string(), std::nullopt), 0) << made;
      const fs::path users_home = home == Home::missing ? m.top / "gone" : m.home;
      if (home == Home::readOnly) {
        ASSERT_EQ(::chmod(m.home.c_str(), 0500), 0);
      }
      const std::string said = fallback.string() + ": the folder " +
                               (squat == Squat::folder ? "belongs to another user (uid "
                                                       : "is a symbolic link made by uid ") +
                               other;
      const auto before = owned_entries(m.tmp);
      const WayToStart user{As::theUser, {{"HOME", users_home}}};
      for (std::vector<std::string> mode : modes) {
        SCOPED_TRACE(mode.front());
        mode.push_back("--json");
        const Outcome run = run_as(user, m, mode);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
        EXPECT_EQ(run.err.find("a refresh builds it"), std::string::npos) << run.err;
        EXPECT_EQ(owned_entries(m.tmp), before);
      }
      SCOPED_TRACE("the app's store");
      const std::string read = app_store_read(m.user, users_home, std::nullopt, m.tmp);
      EXPECT_NE(read.find(said), std::string::npos) << said << "\n" << read;
      EXPECT_EQ(read.find("a refresh builds it"), std::string::npos) << read;
      EXPECT_EQ(owned_entries(m.tmp), before);
      ::chmod(m.home.c_str(), 0700);
    }
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
