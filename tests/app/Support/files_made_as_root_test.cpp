#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "Platform/FileDialog.h"
#include "Support/MarkdownExport.h"
#include "support/test_support.h"

// Root run with another user's HOME kept (sudo): what the app writes in the
// user's folders is the user's, as the settings store and the index are.
namespace tamsel::app {
namespace {

constexpr uid_t kUser = 65534;

QByteArray nameOf(const std::filesystem::path& path) { return QByteArray(path.c_str()); }
QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

TEST(FilesMadeAsRoot, AnExportInAUsersFolderIsTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write in another user's folder";
  tamsel::testing::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const auto docs = dir.mkdir("docs");
  dir.write("docs/old.md", "old");
  for (const char* owned : {"docs", "docs/old.md"})
    ASSERT_EQ(::chown(nameOf(dir.path() / owned).constData(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(nameOf(docs / "old.md").constData(), 0640), 0);

  EXPECT_EQ(writeUtf8FileAtomically(qpath(docs / "old.md"), "replaced"), std::nullopt);
  EXPECT_EQ(writeUtf8FileAtomically(qpath(docs / "new.md"), "new"), std::nullopt);
  for (const char* made : {"old.md", "new.md"}) {
    struct stat info {};
    ASSERT_EQ(::stat(nameOf(docs / made).constData(), &info), 0);
    EXPECT_EQ(info.st_uid, kUser) << made;
    if (std::string(made) == "old.md") {
      EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
  }
  QFile replaced(qpath(docs / "old.md"));
  ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
  EXPECT_EQ(replaced.readAll(), "replaced");

  // The user's link to a folder only root may enter leads no export there.
  const auto rootOnly = dir.mkdir("root-only");
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("../root-only", nameOf(docs / "elsewhere").constData()), 0);
  ASSERT_EQ(::lchown(nameOf(docs / "elsewhere").constData(), kUser, kUser), 0);
  EXPECT_NE(writeUtf8FileAtomically(qpath(docs / "elsewhere/x.md"), "x"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(rootOnly));

  // A link root made elsewhere, chosen as the file, is written through as
  // the user whose folder it leads to; a file the user may not write is
  // not replaced, whatever root may do.
  dir.write("docs/kept.md", "kept");
  ASSERT_EQ(::chown(nameOf(docs / "kept.md").constData(), kUser, kUser), 0);
  ASSERT_EQ(::chmod(nameOf(docs / "kept.md").constData(), 0444), 0);
  struct Case {
    const char* link;
    const char* target;
    bool written;
  };
  const Case cases[] = {
      {"to-new.md", "docs/through-link.md", true},
      {"to-old.md", "docs/old.md", true},
      {"to-kept.md", "docs/kept.md", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::symlink(nameOf(dir.path() / c.target).constData(),
                        nameOf(dir.path() / c.link).constData()),
              0);
    const auto error = writeUtf8FileAtomically(qpath(dir.path() / c.link), "through");
    EXPECT_EQ(!error.has_value(), c.written) << c.link;
    struct stat info {};
    ASSERT_EQ(::stat(nameOf(dir.path() / c.target).constData(), &info), 0) << c.link;
    EXPECT_EQ(info.st_uid, kUser) << c.link;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / c.link)) << c.link;
  }
  QFile kept(qpath(docs / "kept.md"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "kept");
  EXPECT_EQ(QFileInfo(qpath(docs / "kept.md")).permissions() & QFileDevice::WriteOwner, 0);
}

// The file dialogs' history is Qt's own file, written as the process: under
// root it is kept out of the user's home.
TEST(FilesMadeAsRoot, TheFileDialogsHistoryIsNotWrittenInTheUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run over another user's home";
  tamsel::testing::TempDir home;
  ASSERT_EQ(::chown(home.path().c_str(), kUser, kUser), 0);
  const QString before = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
  {
    tamsel::testing::ScopedEnv homeEnv("HOME", home.path().string());
    tamsel::testing::ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    platform::keepDialogHistoryOutOfOtherUsersHome();
    const QString history = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    EXPECT_FALSE(history.startsWith(qpath(home.path()))) << history.toStdString();
    EXPECT_TRUE(history.endsWith(QStringLiteral("/QtProject.conf"))) << history.toStdString();
  }
  const QString folder = before.left(before.lastIndexOf(u'/'));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  EXPECT_EQ(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName(), before);
}

}  // namespace
}  // namespace tamsel::app
