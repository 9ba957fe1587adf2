#include "persistent_index/conversation_reads.h"

#include <sys/stat.h>

#include "persistent_index/index_file.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

db::SqliteResult<Unit> bind_key(db::SqliteStatement& statement, std::string_view agent_slug,
                                std::string_view session_id) {
  if (auto b = statement.bind_text(1, agent_slug); !b.ok()) return b;
  return statement.bind_text(2, text::without_nul(session_id));
}

db::SqliteResult<Unit> run_to_end(db::SqliteStatement& statement) {
  for (;;) {
    auto step = statement.step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return Unit{};
  }
}

}  // namespace

ReadFile file_state(const std::filesystem::path& path) {
  ReadFile file;
  file.path = paths::display(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return file;
#ifdef __APPLE__
  const struct timespec times[] = {st.st_mtimespec, st.st_ctimespec};
#else
  const struct timespec times[] = {st.st_mtim, st.st_ctim};
#endif
  file.size = static_cast<std::int64_t>(st.st_size);
  // A file put anew in its place (removed and written again, renamed over,
  // its time set back) may keep its size and modification time; its status
  // change time and its number say so.
  siphash::Hasher hasher;
  for (const struct timespec& t : times) {
    hasher.write_u64_le(static_cast<std::uint64_t>(t.tv_sec));
    hasher.write_u64_le(static_cast<std::uint64_t>(t.tv_nsec));
  }
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_dev));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_ino));
  file.modified_ns = static_cast<std::int64_t>(hasher.finish());
  return file;
}

std::vector<ReadFile> file_states(const std::vector<std::filesystem::path>& paths) {
  std::vector<ReadFile> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(file_state(path));
  return out;
}

bool files_unchanged(const std::vector<ReadFile>& recorded) {
  for (const auto& file : recorded)
    if (file_state(std::filesystem::path(file.path)) != file) return false;
  return true;
}

std::optional<std::int64_t> stored_update_time(const std::filesystem::path& index_path,
                                               AgentKind agent, std::string_view session_id) {
  if (index_absent(index_path)) return std::nullopt;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return std::nullopt;
  auto statement =
      connection->prepare("SELECT updated_at_ms FROM sessions WHERE agent = ?1 AND id = ?2");
  if (!statement.ok() || !bind_key(*statement, slug(agent), session_id).ok()) return std::nullopt;
  auto step = statement->step();
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  return statement->column_int64(0);
}

db::SqliteResult<std::vector<ReadFile>> recorded_files(db::SqliteConnection& connection,
                                                       std::string_view agent_slug,
                                                       std::string_view session_id) {
  auto statement = connection.prepare(
      "SELECT path, size, modified_ns FROM conversation_reads "
      "WHERE agent = ?1 AND session_id = ?2 ORDER BY path");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = bind_key(*statement, agent_slug, session_id); !b.ok())
    return make_err(std::move(b).error());
  std::vector<ReadFile> files;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return files;
    files.push_back(ReadFile{std::string(statement->column_raw_text(0).value_or("")),
                             statement->column_int64(1), statement->column_int64(2)});
  }
}

db::SqliteResult<Unit> forget_files(db::SqliteConnection& connection, std::string_view agent_slug,
                                    std::string_view session_id) {
  auto statement =
      connection.prepare("DELETE FROM conversation_reads WHERE agent = ?1 AND session_id = ?2");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = bind_key(*statement, agent_slug, session_id); !b.ok()) return b;
  return run_to_end(*statement);
}

db::SqliteResult<Unit> record_files(db::SqliteConnection& connection, std::string_view agent_slug,
                                    std::string_view session_id,
                                    const std::vector<ReadFile>& files) {
  if (auto forgotten = forget_files(connection, agent_slug, session_id); !forgotten.ok())
    return forgotten;
  auto insert = connection.prepare(
      "INSERT OR REPLACE INTO conversation_reads (agent, session_id, path, size, modified_ns) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert.ok()) return make_err(std::move(insert).error());
  for (const auto& file : files) {
    insert->reset();
    if (auto b = bind_key(*insert, agent_slug, session_id); !b.ok()) return b;
    if (auto b = insert->bind_text(3, text::without_nul(file.path)); !b.ok()) return b;
    if (auto b = insert->bind_int64(4, file.size); !b.ok()) return b;
    if (auto b = insert->bind_int64(5, file.modified_ns); !b.ok()) return b;
    if (auto done = run_to_end(*insert); !done.ok()) return done;
  }
  return Unit{};
}

db::SqliteResult<RecordedReads> all_recorded_files(db::SqliteConnection& connection) {
  auto statement = connection.prepare(
      "SELECT agent, session_id, path, size, modified_ns FROM conversation_reads");
  if (!statement.ok()) return make_err(std::move(statement).error());
  RecordedReads out;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return out;
    auto& files = out[{std::string(statement->column_raw_text(0).value_or("")),
                       std::string(statement->column_raw_text(1).value_or(""))}];
    files.push_back(ReadFile{std::string(statement->column_raw_text(2).value_or("")),
                             statement->column_int64(3), statement->column_int64(4)});
  }
}

db::SqliteResult<Unit> forget_files_of_unlisted_sessions(db::SqliteConnection& connection) {
  return connection.execute(
      "DELETE FROM conversation_reads WHERE NOT EXISTS (SELECT 1 FROM sessions AS s "
      "WHERE s.agent = conversation_reads.agent AND s.id = conversation_reads.session_id);");
}

bool some_stored_conversation_outdated(const std::filesystem::path& index_path) {
  if (index_absent(index_path)) return false;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return false;
  auto recorded = all_recorded_files(*connection);
  if (!recorded.ok()) return false;
  for (const auto& [key, files] : *recorded)
    if (!files_unchanged(files)) return true;
  return false;
}

std::optional<bool> stored_conversation_current(const std::filesystem::path& index_path,
                                                AgentKind agent, std::string_view session_id) {
  if (index_absent(index_path)) return std::nullopt;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return std::nullopt;
  auto files = recorded_files(*connection, slug(agent), session_id);
  // An index an earlier build wrote has no such table: nothing recorded.
  if (!files.ok() || files->empty()) return std::nullopt;
  return files_unchanged(*files);
}

}  // namespace tamsel::persistent_index
