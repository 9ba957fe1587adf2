#include "support/give_back.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/accounts.h"
#include "support/test_support.h"

// What a give-back hands over: root's own plain entries below the one it
// names, in the home of the account the password database names, and
// nothing a user could turn it to (a device node, another name of a file
// elsewhere), however the name or the accounts are written.
namespace tamsel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUserA = 4201;
constexpr uid_t kUserB = 4202;

void own(const fs::path& path, uid_t uid) { ::lchown(path.c_str(), uid, uid); }

std::string said_by(const give_back::Outcome& outcome) {
  std::string said;
  for (const std::string& line : outcome.lines) said += line + "\n";
  return said;
}

TEST(GiveBack, OnlyRootsPlainEntriesInTheOwnersHomeChangeOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving back needs root";
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> setup;
    std::string entry;  // below the home; "{top}" for the test's folder
    std::vector<std::string> given;
    std::vector<std::string> kept;  // still root's
    const char* said;
    std::string accounts_before = {};  // passwd lines ahead of usera's
    bool as_user = false;
  };
  // 70 folders of root's, one in another, each with a file of root's.
  std::string deep = "deep";
  for (int i = 0; i < 70; ++i) deep += "/x";
  const std::vector<Case> cases = {
      {"root's folder with what no give-back may hand over",
       [](const fs::path& home) {
         const fs::path d = home / "d";
         fs::create_directory(d);
         std::ofstream(d / "f") << "x";
         ::mkfifo((d / "fifo").c_str(), 0600);
         ::mknod((d / "mem").c_str(), S_IFCHR | 0600, ::makedev(1, 1));
         const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string at = (d / "sock").string();
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(sock);
         std::ofstream(d / "linked") << "x";
         fs::create_hard_link(d / "linked", home / "other-name");
         // A setuid and a setgid program of root's: the user's to keep,
         // never as root's or root's group's program.
         std::ofstream(d / "suid") << "x";
         ::chmod((d / "suid").c_str(), 04755);
         std::ofstream(d / "sgid") << "x";
         ::chmod((d / "sgid").c_str(), 02755);
         fs::create_symlink("/etc/shadow", d / "link");
       },
       "d",
       {"d", "d/f", "d/suid", "d/sgid", "d/link"},
       {"d/fifo", "d/mem", "d/sock", "d/linked"},
       "is neither a folder, a file nor a link"},
      {"a tree deeper than a run leaves",
       [deep](const fs::path& home) {
         fs::create_directories(home / deep);
         own(home / "deep", kUserA);
         for (fs::path at = home / deep; at != home / "deep"; at = at.parent_path())
           std::ofstream(at / "f") << "x";
       },
       "deep",
       {"deep/x", "deep/x/f", "deep/x/x/f"},
       {deep + "/f", deep},
       "folders deep: it was not looked into"},
      {"the home itself",
       [](const fs::path& home) { std::ofstream(home / "r") << "x"; },
       "",
       {},
       {"r"},
       "a home is its account's own, never given back whole"},
      {"the home itself written with a trailing slash",
       [](const fs::path& home) { std::ofstream(home / "r") << "x"; },
       "/",
       {},
       {"r"},
       "a home is its account's own, never given back whole"},
      {"a home two accounts name, the other listed first",
       [](const fs::path& home) { fs::create_directory(home / "d"); },
       "d",
       {"d"},
       {},
       "back to usera",
       "userb:x:4202:4202::{home}:/bin/sh\n"},
      {"a path outside every home, with an account whose home is /",
       [](const fs::path&) {},
       "{top}",
       {},
       {},
       "it lies in no user's home",
       "toor:x:4202:4202::/:/bin/sh\n"},
      {"the system's root", [](const fs::path&) {}, "{/}", {}, {}, "it lies in no user's home"},
      {"run by the user",
       [](const fs::path& home) { fs::create_directory(home / "d"); },
       "d",
       {},
       {"d"},
       "only root can give back",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path home = dir.mkdir("home/usera");
    own(home, kUserA);
    c.setup(home);
    const fs::path entry = c.entry == "{top}" ? dir.path()
                           : c.entry == "{/}" ? fs::path("/")
                                              : fs::path(home.string() + "/" + c.entry);
    std::string accounts = c.accounts_before + "usera:x:4201:4201::{home}:/bin/sh\n";
    for (std::size_t at; (at = accounts.find("{home}")) != std::string::npos;)
      accounts.replace(at, 6, home.string());
    const auto said = testing::with_accounts(dir.path() / "passwd", accounts, [&] {
      if (c.as_user && (::setgid(kUserA) != 0 || ::setuid(kUserA) != 0)) return std::string();
      return said_by(give_back::give_back({entry}));
    });
    if (!said) GTEST_SKIP() << "a password database of the test's own needs root and mounts";
    EXPECT_NE(said->find(c.said), std::string::npos) << *said;
    for (const std::string& name : c.given) {
      struct stat st {};
      ASSERT_EQ(::lstat((home / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_uid, kUserA) << name;
      EXPECT_EQ(st.st_gid, kUserA) << name;
      EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << name;
    }
    for (const std::string& name : c.kept) {
      struct stat st {};
      if (::lstat((home / name).c_str(), &st) != 0) continue;  // a node the system would not make
      EXPECT_EQ(st.st_uid, 0u) << name;
    }
  }
}

}  // namespace
}  // namespace tamsel
