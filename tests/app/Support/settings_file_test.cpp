#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <cerrno>

#include "Support/SettingsFile.h"
#include "support/test_support.h"

namespace tamsel::app {
namespace {

QString pathIn(const tamsel::testing::TempDir& dir, const char* name) {
  return QString::fromStdString((dir.path() / name).string());
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The stores written before were QSettings' own: a value must read the same
// whichever of the two wrote it and whichever reads it.
TEST(SettingsText, ReadsAndWritesAsQSettingsDoes) {
  struct Case {
    const char* name;
    QString key;
    QVariant value;
  };
  const std::vector<Case> cases{
      {"plain", "agentFilter", "codex"},
      {"empty", "sessionModelFilter", QString("")},
      {"JSON array with commas", "favoriteSessionIDs", R"(["A","B",7])"},
      {"JSON object", "sessionNotes", R"({"s":"note, with; comma = here","t":" x "})"},
      {"surrounding spaces", "a", "  both  "},
      {"quotes and backslashes", "b", "say \"hi\" \\ C:\\path\\x41"},
      {"control characters", "c", QString("line\nbreak\ttab\r\x01\x7f end")},
      {"escape followed by hex digits", "d",
       QString("\x01"
               "abc")},
      {"leading at sign", "e", "@Invalid()"},
      {"double at sign", "f", "@@x"},
      {"Chinese and emoji", "g", "会话笔记 \U0001F600 ü"},
      {"bool", "showTokenStats", true},
      {"number", "n", 42},
      {"string list", "list", QStringList{"a", "b c", "d,e"}},
      {"byte array", "bytes", QByteArray("raw\0\x80 bytes", 12)},
      {"other type", "date", QDate(2024, 2, 29)},
      {"grouped key", "windows/0/selectedProjectID", "codex:/work/a b"},
      {"deeper group", "windows/12/x/y", "z"},
      {"key needing escapes", "key with space/中文", "v"},
      {"group named General", "General/x", "g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString theirs = pathIn(dir, "theirs.ini");
    const QString ours = pathIn(dir, "ours.ini");
    {
      QSettings settings(theirs, QSettings::IniFormat);
      settings.setValue(c.key, c.value);
    }
    const QVariant expected = QSettings(theirs, QSettings::IniFormat).value(c.key);

    // QSettings' file, read here.
    const SettingsValues parsed = SettingsText::parse(contents(theirs));
    ASSERT_TRUE(parsed.contains(c.key)) << contents(theirs).toStdString();
    EXPECT_EQ(parsed.value(c.key), expected) << contents(theirs).toStdString();

    // This file, read by QSettings.
    writeBytes(ours, SettingsText::serialize({{c.key, c.value}}));
    EXPECT_EQ(QSettings(ours, QSettings::IniFormat).value(c.key), expected)
        << contents(ours).toStdString();
  }
}

TEST(SettingsText, SkipsCommentsAndLinesItCannotRead) {
  const SettingsValues values = SettingsText::parse(
      "; a comment\n[General]\nnoEquals\n=noKey\nkept=1 ; trailing comment\r\n"
      "[windows]\n0\\selectedSessionID=s\n");
  EXPECT_EQ(values, (SettingsValues{{"kept", "1"}, {"windows/0/selectedSessionID", "s"}}));
}

// Stands in for the disk: fails as a full or broken disk does.
class FaultyFiles : public SettingsFileSystem {
 public:
  enum class Fault { none, shortWriteThenFull, noProgress, writeError, fileSyncFails };
  explicit FaultyFiles(Fault fault) : fault_(fault) {}

  ssize_t write(int fd, const void* data, size_t size) override {
    switch (fault_) {
      case Fault::shortWriteThenFull:
        if (written_ > 0) {
          errno = ENOSPC;
          return -1;
        }
        written_ = size / 2;
        return SettingsFileSystem::write(fd, data, size / 2);
      case Fault::noProgress:
        return 0;
      case Fault::writeError:
        errno = EIO;
        return -1;
      default:
        return SettingsFileSystem::write(fd, data, size);
    }
  }
  int fsync(int fd) override {
    ++syncs;
    if (fault_ == Fault::fileSyncFails) {
      errno = EIO;
      return -1;
    }
    return SettingsFileSystem::fsync(fd);
  }

  int syncs = 0;

 private:
  Fault fault_;
  size_t written_ = 0;
};

TEST(SettingsFile, AFailedWriteLeavesTheOldFileWhole) {
  using Fault = FaultyFiles::Fault;
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {{"short write, then a full disk", Fault::shortWriteThenFull},
               {"a write that makes no progress", Fault::noProgress},
               {"an I/O error", Fault::writeError},
               {"the sync fails", Fault::fileSyncFails}};
  const QByteArray old = "[General]\nsessionNotes=\"{\\\"a\\\":\\\"the old notes\\\"}\"\n";
  const QByteArray replacement(64 * 1024, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = pathIn(dir, "Tamsel.conf");
    writeBytes(path, old);
    FaultyFiles files(c.fault);
    QString error;
    EXPECT_FALSE(replaceSettingsFile(path, replacement, files, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(contents(path), old);
    // No half-written file is left beside it.
    EXPECT_EQ(QDir(pathIn(dir, ".")).entryList(QDir::Files), QStringList{"Tamsel.conf"});
  }
}

TEST(SettingsFile, AWriteReplacesTheFileAndSyncsItAndItsFolder) {
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel/Tamsel.conf");  // the folder is made
  FaultyFiles files(FaultyFiles::Fault::none);
  QString error;
  ASSERT_TRUE(replaceSettingsFile(path, "[General]\na=1\n", files, &error)) << error.toStdString();
  EXPECT_EQ(contents(path), "[General]\na=1\n");
  EXPECT_EQ(files.syncs, 2);  // the file, then its folder
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(SettingsFile, AFolderInTheFilesPlaceIsNeitherReadNorReplaced) {
  tamsel::testing::TempDir dir;
  dir.write("Tamsel.conf/inside", "kept");
  const QString path = pathIn(dir, "Tamsel.conf");
  const SettingsFileRead read = readSettingsFile(path);
  EXPECT_EQ(read.state, SettingsFileRead::State::failed);
  EXPECT_FALSE(read.error.isEmpty());
  SettingsFileSystem files;
  QString error;
  EXPECT_FALSE(replaceSettingsFile(path, "[General]\n", files, &error));
  EXPECT_EQ(contents(path + "/inside"), "kept");
  EXPECT_EQ(readSettingsFile(pathIn(dir, "missing.conf")).state, SettingsFileRead::State::absent);
}

}  // namespace
}  // namespace tamsel::app
