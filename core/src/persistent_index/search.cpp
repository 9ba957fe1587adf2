#include "persistent_index/search.h"

#include <array>
#include <string>
#include <utility>

#include "persistent_index/index_file.h"
#include "persistent_index/read_index.h"
#include "persistent_index/schema.h"
#include "persistent_index/term_match.h"
#include "support/text.h"

// Every value taken from the query is a bound parameter. LIKE compares ASCII letters without regard
// to case and every pattern here is already lowercased, so "x LIKE p" gives what "LOWER(x) LIKE p"
// would, without lowering every row first.

namespace tamsel::persistent_index {
namespace {

// Arms of a candidate, which fix its weight, kind and detail. Session hits
// take the first arm whose test holds; message and tool hits have one each.
enum Arm : int {
  kSourceFilterArm = 0,  // source_path LIKE S (only with a source filter)
  kTitleArm = 1,
  kSourceArm = 2,
  kProjectArm = 3,
  kModelArm = 4,
  kSummaryArm = 5,
  kSessionElseArm = 6,
  kMessageArm = 7,
  kToolArm = 8,
};

constexpr std::string_view kWeightOfArm =
    "CASE arm WHEN 0 THEN 4 WHEN 1 THEN 5 WHEN 5 THEN 18 WHEN 6 THEN 20 WHEN 7 THEN 15 "
    "WHEN 8 THEN 3 ELSE 10 END";

constexpr std::array<std::string_view, 11> kCommandWords = {
    "cargo", "swift", "xcodebuild", "pnpm", "npm", "yarn", "bun", "git", "rg", "sed", "curl"};

constexpr std::string_view kErrorConditions =
    "text LIKE 'error:%' OR text LIKE '% error:%' OR text LIKE '%failed%' OR "
    "text LIKE '%exception%' OR text LIKE '%panic%' OR text LIKE '%not found%' OR "
    "text LIKE '%permission denied%' OR text LIKE '%does not contain%'";

constexpr std::string_view kFileConditions =
    "text LIKE '%.swift%' OR text LIKE '%.rs%' OR text LIKE '%.ts%' OR text LIKE '%.tsx%' OR "
    "text LIKE '%.js%' OR text LIKE '%.json%' OR text LIKE '%.md%'";

constexpr std::string_view kSnippetArgs = "-1, '', '', '...', 18";

// Numbered parameters: each value is bound once and may be used many times.
class Parameters {
 public:
  std::string add(std::string_view value) {
    // A quoted literal would have lost its NUL characters; so does the value.
    values_.push_back(text::without_nul(value));
    return "?" + std::to_string(values_.size());
  }

  db::SqliteResult<Unit> bind(db::SqliteStatement& statement) const {
    for (std::size_t i = 0; i < values_.size(); ++i)
      if (auto bound = statement.bind_text(static_cast<int>(i + 1), values_[i]); !bound.ok())
        return bound;
    return Unit{};
  }

 private:
  std::vector<std::string> values_;
};

std::string like_pattern_of(std::string_view value) {
  return "%" + text::ascii_lowercase(value) + "%";
}

// The functions through which the statement tests many terms in one pass
// over each text (term_match.h).
constexpr const char* kAnyIdentifierTerm = "any_identifier_term";
constexpr const char* kAllToolTerms = "all_tool_terms";

// What the identifier filter looks for: each term as its LIKE pattern would
// (lowercased, NUL characters gone as from every bound value).
std::vector<std::string> identifier_patterns(const SearchQuerySpec& spec) {
  std::vector<std::string> out;
  for (const auto& term : spec.identifier_terms)
    out.push_back(text::without_nul(text::ascii_lowercase(term)));
  return out;
}

// The terms a tool hit must hold besides the tool name itself.
std::vector<std::string> tool_hit_patterns(const SearchQuerySpec& spec) {
  std::vector<std::string> out;
  if (!spec.tool_filter) return out;
  for (const auto& term : spec.terms) {
    if (text::equal_ignoring_ascii_case(term, *spec.tool_filter)) continue;
    out.push_back(text::without_nul(text::ascii_lowercase(term)));
  }
  return out;
}

std::optional<std::string_view> agent_slug_for_filter(std::string_view name) {
  std::string normalised;
  for (char c : text::ascii_lowercase(text::trim_whitespace(name)))
    if (c != '-' && c != '_' && c != ' ') normalised.push_back(c);
  if (normalised == "claude" || normalised == "claudecode") return slug(AgentKind::ClaudeCode);
  if (normalised == "codex") return slug(AgentKind::Codex);
  if (normalised == "cursor") return slug(AgentKind::Cursor);
  if (normalised == "opencode") return slug(AgentKind::OpenCode);
  if (normalised == "amp") return slug(AgentKind::Amp);
  if (normalised == "factory") return slug(AgentKind::Factory);
  if (normalised == "pi" || normalised == "piagent") return slug(AgentKind::PiAgent);
  return std::nullopt;
}

// The select-list expressions of the columns an older file may lack.
struct SessionColumns {
  std::string source_path = "sessions.source_path AS source_path";
  std::string cache_read = "sessions.cache_read_tokens AS cache_read_tokens";
  std::string cache_creation = "sessions.cache_creation_tokens AS cache_creation_tokens";
  std::string message_count = "sessions.message_count AS message_count";
};

db::SqliteResult<SessionColumns> session_columns(db::SqliteConnection& connection) {
  SessionColumns columns;
  struct Check {
    std::string_view column;
    std::string* expression;
    std::string_view fallback;
  };
  const Check checks[] = {
      {"source_path", &columns.source_path, "'' AS source_path"},
      {"cache_read_tokens", &columns.cache_read, "0 AS cache_read_tokens"},
      {"cache_creation_tokens", &columns.cache_creation, "0 AS cache_creation_tokens"},
      {"message_count", &columns.message_count,
       "(SELECT COUNT(*) FROM messages WHERE messages.agent = sessions.agent "
       "AND messages.session_id = sessions.id) AS message_count"},
  };
  for (const auto& check : checks) {
    auto has = table_has_column(connection, "sessions", check.column);
    if (!has.ok()) return make_err(std::move(has).error());
    if (!*has) *check.expression = check.fallback;
  }
  return columns;
}

// The named patterns of the statement, each bound once.
struct Patterns {
  std::string p;  // like_pattern
  std::optional<std::string> q, m, j, f, s, t, r;
};

Patterns bind_patterns(const SearchQuerySpec& spec, Parameters& params) {
  Patterns out;
  out.p = params.add(spec.like_pattern);
  if (spec.fts_query) out.q = params.add(*spec.fts_query);
  if (spec.model_filter) out.m = params.add(like_pattern_of(*spec.model_filter));
  if (spec.project_filter) out.j = params.add(like_pattern_of(*spec.project_filter));
  if (spec.file_filter) out.f = params.add(like_pattern_of(*spec.file_filter));
  if (spec.source_filter) out.s = params.add(like_pattern_of(*spec.source_filter));
  if (spec.tool_filter) {
    out.t = params.add(like_pattern_of(*spec.tool_filter));
    out.r = params.add(*spec.tool_filter);
  }
  return out;
}

std::string where_clause(const SearchQuerySpec& spec, const Patterns& k, Parameters& params) {
  constexpr std::string_view kSessionMessages =
      "EXISTS (SELECT 1 FROM messages WHERE messages.agent = sessions.agent AND "
      "messages.session_id = sessions.id AND ";
  std::vector<std::string> filters;
  if (spec.agent_filter)
    if (auto agent_slug = agent_slug_for_filter(*spec.agent_filter))
      filters.push_back("sessions.agent = " + params.add(*agent_slug));
  if (k.m) filters.push_back("sessions.model LIKE " + *k.m);
  if (k.j) filters.push_back("sessions.project_id LIKE " + *k.j);
  if (k.f)
    filters.push_back("(COALESCE(sessions.source_path, '') LIKE " + *k.f + " OR " +
                      std::string(kSessionMessages) + "messages.text LIKE " + *k.f + "))");
  if (k.s) filters.push_back("COALESCE(sessions.source_path, '') LIKE " + *k.s);
  if (k.t)
    filters.push_back(std::string(kSessionMessages) + "(COALESCE(messages.tool_name, '') LIKE " +
                      *k.t + " OR messages.text LIKE " + *k.t + "))");
  if (!spec.identifier_terms.empty()) {
    // Any term in any of these fields or messages: each text is read once
    // for all terms.
    const std::string any = kAnyIdentifierTerm;
    filters.push_back("(" + any + "(COALESCE(sessions.title, '')) OR " + any +
                      "(COALESCE(sessions.project_id, '')) OR " + any +
                      "(COALESCE(sessions.source_path, '')) OR " + any +
                      "(COALESCE(sessions.summary, '')) OR " + std::string(kSessionMessages) + any +
                      "(messages.text)))");
  }
  if (filters.empty()) return "";
  return " WHERE " + text::join(filters, " AND ");
}

// The session's row as the row mapper reads it, then its place in the
// title / source / project order of the query text.
std::string session_select_list(const SessionColumns& c, const Patterns& k) {
  return "sessions.agent AS agent, sessions.id AS id, sessions.project_id AS project_id, "
         "sessions.title AS title, sessions.created_at_ms AS created_at_ms, "
         "sessions.updated_at_ms AS updated_at_ms, sessions.model AS model, "
         "sessions.input_tokens AS input_tokens, sessions.output_tokens AS output_tokens, " +
         c.cache_read + ", " + c.cache_creation + ", " + c.message_count +
         ", (SELECT COUNT(*) FROM messages WHERE messages.agent = sessions.agent AND "
         "messages.session_id = sessions.id AND messages.role = 'tool') AS tool_call_count, " +
         c.source_path + ", sessions.summary AS summary, CASE WHEN sessions.title LIKE " + k.p +
         " THEN 0 WHEN sessions.source_path LIKE " + k.p +
         " THEN 1 WHEN sessions.project_id LIKE " + k.p + " THEN 2 ELSE 3 END AS query_class";
}

constexpr std::string_view kSessionColumnNames =
    "agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens, "
    "output_tokens, cache_read_tokens, cache_creation_tokens, message_count, tool_call_count, "
    "source_path, summary, query_class";

// Session-hit arm, tested on the full-text row's own columns.
std::string session_arm_expression(const Patterns& k) {
  std::string out = "CASE";
  if (k.s) out += " WHEN session_fts.source_path LIKE " + *k.s + " THEN 0";
  out += " WHEN session_fts.title LIKE " + k.p + " THEN 1 WHEN session_fts.source_path LIKE " +
         k.p + " THEN 2 WHEN session_fts.project_id LIKE " + k.p +
         " THEN 3 WHEN session_fts.model LIKE " + k.p + " THEN 4 WHEN session_fts.summary LIKE " +
         k.p + " THEN 5 ELSE 6 END";
  return out;
}

bool file_arm_enabled(const SearchQuerySpec& spec) {
  if (spec.file_filter && looks_like_query_file_term(*spec.file_filter)) return true;
  for (const auto& term : spec.terms)
    if (looks_like_query_file_term(term)) return true;
  return false;
}

// Kind of a message hit, tested on the message_fts row.
std::string message_kind_expression(const SearchQuerySpec& spec, const Patterns& k) {
  std::string out = "CASE";
  if (k.t)
    out += " WHEN message_fts.tool_name LIKE " + *k.t + " OR message_fts.text LIKE " + *k.t +
           " THEN 'tool'";
  out += " WHEN message_fts.tool_name LIKE " + k.p + " THEN 'tool' WHEN ";
  bool first = true;
  for (auto word : kCommandWords) {
    // The text starts with the command, or holds it after a backtick or a
    // shell prompt.
    for (std::string_view form : {"'%s %'", "'%`%s %'", "'%$ %s %'"}) {
      if (!first) out += " OR ";
      first = false;
      std::string pattern(form);
      pattern.replace(pattern.find("%s"), 2, word);
      out += "message_fts.text LIKE " + pattern;
    }
  }
  out += " THEN 'command' WHEN ";
  out += kErrorConditions;
  out += " THEN 'error'";
  if (file_arm_enabled(spec)) {
    out += " WHEN ";
    out += kFileConditions;
    out += " THEN 'file'";
  }
  out += " ELSE 'message' END";
  return out;
}

// Tool hits straight from the stored messages, when a tool filter is set:
// they also hold every other term (but the tool name itself) somewhere.
std::string tool_candidates(const SearchQuerySpec& spec, const Patterns& k) {
  std::string out = " UNION ALL SELECT " + std::to_string(kToolArm) +
                    " AS arm, rowid AS hit_rowid, agent, session_id, 0.0 AS rank FROM messages "
                    "WHERE (COALESCE(tool_name, '') LIKE " +
                    *k.t + " OR text LIKE " + *k.t + ")";
  if (!tool_hit_patterns(spec).empty())
    out += " AND " + std::string(kAllToolTerms) + "(COALESCE(tool_name, ''), text)";
  return out;
}

// Candidates are gathered narrow, the best of each session kept, and only
// then are the winners' rows revisited for snippet, kind and detail. The
// revisit is one pass over each full-text table's hits that tests membership
// in the winners (the "+" keeps that test out of the table's own plan, which
// would re-run the match once per winner) and joins the session by its key.
struct StatementParts {
  std::string ctes;  // common table expressions before `found`, with a trailing ", "
  std::string found;
  bool materialize_found = false;
};

StatementParts full_text_statement(const SearchQuerySpec& spec, const SessionColumns& columns,
                                   const Patterns& k, Parameters& params) {
  const std::string& q = *k.q;
  const std::string snippet_args(kSnippetArgs);
  std::string candidates =
      "candidates AS (SELECT " + session_arm_expression(k) +
      " AS arm, rowid AS hit_rowid, agent, session_id, rank FROM session_fts WHERE session_fts "
      "MATCH " +
      q + " UNION ALL SELECT " + std::to_string(kMessageArm) +
      " AS arm, rowid AS hit_rowid, agent, session_id, rank FROM message_fts WHERE message_fts "
      "MATCH " +
      q + (k.t ? tool_candidates(spec, k) : "") + ")";
  std::string ranked =
      "ranked AS (SELECT arm, hit_rowid, agent, session_id, ROW_NUMBER() OVER (PARTITION BY "
      "agent, session_id ORDER BY " +
      std::string(kWeightOfArm) + " ASC, rank ASC) AS row_number FROM candidates)";
  std::string winners =
      "winners AS MATERIALIZED (SELECT ranked.arm AS arm, ranked.hit_rowid AS hit_rowid FROM "
      "ranked JOIN sessions ON sessions.agent = ranked.agent AND sessions.id = "
      "ranked.session_id AND ranked.row_number = 1" +
      where_clause(spec, k, params) + ")";

  const std::string session_list = session_select_list(columns, k);
  std::string session_hits =
      "SELECT " + std::string(kSessionColumnNames) + ", " + std::string(kWeightOfArm) +
      ", best_rank, search_snippet, CASE arm WHEN 0 THEN 'source' WHEN 1 THEN 'title' WHEN 2 THEN "
      "'source' WHEN 3 THEN 'project' WHEN 4 THEN 'model' WHEN 5 THEN 'summary' ELSE 'message' "
      "END, CASE arm WHEN 1 THEN hit_title WHEN 3 THEN hit_project WHEN 4 THEN hit_model WHEN 5 "
      "THEN hit_summary ELSE hit_source END, arm = 6 FROM (SELECT " +
      session_list + ", " + session_arm_expression(k) +
      " AS arm, session_fts.rank AS best_rank, snippet(session_fts, " + snippet_args +
      ") AS search_snippet, session_fts.title AS hit_title, session_fts.project_id AS "
      "hit_project, session_fts.model AS hit_model, session_fts.summary AS hit_summary, "
      "session_fts.source_path AS hit_source FROM session_fts CROSS JOIN sessions ON "
      "sessions.agent = session_fts.agent AND sessions.id = session_fts.session_id WHERE "
      "session_fts MATCH " +
      q + " AND +session_fts.rowid IN (SELECT hit_rowid FROM winners WHERE arm <= 6))";
  std::string message_hits =
      "SELECT " + session_list + ", 15, message_fts.rank, snippet(message_fts, " + snippet_args +
      "), " + message_kind_expression(spec, k) +
      ", NULL, 1 FROM message_fts CROSS JOIN sessions ON sessions.agent = message_fts.agent AND "
      "sessions.id = message_fts.session_id WHERE message_fts MATCH " +
      q + " AND +message_fts.rowid IN (SELECT hit_rowid FROM winners WHERE arm = 7)";
  std::string tool_hits = k.t ? " UNION ALL SELECT " + session_list +
                                    ", 3, 0.0, hit.text, 'tool', " + *k.r +
                                    ", 0 FROM winners CROSS JOIN messages AS hit ON hit.rowid = "
                                    "winners.hit_rowid CROSS JOIN sessions ON sessions.agent = "
                                    "hit.agent AND sessions.id = hit.session_id WHERE "
                                    "winners.arm = " +
                                    std::to_string(kToolArm)
                              : "";

  // Materialised so that a snippet shown as both snippet and detail is made
  // once.
  return {candidates + ", " + ranked + ", " + winners + ", ",
          "SELECT * FROM (" + session_hits + ") UNION ALL " + message_hits + tool_hits, true};
}

// Without full-text terms every session is a candidate and the filters decide.
StatementParts substring_statement(const SearchQuerySpec& spec, const SessionColumns& columns,
                                   const Patterns& k, Parameters& params) {
  auto arms = [&](std::string_view title, std::string_view source, std::string_view project,
                  std::string_view model, std::string_view summary) {
    return "CASE WHEN sessions.title LIKE " + k.p + " THEN " + std::string(title) +
           " WHEN sessions.source_path LIKE " + k.p + " THEN " + std::string(source) +
           " WHEN sessions.project_id LIKE " + k.p + " THEN " + std::string(project) +
           " WHEN sessions.model LIKE " + k.p + " THEN " + std::string(model) +
           " WHEN sessions.summary LIKE " + k.p + " THEN " + std::string(summary) + " ELSE " +
           std::string(summary) + " END";
  };
  return {"", "SELECT " + session_select_list(columns, k) + ", 25, 0.0, sessions.summary, " +
                  arms("'title'", "'source'", "'project'", "'model'", "'summary'") + ", " +
                  arms("sessions.title", "sessions.source_path", "sessions.project_id",
                       "sessions.model", "sessions.summary") +
                  ", 0 FROM sessions" + where_clause(spec, k, params)};
}

std::string search_statement(const SearchQuerySpec& spec, const SessionColumns& columns,
                             Parameters& params) {
  Patterns k = bind_patterns(spec, params);
  StatementParts parts = spec.fts_query ? full_text_statement(spec, columns, k, params)
                                        : substring_statement(spec, columns, k, params);
  return "WITH " + parts.ctes + "found(" + std::string(kSessionColumnNames) +
         ", match_weight, best_rank, search_snippet, search_match_kind, fixed_detail, "
         "detail_is_snippet) AS " +
         (parts.materialize_found ? "MATERIALIZED " : "") + "(" + parts.found +
         ") SELECT agent, id, project_id, title, created_at_ms, updated_at_ms, model, "
         "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, message_count, "
         "tool_call_count, source_path, summary, search_snippet, search_match_kind, CASE WHEN "
         "detail_is_snippet THEN search_snippet ELSE fixed_detail END FROM found ORDER BY "
         "query_class ASC, match_weight ASC, best_rank ASC, updated_at_ms DESC, id DESC";
}

}  // namespace

bool looks_like_query_file_term(std::string_view term) {
  auto trimmable = [](char c) {
    return c != '.' && ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') ||
                        (c >= '[' && c <= '`') || (c >= '{' && c <= '~'));
  };
  while (!term.empty() && trimmable(term.front())) term.remove_prefix(1);
  while (!term.empty() && trimmable(term.back())) term.remove_suffix(1);
  if (term.empty()) return false;
  std::string lowered = text::ascii_lowercase(term);
  if (lowered.find('/') != std::string::npos) return true;
  for (std::string_view ext : {".swift", ".rs", ".ts", ".tsx", ".js", ".json", ".md"})
    if (lowered.size() >= ext.size() &&
        lowered.compare(lowered.size() - ext.size(), ext.size(), ext) == 0)
      return true;
  return false;
}

db::SqliteResult<std::vector<models::AgentSession>> search_index_with_spec(
    const std::filesystem::path& index_path, const SearchQuerySpec& spec) {
  // Declared before the connection: its functions use them until it closes.
  const TermMatcher identifier_terms(identifier_patterns(spec));
  const TermMatcher tool_terms(tool_hit_patterns(spec));
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // The ranking sorts every hit; keep its scratch tables off the disk.
  (void)connection->execute("PRAGMA temp_store = MEMORY");
  if (auto r = register_any_term_function(*connection, kAnyIdentifierTerm, identifier_terms);
      !r.ok())
    return make_err(std::move(r).error());
  if (auto r = register_all_terms_function(*connection, kAllToolTerms, tool_terms); !r.ok())
    return make_err(std::move(r).error());
  auto columns = session_columns(*connection);
  if (!columns.ok()) return make_err(std::move(columns).error());
  Parameters params;
  std::string sql = search_statement(spec, *columns, params);
  auto statement = connection->prepare(sql);
  if (!statement.ok()) return make_err(std::move(statement).error());
  if (auto bound = params.bind(*statement); !bound.ok()) return make_err(std::move(bound).error());
  return read_sessions_from_statement(*connection, std::move(statement).value());
}

}  // namespace tamsel::persistent_index
