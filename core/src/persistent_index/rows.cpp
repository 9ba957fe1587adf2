#include "persistent_index/rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_set>

#include "blocks/content_blocks.h"
#include "db/packed_text.h"
#include "persistent_index/schema.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/file_mentions.h"
#include "text/markup.h"
#include "text/normalization.h"
#include "text/users_words.h"

namespace tamsel::persistent_index {
namespace {

using models::AgentSession;
using models::ConversationMessage;
using models::MessageRole;
using ToolNames = std::vector<std::optional<std::string>>;

// ASCII punctuation taken off both ends of a search hint's word; the
// hyphen, full stop, slash, colon, at sign, backslash and underscore stay,
// as they belong to paths, URLs and identifiers.
constexpr std::string_view kWordEdgePunctuation = "!\"#$%&'()*+,;<=>?[]^`{|}~";
// Characters taken off both ends of a tool name after trimming.
constexpr std::string_view kToolNameEdge = "\"$'()[]`";

constexpr std::size_t kSummaryListLimit = 6;

std::string_view strip_edges(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view first_chars(std::string_view text, std::size_t n) {
  return text.substr(0, text::byte_offset_of_char(text, n));
}

// The first six distinct (ASCII case-insensitively) items in the order of
// their lowercased bytes, each the earliest item of its key: what
// `sorted_unique_prefix` gives, without keeping the whole list.
class FirstDistinctItems {
 public:
  void add(std::string item) {
    std::string key = text::ascii_lowercase(item);
    if (kept_.count(key)) return;
    if (kept_.size() == kSummaryListLimit && key >= std::prev(kept_.end())->first) return;
    kept_.emplace(std::move(key), std::move(item));
    if (kept_.size() > kSummaryListLimit) kept_.erase(std::prev(kept_.end()));
  }
  bool empty() const { return kept_.empty(); }
  std::string joined(std::string_view separator) const {
    std::string out;
    for (const auto& [key, item] : kept_) {
      if (!out.empty()) out.append(separator);
      out.append(item);
    }
    return out;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (auto& [key, item] : kept_) out.push_back(std::move(item));
    return out;
  }

 private:
  std::map<std::string, std::string> kept_;  // std::string orders by unsigned bytes
};

std::string normalise_tool_name(std::string_view name) {
  name = strip_edges(text::trim_whitespace(name), kToolNameEdge);
  if (name.starts_with("functions.")) name.remove_prefix(std::string_view("functions.").size());
  return std::string(name);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct KeyScan {
  enum class Status { NotFound, Unterminated, Found } status = Status::NotFound;
  std::string value;
};

// The string value after the first `"key"` that is followed by a colon and
// an opening quote. Escapes \n, \r and \t are decoded; any other escaped byte
// stands for itself (no \u decoding).
KeyScan string_value_after_key(std::string_view text, std::string_view key) {
  std::string pattern;
  pattern.reserve(key.size() + 2);
  pattern.append("\"").append(key).append("\"");
  std::size_t from = 0;
  for (;;) {
    std::size_t pos = text.find(pattern, from);
    if (pos == std::string_view::npos) return {};
    std::size_t i = pos + pattern.size();
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i >= text.size() || text[i] != ':') {
      from = i;
      continue;
    }
    ++i;
    while (i < text.size() && is_json_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') {
      from = i;
      continue;
    }
    ++i;
    KeyScan scan;
    while (i < text.size()) {
      char c = text[i++];
      if (c == '"') {
        scan.status = KeyScan::Status::Found;
        return scan;
      }
      if (c == '\\') {
        if (i >= text.size()) break;
        char e = text[i++];
        scan.value.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      } else {
        scan.value.push_back(c);
      }
    }
    scan.status = KeyScan::Status::Unterminated;
    return scan;
  }
}

// What the summary and the search body take from one message's text, found
// in one pass over its words and lines (both used to split the text anew).
struct LineHit {
  std::string_view line;     // trimmed
  std::string_view command;  // the line without leading "$", trimmed again
  bool error_or_command;     // looks_like_error_or_command_line(line)
  bool command_line;         // looks_like_command_line(line)
  bool in_output;            // printed by the tool, after its call's input
};
struct MessageScan {
  // Stripped words of the text before any tool output that look like paths
  // or commands.
  std::vector<std::string_view> path_words;
  text::Mentions mentions;                   // text::mentions_in
  std::vector<LineHit> lines;                // only lines that either test picks
};
using MessageScans = std::vector<MessageScan>;

void scan_word(std::string_view word, MessageScan& scan) {
  word = strip_edges(word, kWordEdgePunctuation);
  if (looks_like_path_or_command(word)) scan.path_words.push_back(word);
}

// A system message is the agent's own context (a sandbox's writable roots,
// the instructions files it read): none of the user's files.
bool names_users_files(MessageRole role) { return role != MessageRole::System; }

// The part of a message's text that may name the user's files. A tool
// call's JSON input opens its text and what the tool printed is joined after
// it: the paths a listing, a search or a file read prints (find's hits, a
// file's imports) are what the tool found, none a file the session touched.
std::string_view naming_part(MessageRole role, std::string_view text) {
  if (role != MessageRole::Tool) return text;
  const std::size_t start = json_scan::skip_space(text, 0);
  if (start >= text.size() || text[start] != '{') return text;
  const auto input = json_scan::value_at(text, start);
  if (!input) return text;
  return text.substr(0, start + input->size());
}

MessageScan scan_message(MessageRole role, std::string_view text, std::string_view tool) {
  MessageScan scan;
  const bool names_files = names_users_files(role);
  const std::string_view naming = naming_part(role, text);
  text::for_each_word(
      naming,
      [&](std::string_view word, std::string_view meant, text::Names names) {
        scan_word(word, scan);
        if (names_files) text::add_mention(meant, names, scan.mentions);
      },
      tool);
  // What a tool printed is searched through its message's row and the
  // output words' table; its error and command lines still count in the
  // session's facts, so its lines are read, its words not again.
  const char* output_start = text.data() + naming.size();
  for (std::string_view line : text::Lines(text)) {
    line = text::trim_whitespace(line);
    // A line without a leading "$" is its own command, so one look at it
    // tells both.
    const bool error_or_command = looks_like_error_or_command_line(line);
    const bool command_line = looks_like_command_line(line);
    if (!error_or_command && !command_line) continue;
    std::string_view command = line;
    while (command.starts_with('$')) command.remove_prefix(1);
    command = text::trim_whitespace(command);
    scan.lines.push_back(
        LineHit{line, command, error_or_command, command_line, line.data() >= output_start});
  }
  return scan;
}

MessageScans scan_messages(const std::vector<ConversationMessage>& messages) {
  MessageScans scans;
  scans.reserve(messages.size());
  for (const auto& m : messages)
    scans.push_back(scan_message(m.role, m.text, m.tool_name ? *m.tool_name : std::string_view()));
  return scans;
}

ToolNames indexed_tool_names(const std::vector<ConversationMessage>& messages) {
  ToolNames names;
  names.reserve(messages.size());
  for (const auto& m : messages) names.push_back(indexed_tool_name(m));
  return names;
}

std::string source_text(const AgentSession& s) {
  return s.source_path ? paths::display(*s.source_path) : std::string();
}

std::string search_body_with(const AgentSession& s, std::string_view summary,
                             const ToolNames& tool_names, const MessageScans& scans) {
  std::vector<std::string> list;
  push_non_empty(list, s.project_path);
  push_non_empty(list, source_text(s));
  push_non_empty(list, summary);
  std::vector<std::string_view> hints;
  for (std::size_t i = 0; i < s.messages.size(); ++i) {
    if (tool_names[i]) push_non_empty(list, *tool_names[i]);
    hints.assign(scans[i].path_words.begin(), scans[i].path_words.end());
    for (const LineHit& hit : scans[i].lines)
      if (hit.error_or_command && !hit.in_output) hints.push_back(first_chars(hit.line, 240));
    std::stable_sort(hints.begin(), hints.end());
    hints.erase(std::unique(hints.begin(), hints.end()), hints.end());
    for (std::string_view hint : hints) push_non_empty(list, hint);
  }
  // A session listed by a preview is searched by every word of its whole
  // conversation, as a session stored whole is through its messages.
  if (s.whole_text) push_non_empty(list, *s.whole_text);
  std::string body;
  for (const auto& item : list) {
    if (!body.empty()) body.push_back('\n');
    body.append(item);
  }
  return body;
}

// Binds values in order and runs an insert once. NUL characters are removed
// from texts first, as a quoted literal would have them removed.
class Insert {
 public:
  explicit Insert(db::SqliteStatement& statement) : statement_(statement) { statement_.reset(); }

  Insert& text(std::string_view value) {
    if (!status_.ok()) return *this;
    // SQLite binds a null pointer as NULL; an empty text must stay text.
    if (value.data() == nullptr) value = std::string_view("", 0);
    ++index_;
    // Every value bound here outlives run(), so SQLite need not copy it; a
    // text cleaned of NUL characters is a temporary and is copied.
    status_ = value.find('\0') == std::string_view::npos
                  ? statement_.bind_text_unowned(index_, value)
                  : statement_.bind_text(index_, text::without_nul(value));
    return *this;
  }
  // Text for a full-text table: composed (text/normalization.h), so a word
  // stored decomposed is the word a query types composed. Text already
  // composed, nearly all of it, is bound as it is.
  Insert& search_text(std::string_view value) {
    if (!status_.ok() || !text::may_need_composing(value)) return text(value);
    ++index_;
    status_ = statement_.bind_text(index_, text::without_nul(text::composed(value)));
    return *this;
  }
  Insert& search_text_or_null(const std::optional<std::string>& value) {
    if (value) return search_text(*value);
    if (status_.ok()) status_ = statement_.bind_null(++index_);
    return *this;
  }
  Insert& text_or_null(const std::optional<std::string>& value) {
    if (value) return text(*value);
    if (status_.ok()) status_ = statement_.bind_null(++index_);
    return *this;
  }
  Insert& integer(std::int64_t value) {
    if (status_.ok()) status_ = statement_.bind_int64(++index_, value);
    return *this;
  }
  db::SqliteResult<Unit> bound() const { return status_; }
  db::SqliteResult<Unit> run() {
    if (!status_.ok()) return status_;
    auto step = statement_.step();
    if (!step.ok()) return make_err(std::move(step).error());
    return Unit{};
  }

 private:
  db::SqliteStatement& statement_;
  int index_ = 0;
  db::SqliteResult<Unit> status_ = Unit{};
};

std::int64_t millis(models::Instant t) { return static_cast<std::int64_t>(models::to_millis(t)); }

std::string without_nul_key(std::string_view text) {
  return text.find('\0') == std::string_view::npos ? std::string(text) : text::without_nul(text);
}

MessageRow row_with_tool_name(AgentKind agent, std::string_view session_id,
                              const ConversationMessage& message, std::int64_t message_order,
                              std::optional<std::string> tool_name) {
  MessageRow row;
  row.agent = slug(agent);
  row.session_id = session_id;
  row.id = message.id;
  row.role = models::role_name(message.role);
  row.tool_name = std::move(tool_name);
  row.text = message.text;
  row.created_at_ms = millis(message.created_at);
  row.message_order = message_order;
  row.output_words = message.output_words;
  return row;
}

db::SqliteResult<std::uint64_t> insert_messages(MessageRowWriter& writer, AgentKind agent,
                                                std::string_view session_id,
                                                const std::vector<ConversationMessage>& messages,
                                                const ToolNames& tool_names) {
  // A repeated id (a tool call id a provider reuses every turn, a line an
  // agent wrote twice) is still a message of the conversation, which the
  // live read, the row and every figure count: it is stored under its id
  // and its occurrence ("call_0#2"), so none is lost and no key clashes.
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::size_t> repeats;
  std::string repeat_id;
  std::int64_t order = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    MessageRow row = row_with_tool_name(agent, session_id, messages[i], order, tool_names[i]);
    if (std::string key = without_nul_key(messages[i].id); !taken.insert(key).second) {
      std::size_t& occurrence = repeats[key];
      do repeat_id = key + "#" + std::to_string(++occurrence + 1);
      while (!taken.insert(repeat_id).second);
      row.id = repeat_id;
    }
    if (auto inserted = writer.insert(row); !inserted.ok())
      return make_err(std::move(inserted).error());
    ++order;
  }
  return static_cast<std::uint64_t>(order);
}

std::optional<std::string> history_source_of(const HistorySources* sources,
                                             const AgentSession& session) {
  if (!sources) return std::nullopt;
  const auto found = sources->find(history_source_key(session.agent, session.id));
  if (found == sources->end()) return std::nullopt;
  return found->second;
}

constexpr std::string_view kInsertSession =
    "INSERT OR REPLACE INTO sessions (agent, id, project_id, title, created_at_ms, "
    "updated_at_ms, model, input_tokens, output_tokens, cache_read_tokens, "
    "cache_creation_tokens, message_count, source_path, summary, file_count, files, commands, "
    "errors) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)";
constexpr std::string_view kInsertSessionSource =
    "INSERT OR REPLACE INTO session_sources (agent, id, source) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertSessionTexts =
    "INSERT INTO session_texts (agent, session_id, title, project_id, model, summary, "
    "source_path, search_body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kInsertSessionFts =
    "INSERT INTO session_fts (rowid, agent, session_id, title, project_id, model, summary, "
    "source_path, search_body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kInsertMessage =
    "INSERT INTO messages (agent, session_id, id, role, tool_name, text, created_at_ms, "
    "message_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
constexpr std::string_view kFindOutput =
    "SELECT id FROM outputs WHERE agent = ?1 AND session_id = ?2 AND message_id = ?3 AND "
    "hash = ?4";
constexpr std::string_view kAddOutput =
    "INSERT INTO outputs (agent, session_id, message_id, hash) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDropOutput =
    "DELETE FROM outputs WHERE agent = ?1 AND session_id = ?2 AND message_id = ?3";
constexpr std::string_view kInsertOutputFts =
    "INSERT INTO output_fts (rowid, tool_name, text, words) VALUES (?1, ?2, ?3, ?4)";

// FNV-1a over the texts an output row indexes, each ended by a NUL (which
// no stored text holds): the same in every build and process.
std::int64_t output_hash(std::initializer_list<std::string_view> parts) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::string_view part : parts) {
    for (unsigned char c : part) hash = (hash ^ c) * 1099511628211ull;
    hash = (hash ^ 0u) * 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

// The runs between white space of `text` that `words` (runs split by one
// space) lacks, each once, in order. A run's words are those of the run
// alone, so the two together index what `text` and `words` do: the stored
// ends of an output, already among its words and in message_fts, are not
// indexed a second time, and the call's own text beside them still is.
std::string runs_missing_from(std::string_view text, std::string_view words) {
  blocks::RunSet runs(text.size() / 8);
  std::vector<std::string_view> ordered;
  blocks::for_each_run(text, [&](std::string_view run) {
    if (runs.insert(run).second) ordered.push_back(run);
  });
  // The text's runs are few and the words many: a word whose length and
  // first byte no run of the text has is passed over unhashed.
  std::array<std::uint64_t, 64> shapes{};
  auto shape = [](std::string_view run) {
    return std::pair{std::min<std::size_t>(run.size(), 63), run.front() & 63};
  };
  for (std::string_view run : ordered) {
    const auto [length, first] = shape(run);
    shapes[length] |= std::uint64_t{1} << first;
  }
  std::vector<bool> in_words(ordered.size(), false);
  blocks::for_each_run(words, [&](std::string_view run) {
    const auto [length, first] = shape(run);
    if (!((shapes[length] >> first) & 1)) return;
    if (auto number = runs.find(run)) in_words[*number] = true;
  });
  std::string out;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (in_words[i]) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(ordered[i]);
  }
  return out;
}
// At the rowid the message row just took: the table reads its text there.
constexpr std::string_view kInsertMessageFts =
    "INSERT INTO message_fts (rowid, agent, session_id, tool_name, text) "
    "VALUES (last_insert_rowid(), ?1, ?2, ?3, ?4)";

}  // namespace

std::string history_source_key(AgentKind agent, std::string_view id) {
  std::string key(slug(agent));
  key.push_back('\0');
  key.append(without_nul_key(id));
  return key;
}

std::string single_line_preview(std::string_view text, std::size_t limit) {
  std::string joined;
  for (std::string_view word : text::split_whitespace(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  if (text::char_count(joined) <= limit) return joined;
  std::string cut(text::trim_end_whitespace(first_chars(joined, limit)));
  cut.append("...");
  return cut;
}

std::vector<std::string> sorted_unique_prefix(std::vector<std::string> list) {
  FirstDistinctItems items;
  for (auto& item : list) items.add(std::move(item));
  return items.take();
}

void push_non_empty(std::vector<std::string>& list, std::string_view text) {
  text = text::trim_whitespace(text);
  if (!text.empty()) list.emplace_back(text);
}

bool looks_like_command_line(std::string_view line) {
  line = text::trim_whitespace(line);
  static constexpr std::string_view kPrefixes[] = {"cargo ", "swift ", "xcodebuild ", "pnpm ",
                                                   "npm ",   "yarn ",  "bun ",        "git ",
                                                   "rg ",    "sed ",   "curl "};
  // Most lines are none: their first letter starts no prefix.
  static constexpr auto kFirst = [] {
    std::array<bool, 256> first{};
    for (auto prefix : kPrefixes) first[static_cast<unsigned char>(prefix.front())] = true;
    return first;
  }();
  if (line.empty() || !kFirst[static_cast<unsigned char>(line.front())]) return false;
  for (auto prefix : kPrefixes)
    if (line.starts_with(prefix)) return true;
  return false;
}

bool looks_like_error_or_command_line(std::string_view line) {
  if (line.starts_with('$') || line.starts_with("warning:")) return true;
  // One pass: every word starts with one of these letters, so only those
  // positions are compared in full. Lines can be long tool outputs.
  static constexpr std::string_view kWords[] = {"error:", "failed",    "exception",
                                                "panic",  "not found", "permission denied"};
  static constexpr auto kStarts = [] {
    std::array<bool, 256> starts{};
    for (unsigned char c : {'e', 'f', 'p', 'n', 'E', 'F', 'P', 'N'}) starts[c] = true;
    return starts;
  }();
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!kStarts[static_cast<unsigned char>(line[i])]) continue;
    const char c = ascii_lower(line[i]);
    for (auto word : kWords) {
      if (word[0] != c || n - i < word.size()) continue;
      std::size_t k = 1;
      while (k < word.size() && ascii_lower(line[i + k]) == word[k]) ++k;
      if (k == word.size()) return true;
    }
  }
  return false;
}

std::optional<std::string> indexed_tool_name(const ConversationMessage& message) {
  if (message.tool_name && !text::trim_whitespace(*message.tool_name).empty())
    return normalise_tool_name(*message.tool_name);
  if (message.role != MessageRole::Tool) return std::nullopt;
  for (std::string_view key : {"recipient_name", "tool_name", "name"}) {
    KeyScan scan = string_value_after_key(message.text, key);
    if (scan.status != KeyScan::Status::Found) continue;
    std::string name = normalise_tool_name(scan.value);
    if (name.empty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

namespace {

// A session's distinct files from each message's mentions, in the order
// each is first mentioned, with the number of messages mentioning it; what
// the session's words show to be no file (text::SessionPaths, under the
// project folder) left out. The one count behind the Files tab, the row and
// the stored summary.
std::vector<FileMention> distinct_files(const std::vector<const text::Mentions*>& mentions,
                                        std::string_view project_folder) {
  text::SessionPaths known(project_folder);
  for (const text::Mentions* m : mentions) known.add(*m);
  // Each path is judged once: the judgement may ask the disk.
  constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, std::size_t> at;
  std::vector<FileMention> out;
  std::vector<std::size_t> last_message;
  for (std::size_t m = 0; m < mentions.size(); ++m) {
    for (const std::string& written : mentions[m]->files) {
      // One file whatever form names it: a tool's absolute path and the
      // words' path in the project folder are one.
      const std::string path = text::path_in_project(written, project_folder);
      auto [found, added] = at.emplace(path, out.size());
      if (added) {
        if (known.is_no_file(path)) {
          found->second = kNoFile;
          continue;
        }
        out.push_back({path, 0});
        last_message.push_back(0);
      } else if (found->second == kNoFile) {
        continue;
      } else if (last_message[found->second] == m + 1) {
        continue;  // once per message however often it repeats the path
      }
      last_message[found->second] = m + 1;
      ++out[found->second].message_count;
    }
  }
  return out;
}

std::vector<FileMention> most_mentioned_first(std::vector<FileMention> files) {
  std::stable_sort(files.begin(), files.end(), [](const FileMention& a, const FileMention& b) {
    if (a.message_count != b.message_count) return a.message_count > b.message_count;
    const std::string ka = text::ascii_lowercase(a.path), kb = text::ascii_lowercase(b.path);
    if (ka != kb) return ka < kb;
    return a.path < b.path;
  });
  return files;
}

}  // namespace

std::vector<FileMention> file_mentions(const std::vector<MessageWords>& messages,
                                       std::string_view project_folder) {
  std::vector<text::Mentions> mentions(messages.size());
  std::vector<const text::Mentions*> read;
  read.reserve(messages.size());
  for (std::size_t m = 0; m < messages.size(); ++m) {
    if (names_users_files(messages[m].role))
      mentions[m] =
          text::mentions_in(naming_part(messages[m].role, messages[m].text), messages[m].tool);
    read.push_back(&mentions[m]);
  }
  return most_mentioned_first(distinct_files(read, project_folder));
}

std::string task_line(std::string_view text) {
  return single_line_preview(text::users_words(text), kTaskLineLimit);
}

std::string session_task_line(const std::vector<MessageWords>& messages) {
  const std::size_t first = text::first_request(messages);
  return first < messages.size() ? task_line(messages[first].text) : std::string();
}

namespace {

// `files_out`, when given, takes the session's files as file_mentions lists
// them: the ones the summary counts; `facts_out` what the summary names.
std::string summary_with(const std::vector<ConversationMessage>& messages,
                         const MessageScans& scans, std::string_view project_folder,
                         std::vector<FileMention>* files_out = nullptr,
                         models::SessionFacts* facts_out = nullptr) {
  const std::size_t first = text::first_request(messages);
  const ConversationMessage* task = first < messages.size() ? &messages[first] : nullptr;
  const ConversationMessage* conclusion = nullptr;
  FirstDistinctItems files, commands, errors;
  // The session's files as its Files tab lists them: the summary names the
  // first few and counts them all, so its row counts what opening shows.
  std::vector<const text::Mentions*> mentions;
  mentions.reserve(scans.size());
  for (const MessageScan& scan : scans) mentions.push_back(&scan.mentions);
  std::vector<FileMention> session_files = distinct_files(mentions, project_folder);
  for (FileMention& file : session_files) files.add(single_line_preview(file.path, 120));
  // Counted as every other figure of the session counts them, a tool summary
  // for the calls it stands for.
  const std::uint32_t tool_calls = AgentSession::count_tool_calls(messages);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ConversationMessage& m = messages[i];
    if (m.role == MessageRole::Assistant) conclusion = &m;
    for (const LineHit& hit : scans[i].lines) {
      if (looks_like_command_line(hit.command)) commands.add(single_line_preview(hit.command, 160));
      if (hit.error_or_command && !hit.command_line) errors.add(single_line_preview(hit.line, 180));
    }
  }

  std::vector<std::string> parts;
  if (task) {
    if (auto t = task_line(task->text); !t.empty()) parts.push_back("Task: " + t);
  }
  if (conclusion) {
    if (auto c = single_line_preview(conclusion->text, 220); !c.empty())
      parts.push_back("Latest conclusion: " + c);
  }
  if (!files.empty())
    parts.push_back(std::string(kSummaryFilesLabel) + " (" +
                    std::to_string(session_files.size()) + "): " + files.joined(", "));
  if (!commands.empty()) parts.push_back("Commands: " + commands.joined("; "));
  if (!errors.empty()) parts.push_back("Errors: " + errors.joined("; "));
  if (tool_calls != 0) parts.push_back("Tool calls: " + std::to_string(tool_calls));

  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined.push_back('\n');
    joined.append(part);
  }
  if (files_out || facts_out) {
    std::vector<FileMention> ordered = most_mentioned_first(std::move(session_files));
    if (facts_out) {
      facts_out->file_count = ordered.size();
      facts_out->files.clear();
      const std::size_t kept = std::min(ordered.size(), models::SessionFacts::kStoredFileLimit);
      facts_out->files.reserve(kept);
      for (std::size_t i = 0; i < kept; ++i)
        facts_out->files.push_back({ordered[i].path, ordered[i].message_count});
      facts_out->commands = commands.take();
      facts_out->errors = errors.take();
    }
    if (files_out) *files_out = std::move(ordered);
  }
  std::string summary(text::trim_whitespace(joined));
  if (summary.empty() && !messages.empty())
    return single_line_preview(text::without_markup(messages.front().text), 260);
  return summary;
}

}  // namespace

namespace {

// A session read back from the index: its first message is its stored
// summary (read_index.h).
bool is_index_stand_in(const AgentSession& session) {
  return !session.messages.empty() &&
         session.messages.front().id == summary_stand_in_id(session.id);
}

}  // namespace

std::string session_summary(const AgentSession& session) {
  if (session.whole_summary) return *session.whole_summary;
  return summary_with(session.messages, scan_messages(session.messages), session.project_path);
}

std::string summary_stand_in_id(std::string_view session_id) {
  return std::string(session_id) + ":summary";
}

std::string shown_summary(const AgentSession& session) {
  if (is_index_stand_in(session)) return session.messages.front().text;
  return session_summary(session);
}

ConversationFigures conversation_figures(const std::vector<ConversationMessage>& messages,
                                         std::string_view project_folder) {
  ConversationFigures figures{
      models::saturate_u32(messages.size()), AgentSession::count_tool_calls(messages), {}, {}, {}};
  figures.summary = summary_with(messages, scan_messages(messages), project_folder, &figures.files,
                                 &figures.facts);
  return figures;
}

namespace {

// The facts of a session whose digest was made when it was read: the ones
// kept with it, else (a row written before facts were kept) the count its
// summary gives.
models::SessionFacts kept_facts(const AgentSession& session, std::string_view summary) {
  if (session.whole_facts) return *session.whole_facts;
  models::SessionFacts facts;
  facts.file_count = session_file_count(summary);
  return facts;
}

}  // namespace

SessionDigest shown_digest(const AgentSession& session) {
  SessionDigest digest;
  if (is_index_stand_in(session)) {
    digest.summary = session.messages.front().text;
  } else if (session.whole_summary) {
    digest.summary = *session.whole_summary;
  } else {
    digest.summary = summary_with(session.messages, scan_messages(session.messages),
                                  session.project_path, nullptr, &digest.facts);
    return digest;
  }
  digest.facts = kept_facts(session, digest.summary);
  return digest;
}

namespace {

void append_stored_item(std::string& out, std::string_view item) {
  if (!out.empty()) out.push_back('\n');
  for (char c : item) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
}

}  // namespace

std::string stored_files(const std::vector<models::SessionFile>& files) {
  std::string out;
  for (const auto& file : files)
    append_stored_item(out, std::to_string(file.message_count) + "\t" + file.path);
  return out;
}

std::vector<models::SessionFile> files_from_stored(std::string_view text) {
  std::vector<models::SessionFile> files;
  for (std::string_view line : text::Lines(text)) {
    const std::size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab > 19 || tab + 1 == line.size()) continue;
    std::uint64_t count = 0;
    bool digits = true;
    for (char c : line.substr(0, tab)) {
      if (c < '0' || c > '9') digits = false;
      else count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) files.push_back({std::string(line.substr(tab + 1)), count});
  }
  return files;
}

std::string stored_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) append_stored_item(out, line);
  return out;
}

std::vector<std::string> lines_from_stored(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : text::Lines(text))
    if (!line.empty()) lines.emplace_back(line);
  return lines;
}

std::optional<std::uint64_t> summary_file_count(std::string_view summary) {
  for (std::string_view line : text::Lines(summary)) {
    if (!line.starts_with(kSummaryFilesLabel)) continue;
    line.remove_prefix(kSummaryFilesLabel.size());
    if (!line.starts_with(" (")) continue;
    line.remove_prefix(2);
    std::uint64_t count = 0;
    std::size_t digits = 0;
    while (digits < line.size() && digits < 19 && line[digits] >= '0' && line[digits] <= '9')
      count = count * 10 + static_cast<std::uint64_t>(line[digits++] - '0');
    if (digits > 0 && line.substr(digits).starts_with("): ")) return count;
  }
  return std::nullopt;
}

std::uint64_t session_file_count(std::string_view summary) {
  return summary_file_count(summary).value_or(0);
}

std::string session_search_body(const AgentSession& session, std::string_view summary) {
  return search_body_with(session, summary, indexed_tool_names(session.messages),
                          scan_messages(session.messages));
}

MessageRow message_row(AgentKind agent, std::string_view session_id,
                       const ConversationMessage& message, std::int64_t message_order) {
  return row_with_tool_name(agent, session_id, message, message_order, indexed_tool_name(message));
}

db::SqliteResult<MessageRowWriter> MessageRowWriter::prepare(db::SqliteConnection& connection) {
  auto messages = connection.prepare(kInsertMessage);
  if (!messages.ok()) return make_err(std::move(messages).error());
  auto fts = connection.prepare(kInsertMessageFts);
  if (!fts.ok()) return make_err(std::move(fts).error());
  auto find_output = connection.prepare(kFindOutput);
  if (!find_output.ok()) return make_err(std::move(find_output).error());
  auto add_output = connection.prepare(kAddOutput);
  if (!add_output.ok()) return make_err(std::move(add_output).error());
  auto drop_output = connection.prepare(kDropOutput);
  if (!drop_output.ok()) return make_err(std::move(drop_output).error());
  auto output_fts = connection.prepare(kInsertOutputFts);
  if (!output_fts.ok()) return make_err(std::move(output_fts).error());
  auto any = connection.prepare("SELECT EXISTS (SELECT 1 FROM outputs)");
  if (!any.ok()) return make_err(std::move(any).error());
  auto step = any->step();
  if (!step.ok()) return make_err(std::move(step).error());
  const bool no_rows_before = *step == db::StepResult::Row && any->column_int64(0) == 0;
  return MessageRowWriter(no_rows_before, std::move(messages).value(), std::move(fts).value(),
                          std::move(find_output).value(), std::move(add_output).value(),
                          std::move(drop_output).value(), std::move(output_fts).value());
}

db::SqliteResult<Unit> MessageRowWriter::output_row(const MessageRow& row) {
  // Most messages have none and never had: the delete finds nothing in the
  // index on the key.
  // With no row at all when the writer began (a first build, or a rewrite
  // of every session), a key is never found: each message is written once.
  auto drop = [&]() -> db::SqliteResult<Unit> {
    if (no_rows_before_) return Unit{};
    return Insert(drop_output_).text(row.agent).text(row.session_id).text(row.id).run();
  };
  if (row.output_words.empty()) return drop();
  const std::string_view tool_name =
      row.tool_name ? std::string_view(*row.tool_name) : std::string_view();
  const std::int64_t hash = output_hash({tool_name, row.text, row.output_words});
  if (!no_rows_before_) {
    Insert found(find_output_);
    found.text(row.agent).text(row.session_id).text(row.id).integer(hash);
    if (auto bound = found.bound(); !bound.ok()) return make_err(std::move(bound).error());
    auto step = find_output_.step();
    if (!step.ok()) return make_err(std::move(step).error());
    const bool same = *step == db::StepResult::Row;
    find_output_.reset();
    if (same) return Unit{};
  }
  if (auto dropped = drop(); !dropped.ok()) return dropped;
  if (auto added =
          Insert(add_output_).text(row.agent).text(row.session_id).text(row.id).integer(hash).run();
      !added.ok())
    return make_err(std::move(added).error());
  const std::int64_t id = sqlite3_last_insert_rowid(sqlite3_db_handle(add_output_.raw()));
  return Insert(output_fts_)
      .integer(id)
      .search_text(tool_name)
      .search_text(runs_missing_from(row.text, row.output_words))
      .search_text(row.output_words)
      .run();
}

db::SqliteResult<Unit> MessageRowWriter::insert(const MessageRow& row) {
  if (auto output = output_row(row); !output.ok()) return output;
  // The text stored is the text indexed, composed: the full-text table reads
  // it back for snippets and for deleting the row's words.
  auto stored = Insert(messages_)
                    .text(row.agent)
                    .text(row.session_id)
                    .text(row.id)
                    .text(row.role)
                    .search_text_or_null(row.tool_name)
                    .search_text(row.text)
                    .integer(row.created_at_ms)
                    .integer(row.message_order)
                    .run();
  if (!stored.ok()) return stored;
  return Insert(fts_)
      .text(row.agent)
      .text(row.session_id)
      .search_text(row.tool_name ? std::string_view(*row.tool_name) : std::string_view())
      .search_text(row.text)
      .run();
}

std::string search_form(std::string_view text) {
  return text::may_need_composing(text) ? text::without_nul(text::composed(text))
                                        : text::without_nul(text);
}

std::optional<std::string> packed_search_body(std::string_view search_body) {
  if (search_body.size() < kPackedSearchBodyMin) return std::nullopt;
  return db::pack_text(search_body);
}

db::SqliteResult<SessionSearchWriter> SessionSearchWriter::prepare(
    db::SqliteConnection& connection) {
  auto texts = connection.prepare(kInsertSessionTexts);
  if (!texts.ok()) return make_err(std::move(texts).error());
  auto fts = connection.prepare(kInsertSessionFts);
  if (!fts.ok()) return make_err(std::move(fts).error());
  return SessionSearchWriter(std::move(texts).value(), std::move(fts).value());
}

db::SqliteResult<Unit> SessionSearchWriter::insert(const Texts& t,
                                                   const std::optional<std::string>& packed_body) {
  Insert stored(texts_);
  stored.text(t.agent).text(t.session_id).text(t.title).text(t.project_id).text(t.model).text(
      t.summary).text(t.source_path);
  if (auto bound = stored.bound(); !bound.ok()) return bound;
  if (auto bound = packed_body ? texts_.bind_blob(8, *packed_body)
                               : texts_.bind_text_unowned(8, t.search_body);
      !bound.ok())
    return bound;
  if (auto step = texts_.step(); !step.ok()) return make_err(std::move(step).error());
  const std::int64_t id = sqlite3_last_insert_rowid(sqlite3_db_handle(texts_.raw()));
  return Insert(fts_)
      .integer(id)
      .text(t.agent)
      .text(t.session_id)
      .text(t.title)
      .text(t.project_id)
      .text(t.model)
      .text(t.summary)
      .text(t.source_path)
      .text(t.search_body)
      .run();
}

db::SqliteResult<std::uint64_t> insert_session_messages(
    MessageRowWriter& writer, AgentKind agent, std::string_view session_id,
    const std::vector<ConversationMessage>& messages) {
  return insert_messages(writer, agent, session_id, messages, indexed_tool_names(messages));
}

namespace {

// Lets a written session's conversation go; its keys and figures stay.
void release_conversation(AgentSession& s) {
  std::vector<ConversationMessage>().swap(s.messages);
  s.whole_text.reset();
  s.whole_summary.reset();
}

// `owned`, when given, is `sessions` itself, whose conversations go as soon
// as their rows are written.
db::SqliteResult<InsertedRows> insert_sessions_of(db::SqliteConnection& connection,
                                                  const std::vector<AgentSession>& sessions,
                                                  const HistorySources* history_sources,
                                                  std::vector<AgentSession>* owned) {
  auto session_insert = connection.prepare(kInsertSession);
  if (!session_insert.ok()) return make_err(std::move(session_insert).error());
  auto search_writer = SessionSearchWriter::prepare(connection);
  if (!search_writer.ok()) return make_err(std::move(search_writer).error());
  auto source_insert = connection.prepare(kInsertSessionSource);
  if (!source_insert.ok()) return make_err(std::move(source_insert).error());
  auto message_writer = MessageRowWriter::prepare(connection);
  if (!message_writer.ok()) return make_err(std::move(message_writer).error());

  // Which sessions are written: the first of each key, decided in order.
  std::vector<std::size_t> written;
  written.reserve(sessions.size());
  {
    std::unordered_set<std::string> seen_keys;  // slug, NUL, id: slugs hold no NUL
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      std::string key(slug(sessions[i].agent));
      key.push_back('\0');
      key.append(without_nul_key(sessions[i].id));
      if (seen_keys.insert(std::move(key)).second) written.push_back(i);
    }
  }
  if (owned) {
    // The copies left out are never read.
    std::size_t next_written = 0;
    for (std::size_t i = 0; i < owned->size(); ++i) {
      if (next_written < written.size() && written[next_written] == i) {
        ++next_written;
        continue;
      }
      release_conversation((*owned)[i]);
    }
  }

  // The derived texts of one chunk of sessions are worked out on the pool
  // while this thread writes the previous chunk, so the connection is only
  // ever used here and at most two chunks' texts are held at once.
  struct Derived {
    ToolNames tool_names;
    std::string summary;
    std::int64_t file_count = 0;
    std::string files, commands, errors;  // stored forms
    std::string search_body;  // in search_form
    std::optional<std::string> packed_body;
    std::string source;
  };
  constexpr std::size_t kChunk = 64;
  auto derive_chunk = [&](std::size_t first, std::vector<Derived>& out) {
    out.assign(std::min(kChunk, written.size() - first), Derived{});
    // The slots are reached through their own address: the vectors are
    // swapped while the batch runs, their buffers stay where they are.
    Derived* slots = out.data();
    const AgentSession* all = sessions.data();
    const std::size_t* order = written.data() + first;
    return std::make_unique<work_pool::BackgroundBatch>(out.size(), [=](std::size_t j) {
      const AgentSession& s = all[order[j]];
      Derived& d = slots[j];
      d.tool_names = indexed_tool_names(s.messages);
      const MessageScans scans = scan_messages(s.messages);
      models::SessionFacts facts;
      if (s.whole_summary) {
        d.summary = *s.whole_summary;
        facts = kept_facts(s, d.summary);
      } else {
        d.summary = summary_with(s.messages, scans, s.project_path, nullptr, &facts);
      }
      d.file_count = static_cast<std::int64_t>(
          std::min<std::uint64_t>(facts.file_count, std::numeric_limits<std::int64_t>::max()));
      d.files = stored_files(facts.files);
      d.commands = stored_lines(facts.commands);
      d.errors = stored_lines(facts.errors);
      d.search_body = search_form(search_body_with(s, d.summary, d.tool_names, scans));
      d.packed_body = packed_search_body(d.search_body);
      d.source = source_text(s);
    });
  };

  InsertedRows inserted;
  std::vector<Derived> current, next;
  std::unique_ptr<work_pool::BackgroundBatch> current_batch, next_batch;
  if (!written.empty()) current_batch = derive_chunk(0, current);
  for (std::size_t first = 0; first < written.size(); first += kChunk) {
    current_batch->wait();
    if (first + kChunk < written.size()) next_batch = derive_chunk(first + kChunk, next);
    for (std::size_t j = 0; j < current.size(); ++j) {
      const AgentSession& s = sessions[written[first + j]];
      const std::string_view agent = slug(s.agent);
      const ToolNames& tool_names = current[j].tool_names;
      const std::string& summary = current[j].summary;
      const std::string& search_body = current[j].search_body;
      const std::string& source = current[j].source;
      const std::string_view model = s.model ? std::string_view(*s.model) : std::string_view();

      auto row = Insert(*session_insert)
                     .text(agent)
                     .text(s.id)
                     .text(s.project_path)
                     .text(s.title)
                     .integer(millis(s.created_at))
                     .integer(millis(s.updated_at))
                     .text(model)
                     .integer(s.input_tokens)
                     .integer(s.output_tokens)
                     .integer(s.cache_read_tokens)
                     .integer(s.cache_creation_tokens)
                     .integer(s.message_count)
                     .text(source)
                     .text(summary)
                     .integer(current[j].file_count)
                     .text(current[j].files)
                     .text(current[j].commands)
                     .text(current[j].errors)
                     .run();
      if (!row.ok()) return make_err(std::move(row).error());
      if (const auto read_from = history_source_of(history_sources, s)) {
        auto source_row = Insert(*source_insert).text(agent).text(s.id).text(*read_from).run();
        if (!source_row.ok()) return make_err(std::move(source_row).error());
      }
      const std::string id = text::without_nul(s.id), title = search_form(s.title),
                        project = search_form(s.project_path), model_text = search_form(model),
                        summary_text = search_form(summary), source_text = search_form(source);
      auto fts = search_writer->insert({agent, id, title, project, model_text, summary_text,
                                        source_text, search_body},
                                       current[j].packed_body);
      if (!fts.ok()) return make_err(std::move(fts).error());

      auto messages = insert_messages(*message_writer, s.agent, s.id, s.messages, tool_names);
      if (!messages.ok()) return make_err(std::move(messages).error());
      ++inserted.sessions;
      inserted.messages += *messages;
      // The next chunk, derived meanwhile on the pool, reads other sessions.
      if (owned) release_conversation((*owned)[written[first + j]]);
    }
    std::swap(current, next);
    std::swap(current_batch, next_batch);
  }
  return inserted;
}

}  // namespace

db::SqliteResult<InsertedRows> insert_sessions(db::SqliteConnection& connection,
                                               const std::vector<AgentSession>& sessions,
                                               const HistorySources* history_sources) {
  return insert_sessions_of(connection, sessions, history_sources, nullptr);
}

db::SqliteResult<InsertedRows> insert_sessions_releasing(db::SqliteConnection& connection,
                                                         std::vector<AgentSession>& sessions,
                                                         const HistorySources* history_sources) {
  return insert_sessions_of(connection, sessions, history_sources, &sessions);
}

}  // namespace tamsel::persistent_index
