#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTimeZone>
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
      {"rectangle", "geometry", QRect(10, -20, 300, 400)},
      {"size", "size", QSize(640, 480)},
      {"point", "pos", QPoint(-5, 7)},
      {"text that reads as a rectangle", "r", "@Rect(1 2 3 4)"},
      {"date and time with its zone", "at",
       QDateTime(QDate(2024, 2, 29), QTime(13, 5), QTimeZone(3600))},
      {"text holding a NUL", "nul", QString::fromUtf8("before\0after", 12)},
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

// Stores edited by hand, read here as QSettings reads them, and written back
// so that QSettings still reads the same: nothing after an unusual line is
// cut short or dropped.
TEST(SettingsText, ReadsHandEditedStoresAsQSettingsDoes) {
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"quoted value over lines", "[General]\nnote=\"first line\nsecond line\"\nafter=1\n"},
      {"quoted value over CRLF lines", "[General]\r\nnote=\"a\r\nb\"\r\nafter=1\r\n"},
      {"backslash continuation", "[General]\nlong=part one \\\n  part two\nafter=1\n"},
      {"continuation over CRLF", "long=a\\\r\nb\r\nafter=1\r\n"},
      {"rectangle, size and point",
       "[General]\ngeometry=@Rect(10 20 300 400)\nsize=@Size(640 480)\npos=@Point(-5 7)\n"},
      {"byte array with escapes", "data=@ByteArray(a\\0b\\xff\\n)\n"},
      {"escapes", "e=tab\\there \\\"q\\\" \\x41\\101 \\q end\n"},
      {"comments",
       "; top\n[General]\n; inside\nkept=1 ; trailing\nquoted=\"a;b\" ; after\n#hash=1\n"},
      {"CR line ends", "[General]\ra=1\rb=2\r"},
      {"unicode keys and groups", "[窗口]\n键=值\n%U4E2D=x\nk%E9y=y\n"},
      {"keys before any group", "top=1\n[g]\nk=2\n"},
      {"header without its bracket", "[open\nk=1\n"},
      {"list with a quoted comma", "l=a, \"b, c\" , d\n"},
      {"empty value", "empty=\n"},
      {"the last of two wins", "a=1\na=2\n"},
      {"spaces around", "  a  =   spaced value   \n"},
      {"a group named General", "[%General]\nx=1\n[General]\ny=2\n"},
      {"equals sign in a quoted value", "q=\"a=b\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString theirs = pathIn(dir, "hand.ini");
    writeBytes(theirs, c.text);
    const auto readByQSettings = [](const QString& path) {
      SettingsValues values;
      QSettings settings(path, QSettings::IniFormat);
      for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
      return values;
    };
    const SettingsValues expected = readByQSettings(theirs);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(SettingsText::parse(c.text), expected);

    const QString ours = pathIn(dir, "ours.ini");
    writeBytes(ours, SettingsText::serialize(SettingsText::parse(c.text)));
    EXPECT_EQ(readByQSettings(ours), expected) << contents(ours).toStdString();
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
  enum class Fault {
    none,
    shortWriteThenFull,
    noProgress,
    writeError,
    fileSyncFails,
    folderSyncRefused,
    ownerRefused
  };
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

  int syncFolder(int fd) override {
    if (fault_ == Fault::folderSyncRefused) {
      ++syncs;
      errno = EINVAL;
      return -1;
    }
    return SettingsFileSystem::syncFolder(fd);
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    if (fault_ == Fault::ownerRefused) {
      errno = EPERM;
      return -1;
    }
    return SettingsFileSystem::changeOwner(fd, owner, group);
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

// Some FUSE and network file systems refuse a folder's fsync: the rename has
// happened, so the write stands.
TEST(SettingsFile, AFolderThatRefusesItsSyncFailsNoWrite) {
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel.conf");
  writeBytes(path, "[General]\na=old\n");
  FaultyFiles files(FaultyFiles::Fault::folderSyncRefused);
  QString error;
  EXPECT_TRUE(replaceSettingsFile(path, "[General]\na=new\n", files, &error))
      << error.toStdString();
  EXPECT_EQ(files.syncs, 2);
  EXPECT_EQ(contents(path), "[General]\na=new\n");
}

QString linkTarget(const QString& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
  return n < 0 ? QString() : QString::fromLocal8Bit(buffer, n);
}

// Dotfiles managers keep the store in a repository and link it into place:
// the file the links lead to is replaced, and every link stays a link.
TEST(SettingsFile, ALinkedStoreIsWrittenThroughAndTheLinksKept) {
  struct Case {
    const char* name;
    // Made in the order given: a link from the first to the second path.
    std::vector<std::pair<const char*, const char*>> links;
    const char* store;   // the path the app writes
    const char* target;  // the file that must hold the text
    bool targetExists;
  };
  const std::vector<Case> cases{
      {"relative link",
       {{"config/Tamsel.conf", "../dotfiles/tamsel.ini"}},
       "config/Tamsel.conf",
       "dotfiles/tamsel.ini",
       true},
      {"absolute link",
       {{"config/Tamsel.conf", "@/dotfiles/tamsel.ini"}},
       "config/Tamsel.conf",
       "dotfiles/tamsel.ini",
       true},
      {"chain of links",
       {{"config/Tamsel.conf", "../stow/Tamsel.conf"},
        {"stow/Tamsel.conf", "@/dotfiles/tamsel.ini"}},
       "config/Tamsel.conf",
       "dotfiles/tamsel.ini",
       true},
      {"linked folder", {{"config", "dotfiles"}}, "config/tamsel.ini", "dotfiles/tamsel.ini", true},
      {"link to a file not made yet",
       {{"config/Tamsel.conf", "../dotfiles/tamsel.ini"}},
       "config/Tamsel.conf",
       "dotfiles/tamsel.ini",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString root = pathIn(dir, ".");
    dir.mkdir("dotfiles");
    dir.mkdir("stow");
    if (c.targetExists) writeBytes(pathIn(dir, c.target), "[General]\na=old\n");
    QFile::setPermissions(pathIn(dir, c.target),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    for (const auto& [from, to] : c.links) {
      QString destination = QString::fromUtf8(to);
      if (destination.startsWith(u'@')) destination = root + destination.sliced(1);
      QDir().mkpath(QFileInfo(pathIn(dir, from)).absolutePath());
      ASSERT_EQ(::symlink(QFile::encodeName(destination).constData(),
                          QFile::encodeName(pathIn(dir, from)).constData()),
                0);
    }
    SettingsFileSystem files;
    QString error;
    ASSERT_TRUE(replaceSettingsFile(pathIn(dir, c.store), "[General]\na=new\n", files, &error))
        << error.toStdString();
    EXPECT_EQ(contents(pathIn(dir, c.target)), "[General]\na=new\n");
    for (const auto& [from, to] : c.links) {
      EXPECT_TRUE(QFileInfo(pathIn(dir, from)).isSymLink()) << from;
      QString destination = QString::fromUtf8(to);
      if (destination.startsWith(u'@')) destination = root + destination.sliced(1);
      EXPECT_EQ(linkTarget(pathIn(dir, from)), destination) << from;
    }
    if (c.targetExists) {
      EXPECT_EQ(QFile::permissions(pathIn(dir, c.target)) & QFile::ReadGroup, QFile::ReadGroup);
    }
    // No new file is left in any of the folders.
    for (const char* folder : {"dotfiles", "stow"})
      for (const QString& entry : QDir(pathIn(dir, folder)).entryList(QDir::Files))
        EXPECT_FALSE(entry.contains(".tmp-")) << entry.toStdString();
  }
}

// A run as root (sudo tamsel) over a user's store leaves it the user's.
TEST(SettingsFile, AWriteKeepsTheOwnerGroupAndModeOrDoesNotHappen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel.conf");
  const QByteArray name = QFile::encodeName(path);
  writeBytes(path, "[General]\na=old\n");
  ASSERT_EQ(::chown(name.constData(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(name.constData(), 0640), 0);

  FaultyFiles refused(FaultyFiles::Fault::ownerRefused);
  QString error;
  EXPECT_FALSE(replaceSettingsFile(path, "[General]\na=new\n", refused, &error));
  EXPECT_TRUE(error.contains("65534")) << error.toStdString();
  EXPECT_EQ(contents(path), "[General]\na=old\n");

  SettingsFileSystem files;
  ASSERT_TRUE(replaceSettingsFile(path, "[General]\na=new\n", files, &error))
      << error.toStdString();
  struct stat info {};
  ASSERT_EQ(::stat(name.constData(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65533u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(contents(path), "[General]\na=new\n");

  // A first file in a user's folder is the user's too.
  ASSERT_EQ(::chown(QFile::encodeName(pathIn(dir, ".")).constData(), 65534, 65533), 0);
  const QString copy = pathIn(dir, "Tamsel.conf.damaged-x-1");
  ASSERT_TRUE(replaceSettingsFile(copy, "kept", files, &error)) << error.toStdString();
  ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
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
