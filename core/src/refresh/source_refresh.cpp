#include "refresh/source_refresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "codex/threads.h"
#include "discovery/discovery.h"
#include "models/session_lists.h"
#include "persistent_index/file_fingerprints.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/file_refresh.h"
#include "refresh/pipeline.h"
#include "refresh/signature.h"
#include "sources/history_files.h"
#include "sources/location_form.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "sources/sources.h"
#include "support/paths.h"
#include "support/text.h"

namespace tamsel::refresh {
namespace {

using persistent_index::IndexRefreshStrategy;
using Snapshots = std::vector<models::SourceSnapshot>;
using Path = std::filesystem::path;
// A source is known by its agent and the text of its path.
using SourceKey = std::pair<AgentKind, std::string>;

// An upgrade that found the disk without the room its new rows take: given
// up before writing a row, and the refresh runs again without it.
constexpr std::string_view kNoRoomForUpgrade = "The disk has not the room the upgrade needs.";

SourceKey source_key(const models::SourceSnapshot& snapshot) {
  return {snapshot.agent, paths::display(snapshot.path)};
}

// What one refresh works from, computed once before any decision.
struct RefreshInput {
  Path index_path;  // where this pass writes
  std::optional<AgentKind> only_agent;
  const std::vector<RefreshSource>& added_by_user;
  const std::optional<Path>& explicit_history_path;
  bool include_details = false;
  std::string signature;
  Snapshots current;
  std::vector<std::string>* notices = nullptr;
  // Raised from any thread (the app ends): a rewrite stops between batches.
  const std::atomic<bool>* stop = nullptr;
  const StatusReader& status;
  const std::function<Result<SummaryReadResult>()>& read_all;
  const std::function<Result<SummaryReadResult>(AgentKind, const Path&)>& read_source;
  // The files written in the last moment (path texts), and how many of them
  // each source holds.
  std::set<std::string> recent_files = {};
  std::map<SourceKey, std::uint64_t> recent_per_source = {};
  // Whether there was an index before this refresh: the later steps may
  // create the file on their way.
  bool index_existed = false;
  // The rewrite that brings older rows to this build's rules: tried in this
  // refresh, and declined after the disk could not take it.
  mutable bool upgrade_tried = false;
  bool upgrade_declined = false;
  // The room the tried rewrite needs, and whether it gave up before writing
  // a row because the disk has less free: remembered by the declined pass.
  mutable std::uint64_t upgrade_room_needed = 0;
  mutable bool upgrade_refused = false;
  // Set when the refresh failed reading the histories rather than the index.
  mutable bool history_read_failed = false;
  // Refreshing one agent: the other agents' sources the index stored as
  // away, which stay stored so.
  models::UnreadHistory others_away = {};

  bool selects(AgentKind agent) const { return !only_agent || *only_agent == agent; }
};

// The stored fingerprint of the source `key`, the last stored row winning.
const std::string* stored_fingerprint(const SourceKey& key, const Snapshots& stored) {
  const std::string* found = nullptr;
  for (const auto& snapshot : stored)
    if (source_key(snapshot) == key) found = &snapshot.fingerprint;
  return found;
}

// What a refresh during writes leaves for the next one: the files that wait
// and the sources whose stored snapshot must stay as it was, so the next
// check, here or in the app, still finds them changed.
struct Waiting {
  std::uint64_t files = 0;
  std::set<SourceKey> sources;

  void add(const SourceKey& source, std::uint64_t count) {
    files += count;
    sources.insert(source);
  }
};

// Stored in place of the signature while files wait: no computed signature
// equals it, so the next refresh does not take the index as up to date.
constexpr std::string_view kWaitingMark = "+waiting";

// `held`: the sources away since the last read, left as stored; their mark
// stays in the signature, so the index stays not up to date until they are
// back.
std::string signature_to_store(const RefreshInput& in, const models::UnreadHistory& held,
                               const Waiting& waiting) {
  std::string out = signature_after_read(in.signature, held);
  if (waiting.files > 0) out += kWaitingMark;
  return out;
}

template <class T>
std::string index_error(const db::SqliteResult<T>& result) {
  return result.error().message;
}

Result<RefreshTotals> read_totals(const Path& index_path) {
  // Through the refresh's own connection: its writes are not committed yet.
  auto connection = persistent_index::open_index_for_write(index_path);
  if (!connection) return make_err(index_error(connection));
  auto summary = persistent_index::read_index_summary(*connection);
  if (!summary) return make_err(index_error(summary));
  return RefreshTotals{summary->first, summary->second};
}

Status<> write_strategy(const Path& index_path, IndexRefreshStrategy strategy) {
  auto written = persistent_index::write_refresh_strategy(index_path, strategy);
  if (!written) return make_err(index_error(written));
  return Unit{};
}

// While an agent writes and nothing else can be indexed without reading a
// file it is writing: keep everything but the strategy. None means go on
// (no index to keep yet).
std::optional<Result<RefreshTotals>> keep_during_recent_write(const RefreshInput& in) {
  if (!in.index_existed) return std::nullopt;
  auto totals = read_totals(in.index_path);
  if (!totals) return std::nullopt;
  if (auto written = write_strategy(in.index_path, IndexRefreshStrategy::Reused); !written)
    return make_err(std::move(written).error());
  totals->waiting_files = in.recent_files.size();
  return totals;
}

// Step 2: nothing changed since the last refresh. The core decides, as it
// does for the app's refresh, so both record the same strategy for the same
// state.
std::optional<Result<RefreshTotals>> reuse_unchanged_signature(const RefreshInput& in) {
  auto reused = reuse_current_index(in.index_path, in.signature, in.current, in.status);
  if (!reused) return std::nullopt;
  if (!reused->ok()) return make_err(reused->error().message);
  return RefreshTotals{(*reused)->first, (*reused)->second};
}

// The issues the last full refresh stored, less those of `reread` sources:
// each was just read without a failure, so what was stored about it is no
// longer true. None when nothing changes.
std::optional<std::vector<std::string>> issues_without(
    const Path& index_path, const std::vector<models::SourceSnapshot>& reread) {
  auto connection = persistent_index::open_index_read_only(index_path);
  if (!connection) return std::nullopt;
  auto stored =
      persistent_index::read_metadata_value(*connection, persistent_index::kParseIssuesKey);
  if (!stored || !*stored) return std::nullopt;
  std::vector<std::string> prefixes;
  for (const auto& source : reread)
    for (std::string_view said : {" source failed at ", " source at "})
      prefixes.push_back(std::string(display_name(source.agent)) + std::string(said) +
                         paths::shown(source.path) + ": ");
  std::vector<std::string> kept;
  bool dropped = false;
  for (std::string_view line : text::Lines(**stored)) {
    const bool stale = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](const std::string& p) { return line.starts_with(p); });
    if (stale)
      dropped = true;
    else
      kept.emplace_back(line);
  }
  if (!dropped) return std::nullopt;
  return kept;
}

// The snapshots of the agents this refresh reads; under an agent filter the
// others stand as stored.
std::vector<const models::SourceSnapshot*> selected_snapshots(const RefreshInput& in) {
  std::vector<const models::SourceSnapshot*> out;
  for (const auto& snapshot : in.current)
    if (in.selects(snapshot.agent)) out.push_back(&snapshot);
  return out;
}

std::vector<RefreshSource> refresh_sources_of(
    const std::vector<const models::SourceSnapshot*>& snapshots) {
  std::vector<RefreshSource> out;
  for (const auto* snapshot : snapshots) out.push_back({snapshot->agent, snapshot->path});
  return out;
}

// The current snapshots, except that a source with waiting files keeps its
// stored snapshot (or stays unstored when it was new), and a held source
// keeps its mark.
Snapshots snapshots_to_store(const RefreshInput& in, const models::UnreadHistory& held,
                             const Snapshots& stored, const Waiting& waiting) {
  Snapshots out;
  for (const auto& snapshot : marking_unread_sources(in.current, held)) {
    if (!waiting.sources.contains(source_key(snapshot))) {
      out.push_back(snapshot);
      continue;
    }
    if (const std::string* before = stored_fingerprint(source_key(snapshot), stored)) {
      out.push_back(snapshot);
      out.back().fingerprint = *before;
    }
  }
  return out;
}

// What every source-level step ends with: the signature, the snapshots and
// the strategy, then the totals as the index counts them.
Result<RefreshTotals> finish_source_level(const RefreshInput& in, const models::UnreadHistory& held,
                                          const Snapshots& stored, const Waiting& waiting) {
  if (auto written = persistent_index::write_source_signature(
          in.index_path, signature_to_store(in, held, waiting));
      !written)
    return make_err(index_error(written));
  if (auto written = persistent_index::write_source_snapshots(
          in.index_path, snapshots_to_store(in, held, stored, waiting));
      !written)
    return make_err(index_error(written));
  if (auto written = write_strategy(in.index_path, IndexRefreshStrategy::SourceLevel); !written)
    return make_err(std::move(written).error());
  auto totals = read_totals(in.index_path);
  if (totals) totals->waiting_files = waiting.files;
  return totals;
}

// A file written in the last moment keeps its stored row, or none when it is
// new, so the comparison leaves it as indexed and the next one finds it
// changed. Returns how many files wait, per source.
Waiting hold_recent_files(const RefreshInput& in, std::vector<SourceListing>& listings,
                          const std::vector<persistent_index::FileFingerprint>& stored) {
  Waiting waiting;
  if (in.recent_files.empty()) return waiting;
  std::map<std::pair<SourceKey, std::string>, const persistent_index::FileFingerprint*> by_file;
  for (const auto& row : stored) by_file[{{row.agent, row.source}, row.path}] = &row;
  for (auto& listing : listings) {
    if (!listing.files) continue;
    const SourceKey key{listing.source.agent, paths::display(listing.source.path)};
    std::vector<persistent_index::FileFingerprint> kept;
    for (auto& row : *listing.files) {
      if (row.path.empty() || !in.recent_files.contains(row.path)) {
        kept.push_back(std::move(row));
        continue;
      }
      const auto before = by_file.find({key, row.path});
      if (before != by_file.end() && *before->second == row) {
        kept.push_back(std::move(row));  // written, but as it was indexed
        continue;
      }
      waiting.add(key, 1);
      if (before != by_file.end()) kept.push_back(*before->second);
    }
    *listing.files = std::move(kept);
  }
  return waiting;
}

// Re-reads the new and changed files of the per-file `sources` and replaces
// the sessions stored from them and from removed files; a file being written
// keeps its indexed copy and is added to `waiting`. The rows are stored under
// the signature to store, or, while `more_follows`, under one no refresh
// takes as up to date. None when the comparison declines; nothing is then
// written. The stored issues stay: with sources held, they are theirs (file
// rows are stored only for a read whose issues all came from sources away).
std::optional<db::SqliteResult<Unit>> refresh_files_of(
    const RefreshInput& in, const models::UnreadHistory& held,
    const std::vector<const models::SourceSnapshot*>& sources, Waiting& waiting,
    bool more_follows) {
  if (sources.empty() || (held.unreachable_sources.empty() && !stored_issues_empty(in.index_path)))
    return std::nullopt;
  auto fingerprints = persistent_index::read_file_fingerprints(in.index_path);
  if (!fingerprints || !*fingerprints) return std::nullopt;
  auto listings = list_per_file_sources(refresh_sources_of(sources));
  const Waiting recent = hold_recent_files(in, listings, **fingerprints);
  auto changes = compare_files(listings, **fingerprints);
  if (!changes) return std::nullopt;
  persistent_index::HistorySources history_sources;
  auto sessions = read_changed_files(*changes, &history_sources);
  if (!sessions) return std::nullopt;
  Waiting after = waiting;
  after.files += recent.files;
  after.sources.insert(recent.sources.begin(), recent.sources.end());
  const std::string signature =
      more_follows ? in.signature + std::string(kWaitingMark) : signature_to_store(in, held, after);
  auto replaced =
      replace_changed_files(in.index_path, *changes, *sessions, signature, &history_sources);
  if (replaced && *replaced) waiting = std::move(after);
  return replaced;
}

bool is_held(const models::UnreadHistory& held, const models::SourceSnapshot& snapshot) {
  return is_unreachable_in(held, snapshot.agent, snapshot.path);
}

// Step 3: only session files of per-file sources changed; read just those
// files and replace the sessions stored from them and from removed files.
// A held source stays as stored.
std::optional<Result<RefreshTotals>> refresh_changed_files(const RefreshInput& in,
                                                           const models::UnreadHistory& held) {
  auto stored = persistent_index::read_source_snapshots(in.index_path);
  if (!stored || stored->empty()) return std::nullopt;
  // Marks of what was left unread are kept only by a rewrite, the held ones'
  // aside.
  for (const auto& snapshot : *stored)
    if (is_marked(snapshot.fingerprint) && !is_held(held, snapshot)) return std::nullopt;
  std::vector<const models::SourceSnapshot*> changed;
  Waiting waiting;
  for (const auto& snapshot : in.current) {
    if (is_held(held, snapshot) || !snapshot_changed_filter(snapshot, *stored)) continue;
    if (!reads_per_file(snapshot.agent)) {
      // A source read whole that is being written waits as a whole.
      const auto recent = in.recent_per_source.find(source_key(snapshot));
      if (recent == in.recent_per_source.end()) return std::nullopt;
      waiting.add(recent->first, recent->second);
      continue;
    }
    changed.push_back(&snapshot);
  }
  for (const auto& snapshot : *stored)
    if (snapshot_removed_filter(snapshot, in.current)) return std::nullopt;
  auto replaced = refresh_files_of(in, held, changed, waiting, false);
  if (!replaced) return std::nullopt;
  if (!*replaced) return make_err(index_error(*replaced));
  return finish_source_level(in, held, *stored, waiting);
}

// Step 4: re-read the agents whose sources changed or went away. An agent's
// sessions are not all stored under its sources' paths (a Codex thread is
// stored under its rollout file, a Cursor conversation under Cursor's agent
// folder), so a changed source's sessions cannot be told from its siblings'
// by path: every current source of such an agent is read again and all the
// agent's stored sessions replaced, which ends as a rebuild would. A held
// source stays as stored: the step declines when its agent is to be read.
std::optional<Result<RefreshTotals>> refresh_changed_sources(const RefreshInput& in,
                                                             const models::UnreadHistory& held) {
  auto stored = persistent_index::read_source_snapshots(in.index_path);
  if (!stored || stored->empty()) return std::nullopt;

  std::set<AgentKind> affected;
  for (const auto& snapshot : in.current)
    if (!is_held(held, snapshot) && snapshot_changed_filter(snapshot, *stored))
      affected.insert(snapshot.agent);
  std::vector<models::SourceSnapshot> reread;  // removed sources first, then the re-read ones
  for (const auto& snapshot : *stored)
    if (snapshot_removed_filter(snapshot, in.current)) {
      affected.insert(snapshot.agent);
      reread.push_back(snapshot);
    }
  if (affected.empty()) return std::nullopt;

  // A source being written waits, and with it its agent's other sources:
  // they are replaced together. Their changes stay stored as not indexed.
  // An agent read per file instead has its finished files read on their own
  // below, only the files being written waiting.
  std::set<AgentKind> waiting_agents;
  for (const auto& snapshot : in.current)
    if (affected.contains(snapshot.agent) && in.recent_per_source.contains(source_key(snapshot)))
      waiting_agents.insert(snapshot.agent);
  // A removed source's snapshot is not stored again, so its agent could not
  // be told to need the replacement next time.
  for (const auto& removed : reread)
    if (waiting_agents.contains(removed.agent)) return std::nullopt;
  std::vector<const models::SourceSnapshot*> changed_sources, per_file_sources;
  for (const auto& snapshot : in.current) {
    if (!affected.contains(snapshot.agent)) continue;
    // Its agent's sessions would all be replaced by a read that cannot see
    // it (a custom folder with nothing there reads as empty, not away).
    if (is_held(held, snapshot)) return std::nullopt;
    if (!waiting_agents.contains(snapshot.agent))
      changed_sources.push_back(&snapshot);
    else if (reads_per_file(snapshot.agent) && snapshot_changed_filter(snapshot, *stored))
      per_file_sources.push_back(&snapshot);
  }
  std::vector<AgentKind> replaced_agents;
  for (AgentKind agent : affected)
    if (!waiting_agents.contains(agent)) replaced_agents.push_back(agent);
  if (replaced_agents.empty() || changed_sources.size() == in.current.size()) return std::nullopt;
  // A source stored as not read whole keeps its mark only through a rewrite,
  // unless it is read again here (and then whole, or this step declines).
  for (const auto& snapshot : *stored)
    if (is_marked(snapshot.fingerprint) && !is_held(held, snapshot) &&
        std::find(replaced_agents.begin(), replaced_agents.end(), snapshot.agent) ==
            replaced_agents.end())
      return std::nullopt;

  Waiting waiting;
  std::set<AgentKind> read_per_file;
  if (auto replaced = refresh_files_of(in, held, per_file_sources, waiting, true)) {
    if (!*replaced) return make_err(index_error(*replaced));
    for (const auto* snapshot : per_file_sources) read_per_file.insert(snapshot->agent);
  }
  for (const auto& snapshot : in.current) {
    if (!waiting_agents.contains(snapshot.agent) || read_per_file.contains(snapshot.agent))
      continue;
    if (const auto recent = in.recent_per_source.find(source_key(snapshot));
        recent != in.recent_per_source.end())
      waiting.add(recent->first, recent->second);
    else if (snapshot_changed_filter(snapshot, *stored))
      waiting.add(source_key(snapshot), 0);
  }

  // Listed before reading, so a file that changes meanwhile shows next time.
  const auto listings = list_per_file_sources(refresh_sources_of(changed_sources));
  std::vector<models::AgentSession> sessions;
  persistent_index::HistorySources history_sources;
  for (const auto* snapshot : changed_sources) {
    // A location the user added that is not in its agent's form is told
    // only by the full read, which reads it as theirs.
    bool added_by_user = false;
    for (const RefreshSource& source : in.added_by_user)
      if (source.agent == snapshot->agent &&
          paths::equal_by_component(source.path, snapshot->path)) {
        if (sources::custom_location_notice(snapshot->agent, snapshot->path)) return std::nullopt;
        added_by_user = true;
      }
    reread.push_back(*snapshot);
    // A default with no history there (Codex's folder with its database
    // gone) is read as nothing, as the full read reads it.
    if (!added_by_user && discovery::default_holds_no_history(snapshot->agent, snapshot->path))
      continue;
    auto read = in.read_source(snapshot->agent, snapshot->path);
    // Replacing a source's sessions with a partial read would drop the ones
    // it could not see; the full rewrite keeps them and records why.
    if (!read || !read->issues.empty()) return std::nullopt;
    for (auto& session : read->sessions) sessions.push_back(std::move(session));
    history_sources.merge(read->history_sources);
  }
  sessions = models::deduplicate_sessions(std::move(sessions));
  const auto rows = per_file_rows(listings, sessions);
  models::sort_newest_first(sessions);
  sessions = models::collapse_by_agent_and_id(std::move(sessions));

  // The re-read sources' file rows go before their sessions do; new ones
  // follow the sessions.
  std::vector<persistent_index::FingerprintSource> replaced_sources;
  for (const auto& snapshot : reread) replaced_sources.push_back(source_key(snapshot));
  if (auto cleared = persistent_index::replace_file_fingerprints(in.index_path, false,
                                                                 replaced_sources, {}, "");
      !cleared)
    return make_err(index_error(cleared));
  if (auto replaced = persistent_index::replace_sessions_of_agents(in.index_path, replaced_agents,
                                                                   sessions, &history_sources);
      !replaced)
    return make_err(index_error(replaced));
  if (auto written = persistent_index::replace_file_fingerprints(
          in.index_path, false, {}, rows, signature_to_store(in, held, waiting));
      !written)
    return make_err(index_error(written));
  if (auto issues = issues_without(in.index_path, reread)) {
    if (auto written = persistent_index::write_parse_issues(in.index_path, *issues); !written)
      return make_err(index_error(written));
  }
  return finish_source_level(in, held, *stored, waiting);
}

// Codex summaries carry only a preview; with details asked for, each Codex
// session gets its whole conversation from the state database.
void embed_codex_messages(const RefreshInput& in, std::vector<models::AgentSession>& sessions) {
  if (!in.selects(AgentKind::Codex)) return;
  std::optional<Path> database = in.explicit_history_path;
  if (!database) database = sources::latest_codex_state_database();
  if (!database) return;
  for (auto& session : sessions) {
    if (session.agent != AgentKind::Codex) continue;
    auto messages = codex::read_thread_messages(*database, session.id);
    if (!messages || messages->empty()) continue;
    session = replacing_messages(std::move(session), std::move(messages).value());
  }
}

// The stored issues with those of the selected agents' sources (current or
// stored) dropped: the rewrite under an agent filter tells its own.
std::vector<std::string> other_agents_issues(const RefreshInput& in) {
  Snapshots selected;
  for (const auto* snapshot : selected_snapshots(in)) selected.push_back(*snapshot);
  if (auto stored = persistent_index::read_source_snapshots(in.index_path))
    for (const auto& snapshot : *stored)
      if (in.selects(snapshot.agent)) selected.push_back(snapshot);
  if (auto kept = issues_without(in.index_path, selected)) return std::move(*kept);
  auto connection = persistent_index::open_index_read_only(in.index_path);
  if (!connection) return {};
  auto stored =
      persistent_index::read_metadata_value(*connection, persistent_index::kParseIssuesKey);
  if (!stored || !*stored) return {};
  std::vector<std::string> out;
  for (std::string_view line : text::Lines(**stored)) out.emplace_back(line);
  return out;
}

// Step 5: read everything and rewrite the whole index. Under an agent filter
// only the selected agents are read and their rows rewritten; every other
// agent's sessions, file rows, issues and snapshots stay as stored, those
// kept for locations away included.
Result<RefreshTotals> rewrite_index(const RefreshInput& in) {
  const bool every_agent = !in.only_agent;
  const std::vector<const models::SourceSnapshot*> selected = selected_snapshots(in);
  // Listed before reading, so a file that changes meanwhile shows next time.
  const auto listings = list_per_file_sources(refresh_sources_of(selected));
  // Taken before reading too: a source that leaves a file out is stored by
  // this state, so a change during the read still shows next time. Another
  // agent's is never read, so its stored one serves.
  std::vector<std::string> full_fingerprints;
  for (const auto& snapshot : in.current)
    full_fingerprints.push_back(
        in.selects(snapshot.agent)
            ? full_source_fingerprint(snapshot.agent, snapshot.path, in.status)
            : snapshot.fingerprint);
  // What the rewrite under a filter replaces: the selected agents' sources,
  // those only stored included, and their issues.
  std::vector<persistent_index::FingerprintSource> replaced_sources;
  std::vector<std::string> issues;
  if (!every_agent) {
    for (const auto* snapshot : selected) replaced_sources.push_back(source_key(*snapshot));
    if (auto stored = persistent_index::read_source_snapshots(in.index_path))
      for (const auto& snapshot : *stored)
        if (in.selects(snapshot.agent)) replaced_sources.push_back(source_key(snapshot));
    issues = other_agents_issues(in);
  }
  auto read = in.read_all();
  if (!read) {
    in.history_read_failed = true;
    return make_err(std::move(read).error());
  }
  if (in.notices) in.notices->insert(in.notices->end(), read->issues.begin(), read->issues.end());
  // The other agents' sources stored as away stay stored so.
  read->unread.unreachable_sources.insert(read->unread.unreachable_sources.end(),
                                          in.others_away.unreachable_sources.begin(),
                                          in.others_away.unreachable_sources.end());
  for (const auto& issue : read->issues)
    if (std::find(issues.begin(), issues.end(), issue) == issues.end()) issues.push_back(issue);
  // File rows only for a read that saw everything it could reach and stored
  // no details; the sources away have none, held as stored until back.
  const bool fingerprintable =
      only_away_left_unread(read->unread, read->issues.size()) && !in.include_details;
  std::vector<persistent_index::FileFingerprint> rows;
  if (fingerprintable) {
    rows = per_file_rows(listings, read->sessions);
    std::erase_if(rows, [&](const persistent_index::FileFingerprint& row) {
      return is_unreachable_in(read->unread, row.agent, row.source);
    });
  }
  std::vector<models::AgentSession> sessions =
      models::collapse_by_agent_and_id(std::move(read->sessions));
  if (in.include_details) embed_codex_messages(in, sessions);
  // The upgrade asks for the room its new rows take, which new rules may
  // make far bigger than the old file: it starts only where they fit.
  if (in.upgrade_tried)
    if (const auto room = persistent_index::room_for_rewrite(in.index_path)) {
      std::error_code ec;
      const auto file_size = std::filesystem::file_size(in.index_path, ec);
      // Measured afresh: what an earlier rewrite measured may no longer
      // hold for the histories read now.
      const std::uint64_t needed = persistent_index::room_for_rows(
          persistent_index::estimated_rows_bytes(sessions), ec ? 0 : file_size);
      if (room->available < needed) {
        in.upgrade_room_needed = needed;
        in.upgrade_refused = true;
        in.history_read_failed = true;  // the index is sound: nothing to look into
        return make_err(std::string(kNoRoomForUpgrade));
      }
      // Remembered should the disk still fill up on the way.
      in.upgrade_room_needed = persistent_index::room_after_failed_rewrite(needed, room->available);
    }

  persistent_index::KeepStoredSession keep = keep_unseen_sessions(read->unread);
  if (!every_agent)
    keep = [unseen = std::move(keep), only = *in.only_agent](
               AgentKind agent, std::string_view source, std::string_view history_source) {
      return agent != only || (unseen && unseen(agent, source, history_source));
    };
  // The stored rows of what is rewritten no longer describe the index.
  if (auto cleared = persistent_index::replace_file_fingerprints(in.index_path, every_agent,
                                                                 replaced_sources, {}, "");
      !cleared)
    return make_err(index_error(cleared));
  if (auto written = persistent_index::write_index(in.index_path, std::move(sessions), keep,
                                                   in.stop, &read->history_sources);
      !written) {
    if (in.stop && in.stop->load(std::memory_order_relaxed)) {
      in.history_read_failed = true;  // no failure of the index
      return make_err(std::string(kRefreshStopped));
    }
    return make_err(index_error(written));
  }
  if (auto written = persistent_index::write_parse_issues(in.index_path, issues); !written)
    return make_err(index_error(written));
  // A source not read whole is stored marked: one that left files out is
  // read again when a file's status changes in any way, one that could not
  // be reached stays not up to date until it is back.
  const std::string stored_signature = signature_after_read(in.signature, read->unread);
  if (auto signature = persistent_index::write_source_signature(in.index_path, stored_signature);
      !signature)
    return make_err(index_error(signature));
  if (auto snapshots = persistent_index::write_source_snapshots(
          in.index_path, marking_unread_sources(in.current, read->unread, full_fingerprints));
      !snapshots)
    return make_err(index_error(snapshots));
  if (auto strategy = write_strategy(in.index_path, IndexRefreshStrategy::Full); !strategy)
    return make_err(std::move(strategy).error());
  if (every_agent)
    if (auto marked = persistent_index::write_row_rules_mark(in.index_path); !marked)
      return make_err(index_error(marked));
  if (fingerprintable) {
    if (auto written = persistent_index::replace_file_fingerprints(in.index_path, every_agent, {},
                                                                   rows, stored_signature);
        !written)
      return make_err(index_error(written));
  }
  // The totals as the index counts them, like every other outcome and the
  // index status: the rows just written would also count the tool-summary
  // rows of summary-only sessions (Codex), which are no messages of their own.
  return read_totals(in.index_path);
}

// The sources the steps that read only what changed leave as stored: away
// since the last read and unchanged since. None when a source away now was
// not so then: it lists no files, which must not read as all of them
// removed, so only the rewrite may take it.
std::optional<models::UnreadHistory> held_away_sources(const RefreshInput& in) {
  auto stored = persistent_index::read_source_snapshots(in.index_path);
  if (!stored) return std::nullopt;
  return refresh::held_away_sources(in.current, *stored, in.added_by_user, in.status);
}

// The steps below the upgrade, from reusing the index to a rewrite.
Result<RefreshTotals> refresh_without_upgrade(const RefreshInput& in) {
  // Message bodies exist only in a full rewrite.
  if (!in.include_details) {
    if (auto done = reuse_unchanged_signature(in)) return std::move(*done);
    // Files being written wait; everything else is indexed when it can be
    // without reading them.
    if (const auto held = held_away_sources(in)) {
      if (auto done = refresh_changed_files(in, *held)) return std::move(*done);
      if (auto done = refresh_changed_sources(in, *held)) return std::move(*done);
    }
    if (!in.recent_files.empty())
      if (auto done = keep_during_recent_write(in)) return std::move(*done);
  }
  return rewrite_index(in);
}

// The ladder, from the top.
Result<RefreshTotals> refresh_once(const RefreshInput& in) {
  // Rows older rules derived are all written again when the disk has room
  // for it; otherwise the index stays in use and the steps below add what
  // changed, told with the room the upgrade needs.
  if (in.only_agent || !persistent_index::rows_await_new_rules(in.index_path))
    return refresh_without_upgrade(in);
  auto room = persistent_index::room_for_rewrite(in.index_path);
  if (!in.upgrade_declined && (!room || room->enough())) {
    in.upgrade_tried = true;
    return rewrite_index(in);
  }
  auto done = refresh_without_upgrade(in);
  if (!done) return done;
  // The steps may have rewritten every row anyway (what changed took it),
  // and then the upgrade is done: no room is awaited any more. Asked on the
  // writing connection, which alone sees the rows the refresh wrote.
  if (auto connection = persistent_index::open_index_for_write(in.index_path); connection.ok())
    if (auto awaiting = persistent_index::rows_await_new_rules(*connection);
        awaiting.ok() && !*awaiting)
      return done;
  // What the declined upgrade found it needs is kept, so neither the next
  // refresh nor the check for changes tries it before there is that room.
  // Kept after the steps, beside the rows they leave: the room follows the
  // rows that later refreshes add or drop from there.
  if (in.upgrade_room_needed != 0) {
    if (auto kept =
            persistent_index::remember_room_for_rewrite(in.index_path, in.upgrade_room_needed);
        !kept)
      return make_err(index_error(kept));
    if (room) room->needed = in.upgrade_room_needed;
  }
  if (room && in.notices) in.notices->push_back(persistent_index::room_for_rewrite_notice(*room));
  return done;
}

}  // namespace

Result<RefreshTotals> refresh_by_sources(const SourceRefreshRequest& request) {
  std::optional<RefreshInput> in;
  PipelineRequest steps{request.index_path, request.covered, request.stop, {}};
  const std::size_t notices_before = request.notices ? request.notices->size() : 0;
  // The histories are read again, so their notices are not told twice.
  steps.before_retry = [&] {
    if (request.notices) request.notices->resize(notices_before);
  };
  std::optional<Result<RefreshTotals>> refreshed;
  const RefreshPass pass = [&](const Path& target, bool existed) -> std::optional<PassFailure> {
    // Snapshots after the turn: they describe what this refresh reads,
    // not what another writer left.
    if (!in) {
      in.emplace(RefreshInput{target, request.only_agent, request.added_by_user,
                              request.explicit_history_path, request.include_details,
                              request.signature(), request.snapshots(), request.notices,
                              request.stop, request.status, request.read_all,
                              request.read_source});
      if (request.only_agent) {
        // Only the selected agent's rows are refreshed: every other
        // agent's sources stand as the index stored them, so no step
        // finds them changed, reads them or replaces their rows, and the
        // signature is the one a refresh of every agent would compute
        // when nothing else changed. An index holding no other agent's
        // sources keeps the selected agent's own signature.
        const std::size_t selected = in->current.size();
        if (auto stored = persistent_index::read_source_snapshots(target))
          for (auto& snapshot : *stored) {
            if (in->selects(snapshot.agent)) continue;
            if (auto plain = fingerprint_while_away(snapshot.fingerprint)) {
              in->others_away.unreachable_sources.emplace_back(snapshot.agent, snapshot.path);
              snapshot.fingerprint = std::move(*plain);
            }
            in->current.push_back(std::move(snapshot));
          }
        if (in->current.size() > selected) in->signature = source_signature(in->current);
      }
      // One clock reading for the whole walk.
      const models::Instant now = models::now();
      for (const auto& snapshot : in->current) {
        if (!snapshot.exists || !in->selects(snapshot.agent)) continue;
        const auto recent = request.recently_written(snapshot.agent, snapshot.path, now);
        if (recent.empty()) continue;
        in->recent_per_source[source_key(snapshot)] += recent.size();
        for (const auto& file : recent) in->recent_files.insert(paths::display(file));
      }
    }
    // Stopped (the app ends): nothing more is read or written.
    if (request.stop && request.stop->load(std::memory_order_relaxed))
      return PassFailure{std::string(kRefreshStopped)};
    in->index_path = target;
    in->index_existed = existed;
    refreshed = refresh_once(*in);
    if (refreshed->ok()) return std::nullopt;
    return PassFailure{refreshed->error(), !in->history_read_failed};
  };
  auto piped = run_refresh_pipeline(steps, pass);
  // The disk took less than it seemed to have room for: the upgrade is
  // undone whole, and the refresh runs again without it, so what changed is
  // still indexed.
  if (!piped && in && in->upgrade_tried &&
      (in->upgrade_refused || persistent_index::is_disk_full_error(piped.error()))) {
    steps.before_retry();
    in->upgrade_declined = true;
    in->upgrade_tried = false;
    in->history_read_failed = false;
    piped = run_refresh_pipeline(steps, pass);
  }
  if (!piped) return make_err(std::move(piped).error());
  return std::move(*refreshed);
}

std::vector<Path> recently_written_files(AgentKind agent, const Path& root, models::Instant now,
                                         const StatusReader& status) {
  constexpr std::chrono::nanoseconds kRecentWrite = std::chrono::milliseconds(1200);
  std::vector<Path> candidates{root};
  // A database's committed rows are whole wherever they lie; only the
  // database file itself is waited for.
  if (agent != AgentKind::Codex && agent != AgentKind::OpenCode)
    for (Path& file : sources::history_files(agent, root)) {
      // Cursor's reader also reads its agent folder and global state, which
      // are not part of this source.
      const Path below = file.lexically_relative(root);
      if (!below.empty() && *below.begin() != "..") candidates.push_back(std::move(file));
    }
  std::vector<Path> files;
  for (Path& file : candidates) {
    std::optional<struct stat> st;
    if (status) {
      st = status(file);
    } else if (struct stat plain{}; ::stat(file.c_str(), &plain) == 0) {
      st = plain;
    }
    if (!st || S_ISDIR(st->st_mode)) continue;
    const auto modified = models::instant_from_seconds(st->st_mtim.tv_sec, st->st_mtim.tv_nsec);
    if (modified && *modified <= now && now - *modified < kRecentWrite)
      files.push_back(std::move(file));
  }
  return files;
}

bool snapshot_changed_filter(const models::SourceSnapshot& current, const Snapshots& stored) {
  if (stored.empty()) return true;
  const std::string* fingerprint = stored_fingerprint(source_key(current), stored);
  return fingerprint == nullptr || *fingerprint != current.fingerprint;
}

bool snapshot_removed_filter(const models::SourceSnapshot& stored, const Snapshots& current) {
  const SourceKey key = source_key(stored);
  for (const auto& snapshot : current)
    if (source_key(snapshot) == key) return false;
  return true;
}

models::AgentSession replacing_messages(models::AgentSession session,
                                        std::vector<models::ConversationMessage> messages) {
  session.message_count = models::saturate_u32(messages.size());
  session.tool_call_count = models::AgentSession::count_tool_calls(messages);
  session.messages = std::move(messages);
  session.whole_summary.reset();  // the messages are whole: the digest is theirs
  session.whole_facts.reset();
  session.search_match_kind.reset();
  session.search_match_detail.reset();
  return session;
}

}  // namespace tamsel::refresh
