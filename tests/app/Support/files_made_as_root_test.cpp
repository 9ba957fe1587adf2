#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/LibraryFiles.h"
#include "Support/MarkdownExport.h"
#include "Views/export_kinds.h"
#include "support/test_support.h"

// Root run with another user's HOME kept (sudo): whatever the app writes is
// written as the user who controls the path chosen, links and all, so it
// lands only where that user could write; and the libraries' own files stay
// out of the user's home.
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
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(9);
    ::setenv("HOME", home.c_str(), 1);
    ::_exit(static_cast<int>(work()));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= static_cast<int>(Answer::silent)
             ? static_cast<Answer>(WEXITSTATUS(status))
             : Answer::silent;
}

// Each export kind, each shape of the path chosen in the dialog, each way of
// running: the answer and the owner are the rule's (the user who controls
// the chosen path, a link by its maker, a root-made link by where it leads),
// the kernel refusing what that user could not do, so root does exactly what
// the user could. Nothing but the written file changes anywhere, and nothing
// in the user's home is root's.
TEST(FilesMadeAsRoot, EveryExportLandsOnlyWhereTheUserWhoControlsThePathCould) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
  enum class Way { rootWithUsersHome, rootWithHomeReset, theUser };
  struct Shape {
    const char* name;
    std::function<void(const Machine&)> make;
    const char* chosen;  // what the dialog answers
    const char* lands;   // the file the write would make or replace
    Answer root;         // root with HOME kept or reset
    Answer user;         // the user's own run
  };
  const Shape shapes[] = {
      {"a new file in the user's folder", [](const Machine&) {}, "home/docs/new.md",
       "home/docs/new.md", Answer::written, Answer::written},
      {"the user's file replaced", [](const Machine&) {}, "home/docs/old.md", "home/docs/old.md",
       Answer::written, Answer::written},
      {"the user's link to a new file in a root-only folder",
       [](const Machine& m) { link(m / "secret/new.md", m.docs / "report.md", kUser); },
       "home/docs/report.md", "secret/new.md", Answer::refused, Answer::refused},
      {"the user's link to root's private file",
       [](const Machine& m) { link(m / "secret/secret.md", m.docs / "old-link.md", kUser); },
       "home/docs/old-link.md", "secret/secret.md", Answer::refused, Answer::refused},
      {"the user's folder link to a root-only folder",
       [](const Machine& m) { link(m / "secret", m.docs / "elsewhere", kUser); },
       "home/docs/elsewhere/x.md", "secret/x.md", Answer::refused, Answer::refused},
      {"the user's link to a new file in another user's private folder",
       [](const Machine& m) { link(m / "other/new.md", m.docs / "theirs.md", kUser); },
       "home/docs/theirs.md", "other/new.md", Answer::refused, Answer::refused},
      {"the user's link to another user's private file",
       [](const Machine& m) { link(m / "other/private.md", m.docs / "private.md", kUser); },
       "home/docs/private.md", "other/private.md", Answer::refused, Answer::refused},
      {"the user's folder link to another user's private folder, their file replaced",
       [](const Machine& m) { link(m / "other", m.docs / "to-other", kUser); },
       "home/docs/to-other/private.md", "other/private.md", Answer::refused, Answer::refused},
      {"root's link into the user's folder",
       [](const Machine& m) { link(m.docs / "via-root.md", m / "root-link.md", 0); },
       "root-link.md", "home/docs/via-root.md", Answer::written, Answer::written},
      {"root's link to the user's read-only file",
       [](const Machine& m) { link(m.docs / "kept.md", m / "to-kept.md", 0); }, "to-kept.md",
       "home/docs/kept.md", Answer::failedOtherwise, Answer::failedOtherwise},
      {"the user's link through root's link to a root-only folder",
       [](const Machine& m) {
         link(m / "secret/new.md", m / "hop.md", 0);
         link(m / "hop.md", m.docs / "chain.md", kUser);
       },
       "home/docs/chain.md", "secret/new.md", Answer::refused, Answer::refused},
      {"root's links one through another into the user's folder",
       [](const Machine& m) {
         link(m.docs / "chained.md", m / "hop.md", 0);
         link(m / "hop.md", m / "chain.md", 0);
       },
       "chain.md", "home/docs/chained.md", Answer::written, Answer::written},
      {"a new file in root's own folder", [](const Machine&) {}, "root-own/own.md",
       "root-own/own.md", Answer::written, Answer::refused},
      {"a FIFO at the name, replaced rather than opened",
       [](const Machine& m) {
         ASSERT_EQ(::mkfifo((m.docs / "pipe.md").c_str(), 0640), 0);
         own(m.docs / "pipe.md", kUser, 0640);
       },
       "home/docs/pipe.md", "home/docs/pipe.md", Answer::written, Answer::written},
      {"another user's link in a shared sticky folder to the user's file",
       [](const Machine& m) {
         ASSERT_TRUE(fs::create_directory(m / "shared"));
         own(m / "shared", 0, 01777);
         link(m.docs / "old.md", m / "shared/planted.md", kOtherUser);
       },
       "shared/planted.md", "home/docs/old.md", Answer::refused, Answer::refused},
  };
  const struct {
    const char* name;
    Way way;
  } ways[] = {{"root with the user's HOME", Way::rootWithUsersHome},
              {"root with HOME reset", Way::rootWithHomeReset},
              {"the user", Way::theUser}};

  for (const auto& kind : testing::everyExportKind())
    for (const Shape& shape : shapes)
      for (const auto& way : ways) {
        SCOPED_TRACE(std::string(kind.name) + ", " + shape.name + ", " + way.name);
        Machine m;
        shape.make(m);
        const auto before = snapshot(m.dir.path());
        const fs::path lands = m / shape.lands;
        const QString chosen = qpath(m / shape.chosen);
        Answer answer;
        if (way.way == Way::theUser) {
          answer = asTheUser(m.home, [&] { return answerOf(kind.run(chosen)); });
        } else {
          tamsel::testing::ScopedEnv home(
              "HOME", (way.way == Way::rootWithUsersHome ? m.home : m / "root-home").string());
          answer = answerOf(kind.run(chosen));
        }
        const Answer expected = way.way == Way::theUser ? shape.user : shape.root;
        EXPECT_EQ(answer, expected);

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

// Another user flips a link at the export's name while root exports there
// again and again: what the export finds there is what it follows, never a
// link planted after a look at the name. A folder where anyone may plant
// one, root's sticky one or a user's open one, with the link leading to
// what neither its maker nor the folder's owner may write.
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
      {"a user's open folder, a link to that user's private file", kUser, 0777, kOtherUser, kUser},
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
      if (::setgroups(0, nullptr) != 0 || ::setgid(c.planter) != 0 || ::setuid(c.planter) != 0)
        ::_exit(9);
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

// Libraries' own files, decided at start by the same rule: the bus is not
// autolaunched (libdbus would start dbus-launch, which keeps the address in
// $HOME/.dbus as root) unless a bus is there to use, and the file dialogs'
// history goes to root's own home.
TEST(FilesMadeAsRoot, TheDesktopBusIsAutolaunchedOnlyIntoTheRunnersOwnHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  enum class Runtime { none, rootsOwnBus, usersBus };
  const struct {
    const char* name;
    bool usersHome;
    std::optional<std::string> address;
    Runtime runtime;
    bool asUser;
    std::optional<std::string> expected;
  } cases[] = {
      {"sudo: root with the user's HOME and no bus", true, std::nullopt, Runtime::none, false,
       "disabled:"},
      {"root with the user's HOME and their runtime folder", true, std::nullopt, Runtime::usersBus,
       false, "disabled:"},
      {"root with the user's HOME and root's own bus", true, std::nullopt, Runtime::rootsOwnBus,
       false, std::nullopt},
      {"root with the user's HOME and a bus given", true, "unix:path=/run/user/1000/bus",
       Runtime::none, false, "unix:path=/run/user/1000/bus"},
      {"root with an empty bus address", true, "", Runtime::none, false, ""},
      {"root with the user's HOME and an autolaunch address", true, "autolaunch:", Runtime::none,
       false, "disabled:"},
      {"root with the user's HOME, a bus and autolaunch after it", true,
       "unix:path=/run/user/1000/bus;autolaunch:", Runtime::none, false,
       "unix:path=/run/user/1000/bus"},
      {"root with HOME reset and an autolaunch address", false, "autolaunch:", Runtime::none, false,
       "autolaunch:"},
      {"root with HOME reset", false, std::nullopt, Runtime::none, false, std::nullopt},
      {"the user in their own home", true, std::nullopt, Runtime::none, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    std::optional<std::string> runtime;
    if (c.runtime != Runtime::none) {
      const fs::path folder = m.dir.mkdir("runtime");
      runtime = folder.string();
      const int bus = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = (folder / "bus").string();
      ASSERT_LT(name.size(), sizeof(address.sun_path));
      name.copy(address.sun_path, name.size());
      ASSERT_EQ(::bind(bus, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ::close(bus);
      if (c.runtime == Runtime::usersBus) own(folder / "bus", kUser, 0755);
    }
    tamsel::testing::ScopedEnv home("HOME", (c.usersHome ? m.home : m / "root-home").string());
    tamsel::testing::ScopedEnv given("DBUS_SESSION_BUS_ADDRESS", c.address);
    tamsel::testing::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
    if (c.asUser) {
      const Answer answer = asTheUser(m.home, [&] {
        platform::keepDesktopBusOutOfOtherUsersHome();
        return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ? Answer::refused
                                                                     : Answer::written;
      });
      EXPECT_EQ(answer, Answer::written) << "the user's own run autolaunches as before";
      continue;
    }
    platform::keepDesktopBusOutOfOtherUsersHome();
    const char* now = ::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.expected);
  }
}

// The file dialogs' history is Qt's own file, written as the process: under
// root it is kept out of the user's home, and no native dialog records its
// choices there either.
TEST(FilesMadeAsRoot, TheFileDialogsHistoryIsNotWrittenInTheUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  tamsel::testing::TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), kUser, kUser), 0);
  const QString before = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
  const bool nativeBefore = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
  {
    tamsel::testing::ScopedEnv homeEnv("HOME", home.path().string());
    tamsel::testing::ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    tamsel::testing::ScopedEnv dataEnv("XDG_DATA_HOME", std::nullopt);
    platform::keepDialogHistoryOutOfOtherUsersHome();
    const QString history = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    EXPECT_FALSE(history.startsWith(qpath(home.path()))) << history.toStdString();
    EXPECT_TRUE(history.endsWith(QStringLiteral("/QtProject.conf"))) << history.toStdString();
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
  }
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, nativeBefore);
  const QString folder = before.left(before.lastIndexOf(u'/'));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(), before);
}

#ifdef TAMSEL_APP_BINARY
// The program as sudo starts it: root, the user's HOME, no bus address. What
// it leaves in the home (the index, the settings, anything of the
// libraries') is the user's; `find -uid 0` finds nothing new.
TEST(FilesMadeAsRoot, ARunAsRootLeavesNothingOfRootsInTheUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  Machine m;
  m.dir.write("home/.config/Tamsel/Tamsel.conf", "[General]\nhasCompletedOnboarding=true\n");
  for (const char* owned :
       {"home/.config", "home/.config/Tamsel", "home/.config/Tamsel/Tamsel.conf"})
    own(m / owned, kUser, 0755);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", qpath(m.home));
  for (const char* dropped : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "XDG_RUNTIME_DIR", "TAMSEL_INDEX_PATH", "DBUS_SESSION_BUS_ADDRESS"})
    environment.remove(dropped);
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TAMSEL_REPORT_FIRST_WINDOW", "1");
  QProcess program;
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(TAMSEL_APP_BINARY), {});
  ASSERT_TRUE(program.waitForFinished(60000)) << program.errorString().toStdString();
  EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(program.readAllStandardOutput().startsWith("main-window"));

  const auto left = snapshot(m.home);
  EXPECT_TRUE(left.contains(m.home / ".local/share/Tamsel")) << "the run made the index's folder";
  for (const auto& [path, entry] : left) EXPECT_NE(entry.owner, 0u) << path;
}
#endif

}  // namespace
}  // namespace tamsel::app
