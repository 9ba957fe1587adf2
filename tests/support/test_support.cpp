#include "support/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "db/sqlite.h"
#include "support/paths.h"
#include "support/reachable.h"

namespace tamsel::testing {

TempDir::TempDir() {
  // Where a user a test becomes can reach it too.
  std::string tmpl = (reachable_temporary_folder() / "tamsel-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view contents) const {
  auto p = path_ / std::string(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return p;
}

std::filesystem::path TempDir::mkdir(std::string_view relative) const {
  auto p = path_ / std::string(relative);
  std::filesystem::create_directories(p);
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

WithoutHome::WithoutHome() {
  if (::geteuid() == 0) switched_ = ::setresuid(-1, 4242, -1) == 0;
  ready_ = !paths::home_dir();
}

WithoutHome::~WithoutHome() {
  if (switched_) (void)::setresuid(-1, 0, -1);
}

void set_mtime(const std::filesystem::path& p, double seconds) {
  struct timespec times[2];
  double whole = std::floor(seconds);
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(whole);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((seconds - whole) * 1e9);
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// One OpenCode session, `session` in /w/open, with one user message.
void write_opencode_database(const std::filesystem::path& file, const std::string& session) {
  std::filesystem::create_directories(file.parent_path());
  auto db = db::SqliteConnection::open(file, db::kOpenReadWrite);
  if (!db) throw std::runtime_error(db.error().message);
  std::string sql = R"(
    CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,
                          tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER,
                          time_updated INTEGER, time_archived INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT, time_created INTEGER);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);
    INSERT INTO session VALUES ('o-1', '/w/open', 'Open title', NULL, 5, 7,
                                1736900000000, 1737100000000, NULL);
    INSERT INTO message VALUES ('om1', 'o-1', '{"role":"user"}', 1736900000000);
    INSERT INTO part VALUES ('op1', 'om1', '{"type":"text","text":"hello open"}');
  )";
  const std::string id = "'" + session + "'";
  for (size_t at = sql.find("'o-1'"); at != std::string::npos;
       at = sql.find("'o-1'", at + id.size()))
    sql.replace(at, 5, id);
  auto done = db->execute(sql);
  if (!done) throw std::runtime_error(done.error().message);
}

std::string TempHome::disk_name(const std::string& relative) {
  std::string out = "disk-";
  for (char c : relative) out.push_back(c == '/' ? '_' : c);
  return out;
}

void TempHome::send_away(const std::string& relative, const std::string& nowhere) const {
  std::filesystem::rename(path() / relative, path() / disk_name(relative));
  std::filesystem::create_directory_symlink(
      path() / (nowhere.empty() ? disk_name(relative) + "-away" : nowhere), path() / relative);
}

void TempHome::bring_back(const std::string& relative) const {
  std::filesystem::remove(path() / relative);
  std::filesystem::rename(path() / disk_name(relative), path() / relative);
}

}  // namespace tamsel::testing
