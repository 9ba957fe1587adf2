#include "persistent_index/index_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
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

bool synced(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

db::SqliteResult<IndexBuild> IndexBuild::begin(const fs::path& index_path) {
  const fs::path place = index_companion(index_path, "");
  IndexBuild build(index_path, place, with_suffix(place, kBuildSuffix));
  // What cannot be cleared (a folder, another user's file in a shared
  // folder) is told by its own name: the build would otherwise open it, or
  // write through it, and its failure would read as the index's.
  for (std::string_view suffix : kSqliteFiles) {
    const fs::path left = with_suffix(build.build_, suffix);
    if (::unlink(left.c_str()) == 0 || errno == ENOENT) continue;
    const int err = errno;
    build.done_ = true;
    return make_err(db::SqliteError{with_index_path(
        index_path, "could not start a new index: " + paths::display(left) +
                        " is left from an earlier build and cannot be removed (" +
                        IoError::from_errno(err).message() + "); move it away and run it again")});
  }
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
  for (std::string_view suffix : kSqliteFiles) (void)::unlink(with_suffix(build_, suffix).c_str());
}

db::SqliteResult<Unit> IndexBuild::finish() {
  {
    // Every page in the file itself: the log stays behind under the build's
    // name, and would be lost with it.
    auto connection = db::SqliteConnection::open(build_, db::kOpenReadWrite);
    if (!connection.ok())
      return make_err(
          db::SqliteError{with_index_path(index_path_, told(connection.error().message))});
    if (auto checkpointed = connection->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        !checkpointed.ok())
      return make_err(
          db::SqliteError{with_index_path(index_path_, told(checkpointed.error().message))});
  }
  struct stat log;
  if (::lstat(with_suffix(build_, "-wal").c_str(), &log) == 0 && log.st_size != 0)
    return make_err(failed(index_path_, "checkpoint", EBUSY));
  if (!synced(build_, O_RDONLY)) return make_err(failed(index_path_, "sync", errno));
  struct stat old;
  if (::geteuid() == 0 && ::stat(place_.c_str(), &old) == 0)
    (void)::chown(build_.c_str(), old.st_uid, old.st_gid);
  // What a file without an index left beside it would be read into the new one.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"})
    if (::unlink(with_suffix(place_, suffix).c_str()) != 0 && errno != ENOENT)
      return make_err(
          failed(index_path_, "remove " + paths::display(with_suffix(place_, suffix)), errno));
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
  const std::string from = paths::display(build_);
  const std::string to = paths::display(index_path_);
  for (auto at = message.find(from); at != std::string::npos;
       at = message.find(from, at + to.size()))
    message.replace(at, from.size(), to);
  return message;
}

}  // namespace tamsel::persistent_index
