#pragma once

// Reader for Cursor's workspace storage: one state database per workspace,
// whose AI generations and composers become sessions. Reading the default
// storage folder (or a folder named ".cursor") adds the agent's sessions.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cursor/error.h"
#include "models/models.h"
#include "support/files.h"

namespace tamsel::cursor {

// Every session under `path`, newest update first (ties keep reading order).
// A storage folder that exists but cannot be listed fails the read. A
// workspace database that opens but cannot be queried, and whatever the
// agent reader cannot read, is left out and noted in `skipped`; everything
// else missing is skipped. `only`, when given, names the sessions to read:
// the others' conversations are passed over unread; with it, the agent
// folder's conversations of the composers `only_composers` names are read
// too (agent_file_composer), merged as a read of everything merges them.
CursorResult<std::vector<models::AgentSession>> read_cursor_workspace_sessions(
    const std::filesystem::path& path, files::SkippedFiles* skipped = nullptr,
    const std::set<std::string>* only = nullptr,
    const std::set<std::string>* only_composers = nullptr);

// What tells the sessions under `path` changed, without reading their words.
struct CursorDigests {
  // By id, a digest of what a composer's or generation's read takes (its
  // workspace's entry, the workspace's folder, and its composer's rows in
  // the global store, see ComposerState). Every such session a read could
  // list is there, and some a read leaves out (a composer of the catalogue
  // without a conversation, or one the agent folder keeps).
  std::map<std::string, std::uint64_t> sessions;
  // Each transcript and chat store of the agent folder read with `path` that
  // agent_file_composer ties to a composer, with its state: its status (a
  // chat store's with its write-ahead log's) and the catalogue's entry of
  // its composer, which gives the conversation's context use.
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> agent_files;
  // The state of what else the agent folder holds that a read of it takes,
  // which may change any of its conversations: the status of each
  // context-usage file and of each file tied to no composer. 0 without an
  // agent folder.
  std::uint64_t shared = 0;
  bool duplicate = false;
};

// Whether the session of this id is the composer's, as a workspace or the
// catalogue lists it.
bool is_composer_session(std::string_view session_id, std::string_view composer_id);

// Fails where a read would leave something out or note a store, and where
// two sessions share an id.
CursorResult<CursorDigests> session_digests(const std::filesystem::path& path);

// The messages of the session with exactly this id after a full read of
// `path`; empty when there is none.
CursorResult<std::vector<models::ConversationMessage>> read_cursor_thread_messages(
    const std::filesystem::path& path, std::string_view session_id);

}  // namespace tamsel::cursor
