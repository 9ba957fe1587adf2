#include "claude/reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "blocks/content_blocks.h"
#include "claude/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"
#include "text/session_name.h"
#include "text/users_words.h"

namespace tamsel::claude {
namespace {

namespace fs = std::filesystem;

struct TokenValues {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint32_t cache_read = 0;
  std::uint32_t cache_creation = 0;
};

// A count above 4294967295 gives none.
std::optional<std::uint32_t> u32_value(std::string_view value) {
  auto v = json_scan::u64_value(value);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// The members of a usage object; of two names for one count, the first
// that gives a number wins, even when that number is 0.
TokenValues usage_tokens(std::string_view usage) {
  TokenValues t;
  // Rank of the name that gave each count: lower wins, 0 is none yet.
  int input_rank = 0, output_rank = 0, read_rank = 0, creation_rank = 0;
  for (json_scan::Members m(usage); m.next();) {
    const std::string_view key = m.key();
    if (!key.ends_with("tokens")) continue;
    auto take = [&](std::uint32_t& into, int& rank, int given) {
      if (rank != 0 && rank <= given) return;
      if (auto v = u32_value(m.value())) {
        into = *v;
        rank = given;
      }
    };
    if (key == "input_tokens")
      take(t.input, input_rank, 1);
    else if (key == "output_tokens")
      take(t.output, output_rank, 1);
    else if (key == "cache_read_input_tokens")
      take(t.cache_read, read_rank, 1);
    else if (key == "cache_read_tokens")
      take(t.cache_read, read_rank, 2);
    else if (key == "cached_tokens")
      take(t.cache_read, read_rank, 3);
    else if (key == "cache_creation_input_tokens")
      take(t.cache_creation, creation_rank, 1);
    else if (key == "cache_creation_tokens")
      take(t.cache_creation, creation_rank, 2);
  }
  return t;
}

// Claude Code writes one API response as several lines (one per content
// block: text, then each tool_use), each repeating the response's usage; the
// last of them carries the final output count. Counting every line would
// count the input and cache tokens of such a response several times, so a
// response contributes its last line once. A response is known by its
// requestId, and where a line carries none (a server that sends no request
// id header) by its message's own id. Sums saturate rather than wrap.
class TokenSums {
 public:
  void add(std::optional<std::string> response, const TokenValues& values) {
    if (response) {
      responses_.insert_or_assign(std::move(*response), values);
    } else {
      add_to(sums_, values);
    }
  }

  TokenValues total() const {
    TokenValues total = sums_;
    for (const auto& [request, values] : responses_) add_to(total, values);
    return total;
  }

 private:
  static void add_to(TokenValues& sums, const TokenValues& v) {
    sums.input = models::saturating_add(sums.input, v.input);
    sums.output = models::saturating_add(sums.output, v.output);
    sums.cache_read = models::saturating_add(sums.cache_read, v.cache_read);
    sums.cache_creation = models::saturating_add(sums.cache_creation, v.cache_creation);
  }

  TokenValues sums_;
  std::unordered_map<std::string, TokenValues> responses_;
};

std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system") return MessageRole::System;
  return std::nullopt;
}

// What one line says, each field the member of the object it belongs to: the
// line's own members say what the line is (a tool's input nested inside may
// hold the same names), its message's members what was said. A line written
// flat, with no message object, is its own message.
struct Line {
  std::string_view type, session_id, cwd, uuid, timestamp, request_id;
  std::string_view custom_title, ai_title, summary, leaf_uuid;
  std::string_view operation, attachment;  // a queue operation's, an attachment line's
  bool has_type = false;
  bool sidechain = false;
  // Claude Code's own marks on a user line that is not what the user typed.
  bool meta = false, compact_summary = false, transcript_only = false;
  // The message's own members (or the flat line's).
  std::string_view role, content, text, usage, message_id;
};

std::optional<std::string> decoded(std::string_view value) {
  return json_scan::string_value(value, json_scan::UnknownEscape::Fail);
}

// The members of the message part of a line; `usage` keeps a line's own when
// the message has none.
void take_message_members(std::string_view key, std::string_view value, Line& line) {
  if (key == "role")
    line.role = value;
  else if (key == "content")
    line.content = value;
  else if (key == "text")
    line.text = value;
  else if (key == "usage")
    line.usage = value;
}

// None when the line is not one whole object (cut off, or not JSON). The
// message is walked where it stands, not skipped over first.
std::optional<Line> read_line(std::string_view text) {
  Line line;
  std::optional<Line> message;
  json_scan::Members m(text);
  while (m.next()) {
    const std::string_view key = m.key();
    if (key == "message") {
      json_scan::Members inner = m.enter();
      Line said;
      while (inner.next()) {
        if (inner.key() == "id")
          said.message_id = inner.value();
        else
          take_message_members(inner.key(), inner.value(), said);
      }
      m.leave(inner);
      if (!inner.broken()) message = said;
      continue;
    }
    const std::string_view value = m.value();
    if (key == "type") {
      line.type = value;
      line.has_type = true;
    } else if (key == "sessionId")
      line.session_id = value;
    else if (key == "cwd")
      line.cwd = value;
    else if (key == "uuid")
      line.uuid = value;
    else if (key == "timestamp")
      line.timestamp = value;
    else if (key == "requestId")
      line.request_id = value;
    else if (key == "customTitle")
      line.custom_title = value;
    else if (key == "aiTitle")
      line.ai_title = value;
    else if (key == "summary")
      line.summary = value;
    else if (key == "leafUuid")
      line.leaf_uuid = value;
    else if (key == "operation")
      line.operation = value;
    else if (key == "attachment")
      line.attachment = value;
    else if (key == "isSidechain")
      line.sidechain = json_scan::is_true(value);
    else if (key == "isMeta")
      line.meta = json_scan::is_true(value);
    else if (key == "isCompactSummary")
      line.compact_summary = json_scan::is_true(value);
    else if (key == "isVisibleInTranscriptOnly")
      line.transcript_only = json_scan::is_true(value);
    else
      take_message_members(key, value, line);
  }
  if (m.broken()) return std::nullopt;
  if (message) {
    line.role = message->role;
    line.content = message->content;
    line.text = message->text;
    line.message_id = message->message_id;
    if (!message->usage.empty()) line.usage = message->usage;
  }
  return line;
}

std::optional<models::Instant> line_time(const Line& line) {
  if (line.timestamp.empty()) return std::nullopt;
  auto stamp = decoded(line.timestamp);
  if (!stamp) return std::nullopt;
  return parse_rfc3339_millis(*stamp);
}

// A string value's text without copying it when it holds no escape; none
// when the value is no string.
std::optional<std::string_view> plain_string(std::string_view value, std::string& buffer) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"' &&
      value.find('\\') == std::string_view::npos)
    return value.substr(1, value.size() - 2);
  auto text = decoded(value);
  if (!text) return std::nullopt;
  buffer = std::move(*text);
  return std::string_view(buffer);
}

// What Tamsel makes of each line by its "type".
enum class Kind : std::uint8_t {
  Message,      // a message by its role and content
  CustomTitle,  // the name the user gave the session (/rename)
  AiTitle,      // the name Claude Code gave the session
  Summary,      // an older version's name for a conversation, by its leaf
  Progress,     // a running tool's or subagent's steps: only its time counts
  Queue,        // words typed while a turn runs, and what became of them
  Attachment,   // context Claude Code attached to a turn; queued words among it
  Skipped,      // the agent's own bookkeeping: never a message
};

struct KindRow {
  std::string_view type;
  Kind kind;
  std::string_view seen_in;  // the versions that wrote it here, or where it is documented
};

// Every line type Claude Code is known to write. A type not listed is
// skipped and counted, never read as a message: a new release's bookkeeping
// (2.1 writes a request's whole system prompt as a line with a message in
// it) must not turn into the conversation.
constexpr KindRow kKinds[] = {
    {"user", Kind::Message, "1.0.128, 2.0.77, 2.1.348"},
    {"assistant", Kind::Message, "1.0.128, 2.0.77, 2.1.348"},
    {"custom-title", Kind::CustomTitle, "2.0 (/rename)"},
    {"ai-title", Kind::AiTitle, "2.1 (its own resume list's title)"},
    {"summary", Kind::Summary, "1.0.x"},
    {"progress", Kind::Progress, "2.0, 2.1"},
    {"system", Kind::Skipped, "1.0.x, 2.x: compaction boundaries, hook and local command output"},
    {"file-history-snapshot", Kind::Skipped, "1.0.x, 2.x: checkpoints"},
    {"queue-operation", Kind::Queue, "2.0.77, 2.1.348: prompts queued while a turn runs"},
    {"permission-mode", Kind::Skipped, "2.1: a mode change"},
    {"mode", Kind::Skipped, "2.1.348: a mode change"},
    {"attachment", Kind::Attachment, "2.1.348: context attached to a turn"},
    {"api-request", Kind::Skipped, "2.1.348: a request's record"},
    {"api-request-blob", Kind::Skipped, "2.1.348: a request's system prompt and reminders"},
    {"api-request-shape", Kind::Skipped, "2.1.348"},
    {"api-request-route", Kind::Skipped, "2.1.348"},
    {"atis-latch", Kind::Skipped, "2.1.348"},
    {"tools-used", Kind::Skipped, "2.1.348"},
    {"last-prompt", Kind::Skipped, "2.1.348: the prompt its resume list shows"},
    {"cost-state", Kind::Skipped, "2.1.348: running cost"},
    {"agent-name", Kind::Skipped, "2.1.348: the name /rename gave, beside its custom-title"},
    {"file-history-delta", Kind::Skipped, "2.1.348: checkpoints"},
    {"call-started", Kind::Skipped, "2.1.349: a tool call as it starts; its assistant line holds it"},
};

// The kind of a line: a line without a type is written flat, its own
// message; none for a type not listed (or not a string).
std::optional<Kind> kind_of(const Line& line) {
  if (!line.has_type) return Kind::Message;
  std::string buffer;
  auto type = plain_string(line.type, buffer);
  if (!type) return std::nullopt;
  for (const KindRow& row : kKinds)
    if (row.type == *type) return row.kind;
  return std::nullopt;
}

// Each tool_use block of a message (an assistant's call of a tool: Bash,
// Edit, Task, an MCP tool...): its id, its tool's name and its input as
// written.
struct ToolUse {
  std::optional<std::string> id;
  std::string name;
  std::string input;
};

// What a tool_result block answers: the call's id and what the tool said.
struct ToolResult {
  std::optional<std::string> call_id;
  std::string_view output;  // a string, or a list of blocks
  bool failed = false;      // "is_error": the call was refused or failed
};

// What a message's content says: its text blocks' own texts (a tool's input
// may hold a "text" of its own; it is the call's), its calls, and the
// results it carries back.
struct Content {
  std::vector<std::string> texts;
  std::vector<ToolUse> uses;
  std::vector<ToolResult> results;
};

Content read_content(std::string_view content) {
  Content out;
  if (!json_scan::is_array(content)) return out;
  for (std::string_view element : json_scan::array_elements(content)) {
    std::string_view type, text, id, name, input, use_id, result, error;
    for (json_scan::Members block(element); block.next();) {
      const std::string_view key = block.key();
      if (key == "type")
        type = block.value();
      else if (key == "text")
        text = block.value();
      else if (key == "id")
        id = block.value();
      else if (key == "name")
        name = block.value();
      else if (key == "input")
        input = block.value();
      else if (key == "tool_use_id")
        use_id = block.value();
      else if (key == "content")
        result = block.value();
      else if (key == "is_error")
        error = block.value();
    }
    std::string buffer;
    const std::string_view kind = plain_string(type, buffer).value_or(std::string_view());
    if (kind == "tool_result") {
      out.results.push_back(ToolResult{decoded(use_id), result, json_scan::is_true(error)});
    } else if (kind == "tool_use") {
      auto tool = decoded(name);
      if (!tool) continue;
      out.uses.push_back(ToolUse{decoded(id), std::move(*tool), std::string(input)});
    } else if (auto said = decoded(text)) {
      out.texts.push_back(std::move(*said));
    }
  }
  return out;
}

// The texts joined by a blank line; without any, a plain string content.
std::string message_text(const Line& line, std::vector<std::string>& texts) {
  if (auto own = decoded(line.text)) texts.insert(texts.begin(), std::move(*own));
  if (!texts.empty()) {
    std::string out = std::move(texts[0]);
    for (std::size_t i = 1; i < texts.size(); ++i) {
      out.append("\n\n");
      out.append(texts[i]);
    }
    return out;
  }
  return decoded(line.content).value_or(std::string());
}

// The names a session is given, each its latest. The user's /rename wins
// over Claude Code's own title, which wins over an older version's summary
// of the conversation; without any, the first request titles it.
struct Names {
  std::optional<std::string> custom, ai;
  // Summaries with the message each names as its conversation's last: one
  // whose leaf is not in this file summarises another conversation.
  std::vector<std::pair<std::string, std::string>> summaries;
  std::vector<std::string_view> uuids;  // raw, as written

  std::optional<std::string> given() const {
    for (const auto* name : {&custom, &ai})
      if (*name && text::is_given_name(**name)) return *name;
    if (summaries.empty()) return std::nullopt;
    std::unordered_set<std::string> own;
    for (std::string_view raw : uuids)
      if (auto id = decoded(raw)) own.insert(std::move(*id));
    for (auto it = summaries.rbegin(); it != summaries.rend(); ++it)
      if (own.count(it->first) && text::is_given_name(it->second)) return it->second;
    return std::nullopt;
  }
};

// Whether the raw string value `value` is `text`.
bool names(std::string_view value, std::string_view text) {
  std::string buffer;
  auto said = plain_string(value, buffer);
  return said && *said == text;
}

// Whether a file's name is a session id as Claude Code gives them: a UUID,
// 8-4-4-4-12 hexadecimal digits.
bool is_uuid(std::string_view name) {
  if (name.size() != 36) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// The inside of the first <tag>...</tag> block of `text`, and where the
// block stands; none when it has none.
struct TagBlock {
  std::size_t start = 0, end = 0;
  std::string_view inside;
};
std::optional<TagBlock> tag_block(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t inner = start + open.size();
  const std::size_t stop = text.find(close, inner);
  if (stop == std::string_view::npos) return std::nullopt;
  return TagBlock{start, stop + close.size(), text.substr(inner, stop - inner)};
}

// What the user typed to run a slash command, from the blocks Claude Code
// records it as ("<command-name>/rename</command-name>
// <command-message>rename</command-message><command-args>foo</command-args>"
// is "/rename foo"); none for a text that is not wholly those blocks.
std::optional<std::string> typed_command(std::string_view text) {
  const auto name = tag_block(text, "command-name");
  if (!name) return std::nullopt;
  std::vector<TagBlock> blocks{*name};
  const auto args = tag_block(text, "command-args");
  if (args) blocks.push_back(*args);
  if (auto message = tag_block(text, "command-message")) blocks.push_back(*message);
  std::sort(blocks.begin(), blocks.end(),
            [](const TagBlock& a, const TagBlock& b) { return a.start < b.start; });
  std::size_t at = 0;
  for (const TagBlock& block : blocks) {
    if (block.start < at || !text::trim_whitespace(text.substr(at, block.start - at)).empty())
      return std::nullopt;
    at = block.end;
  }
  if (!text::trim_whitespace(text.substr(at)).empty()) return std::nullopt;
  std::string typed(text::trim_whitespace(name->inside));
  if (typed.empty()) return std::nullopt;
  if (!typed.starts_with('/')) typed.insert(typed.begin(), '/');
  if (args) {
    const std::string_view words = text::trim_whitespace(args->inside);
    if (!words.empty()) typed.append(" ").append(words);
  }
  return typed;
}

// The words the user typed while Claude Code worked, by what Claude Code
// did with them. Typing during a turn writes an "enqueue" holding the
// words. A "dequeue" takes them out to run as a turn of their own, whose
// user line holds them; a "remove" means they were handed to the model in
// the running turn, which 2.1 also records as a queued_command attachment
// and 2.0 does not; and 2.0 may leave the enqueue alone though the model
// answered it. So the words are the user's message where they were typed,
// unless a dequeue, a later attachment or a user line of the same words
// says another line holds them: each is read once.
class QueuedWords {
 public:
  // The words were typed and stand at `message` of the session's messages.
  void typed(std::size_t message, std::string words) {
    open_.push_back({message, std::move(words)});
  }
  // Claude Code's queue operation `operation`.
  void operation(std::string_view operation) {
    if (operation == "dequeue") {
      if (!open_.empty()) {
        dropped_.push_back(open_.front().message);
        open_.erase(open_.begin());
      }
    } else if (operation == "remove") {
      if (owed_removes_ > 0) {
        --owed_removes_;
      } else if (!open_.empty()) {
        open_.erase(open_.begin());  // handed to the model where it stands
      }
    }
  }
  // A line that holds `words` as the user's: the queued ones it repeats are
  // that line's. An attachment (`handed`) stands for a remove to come.
  void held_by_line(std::string_view words, bool handed) {
    const std::string_view key = text::trim_whitespace(words);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (text::trim_whitespace(it->words) != key) continue;
      dropped_.push_back(it->message);
      open_.erase(it);
      if (handed) ++owed_removes_;
      return;
    }
  }
  // The messages read once, without those another line holds.
  void leave_out_repeats(std::vector<models::ConversationMessage>& messages) const {
    if (dropped_.empty()) return;
    std::vector<bool> drop(messages.size(), false);
    for (std::size_t i : dropped_)
      if (i < drop.size()) drop[i] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
      if (!drop[i]) {
        if (kept != i) messages[kept] = std::move(messages[i]);
        ++kept;
      }
    messages.resize(kept);
  }

 private:
  struct Open {
    std::size_t message;
    std::string words;
  };
  std::vector<Open> open_;
  std::vector<std::size_t> dropped_;
  std::size_t owed_removes_ = 0;
};

// The words of a queued_command attachment: its prompt, a string or a
// content list; none for an attachment of another type.
std::optional<std::string> queued_prompt(std::string_view attachment) {
  if (!json_scan::is_object(attachment)) return std::nullopt;
  const auto type = json_scan::member_value(attachment, "type");
  if (!type || !names(*type, "queued_command")) return std::nullopt;
  const auto prompt = json_scan::member_value(attachment, "prompt");
  if (!prompt) return std::nullopt;
  std::string words = blocks::text_of(*prompt);
  if (text::trim_whitespace(words).empty()) return std::nullopt;
  return words;
}

std::optional<models::AgentSession> parse_session(std::string_view contents, const fs::path& file,
                                                  LineNotes* notes) {
  // Claude Code names each transcript by its session id, and a file is one
  // session. An older version's continued session writes a new file whose
  // lines keep the id of the session it continues: the file's own name is
  // its id when Claude Code gave it (a UUID) or a line of it names it, and
  // the first id of its lines only where neither holds (a copy renamed by
  // hand).
  const std::string file_id = file.stem().string();
  bool file_named = is_uuid(file_id);
  std::optional<std::string> first_id;
  std::optional<std::string> cwd;
  std::optional<models::Instant> earliest, latest;
  TokenSums tokens;
  std::vector<models::ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  std::string path_text;  // built on the first message that needs it
  Names names_given;
  QueuedWords queued;
  // A line's id: its uuid, else where it stands in the file.
  auto id_of = [&](const Line& line, std::size_t line_index) {
    if (auto uuid = decoded(line.uuid)) return std::move(*uuid);
    if (path_text.empty()) path_text = paths::display(file);
    return path_text + ":" + std::to_string(line_index);
  };
  auto push_users = [&](std::string id, std::string words, models::Instant time) {
    models::ConversationMessage m;
    m.id = std::move(id);
    m.role = models::MessageRole::User;
    m.text = std::move(words);
    m.created_at = time;
    messages.push_back(std::move(m));
  };

  std::size_t index = 0;
  for (std::string_view text : text::Lines(contents)) {
    const std::size_t line_index = index++;
    auto read = read_line(text);
    if (!read) {
      if (notes && !text::trim_whitespace(text).empty()) ++notes->broken_lines;
      continue;
    }
    const Line& line = *read;
    if (line.sidechain) continue;
    if (!first_id) first_id = decoded(line.session_id);
    if (!file_named && !line.session_id.empty()) file_named = names(line.session_id, file_id);
    if (!cwd) cwd = decoded(line.cwd);

    // Every dated line widens the session's span, message or not. Summaries,
    // snapshots and mode changes carry no time and leave the span alone.
    const std::optional<models::Instant> dated = line_time(line);
    if (dated) {
      earliest = earliest ? std::min(*earliest, *dated) : *dated;
      latest = latest ? std::max(*latest, *dated) : *dated;
    }
    const models::Instant time = dated.value_or(models::kEpoch);
    const std::optional<Kind> kind = kind_of(line);
    if (!kind) {
      if (notes) {
        std::string buffer;
        ++notes->unknown_kinds[std::string(plain_string(line.type, buffer).value_or("?"))];
      }
      continue;
    }
    if (!line.uuid.empty()) names_given.uuids.push_back(line.uuid);
    switch (*kind) {
      case Kind::Message:
        break;
      case Kind::CustomTitle:
        if (auto name = decoded(line.custom_title)) names_given.custom = std::move(*name);
        continue;
      case Kind::AiTitle:
        if (auto name = decoded(line.ai_title)) names_given.ai = std::move(*name);
        continue;
      case Kind::Summary:
        if (auto leaf = decoded(line.leaf_uuid))
          if (auto name = decoded(line.summary))
            names_given.summaries.emplace_back(std::move(*leaf), std::move(*name));
        continue;
      case Kind::Queue: {
        std::string buffer;
        const std::string_view operation = plain_string(line.operation, buffer).value_or("");
        if (operation == "enqueue") {
          auto words = decoded(line.content);
          if (words && !text::trim_whitespace(*words).empty()) {
            queued.typed(messages.size(), *words);
            push_users(id_of(line, line_index), std::move(*words), time);
          }
        } else {
          queued.operation(operation);
        }
        continue;
      }
      case Kind::Attachment:
        if (auto words = queued_prompt(line.attachment)) {
          queued.held_by_line(*words, true);
          push_users(id_of(line, line_index), std::move(*words), time);
        }
        continue;
      case Kind::Progress:
      case Kind::Skipped:
        continue;
    }

    if (!line.usage.empty()) {
      std::optional<std::string> response;
      if (auto request = decoded(line.request_id))
        response = "r" + *request;
      else if (auto id = decoded(line.message_id))
        response = "m" + *id;
      tokens.add(std::move(response), usage_tokens(line.usage));
    }

    auto role_text = decoded(line.role);
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    Content content = read_content(line.content);
    // A tool's result comes back in a user line; it joins its call, shown
    // under it and searched with it, and is neither the user's words nor a
    // message of its own. A result of no call read is left out.
    if (*role == models::MessageRole::User && !content.results.empty()) {
      for (const ToolResult& result : content.results) {
        if (!result.call_id) continue;
        // Counts alone never look into an output.
        if (auto literal = blocks::outputs_read() ? blocks::single_text_literal(result.output)
                                                  : std::nullopt)
          if (blocks::join_escaped_result(*result.call_id, *literal,
                                          json_scan::UnknownEscape::Keep, messages, calls,
                                          result.failed)
                  .has_value())
            continue;
        blocks::join_result(
            *result.call_id,
            blocks::outputs_read() ? blocks::text_of(result.output) : std::string(), messages,
            calls, result.failed);
      }
      continue;
    }
    // Only an assistant calls tools.
    if (*role != models::MessageRole::Assistant) content.uses.clear();
    std::string said = message_text(line, content.texts);
    if (!said.empty()) {
      models::ConversationMessage m;
      m.id = id_of(line, line_index);
      // What Claude Code marks as its own in the user's turn (a prompt
      // command's expansion, a caveat, a compaction's summary) is the
      // agent's: never the title, the task or a source of files.
      const bool agents_own = line.compact_summary ||
                              (*role == models::MessageRole::User && (line.meta || line.transcript_only));
      m.role = agents_own ? models::MessageRole::System : *role;
      if (m.role == models::MessageRole::User) {
        // A slash command reads as the user typed it.
        if (auto typed = typed_command(said)) said = std::move(*typed);
        queued.held_by_line(said, false);
      }
      m.text = std::move(said);
      m.created_at = time;
      messages.push_back(std::move(m));
    }
    for (ToolUse& use : content.uses) {
      models::ConversationMessage m;
      if (use.id) {
        m.id = std::move(*use.id);
        calls[m.id] = messages.size();
      } else {
        if (path_text.empty()) path_text = paths::display(file);
        m.id = path_text + ":" + std::to_string(line_index) + ":tool";
      }
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(use.name);
      m.text = std::move(use.input);
      m.created_at = time;
      messages.push_back(std::move(m));
    }
  }
  if (!first_id) return std::nullopt;
  queued.leave_out_repeats(messages);

  models::AgentSession s;
  s.id = file_named ? file_id : std::move(*first_id);
  s.agent = AgentKind::ClaudeCode;
  s.project_path = cwd ? std::move(*cwd) : std::string("Unknown Project");
  // Titled by the name given it, else by the user's words, as the task line
  // is: never a command's or a caveat's wrapping.
  s.title = text::named_session_title(names_given.given(), messages);
  if (s.title.empty()) s.title = "Claude Code Session";
  s.source_path = file;
  s.model = std::string("claude");
  s.created_at = earliest.value_or(models::kEpoch);
  s.updated_at = latest.value_or(models::kEpoch);
  const TokenValues sums = tokens.total();
  s.input_tokens = sums.input;
  s.output_tokens = sums.output;
  s.cache_read_tokens = sums.cache_read;
  s.cache_creation_tokens = sums.cache_creation;
  s.message_count = models::saturate_u32(messages.size());
  s.tool_call_count = models::AgentSession::count_tool_calls(messages);
  s.messages = std::move(messages);
  return s;
}

// Whether the file may hold the session `id`, found without parsing the
// rest: its name is the id, or its first line of the session's own that
// names a session names that one. A full parse decides.
bool may_hold(std::string_view contents, const fs::path& file, std::string_view id) {
  const std::string name = file.stem().string();
  if (name == id) return true;
  if (is_uuid(name)) return false;
  // Lines are read up to the first that says; most files say on their first.
  for (std::string_view text : text::Lines(contents))
    if (auto line = read_line(text); line && !line->sidechain)
      if (auto named = decoded(line->session_id)) return *named == id;
  return false;
}

}  // namespace

bool is_session_file(const files::DirEntry& entry) {
  return files::has_extension(entry, "jsonl") && !entry.name.starts_with("agent-");
}

std::optional<fs::path> default_claude_projects_dir() {
  auto home = paths::home_dir();
  if (!home) return std::nullopt;
  return *home / ".claude" / "projects";
}

// Session files in walk order: each direct sub-folder of `root` (links to
// folders are not followed), and in it each session file. A root that
// exists but cannot be listed fails; a project folder that cannot be listed
// is skipped and noted.
Result<std::vector<fs::path>, IoError> claude_session_files(const fs::path& root,
                                                            files::SkippedFiles* skipped) {
  std::vector<fs::path> out;
  auto projects = files::list_dir(root);
  if (!projects) {
    if (files::is_absent(projects.error())) return out;
    return make_err(projects.error());
  }
  for (const auto& project : *projects) {
    if (project.type != fs::file_type::directory) continue;
    auto entries = files::list_dir(project.path);
    if (!entries) {
      if (!files::is_absent(entries.error()))
        files::note_skipped(skipped, project.path, entries.error().message());
      continue;
    }
    for (const auto& entry : *entries)
      if (is_session_file(entry)) out.push_back(entry.path);
  }
  return out;
}

// The most a reading thread keeps of its buffer between files.
constexpr std::size_t kKeptReadRoom = 4u << 20;

Result<std::vector<models::AgentSession>, IoError> read_claude_jsonl_session(const fs::path& file,
                                                                           LineNotes* notes) {
  // Each thread reads file after file into one buffer; taken out while in
  // use, so a read nested in this one would start a buffer of its own.
  thread_local std::string kept;
  std::string buffer = std::move(kept);
  auto contents = files::read_file_utf8_into(file, buffer);
  std::vector<models::AgentSession> out;
  if (contents) {
    if (auto session = parse_session(*contents, file, notes)) {
      // Held until written, and shrunk here, on the thread that put it
      // together: the room given back is where the next file's reading goes.
      models::shrink_to_content(*session);
      out.push_back(std::move(*session));
    }
  }
  // A big session's room is given back rather than held by an idle thread.
  if (buffer.capacity() <= kKeptReadRoom) kept = std::move(buffer);
  if (!contents) return make_err(contents.error());
  return out;
}

Result<std::vector<models::AgentSession>, IoError> read_claude_project_sessions(
    const fs::path& root, files::SkippedFiles* skipped) {
  auto listed = claude_session_files(root, skipped);
  if (!listed) return make_err(listed.error());
  // Files are read and parsed on the pool; what they gave is taken in walk
  // order, so the sessions and the skipped files come out as one thread's.
  auto reads = work_pool::map_in_order<Result<std::vector<models::AgentSession>, IoError>>(
      listed->size(), [&](std::size_t i) { return read_claude_jsonl_session((*listed)[i]); });
  std::vector<models::AgentSession> sessions;
  for (std::size_t i = 0; i < listed->size(); ++i) {
    const auto& file = (*listed)[i];
    auto& read = reads[i];
    if (!read) {
      files::note_skipped(skipped, file, read.error().message());
      continue;
    }
    for (auto& s : *read) sessions.push_back(std::move(s));
  }
  models::sort_newest_first(sessions);
  return sessions;
}

Result<std::vector<models::ConversationMessage>, IoError> read_claude_thread_messages(
    const fs::path& root, std::string_view session_id, files::SkippedFiles* skipped) {
  // A file that cannot be read is left out, as the full read leaves it out;
  // only files whose session id matches are parsed.
  auto listed = claude_session_files(root, skipped);
  if (!listed) return make_err(listed.error());
  struct Match {
    std::optional<models::AgentSession> session;
    std::optional<IoError> error;
  };
  auto matches = work_pool::map_in_order<Match>(listed->size(), [&](std::size_t i) -> Match {
    const auto& file = (*listed)[i];
    auto contents = files::read_file_utf8(file);
    if (!contents) return Match{std::nullopt, contents.error()};
    if (!may_hold(*contents, file, session_id)) return Match{};
    auto session = parse_session(*contents, file, nullptr);
    if (!session || session->id != session_id) return Match{};
    return Match{std::move(session), std::nullopt};
  });
  std::optional<models::AgentSession> best;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    auto& session = matches[i].session;
    if (matches[i].error) files::note_skipped(skipped, (*listed)[i], matches[i].error->message());
    // The newest wins; among equal times the first found, as in the full list.
    if (session && (!best || session->updated_at > best->updated_at)) best = std::move(session);
  }
  if (!best) return std::vector<models::ConversationMessage>{};
  return std::move(best->messages);
}

}  // namespace tamsel::claude
