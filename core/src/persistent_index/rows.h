#pragma once

// What one session becomes in the index: a `sessions` row with its derived
// summary, a `session_fts` row with its derived search body, and one
// `messages` and one `message_fts` row per message. Every value is bound as a
// parameter (NUL characters removed first, which is what a quoted literal
// would store), one row per step, inside the caller's transaction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "text/file_mentions.h"
#include "text/users_words.h"

namespace tamsel::persistent_index {

// ---- Derived texts -------------------------------------------------------

// White-space runs collapsed to one space; cut to `limit` characters with
// trailing white space removed and "..." appended when longer.
std::string single_line_preview(std::string_view text, std::size_t limit);

// Sorted by the ASCII-lowercased text (stable), case-insensitive repeats
// dropped (the first stays), then the first six.
std::vector<std::string> sorted_unique_prefix(std::vector<std::string> list);

// Appends `text` trimmed of white space unless that leaves it empty.
void push_non_empty(std::vector<std::string>& list, std::string_view text);

// A word of at least 3 bytes holding "/" or "\", ending in a source-file
// extension, or naming a common developer tool (text/file_mentions.h).
using text::looks_like_path_or_command;
// A trimmed line that starts with a common developer command and a space.
bool looks_like_command_line(std::string_view line);
// A line starting with "$" or "warning:", or mentioning an error word in any
// ASCII case. Callers pass trimmed lines.
bool looks_like_error_or_command_line(std::string_view line);

// The file a word names, and the files a message's text mentions, by the
// one extractor of every form people and agents point at files with
// (text/file_mentions.h). The agent's wrapping in a message
// (text/users_words.h) names no file.
using text::file_path_of_word;
using text::file_paths_in;

// One file a session's messages mention and how many of them do.
struct FileMention {
  std::string path;
  std::uint64_t message_count = 0;
  friend bool operator==(const FileMention&, const FileMention&) = default;
};

// The longest task line, in characters.
inline constexpr std::size_t kTaskLineLimit = 180;

// A message's task line: the user's words (text::users_words, without the
// agent's wrapping) on one line, cut at kTaskLineLimit characters.
std::string task_line(std::string_view text);

// Whether a message is the user's request: from the user, and not wholly
// the agent's wrapping (text::is_users_request: Codex's
// <environment_context> and IDE context, Claude Code's <system-reminder>,
// caveat or command without arguments, and the like). The one rule behind
// every task line and every title.
using text::is_users_request;

// A message as the task line reads it.
struct MessageWords {
  models::MessageRole role = models::MessageRole::User;
  std::string_view text;
  std::string_view tool = {};  // the tool whose input and output the text is, if any
};

// A session's task line: task_line of its first request; "" where it has
// none, or that line is empty (no later one is tried).
std::string session_task_line(const std::vector<MessageWords>& messages);

// A session's files: every distinct file of text::mentions_in over its
// messages, a system message's left out (the agent's own context), and a
// folder the session names or the disk holds under `project_folder`
// (text::SessionPaths) too, with the number of messages mentioning it, most
// mentioned first, then by path with ASCII case ignored, then by its bytes.
// The one rule behind the summary's Files line and every list of a
// session's files.
std::vector<FileMention> file_mentions(const std::vector<MessageWords>& messages,
                                       std::string_view project_folder = {});

// The tool name stored for a message: its own tool name normalised, or for a
// tool message without one, the first "recipient_name", "tool_name" or "name"
// string found in its JSON text. Normalising trims white space, then quotes,
// "$", parentheses, brackets and backquotes, then one "functions." prefix.
std::optional<std::string> indexed_tool_name(const models::ConversationMessage& message);

// The session's digest: task, latest conclusion, files (how many, and the
// first six), commands, errors and tool-call count, one per line; or a
// preview of its first message.
std::string session_summary(const models::AgentSession& session);

// The id of the first message of a session read back from the index: its
// stored summary, standing in for the conversation (its tool totals follow).
std::string summary_stand_in_id(std::string_view session_id);

// The summary a session shows: the stored one of a session read back from
// the index, else the one the index stores for it (session_summary), so a
// session read live and its row say the same.
std::string shown_summary(const models::AgentSession& session);

// The figures of a session counted from its whole conversation, by the
// rules the index writes them with: what its row, its caption and every
// total show once the conversation is read whole.
struct ConversationFigures {
  std::uint32_t message_count = 0;
  std::uint32_t tool_call_count = 0;
  std::string summary;
  // Its files as file_mentions lists them: the ones the summary counts.
  std::vector<FileMention> files;
  // What the summary names, as the row stores it.
  models::SessionFacts facts;

  bool operator==(const ConversationFigures&) const = default;
};
// `project_folder` is the session's, which decides what of it is a folder
// (file_mentions).
ConversationFigures conversation_figures(const std::vector<models::ConversationMessage>& messages,
                                         std::string_view project_folder = {});

// The label of the summary's Files line, which reads "Files (N): " and
// the first six files: N is every file of the session (file_mentions).
inline constexpr std::string_view kSummaryFilesLabel = "Files";

// The number of files a summary's Files line counts; none for a text with
// no such line (a summary of no files, or a session's first words).
std::optional<std::uint64_t> summary_file_count(std::string_view summary);

// How many files a session names, read from its stored summary (the core's
// digest of its whole conversation, the index's or a whole read's alike):
// the one count every row, caption and export shows, made when the session
// was read and never by scanning its messages again. A summary without a
// Files line names none.
std::uint64_t session_file_count(std::string_view summary);

// A session's summary and what its conversation names (files, commands,
// errors), made by one pass of the summary's rules.
struct SessionDigest {
  std::string summary;
  models::SessionFacts facts;
};

// What a session shows and its row stores: a session read from the index or
// listed by a preview keeps what was worked out when it was read (its
// stored summary and facts); a session read whole is digested from its
// messages, as the index digests it. A row an earlier build wrote without
// facts counts the files its summary's Files line counts.
SessionDigest shown_digest(const models::AgentSession& session);

// The stored forms of a session's facts (one item a line, a file as its
// message count, a tab and its path; a line break inside an item becomes a
// space) and the facts read back from them. Bad text reads as no items.
std::string stored_files(const std::vector<models::SessionFile>& files);
std::vector<models::SessionFile> files_from_stored(std::string_view text);
std::string stored_lines(const std::vector<std::string>& lines);
std::vector<std::string> lines_from_stored(std::string_view text);

// The text the full-text search matches a session by: project, source,
// summary, then per message its tool name and path, command and error hints.
std::string session_search_body(const models::AgentSession& session, std::string_view summary);

// ---- Rows ----------------------------------------------------------------

// One `messages` row. Views point into the message and the caller's texts.
struct MessageRow {
  std::string_view agent;
  std::string_view session_id;
  std::string_view id;
  std::string_view role;
  std::optional<std::string> tool_name;  // the indexed tool name; NULL when none
  std::string_view text;
  std::int64_t created_at_ms = 0;
  std::int64_t message_order = 0;
  // The words of its long outputs (ConversationMessage::output_words).
  std::string_view output_words;
};

MessageRow message_row(AgentKind agent, std::string_view session_id,
                       const models::ConversationMessage& message, std::int64_t message_order);

// Prepared inserts into `messages` and `message_fts` on one connection, and
// of a message's output words into `outputs` and `output_fts`: a message
// whose key and words were stored before takes that row again.
class MessageRowWriter {
 public:
  static db::SqliteResult<MessageRowWriter> prepare(db::SqliteConnection& connection);
  db::SqliteResult<Unit> insert(const MessageRow& row);

 private:
  MessageRowWriter(bool no_rows_before, db::SqliteStatement messages, db::SqliteStatement fts,
                   db::SqliteStatement find_output, db::SqliteStatement add_output,
                   db::SqliteStatement drop_output, db::SqliteStatement output_fts)
      : no_rows_before_(no_rows_before),
        messages_(std::move(messages)),
        fts_(std::move(fts)),
        find_output_(std::move(find_output)),
        add_output_(std::move(add_output)),
        drop_output_(std::move(drop_output)),
        output_fts_(std::move(output_fts)) {}
  // Leaves the row's key naming the `outputs` row of exactly its output
  // words, or none without words.
  db::SqliteResult<Unit> output_row(const MessageRow& row);
  // `outputs` was empty when the writer was prepared.
  bool no_rows_before_;
  db::SqliteStatement messages_;
  db::SqliteStatement fts_;
  db::SqliteStatement find_output_;
  db::SqliteStatement add_output_;
  db::SqliteStatement drop_output_;
  db::SqliteStatement output_fts_;
};

// Writes `messages` in order as the stored messages of one session, with
// `message_order` counting 0, 1, 2 ... A message whose id (after NUL removal)
// repeats an earlier one of the list is stored under that id, "#" and its
// occurrence (2, 3, ...; the next free one), so every message is kept and
// one duplicate cannot fail the whole write. Returns the number of rows
// written: the number of messages.
db::SqliteResult<std::uint64_t> insert_session_messages(
    MessageRowWriter& writer, AgentKind agent, std::string_view session_id,
    const std::vector<models::ConversationMessage>& messages);

// A session's texts as its full-text table indexes them: composed, without
// NUL characters. The search body is the largest; rows.cpp makes it once.
std::string search_form(std::string_view text);

// Prepared inserts of a session's search row: its texts into
// `session_texts` (a long search body packed) and their words into
// `session_fts`, at the one id the table reads them back by. Every value
// is in search_form.
class SessionSearchWriter {
 public:
  struct Texts {
    std::string_view agent, session_id, title, project_id, model, summary, source_path,
        search_body;
  };
  static db::SqliteResult<SessionSearchWriter> prepare(db::SqliteConnection& connection);
  // `packed_body`, when given, is search_body packed (db/packed_text.h),
  // stored in its place.
  db::SqliteResult<Unit> insert(const Texts& texts,
                                const std::optional<std::string>& packed_body = std::nullopt);

 private:
  SessionSearchWriter(db::SqliteStatement texts, db::SqliteStatement fts)
      : texts_(std::move(texts)), fts_(std::move(fts)) {}
  db::SqliteStatement texts_;
  db::SqliteStatement fts_;
};

// search_body packed, where it is long enough to be stored so.
std::optional<std::string> packed_search_body(std::string_view search_body);

struct InsertedRows {
  std::uint64_t sessions = 0;
  std::uint64_t messages = 0;
};

// The source each session was read from, as path text, by
// history_source_key: stored beside the session, so a rewrite that cannot
// read that source keeps exactly its sessions.
using HistorySources = std::unordered_map<std::string, std::string>;
// The agent's slug, NUL, the id without its NUL bytes.
std::string history_source_key(AgentKind agent, std::string_view id);

// Writes the rows of every session. A session whose (agent, id) repeats an
// earlier one of the list is left out (the first, newest copy wins). Does not
// begin or end a transaction and runs no FTS "optimize"; its caller does.
// `history_sources`, when given, names the source of each session it holds.
db::SqliteResult<InsertedRows> insert_sessions(db::SqliteConnection& connection,
                                               const std::vector<models::AgentSession>& sessions,
                                               const HistorySources* history_sources = nullptr);
// The same, letting each session's conversation (messages and whole texts)
// go once its rows are written, and those of the copies left out at once:
// a rewrite holds what is still to be written, not everything read. The
// keys and figures of each session stay.
db::SqliteResult<InsertedRows> insert_sessions_releasing(
    db::SqliteConnection& connection, std::vector<models::AgentSession>& sessions,
    const HistorySources* history_sources = nullptr);

}  // namespace tamsel::persistent_index
