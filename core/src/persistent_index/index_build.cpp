#include "persistent_index/index_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "persistent_index/index_file.h"
#include "support/io_error.h"
#include "support/paths.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuildSuffix = "-build";
constexpr std::array<std::string_view, 4> kSqliteFiles = {"", "-wal", "-shm", "-journal"};

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

db::SqliteError failed(const fs::path& index_path, std::string_view what, int err) {
  return db::SqliteError{
      with_index_path(index_path, "could not put the new index in place (" + std::string(what) +
                                      "): " + IoError::from_errno(err).message())};
}

// The builds under way in this process, by path: one refresh's threads may
// open its file on several connections.
std::mutex builds_mutex;
// Each build's file, once its first writer made it: device and inode.
using MadeFile = std::optional<std::pair<dev_t, ino_t>>;
std::map<std::string, MadeFile>& builds_under_way() {
  static std::map<std::string, MadeFile> builds;
  return builds;
}

void mark_under_way(const fs::path& build, bool under_way) {
  std::lock_guard lock(builds_mutex);
  if (under_way)
    builds_under_way()[build.string()] = std::nullopt;
  else
    builds_under_way().erase(build.string());
}

bool synced(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool is_build_under_way(const fs::path& path) {
  std::lock_guard lock(builds_mutex);
  return builds_under_way().count(path.string()) != 0;
}

bool is_the_build_made(const fs::path& path, const struct stat& st) {
  std::lock_guard lock(builds_mutex);
  const auto found = builds_under_way().find(path.string());
  return found != builds_under_way().end() && found->second && S_ISREG(st.st_mode) &&
         *found->second == std::pair{st.st_dev, st.st_ino};
}

bool make_build_file(const fs::path& path) {
  std::lock_guard lock(builds_mutex);
  const auto found = builds_under_way().find(path.string());
  if (found == builds_under_way().end()) return false;
  if (found->second) return true;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Not made here: whatever stands there is refused by `is_the_build_made`,
  // a folder that cannot take it by the writer's own checks.
  if (fd < 0) return false;
  struct stat made;
  if (::fstat(fd, &made) == 0) found->second = std::pair{made.st_dev, made.st_ino};
  ::close(fd);
  return found->second.has_value();
}

db::SqliteResult<IndexBuild> IndexBuild::begin(const fs::path& index_path) {
  const fs::path place = index_companion(index_path, "");
  IndexBuild build(index_path, place, with_suffix(place, kBuildSuffix));
  build.done_ = true;  // nothing of its own to remove until its file is made
  const auto refused = [&](const fs::path& left, int err) {
    return make_err(db::SqliteError{with_index_path(
        index_path, "could not start a new index: " + paths::shown(left) +
                        " is left from an earlier build and cannot be removed (" +
                        IoError::from_errno(err).message() + "); move it away and run it again")});
  };
  // Another user's name here (a file, or a link they made) is theirs:
  // refused with whose it is and a way out, never removed or written
  // through. What cannot be cleared otherwise (a folder) is told by its own
  // name: the build would open it, and its failure read as the index's.
  for (std::string_view suffix : kSqliteFiles) {
    const fs::path left = with_suffix(build.build_, suffix);
    if (auto theirs = check_entry_beside_index(index_path, left); !theirs.ok())
      return make_err(std::move(theirs).error());
    if (::unlink(left.c_str()) == 0 || errno == ENOENT) continue;
    return refused(left, errno);
  }
  build.done_ = false;
  mark_under_way(build.build_, true);
  return build;
}

IndexBuild::IndexBuild(IndexBuild&& other) noexcept
    : index_path_(std::move(other.index_path_)),
      place_(std::move(other.place_)),
      build_(std::move(other.build_)),
      done_(std::exchange(other.done_, true)) {}

IndexBuild::~IndexBuild() {
  if (!done_) remove_build();
}

void IndexBuild::remove_build() const {
  mark_under_way(build_, false);
  for (std::string_view suffix : kSqliteFiles) (void)::unlink(with_suffix(build_, suffix).c_str());
}

db::SqliteResult<Unit> IndexBuild::finish() {
  {
    // Built without a log, the file is put in place marked for the log the
    // index keeps; every page stays in the file itself (a log left under the
    // build's name would be lost with it).
    auto connection = db::SqliteConnection::open(build_, db::kOpenReadWrite);
    if (!connection.ok())
      return make_err(
          db::SqliteError{with_index_path(index_path_, told(connection.error().message))});
    if (auto logged = connection->execute("PRAGMA journal_mode = WAL;\n"
                                          "PRAGMA wal_checkpoint(TRUNCATE);");
        !logged.ok())
      return make_err(db::SqliteError{with_index_path(index_path_, told(logged.error().message))});
  }
  struct stat log;
  if (::lstat(with_suffix(build_, "-wal").c_str(), &log) == 0 && log.st_size != 0)
    return make_err(failed(index_path_, "checkpoint", EBUSY));
  // Only the file this build made goes in place: anything put at its name
  // since is somebody else's.
  {
    const int fd = ::open(build_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && is_the_build_made(build_, st);
    if (fd >= 0) ::close(fd);
    if (!same) return make_err(failed(index_path_, "the new file was replaced", EPERM));
  }
  if (!synced(build_, O_RDONLY)) return make_err(failed(index_path_, "sync", errno));
  struct stat old;
  if (::geteuid() == 0 && ::stat(place_.c_str(), &old) == 0)
    (void)::chown(build_.c_str(), old.st_uid, old.st_gid);
  // What a file without an index left beside it would be read into the new one.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"})
    if (::unlink(with_suffix(place_, suffix).c_str()) != 0 && errno != ENOENT)
      return make_err(
          failed(index_path_, "remove " + paths::shown(with_suffix(place_, suffix)), errno));
  if (::rename(build_.c_str(), place_.c_str()) != 0)
    return make_err(failed(index_path_, "rename", errno));
  done_ = true;
  remove_build();
  const fs::path folder = place_.parent_path().empty() ? fs::path(".") : place_.parent_path();
  (void)synced(folder, O_RDONLY | O_DIRECTORY);
  // Read once, as every reader reads it: the log and its shared memory stay
  // beside it, as a reader leaves them, so a folder made read-only since
  // still reads it.
  if (auto read = open_index_read_only(index_path_); !read.ok())
    return make_err(std::move(read).error());
  return Unit{};
}

std::string IndexBuild::told(std::string message) const {
  const std::string from = paths::shown(build_);
  const std::string to = paths::shown(index_path_);
  for (auto at = message.find(from); at != std::string::npos;
       at = message.find(from, at + to.size()))
    message.replace(at, from.size(), to);
  return message;
}

}  // namespace tamsel::persistent_index
