#include "codex/threads.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codex/rollout.h"
#include "codex/scanners.h"
#include "db/schema.h"
#include "preview/whole_figures.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/siphash.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::codex {
namespace {

constexpr std::string_view kThreads = "threads";

// The columns of "threads" that this database has (db/schema.h). Older Codex
// releases lack some (preview, model, the millisecond times, the name, the
// parent), so each query names only the columns present and puts in place of
// a missing one the value it would have given when NULL.
class ThreadColumns {
 public:
  static Result<ThreadColumns, SqliteError> of(SqliteDatabase& db) {
    auto schema = db.schema();
    if (!schema) return make_err(std::move(schema).error());
    return ThreadColumns(std::move(*schema));
  }

  bool has(std::string_view name) const { return schema_.has(kThreads, name); }

  // The column, or `missing` (an SQL expression) when the table lacks it.
  std::string or_else(std::string_view name, std::string_view missing) const {
    return schema_.column_or(kThreads, name, missing);
  }

  // Milliseconds since 1970 from the `_ms` column, else the seconds column.
  std::string millis(std::string_view stem) const {
    const std::string ms = or_else(std::string(stem) + "_ms", ""), seconds = or_else(stem, "");
    if (!ms.empty() && !seconds.empty()) return "COALESCE(" + ms + ", " + seconds + " * 1000)";
    if (!ms.empty()) return ms;
    if (!seconds.empty()) return seconds + " * 1000";
    return "NULL";
  }

  // The thread's first request as Codex keeps it: `preview`, or where a
  // release has not filled it (or has no such column: 0.120 and before)
  // `first_user_message`.
  std::string preview() const {
    const std::string preview = or_else("preview", ""), first = or_else("first_user_message", "");
    if (!preview.empty() && !first.empty())
      return "COALESCE(NULLIF(" + preview + ", ''), " + first + ")";
    if (!preview.empty()) return preview;
    if (!first.empty()) return first;
    return "NULL";
  }

  // The threads Codex lists: not archived, and not a subagent's. A subagent
  // (a spawned agent, a review) runs as a thread of its own whose parent
  // shows its work; each release names that its own way: the source it
  // was started from, the kind of thread, the parent's id, or an edge from
  // the parent.
  std::string listed() const {
    std::vector<std::string> conditions;
    if (has("archived")) conditions.push_back(or_else("archived", "") + " = 0");
    if (has("source"))
      conditions.push_back("COALESCE(" + or_else("source", "") + ", '') NOT LIKE '%subagent%'");
    if (has("thread_source"))
      conditions.push_back("COALESCE(" + or_else("thread_source", "") + ", '') <> 'subagent'");
    if (has("parent_thread_id"))
      conditions.push_back("COALESCE(" + or_else("parent_thread_id", "") + ", '') = ''");
    if (schema_.has("thread_spawn_edges", "child_thread_id"))
      conditions.push_back(
          "\"id\" NOT IN (SELECT \"child_thread_id\" FROM \"thread_spawn_edges\" WHERE "
          "\"child_thread_id\" IS NOT NULL)");
    std::string out;
    for (const auto& condition : conditions) out += (out.empty() ? " WHERE " : " AND ") + condition;
    return out;
  }

 private:
  explicit ThreadColumns(db::Schema schema) : schema_(std::move(schema)) {}
  db::Schema schema_;
};

std::string summaries_sql(const ThreadColumns& c) {
  const std::string updated = c.millis("updated_at");
  return "SELECT \"id\", " + c.or_else("cwd", "NULL") + ", " + c.or_else("title", "NULL") + ", " +
         (c.has("model") ? "COALESCE(" + c.or_else("model", "") + ", '')" : "''") + ", " +
         c.or_else("tokens_used", "0") + ", " + c.millis("created_at") + ", " + updated + ", " +
         c.preview() + ", " + c.or_else("rollout_path", "NULL") + ", " +
         c.or_else("name", "NULL") + " FROM \"threads\"" + c.listed() + " ORDER BY " + updated +
         " DESC, \"id\" DESC";
}

// The id is bound, not spliced into the text.
std::string thread_sql(const ThreadColumns& c) {
  return "SELECT " + c.or_else("rollout_path", "NULL") + ", " + c.preview() +
         ", " + c.millis("created_at") + " FROM \"threads\" WHERE \"id\" = ?1 LIMIT 1";
}

// The names the user gave threads, as Codex appends them to the index
// beside its state database: one line per rename, the last one standing.
std::map<std::string, std::string> thread_names(const std::filesystem::path& index) {
  std::map<std::string, std::string> names;
  auto text = files::read_file_utf8(index);
  if (!text) return names;
  for (std::string_view line : text::Lines(*text)) {
    if (!json_scan::is_whole_object(line)) continue;
    auto id = json_scan::string_member(line, "id", json_scan::UnknownEscape::Fail);
    auto name = json_scan::string_member(line, "thread_name", json_scan::UnknownEscape::Fail);
    if (id && name) names.insert_or_assign(std::move(*id), std::move(*name));
  }
  return names;
}

constexpr std::string_view kNoPreview = "No preview available";

models::ConversationMessage preview_message(std::string_view thread_id, std::string preview,
                                            models::Instant created_at) {
  models::ConversationMessage m;
  m.id = std::string(thread_id) + ":preview";
  m.role = models::MessageRole::User;
  m.text = preview.empty() ? std::string(kNoPreview) : std::move(preview);
  m.created_at = created_at;
  return m;
}

// The session of one row, its preview its only message until the rollout is
// read; `rollout_path` is set to the row's rollout file ("" for none).
models::AgentSession session_from_row(db::SqliteStatement& row,
                                      const std::filesystem::path& database,
                                      const std::map<std::string, std::string>& names,
                                      std::string& rollout_path) {
  models::AgentSession s;
  s.agent = AgentKind::Codex;
  s.id = row.column_text(0).value_or(std::string());
  s.project_path = row.column_text(1).value_or(std::string());
  s.title = row.column_text(2).value_or(std::string(models::kUntitled));
  if (auto model = row.column_text(3); model && !model->empty()) s.model = std::move(*model);
  // Codex reports one total; a figure past 32 bits is shown as the largest
  // count rather than its low bits.
  const std::int64_t tokens = row.column_int64(4);
  s.input_tokens = tokens < 0 ? 0 : models::saturate_u32(static_cast<std::uint64_t>(tokens));
  s.created_at = models::instant_from_stored_millis(row.column_int64(5));
  s.updated_at = models::instant_from_stored_millis(row.column_int64(6));
  std::string preview = row.column_text(7).value_or(std::string());
  rollout_path = row.column_text(8).value_or(std::string());
  // A name the user gave the thread titles it; its title column is what
  // Codex made of the first request.
  std::optional<std::string> name = row.column_text(9);
  if (!name || !text::is_given_name(*name))
    if (auto indexed = names.find(s.id); indexed != names.end()) name = indexed->second;
  if (name && text::is_given_name(*name)) {
    s.title = text::named_session_title(*name, {});
  } else if (text::users_words(s.title) != s.title) {
    // A thread started from the IDE extension is titled by its context's
    // headings; the user's words after them are its title.
    std::string words = text::title_line(preview);
    if (words.empty()) words = text::title_line(s.title);
    if (!words.empty()) s.title = std::move(words);
  }

  s.messages.push_back(preview_message(s.id, std::move(preview), s.created_at));

  s.source_path = rollout_path.empty() ? database : std::filesystem::path(rollout_path);
  return s;
}

// The tokens Codex's own counts in the rollout report decide over the
// state database's one total, which lumps input and output together.
void take_tokens(models::AgentSession& s, const std::optional<RolloutTokens>& tokens) {
  if (!tokens) return;
  s.input_tokens = models::saturate_u32(tokens->input);
  s.output_tokens = models::saturate_u32(tokens->output);
  s.cache_read_tokens = models::saturate_u32(tokens->cache_read);
}

// The thread's preview with the figures of its whole conversation, read
// from its rollout file as the whole read reads it: a rollout missing or of
// no messages leaves the preview alone. The file's text and messages are
// let go before the next row's are read. False, with the error, when the
// rollout is there and cannot be read.
bool add_whole_figures(models::AgentSession& s, const std::string& rollout_path,
                       std::string& error) {
  models::ConversationMessage preview = std::move(s.messages.front());
  std::vector<models::ConversationMessage> whole;
  if (!rollout_path.empty()) {
    auto text = files::read_file_utf8(*s.source_path);
    if (text) {
      Rollout rollout = read_rollout(*text, *s.source_path);
      whole = std::move(rollout.messages);
      take_tokens(s, rollout.tokens);
    } else if (!files::is_absent(text.error())) {
      error = text.error().message();
      return false;
    }
  }
  // A thread Codex left untitled (an empty or missing title column, or its
  // placeholder) is titled by its first request, as the rollout gives it.
  if (!text::is_given_name(s.title))
    if (std::string title = text::session_title(whole); !title.empty()) s.title = std::move(title);
  // A thread whose state database kept no preview (0.120 and before keep
  // none when the first turn was context) is previewed by its first request.
  if (preview.text == kNoPreview)
    if (std::size_t first = text::first_request(whole); first < whole.size())
      preview.text = whole[first].text;
  // Nothing titles it: the placeholder every reader and the index give.
  if (!text::is_given_name(s.title)) {
    std::string title = text::title_line(preview.text == kNoPreview ? "" : preview.text);
    s.title = title.empty() ? std::string(models::kUntitled) : std::move(title);
  }
  // The whole read answers a thread of no rollout messages with its preview.
  if (whole.empty()) whole.push_back(preview);
  preview::keep_preview(s, std::move(preview), whole);
  return true;
}

bool is_rollout_file(const files::DirEntry& entry) {
  return entry.name.starts_with("rollout-") && files::has_extension(entry, "jsonl");
}

// The thread id a rollout's name ends with (rollout-<time>-<id>.jsonl): the
// id is a UUID, five groups of hex digits.
std::string id_in_rollout_name(const std::filesystem::path& file) {
  const std::string stem = file.stem().string();
  constexpr std::size_t kUuid = 36;
  if (stem.size() < kUuid) return stem;
  return stem.substr(stem.size() - kUuid);
}

// The session of one rollout read without a state database: its own
// record of its thread (session_meta, turn_context), titled by a name the
// user gave it, else its first request. False, with the error, when the file
// is there and cannot be read; a file of no messages lists nothing (`none`).
bool session_from_rollout(const std::filesystem::path& file,
                          const std::map<std::string, std::string>& names,
                          models::AgentSession& s, bool& none, std::string& error) {
  auto text = files::read_file_utf8(file);
  if (!text) {
    if (files::is_absent(text.error())) {
      none = true;
      return true;
    }
    error = text.error().message();
    return false;
  }
  Rollout rollout = read_rollout(*text, file);
  if (rollout.messages.empty()) {
    none = true;
    return true;
  }
  s.agent = AgentKind::Codex;
  s.id = rollout.thread_id.empty() ? id_in_rollout_name(file) : std::move(rollout.thread_id);
  s.project_path = std::move(rollout.cwd);
  if (!rollout.model.empty()) s.model = std::move(rollout.model);
  take_tokens(s, rollout.tokens);
  models::Instant first = rollout.started_at, last = rollout.started_at;
  for (const auto& m : rollout.messages) {
    if (m.created_at == models::kEpoch) continue;
    if (first == models::kEpoch || m.created_at < first) first = m.created_at;
    if (m.created_at > last) last = m.created_at;
  }
  s.created_at = first;
  s.updated_at = last;
  s.source_path = file;
  std::optional<std::string_view> name;
  if (auto given = names.find(s.id); given != names.end()) name = given->second;
  s.title = text::named_session_title(name, rollout.messages);
  if (s.title.empty()) s.title = std::string(models::kUntitled);
  const std::size_t first_request = text::first_request(rollout.messages);
  std::string preview = first_request < rollout.messages.size()
                            ? rollout.messages[first_request].text
                            : std::string();
  preview::keep_preview(s, preview_message(s.id, std::move(preview), s.created_at),
                        rollout.messages);
  return true;
}

// The rollouts of a Codex home that has no state database (0.47 and the
// releases before the database), newest first in file order.
std::vector<std::filesystem::path> rollouts_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  files::collect_files_below_root(folder / "sessions", is_rollout_file, found);
  std::sort(found.begin(), found.end());
  return found;
}

// Every thread whose rollout a Codex home without a state database holds.
std::vector<models::AgentSession> read_rollout_folder(const std::filesystem::path& folder,
                                                      files::SkippedFiles* skipped) {
  const std::vector<std::filesystem::path> rollouts = rollouts_in(folder);
  const auto names = thread_names(folder / "session_index.jsonl");
  std::vector<models::AgentSession> sessions(rollouts.size());
  std::vector<std::string> errors(rollouts.size());
  std::vector<char> read(rollouts.size(), 1), none(rollouts.size(), 0);
  work_pool::for_each_index(rollouts.size(), [&](std::size_t i) {
    bool empty = false;
    read[i] = session_from_rollout(rollouts[i], names, sessions[i], empty, errors[i]) ? 1 : 0;
    none[i] = empty ? 1 : 0;
  });
  std::vector<models::AgentSession> out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!read[i]) {
      files::note_skipped(skipped, rollouts[i], std::move(errors[i]));
      continue;
    }
    if (!none[i]) out.push_back(std::move(sessions[i]));
  }
  // Newest update first, ties by id descending, as the database's listing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.updated_at != b.updated_at) return a.updated_at > b.updated_at;
    return a.id > b.id;
  });
  return out;
}

// The rollout of one thread in a Codex home without a state database.
std::optional<std::filesystem::path> rollout_in_folder(const std::filesystem::path& folder,
                                                       std::string_view thread_id) {
  for (const auto& file : rollouts_in(folder))
    if (id_in_rollout_name(file) == thread_id) return file;
  return std::nullopt;
}

}  // namespace

namespace {

// read_thread_summaries, of the threads whose rollout file is in `only`
// when given.
Result<std::vector<models::AgentSession>, SqliteError> read_summaries(
    const std::filesystem::path& database, const std::set<std::string>* only,
    files::SkippedFiles* skipped) {
  auto db = SqliteDatabase::open_readonly(database);
  if (!db) return make_err(std::move(db).error());
  auto columns = ThreadColumns::of(*db);
  if (!columns) return make_err(std::move(columns).error());
  if (!columns->has("id")) return make_err(SqliteError{db::missing_table_issue(kThreads)});
  std::vector<models::AgentSession> sessions;
  auto stmt = db->prepare(summaries_sql(*columns));
  if (!stmt) return make_err(std::move(stmt).error());
  const auto names = thread_names(thread_names_file(database));

  std::vector<std::string> rollouts;
  for (;;) {
    auto step = stmt->step();
    if (!step) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    sessions.push_back(session_from_row(*stmt, database, names, rollouts.emplace_back()));
    if (only && !only->contains(rollouts.back())) {
      sessions.pop_back();
      rollouts.pop_back();
    }
  }
  // The rollout files are read on the pool once the rows are in; each thread
  // fills only its own session.
  std::vector<std::string> errors(sessions.size());
  std::vector<char> read(sessions.size(), 1);
  work_pool::for_each_index(sessions.size(), [&](std::size_t i) {
    read[i] = add_whole_figures(sessions[i], rollouts[i], errors[i]) ? 1 : 0;
  });
  // A thread whose rollout cannot be read is left out and its file noted:
  // read without its tool calls it would replace the indexed copy that has
  // them, and the next read takes it in again.
  std::vector<models::AgentSession> out;
  out.reserve(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (read[i]) {
      out.push_back(std::move(sessions[i]));
      continue;
    }
    files::note_skipped(skipped, rollouts[i], std::move(errors[i]));
  }
  return out;
}

}  // namespace

Result<std::vector<models::AgentSession>, SqliteError> read_thread_summaries(
    const std::filesystem::path& database, files::SkippedFiles* skipped) {
  if (files::is_dir_following_links(database)) return read_rollout_folder(database, skipped);
  return read_summaries(database, nullptr, skipped);
}

Result<std::vector<models::AgentSession>, SqliteError> read_thread_summaries_of(
    const std::filesystem::path& database, const std::set<std::string>& rollouts,
    files::SkippedFiles* skipped) {
  if (files::is_dir_following_links(database))
    return make_err(SqliteError{"a folder of rollouts has no threads table"});
  return read_summaries(database, &rollouts, skipped);
}

std::optional<std::vector<ThreadRow>> thread_rows(const std::filesystem::path& database) {
  if (files::is_dir_following_links(database)) return std::nullopt;
  auto db = SqliteDatabase::open_readonly(database);
  if (!db) return std::nullopt;
  auto columns = ThreadColumns::of(*db);
  if (!columns || !columns->has("id")) return std::nullopt;
  auto stmt = db->prepare(summaries_sql(*columns));
  if (!stmt) return std::nullopt;
  std::vector<ThreadRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::nullopt;
    if (*step == db::StepResult::Done) break;
    ThreadRow row;
    row.id = stmt->column_text(0).value_or(std::string());
    row.rollout_path = stmt->column_text(8).value_or(std::string());
    // Every value the summary of the thread is made of: a rename, a new
    // model or a later update changes it as a rollout's growth does.
    siphash::Hasher hasher;
    hasher.write(std::string_view("codex-thread-row-v1"));
    for (int column = 0; column < stmt->column_count(); ++column) {
      const auto value = stmt->column_raw_text(column);
      hasher.write_byte(value ? 1 : 0);
      const std::string_view text = value.value_or(std::string_view());
      hasher.write_u64_le(text.size());
      hasher.write(text);
    }
    row.digest = hasher.finish();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::filesystem::path thread_names_file(const std::filesystem::path& database) {
  if (files::is_dir_following_links(database)) return database / "session_index.jsonl";
  return database.parent_path() / "session_index.jsonl";
}

std::optional<std::vector<std::filesystem::path>> thread_rollout_files(
    const std::filesystem::path& database) {
  if (files::is_dir_following_links(database)) return rollouts_in(database);
  std::vector<std::filesystem::path> out;
  auto db = SqliteDatabase::open_readonly(database);
  if (!db) return std::nullopt;
  auto columns = ThreadColumns::of(*db);
  if (!columns) return std::nullopt;
  if (!columns->has("rollout_path") || !columns->has("id")) return out;
  auto stmt = db->prepare("SELECT " + columns->or_else("rollout_path", "NULL") +
                          " FROM \"threads\"" + columns->listed());
  if (!stmt) return std::nullopt;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::nullopt;
    if (*step == db::StepResult::Done) break;
    if (auto path = stmt->column_text(0); path && !path->empty()) out.emplace_back(*path);
  }
  return out;
}

std::optional<std::filesystem::path> thread_rollout_file(const std::filesystem::path& database,
                                                         std::string_view thread_id) {
  if (thread_id.find('\0') != std::string_view::npos) return std::nullopt;
  if (files::is_dir_following_links(database)) return rollout_in_folder(database, thread_id);
  auto db = SqliteDatabase::open_readonly(database);
  if (!db) return std::nullopt;
  auto columns = ThreadColumns::of(*db);
  if (!columns || !columns->has("id")) return std::nullopt;
  auto stmt = db->prepare(thread_sql(*columns));
  if (!stmt || !stmt->bind_text(1, thread_id)) return std::nullopt;
  auto step = stmt->step();
  if (!step || *step != db::StepResult::Row) return std::nullopt;
  auto path = stmt->column_text(0);
  if (!path || path->empty()) return std::nullopt;
  return std::filesystem::path(*path);
}

Result<std::vector<models::ConversationMessage>, SqliteError> read_thread_messages(
    const std::filesystem::path& database, std::string_view thread_id,
    files::SkippedFiles* unread) {
  if (files::is_dir_following_links(database)) {
    const auto rollout = rollout_in_folder(database, thread_id);
    if (!rollout) return std::vector<models::ConversationMessage>{};
    auto messages = read_rollout_messages(*rollout);
    if (messages) return std::move(*messages);
    files::note_skipped(unread, *rollout, messages.error().message());
    return std::vector<models::ConversationMessage>{};
  }
  auto db = SqliteDatabase::open_readonly(database);
  if (!db) return make_err(std::move(db).error());
  // SQL text cannot hold a NUL, so an id with one gets the SQL layer's answer
  // for such a statement even though the id is bound.
  if (thread_id.find('\0') != std::string_view::npos)
    return make_err(SqliteError{"sql contains an interior null byte"});
  auto columns = ThreadColumns::of(*db);
  if (!columns) return make_err(std::move(columns).error());
  if (!columns->has("id")) return make_err(SqliteError{db::missing_table_issue(kThreads)});
  auto stmt = db->prepare(thread_sql(*columns));
  if (!stmt) return make_err(std::move(stmt).error());
  if (auto bound = stmt->bind_text(1, thread_id); !bound) return make_err(std::move(bound).error());

  auto step = stmt->step();
  if (!step) return make_err(std::move(step).error());
  if (*step == db::StepResult::Done) return std::vector<models::ConversationMessage>{};

  std::string rollout_path = stmt->column_text(0).value_or(std::string());
  std::string preview = stmt->column_text(1).value_or(std::string());
  const models::Instant created_at = models::instant_from_stored_millis(stmt->column_int64(2));

  if (!rollout_path.empty()) {
    const std::filesystem::path rollout(rollout_path);
    auto messages = read_rollout_messages(rollout);
    if (messages && !messages->empty()) return std::move(*messages);
    if (!messages) files::note_skipped(unread, rollout, messages.error().message());
  }
  return std::vector<models::ConversationMessage>{
      preview_message(thread_id, std::move(preview), created_at)};
}

}  // namespace tamsel::codex
