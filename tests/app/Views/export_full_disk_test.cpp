// Every export onto a full file system, and onto one that refuses it: a small document is only buffered
// by the write, so the disk's refusal must be caught before anything is
// renamed over the old file or reported as done.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <fstream>

#include "Views/export_kinds.h"
#include "support/test_support.h"

namespace tamsel::app {
namespace {
namespace export_full_disk_test {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A tmpfs of 64 KiB filled to the last byte. Mounting needs CAP_SYS_ADMIN,
// which the CI's root has; elsewhere the test says why it did not run.
class FullDisk {
 public:
  FullDisk() {
    mounted_ = ::mount("tamsel-full", dir_.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    if (!mounted_) return;
    // The old file goes in before the disk fills, as it would in life.
    std::ofstream(dir_.path() / "existing.md") << "# The old export\n";
    std::ofstream filler(dir_.path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::filesystem::path path() const { return dir_.path(); }
  QStringList entries() const {
    return QDir(qpath(dir_.path())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

 private:
  tamsel::testing::TempDir dir_;
  bool mounted_ = false;
};

TEST(ExportOnFullDisk, NoExportReportsOrLeavesAWriteItDidNotMake) {
  FullDisk disk;
  if (!disk.mounted())
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here (needs root): not tried";
  const QStringList before = disk.entries();
  ASSERT_EQ(before, QStringList({"existing.md", "filler"}));

  const char* names[] = {"existing.md", "new.md"};
  for (const auto& kind : testing::everyExportKind()) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(kind.name) + " onto " + name);
      const testing::ExportShown shown = kind.run(qpath(disk.path() / name));
      EXPECT_EQ(shown.english, "Export failed: No space left on device");
      EXPECT_TRUE(shown.chinese.startsWith(QString::fromUtf8("导出失败: ")))
          << shown.chinese.toStdString();
      EXPECT_FALSE(shown.recorded);
      // The old file as it was; no new or temporary file beside it.
      QFile old(qpath(disk.path() / "existing.md"));
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), "# The old export\n");
      EXPECT_EQ(disk.entries(), before);
    }
  }
}

// Sets or clears the immutable flag of `path`; false where the file system
// has none.
bool setImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// What root meets though it may write anywhere by mode: a folder at the
// name, an immutable file or folder, a read-only mount. Each export is told
// as failed with the system's reason and leaves the old file and the folder
// as they were.
TEST(ExportRefused, EveryRefusalIsToldAndLeavesTheOldFileAndNoOther) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for immutable files and mounts: not tried";
  tamsel::testing::TempDir dir;
  const auto folder = dir.path() / "exports";
  const auto mountPoint = dir.path() / "read-only";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(mountPoint);
  std::ofstream(folder / "existing.md") << "# The old export\n";
  std::filesystem::create_directories(folder / "a-folder.md");
  if (::mount(folder.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, mountPoint.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
          0)
    GTEST_SKIP() << "mounting is not permitted here: not tried";
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const QStringList before = QDir(qpath(folder)).entryList(QDir::AllEntries | QDir::Hidden |
                                                          QDir::NoDotAndDotDot, QDir::Name);

  struct Case {
    const char* name;
    std::filesystem::path target;
    const char* reason;
    std::filesystem::path immutable;  // set for the case, cleared after
  };
  const Case cases[] = {
      {"a folder at the name", folder / "a-folder.md", "it is a folder, not a regular file", {}},
      {"an immutable old file", folder / "existing.md", "Operation not permitted",
       folder / "existing.md"},
      {"an immutable folder, onto the old file", folder / "existing.md",
       "Operation not permitted", folder},
      {"an immutable folder, a new file", folder / "new.md", "Operation not permitted", folder},
      {"a read-only mount, onto the old file", mountPoint / "existing.md",
       "Read-only file system", {}},
      {"a read-only mount, a new file", mountPoint / "new.md", "Read-only file system", {}},
  };
  for (const Case& c : cases) {
    if (!c.immutable.empty() && !setImmutable(c.immutable, true)) {
      ADD_FAILURE() << c.name << ": the file system here has no immutable flag";
      continue;
    }
    for (const auto& kind : testing::everyExportKind()) {
      SCOPED_TRACE(std::string(kind.name) + ", " + c.name);
      const testing::ExportShown shown = kind.run(qpath(c.target));
      EXPECT_TRUE(shown.english.startsWith("Export failed: "))
          << shown.english.toStdString();
      EXPECT_TRUE(shown.english.contains(c.reason)) << shown.english.toStdString();
      EXPECT_FALSE(shown.recorded);
    }
    if (!c.immutable.empty()) {
      ASSERT_TRUE(setImmutable(c.immutable, false));
    }
    QFile old(qpath(folder / "existing.md"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "# The old export\n") << c.name;
    EXPECT_EQ(QDir(qpath(folder)).entryList(QDir::AllEntries | QDir::Hidden |
                                                QDir::NoDotAndDotDot, QDir::Name),
              before)
        << c.name;
  }
}

}  // namespace export_full_disk_test
}  // namespace
}  // namespace tamsel::app
