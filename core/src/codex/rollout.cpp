#include "codex/rollout.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "blocks/content_blocks.h"
#include "codex/scanners.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/paths.h"
#include "support/text.h"
#include "text/users_words.h"

namespace tamsel::codex {
namespace {

std::optional<std::string> decoded(std::string_view value) {
  return json_scan::string_value(value, json_scan::UnknownEscape::Fail);
}

// One rollout line: a rollout item ({"type":"response_item","payload":
// {"type":"custom_tool_call",...}}) or, written before items were wrapped,
// the item itself. Each field is the item's own member, so nothing of its
// values (a compacted line's history, an output's text, a call's action) is
// taken for it.
struct Item {
  std::string_view line_type, timestamp;
  bool wrapped = false;  // has a payload object
  // The item's own members.
  std::string_view type, name, arguments, input, call_id, action, command, role, content;
  std::string_view query, url, pattern, space, revised_prompt;
  std::string_view output, message, info, id, cwd, model;
  // A token count's figures, where an older release wrote them flat.
  std::string_view input_tokens, cached_input_tokens, output_tokens, total_token_usage;
  // An event's item (0.177's item_completed) and a response's usage
  // (token_usage_record).
  std::string_view event_item, usage;
};

void take_item_member(std::string_view key, std::string_view value, Item& item) {
  if (key == "type")
    item.type = value;
  else if (key == "name")
    item.name = value;
  else if (key == "arguments")
    item.arguments = value;
  else if (key == "input")
    item.input = value;
  else if (key == "call_id")
    item.call_id = value;
  else if (key == "action")
    item.action = value;
  else if (key == "command")
    item.command = value;
  else if (key == "role")
    item.role = value;
  else if (key == "content")
    item.content = value;
  else if (key == "query")
    item.query = value;
  else if (key == "url")
    item.url = value;
  else if (key == "pattern")
    item.pattern = value;
  else if (key == "namespace")
    item.space = value;
  else if (key == "revised_prompt")
    item.revised_prompt = value;
  else if (key == "output")
    item.output = value;
  else if (key == "message")
    item.message = value;
  else if (key == "info")
    item.info = value;
  else if (key == "id")
    item.id = value;
  else if (key == "cwd")
    item.cwd = value;
  else if (key == "model")
    item.model = value;
  else if (key == "input_tokens")
    item.input_tokens = value;
  else if (key == "cached_input_tokens")
    item.cached_input_tokens = value;
  else if (key == "output_tokens")
    item.output_tokens = value;
  else if (key == "total_token_usage")
    item.total_token_usage = value;
  else if (key == "item")
    item.event_item = value;
  else if (key == "usage")
    item.usage = value;
}

// None when the line is not one whole object. The payload is walked where
// it stands, not skipped over first.
std::optional<Item> read_item(std::string_view line) {
  Item item;
  std::optional<Item> payload;
  json_scan::Members m(line);
  while (m.next()) {
    if (m.key() == "payload") {
      json_scan::Members inner = m.enter();
      Item own;
      while (inner.next()) take_item_member(inner.key(), inner.value(), own);
      m.leave(inner);
      if (!inner.broken()) payload = own;
      continue;
    }
    if (m.key() == "timestamp") item.timestamp = m.value();
    take_item_member(m.key(), m.value(), item);
  }
  if (m.broken()) return std::nullopt;
  item.line_type = item.type;
  if (payload) {
    payload->line_type = item.line_type;
    payload->timestamp = item.timestamp;
    payload->wrapped = true;
    return payload;
  }
  return item;
}

// The rollout items and response items Codex's protocol defines (codex-rs
// protocol: RolloutItem, ResponseItem), each by its family. A kind not listed
// here takes its family's default by its name (record_family).
constexpr std::pair<std::string_view, RecordFamily> kRolloutItems[] = {
    {"response_item", RecordFamily::Message},
    // The session's settings, the turn's context, the events streamed to the
    // user interface (each repeats a response item), and a compaction's copy
    // of the history above it: none is a message of the conversation.
    {"session_meta", RecordFamily::Skipped},
    {"turn_context", RecordFamily::Skipped},
    {"event_msg", RecordFamily::Skipped},
    {"compacted", RecordFamily::Skipped},
    {"world_state", RecordFamily::Skipped},
    {"token_usage_record", RecordFamily::Skipped},
    {"item_completed", RecordFamily::Skipped},
    {"thread_settings_applied", RecordFamily::Skipped},
    {"retained_context", RecordFamily::Skipped},
    {"realtime_item", RecordFamily::Skipped},
    {"security_risk_score", RecordFamily::Skipped},
    {"inter_agent_communication", RecordFamily::Skipped},
    {"inter_agent_communication_metadata", RecordFamily::Skipped},
};

constexpr std::pair<std::string_view, RecordFamily> kResponseItems[] = {
    {"message", RecordFamily::Message},
    {"function_call", RecordFamily::ToolCall},
    {"custom_tool_call", RecordFamily::ToolCall},
    {"local_shell_call", RecordFamily::ToolCall},
    {"web_search_call", RecordFamily::ToolCall},
    {"tool_search_call", RecordFamily::ToolCall},
    {"image_generation_call", RecordFamily::ToolCall},
    {"function_call_output", RecordFamily::ToolOutput},
    {"custom_tool_call_output", RecordFamily::ToolOutput},
    {"tool_search_output", RecordFamily::ToolOutput},
    // The model's own working, the tools it was offered, a message between
    // agents, the worktree and settings around the calls, and compaction's
    // markers: skipped on purpose.
    {"reasoning", RecordFamily::Skipped},
    {"additional_tools", RecordFamily::Skipped},
    {"agent_message", RecordFamily::Skipped},
    {"configuration_update", RecordFamily::Skipped},
    {"ghost_snapshot", RecordFamily::Skipped},
    {"compaction", RecordFamily::Skipped},
    {"compaction_summary", RecordFamily::Skipped},
    {"compaction_trigger", RecordFamily::Skipped},
    {"context_compaction", RecordFamily::Skipped},
    {"other", RecordFamily::Skipped},
};

bool is_rollout_item(std::string_view type) {
  return std::any_of(std::begin(kRolloutItems), std::end(kRolloutItems),
                     [&](const auto& item) { return item.first == type; });
}

std::optional<models::MessageRole> role_from_text(std::string_view role) {
  using models::MessageRole;
  if (role == "user") return MessageRole::User;
  if (role == "assistant") return MessageRole::Assistant;
  if (role == "tool") return MessageRole::Tool;
  if (role == "system" || role == "developer") return MessageRole::System;
  return std::nullopt;
}

models::Instant line_time(const Item& item) {
  auto stamp = decoded(item.timestamp);
  if (!stamp) return models::kEpoch;
  return parse_rfc3339_millis(*stamp).value_or(models::kEpoch);
}

std::string join(const std::vector<std::string>& parts, std::string_view between) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size() + between.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(between);
    out.append(parts[i]);
  }
  return out;
}

// The strings of an array (["bash","-lc","ls"]); none past the first value
// that is not a string.
std::vector<std::string> string_array(std::string_view array) {
  std::vector<std::string> out;
  for (std::string_view element : json_scan::array_elements(array)) {
    auto text = decoded(element);
    if (!text) break;
    out.push_back(std::move(*text));
  }
  return out;
}

// What a tool call did, as its message's text: a function's JSON arguments,
// but the patch itself where apply_patch is called as a function with its
// patch as "input", so every apply_patch call reads as the freeform one
// current models make, its files and edits in its own lines.
std::string function_call_text(const Item& item, std::string_view name) {
  std::string arguments = decoded(item.arguments).value_or(std::string());
  if (name == "apply_patch")
    if (auto patch = json_scan::string_member(arguments, "input", json_scan::UnknownEscape::Fail))
      return std::move(*patch);
  return arguments;
}

// A member of a call's action, or of the call itself where it has no action.
std::string_view action_member(const Item& item, std::string_view key, std::string_view own) {
  if (json_scan::is_object(item.action))
    if (auto value = json_scan::member_value(item.action, key)) return *value;
  return own;
}

// A web search's query, or the page it opened or searched in.
std::string web_search_text(const Item& item) {
  const std::pair<std::string_view, std::string_view> keys[] = {
      {"query", item.query}, {"url", item.url}, {"pattern", item.pattern}};
  for (const auto& [key, own] : keys)
    if (auto value = decoded(action_member(item, key, own))) return std::move(*value);
  return {};
}

// The own texts of a message's content blocks.
std::vector<std::string> content_texts(std::string_view content) {
  std::vector<std::string> out;
  for (std::string_view block : json_scan::array_elements(content))
    if (auto value = json_scan::member_value(block, "text"))
      if (auto text = decoded(*value)) out.push_back(std::move(*text));
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A call's output as its text: a string as written, or the text of its
// content items (an image's item has none). An older shell call's output is
// a string holding {"output":...,"metadata":...}: its output is the text.
std::string output_text(std::string_view output) {
  if (json_scan::is_array(output)) return join(content_texts(output), "\n\n");
  if (json_scan::is_object(output)) {
    if (auto content = json_scan::member_value(output, "content")) return output_text(*content);
    return {};
  }
  std::string text = decoded(output).value_or(std::string());
  if (json_scan::is_whole_object(text))
    if (auto inner = json_scan::string_member(text, "output", json_scan::UnknownEscape::Fail))
      return std::move(*inner);
  return text;
}

// Whether the JSON string literal `literal` may hold an object: its first
// character past white space, escaped or not, opens one.
bool may_hold_object(std::string_view literal) {
  std::size_t at = 1;
  while (at < literal.size()) {
    if (json_scan::is_space(literal[at])) {
      ++at;
    } else if (literal[at] == '\\' && at + 1 < literal.size() &&
               std::string_view("ntr").find(literal[at + 1]) != std::string_view::npos) {
      at += 2;
    } else {
      return literal[at] == '{' || literal[at] == '\\';
    }
  }
  return false;
}

// Joins a call's output (output_text) to its call, reading a long string's
// words from it as written: an output decoded at most once.
void join_output(const std::string& call_id, std::string_view output,
                 std::vector<models::ConversationMessage>& messages,
                 const blocks::ToolCallPositions& calls) {
  constexpr auto kFail = json_scan::UnknownEscape::Fail;
  if (!blocks::outputs_read() || output.empty() || output.front() != '"') {
    blocks::join_result(call_id, blocks::outputs_read() ? output_text(output) : std::string(),
                        messages, calls);
    return;
  }
  if (!may_hold_object(output)) {
    if (!blocks::join_escaped_result(call_id, output, kFail, messages, calls))
      blocks::join_result(call_id, decoded(output).value_or(std::string()), messages, calls);
    return;
  }
  // An older shell call's output: a string holding {"output":...}.
  std::string text = decoded(output).value_or(std::string());
  if (json_scan::is_whole_object(text))
    if (auto inner = json_scan::member_value(text, "output"))
      if (!inner->empty() && inner->front() == '"') {
        if (blocks::join_escaped_result(call_id, *inner, kFail, messages, calls)) return;
        if (auto whole = json_scan::string_value(*inner, kFail)) {
          blocks::join_result(call_id, *whole, messages, calls);
          return;
        }
      }
  blocks::join_result(call_id, text, messages, calls);
}

// A count Codex reported, none where it wrote none.
std::optional<std::uint64_t> count_of(std::string_view object, std::string_view key) {
  return json_scan::u64_member(object, key);
}

// A usage Codex reported: the input without its cached part (read apart as
// cache reads), and the output.
RolloutTokens usage_of(std::optional<std::uint64_t> input, std::optional<std::uint64_t> cached,
                       std::optional<std::uint64_t> output) {
  RolloutTokens tokens;
  tokens.cache_read = cached.value_or(0);
  tokens.input = input.value_or(0) > tokens.cache_read ? *input - tokens.cache_read : 0;
  tokens.output = output.value_or(0);
  return tokens;
}

std::optional<RolloutTokens> usage_in(std::string_view object) {
  if (!json_scan::is_object(object)) return std::nullopt;
  auto input = count_of(object, "input_tokens"), output = count_of(object, "output_tokens");
  if (!input && !output) return std::nullopt;
  return usage_of(input, count_of(object, "cached_input_tokens"), output);
}

// What a rollout item that is no message tells of the whole thread: its
// settings, the user's own words, the tokens. `kind` is its payload's type.
RolloutTokens add(const RolloutTokens& a, const RolloutTokens& b) {
  return {a.input + b.input, a.output + b.output, a.cache_read + b.cache_read};
}

// What the pass has gathered besides messages.
struct Gathered {
  std::vector<std::string> typed;  // the user's words as Codex recorded them
  bool typed_recorded = false;
  // Where each record of the user's words stood among the messages, for a
  // request Codex records but sends in no turn of this thread (a review's,
  // which its reviewer's own thread sends).
  struct TypedAt {
    std::size_t at = 0;
    std::string id;
    models::Instant time = models::kEpoch;
  };
  std::vector<TypedAt> typed_at;
  RolloutTokens running, carried;  // the running total now, and before a restart
};

void take_record(std::string_view wrapper, std::string_view kind, const Item& item, Rollout& out,
                 Gathered& gathered) {
  std::vector<std::string>& typed = gathered.typed;
  bool& typed_recorded = gathered.typed_recorded;
  RolloutTokens& running = gathered.running;
  RolloutTokens& carried = gathered.carried;
  if (wrapper == "session_meta") {
    if (out.thread_id.empty()) out.thread_id = decoded(item.id).value_or(std::string());
    if (out.cwd.empty()) out.cwd = decoded(item.cwd).value_or(std::string());
    if (out.started_at == models::kEpoch) out.started_at = line_time(item);
    return;
  }
  if (wrapper == "turn_context") {
    if (auto model = decoded(item.model); model && !model->empty()) out.model = std::move(*model);
    if (out.cwd.empty()) out.cwd = decoded(item.cwd).value_or(std::string());
    return;
  }
  // One response's usage (0.177): summed, for a rollout whose running
  // total (below) is missing.
  if (wrapper == "token_usage_record") {
    if (auto usage = usage_in(item.usage)) {
      out.response_tokens = add(out.response_tokens, *usage);
      out.responses_counted = true;
    }
    return;
  }
  // The thread's running total, as Codex reports it after each response:
  // the last one stands. A count of the oldest releases carries its
  // figures flat.
  if (wrapper == "event_msg" && kind == "token_count") {
    std::optional<RolloutTokens> tokens;
    if (json_scan::is_object(item.info))
      if (auto total = json_scan::member_value(item.info, "total_token_usage"))
        tokens = usage_in(*total);
    if (!tokens) tokens = usage_in(item.total_token_usage);
    if (!tokens && (!item.input_tokens.empty() || !item.output_tokens.empty()))
      tokens = usage_of(json_scan::u64_value(item.input_tokens),
                        json_scan::u64_value(item.cached_input_tokens),
                        json_scan::u64_value(item.output_tokens));
    if (!tokens) return;
    // A resumed thread's new process counts from zero again (0.47 does):
    // the total before it is carried over. Its first total is its first
    // response's own usage; that response re-sends the history, so its
    // total need not be smaller than the one before.
    std::optional<RolloutTokens> last;
    if (json_scan::is_object(item.info))
      if (auto own = json_scan::member_value(item.info, "last_token_usage")) last = usage_in(*own);
    const bool counts_afresh = last && *last == *tokens && *tokens != running;
    if (out.tokens &&
        (counts_afresh || tokens->input < running.input || tokens->output < running.output ||
         tokens->cache_read < running.cache_read))
      carried = add(carried, running);
    running = *tokens;
    out.tokens = add(carried, running);
    return;
  }
  // What the user typed, as Codex records it apart from the context it
  // sends: user_message events, and in 0.177, which writes none, the
  // UserMessage item an item_completed event carries.
  if (wrapper == "event_msg" && kind == "user_message") {
    typed_recorded = true;
    if (auto message = decoded(item.message)) {
      std::string_view words = text::trim_whitespace(*message);
      if (!words.empty()) typed.emplace_back(words);
    }
    return;
  }
  if (wrapper == "event_msg" && kind == "item_completed" && json_scan::is_object(item.event_item)) {
    const auto type = json_scan::string_member(item.event_item, "type");
    if (type != "UserMessage") return;
    typed_recorded = true;
    if (auto content = json_scan::member_value(item.event_item, "content")) {
      std::string words(text::trim_whitespace(join(content_texts(*content), "\n\n")));
      if (!words.empty()) typed.push_back(std::move(words));
    }
  }
}

// Whether a user turn holds what the user typed, as Codex recorded it. Each
// record stands for one turn: once a turn has taken it, it is spent, so a
// short answer ("y") does not make a later turn of Codex's own that happens
// to hold those letters the user's.
bool carries_typed(std::string_view turn, const std::vector<std::string>& typed,
                   std::vector<bool>& spent) {
  const std::string_view text = text::trim_whitespace(turn);
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (spent[i]) continue;
    const std::string_view words = typed[i];
    if (text.find(words) != std::string_view::npos || words.find(text) != std::string_view::npos) {
      spent[i] = true;
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::vector<models::ConversationMessage>, IoError> read_rollout_messages(
    const std::filesystem::path& path) {
  auto contents = files::read_file_utf8(path);
  if (!contents) return make_err(contents.error());
  return rollout_messages(*contents, path);
}

RecordClass record_family(const std::optional<std::string>& wrapper, std::string_view kind) {
  auto listed = [](const auto& table, std::string_view name) -> std::optional<RecordFamily> {
    for (const auto& [known, family] : table)
      if (known == name) return family;
    return std::nullopt;
  };
  if (wrapper) {
    const auto family = listed(kRolloutItems, *wrapper);
    if (!family) return {RecordFamily::Skipped, false};
    if (*family == RecordFamily::Skipped) return {RecordFamily::Skipped, true};
  }
  if (auto family = listed(kResponseItems, kind)) return {*family, true};
  // A kind this reader does not know yet: a call of some tool is one tool
  // call whatever it calls, and its output belongs to it; anything else
  // adds nothing rather than a wrong figure.
  if (kind.ends_with("_call")) return {RecordFamily::ToolCall, false};
  if (kind.ends_with("_output")) return {RecordFamily::ToolOutput, false};
  return {RecordFamily::Skipped, false};
}

std::vector<models::ConversationMessage> rollout_messages(std::string_view rollout_text,
                                                          const std::filesystem::path& path,
                                                          UnknownKinds* unknown) {
  return read_rollout(rollout_text, path, unknown).messages;
}

Rollout read_rollout(std::string_view rollout_text, const std::filesystem::path& path,
                     UnknownKinds* unknown) {
  const std::string path_text = paths::display(path);
  Rollout out;
  std::vector<models::ConversationMessage>& messages = out.messages;
  blocks::ToolCallPositions calls;
  // Where each user turn of the response items stands, and what Codex
  // recorded the user typing (its user_message events), to tell the two
  // apart once the whole file is read.
  std::vector<std::size_t> user_turns;
  Gathered gathered;
  std::size_t index = 0;
  for (std::string_view line : text::Lines(rollout_text)) {
    const std::size_t line_index = index++;
    // An editor that re-saved the file may have put a byte-order mark first.
    if (line_index == 0 && line.starts_with(kByteOrderMark))
      line.remove_prefix(kByteOrderMark.size());
    const std::optional<Item> item = read_item(line);
    if (!item) continue;
    const std::optional<std::string> line_type = decoded(item->line_type);
    // The rollout item's own type for a wrapped line, none for a line
    // written before items were wrapped; a line of a rollout item alone
    // (a session's settings, an event) has no kind of response item.
    std::optional<std::string> wrapper;
    std::optional<std::string> kind = decoded(item->type);
    if (item->wrapped)
      wrapper = line_type;
    else if (kind && is_rollout_item(*kind))
      wrapper = std::exchange(kind, std::nullopt);
    const std::string kind_text = kind.value_or(std::string());
    if (wrapper) {
      const std::size_t typed_before = gathered.typed.size();
      take_record(*wrapper, kind_text, *item, out, gathered);
      if (gathered.typed.size() > typed_before)
        gathered.typed_at.push_back(
            {messages.size(), path_text + ":" + std::to_string(line_index), line_time(*item)});
    }
    // A line whose item's type cannot be read is taken for a message only
    // if it holds one (below).
    const RecordClass record =
        kind ? record_family(wrapper, kind_text) : RecordClass{RecordFamily::Message, true};
    if (!record.listed && unknown)
      ++(*unknown)[!wrapper || is_rollout_item(*wrapper) ? kind_text : *wrapper];

    if (record.family == RecordFamily::ToolOutput) {
      // A call's output joins the call it answers, so a word only in what a
      // command printed is found and shown under the call; an output of no
      // call read adds nothing of its own, as before.
      if (auto call_id = decoded(item->call_id))
        join_output(*call_id, item->output, messages, calls);
      continue;
    }
    if (record.family == RecordFamily::ToolCall) {
      // A tool call is one message, whatever kind of call; its output
      // (function_call_output, custom_tool_call_output, tool_search_output)
      // belongs to it by its call id and is no message of its own.
      std::string tool_name;
      std::string tool_text;
      if (kind_text == "function_call" || kind_text == "custom_tool_call") {
        auto name = decoded(item->name);
        if (!name) continue;
        tool_name = std::move(*name);
        tool_text = kind_text == "function_call" ? function_call_text(*item, tool_name)
                                                 : decoded(item->input).value_or(std::string());
        // A tool of a namespace (an MCP server's, a plugin's) is named
        // within it, so two servers' tools of one name stay apart.
        if (auto space = decoded(item->space); space && !space->empty())
          tool_name = *space + "." + tool_name;
      } else if (kind_text == "local_shell_call") {
        tool_name = "local_shell";
        tool_text = join(string_array(action_member(*item, "command", item->command)), " ");
      } else if (kind_text == "web_search_call") {
        tool_name = "web_search";
        tool_text = web_search_text(*item);
      } else if (kind_text == "image_generation_call") {
        tool_name = "image_generation";
        tool_text = decoded(item->revised_prompt).value_or(std::string());
      } else {
        // The call's own name where it has one, else its kind's
        // (tool_search_call is "tool_search").
        tool_name =
            decoded(item->name)
                .value_or(kind_text.substr(0, kind_text.size() - std::string_view("_call").size()));
        for (std::string_view own : {item->arguments, item->input, item->query})
          if (auto value = decoded(own)) {
            tool_text = std::move(*value);
            break;
          }
      }
      models::ConversationMessage m;
      auto call_id = decoded(item->call_id);
      if (call_id) calls.insert_or_assign(*call_id, messages.size());
      m.id = call_id ? std::move(*call_id) : path_text + ":tool:" + std::to_string(line_index);
      m.role = models::MessageRole::Tool;
      m.tool_name = std::move(tool_name);
      m.text = std::move(tool_text);
      m.created_at = line_time(*item);
      messages.push_back(std::move(m));
      continue;
    }
    if (record.family != RecordFamily::Message) continue;

    // A message: a response item holding content and a role, wrapped or,
    // in rollouts of mid-2025, bare ({"type":"message",...} on its own).
    if (item->content.empty()) continue;
    if (item->wrapped) {
      if (line_type != "response_item") continue;
      if (kind && *kind != "message") continue;
    } else if (kind != "message" && line_type != "response_item") {
      continue;
    }
    auto role_text = decoded(item->role);
    if (!role_text) continue;
    auto role = role_from_text(*role_text);
    if (!role) continue;
    auto texts = content_texts(item->content);
    if (texts.empty()) continue;
    models::ConversationMessage m;
    m.id = path_text + ":" + std::to_string(line_index);
    m.role = *role;
    m.text = join(texts, "\n\n");
    m.created_at = line_time(*item);
    if (m.role == models::MessageRole::User) user_turns.push_back(messages.size());
    messages.push_back(std::move(m));
  }
  if (!out.tokens && out.responses_counted) out.tokens = out.response_tokens;
  // A user turn that is Codex's own context rather than the user's words
  // is the agent's: by its user_message events where it records them, by
  // its wrapping's tags where it does not (0.177 and later write none).
  std::vector<bool> spent(gathered.typed.size(), false);
  for (std::size_t at : user_turns) {
    models::ConversationMessage& m = messages[at];
    const bool users = !text::is_agents_wrapping(m.text) &&
                       (!gathered.typed_recorded || carries_typed(m.text, gathered.typed, spent));
    if (!users) m.role = models::MessageRole::System;
  }
  // A request Codex recorded as the user's that no turn here carries is
  // shown where it was recorded, once however often it was recorded.
  std::vector<std::pair<std::size_t, models::ConversationMessage>> shown;
  for (std::size_t i = 0; i < gathered.typed_at.size(); ++i) {
    const std::string& words = gathered.typed[i];
    if (i > 0 && gathered.typed[i - 1] == words &&
        gathered.typed_at[i - 1].at == gathered.typed_at[i].at)
      continue;
    if (spent[i]) continue;  // a turn of the user's carries it
    models::ConversationMessage m;
    m.id = gathered.typed_at[i].id;
    m.role = models::MessageRole::User;
    m.text = words;
    m.created_at = gathered.typed_at[i].time;
    shown.emplace_back(gathered.typed_at[i].at, std::move(m));
  }
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(it->first),
                    std::move(it->second));
  return out;
}

}  // namespace tamsel::codex
