/*
 * Reads the state of an index file: session and message totals, per-agent counts, the last-indexed
 * time and refresh strategy from metadata, and the stored parser failures as warnings.
 * read_index_status opens the file read-only and does every read inside one transaction begun up
 * front, so the totals and the per-agent counts come from the same state. The first read that
 * fails ends it with that error. Message figures depend on the file's layout: with a
 * `message_count` column in `sessions` they sum that column, without it they count the stored
 * message rows.
 */
#include "persistent_index/status.h"

#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/schema.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

// Counts arrive as signed 64-bit values; a negative one becomes 0 so it fits the unsigned fields.
std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// Runs a query that yields one row with one column and returns that column. A query that yields no
// row counts as 0. Errors from prepare or step pass through unchanged.
db::SqliteResult<std::uint64_t> read_single_count(db::SqliteConnection& connection,
                                                  std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  auto step = statement->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step == db::StepResult::Done) return std::uint64_t{0};
  return non_negative(statement->column_int64(0));
}

// The stored text is milliseconds since the epoch. Missing or unparsable text gives no time at
// all. Zero or a negative number gives the epoch itself, so "-5" yields kEpoch and "1500" yields
// 1.5 seconds after it.
std::optional<models::Instant> last_indexed_at_from(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  auto millis = text::parse_i64(*stored);
  if (!millis) return std::nullopt;
  if (*millis < 1) return models::kEpoch;
  return models::instant_from_millis(static_cast<std::uint64_t>(*millis));
}

// One warning per non-blank stored line.
std::vector<IndexIssue> issues_from(const std::optional<std::string>& stored) {
  std::vector<IndexIssue> issues;
  if (!stored) return issues;
  // Each line is trimmed and blank lines are skipped, so "a\n\n  b" becomes two warnings, "a" and
  // "b", in stored order.
  for (auto line : text::Lines(*stored)) {
    auto message = text::trim_whitespace(line);
    if (message.empty()) continue;
    issues.push_back(IndexIssue{"Parser issue", std::string(message), std::nullopt,
                                IndexIssueSeverity::Warning});
  }
  return issues;
}

db::SqliteResult<std::vector<AgentIndexStatus>> read_agent_counts(
    db::SqliteConnection& connection) {
  // The column check picks the query. With `message_count` the reported per-session counts are
  // summed. Without it, a LEFT JOIN counts stored message rows. The join repeats a session once
  // per message, hence COUNT(DISTINCT sessions.id). A session without messages still counts, with
  // 0 messages, because COUNT(messages.id) skips the join's NULLs.
  auto has_message_count = table_has_column(connection, "sessions", "message_count");
  if (!has_message_count.ok()) return make_err(std::move(has_message_count).error());
  std::string_view sql =
      *has_message_count
          ? "SELECT agent, COUNT(id) AS session_count, COALESCE(SUM(message_count), 0) AS "
            "message_count FROM sessions GROUP BY agent ORDER BY agent ASC"
          : "SELECT sessions.agent, COUNT(DISTINCT sessions.id) AS session_count, "
            "COUNT(messages.id) AS message_count FROM sessions LEFT JOIN messages ON "
            "messages.agent = sessions.agent AND messages.session_id = sessions.id GROUP BY "
            "sessions.agent ORDER BY sessions.agent ASC";
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  std::vector<AgentIndexStatus> agents;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    auto stored_slug = statement->column_raw_text(0);
    // A NULL slug or one parse_agent_slug does not recognise is skipped. Such rows still count in
    // read_count's total, so the per-agent sums can fall short of it.
    auto agent = stored_slug ? parse_agent_slug(*stored_slug) : std::nullopt;
    if (!agent) continue;
    agents.push_back(AgentIndexStatus{*agent, non_negative(statement->column_int64(1)),
                                      non_negative(statement->column_int64(2))});
  }
  return agents;
}

}  // namespace

std::string_view issue_severity_name(IndexIssueSeverity severity) {
  switch (severity) {
    case IndexIssueSeverity::Info:
      return "info";
    case IndexIssueSeverity::Warning:
      return "warning";
    case IndexIssueSeverity::Error:
      return "error";
  }
  // Reached only for a value outside the three enumerators.
  return "info";
}

std::string_view refresh_strategy_name(IndexRefreshStrategy strategy) {
  switch (strategy) {
    case IndexRefreshStrategy::Reused:
      return "reused";
    case IndexRefreshStrategy::SourceLevel:
      return "sourceLevel";
    case IndexRefreshStrategy::Full:
      return "full";
  }
  return "full";
}

// Compares against refresh_strategy_name's own spellings, so the two stay in step. For example,
// "SourceLevel" matches none and gives no strategy.
std::optional<IndexRefreshStrategy> parse_refresh_strategy(std::string_view text) {
  for (auto strategy : {IndexRefreshStrategy::Reused, IndexRefreshStrategy::SourceLevel,
                        IndexRefreshStrategy::Full})
    if (refresh_strategy_name(strategy) == text) return strategy;
  return std::nullopt;
}

db::SqliteResult<std::uint64_t> read_count(db::SqliteConnection& connection) {
  return read_single_count(connection, "SELECT COUNT(*) FROM sessions");
}

db::SqliteResult<std::uint64_t> read_indexed_message_total(db::SqliteConnection& connection) {
  auto has_message_count = table_has_column(connection, "sessions", "message_count");
  if (!has_message_count.ok()) return make_err(std::move(has_message_count).error());
  // Same choice as read_agent_counts: the summed reported counts when the column exists, else the
  // number of message rows.
  return read_single_count(connection, *has_message_count
                                           ? "SELECT COALESCE(SUM(message_count), 0) FROM sessions"
                                           : "SELECT COUNT(*) FROM messages");
}

db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>> read_index_summary(
    const std::filesystem::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  return read_index_summary(*connection);
}

// Two separate queries on the caller's connection. Only a transaction the caller holds makes the
// pair describe one state.
db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>> read_index_summary(
    db::SqliteConnection& connection) {
  auto sessions = read_count(connection);
  if (!sessions.ok()) return make_err(std::move(sessions).error());
  auto messages = read_indexed_message_total(connection);
  if (!messages.ok()) return make_err(std::move(messages).error());
  return std::pair{*sessions, *messages};
}

db::SqliteResult<IndexStatus> read_index_status(const std::filesystem::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // One read transaction, so the totals and the per-agent counts describe the
  // same state even while another process rewrites the index.
  if (auto begin = connection->execute("BEGIN"); !begin.ok())
    return make_err(std::move(begin).error());

  IndexStatus status;
  status.path = index_path;
  auto sessions = read_count(*connection);
  if (!sessions.ok()) return make_err(std::move(sessions).error());
  status.session_count = *sessions;
  auto messages = read_indexed_message_total(*connection);
  if (!messages.ok()) return make_err(std::move(messages).error());
  status.message_count = *messages;

  auto indexed_at = read_metadata_value(*connection, kLastIndexedAtKey);
  if (!indexed_at.ok()) return make_err(std::move(indexed_at).error());
  status.last_indexed_at = last_indexed_at_from(*indexed_at);
  auto strategy = read_metadata_value(*connection, kRefreshStrategyKey);
  if (!strategy.ok()) return make_err(std::move(strategy).error());
  // A stored but unknown strategy name leaves `refresh_strategy` absent instead of failing the
  // read.
  if (*strategy) status.refresh_strategy = parse_refresh_strategy(**strategy);

  auto agents = read_agent_counts(*connection);
  if (!agents.ok()) return make_err(std::move(agents).error());
  status.agents = std::move(agents).value();

  auto issues = read_metadata_value(*connection, kParseIssuesKey);
  if (!issues.ok()) return make_err(std::move(issues).error());
  status.issues = issues_from(*issues);

  // An error here fails the whole status. The upgrade check that follows is different: its errors,
  // and a failed room check, only leave out the "Index update needs room" warning.
  auto outdated = search_tables_outdated(*connection);
  if (!outdated.ok()) return make_err(std::move(outdated).error());
  status.search_tables_outdated = *outdated;

  // Rows older rules derived that the disk has no room to write again are
  // told wherever the status is shown, with the room the upgrade needs.
  if (auto awaiting = rows_await_new_rules(*connection); awaiting.ok() && *awaiting)
    if (const auto room = room_for_rewrite(index_path); room && !room->enough())
      status.issues.push_back({"Index update needs room", room_for_rewrite_notice(*room),
                               paths::display(room->folder), IndexIssueSeverity::Warning});
  return status;
}

}  // namespace tamsel::persistent_index
