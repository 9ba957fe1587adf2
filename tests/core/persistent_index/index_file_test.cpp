#include "persistent_index/index_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The per-user data folder below HOME (or, without HOME, below the
// temporary folder).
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
                        {"relative", std::string("data"), false},
                        {"empty", std::string(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PathSandbox box;
    ScopedEnv home("HOME", box.home.path().string());
    ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME",
                   c.absolute ? (box.tmp.path() / *c.data_home).string() : *c.data_home);
    const fs::path expected = c.absolute ? box.tmp.path() / "data" / "Tamsel" / "index.sqlite"
                                         : box.home.path() / ".local/share/Tamsel/index.sqlite";
    EXPECT_EQ(default_index_path(), expected);
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
  }
}
#endif

TEST(DefaultIndexPath, WithoutHomeTheCandidateLiesInTheTemporaryFolder) {
  PathSandbox box;
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
  const fs::path folder = box.tmp.path() / kDataFolder;
  EXPECT_EQ(default_index_path(), folder / "index.sqlite");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / ".tamsel-write-test"));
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

TEST(DefaultIndexPath, WriteTestDoesNotFollowALinkAndRemovesIt) {
  PathSandbox box;
  ScopedEnv home("HOME", box.home.path().string());
  ScopedEnv index("TAMSEL_INDEX_PATH", std::nullopt);
  const fs::path folder = box.home.mkdir(kDataFolder);
  const fs::path target = box.home.path() / "elsewhere";
  fs::create_symlink(target, folder / ".tamsel-write-test");
  // The planted link makes the test fail, so the fallback is chosen; the
  // link's target is never created and the link itself is gone.
  EXPECT_EQ(default_index_path(), temporary_index_folder() / "index.sqlite");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::is_symlink(folder / ".tamsel-write-test"));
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
                                        ": the folder is a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(folder);

  // Our own folder with loose permissions is tightened and used.
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(open_index_for_write(folder / "index.sqlite").ok());
  EXPECT_EQ(mode_of(folder), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto foreign = open_index_for_write(folder / "index.sqlite");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().message, "could not create index directory " + folder.string() +
                                         ": the folder belongs to another user");
}

TEST(OpenIndexReadOnly, MissingFileIsAnErrorAndIsNotCreated) {
  TempDir dir;
  auto connection = open_index_read_only(dir.path() / "index.sqlite");
  ASSERT_FALSE(connection.ok());
  EXPECT_EQ(connection.error().message, "unable to open database file");
  EXPECT_FALSE(fs::exists(dir.path() / "index.sqlite"));
}

TEST(InImmediateTransaction, FailingBodyRollsBackAndLockedFileFailsAtOnce) {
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
  auto count = writer->prepare("SELECT COUNT(*) FROM metadata");
  ASSERT_EQ(*count->step(), db::StepResult::Row);
  EXPECT_EQ(count->column_int64(0), 0);
  count = writer->prepare("SELECT 1");  // release the read before locking

  // Another writer holds the lock: no waiting, SQLite's busy error at once.
  auto other = open_index_for_write(path);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE TRANSACTION").ok());
  bool ran = false;
  auto busy = in_immediate_transaction(*writer, [&]() -> db::SqliteResult<Unit> {
    ran = true;
    return Unit{};
  });
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message, "database is locked");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tamsel::persistent_index
