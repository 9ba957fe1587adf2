#include "support/process_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/accounts.h"
#include "support/give_back.h"
#include "support/test_support.h"
#include "support/test_terminal.h"

namespace tamsel::process_identity {
namespace {

namespace fs = std::filesystem;
using tamsel::testing::ScopedEnv;

constexpr uid_t kUser = 65534;    // known to the password database: group 65534
constexpr uid_t kUnknown = 4242;  // not known: its folder's group
constexpr gid_t kUnknownsGroup = 4343;

// Which folders decide and what root does about them, for each shape of
// what it was given: a folder not there yet counts by the nearest one
// above it, links are followed, a relative XDG folder and a folder anyone
// may write in count for nobody, the index by its folder.
TEST(ProcessIdentity, RootBecomesTheOneOwnerOfItsFoldersStaysForItsOwnAndRefusesAMix) {
  if (::geteuid() != 0) {
    EXPECT_EQ(decide(given_folders(), "tamsel_probe").kind, Decision::Kind::stay);
    GTEST_SKIP() << "only root's start is decided";
  }
  using Kind = Decision::Kind;
  struct Given {
    std::optional<std::string> home, config, data, cache, index;
  };
  const struct {
    const char* name;
    std::function<Given(const fs::path&)> given;
    Kind kind;
    uid_t uid;
    gid_t gid;
    // The refusal's advice: what root left in the user's home is given
    // back, anything else is run as the user.
    std::function<std::string(const fs::path&)> advice = {};
    // The user's account home, under the temporary folder.
    const char* account_home = "user";
  } cases[] = {
      {"nothing given",
       [](const fs::path&) {
         return Given{{}, {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"root's own home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"the user's home",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, {}};
       },
       Kind::become, kUser, kUser},
      {"an unknown user's home",
       [](const fs::path& d) {
         return Given{(d / "unknown").string(), {}, {}, {}, {}};
       },
       Kind::become, kUnknown, kUnknownsGroup},
      {"the user's home through root's link",
       [](const fs::path& d) {
         return Given{(d / "root/to-user").string(), {}, {}, {}, {}};
       },
       Kind::become, kUser, kUser},
      {"the user's XDG folders not made yet",
       [](const fs::path& d) {
         return Given{(d / "user").string(),
                      (d / "user/.config").string(),
                      (d / "user/.local/share").string(),
                      (d / "user/.cache").string(),
                      {}};
       },
       Kind::become, kUser, kUser},
      {"a relative XDG folder beside root's home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, std::string("user/.local/share"), {}, {}};
       },
       Kind::stay, 0, 0},
      {"a relative HOME, the working folder's",
       [](const fs::path&) {
         return Given{std::string("user"), {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"the index in a folder anyone may write in",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, (d / "shared/index.sqlite").string()};
       },
       Kind::become, kUser, kUser},
      {"the user's index file in a folder anyone may write in, beside root's home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, {}, {}, (d / "shared/users.sqlite").string()};
       },
       Kind::refuse, 0, 0},
      {"the index in a folder anyone may write in, not sticky, beside root's home",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, {}, {}, (d / "open/index.sqlite").string()};
       },
       Kind::stay, 0, 0},
      {"root's home through a link the user made",
       [](const fs::path& d) {
         return Given{(d / "root/by-user").string(), {}, {}, {}, {}};
       },
       Kind::refuse, 0, 0},
      {"the user's home through a link the user made",
       [](const fs::path& d) {
         return Given{(d / "user/self").string(), {}, {}, {}, {}};
       },
       Kind::become, kUser, kUser},
      {"HOME unset: root's account home",
       [](const fs::path&) {
         return Given{{}, {}, {}, {}, {}};
       },
       Kind::stay, 0, 0},
      {"the index in root's folder",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, {}, {}, (d / "root/x/index.sqlite").string()};
       },
       Kind::refuse, 0, 0,
       [](const fs::path&) { return std::string("run it as the user instead: sudo -u nobody"); }},
      {"root's home and the user's data folder",
       [](const fs::path& d) {
         return Given{(d / "root").string(), {}, (d / "user/.local/share").string(), {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path&) { return std::string("run it as the user instead: sudo -u nobody"); }},
      {"root's folders left in the user's home, the data folder's on its way",
       [](const fs::path& d) {
         return Given{(d / "leftover").string(), {}, {}, {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path& d) {
         return "give them back (" +
                *give_back::command((d / "leftover/.local").string() + " " +
                                        (d / "leftover/.config/Tamsel").string(),
                                    false) +
                ") and run it again, or as the user: sudo -u nobody tamsel_probe";
       },
       "leftover"},
      // HOME names the user's folder, but not as their account does: no
      // command may rest on it.
      {"root's folders left in a home that is not the account's",
       [](const fs::path& d) {
         return Given{(d / "leftover").string(), {}, {}, {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path& d) {
         return "run it as nobody instead (no command is given: HOME " +
                (d / "leftover").string() + " is not nobody's home " + (d / "user").string() + ")";
       }},
      // The user's run keeps the index where root's run was to keep it.
      {"root's data folder left in the user's home, named by its variable",
       [](const fs::path& d) {
         return Given{(d / "leftover").string(), {}, (d / "leftover/data").string(), {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path& d) {
         return "or as the user: sudo -u nobody env XDG_DATA_HOME=" +
                (d / "leftover/data").string() + " tamsel_probe";
       },
       "leftover"},
      // A command handing the link over would write where it leads.
      {"the user's link in their home into root's folder",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, (d / "user/to-root").string(), {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path& d) {
         return "run it as nobody instead (no command is given: " +
                (d / "user/to-root").string() + " is a link to " + (d / "root/real").string();
       }},
      {"two users' folders",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, (d / "unknown/data").string(), {}, {}};
       },
       Kind::refuse, 0, 0},
      // Given back as printed, it would hand the user what the link leads to.
      {"root's folder reached through the user's link on the way in their home",
       [](const fs::path& d) {
         return Given{(d / "user").string(), {}, (d / "user/to-root/sub").string(), {}, {}};
       },
       Kind::refuse, 0, 0,
       [](const fs::path& d) {
         return (d / "user/to-root").string() + " is a link to " + (d / "root/real").string() +
                ": what it leads to is not yours to take; run it as nobody instead (no command "
                "is given: ";
       }},
  };
  tamsel::testing::TempDir dir;
  for (const char* folder :
       {"root", "user", "unknown", "shared", "open", "root/real", "root/real/sub"})
    dir.mkdir(folder);
  ASSERT_EQ(::chown((dir.path() / "open").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chmod((dir.path() / "open").c_str(), 0777), 0);
  fs::create_directory_symlink(dir.path() / "root/real", dir.path() / "root/by-user");
  ASSERT_EQ(::lchown((dir.path() / "root/by-user").c_str(), kUser, kUser), 0);
  fs::create_directory_symlink(dir.path() / "user", dir.path() / "user/self");
  ASSERT_EQ(::lchown((dir.path() / "user/self").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((dir.path() / "user").c_str(), kUser, kUser), 0);
  ASSERT_EQ(::chown((dir.path() / "unknown").c_str(), kUnknown, kUnknownsGroup), 0);
  ASSERT_EQ(::chmod((dir.path() / "shared").c_str(), 01777), 0);
  dir.write("shared/users.sqlite", "");
  ASSERT_EQ(::chown((dir.path() / "shared/users.sqlite").c_str(), kUser, kUser), 0);
  fs::create_directory_symlink(dir.path() / "user", dir.path() / "root/to-user");
  fs::create_directory_symlink(dir.path() / "root/real", dir.path() / "user/to-root");
  ASSERT_EQ(::lchown((dir.path() / "user/to-root").c_str(), kUser, kUser), 0);
  // An earlier run as root left its folders in this user's home.
  dir.mkdir("leftover/.local");
  dir.mkdir("leftover/.config/Tamsel");
  dir.mkdir("leftover/data");
  for (const char* folder : {"leftover", "leftover/.config"})
    ASSERT_EQ(::chown((dir.path() / folder).c_str(), kUser, kUser), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Given given = c.given(dir.path());
    ScopedEnv home("HOME", given.home);
    ScopedEnv config("XDG_CONFIG_HOME", given.config);
    ScopedEnv data("XDG_DATA_HOME", given.data);
    ScopedEnv cache("XDG_CACHE_HOME", given.cache);
    ScopedEnv index("TAMSEL_INDEX_PATH", given.index);
    // Decided where the password database names the user's home as the
    // case has it.
    const auto said = tamsel::testing::with_accounts(
        dir.path() / "passwd",
        "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:" +
            (dir.path() / c.account_home).string() + ":/bin/sh\n",
        [] {
          const Decision decided = decide(given_folders(), "tamsel_probe");
          return std::to_string(static_cast<int>(decided.kind)) + " " +
                 std::to_string(decided.uid) + " " + std::to_string(decided.gid) + " " +
                 decided.refusal;
        });
    if (!said) GTEST_SKIP() << "a password database of the test's own needs mounts";
    Decision decision;
    std::istringstream fields(*said);
    int kind = 0;
    fields >> kind >> decision.uid >> decision.gid;
    decision.kind = static_cast<Kind>(kind);
    fields.get();
    std::getline(fields, decision.refusal, '\0');
    EXPECT_EQ(decision.kind, c.kind) << decision.refusal;
    if (c.kind == Kind::become) {
      EXPECT_EQ(decision.uid, c.uid);
      EXPECT_EQ(decision.gid, c.gid);
    }
    EXPECT_EQ(decision.refusal.empty(), c.kind != Kind::refuse) << decision.refusal;
    if (c.advice) {
      EXPECT_NE(decision.refusal.find(c.advice(dir.path())), std::string::npos) << decision.refusal;
    }
    if (c.kind == Kind::stay) {
      // Root's run keeps no folder given relative, which Qt would take from
      // the working folder (the user's home, perhaps) though it counted for
      // nobody here.
      ScopedEnv token("ROOT_TOKEN", std::string("rootonlyquokka"));
      ASSERT_TRUE(settle("tamsel_probe").ok());
      EXPECT_STREQ(std::getenv("ROOT_TOKEN"), "rootonlyquokka") << "root's own run keeps it";
      for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char* value = std::getenv(variable);
        EXPECT_TRUE(!value || fs::path(value).is_absolute()) << variable << "=" << value;
      }
    }
  }
}

// A bus socket of `owner`'s at `path`.
void bus_socket(const fs::path& path, uid_t owner) {
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listening);  // the socket stays, as a bus's does while it runs
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
}

// What a child that started as root holds once it settled, after `start`
// gave it what root's shell would: "settled" or the refusal, then a line
// for each variable ("env NAME=value"), for descriptors 3 and 57 and for
// its ids and capability sets.
std::string settled_in_child(const std::function<bool()>& start) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(report[1], 1);
    if (!start()) ::_exit(2);
    const auto settled = settle("tamsel_probe");
    std::string said = settled.ok() ? "settled\n" : settled.error() + "\n";
    std::vector<std::string> environment;
    for (char** entry = ::environ; entry && *entry; ++entry) environment.push_back(*entry);
    std::sort(environment.begin(), environment.end());
    for (const std::string& entry : environment) said += "env " + entry + "\n";
    for (const int fd : {3, 57})
      said += "fd " + std::to_string(fd) + (::fcntl(fd, F_GETFD) < 0 ? " closed\n" : " open\n");
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Cap") || line.starts_with("Uid:") || line.starts_with("Gid:"))
        said += line + "\n";
    (void)!::write(1, said.data(), said.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child failed: " + std::to_string(status);
  return said;
}

std::vector<std::string> environment_said(const std::string& said) {
  std::vector<std::string> environment;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("env ")) environment.push_back(line.substr(4));
  return environment;
}

// Root becomes the user wholly, whatever group their home gives: a
// descriptor root held at start is closed (the user's process and what it
// starts cannot read it), every capability set is empty, ambient and
// inheritable included, and a home whose group is root's own is no reason
// to refuse. The environment every program it starts inherits is the
// user's, reset as sudo's env_reset does: nothing of root's shell passes
// (a token, root's PATH, root's runtime folder, bus and temporary folder),
// the user's own runtime folder and bus, the display, the language and the
// program's, the toolkit's and the sanitizer's own variables stay.
// A folder is named for chown only when every step to it, walked as the
// kernel walks it, is a real folder of its own: a ".." after the user's link
// climbs out of what the link leads to, never where the tidied path says.
TEST(ProcessIdentity, AdviceStopsAtTheUsersLinkHoweverThePathIsWritten) {
  tamsel::testing::TempDir dir;
  for (const char* folder :
       {"user", "user/real", "user/real/sub", "root", "root/real", "root/real/sub"})
    dir.mkdir(folder);
  for (const char* folder : {"user", "user/real", "user/real/sub"})
    ASSERT_EQ(::chown((dir.path() / folder).c_str(), kUser, kUser), 0);
  fs::create_directory_symlink(dir.path() / "root/real", dir.path() / "user/to-root");
  ASSERT_EQ(::lchown((dir.path() / "user/to-root").c_str(), kUser, kUser), 0);
  // Root's links: one in root's own folder, as /home to /data/home is, and
  // one put in the user's folder, which the user could have put there.
  fs::create_directory_symlink(dir.path() / "user", dir.path() / "root/to-user");
  fs::create_directory_symlink(dir.path() / "root/real", dir.path() / "user/roots-link");
  ScopedEnv home("HOME", (dir.path() / "user").string());
  struct Case {
    std::string name;
    std::string entry;    // under the temporary folder
    std::string stopper;  // what the reason begins with; "" where the advice stands
  };
  const std::string link = (dir.path() / "user/to-root").string();
  const std::vector<Case> cases = {
      {"the user's own folder", "user/real/sub", ""},
      {"a \"..\" between the user's own folders", "user/real/sub/../sub", ""},
      {"a \".\" on the way", "user/./real/sub", ""},
      {"through the user's link", "user/to-root", link + " is a link"},
      {"a \"..\" after the user's link", "user/to-root/../../user/real", link + " is a link"},
      {"a \"..\" after the user's link, tidied to the user's folder", "user/to-root/../real",
       link + " is a link"},
      {"through root's link in root's folder, outside the home", "root/to-user/real/sub", ""},
      {"root's link in root's folder at the last step", "root/to-user",
       (dir.path() / "root/to-user").string() + " is a link"},
      {"through root's link in the user's folder", "user/roots-link/sub",
       (dir.path() / "user/roots-link").string() + " is a link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stopper = advice_stopper(dir.path().string() + "/" + c.entry, kUser, Advised::chown);
    if (c.stopper.empty()) {
      EXPECT_FALSE(stopper.has_value()) << *stopper;
    } else {
      ASSERT_TRUE(stopper.has_value());
      EXPECT_EQ(stopper->rfind(c.stopper, 0), 0u) << *stopper;
    }
  }
}

// A printed command is pasted into a shell: each folder it names, whatever
// its name holds, is one word that reaches that folder and nothing else,
// and a ".." is named where it lands. Run from a scratch folder, the pasted
// `rm -r` removes the named folder alone and runs nothing else.
TEST(ProcessIdentity, AdviceNamesEachFolderAsOneWordAPastedCommandReaches) {
  const struct {
    const char* name;
    std::string folder;  // made under the sandbox's home
    std::string entry;   // as given to the advice, under the home
  } cases[] = {
      {"plain", "Tamsel", "Tamsel"},
      {"a blank", "My Data", "My Data"},
      {"a command substitution", "d$(touch PWNED)", "d$(touch PWNED)"},
      {"backquotes", "d`touch PWNED`", "d`touch PWNED`"},
      {"a single quote", "it's", "it's"},
      {"a double quote and a backslash", "a\"b\\c", "a\"b\\c"},
      {"a newline", "new\nline", "new\nline"},
      {"a newline then a command", "x\ntouch PWNED", "x\ntouch PWNED"},
      {"a tab and a carriage return", "t\tr\r", "t\tr\r"},
      {"an escape character", "e\x1b[31m", "e\x1b[31m"},
      {"a C1 control", "c\xc2\x9b", "c\xc2\x9b"},
      {"bytes that are not UTF-8", "b\xff\xfe", "b\xff\xfe"},
      {"other scripts", "数据 ünï", "数据 ünï"},
      {"a leading dash", "-rf", "-rf"},
      {"glob and tilde", "*?[a]~", "*?[a]~"},
      {"a semicolon, a pipe, an ampersand", "a;b|c&d", "a;b|c&d"},
      {"a hash", "#x", "#x"},
      {"a \"..\" between the home's folders", "sub", "other/../sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const fs::path home = dir.mkdir("home");
    dir.mkdir("home/other");
    const fs::path scratch = dir.mkdir("scratch");
    const fs::path named = home / c.folder;
    fs::create_directories(named);
    std::ofstream(named / "inside") << "x";
    std::ofstream(home / "keep") << "x";
    ScopedEnv home_env("HOME", home.string());
    EXPECT_TRUE(lands_inside_home(home / c.entry));
    // Advice reaches into the account's home alone: root's, here.
    const auto said = tamsel::testing::with_accounts(
        dir.path() / "passwd", "root:x:0:0:root:" + home.string() + ":/bin/sh\n", [&] {
          const auto word = advised_word(home / c.entry, 0, Advised::chown, 0);
          return word ? *word : "refused: " + word.error();
        });
    if (!said) GTEST_SKIP() << "a password database of the test's own needs root and mounts";
    const std::optional<std::string> word = *said;
    ASSERT_FALSE(word->starts_with("refused: ")) << *word;
    EXPECT_EQ(word->find('\n'), std::string::npos) << *word;
    EXPECT_EQ(word->find('\r'), std::string::npos) << *word;
    const std::string command = "cd " + shell_word(scratch.string()) + " && rm -r " + *word;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl("/bin/bash", "bash", "--norc", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    EXPECT_FALSE(fs::exists(named)) << command;
    EXPECT_TRUE(fs::exists(home / "keep"));
    EXPECT_TRUE(fs::exists(home / "other"));
    EXPECT_TRUE(fs::is_empty(scratch)) << command;
    EXPECT_FALSE(fs::exists(home / "PWNED"));
  }
}

// "Inside the home" is where a path lands, never what its text says: a
// ".." climbs out, a link leads out, the home itself is not inside.
TEST(ProcessIdentity, InsideTheHomeIsWhereAPathLands) {
  tamsel::testing::TempDir dir;
  const fs::path home = dir.mkdir("home");
  dir.mkdir("home/d");
  dir.mkdir("outside");
  fs::create_directory_symlink(dir.path() / "outside", home / "out");
  fs::create_directory_symlink(home / "d", dir.path() / "outside/back");
  ScopedEnv home_env("HOME", home.string());
  const struct {
    const char* name;
    fs::path path;
    bool inside;
  } cases[] = {
      {"a folder of the home", home / "d", true},
      {"not there yet", home / "d/new/deeper", true},
      {"\"..\" that stays inside", home / "d/../d", true},
      {"\"..\" that climbs out", home / "d/../../outside", false},
      {"\"..\" climbing out past the root", home / "d/../../../../../../etc", false},
      {"the home itself", home / "d/..", false},
      {"a link that leads out", home / "out/x", false},
      {"a link outside that leads in", dir.path() / "outside/back/x", true},
      {"relative text far above", fs::path("/etc"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lands_inside_home(c.path), c.inside) << landing(c.path, true);
  }
}

// A command that runs the program as the user is printed only when the
// user can reach and run it, as the kernel judges it: a program in a folder
// only root may enter (a build under /root) would fail "Permission denied",
// so the refusal says why instead.
TEST(ProcessIdentity, ACommandAsTheUserIsPrintedOnlyWhereTheUserCanRunTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's folders and the user's groups need root";
  const struct {
    const char* name;
    mode_t folder_mode;
    gid_t folder_group;
    mode_t file_mode;
    const char* said;
  } cases[] = {
      {"a folder open to all", 0755, 0, 0755, "run it as the user instead: sudo -u nobody prog"},
      {"a folder only root may enter", 0700, 0, 0755,
       "run it as nobody instead (no command is given: nobody cannot run "},
      {"a folder open to the user's group", 0750, kUser, 0755,
       "run it as the user instead: sudo -u nobody prog"},
      {"a program only root may run", 0755, 0, 0700, ": it is not executable by them)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path folder = dir.mkdir("build");
    const fs::path program = dir.write("build/prog", "#!/bin/sh\n");
    ASSERT_EQ(::chown(folder.c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(program.c_str(), c.file_mode), 0);
    // Two users' folders: the refusal advises a run as the first.
    const std::vector<GivenFolder> folders = {{"~/.cache", "/nowhere/a", kUser, kUser},
                                              {"~/.config", "/nowhere/b", 4243, 4243}};
    const Decision decision = decide(folders, "prog", program);
    EXPECT_EQ(decision.kind, Decision::Kind::refuse);
    EXPECT_NE(decision.refusal.find(c.said), std::string::npos) << decision.refusal;
  }
}

// A printed command names the program by its bare name only where sudo's
// search path finds this very file first under it: a folder earlier on that
// path holding another program by the name would have the pasted command
// start that one instead. A file there sudo would not start (not
// executable, a folder) is passed over, as sudo passes it.
TEST(ProcessIdentity, TheProgramIsNamedBareOnlyWhereSudosPathFindsItFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "the system's folders are stood in for by mounts";
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const std::string name = self.filename();
  // What /usr/local/sbin and /usr/local/bin hold by the program's name.
  enum class Holds { nothing, self_link, other_program, not_executable, folder };
  using enum Holds;
  const struct {
    const char* name;
    Holds sbin, bin;
    bool bare;
  } cases[] = {
      {"found by neither", nothing, nothing, false},
      {"this very file found first", self_link, nothing, true},
      {"this very file behind another program by the name", other_program, self_link, false},
      {"this very file behind a file sudo would not start", not_executable, self_link, true},
      {"this very file behind a folder by the name", folder, self_link, true},
      {"another program by the name alone", nothing, other_program, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    std::ifstream system_accounts("/etc/passwd");
    std::stringstream accounts;
    accounts << system_accounts.rdbuf();
    const auto said = tamsel::testing::with_accounts(dir.path() / "passwd", accounts.str(), [&] {
      int index = 0;
      for (const auto& [place, holds] :
           {std::pair{"/usr/local/sbin", c.sbin}, std::pair{"/usr/local/bin", c.bin}}) {
        if (::mount("tmpfs", place, "tmpfs", 0, "mode=0755") != 0) return std::string("mount");
        const fs::path entry = fs::path(place) / name;
        if (holds == self_link) fs::create_symlink(self, entry);
        if (holds == other_program || holds == not_executable) {
          std::ofstream(entry) << "#!/bin/sh\necho another copy " << index << "\n";
          fs::permissions(entry, fs::perms(holds == other_program ? 0755 : 0644));
        }
        if (holds == folder) fs::create_directory(entry);
        ++index;
      }
      return program_word("fallback");
    });
    if (!said) GTEST_SKIP() << "the system's folders are stood in for by mounts";
    EXPECT_EQ(*said, c.bare ? name : shell_word(self.native()));
  }
}

TEST(ProcessIdentity, TheSwitchLeavesNoDescriptorNorCapabilityNorEnvironmentOfRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root switches";
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    gid_t becomes;
    bool own_runtime;  // the runtime folder, bus and TMPDIR given are the user's, else root's
  } cases[] = {
      {"a user the system knows", kUser, kUser, kUser, true},
      {"a user the system knows, in root's runtime folder", kUser, kUser, kUser, false},
      {"a user it does not know, their own group", kUnknown, kUnknownsGroup, kUnknownsGroup, true},
      {"a user it does not know, a home whose group is root's", kUnknown, 0, 0, false},
  };
  tamsel::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path secret = dir.write("secret", "root's only");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const fs::path roots_run = dir.mkdir("roots-run");
  ASSERT_EQ(::chmod(roots_run.c_str(), 0700), 0);
  bus_socket(roots_run / "bus", 0);
  const fs::path shared_tmp = dir.mkdir("tmp");
  ASSERT_EQ(::chmod(shared_tmp.c_str(), 01777), 0);
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer = asan ? asan : "verbosity=0";
  int count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = dir.mkdir("home-" + std::to_string(++count));
    ASSERT_EQ(::chown(home.c_str(), c.owner, c.group), 0);
    const fs::path users_run = dir.mkdir(home.filename().string() + "-run");
    ASSERT_EQ(::chown(users_run.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(users_run.c_str(), 0700), 0);
    bus_socket(users_run / "bus", c.owner);
    const fs::path runtime = c.own_runtime ? users_run : roots_run;
    const std::string bus = "unix:path=" + (runtime / "bus").string();
    const fs::path tmp = c.own_runtime ? shared_tmp : roots_run;
    const std::vector<std::pair<std::string, std::string>> roots_shell = {
        {"PATH", "/root/.pyenv/shims:/root/bin:/usr/bin:/bin"},
        {"ROOT_TOKEN", "rootonlyquokka"},
        {"TF_CLI_CONFIG_FILE", "/root/.terraformrc"},
        {"SUDO_USER", "alice"},
        {"SHELL", "/bin/zsh"},
        {"USER", "root"},
        {"LD_LIBRARY_PATH", "/root/lib"},
        {"XDG_DATA_DIRS", "/root/.local/share/flatpak/exports/share:/usr/share"},
        {"XDG_STATE_HOME", "/root/.local/state"},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        {"TMPDIR", tmp.string()},
        {"DISPLAY", ":7"},
        {"XAUTHORITY", "/root/.Xauthority"},
        {"WAYLAND_DISPLAY", "wayland-1"},
        {"LANG", "de_DE.UTF-8"},
        {"LC_TIME", "en_GB.UTF-8"},
        {"TERM", "xterm-256color"},
        {"TAMSEL_REDUCE_MOTION", "1"},
        {"QT_SCALE_FACTOR", "2"},
        {"ASAN_OPTIONS", sanitizer},
    };
    // What the user's process holds, and nothing else.
    std::vector<std::string> expected = {
        "HOME=" + home.string(),
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "DISPLAY=:7",
        "XAUTHORITY=/root/.Xauthority",
        "WAYLAND_DISPLAY=" + std::string(c.own_runtime ? "" : roots_run.string() + "/") +
            "wayland-1",
        "LANG=de_DE.UTF-8",
        "LC_TIME=en_GB.UTF-8",
        "TERM=xterm-256color",
        "TAMSEL_REDUCE_MOTION=1",
        "QT_SCALE_FACTOR=2",
        "ASAN_OPTIONS=" + sanitizer,
        // Root's own folder goes, the system's stays.
        "XDG_DATA_DIRS=/usr/share",
    };
    if (c.own_runtime)
      for (const std::string& kept : {"XDG_RUNTIME_DIR=" + runtime.string(),
                                      "DBUS_SESSION_BUS_ADDRESS=" + bus, "TMPDIR=" + tmp.string()})
        expected.push_back(kept);
    if (const struct passwd* account = ::getpwuid(c.owner))
      for (const std::string& kept :
           {"USER=" + std::string(account->pw_name), "LOGNAME=" + std::string(account->pw_name),
            "SHELL=" + std::string(account->pw_shell)})
        expected.push_back(kept);
    std::sort(expected.begin(), expected.end());
    const std::string said = settled_in_child([&] {
      const int held = ::open(secret.c_str(), O_RDONLY);
      if (held < 0 || ::dup2(held, 3) < 0 || ::dup2(held, 57) < 0) return false;
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct caps[2]{};
      ::syscall(SYS_capget, &header, caps);
      caps[0].inheritable |= 1u << CAP_NET_BIND_SERVICE;
      if (::syscall(SYS_capset, &header, caps) != 0 ||
          ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0)
        return false;
      ::clearenv();
      ::setenv("HOME", home.c_str(), 1);
      for (const auto& [name, value] : roots_shell) ::setenv(name.c_str(), value.c_str(), 1);
      return true;
    });
    const std::string uid = std::to_string(c.owner), gid = std::to_string(c.becomes);
    for (const std::string& line :
         {std::string("settled"), std::string("fd 3 closed"), std::string("fd 57 closed"),
          "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid,
          "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid,
          std::string("CapInh:\t0000000000000000"), std::string("CapPrm:\t0000000000000000"),
          std::string("CapEff:\t0000000000000000"), std::string("CapAmb:\t0000000000000000")})
      EXPECT_NE(said.find(line + "\n"), std::string::npos) << line << "\n" << said;
    EXPECT_EQ(environment_said(said), expected);
  }
}

// What the process holds of the terminal `terminal` (its device number)
// whose session `roots_session` is: its session and tty_nr, its standard
// descriptors, whether /dev/tty or the terminal's own name open, and
// whether a character pushed with TIOCSTI on any of them is taken.
std::string terminal_hold(const std::string& who, pid_t roots_session, dev_t terminal,
                          const std::string& terminal_name) {
  std::string said;
  std::ifstream stat("/proc/self/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  std::string state;
  long ppid = 0, group = 0, session = 0, tty_nr = -1;
  fields >> state >> ppid >> group >> session >> tty_nr;
  said += who + " uid " + std::to_string(::getuid()) + "\n";
  said += who + " session " + (session == roots_session ? "root's" : "its own") + "\n";
  said += who + " tty_nr " + std::to_string(tty_nr) + "\n";
  std::vector<int> pushed_on;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    const int number = std::atoi(fd.path().filename().c_str());
    if (::fstat(number, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == terminal)
      said += who + " holds the terminal at " + std::to_string(number) + "\n";
    pushed_on.push_back(number);
  }
  for (int fd = 0; fd < 3; ++fd)
    if (::isatty(fd)) said += who + " fd " + std::to_string(fd) + " is a terminal\n";
  for (const std::string& path : {std::string("/dev/tty"), terminal_name}) {
    const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (opened >= 0) {
      said += who + " opens " + path + "\n";
      pushed_on.push_back(opened);
    }
  }
  for (const int fd : pushed_on) {
    const char pushed = '!';
    if (::ioctl(fd, TIOCSTI, &pushed) == 0)
      said += who + " pushed into the terminal by " + std::to_string(fd) + "\n";
  }
  return said;
}

// Root's terminal stays root's when root becomes the user: a root shell's
// job (its own process group, in the foreground of root's terminal, a pty
// of root's alone) settles over the user's home, and neither the process
// nor a child it starts is in root's session, has a controlling terminal,
// holds the terminal at any descriptor, can open it or push a character
// into root's input, however the job's standard descriptors were given.
// What it writes to a standard descriptor that was the terminal still
// shows there, its exit status is the job's, and Ctrl+C, SIGTERM and
// SIGHUP to the job end it as they would have.
TEST(ProcessIdentity, TheSwitchLeavesRootsTerminalWithRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root switches";
  enum class End { exits, ctrl_c, sigterm, sighup, user_stops };
  const struct {
    const char* name;
    bool terminal[3];  // which standard descriptors are the terminal, the rest /dev/null
    End end;
    int status;  // as waitpid reports the job's end
  } cases[] = {
      {"every standard descriptor the terminal, exits with 7",
       {true, true, true},
       End::exits,
       7 << 8},
      {"every standard descriptor the terminal, Ctrl+C", {true, true, true}, End::ctrl_c, SIGINT},
      {"the controlling terminal alone, SIGTERM", {false, false, false}, End::sigterm, SIGTERM},
      {"standard input the terminal, SIGHUP", {true, false, false}, End::sighup, SIGHUP},
      {"standard output and error the terminal, exits with 0", {false, true, true}, End::exits, 0},
      // The user's own stop gives root's shell the terminal back, and root's
      // Ctrl+C still ends the job once it goes on.
      {"the user stops their process, root's shell goes on with it, Ctrl+C",
       {true, true, true},
       End::user_stops,
       SIGINT},
  };
  tamsel::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path home = dir.mkdir("home");
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  const fs::path socket_path = dir.path() / "report";
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);
  bool tiocsti_refused = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Root's terminal: a pty of root's alone; no line editing or echo, so
    // what is pushed is there to read at once, and Ctrl+C signals.
    const auto [master, terminal_name] = tamsel::testing::open_test_terminal();
    ASSERT_GE(master, 0);
    ASSERT_EQ(::chown(terminal_name.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(terminal_name.c_str(), 0600), 0);
    struct stat terminal_stat {};
    ASSERT_EQ(::stat(terminal_name.c_str(), &terminal_stat), 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The shell: leads the terminal's session, tries a push of the user's
    // own first (the kernel may refuse every push to users), then runs the
    // job and says how it ended and what came to the terminal's input.
    const pid_t shell = ::fork();
    if (shell == 0) {
      const auto say = [&](const std::string& line) {
        (void)!::write(report[1], line.data(), line.size());
      };
      // Ctrl+C keeps what was pushed before it.
      const int terminal = tamsel::testing::lead_session_on(terminal_name, NOFLSH, true);
      const pid_t control = ::fork();
      if (control == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
          ::_exit(30);
        const int own = ::open("/dev/tty", O_RDWR);
        const char pushed = '!';
        ::_exit(own >= 0 && ::ioctl(own, TIOCSTI, &pushed) == 0 ? 0 : errno);
      }
      int status = 0;
      ::waitpid(control, &status, 0);
      int waiting = 0;
      ::ioctl(terminal, FIONREAD, &waiting);
      say("control " + std::string(waiting > 0 ? "pushed" : std::strerror(WEXITSTATUS(status))) +
          "\n");
      ::tcflush(terminal, TCIFLUSH);
      const pid_t roots_session = ::getsid(0);
      const pid_t job = ::fork();
      if (job == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(terminal, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(c.terminal[fd] ? terminal : null, fd);
        ::clearenv();
        ::setenv("HOME", home.c_str(), 1);
        const auto settled = settle("tamsel_probe");
        if (!settled.ok()) {
          std::fprintf(stderr, "%s\n", settled.error().c_str());
          ::_exit(40);
        }
        const int back = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(back, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
          ::_exit(41);
        const auto tell = [back](const std::string& line) {
          (void)!::write(back, line.data(), line.size());
        };
        tell(terminal_hold("process", roots_session, terminal_stat.st_rdev, terminal_name));
        tell("pid " + std::to_string(::getpid()) + "\n");
        const pid_t started = ::fork();
        if (started == 0) {
          tell(terminal_hold("child", roots_session, terminal_stat.st_rdev, terminal_name));
          ::_exit(0);
        }
        ::waitpid(started, nullptr, 0);
        (void)!::write(1, "to standard output\n", 19);
        (void)!::write(2, "to standard error\n", 18);
        tell("ready\n");
        if (c.end == End::exits) ::_exit(c.status >> 8);
        for (;;) ::pause();
      }
      say("job " + std::to_string(job) + "\n");
      if (c.end == End::user_stops) {
        ::waitpid(job, &status, WUNTRACED);
        say(std::string("stop ") + (WIFSTOPPED(status) ? "stopped" : "ended") + "\n");
        // As `fg` does.
        ::kill(-job, SIGCONT);
      }
      ::waitpid(job, &status, 0);
      ::ioctl(terminal, FIONREAD, &waiting);
      say("ended " + std::to_string(status) + "\ninput " + std::to_string(waiting) + "\n");
      ::_exit(0);
    }
    ::close(report[1]);
    std::string shell_said;
    const auto shell_line = [&](const std::string& start) {
      char byte;
      while (shell_said.find(start) == std::string::npos ||
             shell_said.find('\n', shell_said.find(start)) == std::string::npos) {
        if (::read(report[0], &byte, 1) != 1) return std::string();
        shell_said += byte;
      }
      const std::size_t at = shell_said.find(start) + start.size();
      return shell_said.substr(at, shell_said.find('\n', at) - at);
    };
    const std::string control = shell_line("control ");
    const pid_t job = std::atoi(shell_line("job ").c_str());
    ASSERT_GT(job, 0) << shell_said;
    // A bound for a job that never reports, never a pace.
    pollfd incoming{listening, POLLIN, 0};
    ASSERT_EQ(::poll(&incoming, 1, 60000), 1) << shell_said;
    const int told = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(told, 0);
    std::string job_said;
    char buffer[4096];
    while (job_said.find("ready\n") == std::string::npos) {
      const ssize_t n = ::read(told, buffer, sizeof buffer);
      if (n <= 0) break;
      job_said.append(buffer, static_cast<std::size_t>(n));
    }
    switch (c.end) {
      case End::exits:
        break;
      case End::ctrl_c:
        ASSERT_EQ(::write(master, "\x03", 1), 1);
        break;
      case End::sigterm:
        ::kill(job, SIGTERM);
        break;
      case End::sighup:
        ::kill(job, SIGHUP);
        break;
      case End::user_stops: {
        const std::size_t at = job_said.find("pid ");
        ASSERT_NE(at, std::string::npos) << job_said;
        ASSERT_EQ(::kill(std::atoi(job_said.c_str() + at + 4), SIGSTOP), 0);
        // A bound for a shell that never has its terminal back, never a pace.
        pollfd back{report[0], POLLIN, 0};
        ASSERT_EQ(::poll(&back, 1, 60000), 1) << "the user's stopped process holds root's terminal";
        EXPECT_EQ(shell_line("stop "), "stopped") << shell_said;
        ASSERT_EQ(::write(master, "\x03", 1), 1);
        break;
      }
    }
    for (ssize_t n; (n = ::read(told, buffer, sizeof buffer)) > 0;)
      job_said.append(buffer, static_cast<std::size_t>(n));
    ::close(told);
    const std::string ended = shell_line("ended ");
    const std::string input = shell_line("input ");
    ::close(report[0]);
    ::waitpid(shell, nullptr, 0);
    // Once every holder has closed it, the terminal's output is read to
    // its end.
    std::string shown;
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);

    const std::string user = std::to_string(kUser);
    std::string expected;
    for (const std::string who : {"process", "child"})
      expected += who + " uid " + user + "\n" + who + " session its own\n" + who + " tty_nr 0\n";
    expected += "ready\n";
    std::string lines;
    for (const std::string who : {"process", "child"}) {
      std::istringstream said(job_said);
      for (std::string line; std::getline(said, line);)
        if (line.starts_with(who + " ")) lines += line + "\n";
    }
    EXPECT_EQ(lines + "ready\n", expected) << job_said;
    EXPECT_EQ(ended, std::to_string(c.status)) << shell_said;
    EXPECT_EQ(shown.find("to standard output\n") != std::string::npos, c.terminal[1]) << shown;
    EXPECT_EQ(shown.find("to standard error\n") != std::string::npos, c.terminal[2]) << shown;
    if (control == "pushed")
      EXPECT_EQ(input, "0") << "the user pushed input into root's terminal";
    else
      tiocsti_refused = true;
    if (control != "pushed") {
      EXPECT_EQ(control.find("pushed"), std::string::npos);
    }
  }
  ::close(listening);
  if (tiocsti_refused)
    GTEST_SKIP() << "this kernel refuses TIOCSTI to users (dev.tty.legacy_tiocsti=0): the push "
                    "rows rest on the terminal checks alone";
}

// Root's shell runs `tamsel_probe … 2>&1 | cat` as one job (one process
// group in the terminal's foreground) over the user's home, and the user
// stops their own process: the whole job stops, the other side of the pipe
// too, so root's shell has its prompt at once as with a plain run; `fg`
// goes on with every part of it, and root's Ctrl+C then ends it.
TEST(ProcessIdentity, TheUsersStopStopsRootsWholePipedJob) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root switches";
  // The relay asks the terminal whose the foreground is: without /proc
  // (not mounted in a container, hidden by a mount) it still stops the
  // whole job.
  const struct {
    const char* name;
    bool proc_hidden;
  } cases[] = {
      {"with /proc", false},
      {"/proc not mounted for the program", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path home = dir.mkdir("home");
    ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
    const auto [master, terminal_name] = tamsel::testing::open_test_terminal();
    ASSERT_GE(master, 0);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t shell = ::fork();
    if (shell == 0) {
      const auto say = [&](const std::string& line) {
        (void)!::write(report[1], line.data(), line.size());
      };
      const int terminal = tamsel::testing::lead_session_on(terminal_name);
      int pipe_between[2];
      if (::pipe(pipe_between) != 0) ::_exit(22);
      // The program, first in the pipe: its job's group leader.
      const pid_t program = ::fork();
      if (program == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(terminal, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::dup2(terminal, 0);
        ::dup2(pipe_between[1], 1);
        ::dup2(pipe_between[1], 2);
        for (const int fd : {pipe_between[0], pipe_between[1], terminal}) ::close(fd);
        ::clearenv();
        ::setenv("HOME", home.c_str(), 1);
        if (c.proc_hidden && (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0))
          ::_exit(41);
        if (!settle("tamsel_probe").ok()) ::_exit(40);
        std::printf("pid %d\n", static_cast<int>(::getpid()));
        std::fflush(stdout);
        for (;;) ::pause();
      }
      ::setpgid(program, program);
      // `cat`, the pipe's other side, in the same job.
      const pid_t cat = ::fork();
      if (cat == 0) {
        ::setpgid(0, program);
        ::dup2(pipe_between[0], 0);
        ::dup2(terminal, 1);
        for (const int fd : {pipe_between[0], pipe_between[1], terminal}) ::close(fd);
        ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::setpgid(cat, program);
      ::close(pipe_between[0]);
      ::close(pipe_between[1]);
      say("job " + std::to_string(program) + "\n");
      // The shell has its prompt back once every part of the job stopped.
      int stopped = 0, status = 0;
      while (stopped < 2 && ::waitpid(-program, &status, WUNTRACED) > 0)
        if (WIFSTOPPED(status)) ++stopped;
      say(stopped == 2 ? "prompt\n" : "ended while running\n");
      // As `fg` does.
      ::tcsetpgrp(terminal, program);
      ::kill(-program, SIGCONT);
      say("continued\n");
      std::string ended;
      for (pid_t part; (part = ::waitpid(-program, &status, 0)) > 0;)
        if (part == program)
          ended = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit";
      say("ended " + ended + "\n");
      ::_exit(0);
    }
    ::close(report[1]);
    std::string shell_said;
    pid_t users = 0;
    // However the test ends, nothing of the job is left behind.
    struct Ender {
      std::function<void()> end;
      ~Ender() { end(); }
    } ender{[&] {
      const std::size_t at = shell_said.find("job ");
      if (at != std::string::npos) ::kill(-std::atoi(shell_said.c_str() + at + 4), SIGKILL);
      if (users > 0) ::kill(users, SIGKILL);
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
      ::close(report[0]);
      ::close(master);
    }};
    const auto shell_line = [&](const std::string& line) {
      char byte;
      while (shell_said.find(line) == std::string::npos) {
        // A bound for a shell that never says it, never a pace.
        pollfd ready{report[0], POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1 || ::read(report[0], &byte, 1) != 1) return false;
        shell_said += byte;
      }
      return true;
    };
    // What cat shows on root's terminal: the user's process names itself.
    std::string shown;
    char buffer[256];
    while (shown.find('\n', shown.find("pid ")) == std::string::npos) {
      pollfd ready{master, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, 60000), 1) << shown;
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    users = std::atoi(shown.c_str() + shown.find("pid ") + 4);
    ASSERT_GT(users, 0) << shown;
    ASSERT_TRUE(shell_line("job ")) << shell_said;
    ASSERT_EQ(::kill(users, SIGSTOP), 0);
    ASSERT_TRUE(shell_line("prompt\n")) << "root's prompt stays away: " << shell_said;
    ASSERT_TRUE(shell_line("continued\n")) << shell_said;
    // The user's process goes on with the job before Ctrl+C reaches it.
    for (int tries = 0; tries < 6000; ++tries) {
      std::ifstream status("/proc/" + std::to_string(users) + "/stat");
      std::string text;
      std::getline(status, text);
      if (text.empty() || text.substr(text.rfind(')') + 2, 1) != "T") break;
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    EXPECT_TRUE(shell_line("ended signal " + std::to_string(SIGINT) + "\n")) << shell_said;
  }
}

// What root gave that would have the user's process load or read files of
// root's choosing is not kept, whatever list it came by: the loader's, the
// C library's and other runtimes' variables are never kept; the locale,
// terminal and time zone are kept as names, not as files (sudo's
// env_check); the toolkit's are kept but for those naming a place to load
// plugins, fonts or keyboard maps from.
TEST(ProcessIdentity, TheSwitchKeepsNoVariableThatHasTheUserLoadWhatRootChose) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root switches";
  tamsel::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const fs::path home = dir.mkdir("home");
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  // Folders of data and settings: root's own (0755, yet in no system
  // folder's place), one anyone may write in, and a link of root's in it
  // to the system's.
  const std::string roots = dir.mkdir("roots-share").string();
  const std::string shared = dir.mkdir("shared").string();
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/share";
  ASSERT_EQ(::symlink("/usr/share", link.c_str()), 0);
  const struct {
    std::string name;
    std::string value;
    bool kept;
    std::string becomes = {};  // the value kept, when not as given
  } cases[] = {
      {"LD_PRELOAD", "/root/hook.so", false},
      {"LD_LIBRARY_PATH", "/root/lib", false},
      {"LD_AUDIT", "/root/audit.so", false},
      {"PYTHONPATH", "/root/py", false},
      {"PERL5LIB", "/root/perl", false},
      {"GCONV_PATH", "/root/gconv", false},
      {"LOCPATH", "/root/locale", false},
      {"NLSPATH", "/root/nls/%N", false},
      {"HOSTALIASES", "/root/hosts", false},
      {"RES_OPTIONS", "ndots:9", false},
      {"GIO_EXTRA_MODULES", "/root/gio", false},
      {"GTK_PATH", "/root/gtk", false},
      {"FONTCONFIG_FILE", "/root/fonts.conf", false},
      {"QML2_IMPORT_PATH", "/root/qml", false},
      {"QT_PLUGIN_PATH", "/root/qt/plugins", false},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", "/root/qt/platforms", false},
      {"QT_QPA_PLATFORM_PLUGIN_PATH", "platforms", false},
      {"QT_QPA_FONTDIR", "/root/fonts", false},
      {"QT_XKB_CONFIG_ROOT", "/root/xkb", false},
      {"QT_LOGGING_CONF", "/root/qtlogging.ini", false},
      {"QT_QPA_PLATFORM", "offscreen", true},
      {"QT_QPA_PLATFORMTHEME", "gtk3", true},
      {"QT_SCREEN_SCALE_FACTORS", "eDP-1=2;HDMI-1=1", true},
      {"QT_STYLE_OVERRIDE", "Fusion", true},
      {"LANG", "de_DE.UTF-8", true},
      {"LANG", "/root/locale/xx", false},
      {"LANGUAGE", "de:en", true},
      {"LANGUAGE", "../../root/de", false},
      {"LC_MESSAGES", "/root/messages", false},
      {"LC_ALL", "C.UTF-8", true},
      {"LC_CTYPE", "%s%n", false},
      {"TERM", "xterm-256color", true},
      {"TERM", "../../root/terminfo/x", false},
      {"TERM", "", true},
      {"TZ", "Europe/Berlin", true},
      {"TZ", ":Europe/Berlin", true},
      {"TZ", ":/usr/share/zoneinfo/Asia/Tokyo", true},
      {"TZ", "/root/zone", false},
      {"TZ", "/usr/share/zoneinfo/../../../root/zone", false},
      {"TZ", "../../root/zone", false},
      {"TAMSEL_REDUCE_MOTION", "1", true},
      // What the desktop session names itself by, and so what Qt's and
      // GTK's themes, the cursor, scale and input method follow: kept as
      // names; a place named instead goes.
      {"XDG_CURRENT_DESKTOP", "KDE", true},
      {"KDE_SESSION_VERSION", "5", true},
      {"KDE_FULL_SESSION", "true", true},
      {"KDE_SESSION_UID", "1000", true},
      {"KDE_APPLICATIONS_AS_SCOPE", "1", true},
      {"PLASMA_USE_QT_SCALING", "1", true},
      {"DESKTOP_SESSION", "plasma", true},
      {"DESKTOP_SESSION", "/usr/share/xsessions/plasma", false},
      {"GDMSESSION", "ubuntu", true},
      {"XDG_SESSION_DESKTOP", "KDE", true},
      {"XDG_SESSION_CLASS", "user", true},
      {"XDG_SEAT", "seat0", true},
      {"XDG_VTNR", "2", true},
      {"XDG_MENU_PREFIX", "plasma-", true},
      {"GNOME_DESKTOP_SESSION_ID", "this-is-deprecated", true},
      {"GNOME_SHELL_SESSION_MODE", "ubuntu", true},
      {"MATE_DESKTOP_SESSION_ID", "this-is-deprecated", true},
      {"GTK_THEME", "Adwaita:dark", true},
      {"GTK_THEME", "/root/.themes/x", false},
      {"XCURSOR_THEME", "breeze_cursors", true},
      {"XCURSOR_THEME", "../../root/.icons/x", false},
      {"XCURSOR_SIZE", "24", true},
      {"QT_AUTO_SCREEN_SCALE_FACTOR", "1", true},
      {"QT_SCALE_FACTOR", "1.5", true},
      {"GDK_SCALE", "2", true},
      {"GDK_DPI_SCALE", "0.5", true},
      {"GDK_BACKEND", "x11", true},
      {"XMODIFIERS", "@im=fcitx", true},
      {"QT_IM_MODULE", "fcitx", true},
      {"GTK_IM_MODULE", "fcitx", true},
      {"SDL_IM_MODULE", "fcitx", true},
      // Places to load code, themes or settings from, and names of a
      // session that may be root's: never kept.
      {"XCURSOR_PATH", "/root/.icons", false},
      {"KDEDIRS", "/root/kde", false},
      {"KDEHOME", "/root/.kde", false},
      {"GTK_MODULES", "gail:atk-bridge", false},
      {"GTK_IM_MODULE_FILE", "/root/immodules.cache", false},
      {"GTK2_RC_FILES", "/root/.gtkrc-2.0", false},
      {"SESSION_MANAGER", "local/host:@/tmp/.ICE-unix/9,unix/host:/tmp/.ICE-unix/9", false},
      {"XDG_SESSION_ID", "3", false},
      {"XDG_SESSION_PATH", "/org/freedesktop/DisplayManager/Session0", false},
      {"XDG_SEAT_PATH", "/org/freedesktop/DisplayManager/Seat0", false},
      // Where data and settings are loaded from: only the system's own
      // folders, root's and written by nobody else, in their order.
      {"XDG_CONFIG_DIRS", "/etc/xdg/xdg-plasma:/etc/xdg", true},
      {"XDG_DATA_DIRS", "/usr/local/share:/usr/share", true},
      {"XDG_DATA_DIRS", "/root/.local/share/flatpak/exports/share:/usr/share", true, "/usr/share"},
      {"XDG_DATA_DIRS", roots + ":/usr/share:" + shared, true, "/usr/share"},
      {"XDG_CONFIG_DIRS", "/root/.config/xdg", false},
      {"XDG_DATA_DIRS", link, false},
      {"XDG_DATA_DIRS", shared + "/../../../usr/share", false},
      {"XDG_DATA_DIRS", "usr/share", false},
  };
  // Each variable is decided by its own name and value: one switch takes a
  // round of rows whose names differ, so the table costs a switch per value
  // a name is given, not one per row.
  using Row = decltype(&cases[0]);
  std::vector<std::vector<Row>> rounds;
  for (const auto& c : cases) {
    auto round = std::find_if(rounds.begin(), rounds.end(), [&](const auto& taken) {
      return std::none_of(taken.begin(), taken.end(), [&](Row t) { return t->name == c.name; });
    });
    if (round == rounds.end()) round = rounds.emplace(rounds.end());
    round->push_back(&c);
  }
  std::map<Row, std::string> said_for;
  for (const auto& round : rounds) {
    const std::string said = settled_in_child([&] {
      ::clearenv();
      ::setenv("HOME", home.c_str(), 1);
      for (Row c : round)
        if (::setenv(c->name.c_str(), c->value.c_str(), 1) != 0) return false;
      return true;
    });
    for (Row c : round) said_for[c] = said;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    const std::string& said = said_for[&c];
    ASSERT_TRUE(said.starts_with("settled\n")) << said;
    const auto environment = environment_said(said);
    const std::string kept_as = c.name + "=" + (c.becomes.empty() ? c.value : c.becomes);
    const bool kept =
        std::find(environment.begin(), environment.end(), kept_as) != environment.end();
    EXPECT_EQ(kept, c.kept) << said;
    const auto named = [&](const std::string& entry) { return entry.starts_with(c.name + "="); };
    if (!c.kept) {
      EXPECT_EQ(std::count_if(environment.begin(), environment.end(), named), 0) << said;
    }
  }
}

}  // namespace
}  // namespace tamsel::process_identity
