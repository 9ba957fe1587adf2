#include "cursor/conversations.h"

#include <unordered_set>
#include <utility>

#include "blocks/content_blocks.h"
#include "cursor/helpers.h"
#include "cursor/scanners.h"
#include "cursor/token_usage.h"
#include "db/schema.h"
#include "support/files.h"
#include "support/json_scan.h"
#include "support/rfc3339.h"
#include "support/siphash.h"
#include "support/text.h"

namespace tamsel::cursor {
namespace {

using models::ConversationMessage;
using models::MessageRole;

// Cursor writes "default" as the model of a composer set to choose its own
// ("Auto"): that names no model.
constexpr std::string_view kAutoModel = "default";

// The bubble types Cursor writes: the user's turn and the answer's.
constexpr std::uint64_t kUserBubble = 1;
constexpr std::uint64_t kAssistantBubble = 2;

std::optional<std::string> model_name(const json_scan::Object& holder, std::string_view member) {
  json_scan::Object config(holder.object(member));
  auto name = config.string("modelName");
  if (!name || is_blank(*name) || *name == kAutoModel) return std::nullopt;
  return name;
}

// A time Cursor wrote as milliseconds since 1970 or as an RFC 3339 text.
std::optional<models::Instant> time_value(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  if (auto ms = json_scan::u64_value(*value)) return models::instant_from_millis(*ms);
  if (auto text = json_scan::string_value(*value)) return rfc3339::parse_lenient(*text);
  return std::nullopt;
}

std::optional<models::Instant> bubble_time(const json_scan::Object& bubble) {
  if (auto at = time_value(bubble.get("createdAt"))) return at;
  json_scan::Object timing(bubble.object("timingInfo"));
  return time_value(timing.get("clientStartTime"));
}

// A JSON text Cursor keeps as a string (a call's arguments, its result) is
// shown decoded; any other value as written.
std::string as_shown(std::optional<std::string_view> value) {
  if (!value) return {};
  if (auto text = json_scan::string_value(*value)) return *text;
  if (*value == "null") return {};
  return std::string(*value);
}

bool is_failed(std::string_view status) { return status == "error" || status == "failed"; }

// Each string a JSON value holds, decoded, one a line, in order: the words
// of a result Cursor keeps as JSON ({"output": ...}, {"contents": ...}), as
// its escapes would hide a word that opens a line from the search.
void append_strings(std::string_view value, std::string& out, int depth) {
  if (depth > 32 || value.empty()) return;
  if (value.front() == '"') {
    auto text = json_scan::string_value(value);
    if (!text || is_blank(*text)) return;
    if (!out.empty()) out.push_back('\n');
    out += *text;
  } else if (json_scan::is_array(value)) {
    for (std::string_view element : json_scan::array_elements(value))
      append_strings(element, out, depth + 1);
  } else if (json_scan::is_object(value)) {
    for (json_scan::Members m(value); m.next();) append_strings(m.value(), out, depth + 1);
  }
}

// A tool's result as shown: the strings of a whole JSON value, else (plain
// text, a value that holds no string) the text as written.
std::string result_words(std::string result) {
  const std::string_view value = text::trim_whitespace(result);
  if (!json_scan::is_object(value) && !json_scan::is_array(value)) return result;
  if (json_scan::value_at(value, 0).value_or(std::string_view{}).size() != value.size())
    return result;
  std::string words;
  append_strings(value, words, 0);
  return words.empty() ? result : words;
}

// The words of the editor state Cursor keeps beside a turn's text
// ("richText", a Lexical document): each node's text in order, a line break
// and the end of each of the document's blocks a new line.
void append_rich_node(std::string_view node, std::string& out, int depth) {
  if (depth > 32) return;
  json_scan::Object fields(node);
  if (auto text = fields.string("text")) out += *text;
  if (fields.string("type") == "linebreak") out.push_back('\n');
  for (std::string_view child : json_scan::array_elements(fields.get("children").value_or("")))
    append_rich_node(child, out, depth + 1);
}

std::optional<std::string> rich_text_words(const json_scan::Object& bubble) {
  auto value = bubble.get("richText");
  if (!value) return std::nullopt;
  std::string document = json_scan::string_value(*value).value_or(std::string(*value));
  json_scan::Object root(json_scan::Object(document).object("root"));
  std::string words;
  for (std::string_view block : json_scan::array_elements(root.get("children").value_or(""))) {
    if (!words.empty()) words.push_back('\n');
    append_rich_node(block, words, 0);
  }
  if (is_blank(words)) return std::nullopt;
  return words;
}

// One tool call: its name, its arguments as written, and its result joined
// to it; a call Cursor marks failed says so on an error line.
std::optional<ConversationMessage> tool_message(const json_scan::Object& bubble, std::string id,
                                                models::Instant time) {
  const std::string_view former = bubble.object("toolFormerData");
  if (former.empty()) return std::nullopt;
  json_scan::Object call(former);
  auto name = call.string("name");
  std::string text = as_shown(call.get("rawArgs"));
  if (is_blank(text)) text = as_shown(call.get("params"));
  if (is_blank(text) && name) text = *name;
  if (!name && is_blank(text)) return std::nullopt;
  const std::string result = as_shown(call.get("result"));
  const std::string words = result_words(result);
  std::optional<std::string> error;
  if (auto status = call.string("status"); status && is_failed(*status)) {
    std::string why = json_scan::string_member(result, "error").value_or(std::string());
    if (is_blank(why)) why = "the tool call failed";
    error = std::string(text::trim_whitespace(why));
  }
  // A result that is its error alone is told once, on the error line.
  if (!is_blank(words) && (!error || text::trim_whitespace(words) != *error))
    text += "\n\n" + blocks::bounded_output(words);
  if (error) text += "\n\nError: " + *error;
  ConversationMessage message;
  if (!is_blank(words) && (!error || text::trim_whitespace(words) != *error))
    blocks::keep_output_words(words, message.output_words);
  message.id = std::move(id);
  message.role = MessageRole::Tool;
  message.tool_name = std::move(name);
  message.text = std::move(text);
  message.created_at = time;
  return message;
}

struct Reading {
  ComposerConversation conversation;
  models::Instant last_time{};
  std::optional<std::string> answer_model;
};

void append_bubble(std::string_view text, const std::string& id, Reading& reading) {
  json_scan::Object bubble(text);
  const auto type = bubble.u64("type");
  if (type != kUserBubble && type != kAssistantBubble) return;
  if (auto at = bubble_time(bubble)) reading.last_time = *at;
  const models::Instant time = reading.last_time;
  auto& messages = reading.conversation.messages;
  // Thinking bubbles carry no text: the model's working, never a message.
  // A turn whose text is empty may keep its words in its editor state alone.
  auto words = bubble.string("text");
  if (!words || is_blank(*words)) words = rich_text_words(bubble);
  if (words)
    blocks::append_text(std::move(*words),
                        type == kUserBubble ? MessageRole::User : MessageRole::Assistant, id, time,
                        messages);
  if (type == kAssistantBubble) {
    const bool spoke = !messages.empty() && messages.back().id == id;
    if (auto call = tool_message(bubble, spoke ? id + ":1" : id, time))
      messages.push_back(std::move(*call));
    if (auto model = model_name(bubble, "modelInfo")) reading.answer_model = std::move(model);
  }
}

}  // namespace

ComposerConversation read_conversation(std::string_view composer_data, const BubbleRows& bubbles,
                                       const std::string& base_id, models::Instant fallback_time) {
  json_scan::Object composer(composer_data);
  Reading reading;
  reading.conversation.created_at = time_value(composer.get("createdAt"));
  reading.conversation.updated_at = time_value(composer.get("lastUpdatedAt"));
  reading.last_time = reading.conversation.created_at.value_or(fallback_time);

  // A bubble its headers list twice is one turn.
  std::unordered_set<std::string> seen;
  auto repeated = [&](const std::optional<std::string>& bubble) {
    return bubble && !bubble->empty() && !seen.insert(*bubble).second;
  };
  std::size_t position = 0;
  auto id_of = [&](std::optional<std::string> bubble) {
    const std::size_t at = position++;
    return base_id + ":" + (bubble && !bubble->empty() ? *bubble : std::to_string(at));
  };
  const auto inline_list = json_scan::array_elements(composer.get("conversation").value_or(""));
  if (!inline_list.empty()) {
    for (std::string_view bubble : inline_list) {
      auto id = json_scan::string_member(bubble, "bubbleId");
      if (repeated(id)) continue;
      append_bubble(bubble, id_of(std::move(id)), reading);
    }
  } else {
    for (std::string_view header :
         json_scan::array_elements(composer.get("fullConversationHeadersOnly").value_or(""))) {
      auto id = json_scan::string_member(header, "bubbleId");
      // A header whose bubble row is gone (deleted, or never written) is
      // left out; its place still counts.
      auto row = id ? bubbles.find(*id) : bubbles.end();
      if (row == bubbles.end()) {
        ++position;
        continue;
      }
      if (repeated(id)) continue;
      append_bubble(row->second, id_of(id), reading);
    }
  }

  ComposerConversation conversation = std::move(reading.conversation);
  conversation.model =
      reading.answer_model ? std::move(reading.answer_model) : composer_model(composer_data);
  conversation.name = composer.string("name");
  conversation.context_usage_percent = context_usage_percent(composer_data);
  return conversation;
}

std::optional<std::string> composer_model(std::string_view composer) {
  return model_name(json_scan::Object(composer), "modelConfig");
}

db::SqliteResult<std::optional<ConversationStore>> ConversationStore::open(
    const std::filesystem::path& database) {
  if (!files::exists_following_links(database)) return std::optional<ConversationStore>();
  auto connection = db::open_agent_database(database);
  if (!connection) return make_err(std::move(connection).error());
  auto schema = db::Schema::of(*connection);
  if (!schema) return make_err(std::move(schema).error());
  ConversationStore store(std::move(*connection));
  store.has_bubbles_ = schema->has("cursorDiskKV", "key") && schema->has("cursorDiskKV", "value");
  if (schema->has("ItemTable", "key") && schema->has("ItemTable", "value")) {
    auto headers = read_cursor_workspace_item(store.connection_, "composer.composerHeaders");
    if (!headers) return make_err(std::move(headers).error());
    if (*headers) {
      std::string_view value = **headers;
      for (std::string_view object :
           json_objects_in_array(extract_json_array_field(value).value_or(value))) {
        auto id = extract_json_string_field(object, "composerId");
        auto percent = context_usage_percent(object);
        if (!id) continue;
        if (percent) store.header_percents_[*id] = *percent;
        store.headers_.emplace_back(object);
      }
    }
  }
  return std::optional<ConversationStore>(std::move(store));
}

db::SqliteResult<std::optional<ComposerConversation>> ConversationStore::read(
    std::string_view composer_id, const std::string& base_id, models::Instant fallback_time) {
  if (!has_bubbles_) return std::optional<ComposerConversation>();
  if (!composer_query_) {
    auto prepared = connection_.prepare("SELECT value FROM cursorDiskKV WHERE key = ?1");
    if (!prepared) return make_err(std::move(prepared).error());
    composer_query_.emplace(std::move(*prepared));
  }
  // Reset when done too, so no read stays open between composers.
  db::SqliteStatement* composer = &*composer_query_;
  composer->reset();
  struct Done {
    db::SqliteStatement* statement;
    ~Done() { statement->reset(); }
  } composer_done{composer};
  if (auto bound = composer->bind_text(1, "composerData:" + std::string(composer_id)); !bound)
    return make_err(std::move(bound).error());
  auto step = composer->step();
  if (!step) return make_err(std::move(step).error());
  if (*step == db::StepResult::Done || composer->column_is_null(0))
    return std::optional<ComposerConversation>();
  const std::string composer_data = text::lossy_utf8(composer->column_blob(0));

  // The conversation's bubble rows, by a range of the key's own index.
  BubbleRows bubbles;
  const auto inline_list = json_scan::array_elements(
      json_scan::member_value(composer_data, "conversation").value_or(""));
  if (inline_list.empty()) {
    const std::string prefix = "bubbleId:" + std::string(composer_id) + ":";
    std::string end = prefix;
    end.back() = ':' + 1;
    if (!bubble_query_) {
      auto prepared =
          connection_.prepare("SELECT key, value FROM cursorDiskKV WHERE key >= ?1 AND key < ?2");
      if (!prepared) return make_err(std::move(prepared).error());
      bubble_query_.emplace(std::move(*prepared));
    }
    db::SqliteStatement* rows = &*bubble_query_;
    rows->reset();
    Done rows_done{rows};
    if (auto bound = rows->bind_text(1, prefix); !bound) return make_err(std::move(bound).error());
    if (auto bound = rows->bind_text(2, end); !bound) return make_err(std::move(bound).error());
    for (;;) {
      auto row = rows->step();
      if (!row) return make_err(std::move(row).error());
      if (*row == db::StepResult::Done) break;
      auto key = rows->column_text(0);
      if (!key || rows->column_is_null(1)) continue;
      bubbles.emplace(key->substr(prefix.size()), text::lossy_utf8(rows->column_blob(1)));
    }
  }

  ComposerConversation conversation =
      read_conversation(composer_data, bubbles, base_id, fallback_time);
  if (!conversation.context_usage_percent)
    if (auto header = header_percents_.find(std::string(composer_id));
        header != header_percents_.end())
      conversation.context_usage_percent = header->second;
  return std::optional<ComposerConversation>(std::move(conversation));
}

namespace {

void write_field(siphash::Hasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);  // never in UTF-8: no two field lists run together
}

}  // namespace

db::SqliteResult<std::unordered_map<std::string, ComposerState>>
ConversationStore::composer_states() {
  std::unordered_map<std::string, ComposerState> out;
  if (!has_bubbles_) return out;
  std::unordered_map<std::string, siphash::Hasher> hashers;
  // Bubbles count only for a composer whose value is there to list them.
  std::unordered_set<std::string> with_value;
  constexpr std::string_view kComposerPrefix = "composerData:";
  constexpr std::string_view kBubblePrefix = "bubbleId:";
  // Both by a range of the key's own index, in key order.
  {
    auto rows = connection_.prepare(
        "SELECT key, value FROM cursorDiskKV WHERE key >= 'composerData:' AND key < "
        "'composerData;'");
    if (!rows) return make_err(std::move(rows).error());
    for (;;) {
      auto step = rows->step();
      if (!step) return make_err(std::move(step).error());
      if (*step == db::StepResult::Done) break;
      auto key = rows->column_raw_text(0);
      if (!key || !key->starts_with(kComposerPrefix)) continue;
      const std::string id(key->substr(kComposerPrefix.size()));
      if (id.find(':') != std::string::npos)
        return make_err(db::SqliteError{"a composer id holds a \":\""});
      auto& hasher = hashers[id];
      write_field(hasher, "data");
      if (rows->column_is_null(1)) {
        write_field(hasher, "null");
        continue;
      }
      const std::string_view value = rows->column_blob(1);
      write_field(hasher, value);
      with_value.insert(id);
      if (!json_scan::array_elements(json_scan::member_value(value, "conversation").value_or(""))
               .empty())
        out[id].may_converse = true;
    }
  }
  auto rows = connection_.prepare(
      "SELECT key, rowid, length(value) FROM cursorDiskKV WHERE key >= 'bubbleId:' AND key < "
      "'bubbleId;'");
  if (!rows) return make_err(std::move(rows).error());
  for (;;) {
    auto step = rows->step();
    if (!step) return make_err(std::move(step).error());
    if (*step == db::StepResult::Done) break;
    auto key = rows->column_raw_text(0);
    if (!key || !key->starts_with(kBubblePrefix)) continue;
    const std::string_view rest = key->substr(kBubblePrefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) continue;  // no conversation's bubble
    const std::string id(rest.substr(0, colon));
    auto& hasher = hashers[id];
    write_field(hasher, "bubble");
    write_field(hasher, rest.substr(colon + 1));
    hasher.write_u64_le(static_cast<std::uint64_t>(rows->column_int64(1)));
    // A bubble updated where it stands (a reply streamed into it) keeps its
    // rowid; its length, which SQLite reads without the value, tells.
    hasher.write_u64_le(static_cast<std::uint64_t>(rows->column_int64(2)));
    if (with_value.contains(id)) out[id].may_converse = true;
  }
  for (const auto& [id, hasher] : hashers) out[id].digest = hasher.finish();
  return out;
}

std::filesystem::path global_state_db_beside(const std::filesystem::path& storage) {
  // "workspaceStorage//" names the same folder as "workspaceStorage".
  std::filesystem::path folder = storage.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  return folder.parent_path() / "globalStorage" / "state.vscdb";
}

}  // namespace tamsel::cursor
