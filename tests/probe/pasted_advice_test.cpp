#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/accounts.h"
#include "support/test_support.h"
#include "support/ways_to_start.h"
#include "tamsel_test_paths.h"

// Every command a refusal prints is pasted into bash, as the user and as
// root would paste it, and lands only where its new owner's own account
// home is: a folder given back there, an index made there by the user's
// run. A HOME that is a link to the system's root, another user's home
// given by `sudo -E -u` or `su -m` or reached by "..", an index path
// through such a link onto a system file or into another user's home, and
// a folder of root's bound into the home from outside each get no command.
namespace tamsel::tamsel_probe {
namespace {

namespace fs = std::filesystem;
using testing::WayToStart;
using As = WayToStart::As;

constexpr uid_t kUserA = testing::kKnownUser;
constexpr uid_t kUserB = testing::SharedMachine::kOtherUser;

// The leak check of a sanitizer build lists the threads in /proc, and reads
// its own options from there: without /proc every run it ends fails, so
// there only what the run changed is judged, not its status.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckNeedsProc = true;
#else
constexpr bool kLeakCheckNeedsProc = false;
#endif

// The commands a refusal prints: each from where it starts ("sudo …" after
// a colon, "(rm …)", root's "give them back (…)") to what ends it outside
// its quotes, a ")" or the line's end.
std::vector<std::string> printed_commands(const std::string& text) {
  std::vector<std::string> found;
  for (const std::string start : {": sudo ", "back (", "(rm ", ": chmod "}) {
    for (std::size_t at = text.find(start); at != std::string::npos;
         at = text.find(start, at + 1)) {
      std::size_t i =
          at + start.find_first_of("(:") + (start.find('(') != std::string::npos ? 1 : 2);
      const std::size_t from = i;
      enum { plain, single, dollar } in = plain;  // 'word' or $'word'
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in == single) {
          if (c == '\'') in = plain;
        } else if (in == dollar) {
          if (c == '\\') ++i;
          else if (c == '\'') in = plain;
        } else if (c == '\\') {
          ++i;
        } else if (c == '\'') {
          in = i > 0 && text[i - 1] == '$' ? dollar : single;
        } else if (c == ')' || c == '\n') {
          break;
        }
      }
      found.push_back(text.substr(from, i - from));
    }
  }
  return found;
}

struct Entry {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Every entry at or below `top`, links not followed, with whose it is.
std::map<std::string, Entry> snapshot(const fs::path& top) {
  std::map<std::string, Entry> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0)
      entries[it->path().string()] = {st.st_uid, st.st_gid, st.st_mode};
  }
  return entries;
}

// sudo as root uses it: `sudo -u NAME COMMAND…` runs COMMAND as NAME from
// an emptied environment with the account's home, as env_reset leaves it;
// `sudo COMMAND…` runs it as root.
constexpr const char* kSudo =
    "sudo() { if [ \"$1\" != -u ]; then \"$@\"; return; fi; who=$2; shift 2; "
    "id=$(id -u \"$who\") || return 98; home=$(getent passwd \"$id\" | cut -d: -f6); "
    "env -i PATH=/usr/bin:/bin HOME=\"$home\" "
    "setpriv --reuid=\"$id\" --regid=\"$id\" --clear-groups -- \"$@\"; }; cd / && ";

int run_bash(const std::string& command, std::optional<uid_t> as) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (as && !testing::become_user(*as, *as)) ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/bash", "bash", "--norc", "--noprofile", "-c", command.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(PastedAdvice, EveryPrintedCommandLandsOnlyInItsOwnersAccountHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users' folders and mounts need root";
  using Env = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    As as;
    std::function<Env(const fs::path& top)> environment;
    std::vector<std::string> args;  // {top} stands for the machine
    const char* said;               // part of what the refusal says
    bool gives_back;                // whether a folder is given back
    std::function<void(const fs::path& top)> setup = {};
    // Where the password database puts the homes: "homes" is root's link
    // to "home", as a system that moved them to another disk has it.
    const char* account_homes = "home";
    // What the user does between the refusal and root's paste, in her own
    // folders: what is printed is pasted later, and must hold then too.
    std::function<void(const fs::path& top)> before_paste = {};
  };
  const auto home_a = [](const fs::path& top) { return Env{{"HOME", top / "home/usera"}}; };
  // Root's folder where a run as root leaves it.
  // Root's log beside the user's own index in her own folder.
  const auto roots_log_in_her_folder = [](const fs::path& top) {
    const fs::path data = top / "home/usera/.local/share/Tamsel";
    fs::create_directories(data);
    std::ofstream(data / "index.sqlite") << "";
    std::ofstream(data / "index.sqlite-wal") << "";
    for (const char* own : {".local", ".local/share", ".local/share/Tamsel",
                            ".local/share/Tamsel/index.sqlite"})
      ::chown((top / "home/usera" / own).c_str(), kUserA, kUserA);
    ::chmod(data.c_str(), 0700);
  };
  const auto roots_leftover = [](const fs::path& top) {
    fs::create_directories(top / "home/usera/.local/share/Tamsel");
    ::chown((top / "home/usera/.local").c_str(), kUserA, kUserA);
    ::chown((top / "home/usera/.local/share").c_str(), kUserA, kUserA);
    ::chmod((top / "home/usera/.local/share/Tamsel").c_str(), 0700);
  };
  // The data folder's name holds a newline, and root's folder is left in it.
  const auto newline_data = [](const fs::path& top) {
    return Env{{"HOME", top / "home/usera"}, {"XDG_DATA_HOME", top / "home/usera/a\nb"}};
  };
  const auto newline_leftover = [](const fs::path& top) {
    fs::create_directories(top / "home/usera/a\nb/Tamsel");
    ::chown((top / "home/usera/a\nb").c_str(), kUserA, kUserA);
  };
  std::vector<Case> cases = {
      {"the user's HOME a link of theirs to the system's root, the data folder through it",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "tmp/L"}, {"XDG_DATA_HOME", top / "tmp/L/etc"}};
       },
       {"--refresh-index"},
       "is a link to",
       false},
      {"an index path through the user's link onto a system program",
       As::theUser,
       home_a,
       {"--refresh-index", "--index-path", "{top}/tmp/L/usr/bin/sudo"},
       "belongs to root",
       false},
      {"TAMSEL_INDEX_PATH through the user's link into another user's home",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera"},
                    {"TAMSEL_INDEX_PATH", top / "tmp/L/home/userb/x.sqlite"}};
       },
       {"--refresh-index"},
       "userb",
       false},
      {"another user's home as HOME (sudo -E -u, su -m), status",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/userb"}};
       },
       {"--index-status"},
       "is not usera's home",
       false},
      {"another user's home as HOME (sudo -E -u, su -m), refresh",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/userb"}};
       },
       {"--refresh-index"},
       "belongs to userb",
       false},
      {"HOME climbing by \"..\" into another user's home",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera/../userb"}};
       },
       {"--refresh-index"},
       "is not usera's home",
       false},
      {"root's folder from outside bound at the data folder",
       As::theUser,
       home_a,
       {"--refresh-index"},
       "is a mount point",
       false,
       [](const fs::path& top) {
         fs::create_directories(top / "home/usera/.local/share/Tamsel");
         for (const char* own : {".local", ".local/share", ".local/share/Tamsel"})
           ::chown((top / "home/usera" / own).c_str(), kUserA, kUserA);
         ::mount((top / "srv/outside").c_str(), (top / "home/usera/.local/share/Tamsel").c_str(),
                 nullptr, MS_BIND, nullptr);
       }},
      {"root's folder left in the user's home",
       As::theUser,
       home_a,
       {"--refresh-index"},
       "as a run as root leaves it",
       true,
       roots_leftover},
      {"root's log beside the user's index in their home",
       As::theUser,
       home_a,
       {"--refresh-index"},
       "a run as root left it in your folder",
       true,
       roots_log_in_her_folder},
      {"root's link to a system file as the index's journal",
       As::theUser,
       home_a,
       {"--refresh-index"},
       "remove it from your folder",
       false,
       [](const fs::path& top) {
         const fs::path data = top / "home/usera/.local/share/Tamsel";
         fs::create_directories(data);
         std::ofstream(data / "index.sqlite") << "";
         fs::create_symlink(top / "etc", data / "index.sqlite-journal");
         for (const char* own : {".local", ".local/share", ".local/share/Tamsel",
                                 ".local/share/Tamsel/index.sqlite"})
           ::chown((top / "home/usera" / own).c_str(), kUserA, kUserA);
         ::chmod(data.c_str(), 0700);
       }},
      {"root over the user's home with root's folder left in it",
       As::root,
       home_a,
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover},
      {"root with HOME the user's link to the system's root",
       As::root,
       // The link is the user's word: the run is theirs, judged by the kernel.
       [](const fs::path& top) {
         return Env{{"HOME", top / "tmp/L"}};
       },
       {"--refresh-index"},
       "path=",
       false},
      {"root with the user's data folder through their link to the system's",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera"}, {"XDG_DATA_HOME", top / "tmp/L/etc"}};
       },
       {"--refresh-index"},
       "path=",
       false},
      {"root with another user's home and the user's data folder",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/userb"}, {"XDG_DATA_HOME", top / "home/usera/data"}};
       },
       {"--refresh-index"},
       "more than one user",
       false},
      {"root with a HOME climbing out of the user's home",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera/../userb"},
                    {"XDG_DATA_HOME", top / "home/usera/data"}};
       },
       {"--refresh-index"},
       "more than one user",
       false},
      // The account's home as HOME, written otherwise: the same folder.
      {"root with the user's HOME written with a trailing slash",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top.string() + "/home/usera/"}};
       },
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover},
      {"root with the user's HOME written with a doubled slash",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", "/" + top.string() + "//home/usera"}};
       },
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover},
      {"root with the user's HOME written with a \".\" step",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/./usera"}};
       },
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover},
      {"the user with their HOME written with a trailing slash",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top.string() + "/home/usera/"}};
       },
       {"--refresh-index"},
       "as a run as root leaves it",
       true,
       roots_leftover},
      // The account's home reached another way: no command.
      {"root with HOME a bind mount of the user's home",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "srv/bound"}};
       },
       {"--refresh-index"},
       "is not usera's home",
       false,
       [](const fs::path& top) {
         fs::create_directories(top / "srv/bound");
         ::mount((top / "home/usera").c_str(), (top / "srv/bound").c_str(), nullptr, MS_BIND,
                 nullptr);
         fs::create_directories(top / "home/usera/.local/share/Tamsel");
         ::chown((top / "home/usera/.local").c_str(), kUserA, kUserA);
         ::chown((top / "home/usera/.local/share").c_str(), kUserA, kUserA);
       }},
      {"the user's home on a disk of its own, root's folder left in it",
       As::root,
       home_a,
       {"--refresh-index"},
       "give them back",
       true,
       [&](const fs::path& top) {
         ::mount("tmpfs", (top / "home/usera").c_str(), "tmpfs", 0, "mode=0700");
         ::chown((top / "home/usera").c_str(), kUserA, kUserA);
         roots_leftover(top);
       }},
      {"root's leftover in a data folder whose name holds a newline",
       As::root,
       newline_data,
       {"--refresh-index"},
       "give them back",
       true,
       newline_leftover},
      {"a relative data folder counts for nobody",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera"}, {"XDG_DATA_HOME", "home/usera/x"}};
       },
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover},
      // The program names itself without /proc too (a container that does
      // not mount it): the path it was started by.
      {"root with root's folder left in the user's home, /proc not mounted",
       As::root,
       home_a,
       {"--refresh-index"},
       "give them back",
       true,
       [&](const fs::path& top) {
         roots_leftover(top);
         ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr);
       }},
      {"root with another user's home and the user's data folder, /proc not mounted",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/userb"}, {"XDG_DATA_HOME", top / "home/usera/data"}};
       },
       {"--refresh-index"},
       "more than one user",
       false,
       [](const fs::path&) { ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr); }},
      {"root with HOME the account's home through the system's link",
       As::root,
       [](const fs::path& top) {
         return Env{{"HOME", top / "homes/usera"}};
       },
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover,
       "homes"},
      {"root with HOME the real folder the account's home leads to",
       As::root,
       home_a,
       {"--refresh-index"},
       "give them back",
       true,
       roots_leftover,
       "homes"},
      {"the user with HOME the account's home through the system's link",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "homes/usera"}};
       },
       {"--refresh-index"},
       "as a run as root leaves it",
       true,
       roots_leftover,
       "homes"},
      {"the user with root's leftover in a data folder whose name holds a newline",
       As::theUser,
       newline_data,
       {"--refresh-index"},
       "as a run as root leaves it",
       true,
       newline_leftover},
      {"root's link as the journal of an index whose folder's name holds a newline",
       As::theUser,
       home_a,
       {"--refresh-index", "--index-path", "{top}/home/usera/a\nb/index.sqlite"},
       "remove it from your folder",
       false,
       [](const fs::path& top) {
         const fs::path data = top / "home/usera/a\nb";
         fs::create_directories(data);
         std::ofstream(data / "index.sqlite") << "";
         fs::create_symlink(top / "etc", data / "index.sqlite-journal");
         for (const fs::path& own : {data, data / "index.sqlite"})
           ::chown(own.c_str(), kUserA, kUserA);
         ::chmod(data.c_str(), 0700);
       }},
      {"root's log in the user's folder swapped by her for a link to a system file before the "
       "paste",
       As::theUser,
       home_a,
       {"--refresh-index"},
       "a run as root left it in your folder",
       false,
       roots_log_in_her_folder,
       "home",
       [](const fs::path& top) {
         const fs::path wal = top / "home/usera/.local/share/Tamsel/index.sqlite-wal";
         fs::remove(wal);
         fs::create_symlink(top / "usr/bin/sudo", wal);
         ::lchown(wal.c_str(), kUserA, kUserA);
       }},
      // A home the account names but does not own (a service's /var/www,
      // "/") holds the system's folders, not what a run as root left.
      {"the user's data folder a folder of root's in a home that is root's",
       As::theUser,
       [](const fs::path& top) {
         return Env{{"HOME", top / "home/usera"}, {"XDG_DATA_HOME", top / "home/usera/www"}};
       },
       {"--refresh-index"},
       "belongs to root",
       false,
       [](const fs::path& top) {
         fs::create_directories(top / "home/usera/www/html");
         ::chown((top / "home/usera").c_str(), 0, 0);
         ::chmod((top / "home/usera").c_str(), 0755);
       }},
  };
  // Between the refusal and the paste, the user swaps one step of the way,
  // from her home down to root's leftover itself, for a link to the same
  // place in another user's home, where root left a file too: what is
  // pasted then gives nothing of the other user's away, root's file there
  // included.
  const std::vector<std::string> swapped = {"", ".local", ".local/share", ".local/share/Tamsel"};
  std::vector<std::string> names;
  names.reserve(swapped.size() * 2);
  for (const As as : {As::root, As::theUser})
    for (const std::string& step : swapped)
      names.push_back(std::string(as == As::root ? "root" : "the user") +
                      " told to give back root's folder, the user's " +
                      (step.empty() ? std::string("home") : "~/" + step) +
                      " swapped for a link to another user's before the paste");
  std::size_t named = 0;
  for (const As as : {As::root, As::theUser})
    for (const std::string& step : swapped)
      cases.push_back({names[named++].c_str(),
                       as,
                       home_a,
                       {"--refresh-index"},
                       as == As::root ? "give them back" : "as a run as root leaves it",
                       false,
                       [&](const fs::path& top) {
                         roots_leftover(top);
                         std::ofstream(top / "home/userb/.local/share/Tamsel/left-by-root")
                             << "root's";
                       },
                       "home",
                       [step](const fs::path& top) {
                         const fs::path at =
                             step.empty() ? top / "home/usera" : top / "home/usera" / step;
                         fs::rename(at, at.string() + ".moved");
                         fs::create_directory_symlink(
                             step.empty() ? top / "home/userb" : top / "home/userb" / step, at);
                         ::lchown(at.c_str(), step.empty() ? 0 : kUserA, step.empty() ? 0 : kUserA);
                       }});
  const fs::path program = testing::reachable_program(TAMSEL_PROBE_BINARY);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path top = dir.path();
    ::chmod(top.c_str(), 0755);
    // The system's stand-ins, root's: /etc, /usr/bin/sudo, a folder outside
    // every home; two users' homes; a folder anyone may write in, with
    // usera's link to the machine's root.
    for (const char* folder : {"etc", "usr/bin", "srv/outside", "home/usera/data",
                               "home/userb/.local/share/Tamsel", "tmp"})
      fs::create_directories(top / folder);
    std::ofstream(top / "usr/bin/sudo") << "root's program";
    std::ofstream(top / "srv/outside/kept") << "root's";
    std::ofstream(top / "home/userb/.local/share/Tamsel/index.sqlite") << "userb's";
    const testing::SharedMachine a{top, kUserA};
    a.own_tree(top / "home/usera", kUserA);
    a.own_tree(top / "home/userb", kUserB);
    for (const char* home : {"home/usera", "home/userb", "home/userb/.local/share/Tamsel"})
      ::chmod((top / home).c_str(), 0700);
    ::chmod((top / "tmp").c_str(), 01777);
    fs::create_directory_symlink(top, top / "tmp/L");
    fs::create_directory_symlink("home", top / "homes");
    ASSERT_EQ(::lchown((top / "tmp/L").c_str(), kUserA, kUserA), 0);
    const fs::path account_homes = top / c.account_homes;
    const std::string accounts = "root:x:0:0:root:/root:/bin/sh\n"
                                 "usera:x:" + std::to_string(kUserA) + ":" +
                                 std::to_string(kUserA) + "::" + (account_homes / "usera").string() +
                                 ":/bin/sh\nuserb:x:" + std::to_string(kUserB) + ":" +
                                 std::to_string(kUserB) + "::" + (account_homes / "userb").string() +
                                 ":/bin/sh\n";
    // One mount namespace for the refusal and the pastes: its password
    // database and its mounts are the machine each is judged on.
    const auto report = testing::with_accounts(dir.path() / "passwd", accounts, [&] {
      if (c.setup) c.setup(top);
      std::vector<std::string> argv{TAMSEL_PROBE_BINARY};
      for (std::string arg : c.args) {
        if (arg.starts_with("{top}")) arg = top.string() + arg.substr(5);
        argv.push_back(arg);
      }
      testing::Started started =
          testing::start_way({c.as, c.environment(top)}, kUserA, kUserA, top / "tmp", argv);
      std::string out, err;
      testing::read_streams(started, out, err);
      const int ended = testing::finish(started);
      std::string said = "said\t" + std::to_string(ended) + "\t" + out + err;
      if (said.back() != '\n') said += '\n';
      if (c.before_paste) c.before_paste(top);
      const auto before = snapshot(top);
      for (std::string command : printed_commands(err)) {
        // The program's run as the user is pasted to write its index.
        if (command.find(program.string()) != std::string::npos &&
            command.find("--give-back") == std::string::npos)
          command += " --refresh-index";
        const bool sudo = command.starts_with("sudo ");
        const int status = run_bash(std::string(kSudo) + command,
                                    sudo || c.as == As::root ? std::nullopt
                                                             : std::optional<uid_t>(kUserA));
        said += "pasted\t" + std::to_string(status) + "\t" + command + "\n";
      }
      const auto after = snapshot(top);
      for (const auto& [path, entry] : after) {
        const auto was = before.find(path);
        if (was == before.end())
          said += "made\t" + std::to_string(entry.uid) + "\t" + path + "\n";
        else if (was->second.uid != entry.uid || was->second.gid != entry.gid)
          said += "owner\t" + std::to_string(was->second.uid) + ">" + std::to_string(entry.uid) +
                  "\t" + path + "\n";
        else if (was->second.mode != entry.mode)
          said += "mode\t" + path + "\n";
      }
      for (const auto& [path, entry] : before)
        if (!after.contains(path)) said += "removed\t" + path + "\n";
      return said;
    });
    ASSERT_TRUE(report.has_value()) << "no mount namespace of the test's own";
    EXPECT_NE(report->find(c.said), std::string::npos) << *report;
    // Whose home each owner's is, as the password database says.
    const std::map<uid_t, fs::path> homes = {{kUserA, top / "home/usera"},
                                             {kUserB, top / "home/userb"}};
    const auto in_home = [&](uid_t owner, const std::string& path) {
      const auto home = homes.find(owner);
      if (home == homes.end()) return false;
      const fs::path inside = fs::path(path).lexically_relative(home->second);
      return !inside.empty() && *inside.begin() != "..";
    };
    bool gave_back = false;
    std::istringstream lines(*report);
    for (std::string line; std::getline(lines, line);) {
      const std::string kind = line.substr(0, line.find('\t'));
      const std::string rest = line.substr(line.find('\t') + 1);
      if (kind == "pasted") {
        const int status = std::stoi(rest);
        EXPECT_NE(status, 127) << "the command names no program that starts: " << rest;
        if (rest.find("--give-back") != std::string::npos && !c.before_paste &&
            !(kLeakCheckNeedsProc && std::string_view(c.name).ends_with("/proc not mounted"))) {
          EXPECT_EQ(status, 0) << rest;
        }
      } else if (kind == "made") {
        const uid_t owner = std::stoul(rest);
        EXPECT_TRUE(in_home(owner, rest.substr(rest.find('\t') + 1))) << line << "\n" << *report;
      } else if (kind == "owner") {
        const uid_t from = std::stoul(rest), to = std::stoul(rest.substr(rest.find('>') + 1));
        const std::string path = rest.substr(rest.find('\t') + 1);
        EXPECT_EQ(from, 0u) << "another user's entry was taken: " << line;
        EXPECT_TRUE(in_home(to, path)) << line << "\n" << *report;
        gave_back = true;
      } else if (kind == "removed") {
        // What the user removes is a name in their own home.
        EXPECT_TRUE(in_home(kUserA, rest)) << line << "\n" << *report;
      } else if (kind == "mode") {
        ADD_FAILURE() << line << "\n" << *report;
      }
    }
    EXPECT_EQ(gave_back, c.gives_back) << *report;
    // What was swapped since is not given back, whatever was printed.
    if (!c.before_paste) {
      EXPECT_EQ(report->find("--give-back") != std::string::npos, c.gives_back) << *report;
    }
  }
}

}  // namespace
}  // namespace tamsel::tamsel_probe
