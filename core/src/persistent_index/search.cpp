#include "persistent_index/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "persistent_index/index_file.h"
#include "persistent_index/many_hit_snippet.h"
#include "persistent_index/message_match.h"
#include "persistent_index/read_index.h"
#include "persistent_index/schema.h"
#include "persistent_index/search_query.h"
#include "persistent_index/term_match.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/word_fold.h"

// Every value taken from the query is a bound parameter or the data of a function the statement
// calls (term_match.h); never part of the statement's text.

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
  // A message holding the words only with the middle of a long output, which
  // its text keeps the ends of: after every message holding them in its
  // text, so the order of those stays as it is.
  kOutputArm = 9,
};

constexpr std::string_view kWeightOfArm =
    "CASE arm WHEN 0 THEN 4 WHEN 1 THEN 5 WHEN 5 THEN 18 WHEN 6 THEN 20 WHEN 7 THEN 15 "
    "WHEN 8 THEN 3 WHEN 9 THEN 16 ELSE 10 END";

constexpr std::array<std::string_view, 11> kCommandWords = {
    "cargo", "swift", "xcodebuild", "pnpm", "npm", "yarn", "bun", "git", "rg", "sed", "curl"};

// The LIKE patterns that make a message hit an error or a file hit, tested on
// its text.
constexpr std::array<std::string_view, 8> kErrorPatterns = {
    "error:%",     "% error:%",           "%failed%",          "%exception%", "%panic%",
    "%not found%", "%permission denied%", "%does not contain%"};

constexpr std::array<std::string_view, 7> kFilePatterns = {"%.swift%", "%.rs%",   "%.ts%", "%.tsx%",
                                                           "%.js%",    "%.json%", "%.md%"};

// SQLite's snippet of a hit, or for a row with many hits one from its first
// hits only (many_hit_snippet.h): snippet() alone costs the square of the hits.
std::string snippet_of(std::string_view table) {
  const std::string name(table);
  return "COALESCE(" + std::string(kManyHitSnippet) + "(" + name + "), snippet(" + name +
         ", -1, '', '', '...', 18))";
}

// Numbered parameters: each value is bound once and may be used many times.
class Parameters {
 public:
  std::string add(std::string_view value) {
    // A quoted literal would have lost its NUL characters; so does the value.
    values_.push_back(Value{false, 0, text::without_nul(value)});
    return "?" + std::to_string(values_.size());
  }

  std::string add_integer(std::int64_t value) {
    values_.push_back(Value{true, value, {}});
    return "?" + std::to_string(values_.size());
  }

  // A value added for a clause the statement's shape left out is not bound:
  // binding past the highest number the text names is an error that would
  // fail the whole search (a tool filter whose pattern only the full-text
  // shape uses, searched on one connection).
  db::SqliteResult<Unit> bind(db::SqliteStatement& statement) const {
    const std::size_t named = static_cast<std::size_t>(std::max(0, statement.parameter_count()));
    for (std::size_t i = 0; i < values_.size() && i < named; ++i) {
      const int index = static_cast<int>(i + 1);
      auto bound = values_[i].is_integer ? statement.bind_int64(index, values_[i].integer)
                                         : statement.bind_text(index, values_[i].text);
      if (!bound.ok()) return bound;
    }
    return Unit{};
  }

 private:
  struct Value {
    bool is_integer = false;
    std::int64_t integer = 0;
    std::string text;
  };
  std::vector<Value> values_;
};

// The functions through which the statement tests many terms in one pass
// over each text (term_match.h).
constexpr const char* kAnyIdentifierTerm = "any_identifier_term";
// The same for a message's tool name and text, in one call per message.
constexpr const char* kAnyIdentifierTermInMessage = "any_identifier_term_in_message";
constexpr const char* kAllToolTerms = "all_tool_terms";
constexpr const char* kAllRequiredTerms = "all_required_terms";
constexpr const char* kSessionHoldsRequiredTerms = "session_holds_required_terms";
// Whether a field holds a filter's value, "%" and "_" wildcards as in LIKE,
// both compared as folded text (text/word_fold.h): a path stored decomposed,
// as macOS writes names, is found by its name typed composed, and the
// reverse.
constexpr const char* kModelFilterIn = "model_filter_in";
constexpr const char* kProjectFilterIn = "project_filter_in";
constexpr const char* kFileFilterIn = "file_filter_in";
constexpr const char* kSourceFilterIn = "source_filter_in";
// The same for the tool filter in a message's tool name or text, in one call
// per message.
constexpr const char* kToolPatternIn = "tool_pattern_in";
// A message hit's kind (MessageKinds).
constexpr const char* kMessageMatchKind = "message_match_kind";
// Whether a session's field holds every word of the query (the query's
// words, each found as the substring pass finds it): such a field names the
// hit, a title first.
constexpr const char* kHoldsQueryWords = "holds_query_words";

// The substring pass's message hit: how many of the words the pass asks for
// a message holds (its tool name too), and the best message's kind and
// snippet, joined by U+001F.
constexpr const char* kMessageWordsHeld = "message_words_held";
constexpr const char* kMessageHit = "message_hit";
// A field holding the query, cut around the query's words.
constexpr const char* kQuerySnippet = "query_snippet";

std::string holds_query(std::string_view field) {
  return std::string(kHoldsQueryWords) + "(" + std::string(field) + ")";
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
  // Where a message hit's session is read: the stored row's key alone, or,
  // where the messages' table keeps its own copy (an index the last release
  // wrote, until its first refresh makes the table again), the table itself,
  // whose rowids need not be the stored rows'.
  std::string message_keys = "(SELECT rowid, agent, session_id FROM messages)";
  // Whether the file indexes the words of long outputs (an index an earlier
  // build wrote does not until it is opened for a write).
  bool outputs = false;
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
  auto own_copy =
      connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'message_fts_content'");
  if (!own_copy.ok()) return make_err(std::move(own_copy).error());
  auto step = own_copy->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step == db::StepResult::Row)
    columns.message_keys = "(SELECT rowid, agent, session_id FROM message_fts)";
  auto output_table = connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'output_fts'");
  if (!output_table.ok()) return make_err(std::move(output_table).error());
  auto has_table = output_table->step();
  if (!has_table.ok()) return make_err(std::move(has_table).error());
  columns.outputs = *has_table == db::StepResult::Row;
  return columns;
}

// The hits of the output words' table, as candidates: the stored message
// whose row it is (a row no message has finds nothing), with the table's
// rank. `range` limits the table's rowids when given.
std::string output_candidates(const SearchQuerySpec& spec, Parameters& params,
                              const std::string& range = {}) {
  const std::string q = params.add(output_words_query(*spec.fts_query));
  return "SELECT " + std::to_string(kOutputArm) +
         " AS arm, hit.rowid AS hit_rowid, hit.agent AS agent, hit.session_id AS session_id, "
         "output_fts.rank AS rank FROM output_fts CROSS JOIN outputs ON outputs.id = "
         "output_fts.rowid CROSS JOIN messages AS hit ON hit.agent = outputs.agent AND "
         "hit.session_id = outputs.session_id AND hit.id = outputs.message_id WHERE output_fts "
         "MATCH " +
         q + range;
}

// The snippet of a hit in the middle of a long output, which the stored text
// does not hold: the message's first line, then the query's words between
// the marks the text shows where it was cut.
std::string output_snippet(const SearchQuerySpec& spec, Parameters& params) {
  const std::string head = "substr(hit.text, 1, 80)";
  const std::string line_end = "instr(" + head + ", char(10))";
  return "rtrim(CASE WHEN " + line_end + " > 0 THEN substr(hit.text, 1, " + line_end +
         " - 1) ELSE " + head + " END) || " +
         params.add(std::string(" […] ") + spec.query_text + " […]");
}

// The statement's parameters, each bound once, and which filters it tests.
// A filter's value is compared by its function (SearchMatchers below), not
// bound: a parameter the statement never names cannot be bound.
struct Patterns {
  std::optional<std::string> q, r;
  bool m = false, j = false, f = false, s = false, t = false;
};

Patterns bind_patterns(const SearchQuerySpec& spec, Parameters& params) {
  Patterns out;
  if (spec.fts_query) out.q = params.add(*spec.fts_query);
  out.m = spec.model_filter.has_value();
  out.j = spec.project_filter.has_value();
  out.f = spec.file_filter.has_value();
  out.s = spec.source_filter.has_value();
  if (spec.tool_filter) {
    out.t = true;
    out.r = params.add(*spec.tool_filter);
  }
  return out;
}

std::vector<std::string> session_filters(const SearchQuerySpec& spec, const Patterns& k,
                                         Parameters& params) {
  constexpr std::string_view kSessionMessages =
      "EXISTS (SELECT 1 FROM messages WHERE messages.agent = sessions.agent AND "
      "messages.session_id = sessions.id AND ";
  std::vector<std::string> filters;
  if (spec.agent_filter)
    if (auto agent_slug = agent_slug_for_filter(*spec.agent_filter))
      filters.push_back("sessions.agent = " + params.add(*agent_slug));
  const std::string file = kFileFilterIn;
  if (k.m) filters.push_back(std::string(kModelFilterIn) + "(sessions.model)");
  if (k.j) filters.push_back(std::string(kProjectFilterIn) + "(sessions.project_id)");
  if (k.f)
    filters.push_back("(" + file + "(COALESCE(sessions.source_path, '')) OR " +
                      std::string(kSessionMessages) + file + "(messages.text)))");
  if (k.s) filters.push_back(std::string(kSourceFilterIn) + "(COALESCE(sessions.source_path, ''))");
  if (k.t)
    filters.push_back(std::string(kSessionMessages) + kToolPatternIn +
                      "(COALESCE(messages.tool_name, ''), messages.text))");
  // The substring pass looks where the full-text pass looks: the session's
  // own fields and each message's text and tool name. The session's search
  // text is made of these same texts (project, source, summary, tool names,
  // words and lines of the messages), so it holds nothing more to find.
  constexpr std::string_view kFields =
      "COALESCE(sessions.title, ''), COALESCE(sessions.project_id, ''), "
      "COALESCE(sessions.source_path, ''), COALESCE(sessions.summary, ''), "
      "COALESCE(sessions.model, '')";
  if (!spec.identifier_terms.empty()) {
    // Any term in any of these fields or messages: each text is read once
    // for all terms.
    const std::string any = kAnyIdentifierTerm;
    filters.push_back("(" + any + "(COALESCE(sessions.title, '')) OR " + any +
                      "(COALESCE(sessions.project_id, '')) OR " + any +
                      "(COALESCE(sessions.source_path, '')) OR " + any +
                      "(COALESCE(sessions.summary, '')) OR " + any +
                      "(COALESCE(sessions.model, '')) OR " + std::string(kSessionMessages) +
                      kAnyIdentifierTermInMessage +
                      "(messages.tool_name, messages.text)) OR sessions.rowid IN (SELECT "
                      "session_rowid FROM temp.middle_words))");
  }
  if (!spec.required_terms.empty()) {
    // The fields alone first; else the messages, each read once for all
    // terms, with the fields given along.
    const std::string fields(kFields);
    filters.push_back("(" + std::string(kAllRequiredTerms) + "(" + fields + ") OR (SELECT " +
                      kSessionHoldsRequiredTerms + "(held.text, held.tool_name, " + fields +
                      ") FROM (SELECT messages.text AS text, COALESCE(messages.tool_name, '') AS "
                      "tool_name FROM messages WHERE messages.agent = sessions.agent AND "
                      "messages.session_id = sessions.id UNION ALL SELECT word, '' FROM "
                      "temp.middle_words WHERE session_rowid = sessions.rowid) AS held))");
  }
  return filters;
}

std::vector<std::string> with_first(const std::string& first, std::vector<std::string> rest) {
  rest.insert(rest.begin(), first);
  return rest;
}

std::string where_clause(const SearchQuerySpec& spec, const Patterns& k, Parameters& params) {
  auto filters = session_filters(spec, k, params);
  if (filters.empty()) return "";
  return " WHERE " + text::join(filters, " AND ");
}

// The session's row as the row mapper reads it, then its place in the
// title / source / project order of the query text.
std::string session_select_list(const SessionColumns& c, const Patterns&) {
  return "sessions.agent AS agent, sessions.id AS id, sessions.project_id AS project_id, "
         "sessions.title AS title, sessions.created_at_ms AS created_at_ms, "
         "sessions.updated_at_ms AS updated_at_ms, sessions.model AS model, "
         "sessions.input_tokens AS input_tokens, sessions.output_tokens AS output_tokens, " +
         c.cache_read + ", " + c.cache_creation + ", " + c.message_count + ", " +
         std::string(tool_call_count_sql()) + " AS tool_call_count, " + c.source_path +
         ", sessions.summary AS summary, CASE WHEN " + holds_query("sessions.title") +
         " THEN 0 WHEN " + holds_query("sessions.source_path") + " THEN 1 WHEN " +
         holds_query("sessions.project_id") + " THEN 2 ELSE 3 END AS query_class";
}

constexpr std::string_view kSessionColumnNames =
    "agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens, "
    "output_tokens, cache_read_tokens, cache_creation_tokens, message_count, tool_call_count, "
    "source_path, summary, query_class";

// Session-hit arm, tested on the full-text row's own columns.
std::string session_arm_expression(const Patterns& k, std::string_view table = "session_fts.") {
  auto column = [&](std::string_view name) { return std::string(table) + std::string(name); };
  std::string out = "CASE";
  if (k.s)
    out += " WHEN " + std::string(kSourceFilterIn) + "(" + column("source_path") + ") THEN 0";
  out += " WHEN " + holds_query(column("title")) + " THEN 1 WHEN " +
         holds_query(column("source_path")) + " THEN 2 WHEN " + holds_query(column("project_id")) +
         " THEN 3 WHEN " + holds_query(column("model")) + " THEN 4 WHEN " +
         holds_query(column("summary")) + " THEN 5 ELSE 6 END";
  return out;
}

bool file_arm_enabled(const SearchQuerySpec& spec) {
  if (spec.file_filter && looks_like_query_file_term(*spec.file_filter)) return true;
  for (const auto& term : spec.terms)
    if (looks_like_query_file_term(term)) return true;
  return false;
}

// Kind of a message hit, tested on the message_fts row (MessageKinds).
std::string message_kind_expression() {
  return std::string(kMessageMatchKind) + "(message_fts.tool_name, message_fts.text)";
}

// A session hit's kind, detail and whether the detail is the snippet, from
// its arm and the fields below.
constexpr std::string_view kSessionHitKindAndDetail =
    "CASE arm WHEN 0 THEN 'source' WHEN 1 THEN 'title' WHEN 2 THEN 'source' WHEN 3 THEN "
    "'project' WHEN 4 THEN 'model' WHEN 5 THEN 'summary' ELSE 'message' END, CASE arm WHEN 1 "
    "THEN hit_title WHEN 3 THEN hit_project WHEN 4 THEN hit_model WHEN 5 THEN hit_summary ELSE "
    "hit_source END, arm = 6";

// The kind and detail a found row is listed with. A title holding the query
// names the hit whatever hit the session best (a message holding it as a
// word, or the title's words inside longer text): only the tool and source
// filters' own hits (weights 3 and 4) come before a title.
constexpr std::string_view kKindAndDetail =
    "CASE WHEN query_class = 0 AND match_weight > 5 THEN 'title' ELSE search_match_kind END, "
    "CASE WHEN query_class = 0 AND match_weight > 5 THEN title WHEN detail_is_snippet THEN "
    "search_snippet ELSE fixed_detail END";

constexpr std::string_view kSessionHitFields =
    "session_fts.title AS hit_title, session_fts.project_id AS hit_project, session_fts.model AS "
    "hit_model, session_fts.summary AS hit_summary, session_fts.source_path AS hit_source";

// The tool filter as the one term of a matcher (what its LIKE pattern holds
// between the two "%").
std::vector<std::string> tool_filter_term(const SearchQuerySpec& spec) {
  if (!spec.tool_filter) return {};
  return {text::without_nul(text::ascii_lowercase(*spec.tool_filter))};
}

// A message hit's kind, worked out in C++ from one copy of the text: as
// LIKE tests in the statement, every mention of the text through the
// full-text table copied the whole text again, some forty times a message.
class MessageKinds {
 public:
  explicit MessageKinds(const SearchQuerySpec& spec)
      : query_text_(text::folded_text(text::without_nul(spec.query_text))),
        file_arm_(file_arm_enabled(spec)),
        commands_(command_patterns()),
        errors_(std::vector<std::string>(kErrorPatterns.begin(), kErrorPatterns.end())),
        files_(std::vector<std::string>(kFilePatterns.begin(), kFilePatterns.end())),
        tool_filter_(tool_filter_term(spec), TermMatcher::Compare::FoldedText) {}

  // Absent values are NULL (or blobs, which LIKE never matches in this
  // build of SQLite): no test on them holds. The query's text is compared
  // as folded text, as the filters are, but as typed: its words hold no
  // wildcards.
  std::string_view kind(std::optional<std::string_view> tool_name,
                        std::optional<std::string_view> text) const {
    // The tool filter's own matcher: a message it passes is its hit.
    if (!tool_filter_.empty() &&
        ((tool_name && tool_filter_.any_in(*tool_name)) || (text && tool_filter_.any_in(*text))))
      return "tool";
    if (tool_name && text::folded_text(*tool_name).find(query_text_) != std::string::npos)
      return "tool";
    if (text && commands_.any(*text)) return "command";
    if (text && errors_.any(*text)) return "error";
    if (file_arm_ && text && files_.any(*text)) return "file";
    return "message";
  }

 private:
  // LIKE patterns tested together: "%term%" in one pass over the text for
  // all of them, the others one by one.
  class PatternGroup {
   public:
    explicit PatternGroup(const std::vector<std::string>& patterns)
        : contained_(contained_terms(patterns)) {
      for (const auto& pattern : patterns)
        if (!contained_term(pattern)) others_.push_back(pattern);
    }
    bool any(std::string_view text) const {
      for (const auto& pattern : others_)
        if (like_matches(pattern, text)) return true;
      return contained_.any_in(text);
    }

   private:
    static std::optional<std::string> contained_term(std::string_view pattern) {
      if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%')
        return std::nullopt;
      std::string_view inner = pattern.substr(1, pattern.size() - 2);
      if (inner.find_first_of("%_") != std::string_view::npos) return std::nullopt;
      return std::string(inner);
    }
    static std::vector<std::string> contained_terms(const std::vector<std::string>& patterns) {
      std::vector<std::string> out;
      for (const auto& pattern : patterns)
        if (auto term = contained_term(pattern)) out.push_back(*term);
      return out;
    }
    TermMatcher contained_;
    std::vector<std::string> others_;
  };

  static std::vector<std::string> command_patterns() {
    std::vector<std::string> out;
    for (auto word : kCommandWords)
      for (std::string_view form : {"%s %", "%`%s %", "%$ %s %"}) {
        std::string pattern(form);
        pattern.replace(pattern.find("%s"), 2, word);
        out.push_back(pattern);
      }
    return out;
  }

  std::string query_text_;
  bool file_arm_;
  PatternGroup commands_, errors_, files_;
  TermMatcher tool_filter_;
};

// A value as LIKE reads it: text up to its first NUL; none for NULL and blobs.
std::optional<std::string_view> like_operand(sqlite3_value* value) {
  const int type = sqlite3_value_type(value);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (!p) return std::nullopt;
  return std::string_view(p, std::strlen(p));
}

void all_required_terms_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  TermMatcher::FoundSoFar found(*matcher);
  bool all = matcher->empty();
  for (int i = 0; i < argc && !all; ++i) all = found.add(like_operand(argv[i]).value_or(""));
  sqlite3_result_int(context, all ? 1 : 0);
}

// NULL and blobs hold nothing.
void holds_query_words_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  const auto operand = like_operand(argv[0]);
  sqlite3_result_int(context, operand && matcher->all_in({*operand}) ? 1 : 0);
}

void message_match_kind_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* kinds = static_cast<const MessageKinds*>(sqlite3_user_data(context));
  const std::string_view kind = kinds->kind(like_operand(argv[0]), like_operand(argv[1]));
  sqlite3_result_text(context, kind.data(), static_cast<int>(kind.size()), SQLITE_STATIC);
}

// Whether any term of the matcher occurs in either of two texts (NULL and
// blobs hold none).
void any_term_in_either_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* matcher = static_cast<const TermMatcher*>(sqlite3_user_data(context));
  bool found = false;
  for (int i = 0; i < 2 && !found; ++i)
    if (auto operand = like_operand(argv[i])) found = matcher->any_in(*operand);
  sqlite3_result_int(context, found ? 1 : 0);
}

// Tool hits straight from the stored messages, when a tool filter is set:
// they also hold every other word of the query, as a word or inside longer
// text, in the tool name or the text.
std::string tool_candidates(const SearchQuerySpec& spec) {
  std::string out = " UNION ALL SELECT " + std::to_string(kToolArm) +
                    " AS arm, rowid AS hit_rowid, agent, session_id, 0.0 AS rank FROM messages "
                    "WHERE " +
                    std::string(kToolPatternIn) + "(COALESCE(tool_name, ''), text)";
  if (!spec.tool_words.empty())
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
  std::string candidates =
      "candidates AS (SELECT " + session_arm_expression(k) +
      " AS arm, rowid AS hit_rowid, agent, session_id, rank FROM session_fts WHERE session_fts "
      "MATCH " +
      q + " UNION ALL SELECT " + std::to_string(kMessageArm) +
      " AS arm, message_fts.rowid AS hit_rowid, content.agent, content.session_id, "
      "message_fts.rank FROM message_fts CROSS JOIN " +
      columns.message_keys +
      " AS content ON content.rowid = message_fts.rowid WHERE message_fts MATCH " + q +
      (k.t ? tool_candidates(spec) : "") +
      (columns.outputs ? " UNION ALL " + output_candidates(spec, params) : "") + ")";
  std::string ranked =
      "ranked AS (SELECT arm, hit_rowid, agent, session_id, rank, ROW_NUMBER() OVER (PARTITION "
      "BY agent, session_id ORDER BY " +
      std::string(kWeightOfArm) + " ASC, rank ASC) AS row_number FROM candidates)";
  std::string winners =
      "winners AS MATERIALIZED (SELECT ranked.arm AS arm, ranked.hit_rowid AS hit_rowid, "
      "ranked.rank AS rank FROM ranked JOIN sessions ON sessions.agent = ranked.agent AND sessions.id = "
      "ranked.session_id AND ranked.row_number = 1" +
      where_clause(spec, k, params) + ")";

  const std::string session_list = session_select_list(columns, k);
  std::string session_hits =
      "SELECT " + std::string(kSessionColumnNames) + ", " + std::string(kWeightOfArm) +
      ", best_rank, search_snippet, " + std::string(kSessionHitKindAndDetail) + " FROM (SELECT " +
      session_list + ", " + session_arm_expression(k) + " AS arm, session_fts.rank AS best_rank, " +
      snippet_of("session_fts") + " AS search_snippet, " + std::string(kSessionHitFields) +
      " FROM session_fts CROSS JOIN sessions ON "
      "sessions.agent = session_fts.agent AND sessions.id = session_fts.session_id WHERE "
      "session_fts MATCH " +
      q + " AND +session_fts.rowid IN (SELECT hit_rowid FROM winners WHERE arm <= 6))";
  std::string message_hits =
      "SELECT " + session_list + ", 15, message_fts.rank, " + snippet_of("message_fts") + ", " +
      message_kind_expression() +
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

  std::string output_hits =
      columns.outputs
          ? " UNION ALL SELECT " + session_list + ", 16, winners.rank, " +
                output_snippet(spec, params) + ", " + std::string(kMessageMatchKind) +
                "(hit.tool_name, hit.text), NULL, 1 FROM winners CROSS JOIN messages AS hit ON "
                "hit.rowid = winners.hit_rowid CROSS JOIN sessions ON sessions.agent = hit.agent "
                "AND sessions.id = hit.session_id WHERE winners.arm = " +
                std::to_string(kOutputArm)
          : "";

  // Materialised so that a snippet shown as both snippet and detail is made
  // once.
  return {candidates + ", " + ranked + ", " + winners + ", ",
          "SELECT * FROM (" + session_hits + ") UNION ALL " + message_hits + tool_hits +
              output_hits,
          true};
}

// Without full-text terms every session is a candidate and the filters decide;
// `first_filter` (a range of sessions) goes before them. A hit is named by
// where the query stands, by the weights the full-text pass gives: a field
// holding the query (a title first), else the message holding most of the
// words the pass asked for (the first of them), else the summary. The
// snippet is cut around the words where they stand.
StatementParts substring_statement(const SearchQuerySpec& spec, const SessionColumns& columns,
                                   const Patterns& k, Parameters& params,
                                   const std::string& first_filter = {}) {
  const std::string field_hit = holds_query("sessions.title") + " OR " +
                                holds_query("sessions.source_path") + " OR " +
                                holds_query("sessions.project_id") + " OR " +
                                holds_query("sessions.model");
  const std::string held = std::string(kMessageWordsHeld) + "(messages.tool_name, messages.text)";
  const std::string message_hit =
      "CASE WHEN " + field_hit + " THEN NULL ELSE (SELECT " + kMessageHit +
      "(messages.tool_name, messages.text) FROM messages WHERE messages.agent = sessions.agent "
      "AND messages.session_id = sessions.id AND " +
      held + " > 0 ORDER BY " + held + " DESC, messages.message_order ASC LIMIT 1) END";
  auto arms = [&](std::string_view title, std::string_view source, std::string_view project,
                  std::string_view model, std::string_view message, std::string_view summary,
                  std::string_view otherwise) {
    return "CASE WHEN " + holds_query("title") + " THEN " + std::string(title) + " WHEN " +
           holds_query("source_path") + " THEN " + std::string(source) + " WHEN " +
           holds_query("project_id") + " THEN " + std::string(project) + " WHEN " +
           holds_query("model") + " THEN " + std::string(model) +
           " WHEN message_hit IS NOT NULL THEN " + std::string(message) + " WHEN " +
           holds_query("summary") + " THEN " + std::string(summary) + " ELSE " +
           std::string(otherwise) + " END";
  };
  // Without a word (filters only) every snippet is the summary.
  auto cut = [&](std::string_view field) {
    if (spec.query_words.empty()) return std::string("summary");
    return std::string(kQuerySnippet) + "(" + std::string(field) + ")";
  };
  const std::string message_kind = "substr(message_hit, 1, instr(message_hit, char(31)) - 1)";
  const std::string message_snippet = "substr(message_hit, instr(message_hit, char(31)) + 1)";
  const std::string where =
      first_filter.empty()
          ? where_clause(spec, k, params)
          : " WHERE " + text::join(with_first(first_filter, session_filters(spec, k, params)),
                                   " AND ");
  return {"", "SELECT " + std::string(kSessionColumnNames) + ", 25, 0.0, " +
                  arms(cut("title"), cut("source_path"), cut("project_id"), cut("model"),
                       message_snippet, cut("summary"), "summary") +
                  ", " +
                  arms("'title'", "'source'", "'project'", "'model'", message_kind, "'summary'",
                       "'summary'") +
                  ", " +
                  arms("title", "source_path", "project_id", "model", message_snippet, "summary",
                       "summary") +
                  ", 0 FROM (SELECT " + session_select_list(columns, k) + ", " + message_hit +
                  " AS message_hit FROM sessions" + where + ")"};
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
         "tool_call_count, source_path, summary, search_snippet, " +
         std::string(kKindAndDetail) +
         " FROM found ORDER BY "
         "query_class ASC, match_weight ASC, best_rank ASC, updated_at_ms DESC, id DESC";
}

// ---- The same search on several read-only connections ----------------------
//
// With more than one worker the full-text pass is split in three steps. The
// candidates (rowid, rank and session of every hit) are read over disjoint
// rowid ranges of each table, one range per item on the pool; bm25 takes its
// statistics from the whole table, so a hit's rank is the same in any range.
// The best candidate of each session is then chosen here, as the window in
// the single statement chooses it: least weight, then least rank, the earlier
// candidate (session hits, then message hits, then tool hits, each in rowid
// order) on a tie. Last, snippet, kind and detail are made for the winners
// only, a slice of them per item, and the rows are put in the statement's
// order with a stable sort, the tie order its sorter keeps. The substring
// pass is split over rowid ranges of the sessions the same way.
//
// Every connection reads inside one transaction, and a connection that is
// not part of the search watches `data_version` from before the first of
// them started reading until after the last one did: if another connection
// committed meanwhile, they might not all see the same rows, and the search
// runs on one connection instead.

// A value as SQLite orders it: NULL, then numbers, then text, then blobs.
struct SqlValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

SqlValue column_value(db::SqliteStatement& row, int column) {
  sqlite3_stmt* statement = row.raw();
  SqlValue out;
  out.type = sqlite3_column_type(statement, column);
  switch (out.type) {
    case SQLITE_INTEGER:
      out.integer = sqlite3_column_int64(statement, column);
      break;
    case SQLITE_FLOAT:
      out.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      const int n = sqlite3_column_bytes(statement, column);
      if (p) out.bytes.assign(p, static_cast<std::size_t>(n));
      break;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const int n = sqlite3_column_bytes(statement, column);
      if (p) out.bytes.assign(p, static_cast<std::size_t>(n));
      break;
    }
    default:
      break;
  }
  return out;
}

SqlValue real_value(double value) {
  SqlValue out;
  out.type = SQLITE_FLOAT;
  out.real = value;
  return out;
}

int storage_order(int type) {
  switch (type) {
    case SQLITE_NULL:
      return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return 1;
    case SQLITE_TEXT:
      return 2;
    default:
      return 3;
  }
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// SQLite's comparison of two values under the BINARY collation.
int compare_values(const SqlValue& a, const SqlValue& b) {
  const int order_a = storage_order(a.type), order_b = storage_order(b.type);
  if (order_a != order_b) return order_a < order_b ? -1 : 1;
  if (order_a == 0) return 0;
  if (order_a == 1) {
    if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER)
      return three_way(a.integer, b.integer);
    if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return three_way(a.real, b.real);
    // An integer against a real, compared exactly as SQLite does on this platform.
    const long double x = a.type == SQLITE_INTEGER ? static_cast<long double>(a.integer) : a.real;
    const long double y = b.type == SQLITE_INTEGER ? static_cast<long double>(b.integer) : b.real;
    return three_way(x, y);
  }
  const std::size_t n = std::min(a.bytes.size(), b.bytes.size());
  if (n > 0)
    if (int c = std::memcmp(a.bytes.data(), b.bytes.data(), n); c != 0) return c < 0 ? -1 : 1;
  return three_way(a.bytes.size(), b.bytes.size());
}

// A found row and the key of the final ORDER BY: query_class, match_weight and
// best_rank ascending, updated_at_ms and id descending.
struct FoundRow {
  models::AgentSession session;
  std::array<SqlValue, 5> key;
};

bool found_before(const FoundRow& a, const FoundRow& b) {
  for (std::size_t i = 0; i < a.key.size(); ++i) {
    int c = compare_values(a.key[i], b.key[i]);
    if (c != 0) return i < 3 ? c < 0 : c > 0;
  }
  return false;
}

std::vector<models::AgentSession> in_final_order(std::vector<std::vector<FoundRow>> parts) {
  std::vector<FoundRow*> rows;
  for (auto& part : parts)
    for (auto& row : part) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FoundRow* a, const FoundRow* b) { return found_before(*a, *b); });
  std::vector<models::AgentSession> out;
  out.reserve(rows.size());
  for (FoundRow* row : rows) out.push_back(std::move(row->session));
  return out;
}

// The all-terms test over the session's fields, and the same over its
// messages with the fields given along.
db::SqliteResult<Unit> register_required_terms(db::SqliteConnection& connection,
                                               const TermMatcher& required) {
  // Each message row gives its text and its tool name.
  if (auto r = register_all_terms_aggregate(connection, kSessionHoldsRequiredTerms, required, 2);
      !r.ok())
    return r;
  if (sqlite3_create_function_v2(connection.raw(), kAllRequiredTerms, -1,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                 const_cast<TermMatcher*>(&required), all_required_terms_function,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

// Registers `function` as `name`, taking `arguments` texts, with `matcher`
// as the data it compares them against.
db::SqliteResult<Unit> register_matcher_function(db::SqliteConnection& connection, const char* name,
                                                 int arguments, const TermMatcher& matcher,
                                                 void (*function)(sqlite3_context*, int,
                                                                  sqlite3_value**)) {
  if (sqlite3_create_function_v2(
          connection.raw(), name, arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
          const_cast<TermMatcher*>(&matcher), function, nullptr, nullptr, nullptr) != SQLITE_OK)
    return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  return Unit{};
}

db::SqliteResult<Unit> register_holds_query_words(db::SqliteConnection& connection,
                                                  const TermMatcher& query_words) {
  return register_matcher_function(connection, kHoldsQueryWords, 1, query_words,
                                   holds_query_words_function);
}

db::SqliteResult<Unit> register_any_term_in_either(db::SqliteConnection& connection,
                                                   const char* name, const TermMatcher& matcher) {
  return register_matcher_function(connection, name, 2, matcher, any_term_in_either_function);
}

// A filter's value as the one term of a matcher; no term without the filter.
std::vector<std::string> filter_term(const std::optional<std::string>& value) {
  if (!value) return {};
  return {text::without_nul(*value)};
}

// What the statement's functions compare against. Words (the tool hit's
// other words too) are compared as the index's tokenizer reads them, so the
// substring pass never misses what the full-text pass finds, and "%" or "_"
// in a word is no wildcard; a filter's value as folded text, its wildcards
// kept, so letters compare the same way.
struct SearchMatchers {
  explicit SearchMatchers(const SearchQuerySpec& spec)
      : identifier_terms(spec.identifier_terms, TermMatcher::Compare::FoldedWords),
        required_terms(spec.required_terms, TermMatcher::Compare::FoldedWords),
        tool_terms(spec.tool_words, TermMatcher::Compare::FoldedWords),
        message_kinds(spec),
        tool_filter(tool_filter_term(spec), TermMatcher::Compare::FoldedText),
        query_words(spec.query_words, TermMatcher::Compare::FoldedWords),
        model_filter(filter_term(spec.model_filter), TermMatcher::Compare::FoldedText),
        project_filter(filter_term(spec.project_filter), TermMatcher::Compare::FoldedText),
        file_filter(filter_term(spec.file_filter), TermMatcher::Compare::FoldedText),
        source_filter(filter_term(spec.source_filter), TermMatcher::Compare::FoldedText),
        message_words(spec.required_terms.empty() ? spec.identifier_terms : spec.required_terms),
        field_words(spec.query_words) {
    for (const auto* list : {&spec.identifier_terms, &spec.required_terms})
      for (const auto& term : *list)
        if (text::split_whitespace(text::folded_words(term)).size() > 1)
          push_unique_term(worded_terms, term);
  }

  TermMatcher identifier_terms, required_terms, tool_terms;
  MessageKinds message_kinds;
  TermMatcher tool_filter, query_words;
  TermMatcher model_filter, project_filter, file_filter, source_filter;
  // The words the substring pass asks of the messages, and the query's
  // words where a field holds them.
  MessageQuery message_words, field_words;
  // The pass's terms the tokenizer splits into several words
  // (cache_miss_seen): no one word of a middle holds one.
  std::vector<std::string> worded_terms;
};

// How many of the pass's words a message's tool name and text hold.
void message_words_held_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* m = static_cast<const SearchMatchers*>(sqlite3_user_data(context));
  const std::size_t held = m->message_words.score(like_operand(argv[1]).value_or(""),
                                                  like_operand(argv[0]).value_or(""));
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(held));
}

// The message's kind, U+001F, and its text cut around the pass's words (the
// tool name when only it holds them).
void message_hit_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* m = static_cast<const SearchMatchers*>(sqlite3_user_data(context));
  const auto tool_name = like_operand(argv[0]);
  const auto text = like_operand(argv[1]);
  std::string out(m->message_kinds.kind(tool_name, text));
  out.push_back('\x1f');
  std::string snippet = m->message_words.snippet(text.value_or(""));
  if (snippet.empty()) snippet = m->message_words.snippet(tool_name.value_or(""));
  out += snippet;
  sqlite3_result_text(context, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// A field cut around the query's words; the field itself where they are
// not found as one stretch (NULL stays NULL).
void query_snippet_function(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* m = static_cast<const SearchMatchers*>(sqlite3_user_data(context));
  const auto field = like_operand(argv[0]);
  if (!field) return sqlite3_result_null(context);
  std::string snippet = m->field_words.snippet(*field);
  if (snippet.empty()) snippet = *field;
  sqlite3_result_text(context, snippet.data(), static_cast<int>(snippet.size()), SQLITE_TRANSIENT);
}

// The words of long outputs' middles that hold a substring term inside
// (a CJK run, a camel-case name), with their sessions, for the substring
// pass: the output words' table keeps no text to look inside, but its
// vocabulary does, so each word holding a term is read from there and its
// sessions found by matching it as a word. The pass then reads these words
// as one more text of their session. Made on each connection, empty where
// nothing is asked or nothing is kept.
db::SqliteResult<Unit> gather_middle_words(db::SqliteConnection& connection,
                                           const SearchMatchers& m) {
  if (auto r = connection.execute(
          "CREATE TEMP TABLE IF NOT EXISTS middle_words(session_rowid INTEGER, word TEXT, "
          "PRIMARY KEY (session_rowid, word)) WITHOUT ROWID");
      !r.ok())
    return r;
  if (m.identifier_terms.empty() && m.required_terms.empty()) return Unit{};
  auto has_table = connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'output_fts'");
  if (!has_table.ok()) return make_err(std::move(has_table).error());
  auto step = has_table->step();
  if (!step.ok()) return make_err(std::move(step).error());
  if (*step != db::StepResult::Row) return Unit{};
  if (auto r = connection.execute(
          "CREATE VIRTUAL TABLE IF NOT EXISTS temp.output_terms USING fts5vocab(main, "
          "output_fts, row)");
      !r.ok())
    return r;
  auto terms = connection.prepare("SELECT term FROM temp.output_terms");
  if (!terms.ok()) return make_err(std::move(terms).error());
  std::vector<std::string> words;
  for (;;) {
    auto row = terms->step();
    if (!row.ok()) return make_err(std::move(row).error());
    if (*row != db::StepResult::Row) break;
    auto raw = terms->column_raw_text(0);
    if (raw && (m.identifier_terms.any_in(*raw) || m.required_terms.any_in(*raw)))
      words.emplace_back(*raw);
  }
  if (words.empty() && m.worded_terms.empty()) return Unit{};
  auto insert = connection.prepare(
      "INSERT OR IGNORE INTO temp.middle_words SELECT sessions.rowid, ?2 FROM output_fts CROSS "
      "JOIN outputs ON outputs.id = output_fts.rowid CROSS JOIN messages AS held ON "
      "held.agent = outputs.agent AND held.session_id = outputs.session_id AND held.id = "
      "outputs.message_id CROSS JOIN sessions ON sessions.agent = outputs.agent AND "
      "sessions.id = outputs.session_id WHERE output_fts MATCH ?1");
  if (!insert.ok()) return make_err(std::move(insert).error());
  for (const std::string& word : words) {
    std::string query = "\"";
    for (char c : word) query += c == '"' ? std::string("\"\"") : std::string(1, c);
    query += '"';
    if (auto bound = insert->bind_text(1, query); !bound.ok()) return bound;
    if (auto bound = insert->bind_text(2, word); !bound.ok()) return bound;
    auto done = insert->step();
    if (!done.ok()) return make_err(std::move(done).error());
    insert->reset();
  }
  // A term of several words is held by a middle holding each of them, as
  // the full-text pass asks the table (output_words_query): the term itself
  // stands as the middle's word for its session.
  for (const std::string& term : m.worded_terms) {
    const std::string query = output_words_query(fts_query_with_joiner(term, " AND "));
    if (query.empty()) continue;
    if (auto bound = insert->bind_text(1, query); !bound.ok()) return bound;
    if (auto bound = insert->bind_text(2, term); !bound.ok()) return bound;
    auto done = insert->step();
    if (!done.ok()) return make_err(std::move(done).error());
    insert->reset();
  }
  return Unit{};
}

// Every function a search statement calls, on `connection`; `m` must
// outlive the connection's statements.
db::SqliteResult<Unit> register_search_functions(db::SqliteConnection& connection,
                                                 const SearchMatchers& m) {
  if (auto r = register_many_hit_snippet(connection); !r.ok()) return r;
  if (auto r = register_tool_calls_in(connection); !r.ok()) return r;
  if (auto r = register_any_term_function(connection, kAnyIdentifierTerm, m.identifier_terms);
      !r.ok())
    return r;
  if (auto r =
          register_any_term_in_either(connection, kAnyIdentifierTermInMessage, m.identifier_terms);
      !r.ok())
    return r;
  if (auto r = register_all_terms_function(connection, kAllToolTerms, m.tool_terms); !r.ok())
    return r;
  if (auto r = register_required_terms(connection, m.required_terms); !r.ok()) return r;
  if (auto r = register_holds_query_words(connection, m.query_words); !r.ok()) return r;
  if (sqlite3_create_function_v2(connection.raw(), kMessageMatchKind, 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                 const_cast<MessageKinds*>(&m.message_kinds),
                                 message_match_kind_function, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  if (auto r = register_any_term_in_either(connection, kToolPatternIn, m.tool_filter); !r.ok())
    return r;
  const std::pair<const char*, std::pair<int, void (*)(sqlite3_context*, int, sqlite3_value**)>>
      substring_hits[] = {{kMessageWordsHeld, {2, message_words_held_function}},
                          {kMessageHit, {2, message_hit_function}},
                          {kQuerySnippet, {1, query_snippet_function}}};
  for (const auto& [name, function] : substring_hits)
    if (sqlite3_create_function_v2(connection.raw(), name, function.first,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                   const_cast<SearchMatchers*>(&m), function.second, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
      return make_err(db::SqliteError{db::sqlite_error_message(connection.raw())});
  if (auto r = gather_middle_words(connection, m); !r.ok()) return r;
  const std::pair<const char*, const TermMatcher*> filters[] = {
      {kModelFilterIn, &m.model_filter},
      {kProjectFilterIn, &m.project_filter},
      {kFileFilterIn, &m.file_filter},
      {kSourceFilterIn, &m.source_filter}};
  for (const auto& [name, matcher] : filters)
    if (auto r = register_any_term_function(connection, name, *matcher); !r.ok()) return r;
  return Unit{};
}

// Read-only connections set up as the single-connection search sets up its own.
struct ReaderSetup {
  const std::filesystem::path& index_path;
  const SearchMatchers& matchers;
  const std::atomic<bool>* cancelled;
};

int cancelled_flag_raised(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0;
}

// A raised flag interrupts the statement running on the connection within a
// thousand steps of the machine.
void stop_when_cancelled(db::SqliteConnection& connection, const std::atomic<bool>* cancelled) {
  if (!cancelled) return;
  sqlite3_progress_handler(connection.raw(), 1000, cancelled_flag_raised,
                           const_cast<std::atomic<bool>*>(cancelled));
}

db::SqliteResult<db::SqliteConnection> open_reader(const ReaderSetup& setup) {
  auto connection = open_index_read_only(setup.index_path);
  if (!connection.ok()) return connection;
  // A small cache counted in pages: each reader walks its own slice once, and
  // a cache of a few megabytes only costs allocation. Counted in pages, it
  // still holds the b-tree's upper levels when the file has large pages.
  (void)connection->execute("PRAGMA temp_store = MEMORY; PRAGMA cache_size = 32");
  stop_when_cancelled(*connection, setup.cancelled);
  if (auto r = register_search_functions(*connection, setup.matchers); !r.ok())
    return make_err(std::move(r).error());
  // The read transaction starts at the first read.
  if (auto r = connection->execute("BEGIN; SELECT count(*) FROM sqlite_master"); !r.ok())
    return make_err(std::move(r).error());
  return connection;
}

// The one integer `sql` gives, none for no row or NULL, or nothing at all
// when it fails: an empty table is no damaged one.
std::optional<std::optional<std::int64_t>> integer_or_none(db::SqliteConnection& connection,
                                                           std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement.ok()) return std::nullopt;
  auto step = statement->step();
  if (!step.ok()) return std::nullopt;
  if (*step != db::StepResult::Row || statement->column_is_null(0))
    return std::optional<std::int64_t>{};
  return statement->column_int64(0);
}

std::optional<std::int64_t> single_integer(db::SqliteConnection& connection, std::string_view sql) {
  return integer_or_none(connection, sql).value_or(std::nullopt);
}

// Items on the pool, each on a connection no other item uses meanwhile.
class Readers {
 public:
  explicit Readers(std::vector<db::SqliteConnection> connections)
      : connections_(std::move(connections)) {}

  // Runs `item(i, connection)` for every i in [0, n); false when any failed.
  bool run(std::size_t n, const std::function<bool(std::size_t, db::SqliteConnection&)>& item) {
    return work_pool::for_each_borrowing(n, connections_, item);
  }

  db::SqliteConnection& first() { return connections_.front(); }

 private:
  std::vector<db::SqliteConnection> connections_;
};

struct RowidRange {
  std::int64_t first = 1;
  std::int64_t last = 0;
};

// [first, last] of a table's rowids cut into at most `parts` ranges.
std::vector<RowidRange> split_rowids(std::optional<std::int64_t> first,
                                     std::optional<std::int64_t> last, std::size_t parts) {
  std::vector<RowidRange> out;
  if (!first || !last || *first > *last) return out;
  const unsigned __int128 span =
      static_cast<unsigned __int128>(static_cast<__int128>(*last) - *first) + 1;
  const unsigned __int128 step = (span + parts - 1) / parts;
  for (unsigned __int128 offset = 0; offset < span; offset += step) {
    const unsigned __int128 end = std::min<unsigned __int128>(offset + step, span) - 1;
    out.push_back(RowidRange{static_cast<std::int64_t>(static_cast<__int128>(*first) + offset),
                             static_cast<std::int64_t>(static_cast<__int128>(*first) + end)});
  }
  return out;
}

// A session key as the window's partition compares it: NULL apart from any text.
void append_key_part(std::string& key, std::optional<std::string_view> value) {
  if (!value) {
    key += 'N';
    return;
  }
  key += 'T';
  key += std::to_string(value->size());
  key += ':';
  key.append(*value);
}

struct RankValue {
  bool null = true;
  double value = 0;
};

int compare_ranks(const RankValue& a, const RankValue& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
  return three_way(a.value, b.value);
}

int weight_of_arm(int arm) {
  switch (arm) {
    case kSourceFilterArm:
      return 4;
    case kTitleArm:
      return 5;
    case kSummaryArm:
      return 18;
    case kSessionElseArm:
      return 20;
    case kMessageArm:
      return 15;
    case kToolArm:
      return 3;
    case kOutputArm:
      return 16;
    default:
      return 10;
  }
}

struct Candidate {
  std::int64_t rowid = 0;
  RankValue rank;
  std::uint32_t session = 0;  // index into its item's keys
  int arm = 0;
};

struct CandidateItem {
  enum Table { SessionFts, MessageFts, Tools, OutputFts } table;
  RowidRange range;
  std::vector<Candidate> candidates;
  std::vector<std::string> keys;
};

// The columns of each full-text table's content row that the candidates
// read, as "c<n> AS <name>" (the content table keeps them in declaration
// order); empty where the content table cannot be read that way.
struct ContentColumns {
  std::string session_columns;
  // Where they are read: the table's own copy (an index an older build
  // wrote) or the texts it reads through its view, not unpacked.
  std::string session_table;
  // Only where the messages' table keeps its own copy (an index the last
  // release wrote, until its first refresh makes the table again).
  std::string message_columns;
};

std::string content_select_list(db::SqliteConnection& connection, std::string_view table,
                                std::initializer_list<std::string_view> wanted) {
  auto exists = single_integer(connection,
                               "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = "
                               "'" +
                                   std::string(table) + "_content'");
  if (exists.value_or(0) != 1) return {};
  auto statement =
      connection.prepare("SELECT name FROM pragma_table_info('" + std::string(table) + "')");
  if (!statement.ok()) return {};
  std::vector<std::string> names;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return {};
    if (*step == db::StepResult::Done) break;
    names.push_back(statement->column_text(0).value_or(""));
  }
  std::string out;
  for (std::string_view name : wanted) {
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) return {};
    if (!out.empty()) out += ", ";
    out += "c" + std::to_string(at - names.begin()) + " AS " + std::string(name);
  }
  return out;
}

// The statement reading one item's candidates: arm, rowid, agent, session id, rank.
std::string candidate_statement(const SearchQuerySpec& spec, const CandidateItem& item,
                                const ContentColumns& content, Parameters& params) {
  Patterns k = bind_patterns(spec, params);
  const std::string first = params.add_integer(item.range.first);
  const std::string last = params.add_integer(item.range.last);
  switch (item.table) {
    case CandidateItem::SessionFts:
      if (!content.session_columns.empty())
        return "SELECT " + session_arm_expression(k, "content.") +
               ", session_fts.rowid, content.agent, content.session_id, session_fts.rank FROM "
               "session_fts CROSS JOIN (SELECT id, " +
               content.session_columns +
               " FROM " + content.session_table +
               ") AS content ON content.id = session_fts.rowid WHERE "
               "session_fts MATCH " +
               *k.q + " AND session_fts.rowid BETWEEN " + first + " AND " + last;
      return "SELECT " + session_arm_expression(k) +
             ", rowid, agent, session_id, rank FROM session_fts WHERE session_fts MATCH " + *k.q +
             " AND rowid BETWEEN " + first + " AND " + last;
    case CandidateItem::MessageFts:
      if (!content.message_columns.empty())
        return "SELECT " + std::to_string(kMessageArm) +
               ", message_fts.rowid, content.agent, content.session_id, message_fts.rank FROM "
               "message_fts CROSS JOIN (SELECT id, " +
               content.message_columns +
               " FROM message_fts_content) AS content ON content.id = message_fts.rowid WHERE "
               "message_fts MATCH " +
               *k.q + " AND message_fts.rowid BETWEEN " + first + " AND " + last;
      return "SELECT " + std::to_string(kMessageArm) +
             ", message_fts.rowid, content.agent, content.session_id, message_fts.rank FROM "
             "message_fts CROSS JOIN (SELECT rowid, agent, session_id FROM messages)" +
             " AS content ON content.rowid = message_fts.rowid WHERE message_fts MATCH " + *k.q +
             " AND message_fts.rowid BETWEEN " + first + " AND " + last;
    case CandidateItem::Tools: {
      std::string out = "SELECT " + std::to_string(kToolArm) +
                        ", rowid, agent, session_id, 0.0 FROM messages WHERE rowid BETWEEN " +
                        first + " AND " + last + " AND " + std::string(kToolPatternIn) +
                        "(COALESCE(tool_name, ''), text)";
      if (!spec.tool_words.empty())
        out += " AND " + std::string(kAllToolTerms) + "(COALESCE(tool_name, ''), text)";
      return out;
    }
    case CandidateItem::OutputFts:
      return output_candidates(spec, params,
                               " AND output_fts.rowid BETWEEN " + first + " AND " + last);
  }
  return {};
}

bool read_candidates(db::SqliteConnection& connection, const SearchQuerySpec& spec,
                     const ContentColumns& content, CandidateItem& item) {
  Parameters params;
  const std::string sql = candidate_statement(spec, item, content, params);
  auto statement = connection.prepare(sql);
  if (!statement.ok() || !params.bind(*statement).ok()) return false;
  std::unordered_map<std::string, std::uint32_t> local;
  std::optional<std::string> last_agent, last_session;
  std::uint32_t last_index = 0;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return false;
    if (*step == db::StepResult::Done) return true;
    Candidate c;
    c.arm = static_cast<int>(statement->column_int64(0));
    c.rowid = statement->column_int64(1);
    if (!statement->column_is_null(4)) {
      c.rank.null = false;
      c.rank.value = sqlite3_column_double(statement->raw(), 4);
    }
    // Hits of one session mostly follow each other: the key is built only
    // when it changes.
    const auto agent = statement->column_raw_text(2);
    const auto session = statement->column_raw_text(3);
    if (item.keys.empty() || agent != last_agent || session != last_session) {
      std::string key;
      append_key_part(key, agent);
      append_key_part(key, session);
      auto [it, added] = local.emplace(key, static_cast<std::uint32_t>(item.keys.size()));
      if (added) item.keys.push_back(std::move(key));
      last_index = it->second;
      last_agent = agent ? std::optional<std::string>(*agent) : std::nullopt;
      last_session = session ? std::optional<std::string>(*session) : std::nullopt;
    }
    c.session = last_index;
    item.candidates.push_back(c);
  }
}

// A winner as the last step revisits it.
struct Winner {
  // 0 session hit, 1 message hit, 2 tool hit, 3 output hit: the order of `found`
  int kind = 0;
  std::int64_t rowid = 0;
  RankValue rank;
};

std::string json_rowids(const std::vector<Winner>& winners, std::size_t begin, std::size_t end,
                        int kind, RowidRange& bounds) {
  std::string out = "[";
  bool any = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (winners[i].kind != kind) continue;
    if (any) out += ',';
    if (!any) bounds.first = winners[i].rowid;
    bounds.last = winners[i].rowid;
    any = true;
    out += std::to_string(winners[i].rowid);
  }
  out += ']';
  return out;
}

constexpr std::string_view kChunkColumnNames =
    "agent, id, project_id, title, created_at_ms, updated_at_ms, model, input_tokens, "
    "output_tokens, cache_read_tokens, cache_creation_tokens, message_count, tool_call_count, "
    "source_path, summary, query_class, match_weight, search_snippet, search_match_kind, "
    "fixed_detail, detail_is_snippet, hit_kind, hit_rowid";

// Snippet, kind and detail of the winners in [begin, end): the rows `found`
// holds for them in the single statement, in the same order, without ranks
// (the candidates' ranks are the same numbers).
std::string winners_statement(const SearchQuerySpec& spec, const SessionColumns& columns,
                              const std::vector<Winner>& winners, std::size_t begin,
                              std::size_t end, Parameters& params) {
  Patterns k = bind_patterns(spec, params);
  auto filters = session_filters(spec, k, params);
  const std::string filter_text = filters.empty() ? "" : " AND " + text::join(filters, " AND ");
  RowidRange session_bounds, message_bounds, unused;
  const std::string session_list_param =
      params.add(json_rowids(winners, begin, end, 0, session_bounds));
  const std::string message_list_param =
      params.add(json_rowids(winners, begin, end, 1, message_bounds));
  const std::string tool_list_param = params.add(json_rowids(winners, begin, end, 2, unused));
  const std::string output_list_param = params.add(json_rowids(winners, begin, end, 3, unused));
  const std::string session_list = session_select_list(columns, k);
  const std::string& q = *k.q;

  std::string session_hits =
      "SELECT " + std::string(kSessionColumnNames) + ", " + std::string(kWeightOfArm) +
      ", search_snippet, " + std::string(kSessionHitKindAndDetail) +
      ", 0, hit_rowid FROM (SELECT " + session_list + ", " + session_arm_expression(k) +
      " AS arm, " + snippet_of("session_fts") + " AS search_snippet, " +
      std::string(kSessionHitFields) +
      ", session_fts.rowid AS hit_rowid FROM session_fts CROSS JOIN sessions ON sessions.agent = "
      "session_fts.agent AND sessions.id = session_fts.session_id WHERE session_fts MATCH " +
      q + " AND session_fts.rowid BETWEEN " + params.add_integer(session_bounds.first) + " AND " +
      params.add_integer(session_bounds.last) +
      " AND +session_fts.rowid IN (SELECT value FROM json_each(" + session_list_param + "))" +
      filter_text + ")";
  std::string message_hits =
      "SELECT " + session_list + ", 15, " + snippet_of("message_fts") + ", " +
      std::string(kMessageMatchKind) + "(message_fts.tool_name, message_fts.text)" +
      ", NULL, 1, 1, message_fts.rowid FROM message_fts CROSS JOIN sessions ON sessions.agent = "
      "message_fts.agent AND sessions.id = message_fts.session_id WHERE message_fts MATCH " +
      q + " AND message_fts.rowid BETWEEN " + params.add_integer(message_bounds.first) + " AND " +
      params.add_integer(message_bounds.last) +
      " AND +message_fts.rowid IN (SELECT value FROM json_each(" + message_list_param + "))" +
      filter_text;
  std::string tool_hits =
      k.t ? " UNION ALL SELECT " + session_list + ", 3, hit.text, 'tool', " + *k.r +
                ", 0, 2, hit.rowid FROM json_each(" + tool_list_param +
                ") AS listed CROSS JOIN messages AS hit ON hit.rowid = listed.value CROSS JOIN "
                "sessions ON sessions.agent = hit.agent AND sessions.id = hit.session_id" +
                (filters.empty() ? "" : " WHERE " + text::join(filters, " AND "))
          : "";
  std::string output_hits =
      columns.outputs
          ? " UNION ALL SELECT " + session_list + ", 16, " + output_snippet(spec, params) + ", " +
                std::string(kMessageMatchKind) +
                "(hit.tool_name, hit.text), NULL, 1, 3, hit.rowid FROM json_each(" +
                output_list_param +
                ") AS listed CROSS JOIN messages AS hit ON hit.rowid = listed.value CROSS JOIN "
                "sessions ON sessions.agent = hit.agent AND sessions.id = hit.session_id" +
                (filters.empty() ? "" : " WHERE " + text::join(filters, " AND "))
          : "";
  return "WITH found(" + std::string(kChunkColumnNames) + ") AS MATERIALIZED (SELECT * FROM (" +
         session_hits + ") UNION ALL " + message_hits + tool_hits + output_hits +
         ") SELECT agent, id, project_id, title, created_at_ms, updated_at_ms, model, "
         "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, message_count, "
         "tool_call_count, source_path, summary, search_snippet, " +
         std::string(kKindAndDetail) +
         ", query_class, "
         "match_weight, hit_kind, hit_rowid, updated_at_ms, id FROM found";
}

using Sessions = std::vector<models::AgentSession>;

// Steps `sql` on `connection`, one FoundRow per result row: the session
// from the shared columns, its ordering keys from `keys`. False on any error.
template <class Keys>
bool read_found_rows(db::SqliteConnection& connection, const std::string& sql,
                     const Parameters& params, std::vector<FoundRow>& rows, Keys&& keys) {
  auto statement = connection.prepare(sql);
  if (!statement.ok() || !params.bind(*statement).ok()) return false;
  for (;;) {
    auto step = statement->step();
    if (!step.ok()) return false;
    if (*step == db::StepResult::Done) return true;
    FoundRow row;
    row.session = session_from_search_row(*statement);
    keys(*statement, row);
    rows.push_back(std::move(row));
  }
}

std::optional<Sessions> parallel_full_text(Readers& readers, std::size_t reader_count,
                                           const SearchQuerySpec& spec,
                                           const SessionColumns& columns) {
  db::SqliteConnection& first = readers.first();
  // Only the columns the candidates need: through the full-text table every
  // column of a hit's row is read, the whole message text too.
  ContentColumns content{content_select_list(first, "session_fts",
                                             {"agent", "session_id", "title", "project_id",
                                              "model", "summary", "source_path"}),
                         "session_fts_content",
                         content_select_list(first, "message_fts", {"agent", "session_id"})};
  if (content.session_columns.empty() &&
      single_integer(first, "SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = "
                            "'session_search'")
              .value_or(0) == 1) {
    content.session_columns =
        "agent, session_id, title, project_id, model, summary, source_path";
    content.session_table = "session_texts";
  }

  std::vector<CandidateItem> items;
  // A table whose bounds cannot be read is no empty one: the single
  // statement then meets the same failure and tells it.
  auto add_items = [&](CandidateItem::Table table, std::string_view table_name, std::size_t parts) {
    const std::string name(table_name);
    auto lowest = integer_or_none(first, "SELECT rowid FROM " + name + " ORDER BY rowid LIMIT 1");
    auto highest =
        integer_or_none(first, "SELECT rowid FROM " + name + " ORDER BY rowid DESC LIMIT 1");
    if (!lowest || !highest) return false;
    for (const auto& range : split_rowids(*lowest, *highest, parts))
      items.push_back(CandidateItem{table, range, {}, {}});
    return true;
  };
  if (!add_items(CandidateItem::SessionFts, "session_fts", reader_count) ||
      !add_items(CandidateItem::MessageFts, "message_fts", reader_count * 2) ||
      (spec.tool_filter && !add_items(CandidateItem::Tools, "messages", reader_count * 2)) ||
      (columns.outputs && !add_items(CandidateItem::OutputFts, "output_fts", reader_count)))
    return std::nullopt;

  if (!readers.run(items.size(), [&](std::size_t i, db::SqliteConnection& connection) {
        return read_candidates(connection, spec, content, items[i]);
      }))
    return std::nullopt;

  // The best candidate of each session, the earlier one on a tie.
  struct Best {
    std::size_t item;
    std::size_t index;
  };
  std::unordered_map<std::string, std::size_t> session_of_key;
  std::vector<Best> best;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::vector<std::size_t> global(items[i].keys.size());
    for (std::size_t j = 0; j < items[i].keys.size(); ++j) {
      auto [it, added] = session_of_key.emplace(std::move(items[i].keys[j]), best.size());
      if (added) best.push_back(Best{items.size(), 0});
      global[j] = it->second;
    }
    for (std::size_t j = 0; j < items[i].candidates.size(); ++j) {
      const Candidate& c = items[i].candidates[j];
      Best& b = best[global[c.session]];
      if (b.item == items.size()) {
        b = Best{i, j};
        continue;
      }
      const Candidate& held = items[b.item].candidates[b.index];
      const int by_weight = three_way(weight_of_arm(c.arm), weight_of_arm(held.arm));
      if (by_weight < 0 || (by_weight == 0 && compare_ranks(c.rank, held.rank) < 0)) b = Best{i, j};
    }
  }
  std::vector<Winner> winners;
  winners.reserve(best.size());
  for (const Best& b : best) {
    const Candidate& c = items[b.item].candidates[b.index];
    const int kind = c.arm == kOutputArm    ? 3
                     : c.arm == kToolArm    ? 2
                     : c.arm == kMessageArm ? 1
                                            : 0;
    winners.push_back(Winner{kind, c.rowid, c.rank});
  }
  items.clear();
  std::sort(winners.begin(), winners.end(), [](const Winner& a, const Winner& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.rowid < b.rowid;
  });
  if (winners.empty()) return Sessions{};

  std::unordered_map<std::int64_t, RankValue> ranks[4];
  for (const Winner& w : winners)
    if (w.kind != 2) ranks[w.kind].emplace(w.rowid, w.rank);

  const std::size_t chunks = std::min(winners.size(), reader_count * 4);
  std::vector<std::vector<FoundRow>> parts(chunks);
  bool ok = readers.run(chunks, [&](std::size_t i, db::SqliteConnection& connection) {
    const std::size_t begin = winners.size() * i / chunks;
    const std::size_t end = winners.size() * (i + 1) / chunks;
    parts[i].reserve(end - begin);
    Parameters params;
    const std::string sql = winners_statement(spec, columns, winners, begin, end, params);
    return read_found_rows(connection, sql, params, parts[i],
                           [&](db::SqliteStatement& statement, FoundRow& row) {
                             row.key[0] = column_value(statement, 18);
                             row.key[1] = column_value(statement, 19);
                             const auto kind = statement.column_int64(20);
                             const auto rowid = statement.column_int64(21);
                             if (kind == 2) {
                               row.key[2] = real_value(0.0);
                             } else {
                               const RankValue& rank =
                                   ranks[kind == 1 || kind == 3 ? kind : 0][rowid];
                               if (!rank.null) row.key[2] = real_value(rank.value);
                             }
                             row.key[3] = column_value(statement, 22);
                             row.key[4] = column_value(statement, 23);
                           });
  });
  if (!ok) return std::nullopt;
  return in_final_order(std::move(parts));
}

std::optional<Sessions> parallel_substring(Readers& readers, std::size_t reader_count,
                                           const SearchQuerySpec& spec,
                                           const SessionColumns& columns) {
  const auto lowest = integer_or_none(readers.first(), "SELECT min(rowid) FROM sessions");
  const auto highest = integer_or_none(readers.first(), "SELECT max(rowid) FROM sessions");
  if (!lowest || !highest) return std::nullopt;
  auto ranges = split_rowids(*lowest, *highest, reader_count * 4);
  std::vector<std::vector<FoundRow>> parts(ranges.size());
  bool ok = readers.run(ranges.size(), [&](std::size_t i, db::SqliteConnection& connection) {
    Parameters params;
    Patterns k = bind_patterns(spec, params);
    const std::string range = "sessions.rowid BETWEEN " + params.add_integer(ranges[i].first) +
                              " AND " + params.add_integer(ranges[i].last);
    const std::string found = substring_statement(spec, columns, k, params, range).found;
    const std::string sql =
        "WITH found(" + std::string(kSessionColumnNames) +
        ", match_weight, best_rank, search_snippet, search_match_kind, fixed_detail, "
        "detail_is_snippet) AS (" +
        found +
        ") SELECT agent, id, project_id, title, created_at_ms, updated_at_ms, model, "
        "input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens, message_count, "
        "tool_call_count, source_path, summary, search_snippet, " +
        std::string(kKindAndDetail) +
        ", query_class, match_weight, "
        "best_rank, updated_at_ms, id FROM found";
    return read_found_rows(
        connection, sql, params, parts[i], [](db::SqliteStatement& statement, FoundRow& row) {
          for (int c = 0; c < 5; ++c)
            row.key[static_cast<std::size_t>(c)] = column_value(statement, 18 + c);
        });
  });
  if (!ok) return std::nullopt;
  return in_final_order(std::move(parts));
}

// At most this many connections read at once.
constexpr std::size_t kMostReaders = 8;

// The search on several connections, or none when it cannot be answered that
// way (another connection committed while they started, any error): the
// caller then runs the single statement, which also reports an error exactly
// as before.
std::optional<Sessions> search_on_readers(const ReaderSetup& setup, const SearchQuerySpec& spec,
                                          std::size_t reader_count) {
  auto observer = open_index_read_only(setup.index_path);
  if (!observer.ok()) return std::nullopt;
  const auto version_before = single_integer(*observer, "PRAGMA data_version");
  if (!version_before) return std::nullopt;
  auto first = open_reader(setup);
  if (!first.ok()) return std::nullopt;

  if (spec.fts_query && !spec.tool_filter) {
    // Nothing to split when neither table has a hit: the single statement
    // answers at once.
    auto columns = session_columns(*first);
    if (!columns.ok()) return std::nullopt;
    auto statement = first->prepare(
        std::string("SELECT EXISTS (SELECT 1 FROM session_fts WHERE session_fts MATCH ?1) OR "
                    "EXISTS (SELECT 1 FROM message_fts WHERE message_fts MATCH ?1)") +
        (columns->outputs ? " OR EXISTS (SELECT 1 FROM output_fts WHERE output_fts MATCH ?2)"
                          : ""));
    if (!statement.ok() || !statement->bind_text(1, text::without_nul(*spec.fts_query)).ok() ||
        (columns->outputs &&
         !statement->bind_text(2, text::without_nul(output_words_query(*spec.fts_query))).ok()))
      return std::nullopt;
    auto step = statement->step();
    if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
    if (statement->column_int64(0) == 0) {
      Parameters params;
      auto single = first->prepare(search_statement(spec, *columns, params));
      if (!single.ok() || !params.bind(*single).ok()) return std::nullopt;
      auto found = read_sessions_from_statement(*first, std::move(single).value());
      if (!found.ok()) return std::nullopt;
      return std::move(found).value();
    }
  }

  std::vector<std::optional<db::SqliteResult<db::SqliteConnection>>> others(reader_count - 1);
  work_pool::for_each_index(others.size(), [&](std::size_t i) { others[i] = open_reader(setup); });
  std::vector<db::SqliteConnection> connections;
  connections.push_back(std::move(first).value());
  for (auto& other : others) {
    if (!other || !other->ok()) return std::nullopt;
    connections.push_back(std::move(*other).value());
  }
  if (single_integer(*observer, "PRAGMA data_version") != version_before) return std::nullopt;

  auto columns = session_columns(connections.front());
  if (!columns.ok()) return std::nullopt;
  Readers readers(std::move(connections));
  if (spec.fts_query) return parallel_full_text(readers, reader_count, spec, *columns);
  return parallel_substring(readers, reader_count, spec, *columns);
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

namespace {

db::SqliteResult<std::vector<models::AgentSession>> search_once(
    const std::filesystem::path& index_path, const SearchQuerySpec& spec,
    const std::atomic<bool>* cancelled) {
  // Declared before the connection: its functions use them until it closes.
  const SearchMatchers matchers(spec);
  // With one worker the single statement runs as it always has.
  const std::size_t reader_count = std::min(work_pool::worker_count(), kMostReaders);
  if (reader_count > 1)
    if (auto found =
            search_on_readers(ReaderSetup{index_path, matchers, cancelled}, spec, reader_count))
      return std::move(*found);
  // The readers failed because they were stopped: no second try.
  if (cancelled && cancelled->load())
    return make_err(db::SqliteError{std::string(kSearchCancelled)});
  auto connection = open_index_read_only(index_path);
  if (!connection.ok()) return make_err(std::move(connection).error());
  // The ranking sorts every hit; keep its scratch tables off the disk.
  (void)connection->execute("PRAGMA temp_store = MEMORY");
  stop_when_cancelled(*connection, cancelled);
  if (auto r = register_search_functions(*connection, matchers); !r.ok())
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

}  // namespace

db::SqliteResult<std::vector<models::AgentSession>> search_index_with_spec(
    const std::filesystem::path& index_path, const SearchQuerySpec& spec,
    const std::atomic<bool>* cancelled) {
  auto found = search_once(index_path, spec, cancelled);
  if (cancelled && cancelled->load())
    return make_err(db::SqliteError{std::string(kSearchCancelled)});
  // A found session shows what its row stores of its files, as listed.
  if (found.ok() && !found->empty()) {
    auto connection = open_index_read_only(index_path);
    if (!connection.ok()) return make_err(std::move(connection).error());
    if (auto attached = attach_stored_facts(*connection, *found); !attached.ok())
      return make_err(std::move(attached).error());
  }
  return found;
}
}  // namespace tamsel::persistent_index
