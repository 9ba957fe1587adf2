#include "db/sqlite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "db/packed_text.h"
#include "support/files.h"
#include "support/text.h"

namespace tamsel::db {
namespace {

constexpr const char* kInteriorNulSql = "sql contains an interior null byte";

SqliteResult<Unit> bind_status(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return Unit{};
  return make_err(SqliteError{sqlite_error_message(db)});
}

// SQLite's allocation statistics take one process-wide lock around every
// allocation, so connections working at once on several threads queue on it.
// Nothing here reads them. Only possible before SQLite's first use.
void skip_memory_statistics() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

// unpacked_text(value): a blob pack_text made, as its text; anything else
// as it is. A blob that does not unpack fails the statement, so a damaged
// row never takes other words out of a full-text table than it put in.
void unpacked_text(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return sqlite3_result_value(context, argv[0]);
  const auto* bytes = static_cast<const char*>(sqlite3_value_blob(argv[0]));
  const std::string_view packed(bytes ? bytes : "",
                                static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
  auto text = unpack_text(packed);
  if (!text) return sqlite3_result_error(context, "a packed text does not unpack", -1);
  sqlite3_result_text(context, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

int add_own_functions(sqlite3* db, char**, const sqlite3_api_routines*) {
  // Innocuous: a view may call it where the library trusts no schema.
  return sqlite3_create_function_v2(db, kUnpackedTextFunction.data(), 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    unpacked_text, nullptr, nullptr, nullptr);
}

// Every connection has the functions the index's own layout reads by (a
// view over packed texts), whoever opens it.
void add_own_functions_to_every_connection() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_auto_extension(reinterpret_cast<void (*)()>(add_own_functions));
  });
}

SqliteResult<sqlite3*> open_handle(const std::string& name, int flags) {
  skip_memory_statistics();
  add_own_functions_to_every_connection();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = sqlite_error_message(db);
    if (db) sqlite3_close(db);
    return make_err(SqliteError{std::move(message)});
  }
  return db;
}

// Whether the file's header says it is a database in write-ahead-log mode
// (file format versions 2). Anything unreadable answers no.
bool in_write_ahead_log_mode(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[20] = {};
  const ssize_t n = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  constexpr char kMagic[] = "SQLite format 3";  // with its NUL, 16 bytes
  return n == static_cast<ssize_t>(sizeof header) &&
         std::equal(kMagic, kMagic + sizeof kMagic, reinterpret_cast<const char*>(header)) &&
         header[18] == 2 && header[19] == 2;
}

bool exists_without_following(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string database_file_uri(const std::filesystem::path& path, std::string_view query) {
  // Every byte but the unreserved ones and '/' is escaped, so '?', '#', '%'
  // and spaces in a folder name stay part of the path, as do bytes that are
  // not UTF-8. "file://" plus an absolute path leaves no room for a path
  // that starts with "//" to read as an authority.
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = path.is_absolute() ? "file://" : "file:";
  for (unsigned char c : path.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xF]);
    }
  }
  if (!query.empty()) {
    uri.push_back('?');
    uri.append(query);
  }
  return uri;
}

std::string sqlite_error_message(sqlite3* handle) {
  if (!handle) return "sqlite operation failed";
  const char* msg = sqlite3_errmsg(handle);
  if (!msg) return "sqlite operation failed";
  return text::lossy_utf8(msg);
}

std::string sql_string_literal(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 2);
  out.push_back('\'');
  for (char c : t) {
    if (c == '\0') continue;
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

SqliteResult<SqliteConnection> SqliteConnection::open(const std::filesystem::path& path,
                                                      int flags) {
  std::string utf8 = text::lossy_utf8(path.native());
  if (utf8.find('\0') != std::string::npos)
    return make_err(SqliteError{"database path contains an interior null byte"});
  auto db = open_handle(utf8, flags);
  if (!db) return make_err(std::move(db).error());
  return SqliteConnection(*db);
}

SqliteResult<SqliteConnection> open_agent_database(const std::filesystem::path& path,
                                                   int busy_timeout_ms) {
  // SQLite opens with a plain blocking open(): a FIFO in a database's place
  // would hang the read for ever, a device would be read as a database. Its
  // status, links followed, is asked first; that never blocks.
  // What cannot be looked at is left to SQLite, whose answer callers know.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A folder standing for a database it hides (one that cannot be listed)
    // says why it was not looked into.
    if (S_ISDIR(st.st_mode)) {
      DIR* folder = ::opendir(path.c_str());
      if (!folder)
        return make_err(SqliteError{std::string("the folder cannot be listed: ") +
                                    std::strerror(errno)});
      ::closedir(folder);
    }
    return make_err(SqliteError{kNotRegularDatabase});
  }
  if (path.native().find('\0') != std::string::npos)
    return make_err(SqliteError{"database path contains an interior null byte"});
  if (files::injected_open_error(path)) return make_err(SqliteError{"unable to open database file"});
  // A read-only connection to a database in write-ahead-log mode creates its
  // "-wal" and "-shm" beside it when they are not there, and leaves them:
  // the agent's folder changes, and the next check sees a change no agent
  // made. No "-wal" means no writer has it open and every commit is in the
  // file itself, so it is read as a file that cannot change, which creates
  // nothing. With a "-wal" there (a writer at work, or one that did not
  // close cleanly) the log holds commits: it is read as the agent left it.
  std::filesystem::path log = path;
  log += "-wal";
  const bool immutable = in_write_ahead_log_mode(path) && !exists_without_following(log);
  auto db = immutable ? open_handle(database_file_uri(path, "immutable=1"),
                                    SQLITE_OPEN_READONLY | SQLITE_OPEN_URI)
                      : open_handle(text::lossy_utf8(path.native()), kOpenReadOnly);
  if (!db) return make_err(std::move(db).error());
  SqliteConnection connection(*db);
  sqlite3_busy_timeout(connection.raw(), busy_timeout_ms);
  return connection;
}

SqliteConnection SqliteConnection::borrowed(sqlite3* db) { return SqliteConnection(db, false); }

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), owned_(other.owned_) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    if (db_ && owned_) sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    owned_ = other.owned_;
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  if (db_ && owned_) sqlite3_close(db_);
}

SqliteResult<Unit> SqliteConnection::execute(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return make_err(SqliteError{kInteriorNulSql});
  std::string owned(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return Unit{};
  std::string message;
  if (err) {
    message = text::lossy_utf8(err);
    sqlite3_free(err);
  } else {
    message = sqlite_error_message(db_);
  }
  return make_err(SqliteError{std::move(message)});
}

SqliteResult<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return make_err(SqliteError{kInteriorNulSql});
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return make_err(SqliteError{sqlite_error_message(db_)});
  }
  if (!stmt) return make_err(SqliteError{"sqlite operation failed"});
  return SqliteStatement(db_, stmt);
}

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

SqliteResult<StepResult> SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::Row;
  if (rc == SQLITE_DONE) return StepResult::Done;
  return make_err(SqliteError{sqlite_error_message(db_)});
}

void SqliteStatement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

SqliteResult<Unit> SqliteStatement::bind_text(int index, std::string_view value) {
  return bind_status(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqliteResult<Unit> SqliteStatement::bind_text_unowned(int index, std::string_view value) {
  return bind_status(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                              SQLITE_STATIC, SQLITE_UTF8));
}

SqliteResult<Unit> SqliteStatement::bind_int64(int index, std::int64_t value) {
  return bind_status(db_, sqlite3_bind_int64(stmt_, index, value));
}

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

SqliteResult<Unit> SqliteStatement::bind_null(int index) {
  return bind_status(db_, sqlite3_bind_null(stmt_, index));
}

SqliteResult<Unit> SqliteStatement::bind_blob(int index, std::string_view bytes) {
  return bind_status(db_, sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(),
                                              SQLITE_TRANSIENT));
}

std::optional<std::string_view> SqliteStatement::column_raw_text(int index) {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::optional<std::string> SqliteStatement::column_text(int index) {
  auto raw = column_raw_text(index);
  if (!raw) return std::nullopt;
  return text::lossy_utf8(*raw);
}

std::int64_t SqliteStatement::column_int64(int index) {
  return sqlite3_column_int64(stmt_, index);
}

std::string_view SqliteStatement::column_blob(int index) {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  if (!p || n <= 0) return {};
  return std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

bool SqliteStatement::column_is_null(int index) {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

int SqliteStatement::column_count() { return sqlite3_column_count(stmt_); }

}  // namespace tamsel::db
