#include "bridge/operations.h"

#include <optional>
#include <vector>

#include "bridge/custom_sources.h"
#include "bridge/json_escape.h"
#include "detail/session_detail.h"
#include "diff/diff.h"
#include "export/index_status_json.h"
#include "export/records_json.h"
#include "export/summary_json.h"
#include "persistent_index/conversation_reads.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "refresh/full_refresh.h"
#include "refresh/source_refresh.h"
#include "refresh/snapshots.h"
#include "security/index_scan.h"
#include "stats/stats.h"

namespace tamsel::bridge {
namespace {

namespace index = persistent_index;

constexpr std::string_view kEmptyArray = "[]";

// A failed read of the index as the app is told it: naming the index file,
// and marked when there is no index yet.
std::string index_error_object(const std::filesystem::path& index_path, std::string message) {
  std::string text = index::index_read_error(index_path, std::move(message));
  return index::index_absent(index_path) ? no_index_error_object(text) : error_object(text);
}

std::optional<std::vector<models::ConversationMessage>> read_messages(
    std::string_view agent_slug, std::string_view session_id, std::uint64_t offset,
    std::optional<std::uint64_t> limit) {
  const auto agent = agent_from_slug(agent_slug);
  if (!agent) return std::nullopt;
  auto messages = index::read_indexed_messages_page(index::default_index_path(), *agent, session_id,
                                                    offset, limit);
  if (!messages.ok()) return std::nullopt;
  return std::move(messages).value();
}

// The sessions with the count they were read at, so that the app records
// that count and never one read apart from them; without a count, the
// sessions alone. The app takes the envelope apart by its exact form.
std::string counted_sessions_json(const index::IndexedSessions& indexed) {
  std::string sessions = export_::sessions_to_json(indexed.sessions);
  if (!indexed.generation) return sessions;
  return "{\"indexGeneration\":" + std::to_string(*indexed.generation) +
         ",\"sessions\":" + sessions + "}";
}

// Past this many changed sessions the whole list is answered: a reply of
// changes is for following what an agent writes, not for a rewrite.
constexpr std::size_t kMostChangedSessions = 256;

std::string changes_json(std::uint64_t since, const index::ListChanges& changes) {
  std::string out = "{\"indexGeneration\":" + std::to_string(*changes.generation) +
                    ",\"changesSince\":" + std::to_string(since) + ",\"removed\":[";
  bool first = true;
  for (const auto& [agent, id] : changes.removed) {
    if (!first) out.push_back(',');
    first = false;
    out.append("{\"agent\":\"").append(escape_json_string(slug(agent)));
    out.append("\",\"id\":\"").append(escape_json_string(id)).append("\"}");
  }
  out.append("],\"sessions\":").append(export_::sessions_to_json(changes.changed));
  out.push_back('}');
  return out;
}

}  // namespace

std::string tamsel_bridge_version() { return "0.1.0"; }

std::string tamsel_load_index_status_json() {
  const auto index_path = index::default_index_path();
  auto status = index::read_index_status(index_path);
  if (!status.ok()) return index_error_object(index_path, status.error().message);
  return export_::index_status_to_json(status.value());
}

std::string tamsel_load_source_snapshots_json() {
  auto snapshots = index::read_source_snapshots(index::default_index_path());
  if (!snapshots.ok()) return std::string(kEmptyArray);
  return export_::source_snapshots_to_json(snapshots.value());
}

std::string tamsel_load_current_source_snapshots_json(std::string_view custom_sources) {
  return export_::source_snapshots_to_json(
      refresh::current_source_snapshots(parse_custom_sources(custom_sources)));
}

bool tamsel_has_source_changes(std::string_view custom_sources) {
  return refresh::has_source_changes(parse_custom_sources(custom_sources));
}

std::string tamsel_load_sessions_json() {
  const auto index_path = index::default_index_path();
  auto sessions = index::read_index_with_generation(index_path);
  // A read that failed is never "no sessions": the app builds a missing
  // index, and keeps what it shows when an existing one cannot be read.
  if (!sessions.ok()) return index_error_object(index_path, sessions.error().message);
  return counted_sessions_json(sessions.value());
}

std::string tamsel_refresh_index_json(std::string_view custom_sources,
                                      const std::atomic<bool>* stop) {
  auto sessions =
      refresh::refresh_default_index_counted(parse_custom_sources(custom_sources), stop);
  // A stopped refresh's answer is not looked at.
  if (stop && stop->load()) return std::string(kEmptyArray);
  if (!sessions.ok()) return error_object(sessions.error());
  return counted_sessions_json(sessions.value());
}

std::string tamsel_refresh_index_changes_json(std::string_view custom_sources, std::uint64_t since,
                                              const std::atomic<bool>* stop) {
  const auto index_path = index::default_index_path();
  // The lists as the app has them, when the index is still where the app
  // read it: what the refresh then changes is told by comparing the rows.
  auto before = index::read_listed_rows(index_path);
  const bool comparable = before.ok() && before->generation == since;
  auto refreshed = refresh::refresh_default_index_only(parse_custom_sources(custom_sources), stop);
  if (stop && stop->load()) return std::string(kEmptyArray);
  if (!refreshed.ok()) return error_object(refreshed.error());
  if (comparable) {
    auto changes = index::read_list_changes(index_path, *before, kMostChangedSessions);
    if (changes.ok() && *changes && (*changes)->generation)
      return changes_json(since, **changes);
  }
  auto stored = index::read_index_with_generation(index_path);
  if (!stored.ok()) return error_object(stored.error().message);
  return counted_sessions_json(stored.value());
}

std::string tamsel_search_sessions_json(std::string_view query, const std::atomic<bool>* stop) {
  const auto index_path = index::default_index_path();
  auto sessions = index::search_index(index_path, query, stop);
  // A stopped search's answer is not looked at; any other failure is told,
  // so that it is never taken for "nothing matched".
  if (stop && stop->load()) return std::string(kEmptyArray);
  if (!sessions.ok()) return index_error_object(index_path, sessions.error().message);
  return export_::sessions_to_json(sessions.value());
}

std::string tamsel_load_messages_page_json(std::string_view agent, std::string_view session_id,
                                           std::uint32_t offset, std::uint32_t limit) {
  const std::uint64_t page_limit = limit == 0 ? 1 : limit;
  const auto messages = read_messages(agent, session_id, offset, page_limit);
  if (!messages) return std::string(kEmptyArray);
  return export_::messages_to_json(*messages);
}

std::optional<bool> tamsel_session_is_indexed(std::string_view agent, std::string_view session_id) {
  const auto kind = agent_from_slug(agent);
  if (!kind) return false;
  auto held = index::index_holds_session(index::default_index_path(), *kind, session_id);
  if (!held.ok()) return std::nullopt;
  return *held;
}

std::string tamsel_load_messages_json(std::string_view agent, std::string_view session_id) {
  // Where the index may keep only a preview, the conversation is read from
  // the agent's files, where the refresh that listed it found them, and kept
  // in the index for the pages and the search that follow. A read that
  // fails is told.
  if (const auto kind = agent_from_slug(agent); kind && detail::index_may_hold_preview(*kind)) {
    // Read whole once already (or indexed with its details): the index keeps
    // it while the files it was read from are unchanged, so it is not read
    // and written again on every open, nor made to wait for another writer's
    // lock. One whose files changed since is read again.
    const auto index_path = index::default_index_path();
    auto stored = read_messages(agent, session_id, 0, std::nullopt);
    if (stored && detail::holds_more_than_preview(*stored) &&
        index::stored_conversation_current(index_path, *kind, session_id).value_or(true))
      return export_::messages_to_json(*stored);
    auto read = detail::read_and_store_session_messages(
        index_path, *kind, detail::indexed_session_source(index_path, *kind, session_id),
        detail::indexed_locations(index_path, *kind), session_id);
    if (!read.ok()) return error_object(read.error());
    // Not kept, it is still the whole conversation: shown all the same.
    return export_::messages_to_json(read.value().messages);
  }
  const auto messages = read_messages(agent, session_id, 0, std::nullopt);
  if (!messages) return std::string(kEmptyArray);
  return export_::messages_to_json(*messages);
}

std::string tamsel_load_file_edits_json(std::string_view agent, std::string_view session_id) {
  const auto messages = read_messages(agent, session_id, 0, std::nullopt);
  if (!messages) return std::string(kEmptyArray);
  return export_::file_edits_to_json(diff::extract_file_edits(*messages));
}

std::string tamsel_load_statistics_json() {
  const auto index_path = index::default_index_path();
  auto sessions = index::read_index(index_path);
  if (!sessions.ok()) return index_error_object(index_path, sessions.error().message);
  return export_::conversation_stats_to_json(stats::summarize_sessions(sessions.value()));
}

std::string tamsel_load_security_scan_json() {
  const auto index_path = index::default_index_path();
  auto sessions = index::read_index(index_path);
  if (!sessions.ok()) return index_error_object(index_path, sessions.error().message);
  auto summary = security::scan_indexed_sessions(index_path, std::move(sessions).value());
  if (!summary.ok()) return index_error_object(index_path, summary.error().message);
  return export_::security_scan_to_json(summary.value());
}

}  // namespace tamsel::bridge
