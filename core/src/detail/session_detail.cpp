/*
 * Reads a session's whole conversation live, stores it in the index, and looks up in the index
 * where a session was read from. For agents whose index may hold only a preview, the reader is
 * wrapped so that each location's file states are taken before and after its read, and only a read
 * whose files stayed the same is stored. A test hook sits in one function-local static and runs
 * between the read and the store. Both index lookups give an empty answer on any failure.
 */
#include "detail/session_detail.h"

#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata_snapshots.h"

namespace tamsel::detail {

namespace {

// The hook is a function-local static so it exists before its first use; an empty function means
// no hook runs.
std::function<void()>& between_read_and_store() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

void set_between_read_and_store(std::function<void()> hook) {
  between_read_and_store() = std::move(hook);
}

Result<StoredDetail> read_and_store_session_messages(const Path& index_path, AgentKind agent,
                                                     std::optional<Path> explicit_history_path,
                                                     std::vector<Path> custom_paths,
                                                     std::string_view session_id) {
  const bool tied = index_may_hold_preview(agent);
  persistent_index::ConversationRead read_from;
  if (tied)
    read_from.updated_at_ms = persistent_index::stored_update_time(index_path, agent, session_id);
  // The files of the location that answers are noted before it reads them
  // and looked at again after: a file that changed meanwhile may have been
  // read half old, half new, and such a read is shown but not kept.
  bool steady = false;
  const MessageReader read = message_reader(agent);
  // Each call overwrites steady and read_from.files, so after the search they describe the last
  // location read, which on success is the one that answered.
  const MessageReader noting = [&](const Path& location, std::string_view id) {
    const auto before = persistent_index::file_states(files_read_for(agent, location, id));
    auto messages = read(location, id);
    steady = persistent_index::file_states(files_read_for(agent, location, id)) == before;
    read_from.files = before;
    return messages;
  };
  auto messages = read_messages_from_locations(
      message_locations(agent, std::move(explicit_history_path), std::move(custom_paths)),
      message_location_label(agent), session_id, tied ? noting : read);
  if (!messages) return make_err(std::move(messages).error());
  StoredDetail detail{std::move(messages).value(), std::nullopt};
  if (between_read_and_store()) between_read_and_store()();
  // An empty answer stores nothing. For a tied agent, a read whose files changed is returned but
  // not stored, and the store is given the before-states and update time to check against.
  if (!detail.messages.empty() && (!tied || steady)) {
    auto stored = persistent_index::replace_indexed_messages(
        index_path, agent, session_id, detail.messages, tied ? &read_from : nullptr);
    // A failed store keeps the messages and only fills store_error.
    if (!stored)
      detail.store_error =
          persistent_index::with_index_path(index_path, std::move(stored).error().message);
  }
  return detail;
}

std::vector<Path> indexed_locations(const Path& index_path, AgentKind agent) {
  std::vector<Path> out;
  auto snapshots = persistent_index::read_source_snapshots(index_path);
  // An unreadable snapshot list gives no locations, not an error.
  if (!snapshots) return out;
  for (auto& snapshot : *snapshots)
    if (snapshot.agent == agent) out.push_back(std::move(snapshot.path));
  return out;
}

std::optional<Path> indexed_session_source(const Path& index_path, AgentKind agent,
                                           std::string_view session_id) {
  auto connection = persistent_index::open_index_read_only(index_path);
  if (!connection.ok()) return std::nullopt;
  // A Codex row's path is its rollout file; the source beside it names the
  // database it was listed from.
  auto statement = connection->prepare(
      "SELECT COALESCE(read_from.source, s.source_path) FROM sessions AS s "
      "LEFT JOIN session_sources AS read_from ON read_from.agent = s.agent AND read_from.id = s.id "
      "WHERE s.agent = ?1 AND s.id = ?2");
  if (!statement.ok()) return std::nullopt;
  if (!statement->bind_text(1, slug(agent)).ok() || !statement->bind_text(2, session_id).ok())
    return std::nullopt;
  auto step = statement->step();
  // A failed step, no row for the session, or an empty stored source all answer none.
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  auto source = statement->column_text(0);
  if (!source || source->empty()) return std::nullopt;
  return Path(*source);
}

}  // namespace tamsel::detail
