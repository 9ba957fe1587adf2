#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QSysInfo>
#include <QTimeZone>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Support/MarkdownExport.h"
#include "Support/SettingsFile.h"
#include "interrupting_files.h"
#include "support/oversleep.h"
#include "support/reachable.h"
#include "support/test_support.h"

namespace tamsel::app {
namespace {
namespace settings_file_test {

using testing::InterruptingFiles;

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
      {"list items starting with an at sign", "handles", QStringList{"@alice", "@@bob", "c"}},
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
      {"list items starting with an at sign", "handles=@@alice, @@bob\n"},
      {"a list of values", "l=@@a, @Size(1 2), @Invalid()\n"},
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
    const QByteArray written = SettingsText::serialize(SettingsText::parse(c.text));
    writeBytes(ours, written);
    EXPECT_EQ(readByQSettings(ours), expected) << contents(ours).toStdString();
    // Written back again, it stays as it is: nothing grows at each write.
    EXPECT_EQ(SettingsText::serialize(SettingsText::parse(written)), written);
  }
}

TEST(SettingsText, SkipsCommentsAndLinesItCannotRead) {
  const SettingsValues values = SettingsText::parse(
      "; a comment\n[General]\nnoEquals\n=noKey\nkept=1 ; trailing comment\r\n"
      "[windows]\n0\\selectedSessionID=s\n");
  EXPECT_EQ(values, (SettingsValues{{"kept", "1"}, {"windows/0/selectedSessionID", "s"}}));
}

// A write keeps the bytes of the values it does not change: the changed ones
// are put in place, next to values that run over several lines, and the
// file reads in QSettings as the new values.
TEST(SettingsText, ASplicedWriteReadsAsQSettingsReadsTheValues) {
  const QByteArray text =
      "; kept\n[General]\nbefore=\"two\nlines, quoted\"\nnote=old\n"
      "after=one \\\ncontinued ; comment\ngone=x\n[windows]\n0\\id=s\n";
  SettingsText::Layout layout;
  SettingsValues values = SettingsText::parse(text, &layout);
  ASSERT_EQ(values.value("after"), "one continued");
  values.insert("note", "new, \"quoted\"\nnote");
  values.insert("added", "1");
  values.insert("windows/1/id", "t");
  values.insert("newGroup/key", "v");
  values.remove("gone");
  const auto spliced = SettingsText::splice(
      text, layout, values, {"note", "added", "windows/1/id", "newGroup/key", "gone"});
  ASSERT_TRUE(spliced.has_value());
  EXPECT_TRUE(spliced->startsWith("; kept\n[General]\nbefore=\"two\nlines, quoted\"\nnote="));
  EXPECT_TRUE(spliced->contains("after=one \\\ncontinued ; comment\n"));

  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "spliced.ini");
  writeBytes(path, *spliced);
  QSettings settings(path, QSettings::IniFormat);
  SettingsValues read;
  for (const QString& key : settings.allKeys()) read.insert(key, settings.value(key));
  EXPECT_EQ(read, values) << spliced->toStdString();

  // A key on two lines is written anew rather than spliced.
  const QByteArray twice = "[General]\na=1\na=2\n";
  SettingsText::Layout twiceLayout;
  SettingsValues twiceValues = SettingsText::parse(twice, &twiceLayout);
  twiceValues.insert("a", "3");
  EXPECT_FALSE(SettingsText::splice(twice, twiceLayout, twiceValues, {"a"}).has_value());

  // A key put after an unclosed quote would read as part of its value.
  const QByteArray open = "[General]\na=\"open\n";
  SettingsText::Layout openLayout;
  SettingsValues openValues = SettingsText::parse(open, &openLayout);
  openValues.insert("c", "2");
  EXPECT_FALSE(SettingsText::splice(open, openLayout, openValues, {"c"}).has_value());
}

// A key removed and added again, as a window's selection comes and goes,
// leaves the text as it found it: a removed key takes its line break along,
// so no empty line stays behind each time.
TEST(SettingsText, AKeyRemovedAndAddedAgainLeavesNoLineBehind) {
  const struct {
    const char* name;
    QByteArray text;
    QString key;
    QByteArray removed;
  } cases[] = {
      {"the last of its group", "[windows]\n1\\selectedProjectID=p\n1\\selectedSessionID=s\n",
       "windows/1/selectedSessionID", "[windows]\n1\\selectedProjectID=p\n"},
      {"amid its group", "[General]\na=1\nb=2\nc=3\n[windows]\n1\\x=y\n", "b",
       "[General]\na=1\nc=3\n[windows]\n1\\x=y\n"},
      {"the text's first line", "a=1\n[windows]\n1\\x=y\n", "a", "[windows]\n1\\x=y\n"},
      {"with Windows line breaks", "[General]\r\na=1\r\nb=2\r\n", "b", "[General]\r\na=1\r\n"},
      {"with blanks after it", "[General]\na=1 \t\nb=2\n", "a", "[General]\nb=2\n"},
      {"before a comment on its line, which stays", "[General]\na=1 ; why\nb=2\n", "a",
       "[General]\n; why\nb=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray text = c.text;
    for (int cycle = 0; cycle < 4; ++cycle) {
      SettingsText::Layout layout;
      SettingsValues values = SettingsText::parse(text, &layout);
      const QVariant kept = values.take(c.key);
      const auto removed = SettingsText::splice(text, layout, values, {c.key});
      ASSERT_TRUE(removed.has_value());
      if (cycle == 0) {
        EXPECT_EQ(*removed, c.removed);
      }
      SettingsText::Layout removedLayout;
      SettingsValues back = SettingsText::parse(*removed, &removedLayout);
      back.insert(c.key, kept);
      const auto added = SettingsText::splice(*removed, removedLayout, back, {c.key});
      ASSERT_TRUE(added.has_value());
      EXPECT_EQ(SettingsText::parse(*added), SettingsText::parse(c.text));
      // From the first cycle on the text comes back to the same bytes.
      if (cycle > 0) {
        EXPECT_EQ(*added, text) << cycle;
      }
      text = *added;
    }
  }
}

// A line a write adds ends as the text's own lines do: a store with
// Windows line breaks keeps them on every line, whatever the write removes
// and adds at once, wherever the added key goes.
TEST(SettingsText, ASplicedWriteEndsItsLinesAsTheTextDoes) {
  const struct {
    const char* name;
    QByteArray text;
    QStringList removed;
    QList<std::pair<QString, QVariant>> added;
    QByteArray written;
  } cases[] = {
      {"a key added to its group",
       "[General]\r\na=1\r\nb=2\r\n",
       {},
       {{"c", 3}},
       "[General]\r\na=1\r\nb=2\r\nc=3\r\n"},
      {"one key removed and another added",
       "[General]\r\na=1\r\nb=2\r\n",
       {"b"},
       {{"c", 3}},
       "[General]\r\na=1\r\nc=3\r\n"},
      {"the group's only key replaced",
       "[General]\r\na=1\r\n[w]\r\nx=1\r\n",
       {"a"},
       {{"b", 2}},
       "[General]\r\nb=2\r\n[w]\r\nx=1\r\n"},
      {"a new group",
       "[General]\r\na=1\r\n",
       {},
       {{"windows/1/x", 1}},
       "[General]\r\na=1\r\n\r\n[windows]\r\n1\\x=1\r\n"},
      {"a new group after a last line without its break",
       "[General]\r\na=1",
       {},
       {{"w/x", 1}},
       "[General]\r\na=1\r\n\r\n[w]\r\nx=1\r\n"},
      {"a key added to a text without a final break",
       "[General]\na=1",
       {},
       {{"b", 2}},
       "[General]\na=1\nb=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsText::Layout layout;
    SettingsValues values = SettingsText::parse(c.text, &layout);
    QStringList keys = c.removed;
    for (const QString& key : c.removed) values.remove(key);
    for (const auto& [key, value] : c.added) {
      values.insert(key, value);
      keys.append(key);
    }
    const auto written = SettingsText::splice(c.text, layout, values, keys);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, c.written);
    EXPECT_EQ(SettingsText::parse(*written), values);
  }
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
    fileSyncRefused,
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
    if (fault_ == Fault::fileSyncFails || fault_ == Fault::fileSyncRefused) {
      errno = fault_ == Fault::fileSyncFails ? EIO : EINVAL;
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
  // The folder made for it is its maker's alone, as the XDG folders are.
  const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
  EXPECT_EQ(QFile::permissions(pathIn(dir, "Tamsel")) & others, 0);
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

}

// The owner's own file with a group the owner is not in (root gave it): a
// new file could not keep that group and would open what the group bits
// allow to the owner's own group instead, so nothing is written and the
// reason is told, by the store and an export alike. A group the owner is in
// is kept.
TEST(SettingsFile, AGroupTheOwnerIsNotInIsKeptOrNothingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file a group its owner is not in";
  constexpr uid_t kOwner = 65534;
  constexpr gid_t kGroup = 65533;
  const QByteArray old = "[General]\na=old\n";
  const QByteArray replacement = "[General]\na=new\n";
  for (const bool ownerInGroup : {false, true}) {
    for (const bool store : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (store ? "store" : "export")
                                        << (ownerInGroup ? ", owner in the group" : ""));
      tamsel::testing::TempDir dir;
      ASSERT_EQ(::chown(dir.path().c_str(), kOwner, kOwner), 0);
      const QString path = pathIn(dir, "Tamsel.conf");
      const QByteArray name = QFile::encodeName(path);
      writeBytes(path, old);
      ASSERT_EQ(::chown(name.constData(), kOwner, kGroup), 0);
      ASSERT_EQ(::chmod(name.constData(), 0640), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        if (!tamsel::testing::become_user(kOwner, kOwner,
                                          ownerInGroup ? std::vector<gid_t>{kGroup}
                                                       : std::vector<gid_t>{}))
          ::_exit(2);
        QString error;
        bool written = false;
        if (store) {
          written = replaceSettingsFile(path, replacement, systemSettingsFiles(), &error);
        } else {
          const auto failure = writeUtf8FileAtomically(path, QString::fromUtf8(replacement));
          written = !failure;
          error = failure.value_or(QString());
        }
        const bool told = error.contains(QStringLiteral("its group (group 65533) cannot be kept"));
        ::_exit(written == ownerInGroup && (ownerInGroup || told) ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(contents(path), ownerInGroup ? replacement : old);
      struct stat info {};
      ASSERT_EQ(::stat(name.constData(), &info), 0);
      EXPECT_EQ(info.st_uid, kOwner);
      EXPECT_EQ(info.st_gid, kGroup);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(QDir(pathIn(dir, ".")).entryList(QDir::Files | QDir::Hidden),
                QStringList{"Tamsel.conf"});
    }
  }
}

// The pid of a process that has ended.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

void makeOld(const QString& path) {
  const utimbuf longAgo{1000000000, 1000000000};
  ::utime(QFile::encodeName(path).constData(), &longAgo);
}

QByteArray nameOf(const QString& path) { return QFile::encodeName(path); }

struct stat statOf(const QString& path) {
  struct stat info {};
  ::lstat(nameOf(path).constData(), &info);
  return info;
}

// Acts as another user, their group too, while in scope (for a test run as
// root), so that permissions bite and new files are owned as for that user.
class AsUser {
 public:
  explicit AsUser(uid_t user) : switched_(::setegid(user) == 0 && ::seteuid(user) == 0) {}
  ~AsUser() {
    if (switched_) {
      ::seteuid(0);
      ::setegid(0);
    }
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;

 private:
  bool switched_;
};

constexpr uid_t kUser = 65534;
constexpr uid_t kOtherUser = 65533;

// Something put in the store's or the lock's place that is no file: refused
// at once, saying what it is, and never opened for long enough to wait on.
TEST(SettingsFile, OnlyRegularFilesAreOpened) {
  enum class Thing { folder, fifo, socket, deviceLink };
  const struct {
    const char* name;
    Thing thing;
    bool atLock;
    const char* said;
  } cases[] = {
      {"a folder as the store", Thing::folder, false, "it is a folder, not a regular file"},
      {"a FIFO as the store", Thing::fifo, false, "it is a FIFO, not a regular file"},
      {"a socket as the store", Thing::socket, false, "it is a socket, not a regular file"},
      {"a link to a device as the store", Thing::deviceLink, false,
       "it is a character device, not a regular file"},
      {"a FIFO as the lock", Thing::fifo, true, "is a FIFO, not a regular file"},
      {"a socket as the lock", Thing::socket, true, "is a socket, not a regular file"},
      {"a link to a device as the lock", Thing::deviceLink, true, "is a link, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = pathIn(dir, "Tamsel.conf");
    const QString place = c.atLock ? path + ".lock" : path;
    if (c.atLock) writeBytes(path, "[General]\na=old\n");
    int socketFd = -1;
    switch (c.thing) {
      case Thing::folder:
        dir.write("Tamsel.conf/inside", "kept");
        break;
      case Thing::fifo:
        ASSERT_EQ(::mkfifo(nameOf(place).constData(), 0600), 0);
        break;
      case Thing::socket: {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(size_t(nameOf(place).size()), sizeof address.sun_path);
        std::strcpy(address.sun_path, nameOf(place).constData());
        ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
      }
      case Thing::deviceLink:
        ASSERT_EQ(::symlink("/dev/null", nameOf(place).constData()), 0);
        break;
    }
    const mode_t kind = statOf(place).st_mode & S_IFMT;
    SettingsFileSystem files;
    QString error;
    if (c.atLock) {
      SettingsFileLock lock(path);
      EXPECT_FALSE(lock.lock(std::chrono::seconds(5), &error));
      EXPECT_EQ(error, "the lock file " + place + " " + c.said);
    } else {
      const SettingsFileRead read = readSettingsFile(path);
      EXPECT_EQ(read.state, SettingsFileRead::State::failed);
      EXPECT_EQ(read.error, c.said);
      EXPECT_FALSE(replaceSettingsFile(path, "[General]\na=new\n", files, &error));
      EXPECT_EQ(error, c.said);
    }
    EXPECT_EQ(statOf(place).st_mode & S_IFMT, kind);
    if (c.thing == Thing::folder) {
      EXPECT_EQ(contents(path + "/inside"), "kept");
    }
    if (socketFd >= 0) ::close(socketFd);
  }
  tamsel::testing::TempDir dir;
  EXPECT_EQ(readSettingsFile(pathIn(dir, "missing.conf")).state, SettingsFileRead::State::absent);
}

// "Leave my settings as they are": a store its owner may not write is not
// replaced, though a rename (or root) could.
TEST(SettingsFile, AStoreItsOwnerCannotWriteIsLeftAsItIs) {
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel.conf");
  writeBytes(path, "[General]\na=old\n");
  ASSERT_EQ(::chmod(nameOf(path).constData(), 0444), 0);
  SettingsFileSystem files;
  QString error;
  EXPECT_FALSE(replaceSettingsFile(path, "[General]\na=new\n", files, &error));
  EXPECT_EQ(error, "it is read-only (mode 0444)");
  EXPECT_EQ(contents(path), "[General]\na=old\n");
  EXPECT_EQ(statOf(path).st_mode & 07777, 0444u);
}

// The kernel follows 40 links and no more; so does the store, and its
// failure is the system's own.
TEST(SettingsFile, AChainOfLinksIsFollowedAsTheKernelFollowsIt) {
  for (const int length : {40, 41}) {
    SCOPED_TRACE(length);
    tamsel::testing::TempDir dir;
    writeBytes(pathIn(dir, "store.ini"), "[General]\na=old\n");
    QString path = pathIn(dir, "store.ini");
    for (int i = 1; i <= length; ++i) {
      const QString link = pathIn(dir, "link") + QString::number(i);
      ASSERT_EQ(::symlink(nameOf(QFileInfo(path).fileName()).constData(), nameOf(link).constData()),
                0);
      path = link;
    }
    const SettingsFileRead read = readSettingsFile(path);
    SettingsFileSystem files;
    QString replaceError;
    const bool replaced = replaceSettingsFile(path, "[General]\na=new\n", files, &replaceError);
    SettingsFileLock lock(path);
    QString lockError;
    const bool locked = lock.lock(std::chrono::milliseconds(0), &lockError);
    if (length == 40) {
      EXPECT_EQ(read.bytes, "[General]\na=old\n");
      EXPECT_TRUE(replaced) << replaceError.toStdString();
      EXPECT_TRUE(locked) << lockError.toStdString();
      EXPECT_EQ(contents(pathIn(dir, "store.ini")), "[General]\na=new\n");
      EXPECT_TRUE(QFileInfo(path).isSymLink());
    } else {
      const QString loop = QString::fromLocal8Bit(std::strerror(ELOOP));
      EXPECT_EQ(read.error, loop);
      EXPECT_EQ(replaceError, loop);
      EXPECT_EQ(lockError, loop);
      EXPECT_EQ(contents(pathIn(dir, "store.ini")), "[General]\na=old\n");
    }
  }
}

// A link in a folder this user may not write, into one it may: the lock and
// the new file go beside the file written, so the write goes through.
TEST(SettingsFile, ALinkInAReadOnlyFolderIsWrittenThrough) {
  tamsel::testing::TempDir dir;
  dir.write("dotfiles/tamsel.ini", "[General]\na=old\n");
  dir.mkdir("config");
  const QString path = pathIn(dir, "config/Tamsel.conf");
  ASSERT_EQ(::symlink("../dotfiles/tamsel.ini", nameOf(path).constData()), 0);
  ASSERT_EQ(::chmod(nameOf(pathIn(dir, "config")).constData(), 0555), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const char* owned :
         {".", "config", "config/Tamsel.conf", "dotfiles", "dotfiles/tamsel.ini"})
      ASSERT_EQ(::lchown(nameOf(pathIn(dir, owned)).constData(), kUser, kUser), 0);
  }
  AsUser user(root ? kUser : ::geteuid());
  SettingsFileLock lock(path);
  QString error;
  ASSERT_TRUE(lock.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo::exists(pathIn(dir, "dotfiles/tamsel.ini.lock")));
  SettingsFileSystem files;
  ASSERT_TRUE(replaceSettingsFile(path, "[General]\na=new\n", files, &error))
      << error.toStdString();
  removeLeftoverTemporaryFiles(path);
  lock.unlock();
  EXPECT_EQ(contents(pathIn(dir, "dotfiles/tamsel.ini")), "[General]\na=new\n");
  EXPECT_EQ(
      QDir(pathIn(dir, "config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
      QStringList{"Tamsel.conf"});
  EXPECT_EQ(QDir(pathIn(dir, "dotfiles")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"tamsel.ini", "tamsel.ini.lock"}));
}

// Whatever a lock file holds (an earlier version's name of a live or ended
// process, another host's, nothing, a date in the future), only a holder of
// its flock holds the lock: with none, it is taken at once, and the file stays.
TEST(SettingsFileLock, OnlyAHolderOfItsFlockHoldsIt) {
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  const QByteArray live = QByteArray::number(::getppid());  // lives, and holds no lock
  const struct {
    const char* name;
    QByteArray text;
    time_t dated;  // from now
  } cases[] = {
      {"an earlier version's, of a live process", live + "\ntamsel\n" + host + "\n", 0},
      {"an earlier version's, of an ended process",
       QByteArray::number(endedProcess()) + "\ntamsel\n" + host + "\n", -3600},
      {"another host's, dated an hour ahead", "4242\ntamsel\nsome-other-host\n", 3600},
      {"nameless, dated two hours ahead", "", 7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    const QString path = pathIn(dir, "Tamsel.conf");
    writeBytes(path + ".lock", c.text);
    // Private, as a lock this user may keep is: one others could open is
    // replaced instead.
    ::chmod(nameOf(path + ".lock").constData(), 0600);
    const utimbuf dated{::time(nullptr) + c.dated, ::time(nullptr) + c.dated};
    ::utime(nameOf(path + ".lock").constData(), &dated);
    const ino_t inode = statOf(path + ".lock").st_ino;
    SettingsFileLock lock(path);
    QString error;
    EXPECT_TRUE(lock.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
    EXPECT_TRUE(contents(path + ".lock").startsWith(QByteArray::number(::getpid()) + " "));
    lock.unlock();
    EXPECT_EQ(statOf(path + ".lock").st_ino, inode);
  }
}

// The notice names the holding process only where that pid is one: in this
// PID namespace, on this boot, while it lives.
TEST(SettingsFileLock, TheHolderIsNamedOnlyWhereItsNameCanBeTrue) {
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel.conf");
  SettingsFileLock first(path);
  QString error;
  ASSERT_TRUE(first.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
  const QByteArray name = contents(path + ".lock");
  const QByteArray space = name.split(' ').value(1);
  const QByteArray boot = QSysInfo::bootUniqueId();
  const QByteArray ended = QByteArray::number(endedProcess());
  const struct {
    const char* name;
    QByteArray text;
    QString said;
  } cases[] = {
      {"its own name", name,
       QStringLiteral("another Tamsel, process %1, holds it").arg(::getpid())},
      {"pid 1 of another namespace", "1 pid:[1] " + boot + "\n", "another Tamsel holds it"},
      {"an earlier boot", QByteArray::number(::getpid()) + " " + space + " an-earlier-boot\n",
       "another Tamsel holds it"},
      {"an ended process", ended + " " + space + " " + boot + "\n", "another Tamsel holds it"},
      {"an earlier version's name", QByteArray::number(::getpid()) + "\ntamsel\nhost\n",
       "another Tamsel holds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path + ".lock", c.text);
    SettingsFileLock second(path);
    EXPECT_FALSE(second.lock(std::chrono::milliseconds(0), &error));
    EXPECT_EQ(error, c.said);
  }
  first.unlock();
  SettingsFileLock second(path);
  EXPECT_TRUE(second.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();

  // A lock that cannot be made says why in the system's own words.
  const QString tooLong = pathIn(dir, QByteArray(252, 'n').constData());
  SettingsFileLock third(tooLong);
  EXPECT_FALSE(third.lock(std::chrono::milliseconds(0), &error));
  EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
}

// The lock file is the store owner's alone: another user can neither open
// it to hold its flock (which would stop every save as "another Tamsel
// holds it") nor leave one of theirs to be taken for it, even where the
// folder lets them pass. An earlier version's readable lock is made private;
// one that is not the owner's is replaced.
TEST(SettingsFileLock, NoOtherUserCanOpenTheLockFile) {
  const bool root = ::geteuid() == 0;
  enum class Start { none, earlierReadable, earlierHeldByAnother, anotherUsers };
  const struct {
    const char* name;
    Start start;
  } cases[] = {{"made now", Start::none},
               {"an earlier version's, readable by all", Start::earlierReadable},
               {"an earlier version's, opened and held by another user while it was readable",
                Start::earlierHeldByAnother},
               {"another user's, readable by all", Start::anotherUsers}};
  QStringList skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.start == Start::anotherUsers || c.start == Start::earlierHeldByAnother) && !root) {
      skipped.append(QString::fromUtf8(c.name));
      continue;
    }
    tamsel::testing::TempDir dir;
    // A folder everyone may pass through: the lock's own mode keeps them out.
    ASSERT_EQ(::chmod(nameOf(pathIn(dir, ".")).constData(), 0755), 0);
    const QString path = pathIn(dir, "Tamsel.conf");
    const QString lockPath = path + ".lock";
    if (c.start != Start::none) {
      writeBytes(lockPath, "");
      ASSERT_EQ(::chmod(nameOf(lockPath).constData(), 0644), 0);
    }
    if (c.start == Start::anotherUsers) {
      ASSERT_EQ(::chown(nameOf(lockPath).constData(), kOtherUser, kOtherUser), 0);
    }
    // The other user's descriptor outlives any mode set later; it holds the
    // flock until `release` closes.
    int held[2] = {-1, -1}, release[2] = {-1, -1};
    pid_t holder = -1;
    if (c.start == Start::earlierHeldByAnother) {
      ASSERT_EQ(::pipe(held), 0);
      ASSERT_EQ(::pipe(release), 0);
      holder = ::fork();
      if (holder == 0) {
        ::close(held[0]);
        ::close(release[1]);
        if (!tamsel::testing::become_user(kOtherUser, kOtherUser)) ::_exit(3);
        const int fd = ::open(nameOf(lockPath).constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(4);
        char byte = 'h';
        if (::write(held[1], &byte, 1) != 1) ::_exit(5);
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
      }
      ::close(held[1]);
      ::close(release[0]);
      char byte = 0;
      ASSERT_EQ(::read(held[0], &byte, 1), 1) << "the other user could not hold it";
      ::close(held[0]);
    }
    SettingsFileLock lock(path);
    QString error;
    const bool taken = lock.lock(std::chrono::milliseconds(0), &error);
    if (holder > 0) {
      ::close(release[1]);
      int status = 0;
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_TRUE(taken) << error.toStdString();
    EXPECT_EQ(statOf(lockPath).st_uid, ::geteuid());
    EXPECT_EQ(statOf(lockPath).st_mode & 0777, 0600u);
    if (!root) continue;
    // Another user tries to open it for reading, to hold its flock.
    const pid_t child = ::fork();
    if (child == 0) {
      if (!tamsel::testing::become_user(kOtherUser, kOtherUser)) ::_exit(3);
      const int fd = ::open(nameOf(lockPath).constData(), O_RDONLY | O_NONBLOCK);
      ::_exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  if (!skipped.isEmpty()) GTEST_SKIP() << "needs root: " << skipped.join("; ").toStdString();
}

// Every retry ends: a call interrupted once is made again and the work is
// done; one interrupted for good fails the read, the replace, the copy or an
// export (the one writer the store uses too) by its deadline, with EINTR as
// the reason, and the old file stays whole. A folder's sync fails nothing, as
// ever. A create or a rename the file system finished before it answered
// EINTR is taken as done: no new file is left beside it, and a rename done
// fails nothing.
TEST(SettingsFile, ACallInterruptedForGoodFailsByItsDeadlineAndOnceIsMadeAgain) {
  using Call = InterruptingFiles::Call;
  const auto patience = std::chrono::milliseconds(60);
  const auto slack = tamsel::testing::kOversleep;
  const QByteArray old = "[General]\na=old\n";
  const QByteArray replacement = "[General]\na=new\n";
  const QString interrupted = QString::fromLocal8Bit(std::strerror(EINTR));
  enum class Work { read, replace, copy, exportFile };
  const struct {
    Work work;
    std::vector<Call> failing;  // the calls whose lasting EINTR fails it
  } works[] = {
      {Work::read, {Call::open, Call::read}},
      {Work::replace, {Call::open, Call::create, Call::write, Call::fsync, Call::renameAt}},
      {Work::copy, {Call::open, Call::create, Call::write, Call::fsync}},
      {Work::exportFile, {Call::open, Call::create, Call::write, Call::fsync, Call::renameAt}},
  };
  for (const auto& w : works) {
    for (const auto& [call, doneFirst] :
         std::vector<std::pair<Call, bool>>{{Call::open, false},
                                            {Call::create, false},
                                            {Call::create, true},
                                            {Call::read, false},
                                            {Call::write, false},
                                            {Call::fsync, false},
                                            {Call::syncFolder, false},
                                            {Call::renameAt, false},
                                            {Call::renameAt, true}}) {
      for (const int times : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << "work " << int(w.work) << ", call " << int(call)
                                          << (doneFirst ? " done, then" : "") << ", interrupted "
                                          << times);
        tamsel::testing::TempDir dir;
        const QString path = pathIn(dir, "Tamsel.conf");
        writeBytes(path, old);
        const QString copy = pathIn(dir, "Tamsel.conf.damaged-a-1");
        InterruptingFiles files(call, times, doneFirst);
        const bool fails = times < 0 && !doneFirst &&
                           std::find(w.failing.begin(), w.failing.end(), call) != w.failing.end();
        const auto started = std::chrono::steady_clock::now();
        const retry::Deadline until = retry::Deadline::after(patience);
        QString error;
        bool done = false;
        switch (w.work) {
          case Work::read: {
            const SettingsFileRead read = readSettingsFile(path, files, until);
            done = read.state == SettingsFileRead::State::read && read.bytes == old;
            error = read.error;
            break;
          }
          case Work::replace:
            done = replaceSettingsFile(path, replacement, files, &error, until);
            EXPECT_EQ(contents(path), done ? replacement : old);
            break;
          case Work::copy:
            done = keepSettingsCopy(copy, old, files, &error, until) == SettingsCopy::kept;
            EXPECT_EQ(QFileInfo::exists(copy), done);
            break;
          case Work::exportFile: {
            const auto failure =
                writeUtf8FileAtomically(path, QString::fromUtf8(replacement), files, until);
            done = !failure;
            error = failure.value_or(QString());
            EXPECT_EQ(contents(path), done ? replacement : old);
            break;
          }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, patience + slack);
        EXPECT_EQ(done, !fails) << error.toStdString();
        if (fails) {
          EXPECT_EQ(error, interrupted);
        }
        // Nothing half-made is left beside it.
        QStringList left = QDir(pathIn(dir, ".")).entryList(QDir::Files | QDir::Hidden);
        left.removeAll("Tamsel.conf");
        left.removeAll("Tamsel.conf.damaged-a-1");
        EXPECT_EQ(left, QStringList{});
      }
    }
  }
}

// A lock call that fails with one error each time it is made. With
// `unopenable`, that lock file is an earlier version's nobody here may open.
class FailingLockCalls : public SettingsLockCalls {
 public:
  enum class Call { open, fstat, lstat, flock, link, unlink, fchmod };
  FailingLockCalls(Call call, int error) : call_(call), error_(error) {}
  int open(const char* path, int flags, mode_t mode) override {
    struct stat info {};
    if (unopenable && ::stat(path, &info) == 0 && info.st_ino == unopenable) {
      errno = EACCES;
      return -1;
    }
    return fails(Call::open) ? -1 : SettingsLockCalls::open(path, flags, mode);
  }
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    return fails(Call::open) ? -1 : SettingsLockCalls::openAt(folder, name, flags, mode);
  }
  int fstat(int fd, struct stat* info) override {
    return fails(Call::fstat) ? -1 : SettingsLockCalls::fstat(fd, info);
  }
  int lstat(const char* path, struct stat* info) override {
    return fails(Call::lstat) ? -1 : SettingsLockCalls::lstat(path, info);
  }
  int flock(int fd, int operation) override {
    return fails(Call::flock) ? -1 : SettingsLockCalls::flock(fd, operation);
  }
  int link(const char* from, const char* to) override {
    return fails(Call::link) ? -1 : SettingsLockCalls::link(from, to);
  }
  int unlink(const char* path) override {
    return fails(Call::unlink) ? -1 : SettingsLockCalls::unlink(path);
  }
  int fchmod(int fd, mode_t mode) override {
    return fails(Call::fchmod) ? -1 : SettingsLockCalls::fchmod(fd, mode);
  }
  ino_t unopenable = 0;

 private:
  bool fails(Call call) {
    if (call != call_) return false;
    errno = error_;
    return true;
  }
  Call call_;
  int error_;
};

// Every wait ends: whichever call of the lock fails, with whichever error,
// from each state a lock file may be in, lock() returns within its patience,
// and within a cut-off brought short, and leaves no file of its own behind.
TEST(SettingsFileLock, EveryFailingCallEndsWithinThePatienceAndTheCutOff) {
  using Call = FailingLockCalls::Call;
  enum class Start { none, free, held, unopenable };
  const auto patience = std::chrono::milliseconds(40);
  const auto slack = tamsel::testing::kOversleep;
  for (const Start start : {Start::none, Start::free, Start::held, Start::unopenable}) {
    for (const Call call : {Call::open, Call::fstat, Call::lstat, Call::flock, Call::link,
                            Call::unlink, Call::fchmod}) {
      for (const int code : {EACCES, EPERM, ENOENT, EEXIST, EINTR, EWOULDBLOCK, EIO, ENOSPC, EROFS,
                             ELOOP, EMFILE, ENOLCK, ENOTSUP}) {
        SCOPED_TRACE(::testing::Message() << "start " << int(start) << ", call " << int(call)
                                          << ", " << std::strerror(code));
        tamsel::testing::TempDir dir;
        const QString path = pathIn(dir, "Tamsel.conf");
        FailingLockCalls calls(call, code);
        SettingsFileLock holder(path);
        QString error;
        if (start == Start::free || start == Start::held) {
          ASSERT_TRUE(holder.lock(patience, &error)) << error.toStdString();
        }
        if (start == Start::free) holder.unlock();
        if (start == Start::unopenable) {
          writeBytes(path + ".lock", "1\ntamsel\nhost\n");
          calls.unopenable = statOf(path + ".lock").st_ino;
        }
        for (const bool byCutOff : {false, true}) {
          const std::atomic<SettingsFileLock::Deadline::rep> cutOff(
              (std::chrono::steady_clock::now() + patience).time_since_epoch().count());
          SettingsFileLock lock(path, &calls);
          const auto started = std::chrono::steady_clock::now();
          lock.lock(byCutOff ? std::chrono::milliseconds(60000) : patience, &error,
                    byCutOff ? &cutOff : nullptr);
          EXPECT_LT(std::chrono::steady_clock::now() - started, patience + slack);
        }
        QStringList left =
            QDir(pathIn(dir, "."))
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll("Tamsel.conf.lock");
        EXPECT_EQ(left, QStringList{});
      }
    }
  }
}

// Counts the new files the lock and the writer try to make.
class CountingCreates : public SettingsLockCalls {
 public:
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    if (flags & O_CREAT) ++creates;
    return SettingsLockCalls::openAt(folder, name, flags, mode);
  }
  int open(const char* path, int flags, mode_t mode) override {
    return openAt(AT_FDCWD, path, flags, mode);
  }
  int creates = 0;
};

// A lock whose folder is not there, as when the disk a link leads into is
// not mounted, is refused at once with the system's reason: nothing waited
// for brings the disk back, so one try is made however long the patience.
// A store folder that was removed is a folder to make again.
TEST(SettingsFileLock, AFolderThatIsNotThereIsRefusedAtOnce) {
  const struct {
    const char* name;
    const char* store;  // below the test's folder
    std::vector<std::pair<const char*, const char*>> links;  // target, link
    bool taken;
  } cases[] = {
      {"the store's folder a link into a disk away", "config/Tamsel/Tamsel.conf",
       {{"../disk/Tamsel", "config/Tamsel"}}, false},
      {"the store a link to a file on a disk away", "config/Tamsel/Tamsel.conf",
       {{"../../disk/Tamsel/Tamsel.conf", "config/Tamsel/Tamsel.conf"}}, false},
      {"a chain of links ending on a disk away", "config/Tamsel/Tamsel.conf",
       {{"../../dotfiles/Tamsel.conf", "config/Tamsel/Tamsel.conf"},
        {"../disk/Tamsel/Tamsel.conf", "dotfiles/Tamsel.conf"}},
       false},
      {"the store's folder removed", "config/Tamsel/Tamsel.conf", {}, true},
  };
  namespace fs = std::filesystem;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempDir dir;
    dir.mkdir("config");
    for (const auto& [target, link] : c.links) {
      fs::create_directories((dir.path() / link).parent_path());
      fs::create_symlink(target, dir.path() / link);
    }
    const QString path = pathIn(dir, c.store);
    CountingCreates calls;
    SettingsFileLock lock(path, &calls);
    QString error;
    EXPECT_EQ(lock.lock(std::chrono::minutes(10), &error), c.taken) << error.toStdString();
    if (c.taken) continue;
    EXPECT_LE(calls.creates, 1);
    EXPECT_TRUE(error.endsWith(QString::fromLocal8Bit(std::strerror(ENOENT))))
        << error.toStdString();
    EXPECT_FALSE(fs::exists(dir.path() / "disk")) << "nothing is made where the disk would be";
  }
}

// What a hostile machine does to a write: the user's own dotfiles link
// written through by root, a file-size limit, a file system without a file
// sync.
TEST(SettingsFile, AHostileMachineGetsNoWriteWhereItMustNot) {
  const bool root = ::geteuid() == 0;
  const QByteArray old = "[General]\na=old\n";
  const struct Case {
    const char* name;
    bool needsRoot;
    std::function<void(const tamsel::testing::TempDir&)> run;
  } cases[] = {
      {"the user's own dotfiles link, under sudo", true,
       [&](const tamsel::testing::TempDir& dir) {
         dir.write("dotfiles/tamsel.ini", old.toStdString());
         dir.mkdir("home");
         const QString path = pathIn(dir, "home/Tamsel.conf");
         ASSERT_EQ(::symlink("../dotfiles/tamsel.ini", nameOf(path).constData()), 0);
         for (const char* owned : {"home", "home/Tamsel.conf", "dotfiles", "dotfiles/tamsel.ini"})
           ASSERT_EQ(::lchown(nameOf(pathIn(dir, owned)).constData(), kUser, kUser), 0);
         SettingsFileSystem files;
         QString error;
         EXPECT_TRUE(replaceSettingsFile(path, "[General]\na=new\n", files, &error))
             << error.toStdString();
         EXPECT_EQ(contents(pathIn(dir, "dotfiles/tamsel.ini")), "[General]\na=new\n");
         EXPECT_EQ(statOf(pathIn(dir, "dotfiles/tamsel.ini")).st_uid, kUser);
       }},
      {"a file-size limit below the new file", false,
       [&](const tamsel::testing::TempDir& dir) {
         const QString path = pathIn(dir, "Tamsel.conf");
         writeBytes(path, old);
         // In a child of its own: the limit and the ignored signal are the process's.
         const pid_t child = ::fork();
         if (child == 0) {
           ::signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{8192, 8192};
           ::setrlimit(RLIMIT_FSIZE, &limit);
           SettingsFileSystem files;
           QString error;
           const bool written =
               replaceSettingsFile(path, QByteArray(64 * 1024, 'x'), files, &error);
           ::_exit(!written && error == QString::fromLocal8Bit(std::strerror(EFBIG)) ? 0 : 1);
         }
         int status = 0;
         ASSERT_EQ(::waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         EXPECT_EQ(contents(path), old);
         EXPECT_EQ(QDir(pathIn(dir, ".")).entryList(QDir::Files), QStringList{"Tamsel.conf"});
       }},
      {"a file system that refuses a file's sync", false,
       [&](const tamsel::testing::TempDir& dir) {
         const QString path = pathIn(dir, "Tamsel.conf");
         writeBytes(path, old);
         FaultyFiles files(FaultyFiles::Fault::fileSyncRefused);
         QString error;
         EXPECT_TRUE(replaceSettingsFile(path, "[General]\na=new\n", files, &error))
             << error.toStdString();
         EXPECT_EQ(contents(path), "[General]\na=new\n");
       }},
  };
  QStringList skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      skipped.append(QString::fromUtf8(c.name));
      continue;
    }
    tamsel::testing::TempDir dir;
    // Its user may pass through the folder of the test.
    ::chmod(nameOf(pathIn(dir, ".")).constData(), 0755);
    c.run(dir);
  }
  if (!skipped.isEmpty()) GTEST_SKIP() << "needs root: " << skipped.join("; ").toStdString();
}

// Holds the lock at `path` in a process of its own PID namespace (where it
// is pid 1), and kills it there. False when this system does not let a
// namespace be made.
bool lockHeldAndKilledInAnotherPidNamespace(const QString& path) {
  int locked[2];
  int told[2];
  if (::pipe(locked) != 0 || ::pipe(told) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(4);
    const pid_t holder = ::fork();
    if (holder == 0) {
      SettingsFileLock lock(path);
      if (!lock.lock(std::chrono::milliseconds(0), nullptr)) ::_exit(5);
      [[maybe_unused]] const ssize_t n = ::write(locked[1], "1", 1);
      ::pause();
      ::_exit(0);
    }
    char byte = 0;
    if (::read(locked[0], &byte, 1) != 1 || ::write(told[1], &holder, sizeof holder) < 0)
      ::_exit(6);
    ::waitpid(holder, nullptr, 0);
    ::_exit(0);
  }
  // Only the child's ends stay open: a child that ends unheard ends the read.
  for (const int fd : {locked[0], locked[1], told[1]}) ::close(fd);
  pid_t holder = 0;
  const bool held = ::read(told[0], &holder, sizeof holder) == sizeof holder;
  ::close(told[0]);
  if (held) {
    // Named pid 1 inside, which means nothing here: the notice names nobody.
    EXPECT_TRUE(contents(path + ".lock").startsWith("1 "));
    SettingsFileLock other(path);
    QString error;
    EXPECT_FALSE(other.lock(std::chrono::milliseconds(0), &error));
    EXPECT_EQ(error, "another Tamsel holds it");
    ::kill(holder, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return held;
}

// The file calls of a lock, telling `found` once, the first time a lock
// of its is found held by another.
class RefusalsTold final : public SettingsLockCalls {
 public:
  explicit RefusalsTold(std::atomic<int>& found) : found_(found) {}
  int flock(int fd, int operation) override {
    const int result = SettingsLockCalls::flock(fd, operation);
    if (result != 0 && errno == EWOULDBLOCK && !told_) {
      told_ = true;
      ++found_;
      errno = EWOULDBLOCK;
    }
    return result;
  }

 private:
  std::atomic<int>& found_;
  bool told_ = false;
};

// Processes racing for one lock, from each lock a machine may leave: a
// nameless one dated two hours ahead, an earlier version's of an ended
// process, root's unreadable one from an earlier version (the racers act
// as the folder's owner, who cannot open it), one whose holder was killed
// in another PID namespace, one a live process holds for a while, one
// removed while held (its holder sees it lost and takes it again). A lock
// nobody holds is taken at once; never two holders at once, and no increment of the shared counter
// lost.
TEST(SettingsFileLock, RacingProcessesNeverHoldItTogether) {
  constexpr int kProcesses = 6;
  constexpr int kRounds = 25;
  enum class Start {
    namelessAhead,
    endedProcess,
    unreadableRootMade,
    killedInNamespace,
    live,
    removedWhileHeld
  };
  const bool root = ::geteuid() == 0;
  QStringList skipped;
  for (const Start start : {Start::namelessAhead, Start::endedProcess, Start::unreadableRootMade,
                            Start::killedInNamespace, Start::live, Start::removedWhileHeld}) {
    SCOPED_TRACE(int(start));
    tamsel::testing::TempDir dir;
    dir.mkdir("store");
    const QString path = pathIn(dir, "store/Tamsel.conf");
    const QString counter = pathIn(dir, "counter");
    writeBytes(counter, "0");
    if (start == Start::unreadableRootMade) {
      if (!root) {
        skipped.append("root's and a user's racers (needs root)");
        continue;
      }
      ::chmod(nameOf(pathIn(dir, ".")).constData(), 0755);
      ASSERT_EQ(::chown(nameOf(pathIn(dir, "store")).constData(), kUser, kUser), 0);
      ASSERT_EQ(::chmod(nameOf(counter).constData(), 0666), 0);
    }
    SettingsFileLock live(path);
    QString error;
    // Sets the start up; answers false when this system cannot.
    const auto setUp = [&] {
      ::unlink(nameOf(path + ".lock").constData());
      switch (start) {
        case Start::namelessAhead: {
          writeBytes(path + ".lock", "");
          const utimbuf ahead{::time(nullptr) + 7200, ::time(nullptr) + 7200};
          ::utime(nameOf(path + ".lock").constData(), &ahead);
          return true;
        }
        case Start::endedProcess:
          writeBytes(path + ".lock", QByteArray::number(endedProcess()) + "\ntamsel\n" +
                                         QSysInfo::machineHostName().toUtf8() + "\n");
          return true;
        case Start::unreadableRootMade:
          writeBytes(path + ".lock", "1\ntamsel\nhost\n");
          ::chmod(nameOf(path + ".lock").constData(), 0600);
          makeOld(path + ".lock");
          return true;
        case Start::killedInNamespace:
          return lockHeldAndKilledInAnotherPidNamespace(path);
        case Start::live:
        case Start::removedWhileHeld:
          return live.lock(std::chrono::milliseconds(0), &error);
      }
      return false;
    };
    if (start < Start::live) {
      if (!setUp()) {
        skipped.append("a holder killed in another PID namespace (unshare refused)");
        continue;
      }
      SettingsFileLock atOnce(path);
      EXPECT_TRUE(atOnce.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
    }
    ASSERT_TRUE(setUp()) << error.toStdString();
    if (start == Start::removedWhileHeld) {
      ASSERT_TRUE(live.held());
      ASSERT_EQ(::unlink(nameOf(path + ".lock").constData()), 0);
      EXPECT_FALSE(live.held());
      ASSERT_TRUE(live.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
      EXPECT_TRUE(live.held());
    }
    // Shared with the children: how many hold the lock now, the most at
    // once, and how many have found it held.
    auto* shared = static_cast<std::atomic<int>*>(::mmap(nullptr, 3 * sizeof(std::atomic<int>),
                                                         PROT_READ | PROT_WRITE,
                                                         MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    for (int i = 0; i < 3; ++i) new (&shared[i]) std::atomic<int>(0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        RefusalsTold calls(shared[2]);
        for (int round = 0; round < kRounds; ++round) {
          SettingsFileLock lock(path, &calls);
          QString why;
          if (!lock.lock(std::chrono::seconds(60), &why)) ::_exit(2);
          const int holders = shared[0].fetch_add(1) + 1;
          int most = shared[1].load();
          while (holders > most && !shared[1].compare_exchange_weak(most, holders)) {
          }
          const int value = contents(counter).toInt();
          // Held across a pause: a second holder, were there one, would
          // overlap this one and lose an increment.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          QFile file(counter);
          if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) ::_exit(3);
          file.write(QByteArray::number(value + 1));
          file.close();
          shared[0].fetch_sub(1);
          lock.unlock();
        }
        ::_exit(0);
      }
      children.push_back(child);
    }
    if (start >= Start::live) {
      // Held until every racer has found it held.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (shared[2].load() < kProcesses && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(shared[2].load(), kProcesses) << "racers that found the lock held";
      live.unlock();
    }
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(shared[1].load(), 1);
    EXPECT_EQ(contents(counter).toInt(), kProcesses * kRounds);
    ::munmap(shared, 3 * sizeof(std::atomic<int>));
  }
  if (!skipped.isEmpty()) GTEST_SKIP() << "not run here: " << skipped.join("; ").toStdString();
}

// A `sudo tamsel` killed mid-write leaves root's lock and new file in the
// user's folder: the user's own Tamsel clears both, and leaves another
// user's files alone.
TEST(SettingsFile, WhatAKilledRootWriterLeftIsClearedByTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave root's files";
  tamsel::testing::TempDir dir;
  ASSERT_EQ(::chown(nameOf(pathIn(dir, ".")).constData(), kUser, kUser), 0);
  const QString path = pathIn(dir, "Tamsel.conf");
  writeBytes(path, "[General]\na=old\n");
  ASSERT_EQ(::chown(nameOf(path).constData(), kUser, kUser), 0);
  const QString ended = QString::number(endedProcess());
  writeBytes(path + ".lock",
             ended.toUtf8() + "\ntamsel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  ASSERT_EQ(::chmod(nameOf(path + ".lock").constData(), 0644), 0);
  const struct {
    QString name;
    uid_t owner;
    bool kept;
  } files[] = {
      {"Tamsel.conf.tmp-" + ended + "-r00tAb", 0, false},
      {"Tamsel.conf.tmp-" + ended + "-mine01", kUser, false},
      {"Tamsel.conf.tmp-" + ended + "-backup", kOtherUser, true},
      {"Tamsel.conf.bak.tmp-20240101-backup", kUser, true},
      {"Tamsel.conf.tmp-" + ended + "-abcdefg", kUser, true},
  };
  for (const auto& f : files) {
    writeBytes(pathIn(dir, ".") + "/" + f.name, "private notes");
    ASSERT_EQ(::chown(nameOf(pathIn(dir, ".") + "/" + f.name).constData(), f.owner, f.owner), 0);
  }
  {
    AsUser user(kUser);
    SettingsFileLock lock(path);
    QString error;
    ASSERT_TRUE(lock.lock(std::chrono::milliseconds(0), &error)) << error.toStdString();
    removeLeftoverTemporaryFiles(path);
  }
  for (const auto& f : files)
    EXPECT_EQ(QFileInfo::exists(pathIn(dir, ".") + "/" + f.name), f.kept) << f.name.toStdString();
}

// A POSIX ACL in the form the kernel keeps in system.posix_acl_access.
QByteArray posixAcl(std::initializer_list<std::tuple<quint16, quint16, quint32>> entries) {
  QByteArray out;
  const auto append = [&out](auto value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  append(quint32(2));
  for (const auto& [tag, permissions, id] : entries) {
    append(tag);
    append(permissions);
    append(id);
  }
  return out;
}

std::optional<QByteArray> attributeOf(const QString& path, const char* name) {
  char buffer[4096];
  const ssize_t n = ::getxattr(nameOf(path).constData(), name, buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  return QByteArray(buffer, n);
}

// The one writer, by its two callers: the store and an export. Empty, or
// why it failed.
struct Writer {
  const char* name;
  std::function<std::optional<QString>(const QString&, const QByteArray&)> write;
};
const Writer kWriters[] = {
    {"the store",
     [](const QString& path, const QByteArray& bytes) -> std::optional<QString> {
       QString error;
       if (replaceSettingsFile(path, bytes, systemSettingsFiles(), &error)) return std::nullopt;
       return error;
     }},
    {"an export",
     [](const QString& path, const QByteArray& bytes) {
       return writeUtf8FileAtomically(path, QString::fromUtf8(bytes));
     }},
};

// A file shared with one more user by its ACL, and tagged by the user: the
// new file is shared alike, tagged alike, and its owning group (whose mode
// bits are the ACL's mask) gains nothing, whichever writes it.
TEST(SettingsFile, AWriteKeepsTheAccessListAndAttributes) {
  constexpr quint32 kNoId = 0xFFFFFFFF;
  const QByteArray acl = posixAcl({{0x01, 6, kNoId},    // owner: rw
                                   {0x02, 4, kUser},    // one more user: r
                                   {0x04, 0, kNoId},    // owning group: none
                                   {0x10, 4, kNoId},    // mask: r
                                   {0x20, 0, kNoId}});  // others: none
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    tamsel::testing::TempDir dir;
    const QString path = pathIn(dir, "Tamsel.conf");
    writeBytes(path, "[General]\na=old\n");
    ASSERT_EQ(::chmod(nameOf(path).constData(), 0600), 0);
    if (::setxattr(nameOf(path).constData(), "system.posix_acl_access", acl.constData(),
                   size_t(acl.size()), 0) != 0 ||
        ::setxattr(nameOf(path).constData(), "user.origin", "dotfiles", 8, 0) != 0)
      GTEST_SKIP() << "no ACLs or attributes here: " << std::strerror(errno);
    const mode_t mode = statOf(path).st_mode & 07777;
    ASSERT_EQ(mode, 0640u);  // the mask shows as the group's bits

    const std::optional<QString> failure = writer.write(path, "[General]\na=new\n");
    ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
    EXPECT_EQ(contents(path), "[General]\na=new\n");
    EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), acl);
    EXPECT_EQ(attributeOf(path, "user.origin"), "dotfiles");
    EXPECT_EQ(statOf(path).st_mode & 07777, mode);

    // A file without an ACL gets none, though its folder's default would give one.
    const QString plain = pathIn(dir, "plain.conf");
    writeBytes(plain, "[General]\na=old\n");
    ASSERT_EQ(::chmod(nameOf(plain).constData(), 0600), 0);
    ASSERT_EQ(::setxattr(nameOf(pathIn(dir, ".")).constData(), "system.posix_acl_default",
                         acl.constData(), size_t(acl.size()), 0),
              0);
    ASSERT_EQ(writer.write(plain, "[General]\na=new\n"), std::nullopt);
    EXPECT_EQ(attributeOf(plain, "system.posix_acl_access"), std::nullopt);
    EXPECT_EQ(statOf(plain).st_mode & 07777, 0600u);
  }
}

// The path is walked as it was chosen: `..` after a link is taken from where
// the link leads, as the kernel, the shell and `cat` take it, never from a
// path cleaned first; and the link stays a link.
TEST(SettingsFile, TwoDotsAfterALinkAreTakenFromWhereTheLinkLeads) {
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    const char* link;    // docs/lnk leads here; `@` is the test's folder
    const char* chosen;  // relative to the test's folder
    const char* lands;   // where it is written; none where it is refused
  } shapes[] = {
      {"a relative link", "../real/sub", "docs/lnk/../x.md", "real/x.md"},
      {"an absolute link", "@/real/sub", "docs/lnk/../x.md", "real/x.md"},
      {"two levels up", "../real/sub/deep", "docs/lnk/../../x.md", "real/x.md"},
      // Only root may leave a folder it may not search.
      {"out of a link to a folder that cannot be searched", "../real/closed", "docs/lnk/../x.md",
       root ? "real/x.md" : nullptr},
  };
  for (const Writer& writer : kWriters) {
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::string(writer.name) + ", " + shape.name);
      tamsel::testing::TempDir dir;
      dir.mkdir("docs");
      dir.write("real/x.md", "old");
      dir.mkdir("real/sub/deep");
      dir.mkdir("real/closed");
      ASSERT_EQ(::chmod(nameOf(pathIn(dir, "real/closed")).constData(), 0600), 0);
      QString link = QString::fromUtf8(shape.link);
      if (link.startsWith(u'@')) link = pathIn(dir, ".") + link.sliced(1);
      ASSERT_EQ(::symlink(nameOf(link).constData(), nameOf(pathIn(dir, "docs/lnk")).constData()),
                0);
      const std::optional<QString> failure = writer.write(pathIn(dir, shape.chosen), "new");
      if (shape.lands) {
        ASSERT_EQ(failure, std::nullopt) << failure->toStdString();
        EXPECT_EQ(contents(pathIn(dir, shape.lands)), "new");
      } else {
        ASSERT_NE(failure, std::nullopt);
        EXPECT_TRUE(failure->contains(errnoText(EACCES))) << failure->toStdString();
        EXPECT_EQ(contents(pathIn(dir, "real/x.md")), "old");
      }
      EXPECT_FALSE(QFileInfo::exists(pathIn(dir, "docs/x.md")));
      EXPECT_TRUE(QFileInfo(pathIn(dir, "docs/lnk")).isSymLink());
    }
  }
}

}  // namespace settings_file_test
}  // namespace
}  // namespace tamsel::app
