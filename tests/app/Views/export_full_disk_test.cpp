// Every export onto a full file system: a small document is only buffered
// by the write, so the disk's refusal must be caught before anything is
// renamed over the old file or reported as done.

#include <gtest/gtest.h>
#include <sys/mount.h>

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

}  // namespace export_full_disk_test
}  // namespace
}  // namespace tamsel::app
