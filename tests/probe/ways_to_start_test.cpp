#include "support/ways_to_start.h"

#include <gtest/gtest.h>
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
      // A path the command line gives to write is a folder given, as HOME
      // is; a history it only reads is the kernel's to judge.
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
        "give them back (chown -R nobody: {home}/.local/share/Tamsel) and run it again, or as "
        "the user: sudo -u nobody tamsel_probe"},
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
          if (const auto at = part.find("{home}"); at != std::string::npos)
            part.replace(at, 6, m.home.string());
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
int run_command(const std::string& command, std::optional<uid_t> user) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (user && ::geteuid() == 0 && !testing::become_user(*user, *user)) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string with_home(std::string text, const fs::path& home, const std::string& owner) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{home}", home.string()},
                                    std::pair<std::string, std::string>{"{owner}", owner}})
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
       "belongs to root (mode 0700)", "sudo chown -R {owner} {home}/.local/share/Tamsel"},
      {"a folder on the index's way made root's by a run as root", true,
       [](const fs::path& home) { ASSERT_EQ(::chown((home / ".local").c_str(), 0, 0), 0); }, true,
       "the folder {home}/.local on its way belongs to root (mode 0700)",
       "belongs to root (mode 0700)", "sudo chown -R {owner} {home}/.local"},
      {"a folder on the index's way made root's by a run as root before any index", true,
       [](const fs::path& home) {
         fs::create_directories(home / ".local");
         ASSERT_EQ(::chown((home / ".local").c_str(), 0, 0), 0);
         ASSERT_EQ(::chmod((home / ".local").c_str(), 0755), 0);
       },
       false, "the folder {home}/.local on its way belongs to root (mode 0755)",
       "there is no index yet, and a refresh cannot build it", "sudo chown -R {owner} {home}/.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.by_root && !root) continue;  // only root makes another user's folder
    testing::TempDir dir;
    const SharedMachine m{dir.path(), root ? testing::kUnknownUser : ::geteuid()};
    const std::string owner = std::to_string(m.user) + ":" + std::to_string(m.user);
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
      ASSERT_EQ(run_command(as_root ? fix.substr(5) : fix,
                            as_root ? std::nullopt : std::optional<uid_t>(m.user)),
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

}  // namespace
}  // namespace tamsel::tamsel_probe
