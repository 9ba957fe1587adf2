#include "Services/ProbeRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Text.h"
#include "persistent_index/index_file.h"

extern char** environ;

namespace tamsel::app {

namespace {

// Closes its descriptor when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Waits for the child however the run ends, so none is left a zombie.
class ChildReaper {
 public:
  explicit ChildReaper(pid_t pid) : pid_(pid) {}
  ~ChildReaper() {
    if (pid_ > 0) wait();
  }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

ProbeRunFailure launchFailure(const QString& reason) {
  return ProbeRunFailure{ProbeRunFailure::Kind::launchFailed, reason};
}

ProbeRunFailure launchFailure(int error) {
  return launchFailure(QString::fromLocal8Bit(std::strerror(error)));
}

QString trimmedText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && platform::isWhitespaceOrNewline(text.at(begin))) ++begin;
  while (end > begin && platform::isWhitespaceOrNewline(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// Strict UTF-8: any malformed sequence makes the whole text unreadable.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// Reads both pipes until each reports its end, whichever fills first, so a
// child writing megabytes to one stream never blocks while the runner waits
// on the other. A raised `stop` kills the child, whose pipes then end.
bool drain(int outFd, int errFd, QByteArray& out, QByteArray& err, int& error, pid_t child,
           const std::atomic<bool>* stop) {
  // How often a run that may be stopped looks at its flag.
  constexpr int kStopCheckMs = 50;
  bool killed = false;
  struct Stream {
    int fd;
    QByteArray* buffer;
    bool open;
  };
  Stream streams[2] = {{outFd, &out, true}, {errFd, &err, true}};
  char chunk[65536];
  while (streams[0].open || streams[1].open) {
    pollfd fds[2];
    nfds_t count = 0;
    Stream* polled[2];
    for (Stream& s : streams)
      if (s.open) {
        fds[count] = pollfd{s.fd, POLLIN, 0};
        polled[count++] = &s;
      }
    const int ready = ::poll(fds, count, stop && !killed ? kStopCheckMs : -1);
    if (stop && !killed && stop->load(std::memory_order_relaxed)) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        polled[i]->buffer->append(chunk, n);
      } else if (n == 0) {
        polled[i]->open = false;
      } else if (errno != EINTR && errno != EAGAIN) {
        error = errno;
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::optional<QString> locateProbe() {
  if (QCoreApplication::instance() == nullptr) return std::nullopt;
  // The application path is cached on first use without a lock of its own,
  // and service calls arrive on several threads at once.
  static QMutex mutex;
  QString folder;
  {
    QMutexLocker lock(&mutex);
    folder = QCoreApplication::applicationDirPath();
  }
  const QString path = QDir(folder).absoluteFilePath(QStringLiteral("tamsel_probe"));
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) return std::nullopt;
  return path;
}

Expected<QByteArray, ProbeRunFailure> runProbeData(const QString& probePath,
                                                   const QStringList& arguments,
                                                   const QString& errorLabel,
                                                   ProbePriority priority,
                                                   const std::atomic<bool>* stop) {
  // Only an absolute path: a bare name would be looked up in PATH, a relative
  // one against whatever the current folder happens to be.
  if (!QFileInfo(probePath).isAbsolute())
    return launchFailure(QStringLiteral("The probe path is not absolute: %1").arg(probePath));

  std::vector<QByteArray> storage;
  storage.reserve(arguments.size() + 1);
  storage.push_back(QFile::encodeName(probePath));
  // The index the app was started with is the probe's too, whatever it is
  // asked: one index for the whole run.
  if (const auto index = persistent_index::given_index_path()) {
    storage.push_back(QByteArrayLiteral("--index-path"));
    storage.push_back(QByteArray::fromStdString(index->native()));
  }
  for (const QString& argument : arguments) storage.push_back(argument.toUtf8());
  for (const QByteArray& bytes : storage)
    if (bytes.contains('\0'))
      return launchFailure(QStringLiteral("An argument of the probe holds a NUL character"));
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (QByteArray& bytes : storage) argv.push_back(bytes.data());
  argv.push_back(nullptr);

  // Close-on-exec from the start: a probe started at the same moment by
  // another thread must not inherit these ends and keep them open.
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return launchFailure(errno);
  Fd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return launchFailure(errno);
  Fd errRead(errPipe[0]), errWrite(errPipe[1]);

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return launchFailure(ENOMEM);
  // dup2 clears close-on-exec on the child's 1 and 2 only.
  if (::posix_spawn_file_actions_adddup2(actions.get(), outWrite.get(), STDOUT_FILENO) != 0 ||
      ::posix_spawn_file_actions_adddup2(actions.get(), errWrite.get(), STDERR_FILENO) != 0)
    return launchFailure(ENOMEM);
  if (priority == ProbePriority::utility) {
    sched_param parameters{};
    parameters.sched_priority = 0;
    ::posix_spawnattr_setschedpolicy(attributes.get(), SCHED_BATCH);
    ::posix_spawnattr_setschedparam(attributes.get(), &parameters);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSCHEDULER);
  }

  pid_t pid = -1;
  int spawnError =
      ::posix_spawn(&pid, argv.front(), actions.get(), attributes.get(), argv.data(), environ);
  // The batch policy is a hint: a system that refuses it still runs the probe.
  if (spawnError == EPERM && priority == ProbePriority::utility) {
    ::posix_spawnattr_setflags(attributes.get(), 0);
    spawnError =
        ::posix_spawn(&pid, argv.front(), actions.get(), attributes.get(), argv.data(), environ);
  }
  if (spawnError != 0) return launchFailure(spawnError);
  ChildReaper reaper(pid);
  // The child holds its own copies; the runner's must go, or the pipes never
  // report their end.
  outWrite.reset();
  errWrite.reset();

  QByteArray out;
  QByteArray err;
  int drainError = 0;
  const bool drained = drain(outRead.get(), errRead.get(), out, err, drainError, pid, stop);
  outRead.reset();
  errRead.reset();
  const int status = reaper.wait();
  if (!drained)
    return ProbeRunFailure{ProbeRunFailure::Kind::exitedWithFailure, trimmedText(errorLabel)};

  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
  const std::optional<QString> text = decodeUtf8(err);
  return ProbeRunFailure{ProbeRunFailure::Kind::exitedWithFailure,
                         trimmedText(text.value_or(errorLabel))};
}

}  // namespace tamsel::app
