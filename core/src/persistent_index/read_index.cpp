/*
 * Reads sessions back from the index file over read-only connections, each read held in one
 * transaction so that the sessions, the counts joined to them and the generation come from one
 * state of the file. read_index_in_transaction selects the sessions table, putting constants in
 * place of columns an older file lacks, and builds each session through session_from_row. It then
 * joins per-session tool-call and message counts and per-tool totals from grouped queries over
 * messages. read_listed_rows takes a digest of every stored session row; read_list_changes
 * compares a later set of digests with it and reads only the changed sessions, through a KeyFilter
 * that narrows those same queries. The SQL function tool_calls_in must be registered on a
 * connection before any query that calls it is prepared.
 */
#include "persistent_index/read_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <utility>

#include "persistent_index/index_file.h"
#include "persistent_index/rows.h"
#include "persistent_index/metadata.h"
#include "persistent_index/schema.h"
#include "support/text.h"

namespace tamsel::persistent_index {
namespace {

using Sessions = std::vector<models::AgentSession>;

using models::kToolSummaryPrefix;

// Backs the SQL function tool_calls_in. The value is read with its byte length, so bytes after a
// NUL are present until up_to_nul cuts them, and a NULL argument reads as empty text. The count is
// clamped to 32 bits, which keeps a SUM over many rows inside SQLite's 64-bit integers.
void tool_calls_in_function(sqlite3_context* context, int, sqlite3_value** arguments) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
  const std::string_view stored =
      bytes ? std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(arguments[0])))
            : std::string_view();
  const std::uint64_t calls = models::tool_calls_in_tool_text(text::up_to_nul(stored));
  sqlite3_result_int64(context, static_cast<std::int64_t>(models::saturate_u32(calls)));
}

// A session key as stored, byte for byte.
struct SessionKey {
  std::string agent;
  std::string id;
  bool operator==(const SessionKey&) const = default;
};

// Mixes the id's hash into the agent's, so equal ids under different agents usually hash apart.
struct SessionKeyHash {
  std::size_t operator()(const SessionKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.agent);
    return h ^ (std::hash<std::string>{}(key.id) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

template <class V>
using PerSession = std::unordered_map<SessionKey, V, SessionKeyHash>;

// Narrows the reads to some sessions: the sessions table by their exact
// keys, the message rows by their agents and ids (a wider set, matched by
// key afterwards). An agent stored as "pi" has its message rows under its
// slug too.
struct KeyFilter {
  // A clause must only be built from at least one key, since an empty list would leave VALUES with
  // no rows; read_list_changes reads through a filter only when it holds keys.
  std::vector<SessionKey> keys;

  std::string session_clause() const {
    std::string sql = " WHERE (agent, id) IN (VALUES ";
    // One (?,?) pair per key, bound in the same order by bind_sessions; two keys give " WHERE
    // (agent, id) IN (VALUES (?,?),(?,?))".
    for (std::size_t i = 0; i < keys.size(); ++i) sql.append(i ? ",(?,?)" : "(?,?)");
    return sql + ")";
  }
  // Sorted and deduplicated so that message_clause and bind_messages work from the same list; two
  // keys under one agent give one entry, and a key under "pi" gives "pi" and its parsed agent's
  // slug.
  std::vector<std::string> message_agents() const {
    std::vector<std::string> agents;
    for (const SessionKey& key : keys) {
      agents.push_back(key.agent);
      if (auto parsed = parse_agent_slug(key.agent)) agents.emplace_back(slug(*parsed));
    }
    std::sort(agents.begin(), agents.end());
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
    return agents;
  }
  // Agents and ids are matched separately, so a row with one key's agent and another key's id also
  // passes; callers look rows up by the full key afterwards.
  std::string message_clause() const {
    const auto list = [](std::size_t n) {
      std::string marks = "(";
      for (std::size_t i = 0; i < n; ++i) marks.append(i ? ",?" : "?");
      return marks + ")";
    };
    return " AND agent IN " + list(message_agents().size()) + " AND session_id IN " +
           list(keys.size());
  }
  db::SqliteResult<Unit> bind_sessions(db::SqliteStatement& statement) const {
    int at = 1;
    for (const SessionKey& key : keys) {
      if (auto bound = statement.bind_text(at++, key.agent); !bound.ok()) return bound;
      if (auto bound = statement.bind_text(at++, key.id); !bound.ok()) return bound;
    }
    return Unit{};
  }
  // Agents first, then ids: the order in which message_clause places their marks.
  db::SqliteResult<Unit> bind_messages(db::SqliteStatement& statement) const {
    int at = 1;
    for (const std::string& agent : message_agents())
      if (auto bound = statement.bind_text(at++, agent); !bound.ok()) return bound;
    for (const SessionKey& key : keys)
      if (auto bound = statement.bind_text(at++, key.id); !bound.ok()) return bound;
    return Unit{};
  }
};

// The raw stored bytes, NULs and invalid UTF-8 kept, so keys built here match the keys the grouped
// queries return.
std::string raw_text(db::SqliteStatement& statement, int column) {
  auto raw = statement.column_raw_text(column);
  return raw ? std::string(*raw) : std::string();
}

// A negative stored count reads as 0.
std::uint32_t stored_count(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

// Empty text is treated like NULL so that callers' defaults apply; an empty title becomes
// kUntitled.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Clamps at the int64 maximum on overflow; the tool totals only ever add non-negative amounts, so
// only the upper bound can be reached.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::int64_t>::max();
  return product;
}

// The facts stored with a session, from four columns from `first` on:
// file_count, files, commands, errors.
models::SessionFacts facts_from_row(db::SqliteStatement& row, int first) {
  models::SessionFacts facts;
  // A negative file_count reads as 0, and a NULL text reads as an empty list.
  facts.file_count = static_cast<std::uint64_t>(std::max<std::int64_t>(row.column_int64(first), 0));
  facts.files = files_from_stored(stored_text(row, first + 1).value_or(""));
  facts.commands = lines_from_stored(stored_text(row, first + 2).value_or(""));
  facts.errors = lines_from_stored(stored_text(row, first + 3).value_or(""));
  return facts;
}

// Builds the session of the current row; columns 15 to 17 only on request,
// its stored facts from `facts_at` on where given.
models::AgentSession session_from_row(db::SqliteStatement& row, bool with_search_fields,
                                      std::optional<int> facts_at = std::nullopt) {
  // Expected columns: 0 agent, 1 id, 2 project, 3 title, 4 and 5 times, 6 model, 7 to 10 tokens,
  // 11 message count, 12 tool calls, 13 source path, 14 summary. An agent text that does not parse
  // becomes Codex.
  models::AgentSession s;
  s.agent = parse_agent_slug(stored_text(row, 0).value_or("")).value_or(AgentKind::Codex);
  s.id = stored_text(row, 1).value_or("");
  s.project_path = stored_text(row, 2).value_or("");
  s.title = non_empty(stored_text(row, 3)).value_or(std::string(models::kUntitled));
  s.created_at = models::instant_from_stored_millis(row.column_int64(4));
  s.updated_at = models::instant_from_stored_millis(row.column_int64(5));
  s.model = non_empty(stored_text(row, 6));
  s.input_tokens = stored_count(row.column_int64(7));
  s.output_tokens = stored_count(row.column_int64(8));
  s.cache_read_tokens = stored_count(row.column_int64(9));
  s.cache_creation_tokens = stored_count(row.column_int64(10));
  s.message_count = stored_count(row.column_int64(11));
  // A sum over the session's tool rows, which may pass 32 bits.
  s.tool_call_count = models::saturate_u32(
      static_cast<std::uint64_t>(std::max<std::int64_t>(row.column_int64(12), 0)));
  if (auto source = non_empty(stored_text(row, 13))) s.source_path = std::filesystem::path(*source);

  // The session carries a single message holding the stored summary, with the id from
  // summary_stand_in_id that is_index_stand_in tests for, dated at the session's creation.
  models::ConversationMessage summary;
  summary.id = summary_stand_in_id(s.id);
  summary.role = models::MessageRole::User;
  summary.text = non_empty(stored_text(row, 14)).value_or("No preview available");
  summary.created_at = s.created_at;
  s.messages.push_back(std::move(summary));

  if (with_search_fields) {
    s.search_snippet = non_empty(stored_text(row, 15));
    s.search_match_kind = non_empty(stored_text(row, 16));
    s.search_match_detail = non_empty(stored_text(row, 17));
  }
  if (facts_at) s.whole_facts = facts_from_row(row, *facts_at);
  return s;
}

// Steps a statement to its end, handing every row to `on_row`.
template <class OnRow>
db::SqliteResult<Unit> for_each_row(db::SqliteStatement& statement, OnRow&& on_row) {
  for (;;) {
    // Stops at the first failing step; rows already handed to on_row stay handed, so the callers
    // here drop what they built and return the error.
    auto step = statement.step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) return Unit{};
    on_row(statement);
  }
}

// Runs a "agent, session_id, COUNT(*) ... GROUP BY" query into `counts`.
// `where` is the query's condition, which the filter (when given) narrows.
db::SqliteResult<Unit> grouped_counts(db::SqliteConnection& connection, std::string_view select,
                                      std::string_view where, const KeyFilter* only,
                                      PerSession<std::int64_t>& counts) {
  // The select's columns 0 and 1 must be agent and session_id and column 2 the count; with "SELECT
  // agent, session_id, COUNT(*) FROM messages" and where "1", every message row of each session is
  // counted.
  std::string sql(select);
  sql.append(" WHERE ").append(where);
  if (only) sql.append(only->message_clause());
  sql.append(" GROUP BY agent, session_id");
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (only)
    if (auto bound = only->bind_messages(*statement); !bound.ok()) return bound;
  return for_each_row(*statement, [&](db::SqliteStatement& row) {
    // Keyed by raw bytes, the same form as stored_keys, so the later lookups match byte for byte.
    counts[SessionKey{raw_text(row, 0), raw_text(row, 1)}] = row.column_int64(2);
  });
}

using ToolTotals = std::map<std::string, std::int64_t>;  // ordered by the name's bytes

// Per session and tool, the total calls: a row counts 1, unless its text is
// "toolSummaryCount=<n>", which counts n (a negative n counts 0). Only the
// texts that carry such a count leave SQLite; plain rows arrive as counts.
db::SqliteResult<PerSession<ToolTotals>> tool_totals(db::SqliteConnection& connection,
                                                     const KeyFilter* only) {
  // Grouping by summary_text folds a tool's plain rows into one NULL group and gives each distinct
  // summary text its own. For example, three plain "bash" rows and two rows of
  // "toolSummaryCount=4" come back as (NULL, 3) and (text, 2), totalling 3×1 + 2×4 = 11.
  std::string sql =
      "SELECT agent, session_id, tool_name, "
      "CASE WHEN substr(text, 1, 17) = 'toolSummaryCount=' THEN text END AS summary_text, "
      "COUNT(*) FROM messages "
      "WHERE role = 'tool' AND tool_name IS NOT NULL AND tool_name <> ''";
  if (only) sql.append(only->message_clause());
  sql.append(" GROUP BY agent, session_id, tool_name, summary_text");
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (only)
    if (auto bound = only->bind_messages(*statement); !bound.ok()) return make_err(bound.error());
  PerSession<ToolTotals> totals;
  auto done = for_each_row(*statement, [&](db::SqliteStatement& row) {
    auto tool = stored_text(row, 2);
    // A tool name that reads empty after NUL and UTF-8 cleaning adds nothing.
    if (!tool || tool->empty()) return;
    const std::int64_t rows = row.column_int64(4);
    std::int64_t each = 1;
    if (auto summary = stored_text(row, 3))
      each = static_cast<std::int64_t>(std::min<std::uint64_t>(
          models::tool_calls_in_tool_text(*summary), std::numeric_limits<std::int64_t>::max()));
    std::int64_t& total = totals[SessionKey{raw_text(row, 0), raw_text(row, 1)}][*tool];
    total = saturating_add(total, saturating_mul(each, rows));
  });
  if (!done.ok()) return make_err(std::move(done).error());
  return totals;
}

db::SqliteResult<Sessions> read_index_in_transaction(db::SqliteConnection& connection,
                                                     const KeyFilter* only = nullptr) {
  struct Optional {
    std::string_view column, missing;
  };
  // Columns an older file may lack, each paired with the constant selected in its place. The
  // position of each entry is its index into present, on which the expr calls, has_message_count
  // and has_facts depend.
  static constexpr Optional kOptional[] = {
      {"source_path", "'' AS source_path"},
      {"cache_read_tokens", "0 AS cache_read_tokens"},
      {"cache_creation_tokens", "0 AS cache_creation_tokens"},
      {"message_count", "0 AS message_count"},
      {"file_count", "NULL AS file_count"},
  };
  constexpr int kOptionalCount = static_cast<int>(std::size(kOptional));
  bool present[kOptionalCount];
  for (int i = 0; i < kOptionalCount; ++i) {
    auto has = table_has_column(connection, "sessions", kOptional[i].column);
    if (!has.ok()) return make_err(std::move(has).error());
    present[i] = *has;
  }
  auto expr = [&](int i) { return present[i] ? kOptional[i].column : kOptional[i].missing; };
  const bool has_message_count = present[3];

  std::string sql =
      "SELECT agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens, "
      "output_tokens, ";
  // The select's columns 0 to 14 are agent, id, project_id, title, created_at_ms, updated_at_ms,
  // model, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, message_count,
  // tool_call_count, source_path and summary, which is the layout session_from_row reads.
  sql.append(expr(1)).append(", ").append(expr(2)).append(", ").append(expr(3));
  // tool_call_count is selected as 0 and set from the grouped query below.
  sql.append(", 0 AS tool_call_count, ").append(expr(0));
  sql.append(", summary");
  // A file an earlier build wrote keeps no facts: its summaries count its files.
  const bool has_facts = present[4];
  // Three NULLs take columns 15 to 17, the positions search rows use, so the facts start at column
  // 18, where session_from_row is told to read them.
  if (has_facts) sql.append(", NULL, NULL, NULL, file_count, files, commands, errors");
  sql.append(" FROM sessions");
  if (only) sql.append(only->session_clause());
  sql.append(" ORDER BY updated_at_ms DESC, id DESC");
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (only)
    if (auto bound = only->bind_sessions(*statement); !bound.ok()) return make_err(bound.error());

  Sessions sessions;
  // Parallel to sessions, index for index.
  std::vector<SessionKey> stored_keys;  // the row's own bytes, for the joins below
  auto rows = for_each_row(*statement, [&](db::SqliteStatement& row) {
    sessions.push_back(
        session_from_row(row, false, has_facts ? std::optional<int>(18) : std::nullopt));
    stored_keys.push_back(SessionKey{raw_text(row, 0), raw_text(row, 1)});
  });
  if (!rows.ok()) return make_err(std::move(rows).error());
  // With no session there is nothing to join, so the counting queries are skipped.
  if (sessions.empty()) return sessions;

  // Counts per session come from grouped queries over `messages`, one pass
  // each, instead of one lookup per session.
  PerSession<std::int64_t> tool_calls, message_rows;
  // The function must exist before the SUM(tool_calls_in(text)) query is prepared; registering it
  // again on the same connection replaces the earlier registration.
  if (auto registered = register_tool_calls_in(connection); !registered.ok())
    return make_err(std::move(registered).error());
  auto counted = grouped_counts(
      connection, "SELECT agent, session_id, SUM(tool_calls_in(text)) FROM messages",
      "role = 'tool'", only, tool_calls);
  if (!counted.ok()) return make_err(std::move(counted).error());
  // A file without message_count gets each session's count from its number of message rows, and a
  // session with no rows gets 0.
  if (!has_message_count) {
    counted = grouped_counts(connection, "SELECT agent, session_id, COUNT(*) FROM messages", "1",
                             only, message_rows);
    if (!counted.ok()) return make_err(std::move(counted).error());
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // A session without tool rows keeps the 0 selected for it.
    if (auto it = tool_calls.find(stored_keys[i]); it != tool_calls.end())
      sessions[i].tool_call_count =
          models::saturate_u32(static_cast<std::uint64_t>(std::max<std::int64_t>(it->second, 0)));
    if (!has_message_count) {
      auto it = message_rows.find(stored_keys[i]);
      sessions[i].message_count = it == message_rows.end() ? 0 : stored_count(it->second);
    }
  }

  auto has_tool_name = table_has_column(connection, "messages", "tool_name");
  if (!has_tool_name.ok()) return make_err(std::move(has_tool_name).error());
  // A file whose messages table lacks tool_name gets no tool-summary messages.
  if (!*has_tool_name) return sessions;
  auto totals = tool_totals(connection, only);
  if (!totals.ok()) return make_err(std::move(totals).error());
  for (auto& session : sessions) {
    // Looked up by the parsed agent's slug, so rows stored as "pi" find the
    // tool rows written as "piAgent".
    auto it = totals->find(SessionKey{std::string(slug(session.agent)), session.id});
    if (it == totals->end()) continue;
    for (const auto& [tool, total] : it->second) {
      // A tool whose rows add up to 0 calls gets no message.
      if (total == 0) continue;
      models::ConversationMessage m;
      // For example, session "s1" and tool "bash" with a total of 11 give id
      // "s1:tool-summary:bash" and kToolSummaryPrefix followed by "11"; the tools come in the byte
      // order of their names.
      m.id = session.id + ":tool-summary:" + tool;
      m.role = models::MessageRole::Tool;
      m.tool_name = tool;
      m.text = std::string(kToolSummaryPrefix) + std::to_string(total);
      m.created_at = session.updated_at;
      session.messages.push_back(std::move(m));
    }
  }
  return sessions;
}

// Agent and id joined by a NUL; read_list_changes splits each key at its first NUL.
std::string listed_key(std::string_view agent, std::string_view id) {
  std::string key(agent);
  key.push_back('\0');
  key.append(id);
  return key;
}

// Every column of the current row after agent and id, each with its type:
// any stored change of the row changes it.
std::uint64_t row_digest(sqlite3_stmt* row) {
  // Each column adds its type first, so NULL, 0 and empty text differ. Numbers add their 64-bit
  // integer value; text and blobs add their size and a hash of their bytes.
  std::uint64_t digest = 0x84222325cbf29ce4ULL;
  const auto mix = [&](std::uint64_t value) {
    digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
  };
  const int columns = sqlite3_column_count(row);
  // From column 2 on: the rowid, then every column that * selects, agent and id included again.
  for (int c = 2; c < columns; ++c) {
    const int type = sqlite3_column_type(row, c);
    mix(static_cast<std::uint64_t>(type));
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
      mix(static_cast<std::uint64_t>(sqlite3_column_int64(row, c)));
      continue;
    }
    if (type == SQLITE_NULL) continue;
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, c));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(row, c));
    mix(size);
    mix(std::hash<std::string_view>{}(std::string_view(bytes ? bytes : "", bytes ? size : 0)));
  }
  return digest;
}

db::SqliteResult<ListedRows> listed_rows_in_transaction(db::SqliteConnection& connection) {
  // The rowid too: a session the refresh read again is stored anew (a
  // replace takes a new rowid) with its messages, whose tools and counts the
  // list shows though the row itself may be byte for byte the same.
  auto statement = connection.prepare("SELECT agent, id, rowid, * FROM sessions");
  if (!statement.ok()) return make_err(std::move(statement).error());
  ListedRows listed;
  auto rows = for_each_row(*statement, [&](db::SqliteStatement& row) {
    // Keys use the raw bytes, so reading the same row again gives the same key.
    listed.digests.emplace(listed_key(row.column_raw_text(0).value_or(""),
                                      row.column_raw_text(1).value_or("")),
                           row_digest(row.raw()));
  });
  if (!rows.ok()) return make_err(std::move(rows).error());
  auto generation = read_index_generation(connection);
  // A generation that cannot be read is left absent and does not fail the read.
  if (generation.ok()) listed.generation = *generation;
  return listed;
}

// Runs `read` inside one read transaction of a read-only connection.
template <class Read>
auto in_read_transaction(const std::filesystem::path& index_path, Read&& read)
    -> decltype(read(std::declval<db::SqliteConnection&>())) {
  // The transaction ends with COMMIT after a successful read and ROLLBACK otherwise. The result of
  // ending it is not checked, and the answer is returned either way.
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  if (auto begin = connection->execute("BEGIN"); !begin.ok())
    return make_err(std::move(begin).error());
  auto answer = read(*connection);
  (void)connection->execute(answer.ok() ? "COMMIT" : "ROLLBACK");
  return answer;
}

}  // namespace

std::optional<AgentKind> parse_agent_slug(std::string_view text) {
  // "pi" is tested before the slugs; any other text must equal some agent's slug exactly.
  if (text == "pi") return AgentKind::PiAgent;
  for (AgentKind agent : kAllAgents)
    if (slug(agent) == text) return agent;
  return std::nullopt;
}

std::optional<std::string> stored_text(db::SqliteStatement& statement, int column) {
  auto raw = statement.column_raw_text(column);
  if (!raw) return std::nullopt;
  // The raw bytes are cut at the first NUL before invalid UTF-8 is replaced.
  return text::lossy_utf8(text::up_to_nul(*raw));
}

db::SqliteResult<Sessions> read_index(const std::filesystem::path& index_path) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // One read transaction: the sessions and the counts joined to them come
  // from the same state of the file, even while another process writes.
  if (auto begin = connection->execute("BEGIN"); !begin.ok())
    return make_err(std::move(begin).error());
  // Read with no filter, so every stored session is returned.
  auto sessions = read_index_in_transaction(*connection);
  (void)connection->execute(sessions.ok() ? "COMMIT" : "ROLLBACK");
  return sessions;
}

db::SqliteResult<IndexedSessions> read_index_with_generation(
    const std::filesystem::path& index_path, const std::function<void()>& between) {
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  if (auto begin = connection->execute("BEGIN"); !begin.ok())
    return make_err(std::move(begin).error());
  const auto read = [&]() -> db::SqliteResult<IndexedSessions> {
    auto sessions = read_index_in_transaction(*connection);
    if (!sessions.ok()) return make_err(std::move(sessions).error());
    // Runs between the read of the sessions and the read of the generation, inside the same
    // transaction.
    if (between) between();
    // A count that cannot be read (a file older than the count) costs the
    // lists nothing: they are taken as behind whatever count follows.
    auto generation = read_index_generation(*connection);
    return IndexedSessions{
        std::move(sessions).value(),
        generation.ok() ? std::optional<std::uint64_t>(*generation) : std::nullopt};
  };
  auto indexed = read();
  (void)connection->execute(indexed.ok() ? "COMMIT" : "ROLLBACK");
  return indexed;
}

db::SqliteResult<Unit> register_tool_calls_in(db::SqliteConnection& connection) {
  // Registered as UTF-8, deterministic and direct-only; SQLITE_DIRECTONLY keeps triggers and views
  // from calling the function.
  if (sqlite3_create_function_v2(connection.raw(), "tool_calls_in", 1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 tool_calls_in_function, nullptr, nullptr, nullptr) != SQLITE_OK)
    return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

std::string_view tool_call_count_sql() {
  // COALESCE turns the NULL that SUM gives for a session with no tool rows into 0.
  return "(SELECT COALESCE(SUM(tool_calls_in(messages.text)), 0) FROM messages "
         "WHERE messages.agent = sessions.agent AND messages.session_id = sessions.id AND "
         "messages.role = 'tool')";
}

models::AgentSession session_from_search_row(db::SqliteStatement& row) {
  // Reads columns 15 to 17 as search fields, and reads no stored facts.
  return session_from_row(row, true);
}

db::SqliteResult<Sessions> read_sessions_from_statement(db::SqliteConnection& connection,
                                                        db::SqliteStatement statement) {
  (void)connection;  // the statement reports its connection's errors itself
  Sessions sessions;
  // Each row goes through session_from_row with search fields, so the statement must carry the 18
  // columns in that order.
  auto rows = for_each_row(statement, [&](db::SqliteStatement& row) {
    sessions.push_back(session_from_row(row, true));
  });
  if (!rows.ok()) return make_err(std::move(rows).error());
  return sessions;
}

db::SqliteResult<Unit> attach_stored_facts(db::SqliteConnection& connection,
                                           std::vector<models::AgentSession>& sessions) {
  // With no session, the call returns before touching the connection.
  if (sessions.empty()) return Unit{};
  auto has = table_has_column(connection, "sessions", "file_count");
  if (!has.ok()) return make_err(std::move(has).error());
  // A file without file_count stores no facts, and every session is left as it is.
  if (!*has) return Unit{};
  auto select = connection.prepare(
      "SELECT file_count, files, commands, errors FROM sessions WHERE agent = ?1 AND id = ?2");
  if (!select.ok()) return make_err(std::move(select).error());
  for (auto& session : sessions) {
    // Sessions that already carry facts, such as those read with them, are skipped.
    if (session.whole_facts) continue;
    // Reset before rebinding, so each session's lookup starts afresh.
    select->reset();
    // Looked up under the parsed agent's slug and the id; a session without a matching row keeps
    // no facts.
    if (auto b = select->bind_text(1, slug(session.agent)); !b.ok()) return b;
    if (auto b = select->bind_text(2, session.id); !b.ok()) return b;
    auto step = select->step();
    if (!step.ok()) return make_err(std::move(step).error());
    if (*step == db::StepResult::Row) session.whole_facts = facts_from_row(*select, 0);
  }
  return Unit{};
}

}  // namespace tamsel::persistent_index

namespace tamsel::persistent_index {

db::SqliteResult<ListedRows> read_listed_rows(const std::filesystem::path& index_path) {
  // Every row digest and the generation come from one read transaction.
  return in_read_transaction(index_path, listed_rows_in_transaction);
}

db::SqliteResult<std::optional<ListChanges>> read_list_changes(
    const std::filesystem::path& index_path, const ListedRows& before, std::size_t most) {
  using Answer = db::SqliteResult<std::optional<ListChanges>>;
  return in_read_transaction(index_path, [&](db::SqliteConnection& connection) -> Answer {
    auto after = listed_rows_in_transaction(connection);
    if (!after.ok()) return make_err(std::move(after).error());
    ListChanges changes;
    changes.generation = after->generation;
    KeyFilter changed;
    // A key that is new, or whose digest differs from the one before, counts as changed.
    for (const auto& [key, digest] : after->digests) {
      const auto was = before.digests.find(key);
      if (was != before.digests.end() && was->second == digest) continue;
      // Checked before each addition. With most = 2 a third change returns none, and with most = 0
      // any change does; no change at all gives an empty answer.
      if (changed.keys.size() == most) return std::optional<ListChanges>{};
      const std::size_t split = key.find('\0');
      changed.keys.push_back(SessionKey{key.substr(0, split), key.substr(split + 1)});
    }
    for (const auto& [key, digest] : before.digests) {
      if (after->digests.contains(key)) continue;
      // Changes and removals share the limit: with most = 2, two changes and one removal give
      // none.
      if (changed.keys.size() + changes.removed.size() == most) return std::optional<ListChanges>{};
      const std::size_t split = key.find('\0');
      // An agent text that parses to nothing is reported as Codex; the id is cut at a NUL and made
      // valid UTF-8.
      changes.removed.emplace_back(
          parse_agent_slug(std::string_view(key).substr(0, split)).value_or(AgentKind::Codex),
          text::lossy_utf8(text::up_to_nul(std::string_view(key).substr(split + 1))));
    }
    // Sorted, so the order does not follow the hash map's iteration.
    std::sort(changes.removed.begin(), changes.removed.end());
    if (!changed.keys.empty()) {
      // Only the changed keys are read, through the filter, in read_index's order.
      auto sessions = read_index_in_transaction(connection, &changed);
      if (!sessions.ok()) return make_err(std::move(sessions).error());
      changes.changed = std::move(sessions).value();
    }
    return std::optional<ListChanges>(std::move(changes));
  });
}

}  // namespace tamsel::persistent_index
