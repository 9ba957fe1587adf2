#include "refresh/snapshots.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "persistent_index/index_file.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/rules_upgrade.h"
#include "refresh/hash_input.h"
#include "refresh/mount_points.h"
#include "sources/history_files.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "support/files.h"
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
// seconds times 1000 can exceed 64 bits for far-future times. Then who may
// read it, so a change of access alone is a change too.
void write_status(siphash::Hasher& hasher, const struct stat& st, bool with_change_time) {
  const struct timespec t = modification_time(st);
  unsigned __int128 ms = 0;
  if (t.tv_sec >= 0 && t.tv_nsec >= 0)
    ms = static_cast<unsigned __int128>(t.tv_sec) * 1000 +
         static_cast<unsigned __int128>(t.tv_nsec / 1000000);
  hasher.write_u64_le(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
  hasher.write_u64_le(static_cast<std::uint64_t>(ms));
  hasher.write_u64_le(static_cast<std::uint64_t>(ms >> 64));
  write_access_state(hasher, st, with_change_time);
}

struct timespec change_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_ctimespec;
#else
  return st.st_ctim;
#endif
}

// Everything a permission change shows in: owner, group, mode and the
// status-change time (a chmod changes nothing else), with the times exact.
void write_full_status(siphash::Hasher& hasher, const struct stat& st, bool with_change_time) {
  const struct timespec m = modification_time(st),
                        c = with_change_time ? change_time(st) : timespec{};
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_size));
  for (const struct timespec& t : {m, c}) {
    hasher.write_u64_le(static_cast<std::uint64_t>(t.tv_sec));
    hasher.write_u64_le(static_cast<std::uint64_t>(t.tv_nsec));
  }
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_uid));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_gid));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_mode));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_ino));
}

// A missing root is told apart from one whose link leads nowhere, so taking
// such a link away (the history given up for good) shows as a change.
std::string_view missing_text(const std::filesystem::path& path, bool is_root) {
  // Not there: only its way is judged, whatever belongs at it.
  return is_root && sources::obstacle_on_way(path, sources::LocationKind::File) ? "unreachable"
                                                                                : "missing";
}

// Whether a file, as its status shows it, is worth one open to learn if it
// can be read now; a folder is listed, not opened.
bool worth_opening(const std::optional<struct stat>& st) { return st && !S_ISDIR(st->st_mode); }

void write_path_state(siphash::Hasher& hasher, std::string_view label,
                      const std::filesystem::path& path, const std::optional<struct stat>& st,
                      siphash::Hasher* full, bool is_root = false,
                      std::optional<bool> opens = std::nullopt) {
  for (siphash::Hasher* h : {&hasher, full}) {
    if (!h) continue;
    write_field(*h, label);
    write_field(*h, paths::display(path));
  }
  if (st) {
    const bool with_change_time = status_change_time_tells(path);
    write_status(hasher, *st, with_change_time);
    if (full) {
      write_full_status(*full, *st, with_change_time);
      // What no status shows: the file opens now where it did not (a group
      // added, an open that failed once), or the other way round.
      if (worth_opening(st))
        write_field(*full, (opens ? *opens : files::opens_now(path)) ? "opens" : "refused");
    }
  } else {
    const std::string_view missing = missing_text(path, is_root);
    write_field(hasher, missing);
    if (full) write_field(*full, missing);
  }
}

// `path` is `place` or lies below it, compared as path texts.
bool at_or_below(std::string_view path, std::string_view place) {
  if (place.empty() || !path.starts_with(place)) return false;
  return path.size() == place.size() || place.back() == '/' || path[place.size()] == '/';
}

}  // namespace

void hash_source_state(siphash::Hasher& hasher, std::string_view label, AgentKind agent,
                       const std::filesystem::path& root, const StatusReader& status,
                       siphash::Hasher* full, std::optional<models::Instant>* newest) {
  const auto read_status = [&](const std::filesystem::path& path) {
    return status ? status(path) : status_of(path);
  };
  const auto root_status = read_status(root);
  if (root_status && S_ISDIR(root_status->st_mode)) {
    for (siphash::Hasher* h : {&hasher, full}) {
      if (!h) continue;
      write_field(*h, label);
      write_field(*h, paths::display(root));
    }
  } else {
    write_path_state(hasher, label, root, root_status, full, true);
  }
  // The same list for every check: a database's write-ahead log and Codex's
  // rollout files change without touching the database file.
  std::vector<std::filesystem::path> files = sources::history_files(agent, root);
  sources::sort_in_file_order(files);
  std::vector<std::optional<struct stat>> statuses(files.size());
  // Only the full stream asks whether each file opens.
  std::vector<char> opens(full ? files.size() : 0);
  const auto read_one = [&](std::size_t i) {
    statuses[i] = status ? status(files[i]) : status_of(files[i]);
    if (full && worth_opening(statuses[i])) opens[i] = files::opens_now(files[i]);
  };
  if (status) {
    for (std::size_t i = 0; i < files.size(); ++i) read_one(i);
  } else {
    // The status reads are most of the cost; chunks of them run side by side.
    constexpr std::size_t kChunk = 256;
    work_pool::for_each_index((files.size() + kChunk - 1) / kChunk, [&](std::size_t chunk) {
      const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
      for (std::size_t i = chunk * kChunk; i < end; ++i) read_one(i);
    });
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    write_path_state(hasher, label, files[i], statuses[i], full, false,
                     full ? std::optional<bool>(opens[i] != 0) : std::nullopt);
  if (newest) {
    newest->reset();
    const auto take = [&](const std::optional<struct stat>& st) {
      if (!st || !S_ISREG(st->st_mode)) return;
      const struct timespec t = modification_time(*st);
      const auto at = models::instant_from_seconds(t.tv_sec, t.tv_nsec);
      if (at && (!*newest || *at > **newest)) *newest = at;
    };
    take(root_status);
    for (const auto& st : statuses) take(st);
  }
  // A store beyond the root that is away lists no files, as one given up for
  // good does; only the first keeps its sessions, so the two must differ. So
  // does a root folder that cannot be entered from one that lists nothing
  // (a root that is no folder shows it in its status above).
  const auto declared = sources::declared_locations(agent, root);
  const bool root_is_folder = root_status && S_ISDIR(root_status->st_mode);
  for (std::size_t i = root_is_folder ? 0 : 1; i < declared.size(); ++i) {
    if (!sources::obstacle_on_way(declared[i], sources::location_kind(agent, declared[i])))
      continue;
    for (siphash::Hasher* h : {&hasher, full}) {
      if (!h) continue;
      write_field(*h, label);
      write_field(*h, paths::display(declared[i]));
      write_field(*h, "unreachable");
    }
  }
  // A disk mounted on the way since the last read may hold the same files
  // with the same sizes and times (a copy that kept them): only its mount
  // point tells. Seen as a change, it is read and recorded, so once
  // unmounted the disk is told away, not emptied. None on the way adds
  // nothing, so such a source's fingerprint is what it always was.
  std::set<std::string> mounts;
  for (const auto& location : declared)
    for (const auto& mount : sources::mount_points_on_way(location))
      mounts.insert(paths::display(mount.folder) + "\n" + std::to_string(mount.device));
  for (const std::string& mount : mounts)
    for (siphash::Hasher* h : {&hasher, full}) {
      if (!h) continue;
      write_field(*h, label);
      write_field(*h, mount);
      write_field(*h, "mount point");
    }
}

std::string source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                               const StatusReader& status, std::string* full,
                               std::optional<models::Instant>* newest) {
  siphash::Hasher hasher, full_hasher;
  hash_source_state(hasher, refresh_slug(agent), agent, root, status, full ? &full_hasher : nullptr,
                    newest);
  if (full) *full = std::to_string(full_hasher.finish());
  return std::to_string(hasher.finish());
}

std::string full_source_fingerprint(AgentKind agent, const std::filesystem::path& root,
                                    const StatusReader& status) {
  std::string full;
  (void)source_fingerprint(agent, root, status, &full);
  return full;
}

SourceSnapshot snapshot_source(const RefreshSource& source, std::string* full,
                               const StatusReader& status, bool added_by_user) {
  SourceSnapshot snapshot;
  snapshot.agent = source.agent;
  snapshot.path = source.path;
  // What is left where a disk was, or a folder that cannot be entered, is
  // not the history: it is out of reach, as a link that leads nowhere is.
  snapshot.exists =
      (status ? status(source.path) : status_of(source.path)) &&
      !sources::obstacle_on_way(source.path, sources::location_kind(source.agent, source.path));
  snapshot.is_away = !sources::away_locations(source.agent, source.path, added_by_user).empty();
  // A second status read, so the fingerprint describes the source as it is
  // after `exists` was decided; a source that changes in between is simply
  // seen as changed by the next check.
  std::optional<models::Instant> newest;
  snapshot.fingerprint = source_fingerprint(source.agent, source.path, status, full, &newest);
  if (snapshot.exists) snapshot.last_modified = newest;
  return snapshot;
}

std::vector<SourceSnapshot> collect_source_snapshots(const std::vector<RefreshSource>& custom,
                                                     std::vector<std::string>* full,
                                                     const StatusReader& status) {
  std::vector<RefreshSource> sources = default_sources();
  const std::size_t defaults = sources.size();
  sources.insert(sources.end(), custom.begin(), custom.end());

  std::set<std::pair<AgentKind, std::string>> seen;
  std::vector<SourceSnapshot> out;
  out.reserve(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const RefreshSource& source = sources[i];
    if (!seen.emplace(source.agent, paths::display(source.path)).second) continue;
    std::string full_fingerprint;
    out.push_back(
        snapshot_source(source, full ? &full_fingerprint : nullptr, status, i >= defaults));
    if (full) full->push_back(std::move(full_fingerprint));
  }
  return out;
}

StoredFingerprints stored_fingerprints(const std::vector<SourceSnapshot>& stored) {
  StoredFingerprints out;
  for (const auto& s : stored) out[{s.agent, paths::display(s.path)}] = s.fingerprint;
  return out;
}

SourceSnapshot merge_stored_snapshot(SourceSnapshot current, const StoredFingerprints& stored,
                                     const StatusReader& status) {
  const auto it = stored.find({current.agent, paths::display(current.path)});
  if (it == stored.end()) {
    // A location the index has never read while it has read others (one just
    // added, a profile just made) holds history the index lacks.
    if (!stored.empty()) current.is_stale = true;
    // Nothing of it is kept: it is only missing.
    current.is_away = false;
    return current;
  }
  current.is_stale = !matches_stored(current, it->second, status);
  current.indexed_fingerprint = it->second;
  return current;
}

namespace {

// The current snapshots merged with the stored ones, and whether the index
// stores a source no longer listed.
std::pair<std::vector<SourceSnapshot>, bool> checked_source_snapshots(
    const std::vector<RefreshSource>& custom) {
  const auto index_path = persistent_index::default_index_path();
  use_recorded_mount_points(index_path);
  std::vector<SourceSnapshot> snapshots = collect_source_snapshots(custom);
  auto stored = persistent_index::read_source_snapshots(index_path);
  StoredFingerprints lookup =
      stored.ok() ? stored_fingerprints(stored.value()) : StoredFingerprints{};
  for (auto& s : snapshots) s = merge_stored_snapshot(std::move(s), lookup);
  for (const auto& s : snapshots) lookup.erase({s.agent, paths::display(s.path)});
  return {std::move(snapshots), !lookup.empty()};
}

}  // namespace

std::vector<SourceSnapshot> current_source_snapshots(const std::vector<RefreshSource>& custom) {
  return checked_source_snapshots(custom).first;
}

namespace {

// Appended to what is stored for a source, or a read, that was not complete:
// no fingerprint or signature computed from files ends this way.
constexpr std::string_view kUnreadMark = "+unread";
constexpr std::string_view kUnreachableMark = "+unreachable";

std::set<std::pair<AgentKind, std::string>> keys_of(
    const std::vector<models::UnreadHistory::Source>& sources) {
  std::set<std::pair<AgentKind, std::string>> out;
  for (const auto& [agent, path] : sources) out.emplace(agent, paths::display(path));
  return out;
}

// The sources that failed whole although they are there (a database or a
// folder that cannot be opened): each is a file left unread like any other,
// read again once its status changes in any way, a chmod included. One that
// is not there (a link that loops) shows its change in its root's state.
std::vector<models::UnreadHistory::Source> failed_where_it_stands(
    const models::UnreadHistory& unread) {
  std::vector<models::UnreadHistory::Source> out;
  const auto unreachable = keys_of(unread.unreachable_sources);
  for (const auto& [agent, path] : unread.failed_sources)
    if (!unreachable.contains({agent, paths::display(path)}) && status_of(path))
      out.emplace_back(agent, path);
  return out;
}

std::optional<std::string_view> without_suffix(std::string_view text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

}  // namespace

bool matches_stored(const SourceSnapshot& current, std::string_view stored,
                    const StatusReader& status) {
  if (stored == current.fingerprint) return true;
  // The plain fingerprint names every location away, so an equal one says
  // each is away still and all else as it was: the read that stored it
  // would find the same.
  if (const auto plain = without_suffix(stored, kUnreachableMark))
    return *plain == current.fingerprint;
  if (const auto full = without_suffix(stored, kUnreadMark))
    return *full == full_source_fingerprint(current.agent, current.path, status);
  return false;
}

bool is_marked(std::string_view stored_fingerprint) {
  return stored_fingerprint.ends_with(kUnreadMark) ||
         stored_fingerprint.ends_with(kUnreachableMark);
}

std::optional<std::string> fingerprint_while_away(std::string_view stored_fingerprint) {
  if (const auto plain = without_suffix(stored_fingerprint, kUnreachableMark))
    return std::string(*plain);
  return std::nullopt;
}

bool has_marked_sources(const std::vector<SourceSnapshot>& stored) {
  return std::any_of(stored.begin(), stored.end(),
                     [](const SourceSnapshot& s) { return is_marked(s.fingerprint); });
}

bool stored_signature_holds(std::string_view stored_signature, std::string_view current_signature,
                            const std::vector<SourceSnapshot>& stored,
                            const std::vector<SourceSnapshot>& current,
                            const StatusReader& status) {
  if (stored_signature == current_signature) return true;
  if (!stored_signature.starts_with(current_signature)) return false;
  std::string_view marks = stored_signature.substr(current_signature.size());
  if (marks.ends_with(kUnreachableMark)) marks.remove_suffix(kUnreachableMark.size());
  if (!marks.empty() && marks != kUnreadMark) return false;
  // The plain signatures agree, so every source's sizes and times do; what
  // is left to compare is what they cannot show.
  const StoredFingerprints lookup = stored_fingerprints(stored);
  for (const auto& snapshot : current) {
    const auto found = lookup.find({snapshot.agent, paths::display(snapshot.path)});
    if (found == lookup.end()) return false;  // what was left unread cannot be told
    if (!matches_stored(snapshot, found->second, status)) return false;
  }
  return true;
}

std::vector<SourceSnapshot> marking_unread_sources(std::vector<SourceSnapshot> snapshots,
                                                   const models::UnreadHistory& unread,
                                                   const std::vector<std::string>& full) {
  auto partly_read = keys_of(unread.partly_read_sources);
  const auto unreachable = keys_of(unread.unreachable_sources);
  for (const auto& key : keys_of(failed_where_it_stands(unread))) partly_read.insert(key);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    auto& snapshot = snapshots[i];
    const std::pair<AgentKind, std::string> key{snapshot.agent, paths::display(snapshot.path)};
    if (unreachable.contains(key)) {
      snapshot.fingerprint += kUnreachableMark;
    } else if (partly_read.contains(key)) {
      snapshot.fingerprint =
          (i < full.size() ? full[i] : full_source_fingerprint(snapshot.agent, snapshot.path)) +
          std::string(kUnreadMark);
    }
  }
  return snapshots;
}

bool only_away_left_unread(const models::UnreadHistory& unread, std::size_t issue_count) {
  const auto away = keys_of(unread.unreachable_sources);
  for (const auto* sources : {&unread.failed_sources, &unread.partly_read_sources})
    for (const auto& [agent, path] : *sources)
      if (!away.contains({agent, paths::display(path)})) return false;
  for (const auto& skipped : unread.skipped) {
    const bool declared = std::any_of(
        unread.unreachable_sources.begin(), unread.unreachable_sources.end(),
        [&](const models::UnreadHistory::Source& source) {
          const auto locations = sources::declared_locations(source.first, source.second);
          return std::any_of(locations.begin(), locations.end(), [&](const auto& location) {
            return paths::equal_by_component(location, skipped);
          });
        });
    if (!declared) return false;
  }
  return issue_count == unread.failed_sources.size() + unread.skipped.size();
}

std::optional<models::UnreadHistory> held_away_sources(
    const std::vector<SourceSnapshot>& current, const std::vector<SourceSnapshot>& stored,
    const std::vector<RefreshSource>& added_by_user, const StatusReader& status) {
  const StoredFingerprints lookup = stored_fingerprints(stored);
  const auto added = [&](const SourceSnapshot& snapshot) {
    return std::any_of(added_by_user.begin(), added_by_user.end(), [&](const RefreshSource& s) {
      return s.agent == snapshot.agent && paths::equal_by_component(s.path, snapshot.path);
    });
  };
  models::UnreadHistory held;
  for (const auto& snapshot : current) {
    const auto found = lookup.find({snapshot.agent, paths::display(snapshot.path)});
    const bool stored_away = found != lookup.end() && found->second.ends_with(kUnreachableMark);
    const auto away = sources::away_locations(snapshot.agent, snapshot.path, added(snapshot));
    if (away.empty()) continue;  // one back since is a change, the callers' to read
    if (!stored_away) return std::nullopt;
    if (!matches_stored(snapshot, found->second, status)) return std::nullopt;
    const models::UnreadHistory::Source source{snapshot.agent, snapshot.path};
    held.unreachable_sources.push_back(source);
    (sources::wholly_away(snapshot.agent, snapshot.path, away) ? held.failed_sources
                                                               : held.partly_read_sources)
        .push_back(source);
  }
  return held;
}

persistent_index::KeepStoredSession keep_unseen_sessions(const models::UnreadHistory& unread) {
  if (unread.empty()) return {};
  using Place = std::pair<AgentKind, std::string>;
  struct Places {
    std::vector<std::string> left_out;
    std::vector<Place> failed, read;  // every location those sources declare
    std::set<AgentKind> unplaced;     // failed agents whose sessions may lie elsewhere
  } places;
  for (const auto& path : unread.skipped) places.left_out.push_back(paths::display(path));
  for (const auto& [agent, root] : unread.failed_sources) {
    for (const auto& location : sources::declared_locations(agent, root))
      places.failed.emplace_back(agent, paths::display(location));
    if (!sources::sessions_lie_in_declared_locations(agent)) places.unplaced.insert(agent);
  }
  for (const auto& [agent, root] : unread.read_sources)
    for (const auto& location : sources::declared_locations(agent, root))
      places.read.emplace_back(agent, paths::display(location));
  return [places = std::move(places)](AgentKind agent, std::string_view source_path,
                                      std::string_view history_source) {
    const auto in = [&](const std::vector<Place>& list, std::string_view path) {
      return std::any_of(list.begin(), list.end(), [&](const Place& place) {
        return place.first == agent && at_or_below(path, place.second);
      });
    };
    if (std::any_of(places.left_out.begin(), places.left_out.end(),
                    [&](const std::string& path) { return at_or_below(source_path, path); }))
      return true;
    // Where it was read from, when stored, says whose it is, wherever its
    // file lies: a thread of a dropped Codex database whose rollout Codex
    // wrote into its own folder is not the away folder's to keep.
    if (!history_source.empty()) return in(places.failed, history_source);
    if (in(places.failed, source_path)) return true;
    return places.unplaced.contains(agent) && !in(places.read, source_path);
  };
}

bool is_unreachable_in(const models::UnreadHistory& unread, AgentKind agent,
                       const std::filesystem::path& source) {
  return std::any_of(unread.unreachable_sources.begin(), unread.unreachable_sources.end(),
                     [&](const models::UnreadHistory::Source& s) {
                       return s.first == agent &&
                              paths::display(s.second) == paths::display(source);
                     });
}

std::string signature_after_read(const std::string& signature,
                                 const models::UnreadHistory& unread) {
  std::string out = signature;
  if (!unread.partly_read_sources.empty() || !failed_where_it_stands(unread).empty())
    out += kUnreadMark;
  if (!unread.unreachable_sources.empty()) out += kUnreachableMark;
  return out;
}

bool has_source_changes(const std::vector<RefreshSource>& custom) {
  const auto [snapshots, stored_gone] = checked_source_snapshots(custom);
  // A source the index read that is no longer listed (a profile taken away,
  // a location dropped) left sessions the index still lists, as the stored
  // signature the status report compares tells too.
  if (stored_gone) return true;
  if (std::any_of(snapshots.begin(), snapshots.end(),
                  [](const SourceSnapshot& s) { return s.is_stale == true; }))
    return true;
  // Rows older rules derived are a change the refresh takes once the disk
  // has room for it; until then nothing calls for one.
  return persistent_index::upgrade_due(persistent_index::default_index_path());
}

}  // namespace tamsel::refresh
