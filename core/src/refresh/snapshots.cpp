#include "refresh/snapshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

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

// Nanoseconds since 1970; 0 before it.
std::uint64_t nanos_since_epoch(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void write_status(siphash::Hasher& hasher, const struct stat& st) {
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_size));
  hasher.write_u64_le(nanos_since_epoch(modification_time(st)));
}

std::string fingerprint(AgentKind agent, const std::string& path_text,
                        const std::filesystem::path& path) {
  siphash::Hasher hasher;
  write_field(hasher, refresh_slug(agent));
  write_field(hasher, path_text);
  if (const auto st = status_of(path)) {
    write_status(hasher, *st);
  } else {
    write_field(hasher, "missing");
  }
  // A folder's own status misses a file appended to or rewritten inside it,
  // and a file added one level down; what the reader reads is what counts.
  // Only regular files: the readers read nothing else. Sorted by their bytes:
  // any fixed order will do, and this one is cheap.
  std::vector<std::filesystem::path> files = sources::history_files(agent, path);
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.native() < b.native(); });
  // The status reads are most of the cost; chunks of them run side by side.
  constexpr std::size_t kChunk = 256;
  std::vector<std::optional<struct stat>> statuses(files.size());
  work_pool::for_each_index((files.size() + kChunk - 1) / kChunk, [&](std::size_t chunk) {
    const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
    for (std::size_t i = chunk * kChunk; i < end; ++i) statuses[i] = status_of(files[i]);
  });
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!statuses[i] || !S_ISREG(statuses[i]->st_mode)) continue;
    write_field(hasher, paths::display(files[i]));
    write_status(hasher, *statuses[i]);
  }
  return std::to_string(hasher.finish());
}

}  // namespace

SourceSnapshot snapshot_source(const RefreshSource& source) {
  SourceSnapshot snapshot;
  snapshot.agent = source.agent;
  snapshot.path = source.path;
  const std::string path_text = paths::display(source.path);
  if (const auto st = status_of(source.path)) {
    snapshot.exists = true;
    const struct timespec t = modification_time(*st);
    snapshot.last_modified = models::instant_from_seconds(t.tv_sec, t.tv_nsec);
  }
  // A second status read, so the fingerprint describes the source as it is
  // after `exists` was decided; a source that changes in between is simply
  // seen as changed by the next check.
  snapshot.fingerprint = fingerprint(source.agent, path_text, source.path);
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

bool has_source_changes(const std::vector<RefreshSource>& custom) {
  for (const auto& s : current_source_snapshots(custom)) {
    if (s.is_stale == true) return true;
  }
  return false;
}

}  // namespace tamsel::refresh
