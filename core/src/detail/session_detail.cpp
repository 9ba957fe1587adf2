#include "detail/session_detail.h"

#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata_snapshots.h"

namespace tamsel::detail {

Result<StoredDetail> read_and_store_session_messages(const Path& index_path, AgentKind agent,
                                                     std::optional<Path> explicit_history_path,
                                                     std::vector<Path> custom_paths,
                                                     std::string_view session_id) {
  auto messages = read_session_messages(agent, std::move(explicit_history_path),
                                        std::move(custom_paths), session_id);
  if (!messages) return make_err(std::move(messages).error());
  StoredDetail detail{std::move(messages).value(), std::nullopt};
  if (!detail.messages.empty()) {
    auto stored =
        persistent_index::replace_indexed_messages(index_path, agent, session_id, detail.messages);
    if (!stored)
      detail.store_error =
          persistent_index::with_index_path(index_path, std::move(stored).error().message);
  }
  return detail;
}

std::vector<Path> indexed_locations(const Path& index_path, AgentKind agent) {
  std::vector<Path> out;
  auto snapshots = persistent_index::read_source_snapshots(index_path);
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
  if (!step.ok() || *step != db::StepResult::Row) return std::nullopt;
  auto source = statement->column_text(0);
  if (!source || source->empty()) return std::nullopt;
  return Path(*source);
}

}  // namespace tamsel::detail
