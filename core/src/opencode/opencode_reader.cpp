#include "opencode/opencode_reader.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/content_blocks.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "opencode/scanners.h"
#include "preview/whole_figures.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/text.h"
#include "text/session_name.h"

namespace tamsel::opencode {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;

// The queries are built from the columns this database has: OpenCode added
// columns over its releases (the model, the token sums, the workspace) and
// may drop others, so a column it lacks is read as empty, and a table it
// lacks as empty with an issue noted.
struct Queries {
  std::string sessions;  // none when there is no session table to list
  std::string preview;
  std::string messages;
  // Where the session table keeps no totals (OpenCode before its token and
  // model columns), each assistant message's own record holds them.
  std::string message_records;
  bool totals_from_messages = false;
  bool model_from_messages = false;
};

constexpr std::string_view kSession = "session", kMessage = "message", kPart = "part";

Queries queries_for(const db::Schema& schema) {
  Queries q;
  auto session = [&](std::string_view column, std::string_view missing) {
    return schema.column_or(kSession, column, missing);
  };
  if (schema.has(kSession, "id")) {
    const std::string created = session("time_created", "0");
    const std::string updated =
        schema.has(kSession, "time_updated") ? session("time_updated", "0") : created;
    std::string where;
    auto also = [&](const std::string& condition) {
      where += where.empty() ? " WHERE " : " AND ";
      where += condition;
    };
    if (schema.has(kSession, "time_archived")) also(session("time_archived", "") + " IS NULL");
    // A child session is a subagent's (the task tool's) work, which OpenCode
    // shows inside its parent, never in the list.
    if (schema.has(kSession, "parent_id")) {
      const std::string parent = session("parent_id", "");
      also("(" + parent + " IS NULL OR " + parent + " = '')");
    }
    q.sessions = "SELECT \"id\", " + schema.first_of(kSession, {"directory", "path"}, "NULL") +
                 ", " + session("title", "NULL") + ", " + session("model", "NULL") + ", " +
                 session("tokens_input", "0") + ", " + session("tokens_output", "0") + ", " +
                 created + ", " + updated + ", " + session("tokens_cache_read", "0") + ", " +
                 session("tokens_cache_write", "0") + " FROM \"session\"" + where + " ORDER BY " +
                 updated + " DESC, \"id\" DESC";
  }
  if (!schema.has(kMessage, "session_id")) return q;
  auto message = [&](std::string_view column, std::string_view missing) {
    std::string name = schema.column_or(kMessage, column, missing);
    return schema.has(kMessage, column) ? "\"message\"." + name : name;
  };
  const bool parts = schema.has(kPart, "message_id") && schema.has(kPart, "data");
  // A part's JSON may hold any white space between its tokens, line breaks
  // too, but never a raw control character: the record separator between
  // parts stands only between them.
  const std::string joined = parts ? "GROUP_CONCAT(\"part\".\"data\", char(30))" : "NULL";
  const std::string from = " FROM \"message\"" +
                           std::string(parts ? " LEFT JOIN \"part\" ON \"part\".\"message_id\" = "
                                               "\"message\".\"id\""
                                             : "") +
                           " WHERE \"message\".\"session_id\" = ?1 GROUP BY \"message\".\"id\" "
                           "ORDER BY " +
                           message("time_created", "0") + " ASC, \"message\".\"id\" ASC";
  // The parts of the session's earliest message only.
  q.preview = "SELECT " + joined + from + " LIMIT 1";
  q.messages = "SELECT \"message\".\"id\", " + message("data", "NULL") + ", " +
               message("time_created", "0") + ", " + joined + from;
  q.totals_from_messages = !schema.has(kSession, "tokens_input");
  q.model_from_messages = !schema.has(kSession, "model");
  if ((q.totals_from_messages || q.model_from_messages) && schema.has(kMessage, "data"))
    q.message_records = "SELECT \"data\" FROM \"message\" WHERE \"session_id\" = ?1 ORDER BY " +
                        message("time_created", "0") + " ASC, \"id\" ASC";
  return q;
}

// The tables of a session's messages that this database lacks, each an
// issue.
void note_missing_tables(const db::Schema& schema, const Path& database,
                         files::SkippedFiles* skipped) {
  for (std::string_view table : {kMessage, kPart})
    if (!schema.has_table(table))
      files::note_skipped(skipped, database, db::missing_table_issue(table));
}

constexpr std::string_view kNoPreview = "No preview available";

OpenCodeError from_sqlite(db::SqliteError&& e) { return OpenCodeError{std::move(e.message)}; }

// Text columns are taken up to their first NUL, as C strings; invalid UTF-8 is
// replaced. None for NULL.
std::optional<std::string> optional_text_column(db::SqliteStatement& statement, int index) {
  auto raw = statement.column_raw_text(index);
  if (!raw) return std::nullopt;
  return text::lossy_utf8(text::up_to_nul(*raw));
}

std::string text_column(db::SqliteStatement& statement, int index) {
  return optional_text_column(statement, index).value_or(std::string());
}

// Negative counts read as 0; counts past the 32-bit range saturate instead of
// wrapping to their low bits.
std::uint32_t token_count(std::int64_t value) {
  return value < 0 ? 0 : models::saturate_u32(static_cast<std::uint64_t>(value));
}

bool is_true(std::string_view object, std::string_view key) {
  auto value = json_scan::member_value(object, key);
  return value && *value == "true";
}

constexpr char kPartSeparator = '\x1e';

// Each part's data in the message's concatenated parts.
std::vector<std::string_view> part_records(std::string_view parts) {
  std::vector<std::string_view> records;
  for (std::size_t from = 0;;) {
    const std::size_t end = parts.find(kPartSeparator, from);
    records.push_back(parts.substr(from, end == std::string_view::npos ? end : end - from));
    if (end == std::string_view::npos) return records;
    from = end + 1;
  }
}

// One part's data: its text when it is a text part
// with something besides white space. A synthetic text part is OpenCode's
// own wrapping (a read it made of a file the user attached, a note that the
// user interrupted), an ignored one was never sent: neither is anyone's
// words.
std::optional<std::string> text_part(std::string_view part_line) {
  auto type = extract_json_string_field(part_line, "type");
  if (!type || *type != "text") return std::nullopt;
  if (is_true(part_line, "synthetic") || is_true(part_line, "ignored")) return std::nullopt;
  auto text = extract_json_string_field(part_line, "text");
  if (!text || text::trim_whitespace(*text).empty()) return std::nullopt;
  return text;
}

// A tool part as one tool call: its input, then what it answered (the
// output, or the error), then the diff an edit made, so the edit counts
// and its file is listed. The tool's state (pending, running, completed,
// error) does not change that it was called.
ConversationMessage tool_part(std::string_view part_line, const std::string& message_id,
                              std::size_t position, models::Instant time) {
  ConversationMessage message;
  auto call = extract_json_string_field(part_line, "callID");
  message.id = message_id + ":tool:" + (call ? *call : std::to_string(position));
  message.role = MessageRole::Tool;
  if (auto value = json_scan::member_value(part_line, "tool"))
    message.tool_name = json_scan::string_value(*value);
  std::string text;
  if (auto state = json_scan::member_value(part_line, "state")) {
    if (auto input = json_scan::member_value(*state, "input")) text = std::string(*input);
    // A call in the error state failed or was refused: its words are marked
    // so (blocks::failed_output), and it changed no file.
    const auto status = json_scan::member_value(*state, "status");
    const bool failed = status && json_scan::string_value(*status) == std::string("error");
    for (std::string_view key : {"output", "error"}) {
      auto value = json_scan::member_value(*state, key);
      auto said = value ? json_scan::string_value(*value) : std::nullopt;
      if (!said || text::trim_whitespace(*said).empty()) continue;
      const std::string kept = blocks::bounded_output(*said);
      text += "\n\n" + (failed ? blocks::failed_output(kept) : kept);
      blocks::keep_output_words(*said, message.output_words);
    }
    if (auto metadata = json_scan::member_value(*state, "metadata")) {
      auto diff = json_scan::member_value(*metadata, "diff");
      if (auto patch = diff ? json_scan::string_value(*diff) : std::nullopt)
        text += "\n\n" + *patch;
    }
  }
  if (text::trim_whitespace(text).empty()) text = message.tool_name.value_or(std::string());
  message.text = std::move(text);
  message.created_at = time;
  return message;
}

MessageRole role_from(std::string_view data) {
  auto role = extract_json_string_field(data, "role");
  if (role) {
    if (*role == "user") return MessageRole::User;
    if (*role == "tool") return MessageRole::Tool;
    if (*role == "system") return MessageRole::System;
  }
  return MessageRole::Assistant;
}

// The session's totals and latest model as its assistant messages record
// them ("tokens": {"input", "output", "cache": {"read", "write"}}, "modelID").
struct MessageTotals {
  std::uint64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
  std::optional<std::string> model;
};

Result<MessageTotals, OpenCodeError> message_totals(db::SqliteStatement& query,
                                                    std::string_view session_id);

std::string model_from(const std::string& model_json) {
  if (auto id = extract_json_string_field(model_json, "id")) return std::move(*id);
  if (auto id = extract_json_string_field(model_json, "modelID")) return std::move(*id);
  return "opencode";
}

// The first text part of the session's earliest message. Any failure of the
// preview query only costs the preview.
std::string preview_text(db::SqliteStatement* preview, const std::string& session_id) {
  if (!preview) return std::string(kNoPreview);
  preview->reset();
  std::string result(kNoPreview);
  if (preview->bind_text(1, session_id)) {
    auto step = preview->step();
    if (step && *step == db::StepResult::Row) {
      if (auto parts = optional_text_column(*preview, 0)) {
        for (std::string_view line : part_records(*parts)) {
          if (auto text = text_part(line)) {
            result = std::move(*text);
            break;
          }
        }
      }
    }
  }
  preview->reset();
  return result;
}

// The messages of one session that hold text, oldest first, through the
// prepared messages query: the whole read, and the session list's figures.
Result<std::vector<ConversationMessage>, OpenCodeError> session_messages(
    db::SqliteStatement& query, std::string_view session_id) {
  query.reset();
  // The id read from a C-string column never holds a NUL; dropping them keeps
  // a caller-given id matching what the quoted literal form would match.
  auto bound = query.bind_text(1, text::without_nul(session_id));
  if (!bound) return make_err(from_sqlite(std::move(bound).error()));

  std::vector<ConversationMessage> messages;
  for (;;) {
    auto step = query.step();
    if (!step) return make_err(from_sqlite(std::move(step).error()));
    if (*step == db::StepResult::Done) break;

    const std::string id = text_column(query, 0);
    const std::string data = text_column(query, 1);
    // The summary OpenCode writes when it compacts a session repeats the
    // messages before it, which are still there.
    if (is_true(data, "summary")) continue;
    const models::Instant time = models::instant_from_stored_millis(query.column_int64(2));

    // Parts: text is the message's words, a tool part one tool call. The
    // others are skipped on purpose: reasoning is the model's own working;
    // step-start, step-finish, snapshot and patch mark the steps and the
    // worktree around the tool calls that made the changes; file and agent
    // parts carry the attachment or @agent the user's own text names;
    // subtask starts the task tool call that follows; retry records a
    // failed request; compaction marks where the summary above begins.
    std::string joined;
    std::vector<ConversationMessage> tools;
    if (auto parts = optional_text_column(query, 3)) {
      std::size_t position = 0;
      for (std::string_view line : part_records(*parts)) {
        const std::size_t at = position++;
        auto type = extract_json_string_field(line, "type");
        if (type && *type == "tool") {
          tools.push_back(tool_part(line, id, at, time));
          continue;
        }
        auto text = text_part(line);
        if (!text) continue;
        if (!joined.empty()) joined.append("\n\n");
        joined.append(*text);
      }
    }
    if (!text::trim_whitespace(joined).empty()) {
      ConversationMessage message;
      message.id = id;
      message.role = role_from(data);
      message.text = std::move(joined);
      message.created_at = time;
      messages.push_back(std::move(message));
    }
    for (auto& tool : tools) messages.push_back(std::move(tool));
  }
  query.reset();
  return messages;
}

Result<MessageTotals, OpenCodeError> message_totals(db::SqliteStatement& query,
                                                    std::string_view session_id) {
  MessageTotals totals;
  query.reset();
  if (auto bound = query.bind_text(1, session_id); !bound)
    return make_err(from_sqlite(std::move(bound).error()));
  const auto add = [](std::uint64_t& sum, std::string_view object, std::string_view key) {
    if (auto value = json_scan::u64_member(object, key)) sum += *value;
  };
  for (;;) {
    auto step = query.step();
    if (!step) return make_err(from_sqlite(std::move(step).error()));
    if (*step == db::StepResult::Done) break;
    const auto raw = query.column_raw_text(0);
    if (!raw) continue;
    const std::string_view data = *raw;
    if (json_scan::string_member(data, "role") != std::optional<std::string>("assistant")) continue;
    if (auto model = json_scan::string_member(data, "modelID"); model && !model->empty())
      totals.model = std::move(*model);
    const auto tokens = json_scan::member_value(data, "tokens");
    if (!tokens || !json_scan::is_object(*tokens)) continue;
    add(totals.input, *tokens, "input");
    add(totals.output, *tokens, "output");
    if (const auto cache = json_scan::member_value(*tokens, "cache");
        cache && json_scan::is_object(*cache)) {
      add(totals.cache_read, *cache, "read");
      add(totals.cache_write, *cache, "write");
    }
  }
  return totals;
}

}  // namespace

std::optional<Path> default_opencode_database() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "opencode" / "opencode.db";
}

Result<std::vector<AgentSession>, OpenCodeError> read_opencode_sessions(
    const Path& database, files::SkippedFiles* skipped, const std::set<std::string>* only) {
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(from_sqlite(std::move(connection).error()));
  auto schema = db::Schema::of(*connection);
  if (!schema) return make_err(from_sqlite(std::move(schema).error()));
  const Queries queries = queries_for(*schema);
  if (queries.sessions.empty()) return make_err(OpenCodeError{db::missing_table_issue(kSession)});
  note_missing_tables(*schema, database, skipped);
  std::vector<AgentSession> sessions;
  auto sessions_query = connection->prepare(queries.sessions);
  if (!sessions_query) return make_err(from_sqlite(std::move(sessions_query).error()));
  // Prepared once and rebound per session.
  std::optional<db::SqliteStatement> preview_query, messages_query, message_records_query;
  if (!queries.message_records.empty())
    if (auto prepared = connection->prepare(queries.message_records))
      message_records_query = std::move(*prepared);
  if (!queries.messages.empty()) {
    if (auto prepared = connection->prepare(queries.preview)) preview_query = std::move(*prepared);
    auto prepared = connection->prepare(queries.messages);
    if (!prepared) return make_err(from_sqlite(std::move(prepared).error()));
    messages_query = std::move(*prepared);
  }

  for (;;) {
    auto step = sessions_query->step();
    if (!step) return make_err(from_sqlite(std::move(step).error()));
    if (*step == db::StepResult::Done) break;
    db::SqliteStatement& row = *sessions_query;

    AgentSession session;
    session.id = text_column(row, 0);
    if (only && !only->contains(session.id)) continue;
    session.agent = AgentKind::OpenCode;
    session.project_path = text_column(row, 1);
    const std::optional<std::string> name = optional_text_column(row, 2);
    session.model = model_from(text_column(row, 3));
    session.input_tokens = token_count(row.column_int64(4));
    session.output_tokens = token_count(row.column_int64(5));
    session.cache_read_tokens = token_count(row.column_int64(8));
    session.cache_creation_tokens = token_count(row.column_int64(9));
    session.created_at = models::instant_from_stored_millis(row.column_int64(6));
    session.updated_at = models::instant_from_stored_millis(row.column_int64(7));
    session.source_path = database;

    ConversationMessage message;
    message.id = session.id + ":preview";
    message.role = MessageRole::User;
    message.text = preview_text(preview_query ? &*preview_query : nullptr, session.id);
    message.created_at = session.created_at;
    // OpenCode's own title, unless it is the placeholder of a session not
    // named yet; then the first request, as for an agent that names none.
    session.title = text::named_session_title(
        name, message.text == kNoPreview ? std::vector<ConversationMessage>{}
                                         : std::vector<ConversationMessage>{message});
    if (session.title.empty()) session.title = "OpenCode Session";
    // The whole conversation is read for its figures only, so the session
    // counts as it will once opened; the list keeps the preview.
    std::vector<ConversationMessage> whole;
    if (messages_query) {
      auto read = session_messages(*messages_query, session.id);
      if (!read) return make_err(std::move(read).error());
      whole = std::move(*read);
    }
    if (message_records_query) {
      auto totals = message_totals(*message_records_query, session.id);
      if (!totals) return make_err(std::move(totals).error());
      if (queries.totals_from_messages) {
        session.input_tokens = models::saturate_u32(totals->input);
        session.output_tokens = models::saturate_u32(totals->output);
        session.cache_read_tokens = models::saturate_u32(totals->cache_read);
        session.cache_creation_tokens = models::saturate_u32(totals->cache_write);
      }
      if (queries.model_from_messages && totals->model) session.model = *totals->model;
    }
    preview::keep_preview(session, std::move(message), whole);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

namespace {

// Every column of the current row, each with its type, into `hasher`.
void hash_row(siphash::Hasher& hasher, db::SqliteStatement& row, int from) {
  sqlite3_stmt* raw = row.raw();
  const int count = sqlite3_column_count(raw);
  for (int i = from; i < count; ++i) {
    const int type = sqlite3_column_type(raw, i);
    hasher.write_byte(static_cast<std::uint8_t>(type));
    switch (type) {
      case SQLITE_INTEGER:
        hasher.write_u64_le(static_cast<std::uint64_t>(sqlite3_column_int64(raw, i)));
        break;
      case SQLITE_FLOAT: {
        const double value = sqlite3_column_double(raw, i);
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof value);
        std::memcpy(&bits, &value, sizeof bits);
        hasher.write_u64_le(bits);
        break;
      }
      case SQLITE_NULL:
        break;
      default: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(raw, i));
        const int size = sqlite3_column_bytes(raw, i);
        hasher.write_u64_le(static_cast<std::uint64_t>(size));
        if (bytes) hasher.write(std::string_view(bytes, static_cast<std::size_t>(size)));
      }
    }
  }
}

// Runs `sql`, whose first column is a session id, folding the rest of each
// row into that session's hasher.
Status<OpenCodeError> fold_rows(db::SqliteConnection& connection, const std::string& sql,
                                std::map<std::string, siphash::Hasher>& hashers,
                                std::string_view label) {
  auto query = connection.prepare(sql);
  if (!query) return make_err(from_sqlite(std::move(query).error()));
  for (;;) {
    auto step = query->step();
    if (!step) return make_err(from_sqlite(std::move(step).error()));
    if (*step == db::StepResult::Done) break;
    auto& hasher = hashers[text_column(*query, 0)];
    hasher.write(label);
    hash_row(hasher, *query, 1);
  }
  return Unit{};
}

}  // namespace

Result<std::map<std::string, std::uint64_t>, OpenCodeError> session_digests(const Path& database) {
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(from_sqlite(std::move(connection).error()));
  auto schema = db::Schema::of(*connection);
  if (!schema) return make_err(from_sqlite(std::move(schema).error()));
  if (!schema->has(kSession, "id")) return make_err(OpenCodeError{db::missing_table_issue(kSession)});
  std::map<std::string, siphash::Hasher> hashers;
  // The session rows first, so each listed session has its hasher.
  if (auto folded = fold_rows(*connection, "SELECT \"id\", * FROM \"session\"", hashers, "s");
      !folded)
    return make_err(std::move(folded).error());
  if (schema->has(kMessage, "session_id")) {
    // A message's own record is small: its words are in its parts.
    if (auto folded = fold_rows(*connection,
                                "SELECT \"session_id\", \"rowid\", * FROM \"message\"", hashers,
                                "m");
        !folded)
      return make_err(std::move(folded).error());
    if (schema->has(kPart, "message_id") && schema->has(kPart, "data")) {
      // A part's update time tells its text changed without reading it;
      // where the database keeps none, its text is the only witness.
      std::string what = schema->has(kPart, "time_updated") ? "\"part\".\"time_updated\""
                                                             : "\"part\".\"data\"";
      if (schema->has(kPart, "id")) what += ", \"part\".\"id\"";
      if (auto folded = fold_rows(
              *connection,
              "SELECT \"message\".\"session_id\", \"part\".\"rowid\", "
              "\"part\".\"message_id\", " + what +
                  " FROM \"part\" JOIN \"message\" ON \"part\".\"message_id\" = "
                  "\"message\".\"id\"",
              hashers, "p");
          !folded)
        return make_err(std::move(folded).error());
    }
  }
  std::map<std::string, std::uint64_t> out;
  for (const auto& [id, hasher] : hashers) out.emplace(id, hasher.finish());
  return out;
}

Result<std::vector<ConversationMessage>, OpenCodeError> read_opencode_thread_messages(
    const Path& database, std::string_view session_id) {
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(from_sqlite(std::move(connection).error()));
  auto schema = db::Schema::of(*connection);
  if (!schema) return make_err(from_sqlite(std::move(schema).error()));
  const Queries queries = queries_for(*schema);
  if (queries.messages.empty()) return std::vector<ConversationMessage>{};
  auto query = connection->prepare(queries.messages);
  if (!query) return make_err(from_sqlite(std::move(query).error()));
  return session_messages(*query, session_id);
}

}  // namespace tamsel::opencode
