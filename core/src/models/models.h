#pragma once

// Plain value types passed around the core library.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

enum class AgentKind : std::uint8_t {
  ClaudeCode = 0,
  Codex = 1,
  Cursor = 2,
  OpenCode = 3,
  Amp = 4,
  Factory = 5,
  PiAgent = 6,
};

inline constexpr AgentKind kAllAgents[] = {AgentKind::ClaudeCode, AgentKind::Codex,
                                           AgentKind::Cursor,     AgentKind::OpenCode,
                                           AgentKind::Amp,        AgentKind::Factory,
                                           AgentKind::PiAgent};

// Machine-readable name used in JSON and in the index ("claudeCode", ...).
std::string_view slug(AgentKind agent);
// Human-readable name used in texts ("Claude Code", ...).
std::string_view display_name(AgentKind agent);

namespace models {

// A wall-clock instant with nanosecond resolution counted from 1970. Signed
// 64-bit nanoseconds reach from 1677 to 2262; times outside that range are
// treated as absent by whoever builds them.
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

inline constexpr Instant kEpoch{};

// Whole milliseconds since 1970: 0 before 1970, never negative.
std::uint64_t to_millis(Instant t);
// 1970 plus `ms` milliseconds; none when the instant cannot be represented.
std::optional<Instant> instant_from_millis(std::uint64_t ms);
// 1970 plus `seconds` and `nanos`; none when it cannot be represented.
std::optional<Instant> instant_from_seconds(std::int64_t seconds, std::int64_t nanos = 0);
// The stored-row rule: a value of 1 or more is that many milliseconds after
// 1970, anything else (or an unrepresentable value) is 1970 itself.
Instant instant_from_stored_millis(std::int64_t ms);
// The current time of the system clock.
Instant now();

enum class MessageRole : std::uint8_t { User = 0, Assistant = 1, Tool = 2, System = 3 };
std::string_view role_name(MessageRole role);

enum class FileChangeKind : std::uint8_t { Added = 0, Modified = 1, Deleted = 2 };
std::string_view change_kind_name(FileChangeKind kind);

struct ConversationMessage {
  std::string id;
  MessageRole role = MessageRole::User;
  std::optional<std::string> tool_name;
  std::string text;
  Instant created_at{};
  // The words of the tools' outputs joined to this message whose text keeps
  // only their ends (blocks::bounded_output): each whitespace-separated run
  // once, in the order first seen, so every word of a long output is found
  // while the text stays bounded. Empty when every output is whole in `text`.
  std::string output_words{};

  bool operator==(const ConversationMessage&) const = default;
};

// The text by which a reader that only summarises a session records how
// often one tool was called: this prefix and the count in decimal.
inline constexpr std::string_view kToolSummaryPrefix = "toolSummaryCount=";

// The count a tool summary text carries: the rest after the prefix read as
// a signed 64-bit decimal number, a negative one 0; none for any other text.
std::optional<std::uint64_t> tool_summary_count(std::string_view text);
// How many tool calls a tool message stands for: its summary's count, or 1.
std::uint64_t tool_calls_in_tool_text(std::string_view text);
// The same for any message: a message whose role is not Tool counts 0.
std::uint64_t tool_calls_of(const ConversationMessage& message);

// The title of a session nothing names: no name given and no request.
inline constexpr std::string_view kUntitled = "Untitled";

// One file a session names and how many of its messages name it.
struct SessionFile {
  std::string path;
  std::uint64_t message_count = 0;

  bool operator==(const SessionFile&) const = default;
};

// What a session's whole conversation names, worked out once when it is
// read, by the rules its summary is written with, and stored with its row:
// every list, row, chip and export reads these and never scans the messages
// (or the summary's words) again.
struct SessionFacts {
  // Every file the conversation names (the summary's Files count).
  std::uint64_t file_count = 0;
  // Those files, most mentioned first, at most kStoredFileLimit of them.
  std::vector<SessionFile> files;
  // The command lines and error lines the summary lists.
  std::vector<std::string> commands;
  std::vector<std::string> errors;

  static constexpr std::size_t kStoredFileLimit = 100;

  bool operator==(const SessionFacts&) const = default;
};

struct AgentSession {
  std::string id;
  AgentKind agent = AgentKind::ClaudeCode;
  std::string project_path;
  std::string title;
  std::vector<ConversationMessage> messages;
  std::optional<std::filesystem::path> source_path;
  std::optional<std::string> search_snippet;
  std::optional<std::string> search_match_kind;
  std::optional<std::string> search_match_detail;
  std::optional<std::string> model;
  Instant created_at{};
  Instant updated_at{};
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_creation_tokens = 0;
  std::uint32_t message_count = 0;
  std::uint32_t tool_call_count = 0;
  // Where `messages` are only a preview of the session: the digest of its
  // whole conversation, read in the same pass, which the index stores in
  // place of the preview's (see preview/whole_figures.h).
  std::optional<std::string> whole_summary;
  // What the whole conversation names, where it was worked out when the
  // session was read and its messages are not that conversation: read from
  // the index, or listed by a preview (beside whole_summary).
  std::optional<SessionFacts> whole_facts;
  // Likewise, the words of every message of that conversation (each tool's
  // name and each text, one per line), which the index makes searchable with
  // the session before it is opened.
  std::optional<std::string> whole_text;

  // The tool calls of a message list: the sum of tool_calls_of over it,
  // saturating. The one count behind every figure of a session's tool use.
  static std::uint32_t count_tool_calls(const std::vector<ConversationMessage>& messages);

  bool operator==(const AgentSession&) const = default;
};

struct FileEdit {
  std::string message_id;
  std::string file_path;
  FileChangeKind change_kind = FileChangeKind::Modified;
  std::uint32_t added_lines = 0;
  std::uint32_t removed_lines = 0;

  bool operator==(const FileEdit&) const = default;
};

struct HistoryLocation {
  AgentKind agent = AgentKind::ClaudeCode;
  std::filesystem::path path;
  bool exists = false;

  bool operator==(const HistoryLocation&) const = default;
};

struct SourceSnapshot {
  AgentKind agent = AgentKind::ClaudeCode;
  std::filesystem::path path;
  bool exists = false;
  std::string fingerprint;
  std::optional<std::string> indexed_fingerprint;
  std::optional<bool> is_stale;
  std::optional<Instant> last_modified;
  // Some location of it is out of reach now (a link leading nowhere, a disk
  // unmounted, a file where a folder belongs, a folder refused); once merged
  // with the index, only when the index holds it, whose sessions of it are
  // then kept as last read.
  bool is_away = false;

  bool operator==(const SourceSnapshot&) const = default;
};

// Orders sessions newest `updated_at` first; equal times keep their order.
void sort_newest_first(std::vector<AgentSession>& sessions);

// Gives back what a session's conversation holds beyond its content: the
// spare room its texts and message list grew into while they were put
// together. Meant for the thread that read the session, right after, so the
// copy lands where the room it gives back is.
void shrink_to_content(AgentSession& session);

// Adds token counts without wrapping: a total that passes the 32-bit range
// stays at 4294967295.
std::uint32_t saturating_add(std::uint32_t a, std::uint64_t b);
// Narrows a 64-bit count to 32 bits, saturating.
std::uint32_t saturate_u32(std::uint64_t v);

}  // namespace models
}  // namespace tamsel
