#include "opencode/opencode_reader.h"

#include <utility>

#include "db/sqlite.h"
#include "opencode/scanners.h"
#include "preview/whole_figures.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::opencode {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;

constexpr std::string_view kSessionsSql = R"(
        SELECT
            id,
            directory,
            title,
            model,
            tokens_input,
            tokens_output,
            time_created,
            time_updated
        FROM session
        WHERE time_archived IS NULL
        ORDER BY time_updated DESC, id DESC
    )";

// The parts of the session's earliest message only.
constexpr std::string_view kPreviewSql = R"(
        SELECT GROUP_CONCAT(part.data, char(10))
        FROM message
        LEFT JOIN part ON part.message_id = message.id
        WHERE message.session_id = ?1
        GROUP BY message.id
        ORDER BY message.time_created ASC, message.id ASC
        LIMIT 1
        )";

constexpr std::string_view kMessagesSql = R"(
        SELECT
            message.id,
            message.data,
            message.time_created,
            GROUP_CONCAT(part.data, char(10))
        FROM message
        LEFT JOIN part ON part.message_id = message.id
        WHERE message.session_id = ?1
        GROUP BY message.id
        ORDER BY message.time_created ASC, message.id ASC
        )";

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

// One line of the concatenated part.data: its text when it is a text part
// with something besides white space.
std::optional<std::string> text_part(std::string_view part_line) {
  auto type = extract_json_string_field(part_line, "type");
  if (!type || *type != "text") return std::nullopt;
  auto text = extract_json_string_field(part_line, "text");
  if (!text || text::trim_whitespace(*text).empty()) return std::nullopt;
  return text;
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
        for (std::string_view line : text::Lines(*parts)) {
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
// prepared kMessagesSql: the whole read, and the session list's figures.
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

    std::string joined;
    if (auto parts = optional_text_column(query, 3)) {
      for (std::string_view line : text::Lines(*parts)) {
        auto text = text_part(line);
        if (!text) continue;
        if (!joined.empty()) joined.append("\n\n");
        joined.append(*text);
      }
    }
    if (text::trim_whitespace(joined).empty()) continue;

    ConversationMessage message;
    message.id = text_column(query, 0);
    message.role = role_from(text_column(query, 1));
    message.text = std::move(joined);
    message.created_at = models::instant_from_stored_millis(query.column_int64(2));
    messages.push_back(std::move(message));
  }
  query.reset();
  return messages;
}

}  // namespace

std::optional<Path> default_opencode_database() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / "opencode" / "opencode.db";
}

Result<std::vector<AgentSession>, OpenCodeError> read_opencode_sessions(const Path& database) {
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(from_sqlite(std::move(connection).error()));
  auto sessions_query = connection->prepare(kSessionsSql);
  if (!sessions_query) return make_err(from_sqlite(std::move(sessions_query).error()));
  // Prepared once and rebound per session.
  auto preview_query = connection->prepare(kPreviewSql);
  db::SqliteStatement* preview = preview_query ? &*preview_query : nullptr;
  auto messages_query = connection->prepare(kMessagesSql);
  if (!messages_query) return make_err(from_sqlite(std::move(messages_query).error()));

  std::vector<AgentSession> sessions;
  for (;;) {
    auto step = sessions_query->step();
    if (!step) return make_err(from_sqlite(std::move(step).error()));
    if (*step == db::StepResult::Done) break;
    db::SqliteStatement& row = *sessions_query;

    AgentSession session;
    session.id = text_column(row, 0);
    session.agent = AgentKind::OpenCode;
    session.project_path = text_column(row, 1);
    session.title = text_column(row, 2);
    if (session.title.empty()) session.title = "OpenCode Session";
    session.model = model_from(text_column(row, 3));
    session.input_tokens = token_count(row.column_int64(4));
    session.output_tokens = token_count(row.column_int64(5));
    session.created_at = models::instant_from_stored_millis(row.column_int64(6));
    session.updated_at = models::instant_from_stored_millis(row.column_int64(7));
    session.source_path = database;

    ConversationMessage message;
    message.id = session.id + ":preview";
    message.role = MessageRole::User;
    message.text = preview_text(preview, session.id);
    message.created_at = session.created_at;
    // The whole conversation is read for its figures only, so the session
    // counts as it will once opened; the list keeps the preview.
    auto whole = session_messages(*messages_query, session.id);
    if (!whole) return make_err(std::move(whole).error());
    preview::keep_preview(session, std::move(message), *whole);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

Result<std::vector<ConversationMessage>, OpenCodeError> read_opencode_thread_messages(
    const Path& database, std::string_view session_id) {
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(from_sqlite(std::move(connection).error()));
  auto query = connection->prepare(kMessagesSql);
  if (!query) return make_err(from_sqlite(std::move(query).error()));
  return session_messages(*query, session_id);
}

}  // namespace tamsel::opencode
