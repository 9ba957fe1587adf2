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

}  // namespace tamsel::detail
