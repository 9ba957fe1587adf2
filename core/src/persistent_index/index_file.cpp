#include "persistent_index/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "models/models.h"
#include "persistent_index/schema.h"
#include "support/io_error.h"
#include "support/paths.h"

namespace tamsel::persistent_index {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kIndexFileMode = 0600;

fs::path system_temporary_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec || folder.empty()) return fs::path("/tmp");
  return folder;
}

bool is_directory_following_links(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `folder` and every missing ancestor, each with mode 0700 (less the
// umask). An existing folder is left as it is.
Result<Unit, IoError> create_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(EEXIST));
      break;
    }
    if (errno != ENOENT) return make_err(IoError::from_errno(errno));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) == 0) continue;
    int err = errno;
    // Another process may have created it meanwhile.
    if (err == EEXIST && is_directory_following_links(*it)) continue;
    return make_err(IoError::from_errno(err));
  }
  return Unit{};
}

bool is_temporary_index_folder(const fs::path& folder) {
  return folder.lexically_normal() == temporary_index_folder().lexically_normal();
}

// The shared temporary folder is writable by everyone, so its per-user folder
// could have been planted by someone else; only our own real folder is used.
Result<Unit, std::string> check_owned_private_folder(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return make_err(IoError::from_errno(errno).message());
  if (S_ISLNK(st.st_mode)) return make_err(std::string("the folder is a symbolic link"));
  if (!S_ISDIR(st.st_mode)) return make_err(IoError::from_errno(ENOTDIR).message());
  if (st.st_uid != ::geteuid()) return make_err(std::string("the folder belongs to another user"));
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), kFolderMode) != 0)
    return make_err(IoError::from_errno(errno).message());
  return Unit{};
}

// SQLite creates new files 0644; the index holds whole transcripts, so it is
// created here first, private. Its -wal and -shm files take the same mode.
void create_private_index_file(const fs::path& index_path) {
  if (index_path.empty() || index_path == ":memory:") return;
  int fd = ::open(index_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  kIndexFileMode);
  if (fd >= 0) ::close(fd);
}

// The write test: can a file be created in `folder`? Links are not followed,
// and the test file is removed whatever happened.
bool folder_is_writable(const fs::path& folder) {
  const fs::path probe = folder / ".tamsel-write-test";
  int fd = ::open(probe.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return fd >= 0;
}

}  // namespace

fs::path temporary_index_folder() {
  return system_temporary_folder() / ("Tamsel-" + std::to_string(::geteuid()));
}

fs::path default_index_folder() {
#ifdef __APPLE__
  return paths::home_dir().value_or(system_temporary_folder()) / "Library" / "Application Support" /
         "Tamsel";
#else
  // The XDG base directory rule: a relative XDG_DATA_HOME is to be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && fs::path(data).is_absolute())
    return fs::path(data) / "Tamsel";
  return paths::home_dir().value_or(system_temporary_folder()) / ".local" / "share" / "Tamsel";
#endif
}

fs::path default_index_path() {
  if (const char* configured = std::getenv("TAMSEL_INDEX_PATH"); configured && *configured)
    return fs::path(configured);

  const fs::path folder = default_index_folder();
  if (create_folders(folder).ok() && folder_is_writable(folder)) return folder / "index.sqlite";
  return temporary_index_folder() / "index.sqlite";
}

db::SqliteResult<Unit> prepare_index_folder(const fs::path& index_path) {
  fs::path folder = index_path.parent_path();
  if (folder.empty()) return Unit{};
  auto failure = [&](const std::string& reason) {
    return make_err(db::SqliteError{"could not create index directory " + paths::display(folder) +
                                    ": " + reason});
  };
  if (auto created = create_folders(folder); !created.ok())
    return failure(created.error().message());
  if (is_temporary_index_folder(folder)) {
    if (auto owned = check_owned_private_folder(folder); !owned.ok()) return failure(owned.error());
  }
  return Unit{};
}

db::SqliteResult<db::SqliteConnection> open_index_for_write(const fs::path& index_path) {
  if (auto folder = prepare_index_folder(index_path); !folder.ok())
    return make_err(std::move(folder).error());
  create_private_index_file(index_path);
  auto connection = db::SqliteConnection::open(index_path, db::kOpenReadWrite);
  if (!connection.ok()) return connection;
  if (auto schema = ensure_schema(*connection); !schema.ok())
    return make_err(std::move(schema).error());
  return connection;
}

db::SqliteResult<db::SqliteConnection> open_index_read_only(const fs::path& index_path) {
  return db::SqliteConnection::open(index_path, db::kOpenReadOnly);
}

db::SqliteResult<Unit> in_immediate_transaction(
    db::SqliteConnection& connection, const std::function<db::SqliteResult<Unit>()>& body) {
  if (auto begin = connection.execute("BEGIN IMMEDIATE TRANSACTION"); !begin.ok()) return begin;
  auto result = body();
  if (!result.ok()) {
    (void)connection.execute("ROLLBACK");
    return result;
  }
  auto commit = connection.execute("COMMIT");
  // A failed COMMIT (busy readers, full disk) leaves the transaction open;
  // end it here rather than leave it to whoever closes the connection.
  if (!commit.ok()) (void)connection.execute("ROLLBACK");
  return commit;
}

std::uint64_t now_millis() { return models::to_millis(models::now()); }

}  // namespace tamsel::persistent_index
