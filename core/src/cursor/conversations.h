#pragma once

// Cursor's editor keeps the words of each Composer or Agent conversation in
// its global state database (User/globalStorage/state.vscdb), table
// cursorDiskKV: "composerData:<composerId>" is the conversation, and its
// bubbles are either held inline in its "conversation" array (early
// Composer releases) or kept one per row as "bubbleId:<composerId>:<bubbleId>",
// listed in order by its "fullConversationHeadersOnly". A workspace's state
// database only names its composers; this store gives their conversations.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::cursor {

struct ComposerConversation {
  std::vector<models::ConversationMessage> messages;
  // The model its latest answer names, else the model the composer was set
  // to; none when Cursor recorded neither (a mode such as "agent" is none).
  std::optional<std::string> model;
  std::optional<std::string> name;
  std::optional<models::Instant> created_at;
  std::optional<models::Instant> updated_at;
  // Share of the context window in use, in percent, as the composer last
  // recorded it.
  std::optional<double> context_usage_percent;
};

// A conversation's separate bubbles, by bubble id.
using BubbleRows = std::unordered_map<std::string, std::string>;

// Reads a conversation object (a "composerData" value, or a workspace's
// composer entry of the early releases that held the bubbles themselves)
// whose separate bubbles are `bubbles`. Message ids are `base_id`, ":" and
// the bubble's id; a bubble without a time takes the one before it, the
// first `fallback_time`.
ComposerConversation read_conversation(std::string_view composer_data, const BubbleRows& bubbles,
                                       const std::string& base_id, models::Instant fallback_time);

// The model a composer object says it was set to ("modelConfig"); none
// when it names none, or names Cursor's "Auto" ("default").
std::optional<std::string> composer_model(std::string_view composer);

// What tells a composer's rows in the global store changed, without reading
// their words: its "composerData" value whole (the conversation's headers,
// its name, its times) and the key and rowid of each of its bubble rows.
// Cursor writes a row by replacing it, which gives it a new rowid; a VACUUM
// may renumber rowids, which only reads the composers again.
struct ComposerState {
  std::uint64_t digest = 0;
  // Whether the store may give it a conversation: its value holds turns
  // inline, or it has bubble rows.
  bool may_converse = false;
};

// The global state database, opened read-only once for a read of Cursor's
// workspaces.
class ConversationStore {
 public:
  // None when there is no file at `database` (Cursor never ran its
  // composer there); an error when one is there but cannot be opened or
  // queried (locked past the wait, corrupt, not SQLite).
  static db::SqliteResult<std::optional<ConversationStore>> open(
      const std::filesystem::path& database);

  // The conversation of the composer; none when the store keeps none for it.
  db::SqliteResult<std::optional<ComposerConversation>> read(std::string_view composer_id,
                                                             const std::string& base_id,
                                                             models::Instant fallback_time);

  // The state of every composer the store holds rows of, by composer id. An
  // error too where a composer's id holds a ":", which would make its
  // bubbles' keys ambiguous.
  db::SqliteResult<std::unordered_map<std::string, ComposerState>> composer_states();

  // Cursor 3's catalogue of every composer ("composer.composerHeaders"), one
  // object each, in its order; empty for the releases before it.
  const std::vector<std::string>& headers() const { return headers_; }

 private:
  explicit ConversationStore(db::SqliteConnection connection)
      : connection_(std::move(connection)) {}
  db::SqliteConnection connection_;
  // Prepared once for every composer a read asks for; after the connection,
  // so they are finalized before it closes.
  std::optional<db::SqliteStatement> composer_query_;
  std::optional<db::SqliteStatement> bubble_query_;
  bool has_bubbles_ = false;
  // Cursor 3's list of every composer, with the context use of each.
  std::unordered_map<std::string, double> header_percents_;
  std::vector<std::string> headers_;
};

// The global state database read with the workspace folder `storage`: its
// sibling "globalStorage/state.vscdb", as Cursor lays out its user folder.
std::filesystem::path global_state_db_beside(const std::filesystem::path& storage);

}  // namespace tamsel::cursor
