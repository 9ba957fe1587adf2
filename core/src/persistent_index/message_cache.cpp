#include "persistent_index/message_cache.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rows.h"
#include "persistent_index/schema.h"
#include "persistent_index/writer_turn.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace tamsel::persistent_index {
namespace {

using Messages = std::vector<models::ConversationMessage>;

// How the index keeps a Codex thread's calls of one tool.
using models::kToolSummaryPrefix;

std::int64_t clamp_to_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

models::MessageRole stored_role(const std::optional<std::string>& text) {
  if (text) {
    for (auto role : {models::MessageRole::User, models::MessageRole::Assistant,
                      models::MessageRole::Tool, models::MessageRole::System})
      if (*text == models::role_name(role)) return role;
  }
  return models::MessageRole::User;
}

// "SELECT" of a session's messages in stored order, followed by `tail`; the
// key is bound as ?1 (slug) and ?2 (id).
db::SqliteResult<std::string> stored_messages_sql(db::SqliteConnection& connection,
                                                  std::string_view tail) {
  auto has_tool_name = table_has_column(connection, "messages", "tool_name");
  if (!has_tool_name.ok()) return make_err(std::move(has_tool_name).error());
  std::string sql = "SELECT id, role, ";
  sql.append(*has_tool_name ? "COALESCE(tool_name, '')" : "''");
  sql.append(
      ", text, created_at_ms FROM messages WHERE agent = ?1 AND session_id = ?2 "
      "ORDER BY message_order ASC, created_at_ms ASC, id ASC");
  sql.append(tail);
  return sql;
}

db::SqliteResult<Unit> bind_session(db::SqliteStatement& statement, AgentKind agent,
                                    std::string_view session_id) {
  if (auto b = statement.bind_text(1, slug(agent)); !b.ok()) return b;
  return statement.bind_text(2, text::without_nul(session_id));
}

// Steps `statement` to its end, one message per row.
db::SqliteResult<Messages> stored_messages(db::SqliteStatement& statement) {
  Messages messages;
  for (;;) {
    auto step = statement.step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return messages;
    models::ConversationMessage m;
    m.id = stored_text(statement, 0).value_or("");
    m.role = stored_role(stored_text(statement, 1));
    if (auto tool = stored_text(statement, 2); tool && !tool->empty())
      m.tool_name = std::move(tool);
    m.text = stored_text(statement, 3).value_or("");
    m.created_at = models::instant_from_stored_millis(statement.column_int64(4));
    messages.push_back(std::move(m));
  }
}

// Runs one statement with the session key bound as ?1 (slug) and ?2 (id),
// and optionally a number as ?3.
db::SqliteResult<Unit> run_for_session(db::SqliteConnection& connection, std::string_view sql,
                                       std::string_view agent, std::string_view session_id,
                                       std::optional<std::int64_t> number = std::nullopt) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = statement->bind_text(1, agent); !b.ok()) return b;
  if (auto b = statement->bind_text(2, session_id); !b.ok()) return b;
  if (number) {
    if (auto b = statement->bind_int64(3, *number); !b.ok()) return b;
  }
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  return Unit{};
}

// The file's data version as this connection sees it; starts a read
// transaction when one was begun.
db::SqliteResult<std::int64_t> data_version(db::SqliteConnection& connection) {
  auto statement = connection.prepare("PRAGMA data_version");
  if (!statement.ok()) return make_err(std::move(statement).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return make_err(db::SqliteError{"no data version"});
  return statement->column_int64(0);
}

// The session's stored update time; none when the index does not list it.
// The listed row of a session, stepped onto its `column`; none where the
// index lists no such session.
db::SqliteResult<std::optional<db::SqliteStatement>> listed_row(db::SqliteConnection& connection,
                                                                std::string_view column,
                                                                std::string_view agent,
                                                                std::string_view session_id) {
  auto statement = connection.prepare("SELECT " + std::string(column) +
                                      " FROM sessions WHERE agent = ?1 AND id = ?2");
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = statement->bind_text(1, agent); !b.ok()) return make_err(std::move(b).error());
  if (auto b = statement->bind_text(2, session_id); !b.ok()) return make_err(std::move(b).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return std::optional<db::SqliteStatement>();
  return std::optional<db::SqliteStatement>(std::move(statement).value());
}

db::SqliteResult<std::optional<std::int64_t>> listed_update_time(db::SqliteConnection& connection,
                                                                 std::string_view agent,
                                                                 std::string_view session_id) {
  auto row = listed_row(connection, "updated_at_ms", agent, session_id);
  if (!row.ok()) return make_err(std::move(row).error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*row)->column_int64(0));
}

// The project folder of a listed session: what decides which of its words
// are folders.
db::SqliteResult<std::string> listed_project(db::SqliteConnection& connection,
                                             std::string_view agent, std::string_view session_id) {
  auto row = listed_row(connection, "project_id", agent, session_id);
  if (!row.ok()) return make_err(std::move(row).error());
  if (!*row) return std::string();
  return (*row)->column_text(0).value_or(std::string());
}

}  // namespace

db::SqliteResult<Messages> read_indexed_messages_page(const std::filesystem::path& index_path,
                                                      AgentKind agent, std::string_view session_id,
                                                      std::uint64_t offset,
                                                      std::optional<std::uint64_t> limit) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // A negative LIMIT means no limit, so an offset without a limit still reads
  // every message from the offset on.
  auto sql = stored_messages_sql(*connection, " LIMIT ?3 OFFSET ?4");
  if (!sql.ok()) return make_err(std::move(sql).error());
  auto statement = connection->prepare(*sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto b = bind_session(*statement, agent, session_id); !b.ok())
    return make_err(std::move(b).error());
  if (auto b = statement->bind_int64(3, limit ? clamp_to_i64(*limit) : -1); !b.ok())
    return make_err(std::move(b).error());
  if (auto b = statement->bind_int64(4, clamp_to_i64(offset)); !b.ok())
    return make_err(std::move(b).error());
  return stored_messages(*statement);
}

db::SqliteResult<bool> index_holds_session(const std::filesystem::path& index_path, AgentKind agent,
                                           std::string_view session_id) {
  if (index_absent(index_path)) return false;
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  auto listed = listed_update_time(*connection, slug(agent), text::without_nul(session_id));
  if (!listed.ok()) return make_err(std::move(listed).error());
  return listed->has_value();
}

db::SqliteResult<Unit> visit_with_stored_messages(
    const std::filesystem::path& index_path, std::vector<models::AgentSession> sessions,
    const std::function<void(std::size_t, const models::AgentSession&)>& visit) {
  auto first = open_index_read_only(index_path);
  if (!first.ok()) return make_err(std::move(first).error());
  const std::size_t wanted = std::min(work_pool::worker_count(), sessions.size());
  std::optional<std::int64_t> version_before;
  if (wanted > 1) {
    auto version = data_version(*first);
    if (!version.ok()) return make_err(std::move(version).error());
    version_before = *version;
  }
  auto sql = stored_messages_sql(*first, "");
  if (!sql.ok()) return make_err(std::move(sql).error());

  // One read transaction per connection. The helpers start theirs before
  // the first connection does; when nothing was committed between the
  // first connection's two looks at the file, every transaction sees the
  // same state, so all the messages come from one state of the file even
  // while another process rewrites it. Otherwise the first connection
  // reads alone.
  std::vector<db::SqliteConnection> helpers;
  for (std::size_t k = 1; k < wanted; ++k) {
    auto helper = open_index_read_only(index_path);
    if (!helper.ok() || !helper->execute("BEGIN").ok() || !data_version(*helper).ok()) break;
    helpers.push_back(std::move(helper).value());
  }
  if (auto begin = first->execute("BEGIN"); !begin.ok()) return make_err(std::move(begin).error());
  if (version_before) {
    auto version_after = data_version(*first);
    if (!version_after.ok()) return make_err(std::move(version_after).error());
    if (*version_after != *version_before) helpers.clear();
  }

  std::vector<db::SqliteStatement> statements;
  auto first_statement = first->prepare(*sql);
  if (!first_statement.ok()) return make_err(std::move(first_statement).error());
  statements.push_back(std::move(first_statement).value());
  for (auto& helper : helpers) {
    auto statement = helper.prepare(*sql);
    if (!statement.ok()) break;
    statements.push_back(std::move(statement).value());
  }

  // Each session is read on whichever connection is idle and visited right
  // after, so at most one session per worker holds its texts.
  std::vector<std::optional<db::SqliteError>> errors(sessions.size());
  work_pool::for_each_borrowing(
      sessions.size(), statements, [&](std::size_t i, db::SqliteStatement& statement) {
        auto& session = sessions[i];
        statement.reset();
        db::SqliteResult<Messages> messages = Messages();
        if (auto b = bind_session(statement, session.agent, session.id); !b.ok())
          messages = make_err(std::move(b).error());
        else
          messages = stored_messages(statement);
        if (!messages.ok()) {
          errors[i] = std::move(messages).error();
          return false;
        }
        if (!messages->empty()) session.messages = std::move(messages).value();
        visit(i, session);
        Messages().swap(session.messages);  // only the sessions being visited hold their texts
        return true;
      });
  for (auto& helper : helpers) (void)helper.execute("COMMIT");
  (void)first->execute("COMMIT");
  for (auto& error : errors)
    if (error) return make_err(std::move(*error));
  return Unit{};
}

bool index_may_hold_preview(AgentKind agent) {
  switch (agent) {
    case AgentKind::Codex:
    case AgentKind::OpenCode:
      return true;
    case AgentKind::ClaudeCode:
    case AgentKind::Cursor:
    case AgentKind::Amp:
    case AgentKind::Factory:
    case AgentKind::PiAgent:
      return false;
  }
  return true;
}

bool holds_more_than_preview(const Messages& messages) {
  std::size_t conversation = 0;
  for (const auto& message : messages)
    if (!message.text.starts_with(kToolSummaryPrefix)) ++conversation;
  return conversation > 1;
}

db::SqliteResult<std::uint64_t> replace_indexed_messages(const std::filesystem::path& index_path,
                                                         AgentKind agent,
                                                         std::string_view session_id,
                                                         const Messages& messages,
                                                         const ConversationRead* read_from) {
  // Opening a session must not make an index where there is none: a missing
  // index is not an empty one, and the next start would take it for one.
  if (index_absent(index_path)) return std::uint64_t{0};
  // A refresh at work is waited for: what it leaves is what the checks below
  // compare the read with.
  auto turn = take_writer_turn(index_path);
  if (!turn.ok()) return make_err(std::move(turn).error());
  auto connection = open_index_for_write(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  const std::string_view agent_slug = slug(agent);
  const std::string id = text::without_nul(session_id);
  std::uint64_t stored = 0;
  auto written = in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    // Messages of a session the index does not list (one a refresh removed
    // meanwhile) would be found by the search and belong to no row.
    auto listed = listed_update_time(*connection, agent_slug, id);
    if (!listed.ok()) return make_err(std::move(listed).error());
    if (!*listed) return Unit{};
    // The read is stored only if it is still what the files and the row
    // hold: an agent that wrote meanwhile (and a refresh that took that in)
    // would otherwise be overwritten by the older read, and kept so.
    if (read_from && (read_from->updated_at_ms != *listed || !files_unchanged(read_from->files)))
      return Unit{};
    // The full-text rows first: the table reads their words from the plain rows.
    for (std::string_view sql : {"DELETE FROM message_fts WHERE rowid IN (SELECT rowid FROM "
                                 "messages WHERE agent = ?1 AND session_id = ?2)",
                                 "DELETE FROM messages WHERE agent = ?1 AND session_id = ?2"}) {
      if (auto deleted = run_for_session(*connection, sql, agent_slug, id); !deleted.ok())
        return deleted;
    }
    auto writer = MessageRowWriter::prepare(*connection);
    if (!writer.ok()) return make_err(std::move(writer).error());
    auto inserted = insert_session_messages(*writer, agent, id, messages);
    if (!inserted.ok()) return make_err(std::move(inserted).error());
    stored = *inserted;
    auto recorded = read_from ? record_files(*connection, agent_slug, id, read_from->files)
                              : forget_files(*connection, agent_slug, id);
    if (!recorded.ok()) return recorded;
    // The row's figures follow the conversation it now holds, as a refresh
    // would have written them from it.
    auto update = connection->prepare(
        "UPDATE sessions SET message_count = ?3, summary = ?4, file_count = ?5, files = ?6, "
        "commands = ?7, errors = ?8 WHERE agent = ?1 AND id = ?2 AND "
        "(message_count IS NOT ?3 OR summary IS NOT ?4 OR file_count IS NOT ?5 OR "
        "files IS NOT ?6 OR commands IS NOT ?7 OR errors IS NOT ?8)");
    if (!update.ok()) return make_err(std::move(update).error());
    auto project = listed_project(*connection, agent_slug, id);
    if (!project.ok()) return make_err(std::move(project).error());
    const ConversationFigures figures = conversation_figures(messages, *project);
    const std::string files = stored_files(figures.facts.files);
    const std::string commands = stored_lines(figures.facts.commands);
    const std::string errors = stored_lines(figures.facts.errors);
    for (auto bound : {update->bind_text(1, agent_slug), update->bind_text(2, id),
                       update->bind_int64(3, clamp_to_i64(stored)),
                       update->bind_text(4, figures.summary),
                       update->bind_int64(5, clamp_to_i64(figures.facts.file_count)),
                       update->bind_text(6, files), update->bind_text(7, commands),
                       update->bind_text(8, errors)})
      if (!bound.ok()) return bound;
    auto step = update->step();
    if (!step.ok()) return make_err(std::move(step).error());
    // The row's figures changed: a window open on the index shows them. A
    // session read whole that reads as its row already did (a preview counts
    // the whole session) changes no list, and must not make every open
    // window read its lists again after each opening.
    if (connection->changes() == 0) return Unit{};
    return raise_index_generation(*connection);
  });
  if (!written.ok()) return make_err(std::move(written).error());
  return stored;
}

}  // namespace tamsel::persistent_index
