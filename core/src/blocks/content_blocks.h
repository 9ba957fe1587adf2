#pragma once

// The content lists several agents write a message as (Anthropic's blocks
// "text", "tool_use", "tool_result", "thinking"; the AI SDK's "tool-call",
// "tool-result", "reasoning"; Pi's "toolCall"), read once for every reader
// that meets them. What each block becomes:
// - text: the message's words, the blocks joined by a blank line;
// - a tool call: one tool message (its tool's name, its input as written);
// - a tool result: joins the message of the call it answers, so a call is
//   counted once; a result of no call read is no call and lends no files:
//   it is left out;
// - thinking, reasoning, images and any other block: the model's working or
//   an attachment, never a message.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/models.h"
#include "support/json_scan.h"

namespace tamsel::blocks {

// Where each tool call read so far stands in a session's messages, by its
// call id.
using ToolCallPositions = std::unordered_map<std::string, std::size_t>;

// The content list of a message object or line: the "content" member of
// its top level (a string or an array), or of its "message" object. None
// when neither has one.
std::optional<std::string_view> content_of(std::string_view object);

// Appends what the content list `list` says, as a message of `role`: its
// text as one message (when not blank), then one tool message per call, and
// each result joined to its call (through `calls`). Ids are `base_id`, then
// `base_id` + ":1", ":2"... for the further messages. A `list` that is a
// string is the text itself. Returns how many blocks it took (messages
// appended and results joined): none when the list said nothing.
std::size_t append_messages(std::string_view list, models::MessageRole role,
                            const std::string& base_id, models::Instant time,
                            std::vector<models::ConversationMessage>& messages,
                            ToolCallPositions& calls);

// Appends `text`, a message's words read from fields of its own rather than
// a content list, as one message of `role` when it is not blank (true).
bool append_text(std::string text, models::MessageRole role, std::string id, models::Instant time,
                 std::vector<models::ConversationMessage>& messages);

// The words of a content list: the string itself, or its text blocks joined
// by a blank line.
std::string text_of(std::string_view list);

// The most of a tool's output kept from each of its ends: what the detail
// shows first and a snippet quotes. The detail reads a longer output whole
// from its session's file on request, and every word of it is indexed
// (keep_output_words), so the ends need hold no more.
inline constexpr std::size_t kToolOutputEnd = 512;

// A tool's output as it joins its call: whole up to twice kToolOutputEnd
// bytes; a longer one (a long log, a whole file read) keeps its first and
// last kToolOutputEnd bytes, cut at characters, with a line "[…]" between
// them. A grep's first hits and a test run's closing failures stay shown
// and searchable, and a session's index rows grow by at most that much per
// call.
std::string bounded_output(std::string_view output);

// Appends to `words` each whitespace-separated run of `output` once (runs
// already there are kept once too), when the output is longer than
// bounded_output keeps whole: the words its cut middle holds are indexed
// from there (models::ConversationMessage::output_words). A run is cut only
// at whitespace, so a name or path keeps its parts side by side.
void keep_output_words(std::string_view output, std::string& words);

// Calls `each` with every run of `text` between white space (space, tab, line
// ends, form feed): the words of an output as keep_output_words keeps them,
// and so the one rule of what such a word is.
template <typename Each>
void for_each_run(std::string_view text, Each&& each) {
  // Space, and tab to carriage return: '\t' '\n' '\v' '\f' '\r'.
  auto is_space = [](char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > begin) each(text.substr(begin, i - begin));
  }
}

// A set of runs, each a view into a text that outlives the set, numbered in
// the order first added. An output's runs are many and short: a table of
// views, open addressed, finds one in a probe or two where a node per run
// cost more than the finding.
class RunSet {
 public:
  explicit RunSet(std::size_t expected = 0);
  // Adds `run` (never empty) unless it is there; its number, and whether it
  // was added.
  std::pair<std::size_t, bool> insert(std::string_view run);
  // The number of `run`, when it is there.
  std::optional<std::size_t> find(std::string_view run) const;
  // As insert, but a run added is first appended to `store` (after a space
  // when `store` is not empty) and kept as a view of it there, so a run
  // read from a buffer that changes is kept. `store` must have the room
  // reserved: its views stay only while it never grows.
  bool insert_appended(std::string_view run, std::string& store);
  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::string_view run;  // empty in a free slot: a run is never empty
    std::uint32_t number = 0;
    // The hash's low bits: where the run goes however big the table, and
    // most runs that differ told apart without comparing their bytes.
    std::uint32_t tag = 0;
  };
  std::size_t slot_of(std::string_view run, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The words of a tool result's content (text_of) as bounded_output keeps
// them, decoding only the ends kept of a long string.
std::string bounded_text_of(std::string_view list);

// The runs for_each_run finds in the text a JSON string literal holds,
// read from its escaped contents (the bytes between its quotes) without
// decoding it whole: an output's words cost a pass over what the agent
// wrote, and only a run holding an escape is copied to be decoded. Escapes
// decode as json_scan's decoder decodes them, so the runs are the ones it
// gives; contents it would refuse (a broken escape, an unknown one under
// UnknownEscape::Fail, bytes that are not UTF-8, a bare quote) end the runs
// with failed() set, and the caller decodes the literal itself.
class EscapedRuns {
 public:
  EscapedRuns(std::string_view contents, json_scan::UnknownEscape mode);
  // The next run, valid until the next call; false at the end or failure.
  bool next(std::string_view& run);
  bool failed() const { return failed_; }
  // The decoded text's length, once next() has returned false unfailed.
  std::size_t decoded_size() const { return text_.size() - shrunk_; }

 private:
  // Decodes the escape at pos_ into `out` (cleared first), moving past it;
  // false when the decoder would refuse it.
  bool escape(std::string& out);
  bool fail();

  std::string_view text_;
  json_scan::UnknownEscape mode_;
  std::size_t pos_ = 0;
  std::size_t shrunk_ = 0;  // bytes the escapes read so far lose decoded
  bool failed_ = false;
  std::string run_;
  std::string decoded_;
};

// Joins the output written as the JSON string literal `literal` (decoded
// with `mode`) to the call `call_id` answers, as join_result joins the
// decoded text, reading the literal once for its words and decoding only
// its kept ends. None where the literal must be decoded whole first (short,
// refused by EscapedRuns, blank at its start, or kept whole for a reader):
// the caller then decodes it and calls join_result.
std::optional<bool> join_escaped_result(std::string_view call_id, std::string_view literal,
                                        json_scan::UnknownEscape mode,
                                        std::vector<models::ConversationMessage>& messages,
                                        const ToolCallPositions& calls, bool failed = false);

// The string literal a tool result's content list (text_of) takes its
// whole text from: the list itself when it is one, else its one text
// block's text; none when the text is made of several or none.
std::optional<std::string_view> single_text_literal(std::string_view list);

// While one is alive, the readers on its thread keep whole every output
// bounded_output would cut that `wanted` takes for the one sought, and cut
// the rest as always: one output read whole again from its session's file
// costs no more memory than that output.
class WholeOutputsKept {
 public:
  explicit WholeOutputsKept(std::function<bool(std::string_view output)> wanted);
  ~WholeOutputsKept();
  WholeOutputsKept(const WholeOutputsKept&) = delete;
  WholeOutputsKept& operator=(const WholeOutputsKept&) = delete;

 private:
  std::function<bool(std::string_view)> wanted_;
  const std::function<bool(std::string_view)>* outer_;
};

// The line bounded_output puts where it cut an output.
inline constexpr std::string_view kCutMark = "\n[…]\n";

// Whether the readers read tools' output (on unless turned off). A run that
// answers only counts and totals (the probe's live statistics) turns it off
// before it reads: a result still joins its call, so every count stays the
// same, and nothing of its output is decoded, held or scanned.
void set_outputs_read(bool read);
bool outputs_read();

// How a tool's output tells that the agent reported the call failed or
// refused (Claude Code's "is_error", Pi's "isError", OpenCode's error
// state): wrapped as Claude Code itself wraps a refused call's words,
// "<tool_use_error>…</tool_use_error>", so the mark is kept wherever the
// text is (the index, an export) and the call stays shown with its words.
inline constexpr std::string_view kFailedOpen = "<tool_use_error>";
inline constexpr std::string_view kFailedClose = "</tool_use_error>";
std::string failed_output(std::string_view output);

// Whether the output joined after a call's input (the text from `from` on)
// says the call failed: it opens with kFailedOpen.
bool output_says_failed(std::string_view text, std::size_t from);

// Joins `output` (bounded_output; failed_output where the agent says the
// call `failed`) to the call `call_id` answers when one was read (true);
// false otherwise; the words of a longer output are kept as well
// (keep_output_words). Without outputs read, only joins.
bool join_result(std::string_view call_id, std::string_view output,
                 std::vector<models::ConversationMessage>& messages,
                 const ToolCallPositions& calls, bool failed = false);

}  // namespace tamsel::blocks
