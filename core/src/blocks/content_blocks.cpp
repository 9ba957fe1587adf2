#include "blocks/content_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "support/json_scan.h"
#include "support/text.h"

namespace tamsel::blocks {
namespace {

using models::ConversationMessage;
using models::MessageRole;

bool is_blank(std::string_view text) { return text::trim_whitespace(text).empty(); }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first kToolOutputEnd bytes of `head` and the last of `tail`, each cut
// at a character, with a line "[…]" between them.
std::string kept_ends(std::string_view head, std::string_view tail) {
  std::size_t head_end = std::min(head.size(), kToolOutputEnd);
  while (head_end > 0 && head_end < head.size() && is_continuation(head[head_end])) --head_end;
  std::size_t tail_start = tail.size() > kToolOutputEnd ? tail.size() - kToolOutputEnd : 0;
  while (tail_start < tail.size() && is_continuation(tail[tail_start])) ++tail_start;
  std::string out(head.substr(0, head_end));
  out.append(kCutMark);
  out.append(tail.substr(tail_start));
  return out;
}

std::optional<std::string> first_string_member(std::string_view object,
                                               std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto value = json_scan::member_value(object, key))
      if (auto text = json_scan::string_value(*value)) return text;
  return std::nullopt;
}

std::optional<std::string_view> first_member(std::string_view object,
                                             std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto value = json_scan::member_value(object, key)) return value;
  return std::nullopt;
}

// The texts of a list's text blocks, joined by a blank line.
std::string texts_of(std::string_view list) {
  std::string out;
  for (std::string_view part : json_scan::array_elements(list)) {
    if (first_string_member(part, {"type"}).value_or("text") != "text") continue;
    auto text = first_string_member(part, {"text"});
    if (!text || is_blank(*text)) continue;
    if (!out.empty()) out.append("\n\n");
    out.append(*text);
  }
  return out;
}

// What a tool returned as an object: its "output" or "content" text where
// it has one (a shell's output, a file read), else the object as written.
std::string object_output(std::string_view object) {
  if (auto text = first_string_member(object, {"output", "content"})) return *text;
  return std::string(object);
}

// A tool result's output: a string, or the texts of its blocks.
std::string result_output(std::string_view block) {
  if (auto text = first_string_member(block, {"text"})) return *text;
  // Amp keeps a call's outcome in "run": what it returned when done, its
  // error's message when it failed, nothing when it was cancelled.
  if (auto run = first_member(block, {"run"}); run && json_scan::is_object(*run)) {
    if (auto result = json_scan::member_value(*run, "result")) {
      if (auto whole = json_scan::string_value(*result)) return *whole;
      if (json_scan::is_object(*result)) return object_output(*result);
      return texts_of(*result);
    }
    if (auto error = json_scan::member_value(*run, "error"))
      return json_scan::string_value(*error).value_or(
          first_string_member(*error, {"message"}).value_or(std::string()));
    // A run cancelled or rejected by the user may say why.
    return first_string_member(*run, {"reason"}).value_or(std::string());
  }
  if (auto content = first_member(block, {"content", "result", "output"})) {
    if (auto whole = json_scan::string_value(*content)) return *whole;
    return texts_of(*content);
  }
  return {};
}

// A call the model's provider ran itself (a web search) is a call as well.
bool is_call(std::string_view type) {
  return type == "tool_use" || type == "tool-call" || type == "toolCall" ||
         type == "server_tool_use";
}

// Whether a result block says its call failed: marked an error, or (Amp's
// results carry no such mark) its run ended as Amp marks a failed call: in
// an error, cancelled or its cancelling asked for, or rejected by the user.
bool result_failed(std::string_view block) {
  if (auto error = first_member(block, {"is_error", "isError"}); error && json_scan::is_true(*error))
    return true;
  auto run = json_scan::member_value(block, "run");
  if (!run || !json_scan::is_object(*run)) return false;
  const auto status = first_string_member(*run, {"status"}).value_or(std::string());
  return status == "error" || status == "cancelled" || status == "cancellation-requested" ||
         status == "rejected-by-user";
}

// A tool's name without the "functions." namespace some models put before
// it: Amp's own tools answer to their bare names whichever model called them.
std::optional<std::string> tool_name_of(std::optional<std::string> name) {
  constexpr std::string_view kNamespace = "functions.";
  if (name && name->starts_with(kNamespace) && name->size() > kNamespace.size())
    name->erase(0, kNamespace.size());
  return name;
}

bool is_result(std::string_view type) { return type == "tool_result" || type == "tool-result"; }

}  // namespace

std::optional<std::string_view> content_of(std::string_view object) {
  if (auto message = json_scan::member_value(object, "message"); message && message->front() == '{')
    if (auto content = json_scan::member_value(*message, "content")) return content;
  return json_scan::member_value(object, "content");
}

std::size_t append_messages(std::string_view list, MessageRole role, const std::string& base_id,
                            models::Instant time, std::vector<ConversationMessage>& messages,
                            ToolCallPositions& calls) {
  std::size_t made = 0;
  auto push = [&](MessageRole as, std::optional<std::string> tool, std::string text) {
    ConversationMessage message;
    message.id = made == 0 ? base_id : base_id + ":" + std::to_string(made);
    ++made;
    message.role = as;
    message.tool_name = std::move(tool);
    message.text = std::move(text);
    message.created_at = time;
    messages.push_back(std::move(message));
  };

  if (auto whole = json_scan::string_value(list)) {
    if (!is_blank(*whole)) push(role, std::nullopt, std::move(*whole));
    return made;
  }

  std::string text;
  struct Call {
    std::optional<std::string> id, name;
    std::string input;
  };
  std::vector<Call> call_blocks;
  struct Output {
    std::optional<std::string> id, name;
    std::string text;
    bool failed = false;
  };
  std::vector<Output> outputs;
  for (std::string_view block : json_scan::array_elements(list)) {
    const std::string type = first_string_member(block, {"type"}).value_or(std::string());
    if (type == "text") {
      // Text the agent marks hidden is its own, never shown in its view.
      if (auto hidden = json_scan::member_value(block, "hidden"); hidden && json_scan::is_true(*hidden))
        continue;
      auto piece = first_string_member(block, {"text"});
      if (!piece || is_blank(*piece)) continue;
      if (!text.empty()) text.append("\n\n");
      text.append(*piece);
    } else if (is_call(type)) {
      auto input = first_member(block, {"input", "args", "arguments"});
      call_blocks.push_back(
          Call{first_string_member(block, {"id", "toolCallId", "toolUseId", "toolUseID"}),
               tool_name_of(first_string_member(block, {"name", "toolName"})),
               input ? std::string(*input) : std::string()});
    } else if (is_result(type)) {
      outputs.push_back(Output{
          first_string_member(block, {"tool_use_id", "toolCallId", "toolUseId", "toolUseID", "id"}),
          first_string_member(block, {"toolName", "name"}), result_output(block),
          result_failed(block)});
    }
  }
  if (!text.empty()) push(role, std::nullopt, std::move(text));
  for (auto& call : call_blocks) {
    if (call.id) calls[*call.id] = messages.size();
    // A call of no input still shows which tool ran.
    std::string shown = call.input.empty() ? call.name.value_or(std::string()) : call.input;
    push(MessageRole::Tool, std::move(call.name), std::move(shown));
  }
  std::size_t joined = 0;
  for (auto& output : outputs)
    if (output.id && join_result(*output.id, output.text, messages, calls, output.failed))
      ++joined;
  return made + joined;
}

std::string text_of(std::string_view list) {
  if (auto whole = json_scan::string_value(list)) return *whole;
  return texts_of(list);
}

bool append_text(std::string text, MessageRole role, std::string id, models::Instant time,
                 std::vector<ConversationMessage>& messages) {
  if (is_blank(text)) return false;
  ConversationMessage message;
  message.id = std::move(id);
  message.role = role;
  message.text = std::move(text);
  message.created_at = time;
  messages.push_back(std::move(message));
  return true;
}

namespace {
thread_local const std::function<bool(std::string_view)>* kept_whole = nullptr;
}  // namespace

WholeOutputsKept::WholeOutputsKept(std::function<bool(std::string_view)> wanted)
    : wanted_(std::move(wanted)), outer_(kept_whole) {
  kept_whole = &wanted_;
}

WholeOutputsKept::~WholeOutputsKept() { kept_whole = outer_; }

std::string bounded_output(std::string_view output) {
  if (output.size() <= 2 * kToolOutputEnd) return std::string(output);
  if (kept_whole && (*kept_whole)(output)) return std::string(output);
  return kept_ends(output, output);
}

namespace {

std::uint64_t load64(const char* at) {
  std::uint64_t value;
  std::memcpy(&value, at, 8);
  return value;
}

std::uint64_t load32(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

// Most runs are a few bytes: the bytes past the last whole eight are read
// as one overlapping load, never a copy of a length known only at run time.
std::uint64_t run_hash(std::string_view run) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* data = run.data();
  const std::size_t size = run.size();
  std::uint64_t hash = size * kMultiplier;
  std::uint64_t last;
  if (size >= 8) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      hash = (hash ^ load64(data + i)) * kMultiplier;
      hash ^= hash >> 29;
    }
    if (i == size) return hash ^ (hash >> 32);
    last = load64(data + size - 8);
  } else if (size >= 4) {
    last = load32(data) | (load32(data + size - 4) << 32);
  } else {
    last = size == 0 ? 0
                     : static_cast<unsigned char>(data[0]) |
                           (std::uint64_t{static_cast<unsigned char>(data[size / 2])} << 8) |
                           (std::uint64_t{static_cast<unsigned char>(data[size - 1])} << 16);
  }
  hash = (hash ^ last) * kMultiplier;
  return hash ^ (hash >> 32);
}

}  // namespace

RunSet::RunSet(std::size_t expected) {
  // The hint counts an output's runs, most of them repeats: a table sized
  // for all of them was zeroed at several times the output's bytes, where
  // growing costs a rehash of the distinct runs alone.
  expected = std::min<std::size_t>(expected, 1024);
  std::size_t capacity = 16;
  while (capacity < 2 * expected) capacity *= 2;
  slots_.resize(capacity);
}

std::size_t RunSet::slot_of(std::string_view run, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash);
  std::size_t at = tag & mask;
  for (;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.run.empty() || (slot.tag == tag && slot.run == run)) return at;
  }
}

void RunSet::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.run.empty()) continue;
    std::size_t at = slot.tag & mask;
    while (!slots_[at].run.empty()) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::pair<std::size_t, bool> RunSet::insert(std::string_view run) {
  const std::uint64_t hash = run_hash(run);
  std::size_t at = slot_of(run, hash);
  if (!slots_[at].run.empty()) return {slots_[at].number, false};
  if (2 * (count_ + 1) > slots_.size()) {
    grow();
    at = slot_of(run, hash);
  }
  slots_[at] = Slot{run, static_cast<std::uint32_t>(count_), static_cast<std::uint32_t>(hash)};
  return {count_++, true};
}

bool RunSet::insert_appended(std::string_view run, std::string& store) {
  const std::uint64_t hash = run_hash(run);
  std::size_t at = slot_of(run, hash);
  if (!slots_[at].run.empty()) return false;
  if (!store.empty()) store.push_back(' ');
  const std::string_view kept(store.data() + store.size(), run.size());
  store.append(run);
  if (2 * (count_ + 1) > slots_.size()) {
    grow();
    at = slot_of(run, hash);
  }
  slots_[at] = Slot{kept, static_cast<std::uint32_t>(count_++), static_cast<std::uint32_t>(hash)};
  return true;
}

std::optional<std::size_t> RunSet::find(std::string_view run) const {
  const Slot& slot = slots_[slot_of(run, run_hash(run))];
  if (slot.run.empty()) return std::nullopt;
  return slot.number;
}

void keep_output_words(std::string_view output, std::string& words) {
  if (output.size() <= 2 * kToolOutputEnd) return;
  // The runs already kept are views into `words`, which grows only once
  // they are no longer looked at.
  RunSet runs(output.size() / 16 + words.size() / 8);
  for_each_run(words, [&](std::string_view run) { runs.insert(run); });
  std::string added;
  for_each_run(output, [&](std::string_view run) {
    if (!runs.insert(run).second) return;
    if (!added.empty()) added.push_back(' ');
    added.append(run);
  });
  if (added.empty()) return;
  if (!words.empty()) words.push_back(' ');
  words.append(added);
}

namespace {

// Whether the byte at `at` of an escaped string begins a character: no
// escape's backslash stands an odd number of places before it, it is no
// hex digit of a "\u" escape, nor the second half of a surrogate pair.
bool starts_character(std::string_view raw, std::size_t at) {
  if (is_continuation(raw[at])) return false;
  std::size_t run = 0;
  while (run < at && raw[at - 1 - run] == '\\') ++run;
  if (run % 2 == 1) return false;
  if (raw.substr(at, 2) == "\\u" && raw.size() > at + 3 && (raw[at + 2] | 0x20) == 'd' &&
      std::string_view("cdefCDEF").find(raw[at + 3]) != std::string_view::npos)
    return false;
  for (std::size_t back = 1; back <= 4 && back <= at; ++back) {
    const std::size_t u = at - back;
    if (raw[u] != 'u' || u == 0 || raw[u - 1] != '\\') continue;
    std::size_t before = 0;
    while (before < u - 1 && raw[u - 2 - before] == '\\') ++before;
    if (before % 2 == 0) return false;
  }
  return true;
}

}  // namespace

namespace {

// The kept ends of the text the string literal `list` holds, decoded from
// a slice at each end: none where those slices cannot tell them (a short
// string, a slice the decoder refuses, an end shorter than what is kept).
std::optional<std::string> escaped_ends(std::string_view list, json_scan::UnknownEscape mode) {
  // An escape spells at least one byte in six (a "\u" escape of an ASCII
  // character), so an escaped slice six times the kept length holds what
  // is kept; most text escapes few bytes, so a slice a little longer than
  // what is kept is tried first.
  if (list.size() < 2 * kToolOutputEnd + 2 || list.front() != '"' || list.back() != '"')
    return std::nullopt;
  auto end_of = [&](bool head_end, std::size_t slice) -> std::optional<std::string> {
    std::optional<std::string> text;
    if (head_end) {
      std::size_t head = std::min(1 + slice, list.size() - 1);
      while (head > 1 && !starts_character(list, head)) --head;
      text = json_scan::string_value(std::string(list.substr(0, head)) + '"', mode);
      // The head's cut looks at the byte after it, so the head holds more.
      if (text && text->size() <= kToolOutputEnd) return std::nullopt;
    } else {
      std::size_t tail = list.size() - 1 > slice + 1 ? list.size() - 1 - slice : 1;
      while (tail < list.size() - 1 && !starts_character(list, tail)) ++tail;
      text = json_scan::string_value('"' + std::string(list.substr(tail)), mode);
      if (text && text->size() < kToolOutputEnd) return std::nullopt;
    }
    return text;
  };
  auto end = [&](bool head_end) {
    auto text = end_of(head_end, kToolOutputEnd + kToolOutputEnd / 4);
    return text ? text : end_of(head_end, 6 * kToolOutputEnd + 16);
  };
  auto first = end(true);
  if (!first) return std::nullopt;
  auto last = end(false);
  if (!last) return std::nullopt;
  return kept_ends(*first, *last);
}

}  // namespace

std::string bounded_text_of(std::string_view list) {
  if (!kept_whole && list.size() >= 2 * (6 * kToolOutputEnd + 16) + 2)
    if (auto ends = escaped_ends(list, json_scan::UnknownEscape::Keep)) return std::move(*ends);
  return bounded_output(text_of(list));
}

namespace {

// What a byte of an escaped string's contents is to EscapedRuns.
enum ByteKind : unsigned char { kPlain, kSpace, kBackslash, kQuote };

struct ByteKinds {
  ByteKind of[256];
  constexpr ByteKinds() : of() {
    for (int c = 0; c < 256; ++c) of[c] = kPlain;
    for (unsigned char c : {' ', '\n', '\t', '\r', '\f', '\v'}) of[c] = kSpace;
    of[static_cast<unsigned char>('\\')] = kBackslash;
    of[static_cast<unsigned char>('"')] = kQuote;
  }
};
constexpr ByteKinds kByteKinds;

ByteKind kind_of(char c) { return kByteKinds.of[static_cast<unsigned char>(c)]; }

// Whether eight bytes may hold one that is not kPlain: a control or space
// byte (below 0x21), a backslash or a quote. It may say so of bytes that
// hold none (a borrow), never the other way.
bool may_end_plain(std::uint64_t bytes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const std::uint64_t backslash = bytes ^ (kOnes * '\\'), quote = bytes ^ (kOnes * '"');
  const std::uint64_t low = (bytes - kOnes * 0x21) & ~bytes;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  return ((low | is_backslash | is_quote) & kHighs) != 0;
}

bool is_run_space(std::string_view decoded) {
  return decoded.size() == 1 && kind_of(decoded.front()) == kSpace;
}

}  // namespace

EscapedRuns::EscapedRuns(std::string_view contents, json_scan::UnknownEscape mode)
    : text_(contents), mode_(mode) {
  // Contents that are UTF-8 decode to UTF-8 (an escape's backslash stands
  // before a whole character); the decoder refuses text that is not.
  if (!text::is_valid_utf8(contents)) fail();
}

bool EscapedRuns::fail() {
  failed_ = true;
  pos_ = text_.size();
  return false;
}

bool EscapedRuns::escape(std::string& out) {
  out.clear();
  if (pos_ + 1 >= text_.size()) return fail();
  const char e = text_[pos_ + 1];
  std::size_t length = 2;
  switch (e) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    case 'u': {
      auto unit = json_scan::hex4(text_, pos_ + 2);
      if (!unit) return fail();
      length = 6;
      char32_t code = *unit;
      if (code >= 0xD800 && code <= 0xDFFF) {
        // As the decoder: a pair is one character, half of one U+FFFD.
        std::optional<char32_t> low;
        if (code <= 0xDBFF && pos_ + 7 < text_.size() && text_[pos_ + 6] == '\\' &&
            text_[pos_ + 7] == 'u')
          low = json_scan::hex4(text_, pos_ + 8);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          length = 12;
        } else {
          code = 0xFFFD;
        }
      }
      text::append_utf8(out, code);
      break;
    }
    default:
      if (mode_ == json_scan::UnknownEscape::Fail) return fail();
      out.push_back(e);
      break;
  }
  pos_ += length;
  shrunk_ += length - out.size();
  return true;
}

bool EscapedRuns::next(std::string_view& run) {
  const char* const text = text_.data();
  const std::size_t n = text_.size();
  // The byte loops keep their place in a register; escape() reads pos_.
  std::size_t at = pos_;
  bool escaped = false;  // the run so far is in run_, decoded
  // Past the white space before the run, escaped or not.
  for (;;) {
    while (at < n && kind_of(text[at]) == kSpace) ++at;
    if (at >= n) {
      pos_ = at;
      return false;
    }
    const ByteKind kind = kind_of(text[at]);
    if (kind == kQuote) return fail();
    if (kind == kPlain) break;
    pos_ = at;
    if (!escape(decoded_)) return false;
    at = pos_;
    if (is_run_space(decoded_)) continue;
    run_ = decoded_;
    escaped = true;
    break;
  }
  std::size_t start = at;  // the run's bytes from here on are as written
  for (;;) {
    while (at + 8 <= n && !may_end_plain(load64(text + at))) at += 8;
    while (at < n && kind_of(text[at]) == kPlain) ++at;
    if (at >= n || kind_of(text[at]) == kSpace) break;
    if (kind_of(text[at]) == kQuote) return fail();
    const std::size_t before = at;
    pos_ = at;
    if (!escape(decoded_)) return false;
    at = pos_;
    if (is_run_space(decoded_)) {
      if (!escaped) {
        run = text_.substr(start, before - start);
        return true;
      }
      run_.append(text + start, before - start);
      run = run_;
      return true;
    }
    if (escaped)
      run_.append(text + start, before - start);
    else
      run_.assign(text + start, before - start);
    escaped = true;
    run_.append(decoded_);
    start = at;
  }
  pos_ = at;
  if (!escaped) {
    run = text_.substr(start, at - start);
    return true;
  }
  run_.append(text + start, at - start);
  run = run_;
  return true;
}

std::optional<bool> join_escaped_result(std::string_view call_id, std::string_view literal,
                                        json_scan::UnknownEscape mode,
                                        std::vector<ConversationMessage>& messages,
                                        const ToolCallPositions& calls, bool failed) {
  auto call = calls.find(std::string(call_id));
  if (call == calls.end() || call->second >= messages.size()) return false;
  if (!outputs_read()) return true;
  if (kept_whole || literal.size() < 2 * kToolOutputEnd + 2 || literal.front() != '"' ||
      literal.back() != '"')
    return std::nullopt;
  ConversationMessage& message = messages[call->second];
  std::string& words = message.output_words;
  // The runs already kept are views into `words`; the new ones into
  // `added`, which has the room for every run the contents could hold.
  const std::string_view contents = literal.substr(1, literal.size() - 2);
  RunSet runs(contents.size() / 16 + words.size() / 8);
  for_each_run(words, [&](std::string_view run) { runs.insert(run); });
  std::string added;
  added.reserve(contents.size());
  EscapedRuns scan(contents, mode);
  for (std::string_view run; scan.next(run);) runs.insert_appended(run, added);
  if (scan.failed() || scan.decoded_size() <= 2 * kToolOutputEnd) return std::nullopt;
  auto ends = escaped_ends(literal, mode);
  // A blank output joins nothing; its kept head tells unless it is blank.
  if (!ends || is_blank(ends->substr(0, ends->find(kCutMark)))) return std::nullopt;
  message.text.append("\n\n");
  message.text.append(failed ? failed_output(*ends) : *ends);
  if (!added.empty()) {
    if (!words.empty()) words.push_back(' ');
    words.append(added);
  }
  return true;
}

std::optional<std::string_view> single_text_literal(std::string_view list) {
  if (!list.empty() && list.front() == '"') return list;
  if (!json_scan::is_array(list)) return std::nullopt;
  std::optional<std::string_view> found;
  for (std::string_view part : json_scan::array_elements(list)) {
    if (first_string_member(part, {"type"}).value_or("text") != "text") continue;
    auto text = json_scan::member_value(part, "text");
    if (!text || text->empty() || text->front() != '"') continue;
    if (found) return std::nullopt;
    found = text;
  }
  return found;
}

namespace {
std::atomic<bool> read_outputs{true};
}  // namespace

void set_outputs_read(bool read) { read_outputs.store(read, std::memory_order_relaxed); }

bool outputs_read() { return read_outputs.load(std::memory_order_relaxed); }

std::string failed_output(std::string_view output) {
  const std::string_view trimmed = text::trim_whitespace(output);
  if (trimmed.starts_with(kFailedOpen)) return std::string(output);
  std::string out(kFailedOpen);
  out.append(output);
  out.append(kFailedClose);
  return out;
}

bool output_says_failed(std::string_view text, std::size_t from) {
  if (from >= text.size()) return false;
  return text::trim_whitespace(text.substr(from)).starts_with(kFailedOpen);
}

bool join_result(std::string_view call_id, std::string_view output,
                 std::vector<ConversationMessage>& messages, const ToolCallPositions& calls,
                 bool failed) {
  auto call = calls.find(std::string(call_id));
  if (call == calls.end() || call->second >= messages.size()) return false;
  if (outputs_read() && (!is_blank(output) || failed)) {
    std::string& text = messages[call->second].text;
    text.append("\n\n");
    text.append(failed ? failed_output(bounded_output(output)) : bounded_output(output));
    keep_output_words(output, messages[call->second].output_words);
  }
  return true;
}

}  // namespace tamsel::blocks
