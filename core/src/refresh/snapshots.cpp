#include "refresh/snapshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "persistent_index/index_file.h"
#include "persistent_index/metadata_snapshots.h"
#include "refresh/hash_input.h"
#include "sources/history_files.h"
#include "support/paths.h"
#include "support/siphash.h"
#include "support/work_pool.h"

namespace tamsel::refresh {
namespace {

using models::SourceSnapshot;

struct timespec modification_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// Follows symbolic links, so a linked folder reports the folder's status.
std::optional<struct stat> status_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Size and whole milliseconds since 1970 (0 before it); 128 bits because
// seconds times 1000 can exceed 64 bits for far-future times.
void write_status(siphash::Hasher& hasher, const struct stat& st) {
  const struct timespec t = modification_time(st);
  unsigned __int128 ms = 0;
  if (t.tv_sec >= 0 && t.tv_nsec >= 0)
    ms = static_cast<unsigned __int128>(t.tv_sec) * 1000 +
         static_cast<unsigned __int128>(t.tv_nsec / 1000000);
  hasher.write_u64_le(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  hasher.write_u64_le(static_cast<std::uint64_t>(ms));
  hasher.write_u64_le(static_cast<std::uint64_t>(ms >> 64));
}

void write_path_state(siphash::Hasher& hasher, std::string_view label,
                      const std::filesystem::path& path, const std::optional<struct stat>& st) {
  write_field(hasher, label);
  write_field(hasher, paths::display(path));
  if (st) {
    write_status(hasher, *st);
  } else {
    write_field(hasher, "missing");
  }
}

}  // namespace

void hash_source_state(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                       const std::filesystem::path& root, const StatusReader& status) {
  const auto read_status = [&](const std::filesystem::path& path) {
    return status ? status(path) : status_of(path);
  };
  const auto root_status = read_status(root);
  if (root_status && S_ISDIR(root_status->st_mode)) {
    write_field(hasher, label);
    write_field(hasher, paths::display(root));
  } else {
    write_path_state(hasher, label, root, root_status);
  }
  // The same list for every check: a database's write-ahead log and Codex's
  // rollout files change without touching the database file.
  std::vector<std::filesystem::path> files = sources::history_files(agent, root);
  sources::sort_in_file_order(files);
  std::vector<std::optional<struct stat>> statuses(files.size());
  if (status) {
    for (std::size_t i = 0; i < files.size(); ++i) statuses[i] = status(files[i]);
  } else {
    // The status reads are most of the cost; chunks of them run side by side.
    constexpr std::size_t kChunk = 256;
    work_pool::for_each_index((files.size() + kChunk - 1) / kChunk, [&](std::size_t chunk) {
      const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i) statuses[i] = status_of(files[i]);
    });
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    write_path_state(hasher, label, files[i], statuses[i]);
}

std::string source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                               const StatusReader& status) {
  siphash::Hasher hasher;
  hash_source_state(hasher, refresh_slug(agent), agent, root, status);
  return std::to_string(hasher.finish());
}

SourceSnapshot snapshot_source(const RefreshSource& source) {
  SourceSnapshot snapshot;
  snapshot.agent = source.agent;
  snapshot.path = source.path;
  if (const auto st = status_of(source.path)) {
    snapshot.exists = true;
    const struct timespec t = modification_time(*st);
    snapshot.last_modified = models::instant_from_seconds(t.tv_sec, t.tv_nsec);
  }
  // A second status read, so the fingerprint describes the source as it is
  // after `exists` was decided; a source that changes in between is simply
  // seen as changed by the next check.
  snapshot.fingerprint = source_fingerprint(source.agent, source.path);
  return snapshot;
}

std::vector<SourceSnapshot> collect_source_snapshots(const std::vector<RefreshSource>& custom) {
  std::vector<RefreshSource> sources = default_sources();
  sources.insert(sources.end(), custom.begin(), custom.end());

  std::set<std::pair<AgentKind, std::string>> seen;
  std::vector<SourceSnapshot> out;
  out.reserve(sources.size());
  for (const auto& source : sources) {
    if (!seen.emplace(source.agent, paths::display(source.path)).second) continue;
    out.push_back(snapshot_source(source));
  }
  return out;
}

StoredFingerprints stored_fingerprints(const std::vector<SourceSnapshot>& stored) {
  StoredFingerprints out;
  for (const auto& s : stored) out[{s.agent, paths::display(s.path)}] = s.fingerprint;
  return out;
}

SourceSnapshot merge_stored_snapshot(SourceSnapshot current, const StoredFingerprints& stored) {
  const auto it = stored.find({current.agent, paths::display(current.path)});
  if (it == stored.end()) return current;
  current.is_stale = it->second != current.fingerprint;
  current.indexed_fingerprint = it->second;
  return current;
}

std::vector<SourceSnapshot> current_source_snapshots(const std::vector<RefreshSource>& custom) {
  std::vector<SourceSnapshot> snapshots = collect_source_snapshots(custom);
  auto stored = persistent_index::read_source_snapshots(persistent_index::default_index_path());
  const StoredFingerprints lookup =
      stored.ok() ? stored_fingerprints(stored.value()) : StoredFingerprints{};
  for (auto& s : snapshots) s = merge_stored_snapshot(std::move(s), lookup);
  return snapshots;
}

namespace {
// Appended to what is stored for a source or a read that was not complete:
// no fingerprint or signature computed from files ends this way.
constexpr std::string_view kUnreadMark = "+unread";
}  // namespace

std::vector<SourceSnapshot> marking_unread_sources(std::vector<SourceSnapshot> snapshots,
                                                   const models::UnreadHistory& unread) {
  std::set<std::pair<AgentKind, std::string>> unread_sources;
  for (const auto& [agent, path] : unread.partly_read_sources)
    unread_sources.emplace(agent, paths::display(path));
  for (auto& snapshot : snapshots)
    if (unread_sources.contains({snapshot.agent, paths::display(snapshot.path)}))
      snapshot.fingerprint += kUnreadMark;
  return snapshots;
}

std::string signature_after_read(const std::string& signature,
                                 const models::UnreadHistory& unread) {
  if (unread.partly_read_sources.empty()) return signature;
  return signature + std::string(kUnreadMark);
}

bool has_source_changes(const std::vector<RefreshSource>& custom) {
  for (const auto& s : current_source_snapshots(custom)) {
    if (s.is_stale == true) return true;
  }
  return false;
}

}  // namespace tamsel::refresh
