#include "persistent_index/index_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/persistent_index/index_test_support.h"
#include "core/support/sqlite_busy_waiters.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "support/accounts.h"
#include "support/give_back.h"
#include "support/process_identity.h"
#include "support/reachable.h"
#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::tamsel::testing::ScopedEnv;
using ::tamsel::testing::TempDir;

// The give-back command as the user's process finds its program ("+" and
// the command), or why it finds none ("-" and the reason): from a checkout
// only root may enter, the process, the user's by then, cannot see it.
std::string give_back_as_found() {
  const auto give = give_back::command("", true);
  return give ? "+" + *give : "-" + give.error();
}

std::string take_first_line(std::string& text) {
  const std::size_t end = text.find('\n');
  std::string first = text.substr(0, end);
  text.erase(0, end == std::string::npos ? text.size() : end + 1);
  return first;
}

// Advice ending "make it yours again: {give}PATH", as the program told it
// where it found itself, and as it tells it where it could not.
std::string with_give_back(std::string advice, const std::string& found) {
  const std::string_view ask = "make it yours again: {give}";
  const std::size_t at = advice.find(ask);
  if (at == std::string::npos) return advice;
  if (found.starts_with("+")) return advice.replace(at + ask.size() - 6, 6, found.substr(1));
  return advice.substr(0, at) + "only root can give it back to you (no command is given: " +
         found.substr(1) + ")";
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The per-user data folder below the home.
#ifdef __APPLE__
constexpr const char* kDataFolder = "Library/Application Support/Tamsel";
#else
constexpr const char* kDataFolder = ".local/share/Tamsel";
#endif

// Every case runs with its own HOME and temporary folder, so neither the real
// home nor the shared temporary folder is touched.
struct PathSandbox {
  TempDir home, tmp;
  ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
};

TEST(DefaultIndexPath, EnvironmentOverrideIsReturnedUnchangedWithoutTouchingDisk) {
  PathSandbox box;
  ScopedEnv home("HOME", box.home.path().string());
  ScopedEnv index("TAMSEL_INDEX_PATH", "relative/../odd path/x.db");
  EXPECT_EQ(default_index_path(), fs::path("relative/../odd path/x.db"));
  EXPECT_TRUE(fs::is_empty(box.home.path()));
  EXPECT_FALSE(fs::exists("relative"));
}

// A path the command line gives comes before TAMSEL_INDEX_PATH and the
// default folder, for readers and writers alike, as given; an empty one
// takes it back.
TEST(DefaultIndexPath, TheGivenPathComesFirstUntilTakenBack) {
  PathSandbox box;
  ScopedEnv home("HOME", box.home.path().string());
  struct Case {
    std::optional<std::string> environment;
    fs::path given;
    fs::path expected;
  };
  const fs::path fallback = box.home.path() / kDataFolder / "index.sqlite";
  const Case cases[] = {
      {std::nullopt, "relative/../odd path/given.db", "relative/../odd path/given.db"},
      {"/from/the/environment.db", "/given.db", "/given.db"},
      {"/from/the/environment.db", "", "/from/the/environment.db"},
      {std::nullopt, "", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string() + " over " + c.environment.value_or("none"));
    ScopedEnv index("TAMSEL_INDEX_PATH", c.environment);
    use_given_index_path(c.given);
    EXPECT_EQ(existing_default_index_path(), c.expected);
    EXPECT_EQ(default_index_path(), c.expected);
    EXPECT_EQ(given_index_path(), c.given.empty() ? std::nullopt : std::optional(c.given));
    use_given_index_path({});
  }
  EXPECT_FALSE(fs::exists("relative"));
}

TEST(DefaultIndexPath, HomeCandidateIsCreatedPrivateAndTestedWithoutLeftovers) {
  struct Case {
    const char* name;
    std::optional<std::string> index_env;  // an empty value counts as unset
  };
  const Case cases[] = {{"unset", std::nullopt}, {"empty", std::string()}};
  for (const auto& c : cases) {
    PathSandbox box;
    ScopedEnv home("HOME", box.home.path().string());
    ScopedEnv index("TAMSEL_INDEX_PATH", c.index_env);
    const fs::path folder = box.home.path() / kDataFolder;
    EXPECT_EQ(default_index_path(), folder / "index.sqlite") << c.name;
    EXPECT_TRUE(fs::is_directory(folder)) << c.name;
    EXPECT_EQ(mode_of(folder), 0700u) << c.name;
    EXPECT_FALSE(fs::exists(folder / ".tamsel-write-test")) << c.name;
    EXPECT_FALSE(fs::exists(folder / "index.sqlite")) << c.name;
  }
}

#ifndef __APPLE__
// Linux keeps per-user data where the XDG base directory rule says; a
// relative XDG_DATA_HOME is ignored.
TEST(DefaultIndexPath, XdgDataHomeWhenAbsolute) {
  struct Case {
    const char* name;
    std::optional<std::string> data_home;  // relative to the sandbox's tmp when absolute
    bool absolute;
  };
  const Case cases[] = {{"absolute", std::string("data"), true},
                        {"absolute, not UTF-8", std::string("d\xff\xfe"), true},
                        {"relative", std::string("data"), false},
                        {"empty", std::string(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSandbox box;
    ScopedEnv home("HOME", box.home.path().string());
    ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME",
                   c.absolute ? (box.tmp.path() / *c.data_home).string() : *c.data_home);
    const fs::path expected = c.absolute ? box.tmp.path() / *c.data_home / "Tamsel" / "index.sqlite"
                                         : box.home.path() / ".local/share/Tamsel/index.sqlite";
    EXPECT_EQ(default_index_path(), expected);
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  }
}
#endif

TEST(DefaultIndexPath, WithoutAnAbsoluteHomeTheAccountsHomeIsUsed) {
  // Read without touching the disk: the account's real home is not a sandbox.
  struct passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const fs::path expected = fs::path(account->pw_dir) / kDataFolder;
  const std::optional<std::string> homes[] = {std::nullopt, std::string(), std::string("rel")};
  for (const auto& value : homes) {
    SCOPED_TRACE(value.value_or("unset"));
    PathSandbox box;
    ScopedEnv home("HOME", value);
    EXPECT_EQ(default_index_folder(), expected);
  }
}

TEST(DefaultIndexPath, UnusableHomeFallsBackToPerUserTemporaryFolderWithoutCreatingIt) {
  PathSandbox box;
  // A home that is a regular file: nothing can be created below it.
  const fs::path file_home = box.home.write("not-a-folder", "x");
  ScopedEnv home("HOME", file_home.string());
  ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
  const fs::path expected =
      box.tmp.path() / ("Tamsel-" + std::to_string(::geteuid())) / "index.sqlite";
  EXPECT_EQ(temporary_index_folder() / "index.sqlite", expected);
  EXPECT_EQ(default_index_path(), expected);
  EXPECT_FALSE(fs::exists(expected.parent_path()));
}

// A home that is not there (an account whose home was never made, root
// given its name in HOME) is never made, nor anything above or in it: the
// index goes to the per-user temporary folder, for readers and the writer
// alike, however the data folder points into the missing home.
TEST(DefaultIndexPath, AMissingHomeIsNeverMadeAndTheIndexGoesToTheTemporaryFolder) {
  const struct {
    const char* name;
    const char* home;       // below the sandbox's folder
    const char* data_home;  // XDG_DATA_HOME below the sandbox's folder, or none
  } cases[] = {
      {"the home missing", "newuser", nullptr},
      {"the home and the folder above it missing", "homes/newuser", nullptr},
      {"the data folder inside the missing home", "newuser", "newuser/.data"},
      {"the home written with a trailing slash", "newuser/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSandbox box;
    ScopedEnv home("HOME", (box.home.path() / c.home).string());
    ScopedEnv data("XDG_DATA_HOME", c.data_home ? std::optional<std::string>(
                                                      (box.home.path() / c.data_home).string())
                                                : std::nullopt);
    ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
    const fs::path fallback =
        box.tmp.path() / ("Tamsel-" + std::to_string(::geteuid())) / "index.sqlite";
    EXPECT_EQ(existing_default_index_path(), fallback);
    EXPECT_EQ(default_index_path(), fallback);
    auto connection = open_index_for_write(default_index_path());
    EXPECT_TRUE(connection.ok()) << connection.error().message;
    EXPECT_TRUE(fs::is_empty(box.home.path()));
  }
}

// Every mode finds the index where a refresh puts it: the writer's answer
// and the reader's agree before the first refresh (where it will be), and
// after it (where it is). Only a home with no room for the folder sends it
// to the temporary folder; a folder there that cannot be used stays the
// index's, every opening refuses it, and no second index is started.
// Run as a user, whose rights the folders' modes limit.
TEST(DefaultIndexPath, EveryModeFindsTheIndexWhereTheRefreshPutIt) {
  constexpr uid_t kUser = 4242;
  enum class Where { home, fallback, refused };
  const struct {
    const char* name;
    std::function<void(const fs::path& home)> make;
    Where where;
  } cases[] = {
      {"the default folder not made yet", [](const fs::path&) {}, Where::home},
      {"a link to a folder that cannot be entered",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::create_directory(home / "closed");
         fs::create_directory_symlink(home / "closed", home / kDataFolder);
         fs::permissions(home / "closed", fs::perms::owner_read | fs::perms::owner_write);
       },
       Where::refused},
      {"a link that leads nowhere, its disk away",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::create_directory_symlink(home / "unmounted/Tamsel", home / kDataFolder);
       },
       Where::refused},
      {"a folder that cannot be written",
       [](const fs::path& home) {
         fs::create_directories(home / kDataFolder);
         fs::permissions(home / kDataFolder, fs::perms::owner_read | fs::perms::owner_exec);
       },
       Where::refused},
      {"a file in its place",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         std::ofstream(home / kDataFolder) << "x";
       },
       Where::refused},
      {"a folder above it that cannot be entered",
       [](const fs::path& home) {
         fs::create_directories(home / kDataFolder);
         fs::permissions(home / ".local", fs::perms::owner_read | fs::perms::owner_write);
       },
       Where::refused},
      {"a folder above it that cannot be written",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/share");
         fs::permissions(home / ".local/share", fs::perms::owner_read | fs::perms::owner_exec);
       },
       Where::fallback},
      {"a file above it", [](const fs::path& home) { std::ofstream(home / ".local") << "x"; },
       Where::fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSandbox box;
    ScopedEnv home("HOME", box.home.path().string());
    ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
    ASSERT_EQ(::chmod(box.tmp.path().c_str(), 01777), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::geteuid() == 0 &&
          (::chown(box.home.path().c_str(), kUser, kUser) != 0 ||
           !tamsel::testing::become_user(kUser, kUser)))
        ::_exit(10);
      c.make(box.home.path());
      const fs::path expected = c.where == Where::fallback
                                    ? temporary_index_folder() / "index.sqlite"
                                    : box.home.path() / kDataFolder / "index.sqlite";
      // Before the first refresh a reader names where a writer will put it.
      if (existing_default_index_path() != expected) ::_exit(11);
      const fs::path written = default_index_path();
      if (written != expected) ::_exit(12);
      if (open_index_for_write(written).ok() != (c.where != Where::refused)) ::_exit(13);
      if (existing_default_index_path() != written) ::_exit(14);
      if (open_index_read_only(existing_default_index_path()).ok() != (c.where != Where::refused))
        ::_exit(15);
      if (c.where == Where::refused && fs::exists(temporary_index_folder())) ::_exit(16);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
    // Opened again so the sandbox can be removed by a user's run too.
    std::error_code ignored;
    for (const char* folder : {"closed", ".local", ".local/share", kDataFolder})
      fs::permissions(box.home.path() / folder, fs::perms::owner_all, ignored);
  }
}

// Why a folder there cannot hold the index is said with a fix that works
// from where the user stands, for each way it fails: another user's (root's
// after a run or restore as root: given back inside the home, elsewhere
// another index path chosen), closed by its owner, a link that leads
// nowhere, a file in its place, and each of those on the folder's way.
TEST(DefaultIndexPath, AFolderThatCannotHoldTheIndexIsToldWithAFix) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  constexpr uid_t kUser = 4242;
  const struct {
    const char* name;
    const char* folder;  // the index's folder, under the sandbox
    std::function<void(const fs::path& top)> make;
    const char* said;  // {top} stands for the sandbox
    // A reader finds no index there, and hears why a refresh cannot make one.
    bool none_yet = false;
    // The index path given relative to the sandbox, where the run starts:
    // a printed command names where it lands all the same.
    bool relative = false;
  } cases[] = {
      {"root's folder in the home", "home/.local/share/Tamsel",
       [](const fs::path& top) {
         fs::create_directories(top / "home/.local/share/Tamsel");
         ASSERT_EQ(::chmod((top / "home/.local/share/Tamsel").c_str(), 0700), 0);
         for (const char* folder : {"home/.local", "home/.local/share"})
           ASSERT_EQ(::chown((top / folder).c_str(), kUser, kUser), 0);
       },
       "its folder {top}/home/.local/share/Tamsel belongs to root (mode 0700), as a run as root "
       "leaves it; make it yours again: {give}{top}/home/.local/share/Tamsel"},
      {"root's folder in the home, open to read", "home/.local/share/Tamsel",
       [](const fs::path& top) {
         fs::create_directories(top / "home/.local/share/Tamsel");
         ASSERT_EQ(::chmod((top / "home/.local/share/Tamsel").c_str(), 0755), 0);
         for (const char* folder : {"home/.local", "home/.local/share"})
           ASSERT_EQ(::chown((top / folder).c_str(), kUser, kUser), 0);
       },
       "its folder {top}/home/.local/share/Tamsel belongs to root (mode 0755), as a run as root "
       "leaves it; make it yours again: {give}{top}/home/.local/share/Tamsel",
       true},
      {"root's folder outside the home, open to read", "elsewhere/index",
       [](const fs::path& top) {
         fs::create_directories(top / "elsewhere/index");
         ASSERT_EQ(::chmod((top / "elsewhere/index").c_str(), 0755), 0);
       },
       "its folder {top}/elsewhere/index belongs to root (mode 0755); choose an index path of "
       "your own (--index-path, TAMSEL_INDEX_PATH)",
       true},
      // Pasted as printed, the command names this folder and no other.
      {"root's folder in the home, its name with a blank and a command in it",
       "home/My Data/d$(touch PWNED)",
       [](const fs::path& top) {
         fs::create_directories(top / "home/My Data/d$(touch PWNED)");
         ASSERT_EQ(::chown((top / "home/My Data").c_str(), kUser, kUser), 0);
       },
       "its folder {top}/home/My Data/d$(touch PWNED) belongs to root (mode 0755), as a run as "
       "root leaves it; make it yours again: {give}'{top}/home/My Data/d$(touch "
       "PWNED)'",
       true},
      // Inside the home as written, outside where it lands: not the user's.
      {"root's folder reached by a \"..\" that climbs out of the home",
       "home/d/../../elsewhere/index",
       [](const fs::path& top) {
         fs::create_directories(top / "home/d");
         ASSERT_EQ(::chown((top / "home/d").c_str(), kUser, kUser), 0);
         fs::create_directories(top / "elsewhere/index");
         ASSERT_EQ(::chmod((top / "elsewhere/index").c_str(), 0700), 0);
       },
       "its folder {top}/home/d/../../elsewhere/index belongs to root (mode 0700); choose an "
       "index path of your own (--index-path, TAMSEL_INDEX_PATH)"},
      {"root's folder on the way in the home", "home/.local/share/Tamsel",
       [](const fs::path& top) {
         fs::create_directories(top / "home/.local/share/Tamsel");
         ASSERT_EQ(::chmod((top / "home/.local").c_str(), 0700), 0);
       },
       "the folder {top}/home/.local on its way belongs to root (mode 0700), as a run as root "
       "leaves it; make it yours again: {give}{top}/home/.local"},
      {"root's folder on the way in the home, the index's folders not made yet",
       "home/.local/share/Tamsel",
       [](const fs::path& top) {
         fs::create_directories(top / "home/.local");
         ASSERT_EQ(::chmod((top / "home/.local").c_str(), 0755), 0);
       },
       "the folder {top}/home/.local on its way belongs to root (mode 0755), as a run as root "
       "leaves it; make it yours again: {give}{top}/home/.local",
       true},
      {"root's folder outside the home", "elsewhere/index",
       [](const fs::path& top) {
         fs::create_directories(top / "elsewhere/index");
         ASSERT_EQ(::chmod((top / "elsewhere/index").c_str(), 0700), 0);
       },
       "its folder {top}/elsewhere/index belongs to root (mode 0700); choose an index path of "
       "your own (--index-path, TAMSEL_INDEX_PATH)"},
      {"the user's folder closed", "home/closed",
       [](const fs::path& top) {
         fs::create_directories(top / "home/closed");
         ASSERT_EQ(::chown((top / "home/closed").c_str(), kUser, kUser), 0);
         ASSERT_EQ(::chmod((top / "home/closed").c_str(), 0600), 0);
       },
       "its folder {top}/home/closed cannot be entered (mode 0600); open it again: chmod u+rwx "
       "{top}/home/closed"},
      {"the user's folder closed, the index path given relative", "home/closed",
       [](const fs::path& top) {
         fs::create_directories(top / "home/closed");
         ASSERT_EQ(::chown((top / "home/closed").c_str(), kUser, kUser), 0);
         ASSERT_EQ(::chmod((top / "home/closed").c_str(), 0600), 0);
       },
       "its folder home/closed cannot be entered (mode 0600); open it again: chmod u+rwx "
       "{top}/home/closed",
       false, true},
      {"a link that leads nowhere", "home/away",
       [](const fs::path& top) { fs::create_directory_symlink(top / "disk/x", top / "home/away"); },
       "its folder {top}/home/away is a link to {top}/disk/x, which is not there (a disk not "
       "mounted?); mount it, or remove the link to start a new index",
       true},
      {"a file in its place", "home/file",
       [](const fs::path& top) { std::ofstream(top / "home/file") << "x"; },
       "could not create index directory {top}/home/file: a file is in its place; move it away "
       "to start a new index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    top.mkdir("home");
    ASSERT_EQ(::chown((top.path() / "home").c_str(), kUser, kUser), 0);
    c.make(top.path());
    std::string said = c.said;
    for (auto at = said.find("{top}"); at != std::string::npos; at = said.find("{top}"))
      said.replace(at, 5, top.path().string());
    const fs::path index = (c.relative ? fs::path() : top.path()) / c.folder / "index.sqlite";
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("HOME", (top.path() / "home").c_str(), 1);
      // The home advice reaches into is the account's.
      if (!tamsel::testing::use_accounts(top.path() / "passwd",
                                         "root:x:0:0:root:/root:/bin/sh\nusera:x:4242:4242::" +
                                             (top.path() / "home").string() + ":/bin/sh\n") ||
          !tamsel::testing::become_user(kUser, kUser) || ::chdir(top.path().c_str()) != 0)
        ::_exit(10);
      std::string answers = give_back_as_found() + "\n";
      const auto answer = [&](const auto& opened) {
        answers += (opened.ok() ? std::string("opened") : opened.error().message) + "\n";
      };
      answer(open_index_for_write(index));
      // What a reader tells of its failure.
      const auto read = open_index_read_only(index);
      answers += (read.ok() ? "opened" : index_read_error(index, read.error().message)) + "\n";
      (void)!::write(report[1], answers.data(), answers.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    said = with_give_back(said, take_first_line(answers));
    const bool folder_not_made = said.starts_with("could not");
    const std::string line =
        (folder_not_made ? "" : "the index path " + index.string() + " cannot be used: ") + said +
        "\n";
    const std::string read = c.none_yet
                                 ? "there is no index yet, and a refresh cannot build it: " + line
                             : folder_not_made ? "index file " + index.string() + ": " + line
                                               : line;
    EXPECT_EQ(answers, line + read);
  }
}

// What another user's stands in a folder of the user's alone only root can
// have put there: the user is told to take back a file a run as root left
// (its -wal holds rows of the index) and to remove anything else (a hard
// link to another user's index, a link root made), never to move the index
// to a folder of their own, which it already is in.
TEST(IndexPath, AnotherUsersEntryInTheUsersOwnFolderIsTheUsersToTakeBackOrRemove) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file needs root";
  constexpr uid_t kUser = 4242;
  const struct {
    const char* name;
    const char* entry;  // in the folder, beside the user's index
    std::function<void(const fs::path&)> plant;
    std::string fix;  // {entry} the planted entry's path
  } cases[] = {
      {"root's -wal", "index.sqlite-wal",
       [](const fs::path& wal) {
         std::ofstream(wal) << "";
         ASSERT_EQ(::chmod(wal.c_str(), 0600), 0);
       },
       "belongs to root, not to usera; it was left as it is: a run as root left it in your "
       "folder; make it yours again: {give}{entry}"},
      {"another user's -shm", "index.sqlite-shm",
       [](const fs::path& shm) {
         std::ofstream(shm) << "";
         ASSERT_EQ(::chown(shm.c_str(), 4243, 4243), 0);
       },
       "belongs to uid 4243, not to usera; it was left as it is: remove it from your folder "
       "(rm {entry}) and run it again"},
      {"another user's index linked hard into the folder", "index.sqlite",
       [](const fs::path& index) {
         fs::remove(index);
         const fs::path theirs = index.parent_path().parent_path() / "theirs.sqlite";
         std::ofstream(theirs) << "";
         ASSERT_EQ(::chown(theirs.c_str(), 4243, 4243), 0);
         fs::create_hard_link(theirs, index);
       },
       "belongs to uid 4243, not to usera; it was left as it is: remove it from your folder "
       "(rm {entry}) and run it again"},
      {"a link root made as the -journal", "index.sqlite-journal",
       [](const fs::path& journal) { fs::create_symlink("/etc/shadow", journal); },
       "is a link made by root, which SQLite never makes; it was left as it is: remove it from "
       "your folder (rm {entry}) and run it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    const fs::path folder = top.mkdir("mine");
    const fs::path index = folder / "index.sqlite";
    ASSERT_TRUE(open_index_for_write(index).ok());
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(index.string() + suffix);
    const fs::path entry = folder / c.entry;
    c.plant(entry);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    if (entry != index) {
      ASSERT_EQ(::chown(index.c_str(), kUser, kUser), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    // The account's home is the user's own folder.
    ASSERT_EQ(::chown(top.path().c_str(), kUser, kUser), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The folder lies in the account's home, which HOME is.
      ::setenv("HOME", top.path().c_str(), 1);
      if (!tamsel::testing::use_accounts(top.path() / "passwd",
                                         "root:x:0:0:root:/root:/bin/sh\nusera:x:4242:4242::" +
                                             top.path().string() + ":/bin/sh\n") ||
          !tamsel::testing::become_user(kUser, kUser))
        ::_exit(10);
      std::string answers = give_back_as_found() + "\n";
      const auto write = open_index_for_write(index);
      answers += (write.ok() ? "opened" : write.error().message) + "\n";
      const auto read = open_index_read_only(index);
      answers += (read.ok() ? "opened" : read.error().message) + "\n";
      (void)!::write(report[1], answers.data(), answers.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string answers;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) answers.append(buffer, n);
    ::close(report[0]);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    std::string fix = c.fix;
    fix.replace(fix.find("{entry}"), 7, entry.string());
    fix = with_give_back(fix, take_first_line(answers));
    const std::string line = (entry == index ? "the index path " : "the index file's companion ") +
                             entry.string() + " " + fix + "\n";
    EXPECT_EQ(answers, line + line);
  }
}

TEST(OpenIndexForWrite, CreatesPrivateFolderAndFileWithSchema) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "index.sqlite";
  auto connection = open_index_for_write(path);
  ASSERT_TRUE(connection.ok()) << connection.error().message;
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  auto tables = connection->prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = 'sessions'");
  ASSERT_TRUE(tables.ok());
  ASSERT_EQ(*tables->step(), db::StepResult::Row);
  EXPECT_EQ(tables->column_int64(0), 1);
}

TEST(OpenIndexForWrite, UncreatableFolderIsReportedWithItsPath) {
  TempDir dir;
  const fs::path blocker = dir.write("file", "x");
  auto connection = open_index_for_write(blocker / "sub" / "index.sqlite");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().message, "could not create index directory " +
                                            (blocker / "sub").string() +
                                            ": Not a directory (os error 20)");
}

TEST(OpenIndexForWrite, TemporaryFallbackFolderMustBeOurOwnRealFolder) {
  PathSandbox box;
  const fs::path folder = temporary_index_folder();
  const fs::path elsewhere = box.tmp.mkdir("planted");
  fs::create_directory_symlink(elsewhere, folder);
  auto linked = open_index_for_write(folder / "index.sqlite");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message, "could not create index directory " + folder.string() +
                                        ": the folder is a symbolic link made by " +
                                        process_identity::shown_name(::geteuid()) + " to " +
                                        elsewhere.string() +
                                        "; keep the index in a folder of your own: point TMPDIR at one, or give an index path "
                   "(--index-path, TAMSEL_INDEX_PATH)");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Nor is an index read there.
  TempDir other;
  ASSERT_TRUE(open_index_for_write(other.path() / "index.sqlite").ok());
  fs::copy_file(other.path() / "index.sqlite", elsewhere / "index.sqlite");
  EXPECT_FALSE(open_index_read_only(folder / "index.sqlite").ok());
  fs::remove(folder);

  // Our own folder that others could write may hold what they put there: refused.
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  EXPECT_FALSE(open_index_for_write(folder / "index.sqlite").ok());
  EXPECT_TRUE(fs::is_empty(folder));
  // One they could only read is closed to them, and used.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(open_index_for_write(folder / "index.sqlite").ok());
  EXPECT_EQ(mode_of(folder), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto foreign = open_index_for_write(folder / "index.sqlite");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message, "could not create index directory " + folder.string() +
                                         ": the folder belongs to another user (nobody)" +
                                         std::string("; keep the index in a folder of your own: point TMPDIR at one, or give an index path "
                   "(--index-path, TAMSEL_INDEX_PATH)"));
}

// With no index yet, a reader tells why a refresh cannot build it in the
// refresh's own words, never that a refresh builds it: the fallback folder
// another user made first, a companion another user or a link holds.
TEST(IndexReadError, WithNoIndexYetAReaderGivesTheRefreshsOwnReason) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    bool needs_root;
    std::function<fs::path(const TempDir&)> plant;  // answers the index path
  } cases[] = {
      {"the fallback folder another user's", true,
       [](const TempDir&) {
         const fs::path folder = temporary_index_folder();
         fs::create_directory(folder);
         EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
         EXPECT_EQ(::chown(folder.c_str(), 4243, 4243), 0);
         return folder / "index.sqlite";
       }},
      {"another user's -wal in a folder anyone may write in", true,
       [](const TempDir& dir) {
         const fs::path open = dir.mkdir("open");
         EXPECT_EQ(::chmod(open.c_str(), 01777), 0);
         const fs::path wal = dir.write("open/index.sqlite-wal", "");
         EXPECT_EQ(::chown(wal.c_str(), 4243, 4243), 0);
         return open / "index.sqlite";
       }},
      {"a link as the -journal", false,
       [](const TempDir& dir) {
         fs::create_symlink("elsewhere", dir.path() / "index.sqlite-journal");
         return dir.path() / "index.sqlite";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) continue;
    TempDir dir;
    ScopedEnv tmp("TMPDIR", dir.path().string());
    const fs::path index = c.plant(dir);
    auto refresh = open_index_for_write(index);
    ASSERT_FALSE(refresh.ok());
    auto read = open_index_read_only(index);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(index_read_error(index, read.error().message),
              "there is no index yet, and a refresh cannot build it: " + refresh.error().message);
    EXPECT_TRUE(index_absent(index));
  }
}

TEST(OpenIndexReadOnly, MissingFileIsAnErrorAndIsNotCreated) {
  TempDir dir;
  auto connection = open_index_read_only(dir.path() / "index.sqlite");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().message, "unable to open database file");
  EXPECT_FALSE(fs::exists(dir.path() / "index.sqlite"));
}

TEST(InImmediateTransaction, FailingBodyRollsBackAndASecondWriterWaitsItsTurn) {
  TempDir dir;
  const fs::path path = dir.path() / "index.sqlite";
  auto writer = open_index_for_write(path);
  ASSERT_TRUE(writer.ok());

  auto failed = in_immediate_transaction(*writer, [&]() -> db::SqliteResult<Unit> {
    if (auto ok = writer->execute("INSERT INTO metadata (key, value) VALUES ('k', 'v')"); !ok.ok())
      return ok;
    return writer->execute("INSERT INTO no_such_table VALUES (1)");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no such table: no_such_table");
  auto count = writer->prepare("SELECT COUNT(*) FROM metadata WHERE key = 'k'");
  ASSERT_EQ(*count->step(), db::StepResult::Row);
  EXPECT_EQ(count->column_int64(0), 0);
  count = writer->prepare("SELECT 1");  // release the read before locking

  // Another writer holds the lock: this one waits its turn instead of
  // failing with "database is locked".
  auto other = open_index_for_write(path);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE TRANSACTION").ok());
  ::tamsel::testing::SqliteBusyWaiters waiters;
  std::thread release([&] {
    EXPECT_TRUE(waiters.wait_for(1)) << "the writer never waited for the lock";
    EXPECT_TRUE(other->execute("COMMIT").ok());
  });
  bool ran = false;
  auto waited = in_immediate_transaction(*writer, [&]() -> db::SqliteResult<Unit> {
    ran = true;
    return Unit{};
  });
  release.join();
  EXPECT_TRUE(waited.ok()) << waited.error().message;
  EXPECT_TRUE(ran);
}

std::vector<models::AgentSession> sessions_of(const std::string& prefix, int count) {
  std::vector<models::AgentSession> out;
  for (int i = 0; i < count; ++i) {
    auto s = testing::session(AgentKind::ClaudeCode, prefix + std::to_string(i), "/h/" + prefix);
    s.messages.push_back(testing::message("m", models::MessageRole::User, "text of " + s.id));
    out.push_back(std::move(s));
  }
  return out;
}

// One refresh's writes: the rewrite and the metadata after it.
bool refresh_writes(const fs::path& path, const std::string& prefix) {
  for (int round = 0; round < 3; ++round) {
    if (!write_index(path, sessions_of(prefix, 20)).ok()) return false;
    if (!write_refresh_strategy(path, IndexRefreshStrategy::Full).ok()) return false;
  }
  return true;
}

TEST(IndexConcurrency, TwoThreadsWritingOneIndexBothSucceed) {
  TempDir dir;
  const fs::path path = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(path, {}).ok());
  // The test holds the write lock until both writers have met it.
  auto holder = open_index_for_write(path);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE TRANSACTION").ok());
  ::tamsel::testing::SqliteBusyWaiters waiters;
  bool first = false, second = false;
  std::thread a([&] { first = refresh_writes(path, "a"); });
  std::thread b([&] { second = refresh_writes(path, "b"); });
  EXPECT_TRUE(waiters.wait_for(2)) << waiters.count() << " of the writers waited for the lock";
  ASSERT_TRUE(holder->execute("COMMIT").ok());
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(testing::query_int(*holder, "SELECT COUNT(*) FROM sessions"), 20);
}

TEST(IndexConcurrency, TwoProcessesWritingOneIndexBothSucceed) {
  TempDir dir;
  const fs::path path = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(path, {}).ok());
  // The writers fork before the test opens its own connection (a child must
  // not inherit an open one) and start once the test holds the lock, which
  // it holds until both have met it.
  ::tamsel::testing::SqliteBusyWaiters waiters;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (const char* prefix : {"p", "q"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      char c;
      (void)::read(start[0], &c, 1);
      ::_exit(refresh_writes(path, prefix) ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  auto holder = open_index_for_write(path);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE TRANSACTION").ok());
  ::close(start[1]);
  EXPECT_TRUE(waiters.wait_for(2)) << waiters.count() << " of the writers waited for the lock";
  ASSERT_TRUE(holder->execute("COMMIT").ok());
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(testing::query_int(*holder, "SELECT COUNT(*) FROM sessions"), 20);
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(IndexOwnership, NewAndOlderIndexesOfOursAreMarked) {
  TempDir dir;
  const fs::path fresh = dir.path() / "fresh.sqlite";
  ASSERT_TRUE(open_index_for_write(fresh).ok());
  // A file made before the mark: our schema, our metadata, rows.
  const fs::path older = dir.path() / "older.sqlite";
  {
    auto raw = testing::open_raw(older);
    ASSERT_TRUE(raw.execute("CREATE TABLE sessions (agent TEXT NOT NULL, id TEXT NOT NULL, "
                            "project_id TEXT NOT NULL, title TEXT NOT NULL, created_at_ms INTEGER "
                            "NOT NULL, updated_at_ms INTEGER NOT NULL, model TEXT, input_tokens "
                            "INTEGER NOT NULL, output_tokens INTEGER NOT NULL, summary TEXT NOT "
                            "NULL, PRIMARY KEY (agent, id));"
                            "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                            "INSERT INTO sessions VALUES ('amp', 's', '/p', 'T', 1, 2, '', 0, 0, "
                            "'S');"
                            "INSERT INTO metadata VALUES ('last_indexed_at_ms', '5');")
                    .ok());
  }
  for (const auto& path : {fresh, older}) {
    auto connection = open_index_for_write(path);
    ASSERT_TRUE(connection.ok()) << path << ": " << connection.error().message;
    EXPECT_EQ(testing::query_int(*connection, "PRAGMA application_id"), kIndexApplicationId);
  }
  auto connection = open_index_read_only(older);
  ASSERT_TRUE(connection.ok());
  EXPECT_EQ(testing::query_int(*connection, "SELECT COUNT(*) FROM sessions"), 1);
}

TEST(IndexOwnership, ForeignDatabasesAreNeverWrittenAndTheErrorNamesThePath) {
  struct Case {
    const char* name;
    const char* sql;
    bool refused_by_readers;  // readers refuse only files marked by another program
  };
  const Case cases[] = {
      {"another program's sessions and messages",
       "CREATE TABLE sessions (id INTEGER PRIMARY KEY, user TEXT);"
       "CREATE TABLE messages (id INTEGER PRIMARY KEY, body TEXT);"
       "INSERT INTO sessions VALUES (1, 'ann'); INSERT INTO messages VALUES (1, 'hi');",
       false},
      {"our columns with rows but none of our metadata",
       "CREATE TABLE sessions (agent, id, project_id, title, summary);"
       "CREATE TABLE messages (agent, session_id, id, role, text, message_order);"
       "INSERT INTO messages VALUES ('amp', 's', 'm', 'user', 'kept', 0);",
       false},
      {"our tables beside a table of its own",
       "CREATE TABLE metadata (key, value); CREATE TABLE users (name);"
       "INSERT INTO users VALUES ('bob');",
       false},
      {"marked by another program", "PRAGMA application_id = 42; CREATE TABLE t (x);", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "index.sqlite";
    {
      auto raw = testing::open_raw(path);
      ASSERT_TRUE(raw.execute(c.sql).ok());
    }
    const std::string before = file_bytes(path);
    const std::string error = "the index path " + path.string() +
                              " holds a database that is not a Tamsel index; it was left as it is";

    auto writer = open_index_for_write(path);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().message, error);
    auto rewrite = write_index(path, sessions_of("x", 1));
    ASSERT_FALSE(rewrite.ok());
    EXPECT_EQ(rewrite.error().message, error);
    auto aside = set_aside_corrupt_index(path, CorruptionCheck::Thorough);
    ASSERT_FALSE(aside.ok());
    EXPECT_EQ(aside.error().message, error);
    auto reader = open_index_read_only(path);
    EXPECT_EQ(!reader.ok(), c.refused_by_readers);

    // Every row, the journal mode, every byte: untouched.
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
    auto raw = testing::open_raw(path);
    EXPECT_EQ(testing::query_rows(raw, "PRAGMA journal_mode"),
              (std::vector<testing::Row>{{"delete"}}));
  }
}

// What stands there is named with whose it is and what its owner can do.
TEST(IndexPath, OnlyARegularFileOrNothingIsOpened) {
  const std::string me = process_identity::shown_name(::geteuid());
  struct Case {
    const char* name;
    std::function<void(const fs::path& index, const fs::path& dir)> plant;
    std::function<std::string(const fs::path& index, const fs::path& dir)> error;  // after the path
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& index, const fs::path&) { ::mkfifo(index.c_str(), 0600); },
       [&](const fs::path&, const fs::path&) {
         return " is not a regular file but a FIFO of " + me +
                "'s; it was left as it is: move it away and run it again";
       }},
      {"a folder", [](const fs::path& index, const fs::path&) { fs::create_directory(index); },
       [&](const fs::path&, const fs::path&) {
         return " is not a regular file but a folder of " + me +
                "'s; it was left as it is: move it away and run it again";
       }},
      {"a dangling link",
       [](const fs::path& index, const fs::path& dir) {
         fs::create_symlink(dir / "target.sqlite", index);
       },
       [&](const fs::path& index, const fs::path& dir) {
         return " is a link made by " + me + " to a missing file " +
                (dir / "target.sqlite").string() +
                "; it was left as it is: make what it names reachable again (a disk not "
                "mounted?), or remove the link (rm " +
                index.string() + ") to start a new index";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir.path() / "index.sqlite";
    c.plant(index, dir.path());
    const std::string error = "the index path " + index.string() + c.error(index, dir.path());
    auto writer = open_index_for_write(index);
    ASSERT_FALSE(writer.ok());
    EXPECT_EQ(writer.error().message, error);
    auto reader = open_index_read_only(index);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message, error);
    EXPECT_FALSE(fs::exists(dir.path() / "target.sqlite"));
  }
  // A FIFO in a companion's place would block SQLite just the same; a link
  // there is nothing SQLite made.
  const struct {
    const char* name;
    std::function<void(const fs::path& companion)> plant;
    std::function<std::string(const fs::path& companion)> error;
  } companions[] = {
      {"a FIFO", [](const fs::path& wal) { ::mkfifo(wal.c_str(), 0600); },
       [&](const fs::path&) {
         return " is not a regular file but a FIFO of " + me +
                "'s; it was left as it is: move it away and run it again";
       }},
      {"a link", [](const fs::path& wal) { fs::create_symlink("elsewhere", wal); },
       [&](const fs::path& wal) {
         return " is a link made by " + me +
                ", which SQLite never makes; it was left as it is: remove the link (rm " +
                wal.string() + ") and run it again";
       }},
  };
  for (const auto& c : companions) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path index = dir.path() / "index.sqlite";
    ASSERT_TRUE(write_index(index, {}).ok());
    const fs::path wal = index.string() + "-wal";
    c.plant(wal);
    auto reader = open_index_read_only(index);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().message, "the index file's companion " + wal.string() + c.error(wal));
  }
}

TEST(IndexPath, LooseModesOfOurFileAndOurFolderAreTightened) {
  TempDir dir;
  struct Case {
    const char* folder;
    mode_t folder_mode_after;  // a folder the user chose keeps its mode
  };
  const Case cases[] = {{"Tamsel", 0700}, {"projects", 0755}};
  for (const auto& c : cases) {
    const fs::path folder = dir.mkdir(c.folder);
    const fs::path index = folder / "index.sqlite";
    ASSERT_TRUE(write_index(index, {}).ok());
    ASSERT_EQ(::chmod(index.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(write_index(index, {}).ok());
    EXPECT_EQ(mode_of(index), 0600u) << c.folder;
    EXPECT_EQ(mode_of(folder), c.folder_mode_after) << c.folder;
  }
  // A link to an existing index is used; the file it names is the one kept private.
  const fs::path target = dir.path() / "Tamsel" / "index.sqlite";
  const fs::path link = dir.path() / "link.sqlite";
  fs::create_symlink(target, link);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_TRUE(write_index(link, sessions_of("l", 1)).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(fs::is_symlink(link));
}

// For a scope, the process writes and reads as `uid`; its saved uid, root,
// takes it back after.
class ActingAs {
 public:
  explicit ActingAs(uid_t uid) : acting_(::setresuid(-1, uid, -1) == 0) {}
  ~ActingAs() {
    if (acting_) (void)::setresuid(-1, 0, -1);
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  bool acting() const { return acting_; }

 private:
  bool acting_;
};

// In a folder anyone may write in (an --index-path in /tmp), another user
// can make the index or a companion before the owner's refresh: what the
// refresh wrote would be theirs to read, and what they wrote the index's.
TEST(IndexPath, AFileAnotherUserMadeAtTheIndexsNameIsRefusedAndLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  constexpr uid_t kOwner = 4242, kOther = 4243;
  const struct {
    const char* suffix;
    // The index path is the owner's link to the file: SQLite keeps the
    // companions beside the file, not beside the link.
    bool through_link;
  } cases[] = {{"", false},    {"-wal", false}, {"-shm", false},   {"-journal", false},
               {"-wal", true}, {"-shm", true},  {"-journal", true}};
  for (const auto& [suffix, through_link] : cases) {
    SCOPED_TRACE(std::string(*suffix ? suffix : "the index") +
                 (through_link ? ", through a link" : ""));
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const fs::path file = dir.path() / "X.sqlite";
    const fs::path index = through_link ? dir.path() / "link.sqlite" : file;
    const fs::path planted = fs::path(file.string() + suffix);
    if (*suffix) {
      ActingAs owner(kOwner);
      ASSERT_TRUE(owner.acting());
      ASSERT_TRUE(write_index(file, sessions_of("kept", 1)).ok());
      if (through_link) fs::create_symlink(file.filename(), index);
    }
    { std::ofstream(planted).flush(); }
    ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    const std::string refusal =
        (*suffix ? "the index file's companion " : "the index path ") + planted.string() +
        " belongs to uid 4243, not to uid 4242; it was left as it is (keep the index in a folder "
        "only uid 4242 can write in: --index-path, TAMSEL_INDEX_PATH)";
    {
      ActingAs owner(kOwner);
      ASSERT_TRUE(owner.acting());
      auto refresh = write_index(index, sessions_of("secret", 2));
      ASSERT_FALSE(refresh.ok());
      EXPECT_EQ(refresh.error().message, refusal);
      auto set_aside = set_aside_corrupt_index(index, CorruptionCheck::Quick);
      ASSERT_FALSE(set_aside.ok());
      EXPECT_EQ(set_aside.error().message, refusal);
      // A reader refuses the same, the other user's index too.
      auto reader = open_index_read_only(index);
      ASSERT_FALSE(reader.ok());
      EXPECT_EQ(reader.error().message, refusal);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "nothing was written into it";
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    fs::remove(planted);
    // Gone, the index is its owner's again, with what it held.
    if (*suffix) {
      ActingAs owner(kOwner);
      auto kept = read_index(index);
      ASSERT_TRUE(kept.ok()) << kept.error().message;
      ASSERT_EQ(kept->size(), 1u);
      EXPECT_EQ(kept->front().id, "kept0");
    }
  }
}

// An index restored without its log and shared memory into a folder its
// owner made read-only: every reader says why in the words a refresh uses
// for the folder, not SQLite's "attempt to write a readonly database".
TEST(IndexPath, EveryReaderOfAnIndexInAReadOnlyFolderWithoutItsSharedMemorySaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t kOwner = 4242;
  TempDir dir;
  const fs::path folder = dir.path() / "restored";
  const fs::path index = folder / "index.sqlite";
  ASSERT_TRUE(write_index(index, sessions_of("kept", 2)).ok());
  for (const char* suffix : {"-wal", "-shm", "-lock"}) fs::remove(index.string() + suffix);
  for (const fs::path& p : {folder, index}) ASSERT_EQ(::chown(p.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string reason = "its folder " + folder.string() + " is read-only (mode 0555)";
  ActingAs owner(kOwner);
  ASSERT_TRUE(owner.acting());
  auto refresh = write_index(index, sessions_of("new", 1));
  ASSERT_FALSE(refresh.ok());
  ASSERT_NE(refresh.error().message.find(reason), std::string::npos) << refresh.error().message;
  const struct {
    const char* reader;
    std::function<std::optional<std::string>()> failure;
  } cases[] = {
      {"open_index_read_only",
       [&]() -> std::optional<std::string> {
         auto read = open_index_read_only(index);
         if (read.ok()) return std::nullopt;
         return read.error().message;
       }},
      {"read_index",
       [&]() -> std::optional<std::string> {
         auto read = read_index(index);
         if (read.ok()) return std::nullopt;
         return read.error().message;
       }},
      {"read_index_status",
       [&]() -> std::optional<std::string> {
         auto read = read_index_status(index);
         if (read.ok()) return std::nullopt;
         return read.error().message;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const auto failure = c.failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, "the index path " + index.string() + " cannot be read: " + reason +
                            ", and SQLite must make " + index.string() +
                            "-shm there to read it; it was left as it is");
  }
  EXPECT_FALSE(fs::exists(index.string() + "-shm"));
}

TEST(CorruptIndex, OursIsSetAsideWithItsCompanionsUnderTheFirstFreeNumber) {
  TempDir dir;
  const fs::path index = dir.path() / "index.sqlite";
  ASSERT_TRUE(write_index(index, sessions_of("s", 5)).ok());
  // Sound, or absent: nothing moves.
  auto sound = set_aside_corrupt_index(index, CorruptionCheck::Thorough);
  ASSERT_TRUE(sound.ok());
  EXPECT_EQ(*sound, std::nullopt);
  auto absent = set_aside_corrupt_index(dir.path() / "none.sqlite", CorruptionCheck::Quick);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, std::nullopt);

  testing::damage_page(index, "message_fts_config", testing::DamagedPage::Root);
  dir.write("index.sqlite.corrupt-1", "an earlier one");
  // Another connection keeps the -wal and -shm files in place.
  auto other = testing::open_raw(index);
  EXPECT_EQ(testing::query_int(other, "SELECT COUNT(*) FROM sessions"), 5);
  ASSERT_TRUE(fs::exists(index.string() + "-wal"));
  // Readers keep reporting SQLite's error; only a refresh moves the file.
  auto found = search_index(index, "text");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message, "vtable constructor failed: message_fts");
  EXPECT_TRUE(fs::exists(index));

  auto aside = set_aside_corrupt_index(index, CorruptionCheck::Quick);
  ASSERT_TRUE(aside.ok()) << aside.error().message;
  const fs::path moved = dir.path() / "index.sqlite.corrupt-2";
  EXPECT_EQ(*aside, moved);
  EXPECT_FALSE(fs::exists(index));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(index.string() + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(moved.string() + suffix)) << suffix;
  }
  EXPECT_EQ(file_bytes(dir.path() / "index.sqlite.corrupt-1"), "an earlier one");
}

TEST(CorruptIndex, DamageAQuickLookMissesIsFoundByAThoroughOne) {
  TempDir dir;
  const fs::path index = dir.path() / "index.sqlite";
  auto sessions = sessions_of("s", 40);
  for (auto& s : sessions) s.messages[0].text = std::string(3000, 'w') + s.id;
  ASSERT_TRUE(write_index(index, sessions).ok());
  testing::damage_page(index, "messages", testing::DamagedPage::LastLeaf);

  auto quick = set_aside_corrupt_index(index, CorruptionCheck::Quick);
  ASSERT_TRUE(quick.ok());
  EXPECT_EQ(*quick, std::nullopt);
  auto thorough = set_aside_corrupt_index(index, CorruptionCheck::Thorough);
  ASSERT_TRUE(thorough.ok());
  EXPECT_EQ(*thorough, dir.path() / "index.sqlite.corrupt-1");
  EXPECT_FALSE(fs::exists(index));
}

}  // namespace
}  // namespace tamsel::persistent_index
