#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Support/FileWriter.h"
#include "Support/MarkdownExport.h"
#include "Support/SettingsFile.h"
#include "support/oversleep.h"
#include "support/test_support.h"

namespace tamsel::app {
namespace {

// Every call of the writer's table, by name. `create` is an open with
// O_CREAT, `open` any other.
enum class Call {
  open,
  create,
  read,
  write,
  fsync,
  syncFolder,
  changeOwner,
  renameAt,
  fstat,
  lstat,
  statAt,
  flock,
  link,
  unlink,
  fchmod
};

const char* nameOf(Call call) {
  static const char* const names[] = {"open",     "create", "read",  "write",  "fsync",
                                      "syncFolder", "changeOwner", "renameAt", "fstat",
                                      "lstat",    "statAt", "flock", "link",   "unlink",
                                      "fchmod"};
  return names[int(call)];
}

// One fault: `call` answers `error`, `times` times or for good (-1). With
// `doneFirst`, a call that changes the disk does so before it answers, as a
// file system may finish a create, rename, link or unlink and then be
// interrupted.
struct Fault {
  Call call;
  int error;
  int times;
  bool doneFirst = false;
};

// The system's calls with faults laid over them.
class FaultyCalls : public FileCalls {
 public:
  explicit FaultyCalls(std::vector<Fault> faults) : faults_(std::move(faults)) {}

  int open(const char* path, int flags, mode_t mode) override {
    return openAt(AT_FDCWD, path, flags, mode);
  }
  int openAt(int folder, const char* name, int flags, mode_t mode) override {
    return faulty((flags & O_CREAT) ? Call::create : Call::open, [&] {
      return FileCalls::openAt(folder, name, flags, mode);
    });
  }
  ssize_t read(int fd, void* data, size_t size) override {
    return faulty(Call::read, [&] { return FileCalls::read(fd, data, size); });
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    return faulty(Call::write, [&] { return FileCalls::write(fd, data, size); });
  }
  int fsync(int fd) override {
    return faulty(Call::fsync, [&] { return ::fsync(fd); });
  }
  int syncFolder(int fd) override {
    return faulty(Call::syncFolder, [&] { return ::fsync(fd); });
  }
  int changeOwner(int fd, uid_t owner, gid_t group) override {
    return faulty(Call::changeOwner, [&] { return FileCalls::changeOwner(fd, owner, group); });
  }
  int renameAt(int fromFolder, const char* from, int toFolder, const char* to) override {
    return faulty(Call::renameAt,
                  [&] { return FileCalls::renameAt(fromFolder, from, toFolder, to); });
  }
  int fstat(int fd, struct stat* info) override {
    return faulty(Call::fstat, [&] { return FileCalls::fstat(fd, info); });
  }
  int lstat(const char* path, struct stat* info) override {
    return faulty(Call::lstat, [&] { return FileCalls::lstat(path, info); });
  }
  int statAt(int folder, const char* name, struct stat* info, int flags) override {
    return faulty(Call::statAt, [&] { return FileCalls::statAt(folder, name, info, flags); });
  }
  int flock(int fd, int operation) override {
    return faulty(Call::flock, [&] { return FileCalls::flock(fd, operation); });
  }
  int link(const char* from, const char* to) override {
    return faulty(Call::link, [&] { return FileCalls::link(from, to); });
  }
  int unlink(const char* path) override {
    return faulty(Call::unlink, [&] { return FileCalls::unlink(path); });
  }
  int fchmod(int fd, mode_t mode) override {
    return faulty(Call::fchmod, [&] { return FileCalls::fchmod(fd, mode); });
  }

  int faulted = 0;

 private:
  template <typename Do>
  auto faulty(Call call, Do call_itself) -> decltype(call_itself()) {
    for (Fault& fault : faults_) {
      if (fault.call != call || fault.times == 0) continue;
      if (fault.times > 0) --fault.times;
      ++faulted;
      if (fault.doneFirst) {
        const auto done = call_itself();
        // A descriptor made is the file system's, never handed back.
        if (call == Call::create && done >= 0) ::close(int(done));
      }
      errno = fault.error;
      return -1;
    }
    return call_itself();
  }
  std::vector<Fault> faults_;
};

QString pathIn(const tamsel::testing::TempDir& dir, const char* name) {
  return QString::fromStdString((dir.path() / name).string());
}

QByteArray contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

enum class Work { read, replace, copy, exportFile, lock };
const char* const kWorkNames[] = {"read", "replace", "copy", "export", "lock"};

const QByteArray kOld = "[General]\na=old\n";
const QByteArray kNew = "[General]\na=new\n";
constexpr auto kPatience = std::chrono::milliseconds(60);
constexpr auto kSlack = tamsel::testing::kOversleep;

// Runs `work` over a store that holds kOld, in a folder of its own, through
// `calls`, and holds what it left to the rules every answer keeps: it ended
// by its deadline, the store is the old file or the new one (the new only
// when the work says it wrote it), a failure says why, and nothing of the
// writer's is left beside it. Whether it was done.
bool ranAndLostNothing(Work work, FileCalls& calls) {
  tamsel::testing::TempDir dir;
  const QString path = pathIn(dir, "Tamsel.conf");
  writeBytes(path, kOld);
  // Root keeps a group that is not its own: the owner's call is made.
  if (::geteuid() == 0) {
    EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 0, 1), 0);
  }
  const QString copy = pathIn(dir, "Tamsel.conf.damaged-a-1");
  const auto started = std::chrono::steady_clock::now();
  const retry::Deadline until = retry::Deadline::after(kPatience);
  QString why;
  bool done = false;
  switch (work) {
    case Work::read: {
      const SettingsFileRead read = readSettingsFile(path, calls, until);
      done = read.state == SettingsFileRead::State::read;
      if (done) {
        EXPECT_EQ(read.bytes, kOld);
      }
      why = read.error;
      break;
    }
    case Work::replace:
      done = replaceSettingsFile(path, kNew, calls, &why, until);
      break;
    case Work::copy:
      done = keepSettingsCopy(copy, kOld, calls, &why, until) == SettingsCopy::kept;
      EXPECT_EQ(contents(copy), done ? kOld : QByteArray("(none)"));
      break;
    case Work::exportFile: {
      const auto failure = writeUtf8FileAtomically(path, QString::fromUtf8(kNew), calls, until);
      done = !failure;
      why = failure.value_or(QString());
      break;
    }
    case Work::lock: {
      SettingsFileLock lock(path, &calls);
      done = lock.lock(kPatience, &why);
      if (done) {
        EXPECT_TRUE(lock.held());
      }
      break;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, kPatience + kSlack);
  if (!done) {
    EXPECT_FALSE(why.isEmpty());
  }
  const bool wrote = done && (work == Work::replace || work == Work::exportFile);
  EXPECT_EQ(contents(path), wrote ? kNew : kOld) << why.toStdString();
  QStringList left = QDir(pathIn(dir, ".")).entryList(QDir::AllEntries | QDir::System |
                                                      QDir::Hidden | QDir::NoDotAndDotDot);
  left.removeAll("Tamsel.conf");
  left.removeAll("Tamsel.conf.lock");
  if (done) left.removeAll("Tamsel.conf.damaged-a-1");
  EXPECT_EQ(left, QStringList{});
  return done;
}

// Every call of the table failing in turn with every error a disk gives,
// once or for good, and done before it answered EINTR where it changes the
// disk: each piece of work the writer's table serves (a read, the store's
// replace, a kept copy, an export, the lock) keeps the rules above, and a
// single EINTR is retried away.
TEST(FileCalls, EveryCallFailingWithEveryErrorEndsByItsDeadlineAndLosesNoFile) {
  for (const Work work : {Work::read, Work::replace, Work::copy, Work::exportFile, Work::lock}) {
    for (int c = 0; c <= int(Call::fchmod); ++c) {
      const Call call = Call(c);
      const bool changesDisk = call == Call::create || call == Call::renameAt ||
                               call == Call::link || call == Call::unlink ||
                               call == Call::fchmod || call == Call::changeOwner;
      for (const int error : {EINTR, ENOSPC, EDQUOT, EIO, EFBIG}) {
        for (const auto& [times, doneFirst] :
             std::vector<std::pair<int, bool>>{{1, false}, {-1, false}, {1, true}}) {
          if (doneFirst && (error != EINTR || !changesDisk)) continue;
          SCOPED_TRACE(::testing::Message()
                       << kWorkNames[int(work)] << ", " << nameOf(call) << " "
                       << (doneFirst ? "done, then " : "") << std::strerror(error)
                       << (times < 0 ? " for good" : " once"));
          FaultyCalls calls({{call, error, times, doneFirst}});
          const bool done = ranAndLostNothing(work, calls);
          if (error == EINTR && times == 1 && calls.faulted > 0) {
            EXPECT_TRUE(done);
          }
        }
      }
    }
  }
}

// A call done and then interrupted, and the look that tells whether it was
// done interrupted too: the work still counts it done, once, and leaves
// nothing beside it.
TEST(FileCalls, ADoneCallIsToldDoneThoughTheLookAfterItIsInterrupted) {
  const struct {
    const char* name;
    std::vector<Work> works;
    std::vector<Fault> faults;
  } cases[] = {
      {"create done, its look interrupted",
       {Work::replace, Work::copy, Work::exportFile, Work::lock},
       {{Call::create, EINTR, 1, true}, {Call::statAt, EINTR, 1}}},
      {"create done, the opened file's look interrupted",
       {Work::replace, Work::copy, Work::exportFile, Work::lock},
       {{Call::create, EINTR, 1, true}, {Call::fstat, EINTR, 1}}},
      {"rename done, its look interrupted",
       {Work::replace, Work::exportFile},
       {{Call::renameAt, EINTR, 1, true}, {Call::statAt, EINTR, 1}}},
      {"link done, the next look interrupted",
       {Work::lock},
       {{Call::link, EINTR, 1, true}, {Call::lstat, EINTR, 1}}},
  };
  for (const auto& c : cases) {
    for (const Work work : c.works) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << kWorkNames[int(work)]);
      FaultyCalls calls(c.faults);
      EXPECT_TRUE(ranAndLostNothing(work, calls));
    }
  }
}

}  // namespace
}  // namespace tamsel::app
