// Every agent's reader reads the same record the same way however its JSON
// is laid out: compact, with white space wherever JSON allows it, with every
// character of its strings escaped, or with decoys (a same-named member
// nested before the real one, or written inside a string).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "amp/amp_reader.h"
#include "blocks/content_blocks.h"
#include "claude/reader.h"
#include "codex/rollout.h"
#include "cursor/agent.h"
#include "db/sqlite.h"
#include "factory/factory_reader.h"
#include "opencode/opencode_reader.h"
#include "persistent_index/search_query.h"
#include "persistent_index/write.h"
#include "pi/reader.h"
#include "support/json_scan.h"
#include "support/test_support.h"
#include "support/text.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using models::AgentSession;
using models::ConversationMessage;

// ---- Rewriting compact JSON in another layout -------------------------------

// ByteOrderMark: each line, file or column as written, after the byte order
// mark an editor that re-saves it may add.
enum class Layout { Compact, Spaced, Pretty, Escaped, Decoys, ByteOrderMark };

// Gives each layout a name for SCOPED_TRACE. The final return "" is reached only for a value
// outside the enum.
const char* name_of(Layout layout) {
  switch (layout) {
    case Layout::Compact:
      return "compact";
    case Layout::Spaced:
      return "spaced";
    case Layout::Pretty:
      return "pretty";
    case Layout::Escaped:
      return "escaped";
    case Layout::Decoys:
      return "decoys";
    case Layout::ByteOrderMark:
      return "byte order mark";
  }
  return "";
}

// Rewrites one compact JSON value (as the fixtures below write it). Written
// apart from the reader under test so that neither checks itself.
class Rewriter {
 public:
  // text must be one JSON value written compactly, with no white space between tokens, because
  // value() and skip() rely on that. line_breaks lets Pretty add newlines, which suits whole JSON
  // files and database values. Without it Pretty adds only space, tab and carriage return, since a
  // newline would end a JSON Lines record.
  Rewriter(std::string_view text, Layout layout, bool line_breaks)
      : text_(text), layout_(layout), line_breaks_(line_breaks) {}

  // A leftover byte means the input was more than one compact value. This is reported as a test
  // failure, and the partial output is still returned.
  std::string run() {
    value();
    EXPECT_EQ(pos_, text_.size()) << "fixture is not one compact JSON value: " << text_;
    return out_;
  }

 private:
  // JSON white space between tokens; line breaks only where the format is
  // not JSON Lines.
  void gap() {
    if (layout_ != Layout::Pretty) return;
    // Gaps are added only in the Pretty layout; every other layout keeps tokens next to each
    // other.
    out_ += line_breaks_ ? "\n\t " : " \t\r ";
  }

  // Picks the kind from the first byte. A scalar (number, true, false, null) is copied up to the
  // next comma or closing bracket, which works only because compact input has no white space after
  // it.
  void value() {
    const char c = text_[pos_];
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return string_literal(false);
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::string_view(",}]").find(text_[pos_]) == std::string::npos)
      ++pos_;
    out_.append(text_.substr(start, pos_ - start));
  }

  // Spaced adds one space after each colon and comma, and Pretty adds its gap. The remaining
  // layouts add nothing.
  void after_separator() {
    if (layout_ == Layout::Spaced) out_ += ' ';
    gap();
  }

  // The members' names and a decoy value of each member's kind.
  void decoys(std::size_t at) {
    // Writes two members before the object's real ones. "zz" is an object with every real member
    // name holding a wrong value of the same kind, and "zs" is a string holding that same object
    // escaped. For example {"id":"a","n":1} becomes
    // {"zz":{"id":"decoy","n":999},"zs":"{\"id\":\"decoy\",\"n\":999}","id":"a","n":1}. A reader
    // that takes the first match of a name, rather than the member at its own level, reads the
    // decoy.
    std::string nested = "{";
    std::string inside = "{";
    std::size_t pos = at + 1;
    while (text_[pos] == '"') {
      const std::size_t name_end = text_.find('"', pos + 1);
      const std::string name(text_.substr(pos, name_end + 1 - pos));
      // Compact input puts the colon right after the closing quote of the name, so two bytes past
      // that quote is the value.
      pos = name_end + 2;  // past the colon
      const char kind = text_[pos];
      // Booleans are flipped, and any other scalar, null included, becomes 999, so taking the
      // decoy always changes what is read.
      const std::string decoy = kind == '"'   ? R"("decoy")"
                                : kind == '{' ? "{}"
                                : kind == '[' ? "[]"
                                : kind == 't' ? "false"
                                : kind == 'f' ? "true"
                                              : "999";
      if (nested.size() > 1) nested += ',', inside += ',';
      nested += name + ":" + decoy;
      // Quotes and backslashes are escaped so the decoy object can sit inside a JSON string.
      for (char c : name + ":" + decoy) {
        if (c == '"' || c == '\\') inside += '\\';
        inside += c;
      }
      // Steps over the real value, then over its comma, to reach the next member's name.
      pos = skip(pos);
      if (text_[pos] == ',') ++pos;
    }
    out_ += R"("zz":)" + nested + R"(},"zs":")" + inside + R"(}",)";
  }

  // Just past the compact value at `pos`.
  std::size_t skip(std::size_t pos) const {
    // Returns the index just past the value at pos, or the index of a comma at depth 0. Strings
    // are skipped byte by byte, jumping over each escaped byte, so brackets and quotes inside them
    // are not counted.
    int depth = 0;
    for (; pos < text_.size(); ++pos) {
      const char c = text_[pos];
      if (c == '"') {
        for (++pos; text_[pos] != '"'; ++pos)
          if (text_[pos] == '\\') ++pos;
        if (depth == 0) return pos + 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return pos + 1;
      } else if (depth == 0 && c == ',') {
        return pos;
      }
    }
    return pos;
  }

  void object() {
    // at keeps the '{' position for decoys(). Decoys are added only to an object that has at least
    // one member.
    const std::size_t at = pos_++;
    out_ += '{';
    gap();
    if (layout_ == Layout::Decoys && text_[pos_] == '"') decoys(at);
    // Pretty puts a gap between each name and its colon as well as after every token, covering
    // each place JSON allows white space.
    while (text_[pos_] != '}') {
      string_literal(true);
      gap();
      ++pos_;  // ':'
      out_ += ':';
      after_separator();
      value();
      gap();
      if (text_[pos_] == ',') {
        ++pos_;
        out_ += ',';
        after_separator();
      }
    }
    ++pos_;
    out_ += '}';
  }

  // Arrays get no decoys of their own, but objects inside them do, because value() passes through
  // object().
  void array() {
    ++pos_;
    out_ += '[';
    gap();
    while (text_[pos_] != ']') {
      value();
      gap();
      if (text_[pos_] == ',') {
        ++pos_;
        out_ += ',';
        after_separator();
      }
    }
    ++pos_;
    out_ += ']';
  }

  // Escaped layout: every character of names and values written as an
  // escape (\uXXXX, a surrogate pair past the basic plane, \/ for a slash);
  // escapes already written stay.
  void string_literal(bool /*name*/) {
    // Finds the closing quote by jumping two bytes at each backslash, so an escaped quote does not
    // end the string.
    const std::size_t start = pos_++;
    std::size_t end = pos_;
    while (text_[end] != '"') end += text_[end] == '\\' ? 2 : 1;
    pos_ = end + 1;
    if (layout_ != Layout::Escaped) {
      out_.append(text_.substr(start, pos_ - start));
      return;
    }
    out_ += '"';
    std::size_t i = start + 1;
    while (i < end) {
      if (text_[i] == '\\') {
        const std::size_t length = text_[i + 1] == 'u' ? 6 : 2;
        out_.append(text_.substr(i, length));
        i += length;
        continue;
      }
      const auto decoded = text::decode_utf8_at(text_, i);
      i += decoded.length;
      char32_t cp = decoded.code_point;
      if (cp == '/') {
        out_ += "\\/";
      } else if (cp >= 0x10000) {
        // A code point above the basic plane becomes a surrogate pair. For U+1F680, 0x1F680 −
        // 0x10000 = 0xF680, so the high unit is 0xD800 + (0xF680 >> 10) = 0xD83D and the low unit
        // is 0xDC00 + 0x280 = 0xDE80.
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
      } else {
        unit(cp);
      }
    }
    out_ += '"';
  }

  void unit(char32_t u) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(u >> shift) & 0xF];
  }

  // A view into the caller's text, so that text must outlive the Rewriter.
  std::string_view text_;
  Layout layout_;
  bool line_breaks_;
  // The read position in text_; every method advances it past what it consumed.
  std::size_t pos_ = 0;
  std::string out_;
};

// The byte order mark layout is the compact text behind the mark's three bytes. Every other layout
// goes through the Rewriter.
std::string rewrite(std::string_view json, Layout layout, bool line_breaks = false) {
  if (layout == Layout::ByteOrderMark)
    return "\xEF\xBB\xBF" + Rewriter(json, Layout::Compact, line_breaks).run();
  return Rewriter(json, layout, line_breaks).run();
}

// Each line of a JSON Lines text rewritten.
std::string rewrite_lines(std::string_view lines, Layout layout) {
  // Empty lines are kept empty, because the Rewriter needs a value to read. Each line gets its own
  // rewrite, and with the byte order mark layout each line gets its own mark.
  std::string out;
  for (std::string_view line : text::Lines(lines)) {
    if (!line.empty()) out += rewrite(line, layout);
    out += '\n';
  }
  return out;
}

// ---- What a read gave --------------------------------------------------------

// What the table compares: everything a session says, but a tool call's
// input as written (its layout is the writer's).
struct Read {
  // Only the fields the layouts could change are kept, so two reads compare equal exactly when
  // they agree on them.
  std::string title;
  std::uint32_t message_count = 0, tool_calls = 0;
  std::uint64_t input_tokens = 0, output_tokens = 0;
  // Milliseconds since the epoch as signed numbers, copied from to_millis.
  std::int64_t created = 0, updated = 0;
  std::vector<std::string> said;  // role, tool name and text (not a call's input)

  // Equality is defaulted over all fields, so one EXPECT_EQ compares a whole read.
  bool operator==(const Read&) const = default;
};

// gtest calls PrintTo to show a Read when a comparison fails, so a mismatch prints readably
// instead of as bytes.
void PrintTo(const Read& r, std::ostream* os) {
  *os << "title=" << r.title << " messages=" << r.message_count << " tools=" << r.tool_calls
      << " tokens=" << r.input_tokens << "/" << r.output_tokens << " times=" << r.created << ".."
      << r.updated << " said=[";
  for (const auto& s : r.said) *os << s << " | ";
  *os << "]";
}

// Each entry is the role's number, the tool name and, only when there is no tool name, the text,
// followed by @ and the milliseconds. For example, a Bash call at 5000 ms gives
// "<role>:Bash@5000". A call's input is left out because its layout belongs to the reader's
// writer.
void add_messages(Read& r, const std::vector<ConversationMessage>& messages) {
  for (const auto& m : messages) {
    std::string entry = std::to_string(static_cast<int>(m.role)) + ":" + m.tool_name.value_or("");
    if (!m.tool_name) entry += ":" + m.text;
    entry += "@" + std::to_string(models::to_millis(m.created_at));
    r.said.push_back(std::move(entry));
  }
}

// Copies a session's summary fields and all of its messages into a Read.
Read of(const AgentSession& s) {
  Read r;
  r.title = s.title;
  r.message_count = s.message_count;
  r.tool_calls = s.tool_call_count;
  r.input_tokens = s.input_tokens;
  r.output_tokens = s.output_tokens;
  r.created = static_cast<std::int64_t>(models::to_millis(s.created_at));
  r.updated = static_cast<std::int64_t>(models::to_millis(s.updated_at));
  add_messages(r, s.messages);
  return r;
}

// Failures are recorded but do not stop the test. An empty Read is returned, which then fails the
// comparison with the compact read.
Read only_session(const Result<std::vector<AgentSession>, IoError>& read) {
  EXPECT_TRUE(read.ok());
  if (!read.ok()) return {};
  EXPECT_EQ(read->size(), 1u);
  if (read->size() != 1) return {};
  return of(read->front());
}

// ---- Each agent's record, written compact ------------------------------------

// The user's words carry a quote, a backslash, a slash, an accent and a
// character past the basic plane.
constexpr std::string_view kAsked =
    R"(Fix the \"tile\" cache in C:\\tmp/\u00e9t\u00e9 \ud83d\ude80)";
// The words of kAsked with its escapes decoded, as raw UTF-8. Every agent's compact read must
// contain this text.
const std::string kTitle = "Fix the \"tile\" cache in C:\\tmp/\xc3\xa9t\xc3\xa9 \xf0\x9f\x9a\x80";

// messages and tool_calls are checked only when messages is nonzero; input_tokens is always
// checked.
struct Agent {
  const char* name;
  // Reads the record written in a layout.
  std::function<Read(const testing::TempDir&, Layout)> read;
  // What the compact record must give, so the table compares something.
  std::uint32_t messages, tool_calls;
  std::uint64_t input_tokens;
};

// A user line, an assistant line with a text block, a tool call and usage, and a user line with
// the tool result. The table expects 30 input tokens, so the 500 in toolUseResult's usage is not
// counted.
std::string claude_lines() {
  const std::string head =
      R"({"parentUuid":null,"isSidechain":false,"cwd":"/w/tiles","sessionId":"s1",)";
  return head + R"("type":"user","message":{"role":"user","content":")" + std::string(kAsked) +
         R"("},"uuid":"u1","timestamp":"2025-03-01T10:00:00.000Z"})" + "\n" + head +
         R"("type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Looking."},)"
         R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"ls /w","text":"x"}}],)"
         R"("usage":{"input_tokens":30,"output_tokens":7,"cache_read_input_tokens":5}},)"
         R"("requestId":"r1","uuid":"u2","timestamp":"2025-03-01T10:00:05.000Z"})" +
         "\n" + head +
         R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"t1","type":"tool_result","content":"a.go"}]},)"
         R"("toolUseResult":{"usage":{"input_tokens":500}},"uuid":"u3","timestamp":"2025-03-01T10:00:06.000Z"})" +
         "\n";
}

Read read_claude(const testing::TempDir& dir, Layout layout) {
  const fs::path file = dir.write("projects/p/s1.jsonl", rewrite_lines(claude_lines(), layout));
  // The session is read from its file, and its thread is read by id from the projects folder. Both
  // sets of messages go into said, so both paths are compared across layouts.
  Read r = only_session(claude::read_claude_jsonl_session(file));
  // A thread is found by the id its file's lines give.
  auto thread = claude::read_claude_thread_messages(dir.path() / "projects", "s1");
  EXPECT_TRUE(thread.ok());
  if (thread.ok()) add_messages(r, *thread);
  return r;
}

// A meta line, the user message, a function call and its output, a local shell call whose command
// is an array, and the assistant's answer.
std::string codex_lines() {
  return std::string(
             R"({"timestamp":"2025-03-01T10:00:00.000Z","type":"session_meta","payload":{"id":"t1","cwd":"/w"}})"
             "\n"
             R"({"timestamp":"2025-03-01T10:00:01.000Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")") +
         std::string(kAsked) +
         R"("}]}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:02.000Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:03.000Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"a.go"}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:04.000Z","type":"response_item","payload":{"type":"local_shell_call","call_id":"c2","action":{"type":"exec","command":["go","test"]}}})"
         "\n"
         R"({"timestamp":"2025-03-01T10:00:05.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Done."}]}})"
         "\n";
}

Read read_codex(const testing::TempDir& dir, Layout layout) {
  const fs::path file = dir.write("rollout.jsonl", rewrite_lines(codex_lines(), layout));
  auto messages = codex::read_rollout_messages(file);
  EXPECT_TRUE(messages.ok());
  if (!messages.ok()) return {};
  Read r;
  // A rollout's messages alone; its summary comes from Codex's database.
  r.message_count = static_cast<std::uint32_t>(messages->size());
  r.tool_calls = AgentSession::count_tool_calls(*messages);
  add_messages(r, *messages);
  for (const auto& m : *messages)
    if (m.tool_name == "local_shell") r.said.push_back(m.text);  // an array's strings
  r.title = messages->empty() ? "" : messages->front().text;
  return r;
}

// The user line is dated by an ISO timestamp with its text at the top level. The assistant line is
// dated by createdAtMs, with its content nested under message.
std::string amp_lines() {
  return std::string(
             R"({"sessionId":"a1","cwd":"/w","role":"user","id":"m1","timestamp":"2025-03-01T10:00:00.000Z","text":")") +
         std::string(kAsked) + R"("})" + "\n" +
         R"({"sessionId":"a1","role":"assistant","id":"m2","createdAtMs":1740823205000,"model":"amp-1",)"
         R"("message":{"content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"t1","name":"Bash","input":{"cmd":"ls"}}]}})"
         "\n";
}

Read read_amp(const testing::TempDir& dir, Layout layout) {
  dir.write("amp/t.jsonl", rewrite_lines(amp_lines(), layout));
  return only_session(amp::read_amp_sessions(dir.path() / "amp"));
}

std::string factory_lines() {
  return std::string(R"({"type":"session_start","id":"f1","cwd":"/w"})") + "\n" +
         R"({"type":"message","id":"m1","timestamp":"2025-03-01T10:00:00.000Z","message":{"role":"user","content":[{"type":"text","text":")" +
         std::string(kAsked) + R"("}]}})" + "\n" +
         R"({"type":"message","id":"m2","timestamp":"2025-03-01T10:00:05.000Z","message":{"role":"assistant","content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"t1","name":"Execute","input":{"command":"ls"}}]}})"
         "\n";
}

Read read_factory(const testing::TempDir& dir, Layout layout) {
  dir.write(".factory/sessions/p/f1.jsonl", rewrite_lines(factory_lines(), layout));
  // Whole JSON files may break their lines anywhere JSON allows.
  dir.write(".factory/sessions/p/f1.settings.json",
            rewrite(R"({"model":"droid","inputTokens":40,"outputTokens":9})", layout, true));
  return only_session(factory::read_factory_sessions(dir.path() / ".factory"));
}

// A session header, then a user message and an assistant message with a toolCall block and
// input/output usage.
std::string pi_lines() {
  return std::string(
             R"({"type":"session","id":"pi1","cwd":"/w","timestamp":"2025-03-01T09:59:00.000Z"})") +
         "\n" +
         R"({"type":"message","id":"m1","timestamp":"2025-03-01T10:00:00.000Z","message":{"role":"user","content":[{"type":"text","text":")" +
         std::string(kAsked) + R"("}],"timestamp":1740823200000}})" + "\n" +
         R"({"type":"message","id":"m2","timestamp":"2025-03-01T10:00:05.000Z","message":{"role":"assistant","model":"pi-1","content":[{"type":"text","text":"Looking."},{"type":"toolCall","id":"t1","name":"bash","arguments":{"command":"ls"}}],"usage":{"input":21,"output":4}}})"
         "\n";
}

Read read_pi(const testing::TempDir& dir, Layout layout) {
  dir.write("sessions/p/s.jsonl", rewrite_lines(pi_lines(), layout));
  return only_session(pi::read_pi_agent_sessions(dir.path() / "sessions"));
}

// The third line has its content at the top level instead of under message, so both places are
// read.
std::string cursor_lines() {
  return std::string(R"({"role":"user","message":{"content":[{"type":"text","text":")") +
         std::string(kAsked) + R"("}]},"createdAt":1740823200000})" + "\n" +
         R"({"role":"assistant","message":{"content":[{"type":"text","text":"Looking."},{"type":"tool_use","id":"t1","name":"Shell","input":{"command":"ls"}}]},"createdAt":1740823205000})"
         "\n" +
         R"({"role":"assistant","content":"Done.","createdAt":1740823206000})" + "\n";
}

// No file is written. Each line is passed on its own with ids b0, b1, … and the epoch as its time,
// while calls carries the tool call positions from line to line.
Read read_cursor(const testing::TempDir&, Layout layout) {
  std::vector<ConversationMessage> messages;
  blocks::ToolCallPositions calls;
  std::size_t n = 0;
  const std::string lines = rewrite_lines(cursor_lines(), layout);
  for (std::string_view line : text::Lines(lines))
    if (!line.empty())
      cursor::append_cursor_agent_json_messages(line, "b" + std::to_string(n++), models::kEpoch,
                                                messages, calls);
  Read r;
  r.message_count = static_cast<std::uint32_t>(messages.size());
  r.tool_calls = AgentSession::count_tool_calls(messages);
  add_messages(r, messages);
  return r;
}

// Builds an OpenCode database in the temporary folder. Its JSON columns are rewritten in the
// layout, and the summary fields come from the session's own columns (12 input tokens).
Read read_opencode(const testing::TempDir& dir, Layout layout) {
  const fs::path database = dir.path() / "opencode.db";
  auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
  EXPECT_TRUE(connection.ok());
  if (!connection.ok()) return {};
  // A database's JSON is no JSON Lines: line breaks may stand between its
  // tokens.
  auto quoted = [&](std::string_view json) {
    // Doubles single quotes so the rewritten JSON stays one SQL string literal.
    std::string out = "'";
    for (char c : rewrite(json, layout, true))
      out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  // m1's data nests a "role":"system" member after its own role, so a reader that matched the name
  // at any depth would read the wrong role. The model column holds JSON whose id must be read the
  // same in every layout.
  const std::string sql =
      R"(CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title TEXT, model TEXT,
           tokens_input INTEGER, tokens_output INTEGER, time_created INTEGER, time_updated INTEGER,
           time_archived INTEGER);
         CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data TEXT, time_created INTEGER);
         CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);
         INSERT INTO session VALUES ('o1', '/w', NULL, )" +
      quoted(R"({"providerID":"x","id":"oc-1"})") + R"(, 12, 3, 1000, 5000, NULL);
         INSERT INTO message VALUES ('m1', 'o1', )" +
      quoted(R"({"role":"user","x":{"role":"system"}})") + R"(, 100), ('m2', 'o1', )" +
      quoted(R"({"role":"assistant","summary":false})") + R"(, 200);
         INSERT INTO part VALUES ('p1', 'm1', )" +
      quoted(std::string(R"({"type":"text","text":")") + std::string(kAsked) + R"("})") +
      R"(), ('p2', 'm2', )" + quoted(R"({"type":"text","text":"Looking.","synthetic":false})") +
      R"(), ('p3', 'm2', )" +
      quoted(
          R"({"type":"tool","tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"ls"},"output":"a.go"}})") +
      ");";
  EXPECT_TRUE(connection->execute(sql).ok()) << sql;
  auto sessions = opencode::read_opencode_sessions(database);
  EXPECT_TRUE(sessions.ok());
  if (!sessions.ok() || sessions->size() != 1) return {};
  Read r = of(sessions->front());
  auto messages = opencode::read_opencode_thread_messages(database, "o1");
  EXPECT_TRUE(messages.ok());
  if (messages.ok()) add_messages(r, *messages);
  // The model is appended to the title so that reading it from the model JSON is compared across
  // layouts as well.
  r.title += "|" + sessions->front().model.value_or("");
  return r;
}

// A long tool output keeps its two ends, decoded from the escaped string
// alone, however escapes and characters of several bytes fall on the cuts.
TEST(ToolOutput, KeepsItsEndsWhateverFallsOnTheCuts) {
  // kToolOutputEnd is the most bytes kept from each end of a long output.
  const std::size_t end = blocks::kToolOutputEnd;
  struct Case {
    const char* name;
    std::string escaped;  // the JSON string's contents
  };
  auto repeat = [](std::string_view unit, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
  };
  const Case cases[] = {
      {"short, whole", "FAILED test_total\\nAssertionError"},
      {"exactly twice the end", std::string(2 * end, 'a')},
      {"plain text", repeat("line of log ", 15 * end) + "quokkafault"},
      {"long, but whole once unescaped", repeat("\\u0041", 4 * end)},
      {"escaped line breaks and quotes", repeat("a\\n\\\"b\\\\", 15 * end)},
      {"characters of several bytes", repeat("é€😀", 15 * end)},
      {"\\u escapes and a surrogate pair", repeat("x\\u00e9\\ud83d\\ude00", 15 * end)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = "\"" + c.escaped + "\"";
    const std::string whole = blocks::text_of(list);
    const std::string kept = blocks::bounded_text_of(list);
    EXPECT_TRUE(text::is_valid_utf8(kept));
    // An output of at most twice the end size is kept whole.
    if (whole.size() <= 2 * end) {
      EXPECT_TRUE(kept == whole);
      continue;
    }
    // The kept text is the head, "\n[…]\n" and the tail. That mark is 7 bytes because the ellipsis
    // takes 3 bytes in UTF-8, hence mark + 7.
    const std::size_t mark = kept.find("\n[…]\n");
    ASSERT_NE(mark, std::string::npos);
    const std::string head = kept.substr(0, mark), tail = kept.substr(mark + 7);
    EXPECT_LE(head.size(), end);
    EXPECT_LE(tail.size(), end);
    // Each end may lose up to 3 bytes, so that a character of several bytes is never split at the
    // cut.
    EXPECT_GT(head.size(), end - 4);
    EXPECT_GT(tail.size(), end - 4);
    EXPECT_TRUE(whole.starts_with(head)) << head.substr(head.size() - 12);
    EXPECT_TRUE(whole.ends_with(tail)) << tail.substr(0, 12);
    // Cutting from the escaped string must give what bounded_output gives for the decoded text.
    EXPECT_TRUE(kept == blocks::bounded_output(whole));
  }
}

// The set a long output's runs are kept once by: every run found under the
// number it was first added with, through the table's growth and runs that
// share their first bytes, and none that was never added.
TEST(ToolOutput, RunSetKeepsEachRunOnceInTheOrderFirstAdded) {
  // Every third run is "test_cache_hit_" plus its number, so many runs share a prefix. The rest
  // are i * 7919, enough entries to make the table grow.
  std::vector<std::string> runs;
  for (int i = 0; i < 5000; ++i)
    runs.push_back(i % 3 == 0 ? "test_cache_hit_" + std::to_string(i) : std::to_string(i * 7919));
  blocks::RunSet set;
  // insert returns the run's number and whether it was new. The first pass must add every run.
  for (const std::string& run : runs) EXPECT_TRUE(set.insert(run).second) << run;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(set.insert(runs[i]), std::make_pair(i, false));
    EXPECT_EQ(set.find(runs[i]), std::optional<std::size_t>(i));
  }
  EXPECT_EQ(set.size(), runs.size());
  // test_cache_hit_1 was never added because 1 is not a multiple of 3, and 7918 is not a multiple
  // of 7919. The bare prefix and "x" are absent as well.
  for (std::string_view absent : {"test_cache_hit_1", "7918", "test_cache_hit_", "x"})
    EXPECT_EQ(set.find(absent), std::nullopt) << absent;
}

// The runs read from a string's escaped contents are the runs of its text
// decoded, and a text the decoder refuses is refused: one table over every
// kind of escape, white space written either way, characters of several
// bytes, decomposed accents, emoji and CJK.
TEST(ToolOutput, EscapedRunsAreTheRunsOfTheDecodedText) {
  using json_scan::UnknownEscape;
  // The reference is json_scan::string_value followed by for_each_run. EscapedRuns must fail
  // exactly when that decoding fails, and otherwise give the same runs and the same decoded size.
  struct Case {
    const char* name;
    std::string contents;  // between the quotes
    UnknownEscape mode = UnknownEscape::Keep;
  };
  const Case cases[] = {
      {"plain words", "cargo test  --all"},
      {"escaped breaks and tabs", "a\\nb\\tc\\r\\nd\\f e"},
      {"raw tab, vertical tab", "a\tb\x0b" "c"},
      {"quotes and backslashes", "say \\\"hi\\\" C:\\\\dir\\\\f.txt \\\\"},
      {"escaped slashes", "src\\/app\\/main.go \\/"},
      {"white space as \\u escapes", "a\\u0020b\\u000Ac\\u0009d\\u000be\\u000Cf"},
      {"escape starting and ending runs", "\\u0041bc \\\"x\\\" y\\u00e9"},
      {"non-ASCII as written", "café naïve Ошибка 缓存命中 😀ok"},
      {"decomposed accents", "cafe\xcc\x81 e\\u0301t\\u00e9"},
      {"surrogate pair", "x\\ud83d\\ude00y \\uD83D\\uDE00"},
      {"half a pair", "a\\ud83d b\\ude00c \\ud83d\\u0041"},
      {"CJK as escapes", "\\u7f13\\u5b58 \\u547d\\u4e2d"},
      {"NUL", "a\\u0000b"},
      {"unknown escape kept", "a\\qb \\ c"},
      {"only white space", " \\n\\t \\u0020 "},
      {"empty", ""},
      {"unknown escape refused", "a\\qb", UnknownEscape::Fail},
      {"broken \\u escape", "ab \\u12g4 cd"},
      {"\\u escape cut off", "ab \\u12"},
      {"not UTF-8", "ab \xc3 cd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = json_scan::string_value("\"" + c.contents + "\"", c.mode);
    std::vector<std::string> expected, found;
    if (decoded) blocks::for_each_run(*decoded, [&](std::string_view r) { expected.emplace_back(r); });
    blocks::EscapedRuns runs(c.contents, c.mode);
    for (std::string_view run; runs.next(run);) found.emplace_back(run);
    EXPECT_EQ(runs.failed(), !decoded.has_value());
    if (!decoded) continue;
    EXPECT_EQ(found, expected);
    EXPECT_EQ(runs.decoded_size(), decoded->size());
  }
}

// The same over strings made at random of the pieces escapes and words are
// made of, so the cases above are not the only ones that agree.
TEST(ToolOutput, EscapedRunsAgreeWithDecodingOnRandomStrings) {
  // The pieces include a lone quote, a lone backslash, half escapes and a lone lead byte, so many
  // random strings are not valid string contents.
  const std::string_view pieces[] = {
      "a",       "Z",       "_",       "/",        ".",      " ",      "\t",     "\\n",
      "\\t",     "\\r",     "\\f",     "\\b",      "\\\"",   "\\\\",   "\\/",    "\\u0020",
      "\\u000b", "\\u0041", "\\u00e9", "\\u7f13",  "é",      "缓",     "😀",     "e\xcc\x81",
      "\\ud83d", "\\ude00", "\\ud83d\\ude00", "\\q", "\\u00", "\xc3", "\"",      "\\"};
  // The seed is fixed, so every run of the test draws the same 3000 strings.
  std::uint64_t state = 0x5EED;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The high bits of the state are used for the draw.
    return (state >> 33) % bound;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string contents;
    // A length from 0 to 23 pieces, so the empty string is drawn too.
    const std::uint64_t length = next(24);
    for (std::uint64_t k = 0; k < length; ++k) contents += pieces[next(std::size(pieces))];
    // Only what can stand between a string's quotes.
    if (json_scan::value_end("\"" + contents + "\"", 0) != contents.size() + 2) continue;
    for (auto mode : {json_scan::UnknownEscape::Keep, json_scan::UnknownEscape::Fail}) {
      const auto decoded = json_scan::string_value("\"" + contents + "\"", mode);
      std::vector<std::string> expected, found;
      if (decoded)
        blocks::for_each_run(*decoded, [&](std::string_view r) { expected.emplace_back(r); });
      blocks::EscapedRuns runs(contents, mode);
      for (std::string_view run; runs.next(run);) found.emplace_back(run);
      // ASSERT stops at the first disagreement and prints its contents, so a failing sample can be
      // copied into the table above.
      ASSERT_EQ(runs.failed(), !decoded.has_value()) << contents;
      if (!decoded) continue;
      ASSERT_EQ(found, expected) << contents;
      ASSERT_EQ(runs.decoded_size(), decoded->size()) << contents;
    }
  }
}

// An output joined from its escaped string gives its call the same text and
// words as the output decoded first, wherever a word or an escape stands
// against the kept ends' cuts, and one that cannot be told from the string
// is left to the caller to decode.
TEST(ToolOutput, JoinedFromItsEscapedStringAsFromItsDecodedText) {
  const std::size_t end = blocks::kToolOutputEnd;
  // Numbered units cut to exactly bytes bytes, so a case can place a word or escape a chosen
  // number of bytes before a cut.
  auto filler = [](std::size_t bytes, std::string_view unit) {
    std::string out;
    for (std::size_t i = 0; out.size() < bytes; ++i) out += std::string(unit) + std::to_string(i) + " ";
    return out.substr(0, bytes);
  };
  struct Case {
    const char* name;
    std::string contents;
    bool failed = false;
    std::string words_before = {};  // of a result joined before
    bool told = true;          // whether the string alone tells
    json_scan::UnknownEscape mode = json_scan::UnknownEscape::Keep;
  };
  const std::string middle = filler(3000, "ok\\ntest_") + "FAILED test_quokka\\n" + filler(3000, "ok\\t");
  const Case cases[] = {
      {"a long log", middle},
      {"a word across the head's cut", filler(end - 3, "w") + "quokka_across_the_cut " + middle},
      {"a word across the tail's cut", middle + filler(40, "x") + "quokka_across_the_tail" +
                                           filler(end - 12, "y")},
      {"an escape on each cut", filler(end - 1, "w") + "\\u00e9\\ud83d\\ude00\\\"" + middle +
                                    "\\n\\u7f13" + filler(end - 2, "z")},
      {"several bytes on each cut", filler(end - 1, "w") + "缓存😀" + middle + "é" + filler(end - 1, "z")},
      {"reported failed", middle, true},
      {"words of an earlier result", middle, false, "test_1 earlier quokka"},
      {"short", "ok test_1", false, "", false},
      {"blank head", std::string(2 * end, ' ') + middle, false, "", false},
      {"refused by the decoder", middle + "\\u12", false, "", false},
      {"an unknown escape refused", middle + "\\q", false, "", false,
       json_scan::UnknownEscape::Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string literal = "\"" + c.contents + "\"";
    auto messages_with_call = [&] {
      std::vector<ConversationMessage> messages(1);
      messages[0].role = models::MessageRole::Tool;
      messages[0].text = R"({"command":"go test ./..."})";
      messages[0].output_words = c.words_before;
      return messages;
    };
    // call_1 points at message 0, the call the output joins.
    const blocks::ToolCallPositions calls{{"call_1", 0}};
    auto escaped = messages_with_call();
    const auto joined =
        blocks::join_escaped_result("call_1", literal, c.mode, escaped, calls, c.failed);
    ASSERT_EQ(joined.has_value(), c.told);
    if (!joined) continue;
    EXPECT_TRUE(*joined);
    auto decoded = messages_with_call();
    const auto text = json_scan::string_value(literal, c.mode);
    ASSERT_TRUE(text);
    EXPECT_TRUE(blocks::join_result("call_1", *text, decoded, calls, c.failed));
    EXPECT_EQ(escaped[0].text, decoded[0].text);
    EXPECT_EQ(escaped[0].output_words, decoded[0].output_words);
  }
  // An unknown call id with no messages gives false, not nullopt: the string could be read, but
  // nothing was joined.
  std::vector<ConversationMessage> none;
  EXPECT_EQ(blocks::join_escaped_result("call_2", "\"" + middle + "\"",
                                        json_scan::UnknownEscape::Keep, none, {}),
            std::optional<bool>(false));
}

// A long output's middle, which the message's text keeps only the ends of,
// is searchable by every word of it, for every agent whose outputs join
// their calls.
TEST(EveryAgentsLongOutput, IsFoundByAWordOnlyItsMiddleHolds) {
  // About 40 KB of test log with the failing test's name 3,000 bytes in:
  // neither kept end holds it.
  std::string log;
  while (log.size() < 3000) log += "ok test_cache_hit_" + std::to_string(log.size()) + "\\n";
  log += "FAILED test_quokka_retry_policy\\n";
  while (log.size() < 40000) log += "ok test_tile_" + std::to_string(log.size()) + "\\n";
  // Replaces the 6 bytes of "a.go", quotes included, in an agent's record with the long log.
  auto with_output = [&](std::string lines) {
    const std::size_t at = lines.find("\"a.go\"");
    EXPECT_NE(at, std::string::npos);
    return lines.replace(at, 6, "\"" + log + "\"");
  };
  // Agents whose record above has no result get one, as each writes it.
  const std::string anthropic_result =
      R"({"type":"tool_result","tool_use_id":"t1","content":")" + log + R"("})";
  // read returns the messages an agent's reader gave for the record holding the long output.
  struct Case {
    const char* name;
    AgentKind agent;
    std::function<std::vector<ConversationMessage>(const testing::TempDir&)> read;
  };
  auto messages_of = [](const Result<std::vector<AgentSession>, IoError>& read) {
    EXPECT_TRUE(read.ok() && read->size() == 1);
    return read.ok() && read->size() == 1 ? read->front().messages
                                          : std::vector<ConversationMessage>();
  };
  const Case cases[] = {
      {"claude", AgentKind::ClaudeCode,
       [&](const testing::TempDir& dir) {
         const fs::path file = dir.write("projects/p/s1.jsonl", with_output(claude_lines()));
         return messages_of(claude::read_claude_jsonl_session(file));
       }},
      {"codex", AgentKind::Codex,
       [&](const testing::TempDir& dir) {
         auto read = codex::read_rollout_messages(dir.write("r.jsonl", with_output(codex_lines())));
         EXPECT_TRUE(read.ok());
         return read.ok() ? *read : std::vector<ConversationMessage>();
       }},
      {"claude, a text block", AgentKind::ClaudeCode,
       [&](const testing::TempDir& dir) {
         std::string lines = claude_lines();
         const std::size_t at = lines.find("\"a.go\"");
         EXPECT_NE(at, std::string::npos);
         lines.replace(at, 6, R"([{"type":"text","text":")" + log + R"("}])");
         const fs::path file = dir.write("projects/p/s1.jsonl", lines);
         return messages_of(claude::read_claude_jsonl_session(file));
       }},
      {"codex, an older shell call's output object", AgentKind::Codex,
       [&](const testing::TempDir& dir) {
         // The object is written as a string: its own escapes escaped again.
         std::string twice;
         for (char ch : log) twice += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
         std::string lines = codex_lines();
         const std::size_t at = lines.find("\"a.go\"");
         EXPECT_NE(at, std::string::npos);
         lines.replace(at, 6,
                       R"("{\"output\":\")" + twice + R"(\",\"metadata\":{\"exit_code\":1}}")");
         auto read = codex::read_rollout_messages(dir.write("r.jsonl", lines));
         EXPECT_TRUE(read.ok());
         return read.ok() ? *read : std::vector<ConversationMessage>();
       }},
      {"amp", AgentKind::Amp,
       [&](const testing::TempDir& dir) {
         // Amp, Factory and Cursor records gain a user message holding the tool result. Pi gains a
         // toolResult message that points at the call.
         dir.write("amp/t.jsonl",
                   amp_lines() +
                       R"({"sessionId":"a1","role":"user","id":"m3","createdAtMs":1740823206000,"message":{"content":[)" +
                       anthropic_result + "]}}\n");
         return messages_of(amp::read_amp_sessions(dir.path() / "amp"));
       }},
      {"factory", AgentKind::Factory,
       [&](const testing::TempDir& dir) {
         dir.write(".factory/sessions/p/f1.jsonl",
                   factory_lines() +
                       R"({"type":"message","id":"m3","timestamp":"2025-03-01T10:00:06.000Z","message":{"role":"user","content":[)" +
                       anthropic_result + "]}}\n");
         return messages_of(factory::read_factory_sessions(dir.path() / ".factory"));
       }},
      {"pi", AgentKind::PiAgent,
       [&](const testing::TempDir& dir) {
         dir.write("sessions/p/s.jsonl",
                   pi_lines() +
                       R"({"type":"message","id":"m3","timestamp":"2025-03-01T10:00:06.000Z","message":{"role":"toolResult","toolCallId":"t1","content":[{"type":"text","text":")" +
                       log + R"("}]}})" + "\n");
         return messages_of(pi::read_pi_agent_sessions(dir.path() / "sessions"));
       }},
      {"cursor", AgentKind::Cursor,
       [&](const testing::TempDir&) {
         std::vector<ConversationMessage> messages;
         blocks::ToolCallPositions calls;
         std::size_t n = 0;
         const std::string lines =
             cursor_lines() + R"({"role":"user","message":{"content":[)" + anthropic_result +
             R"(]},"createdAt":1740823207000})" + "\n";
         for (std::string_view line : text::Lines(lines))
           if (!line.empty())
             cursor::append_cursor_agent_json_messages(line, "b" + std::to_string(n++),
                                                       models::kEpoch, messages, calls);
         return messages;
       }},
      {"opencode", AgentKind::OpenCode,
       [&](const testing::TempDir& dir) {
         const fs::path database = dir.path() / "opencode.db";
         auto connection = db::SqliteConnection::open(database, db::kOpenReadWrite);
         EXPECT_TRUE(connection.ok());
         if (!connection.ok()) return std::vector<ConversationMessage>();
         const std::string part =
             R"({"type":"tool","tool":"bash","callID":"c1","state":{"status":"completed","input":{"command":"go test"},"output":")" +
             log + R"("}})";
         EXPECT_TRUE(connection
                         ->execute(
                             "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT, title "
                             "TEXT, model TEXT, tokens_input INTEGER, tokens_output INTEGER, "
                             "time_created INTEGER, time_updated INTEGER, time_archived INTEGER);"
                             "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, data "
                             "TEXT, time_created INTEGER);"
                             "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, data TEXT);"
                             "INSERT INTO session VALUES ('o1', '/w', 'Tests', NULL, 1, 1, 1000, "
                             "5000, NULL);"
                             "INSERT INTO message VALUES ('m2', 'o1', '{\"role\":\"assistant\"}', "
                             "200);"
                             "INSERT INTO part VALUES ('p3', 'm2', '" +
                             part + "');")
                         .ok());
         auto read = opencode::read_opencode_thread_messages(database, "o1");
         EXPECT_TRUE(read.ok());
         return read.ok() ? *read : std::vector<ConversationMessage>();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    AgentSession session;
    session.agent = c.agent;
    session.id = "long-output";
    session.title = "Long output";
    session.project_path = "/w";
    session.messages = c.read(dir);
    // The message that joined the output is the one with output words.
    const auto holder =
        std::find_if(session.messages.begin(), session.messages.end(),
                     [](const ConversationMessage& m) { return !m.output_words.empty(); });
    ASSERT_NE(holder, session.messages.end());
    // The text keeps the ends only; the words hold the middle, each once.
    EXPECT_EQ(holder->text.find("test_quokka_retry_policy"), std::string::npos);
    EXPECT_LT(holder->text.size(), 2 * blocks::kToolOutputEnd + 200);
    EXPECT_NE(holder->output_words.find("test_quokka_retry_policy"), std::string::npos);
    // Every log line begins with ok, so a repeated word would show up as "ok ok".
    EXPECT_EQ(holder->output_words.find("ok ok"), std::string::npos);
    session.message_count = static_cast<std::uint32_t>(session.messages.size());

    const fs::path index = dir.path() / "index.sqlite";
    // The session is written to a fresh index, and the middle's words must find it.
    ASSERT_TRUE(persistent_index::write_index(index, {session}).ok());
    for (const char* query : {"test_quokka_retry_policy", "quokka retry", "FAILED quokka"}) {
      SCOPED_TRACE(query);
      auto found = persistent_index::search_index(index, query);
      ASSERT_TRUE(found.ok()) << found.error().message;
      ASSERT_EQ(found->size(), 1u);
      // The snippet tells where the words stand: past the cut of the output.
      EXPECT_NE(found->front().search_snippet.value_or("").find("[…]"), std::string::npos);
    }
    // A word of the call's own text beside the output's middle: the two stand
    // in one message and are found together.
    std::string call_word;
    // Picks a word of at least three letters from the call's own text that the output words do not
    // hold. A search for it together with quokka then needs both parts of the one message.
    for (std::string_view run : text::split_whitespace(holder->text)) {
      const bool plain = run.size() >= 3 && std::all_of(run.begin(), run.end(), [](char ch) {
        return std::isalpha(static_cast<unsigned char>(ch));
      });
      if (plain && (" " + holder->output_words + " ").find(" " + std::string(run) + " ") ==
                       std::string::npos) {
        call_word = run;
        break;
      }
    }
    if (!call_word.empty()) {
      SCOPED_TRACE(call_word);
      auto found = persistent_index::search_index(index, call_word + " quokka");
      ASSERT_TRUE(found.ok()) << found.error().message;
      EXPECT_EQ(found->size(), 1u);
    }
    // A query word that appears nowhere finds nothing, so every word of a query must match.
    auto missed = persistent_index::search_index(index, "quokka nowhere_in_it");
    ASSERT_TRUE(missed.ok());
    EXPECT_TRUE(missed->empty());
  }
}

TEST(EveryAgentsJson, ReadsTheSameRecordWhateverItsLayoutAndEscapes) {
  // Each row gives what the compact record must yield. OpenCode has 0 messages, so its counts are
  // not checked, but its 12 input tokens are.
  const Agent agents[] = {
      {"claude", read_claude, 3, 1, 30},
      {"codex", read_codex, 4, 2, 0},
      {"amp", read_amp, 3, 1, 0},
      {"factory", read_factory, 3, 1, 40},
      {"pi", read_pi, 3, 1, 21},
      {"cursor", read_cursor, 4, 1, 0},
      {"opencode", read_opencode, 0, 0, 12},
  };
  const Layout layouts[] = {Layout::Spaced, Layout::Pretty, Layout::Escaped, Layout::Decoys,
                            Layout::ByteOrderMark};
  for (const Agent& agent : agents) {
    SCOPED_TRACE(agent.name);
    testing::TempDir compact_dir;
    // The compact read is the reference for every other layout of the same agent.
    const Read compact = agent.read(compact_dir, Layout::Compact);
    // The compact record reads as written, so the layouts compare something.
    ASSERT_FALSE(compact.said.empty());
    const bool said_asked =
        std::any_of(compact.said.begin(), compact.said.end(),
                    [](const auto& s) { return s.find(kTitle) != std::string::npos; });
    EXPECT_TRUE(said_asked);
    if (agent.messages > 0) {
      EXPECT_EQ(compact.message_count, agent.messages);
      EXPECT_EQ(compact.tool_calls, agent.tool_calls);
    }
    EXPECT_EQ(compact.input_tokens, agent.input_tokens);
    for (Layout layout : layouts) {
      SCOPED_TRACE(name_of(layout));
      testing::TempDir dir;
      // Each layout is read in its own fresh folder, so nothing from an earlier layout's files can
      // be read with it.
      EXPECT_EQ(agent.read(dir, layout), compact);
    }
  }
}

}  // namespace
}  // namespace tamsel
