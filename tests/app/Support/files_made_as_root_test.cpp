#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Support/MarkdownExport.h"
#include "Views/export_kinds.h"
#include "support/test_support.h"
#include "support/ways_to_start.h"
#include "tamsel_test_paths.h"

// The app started as root over a user's home is that user for good, so what
// it writes (exports, the index, the settings, the libraries' own files) and
// what it starts lands only where the user could; an export walks the path
// chosen through handles, so a link planted at the name after the look is
// never followed.
namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

void own(const fs::path& path, uid_t user, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  if (!fs::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

void link(const fs::path& target, const fs::path& at, uid_t maker) {
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  ASSERT_EQ(::lchown(at.c_str(), maker, maker), 0) << at;
}

// A machine in a folder: the user's home with their documents, a root-only
// folder holding root's secret, another user's private folder and a folder
// of root's own.
struct Machine {
  tamsel::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path docs = home / "docs";

  Machine() {
    ::chmod(dir.path().c_str(), 0755);
    dir.write("home/docs/old.md", "old");
    dir.write("home/docs/kept.md", "kept");
    dir.write("secret/secret.md", "root's");
    dir.write("other/private.md", "other's");
    dir.mkdir("root-own");
    dir.mkdir("root-home");
    own(home, kUser, 0755);
    own(docs, kUser, 0755);
    own(docs / "old.md", kUser, 0640);
    own(docs / "kept.md", kUser, 0444);
    own(dir.path() / "secret", 0, 0700);
    own(dir.path() / "secret/secret.md", 0, 0600);
    own(dir.path() / "other", kOtherUser, 0700);
    own(dir.path() / "other/private.md", kOtherUser, 0600);
    own(dir.path() / "root-own", 0, 0700);
    own(dir.path() / "root-home", 0, 0700);
  }
  fs::path operator/(const char* relative) const { return dir.path() / relative; }
};

// Every entry below `root`, not following links: owner, mode and contents.
struct Entry {
  uid_t owner;
  mode_t mode;
  std::string contents;
  bool operator==(const Entry&) const = default;
};
std::map<fs::path, Entry> snapshot(const fs::path& root) {
  std::map<fs::path, Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(item.path().c_str(), &st);
    std::string contents;
    if (S_ISREG(st.st_mode)) {
      QFile file(qpath(item.path()));
      if (file.open(QIODevice::ReadOnly)) contents = file.readAll().toStdString();
    } else if (S_ISLNK(st.st_mode)) {
      contents = fs::read_symlink(item.path()).string();
    }
    entries[item.path()] = {st.st_uid, st.st_mode & 07777, contents};
  }
  return entries;
}

enum class Answer { written, refused, failedOtherwise, silent };

Answer answerOf(const testing::ExportShown& shown) {
  if (shown.english.isEmpty()) return Answer::silent;
  if (shown.english == QStringLiteral("Export failed: Permission denied")) return Answer::refused;
  if (shown.english.startsWith(QStringLiteral("Export failed"))) return Answer::failedOtherwise;
  return Answer::written;
}

// Runs `work` in a child that has become the user (their groups dropped to
// their own) with their HOME; the parent reads the answer from its status.
Answer asTheUser(const fs::path& home, const std::function<Answer()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!tamsel::testing::become_user(kUser, kUser)) ::_exit(9);
    ::setenv("HOME", home.c_str(), 1);
    ::_exit(static_cast<int>(work()));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= static_cast<int>(Answer::silent)
             ? static_cast<Answer>(WEXITSTATUS(status))
             : Answer::silent;
}

// Each export kind, each shape of the path chosen in the dialog, run as the
// user the process is: the kernel refuses what that user could not do,
// through links of theirs, of root's and of another user's. Nothing but the
// written file changes anywhere, and nothing in the user's home is root's.
TEST(FilesMadeAsRoot, EveryExportAsTheUserLandsOnlyWhereTheUserCould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up the other users' files";
  struct Shape {
    const char* name;
    std::function<void(const Machine&)> make;
    const char* chosen;  // what the dialog answers
    const char* lands;   // the file the write would make or replace
    Answer user;
  };
  const Shape shapes[] = {
      {"a new file in the user's folder", [](const Machine&) {}, "home/docs/new.md",
       "home/docs/new.md", Answer::written},
      {"the user's file replaced", [](const Machine&) {}, "home/docs/old.md", "home/docs/old.md",
       Answer::written},
      {"the user's link to a new file in a root-only folder",
       [](const Machine& m) { link(m / "secret/new.md", m.docs / "report.md", kUser); },
       "home/docs/report.md", "secret/new.md", Answer::refused},
      {"the user's link to root's private file",
       [](const Machine& m) { link(m / "secret/secret.md", m.docs / "old-link.md", kUser); },
       "home/docs/old-link.md", "secret/secret.md", Answer::refused},
      {"the user's folder link to a root-only folder",
       [](const Machine& m) { link(m / "secret", m.docs / "elsewhere", kUser); },
       "home/docs/elsewhere/x.md", "secret/x.md", Answer::refused},
      {"the user's link to a new file in another user's private folder",
       [](const Machine& m) { link(m / "other/new.md", m.docs / "theirs.md", kUser); },
       "home/docs/theirs.md", "other/new.md", Answer::refused},
      {"the user's link to another user's private file",
       [](const Machine& m) { link(m / "other/private.md", m.docs / "private.md", kUser); },
       "home/docs/private.md", "other/private.md", Answer::refused},
      {"the user's folder link to another user's private folder, their file replaced",
       [](const Machine& m) { link(m / "other", m.docs / "to-other", kUser); },
       "home/docs/to-other/private.md", "other/private.md", Answer::refused},
      {"root's link into the user's folder",
       [](const Machine& m) { link(m.docs / "via-root.md", m / "root-link.md", 0); },
       "root-link.md", "home/docs/via-root.md", Answer::written},
      {"root's link to the user's read-only file",
       [](const Machine& m) { link(m.docs / "kept.md", m / "to-kept.md", 0); }, "to-kept.md",
       "home/docs/kept.md", Answer::failedOtherwise},
      {"the user's link through root's link to a root-only folder",
       [](const Machine& m) {
         link(m / "secret/new.md", m / "hop.md", 0);
         link(m / "hop.md", m.docs / "chain.md", kUser);
       },
       "home/docs/chain.md", "secret/new.md", Answer::refused},
      {"root's links one through another into the user's folder",
       [](const Machine& m) {
         link(m.docs / "chained.md", m / "hop.md", 0);
         link(m / "hop.md", m / "chain.md", 0);
       },
       "chain.md", "home/docs/chained.md", Answer::written},
      {"a new file in root's own folder", [](const Machine&) {}, "root-own/own.md",
       "root-own/own.md", Answer::refused},
      {"a FIFO at the name, replaced rather than opened",
       [](const Machine& m) {
         ASSERT_EQ(::mkfifo((m.docs / "pipe.md").c_str(), 0640), 0);
         own(m.docs / "pipe.md", kUser, 0640);
       },
       "home/docs/pipe.md", "home/docs/pipe.md", Answer::written},
      {"another user's link in a shared sticky folder to the user's file",
       [](const Machine& m) {
         ASSERT_TRUE(fs::create_directory(m / "shared"));
         own(m / "shared", 0, 01777);
         link(m.docs / "old.md", m / "shared/planted.md", kOtherUser);
       },
       "shared/planted.md", "home/docs/old.md", Answer::refused},
  };
  for (const auto& kind : testing::everyExportKind())
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(std::string(kind.name) + ", " + shape.name);
      Machine m;
      shape.make(m);
      const auto before = snapshot(m.dir.path());
      const fs::path lands = m / shape.lands;
      const QString chosen = qpath(m / shape.chosen);
      const Answer answer = asTheUser(m.home, [&] { return answerOf(kind.run(chosen)); });
      EXPECT_EQ(answer, shape.user);

      auto after = snapshot(m.dir.path());
      if (answer == Answer::written) {
        ASSERT_TRUE(after.contains(lands));
        const Entry made = after[lands];
        EXPECT_EQ(made.owner, std::string(shape.lands).starts_with("home/") ? kUser : 0u);
        if (before.contains(lands)) {
          EXPECT_EQ(made.mode, before.at(lands).mode);
        }
        EXPECT_FALSE(made.contents.empty());
        EXPECT_NE(made.contents, before.contains(lands) ? before.at(lands).contents : "");
        after.erase(lands);
        auto unchanged = before;
        unchanged.erase(lands);
        EXPECT_EQ(after, unchanged) << "only the exported file changes";
      } else {
        EXPECT_EQ(after, before) << "nothing written, nothing left";
      }
      for (const auto& [path, entry] : after) {
        if (path.string().starts_with(m.home.string())) {
          EXPECT_NE(entry.owner, 0u) << path << " is root's in the user's home";
        }
      }
    }
}

// A user flips a link at the export's name in root's sticky shared folder
// while root exports there again and again: what the export finds there is
// what it follows, never a link planted after a look at the name, and a
// link of another user's there is followed only as the kernel would.
TEST(FilesMadeAsRoot, AnExportNeverFollowsALinkPlantedBetweenItsLookAndItsWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to race another user";
  const struct {
    const char* name;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t planter;
    uid_t victim;  // owner of the private folder and file linked to
  } cases[] = {
      {"root's sticky shared folder, a link to root's private file", 0, 01777, kUser, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    // On a tmpfs where it may be mounted, so the exports' syncs cost nothing.
    struct Mounted {
      const fs::path& at;
      bool done = ::mount("tamsel-race", at.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
      ~Mounted() {
        if (done) ::umount2(at.c_str(), MNT_DETACH);
      }
    } mounted{dir.path()};
    ::chmod(dir.path().c_str(), 0755);
    const fs::path shared = dir.mkdir("shared");
    own(shared, c.folderOwner, c.folderMode);
    dir.write("private/secret.md", "kept");
    own(dir.path() / "private", c.victim, 0700);
    own(dir.path() / "private/secret.md", c.victim, 0600);
    const auto before = snapshot(dir.path() / "private");
    const fs::path name = shared / "report.md";
    const fs::path targets[] = {dir.path() / "private/secret.md", dir.path() / "private/new.md"};

    const pid_t planter = ::fork();
    if (planter == 0) {
      if (!tamsel::testing::become_user(c.planter, c.planter)) ::_exit(9);
      for (unsigned i = 0;; ++i) {
        (void)::symlink(targets[i % 2].c_str(), name.c_str());
        (void)::unlink(name.c_str());
      }
    }
    ASSERT_GT(planter, 0);
    for (int i = 0; i < 300; ++i) {
      (void)writeUtf8FileAtomically(qpath(name), QStringLiteral("chosen text"));
      ::unlink(name.c_str());  // so the next export finds the name free again
    }
    ::kill(planter, SIGKILL);
    ::waitpid(planter, nullptr, 0);

    EXPECT_EQ(snapshot(dir.path() / "private"), before);
    ::unlink(name.c_str());
    EXPECT_TRUE(fs::is_empty(shared)) << "a temporary file was left";
  }
}

#ifdef TAMSEL_APP_BINARY
// The program started every way root and a user start it, over a home with
// the first start done: the running process is wholly the user (user,
// group, supplementary groups: what a program it opens, a dialog's New
// Folder and the desktop bus it launches run as), or root with root's own
// home, or it refuses in one line before Qt starts. Whatever it leaves in
// the user's home is the user's.
// An X server only root may reach: its key in a file of root's alone. The
// key names no display, so it serves whichever number the server takes.
struct RootsDisplay {
  tamsel::testing::TempDir keys;
  fs::path authority = keys.path() / "Xauthority";
  pid_t server = -1;
  std::string display;

  // `anyone`: the server lets every local user in (no key asked), as a
  // desktop session lets its own user in.
  explicit RootsDisplay(bool anyone = false) {
    std::string key;
    key.push_back('\xff');
    key.push_back('\xff');
    key.append(4, '\0');  // no address, no display number
    const std::string name = "MIT-MAGIC-COOKIE-1";
    key.push_back(0);
    key.push_back(static_cast<char>(name.size()));
    key += name;
    key.push_back(0);
    key.push_back(16);
    for (int i = 0; i < 16; ++i) key.push_back(static_cast<char>(0x40 + i * 7));
    keys.write("Xauthority", key);
    ::chmod(keys.path().c_str(), 0700);
    ::chmod(authority.c_str(), 0600);
    // A number of its own, away from the low ones the display suites' servers
    // take by -displayfd, so two started at once never share one; a number
    // taken already ends that server at once and the next is tried. No reset
    // when the last client leaves: the next start would meet a server
    // between two lives and fail to connect.
    for (int tries = 0; tries < 50 && display.empty(); ++tries) {
      const std::string wanted = ":" + std::to_string(200 + (::getpid() + tries * 13) % 700);
      int number[2];
      if (::pipe(number) != 0) return;
      server = ::fork();
      if (server == 0) {
        ::close(number[0]);
        const std::string fd = std::to_string(number[1]);
        if (anyone)
          ::execlp("Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-ac", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
        else
          ::execlp("Xvfb", "Xvfb", wanted.c_str(), "-displayfd", fd.c_str(), "-auth",
                   authority.c_str(), "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(number[1]);
      // The server writes its number once it takes connections; one that
      // ends first (the number was taken) writes nothing.
      char buffer[16];
      for (ssize_t n; (n = ::read(number[0], buffer, sizeof buffer)) > 0;) display.append(buffer, n);
      ::close(number[0]);
      while (!display.empty() && display.back() == '\n') display.pop_back();
      if (display.empty()) {
        ::waitpid(server, nullptr, 0);
        server = -1;
      }
    }
    if (!display.empty()) display.insert(0, ":");
  }
  ~RootsDisplay() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
  }
};

// Whether any thread of `pid` holds a capability in any set.
std::string capabilitiesHeld(pid_t pid) {
  std::string held;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Cap") && !line.starts_with("CapBnd") &&
          line.find_first_not_of('0', line.find('\t') + 1) != std::string::npos)
        held += task.path().filename().string() + " " + line + "\n";
  }
  return held;
}

// What the descriptors of `pid` lead to that `file` is.
std::vector<std::string> descriptorsOn(pid_t pid, const fs::path& file) {
  std::vector<std::string> found;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(fd.path(), ec) == file) found.push_back(fd.path());
  }
  return found;
}

// The program started every way root and a user start it, over a home with
// the first start done: the running process is wholly the user (user,
// group, supplementary groups, no descriptor or capability of root's: what
// a program it opens, a dialog's New Folder and the desktop bus it launches
// run as), or root with root's own home, or it refuses in one line before
// Qt starts; a display the user cannot reach is told in one line. Whatever
// it leaves in the user's home is the user's.
TEST(FilesMadeAsRoot, TheAppIsWhoeverOwnsTheFoldersItWasGivenOrRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  using tamsel::testing::WayToStart;
  using As = WayToStart::As;
  using Env = std::vector<std::pair<std::string, std::string>>;
  using Machine = tamsel::testing::SharedMachine;
  enum class Who { user, root, refused, noDisplay };
  RootsDisplay screen;
  const auto onRootsDisplay = [&screen](const fs::path& home) {
    return Env{{"HOME", home},
               {"DISPLAY", screen.display},
               {"XAUTHORITY", screen.authority},
               {"QT_QPA_PLATFORM", "xcb"}};
  };
  const struct {
    const char* name;
    As as;
    std::function<Env(const Machine&)> environment;
    Who who;
    std::function<void(const Machine&, WayToStart&)> setup = {};
    bool onDisplay = false;
  } cases[] = {
      {"root with the user's HOME kept", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.home}};
       },
       Who::user},
      {"root with HOME reset", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.root_home}};
       },
       Who::root},
      {"root with the user's XDG folders", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.home},
                    {"XDG_CONFIG_HOME", m.home / ".config"},
                    {"XDG_DATA_HOME", m.home / ".local/share"},
                    {"XDG_CACHE_HOME", m.home / ".cache"}};
       },
       Who::user},
      {"root with the folders of two users", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.home}, {"XDG_CONFIG_HOME", m.other_home / ".config"}};
       },
       Who::refused},
      {"root with HOME reset and the user's ~/.config in it", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.root_home}};
       },
       Who::refused,
       [](const Machine& m, WayToStart&) {
         ASSERT_EQ(::chown((m.root_home / ".config").c_str(), kUser, kUser), 0);
       }},
      {"root without CAP_SETUID", As::rootWithoutSetuid,
       [](const auto& m) {
         return Env{{"HOME", m.home}};
       },
       Who::refused},
      {"root with the user's HOME, a file of root's open and capabilities to pass on", As::root,
       [](const auto& m) {
         return Env{{"HOME", m.home}};
       },
       Who::user,
       [](const Machine& m, WayToStart& way) {
         way.held_open = m.root_home / ".config/Tamsel/Tamsel.conf";
         way.inheritable_capabilities = true;
       }},
      {"the user", As::theUser,
       [](const auto& m) {
         return Env{{"HOME", m.home}};
       },
       Who::user},
      {"root with HOME reset on root's display",
       As::root,
       [&](const Machine& m) { return onRootsDisplay(m.root_home); },
       Who::root,
       {},
       true},
      {"root with the user's HOME on a display only root may reach",
       As::root,
       [&](const Machine& m) { return onRootsDisplay(m.home); },
       Who::noDisplay,
       {},
       true},
      {"root with the user's HOME on a Wayland display in root's runtime folder", As::root,
       [](const Machine& m) {
         return Env{{"HOME", m.home},
                    {"XDG_RUNTIME_DIR", m.root_home / "run"},
                    {"WAYLAND_DISPLAY", "wayland-7"},
                    {"QT_QPA_PLATFORM", "wayland"}};
       },
       Who::noDisplay,
       [](const Machine& m, WayToStart&) {
         fs::create_directory(m.root_home / "run");
         const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, (m.root_home / "run/wayland-7").c_str());
         ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ASSERT_EQ(::listen(listening, 1), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onDisplay && screen.display.empty()) {
      ADD_FAILURE() << "no X server could be started for this case";
      continue;
    }
    tamsel::testing::TempDir dir;
    const Machine m{dir.path(), kUser};
    for (const fs::path& home : {m.home, m.root_home})
      dir.write((home.lexically_relative(dir.path()) / ".config/Tamsel/Tamsel.conf").string(),
                "[General]\nhasCompletedOnboarding=true\n");
    m.settle();
    Env environment = c.environment(m);
    environment.emplace_back("TAMSEL_REPORT_FIRST_WINDOW", "keep-running");
    if (!c.onDisplay && c.who != Who::noDisplay)
      environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    WayToStart way{c.as, environment};
    if (c.setup) c.setup(m, way);
    // The user's account names the machine's home, which advice may reach.
    if (!way.passwd) {
      const passwd* root = ::getpwuid(0);
      std::ofstream(m.top / "accounts")
          << "root:x:0:0:root:" << (root ? root->pw_dir : "/root") << ":/bin/sh\nnobody:x:"
          << kUser << ":" << kUser << "::" << m.home.string() << ":/bin/sh\n";
      way.passwd = m.top / "accounts";
    }
    tamsel::testing::Started app =
        tamsel::testing::start_way(way, kUser, kUser, m.tmp, {TAMSEL_APP_BINARY});
    std::string out, err;
    const bool up = tamsel::testing::read_streams(app, out, err, "main-window");
    if (c.who == Who::refused || c.who == Who::noDisplay) {
      EXPECT_FALSE(up);
      EXPECT_EQ(tamsel::testing::finish(app), 1) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      if (c.who == Who::refused) {
        EXPECT_TRUE(err.starts_with("refused to run as root over the folders of ")) << err;
        // The advice ends the line: the command, with what reaches the user's folders.
        EXPECT_NE(err.find("sudo -u nobody "), std::string::npos) << err;
        // Named by the path it was started from, which sudo's path does not hold.
        EXPECT_TRUE(err.ends_with(" " + tamsel::testing::reachable_program(TAMSEL_APP_BINARY).string() +
                                  "\n"))
            << err;
        EXPECT_FALSE(fs::exists(m.home / ".local"));
      } else {
        EXPECT_TRUE(err.starts_with("cannot open a window as nobody, whom tamsel became")) << err;
        EXPECT_NE(err.find("nobody's own desktop session"), std::string::npos) << err;
      }
    } else {
      ASSERT_TRUE(up) << out << err;
      const std::string ids = tamsel::testing::identity_of(app.pid);
      const std::string who = c.who == Who::user ? std::to_string(kUser) : "0";
      const std::string all = who + "\t" + who + "\t" + who + "\t" + who + "\n";
      EXPECT_NE(ids.find("Uid:\t" + all), std::string::npos) << ids;
      EXPECT_NE(ids.find("Gid:\t" + all), std::string::npos) << ids;
      if (c.who == Who::user) {
        EXPECT_EQ(ids.find("Groups:\t0 "), std::string::npos) << ids;
        EXPECT_EQ(ids.find(" 0 "), std::string::npos) << ids;
        EXPECT_EQ(capabilitiesHeld(app.pid), "");
        if (way.held_open) {
          EXPECT_EQ(descriptorsOn(app.pid, *way.held_open), std::vector<std::string>{});
        }
      }
      ::kill(app.pid, SIGTERM);
      EXPECT_EQ(tamsel::testing::finish(app), 0) << err;
      const fs::path data = (c.who == Who::user ? m.home : m.root_home) / ".local/share/Tamsel";
      EXPECT_TRUE(fs::exists(data)) << "the run made the index's folder";
    }
    EXPECT_EQ(tamsel::testing::roots_entries(m.home), std::vector<std::string>{});
  }
}

// The user's desktop is theirs after root becomes them: in a KDE session
// with a dark colour scheme, the app root started over the user's home
// paints the window in the scheme's colour, as the user's own start does.
TEST(FilesMadeAsRoot, RootBecomingTheUserKeepsTheirDesktopsColours) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  using tamsel::testing::WayToStart;
  using As = WayToStart::As;
  RootsDisplay screen(true);
  ASSERT_FALSE(screen.display.empty()) << "no X server could be started";
  for (const As as : {As::theUser, As::root}) {
    SCOPED_TRACE(as == As::root ? "root with the user's HOME" : "the user");
    tamsel::testing::TempDir dir;
    const tamsel::testing::SharedMachine m{dir.path(), kUser};
    dir.write("home/.config/Tamsel/Tamsel.conf", "[General]\nhasCompletedOnboarding=true\n");
    fs::create_directories(m.home / ".config");
    fs::copy_file(fs::path(TAMSEL_FIXTURES_DIR) / "desktop/breeze-dark/kdeglobals",
                  m.home / ".config/kdeglobals");
    m.settle();
    WayToStart way{as,
                   {{"HOME", m.home},
                    {"DISPLAY", screen.display},
                    {"QT_QPA_PLATFORM", "xcb"},
                    {"XDG_CURRENT_DESKTOP", "KDE"},
                    {"KDE_SESSION_VERSION", "5"},
                    {"KDE_FULL_SESSION", "true"},
                    {"TAMSEL_REPORT_FIRST_WINDOW", "1"}}};
    tamsel::testing::Started app =
        tamsel::testing::start_way(way, kUser, kUser, m.tmp, {TAMSEL_APP_BINARY});
    std::string out, err;
    tamsel::testing::read_streams(app, out, err);
    EXPECT_EQ(tamsel::testing::finish(app), 0) << err;
    EXPECT_NE(out.find(" window=#2a2e32"), std::string::npos) << out << err;
  }
}

// The refusal's box, shown where nobody reads standard error, gives Qt a
// private temporary folder for HOME and the XDG folders; however the box
// ends, by a logout's SIGTERM, a Ctrl+C's SIGINT or a closed terminal's
// SIGHUP as by its button, the folder goes with it.
TEST(FilesMadeAsRoot, TheRefusalsBoxLeavesNoFolderWhateverSignalEndsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "mixed owners are root's case";
  using tamsel::testing::WayToStart;
  RootsDisplay screen;
  ASSERT_FALSE(screen.display.empty()) << "no X server could be started";
  const fs::path tmp = "/tmp";
  const auto refusalFolders = [&tmp] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(tmp))
      if (entry.path().filename().string().starts_with("tamsel-refusal-"))
        found.push_back(entry.path().string());
    return found;
  };
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    tamsel::testing::TempDir dir;
    const tamsel::testing::SharedMachine m{dir.path(), kUser};
    m.settle();
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tmp.c_str(), IN_CREATE | IN_ONLYDIR), 0);
    const std::vector<std::string> before = refusalFolders();
    WayToStart way{WayToStart::As::root,
                   {{"HOME", m.home},
                    {"XDG_CONFIG_HOME", m.other_home / ".config"},
                    {"DISPLAY", screen.display},
                    {"XAUTHORITY", screen.authority},
                    {"QT_QPA_PLATFORM", "xcb"}}};
    tamsel::testing::Started app =
        tamsel::testing::start_way(way, kUser, kUser, m.tmp, {TAMSEL_APP_BINARY});
    // Waits for the box's folder to be made (a bound for an app that never
    // makes one, not a pace).
    std::string made;
    while (made.empty()) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1) break;
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const std::string name = event->len ? event->name : "";
        const std::string path = (tmp / name).string();
        if (name.starts_with("tamsel-refusal-") &&
            std::find(before.begin(), before.end(), path) == before.end())
          made = path;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    ASSERT_FALSE(made.empty()) << "the box made no folder";
    ::kill(app.pid, signal);
    std::string out, err;
    tamsel::testing::read_streams(app, out, err);
    EXPECT_EQ(tamsel::testing::finish(app), 1) << err;
    EXPECT_TRUE(err.starts_with("refused to run as root over the folders of ")) << err;
    EXPECT_FALSE(fs::exists(made)) << made;
  }
}

// Help, the version and a mistake on the line are answered whoever the app
// would be: they touch no file, so owners that would refuse the run do not
// refuse them, and a mistake is a usage error (2).
TEST(FilesMadeAsRoot, HelpVersionAndAUsageMistakeAreAnsweredOverAnyFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "mixed owners are root's case";
  const struct {
    const char* argument;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"--help", 0, "Usage: tamsel", ""},
      {"--version", 0, "tamsel ", ""},
      {"--no-such-option", 2, "", "Unknown option"},
      {"stray", 2, "", "Unexpected argument: stray"},
  };
  tamsel::testing::TempDir dir;
  const tamsel::testing::SharedMachine m{dir.path(), kUser};
  m.settle();
  const tamsel::testing::WayToStart mixed{
      tamsel::testing::WayToStart::As::root,
      {{"HOME", m.home}, {"XDG_CONFIG_HOME", m.other_home / ".config"}, {"DISPLAY", ":99999"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    tamsel::testing::Started app =
        tamsel::testing::start_way(mixed, kUser, kUser, m.tmp, {TAMSEL_APP_BINARY, c.argument});
    std::string out, err;
    tamsel::testing::read_streams(app, out, err);
    EXPECT_EQ(tamsel::testing::finish(app), c.status) << err;
    EXPECT_TRUE(out.starts_with(c.out)) << out;
    EXPECT_TRUE(err.starts_with(c.err)) << err;
  }
  EXPECT_TRUE(fs::is_empty(m.root_home));
}
#endif

}  // namespace
}  // namespace tamsel::app
