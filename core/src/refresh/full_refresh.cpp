#include "refresh/full_refresh.h"

#include <map>
#include <set>
#include <unordered_map>

#include "discovery/discovery.h"
#include "models/session_lists.h"
#include "parsers/parsers.h"
#include "persistent_index/conversation_reads.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/file_refresh.h"
#include "refresh/mount_points.h"
#include "refresh/pipeline.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "sources/location_form.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace tamsel::refresh {
namespace {

using models::AgentSession;

struct ParsedSource {
  parsers::ParseResult result;
  files::SkippedFiles skipped;
  // For a source not read per file: the row that tells a later refresh
  // whether it still reads the same sessions.
  std::optional<persistent_index::FileFingerprint> digest;
  bool unreachable = false;  // some location of it could not be reached
  // For a location the user added that is not in its agent's form: the
  // issue saying what it holds, in place of a failure or beside a read.
  std::optional<std::string> form_notice = std::nullopt;
};

// Takes one source's read into the result, as parse_source does.
void take_source(SummaryReadResult& result, const RefreshSource& source, ParsedSource& parsed) {
  // Away in part or whole: stored as not up to date until it is back.
  if (parsed.unreachable) result.unread.unreachable_sources.emplace_back(source.agent, source.path);
  if (!parsed.result.ok()) {
    result.unread.failed_sources.emplace_back(source.agent, source.path);
    result.issues.push_back(
        parsed.form_notice
            ? *parsed.form_notice
            : parsers::source_failure_notice(source.agent, source.path, parsed.result.error()));
    return;
  }
  auto& read = parsed.result.value();
  // Only where a session's own path cannot tell its source.
  if (!sources::sessions_lie_in_declared_locations(source.agent))
    for (const auto& session : read)
      result.history_sources.emplace(
          persistent_index::history_source_key(session.agent, session.id),
          paths::display(source.path));
  result.sessions.insert(result.sessions.end(), std::make_move_iterator(read.begin()),
                         std::make_move_iterator(read.end()));
  result.unread.read_sources.emplace_back(source.agent, source.path);
  for (const auto& file : parsed.skipped) {
    result.issues.push_back(parsers::skipped_file_notice(source.agent, source.path, file));
    result.unread.skipped.push_back(file.path);
  }
  if (!parsed.skipped.empty())
    result.unread.partly_read_sources.emplace_back(source.agent, source.path);
  if (parsed.form_notice) result.issues.push_back(*parsed.form_notice);
}

// The sources one refresh reads, in reading order, repeats kept, and how
// many of them, from the front, are default locations.
struct ReadingList {
  std::vector<RefreshSource> sources;
  std::size_t defaults = 0;
};

ReadingList reading_list(const std::vector<RefreshSource>& custom) {
  ReadingList out;
  for (const auto& source : default_sources()) {
    if (discovery::default_holds_no_history(source.agent, source.path)) continue;
    out.sources.push_back(source);
  }
  out.defaults = out.sources.size();
  out.sources.insert(out.sources.end(), custom.begin(), custom.end());
  return out;
}

struct SourcesRead {
  SummaryReadResult read;
  std::vector<persistent_index::FileFingerprint> digests;  // one per source read whole
};

bool raised(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

SourcesRead read_sources(const ReadingList& list, const std::atomic<bool>* stop) {
  const std::vector<RefreshSource>& sources = list.sources;
  // Every source is read at once on the pool (one source's single-threaded
  // work overlaps the others'), then taken in reading order.
  auto parsed = work_pool::map_in_order<ParsedSource>(sources.size(), [&](std::size_t i) {
    // Stopped: what is read is not used.
    if (raised(stop))
      return ParsedSource{
          make_err(parsers::ParseError::message(std::string(kRefreshStopped))), {}, {}};
    // A history that cannot be reached is away, not empty: its sessions stay.
    auto read = parsers::read_history_source(sources[i].agent, sources[i].path, i >= list.defaults);
    std::optional<persistent_index::FileFingerprint> digest;
    if (read.result.ok() && !reads_per_file(sources[i].agent))
      digest = sessions_digest_row(sources[i].agent, sources[i].path, read.result.value());
    return ParsedSource{
        std::move(read.result), std::move(read.skipped), std::move(digest), read.away,
        i >= list.defaults ? sources::custom_location_notice(sources[i].agent, sources[i].path)
                           : std::nullopt};
  });
  SourcesRead out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (parsed[i].digest) out.digests.push_back(std::move(*parsed[i].digest));
    take_source(out.read, sources[i], parsed[i]);
  }
  return out;
}

// The rewrite with its metadata; the kept sessions of unread history stay.
db::SqliteResult<persistent_index::InsertedRows> write_refreshed_index(
    const std::filesystem::path& index_path, const std::vector<AgentSession>& sessions,
    const persistent_index::KeepStoredSession& keep,
    const persistent_index::HistorySources& history_sources, const std::vector<std::string>& issues,
    const std::string& signature, const std::vector<models::SourceSnapshot>& snapshots,
    const std::atomic<bool>* stop) {
  namespace index = persistent_index;
  auto written = index::write_index(index_path, sessions, keep, stop, &history_sources);
  if (!written.ok()) return written;
  if (auto r = index::write_parse_issues(index_path, issues); !r.ok()) return make_err(r.error());
  if (auto r = index::write_source_signature(index_path, signature); !r.ok())
    return make_err(r.error());
  if (auto r = index::write_source_snapshots(index_path, snapshots); !r.ok())
    return make_err(r.error());
  if (auto r = index::write_refresh_strategy(index_path, index::IndexRefreshStrategy::Full);
      !r.ok())
    return make_err(r.error());
  return written;
}

bool has_repeated_source(const std::vector<RefreshSource>& sources) {
  std::set<std::pair<AgentKind, std::string>> seen;
  for (const auto& source : sources)
    if (!seen.emplace(source.agent, paths::display(source.path)).second) return true;
  return false;
}

// What changed since the stored fingerprints, when only session files of
// per-file sources did: every source is the one stored, each source read
// whole reads exactly the sessions it read then, and nothing failed then.
std::optional<ChangedFiles> plan_file_refresh(
    const std::filesystem::path& index_path, const std::vector<SourceListing>& listings,
    const std::vector<persistent_index::FileFingerprint>& digests) {
  if (!files::exists_following_links(index_path) || !stored_issues_empty(index_path))
    return std::nullopt;
  // A Codex rollout can grow with the thread's digest unchanged; a
  // conversation stored from it must not stay behind (the rewrite drops it).
  if (persistent_index::some_stored_conversation_outdated(index_path)) return std::nullopt;
  auto stored = persistent_index::read_file_fingerprints(index_path);
  if (!stored.ok() || !*stored) return std::nullopt;
  std::set<FingerprintSource> stored_sources, current_sources;
  std::map<FingerprintSource, const persistent_index::FileFingerprint*> stored_digests;
  for (const auto& row : **stored) {
    stored_sources.emplace(row.agent, row.source);
    if (row.path.empty() && !reads_per_file(row.agent))
      stored_digests[{row.agent, row.source}] = &row;
  }
  for (const auto& listing : listings)
    current_sources.emplace(listing.source.agent, paths::display(listing.source.path));
  for (const auto& digest : digests) {
    current_sources.emplace(digest.agent, digest.source);
    auto found = stored_digests.find({digest.agent, digest.source});
    if (found == stored_digests.end() || !(*found->second == digest)) return std::nullopt;
  }
  if (stored_sources != current_sources) return std::nullopt;
  return compare_files(listings, **stored);
}

// The sessions the read took from changed files, or none when one of their
// keys was read more than once (the full rewrite would have to choose).
std::optional<ChangedFiles> take_changed_sessions(ChangedFiles changes,
                                                  const std::vector<AgentSession>& read,
                                                  std::vector<AgentSession>& out) {
  std::unordered_map<std::string, std::size_t> key_count;
  for (const auto& s : read) ++key_count[session_key(s)];
  for (const auto& s : read) {
    if (!reads_per_file(s.agent) || !s.source_path) continue;
    if (!changes.replaced.contains(paths::display(*s.source_path))) continue;
    if (key_count[session_key(s)] > 1) return std::nullopt;
    out.push_back(s);
  }
  return changes;
}

// The metadata every refresh of the index ends with; the stored issues stay
// when `issues` is null.
db::SqliteResult<Unit> write_refresh_metadata(const std::filesystem::path& index_path,
                                              const std::vector<std::string>* issues,
                                              const std::string& signature,
                                              const std::vector<models::SourceSnapshot>& snapshots,
                                              persistent_index::IndexRefreshStrategy strategy) {
  namespace index = persistent_index;
  if (issues)
    if (auto r = index::write_parse_issues(index_path, *issues); !r.ok()) return r;
  if (auto r = index::write_source_signature(index_path, signature); !r.ok()) return r;
  if (auto r = index::write_source_snapshots(index_path, snapshots); !r.ok()) return r;
  return index::write_refresh_strategy(index_path, strategy);
}

// The refresh after an agent wrote a few session files: every source read
// whole has the fingerprint stored at the last refresh (nothing its reader
// reads changed), and the per-file sources are the ones whose file rows are
// stored; then only their new and changed files are read and only their
// sessions replaced, instead of reading every history. A source away since
// the last read, and unchanged since, is left as stored, so one history
// away costs a change elsewhere nothing more. None when that cannot be told,
// or the replacement declines: the caller reads everything.
std::optional<Unit> refresh_changed_files_only(const std::filesystem::path& index_path,
                                               const std::vector<RefreshSource>& sources,
                                               const std::vector<RefreshSource>& custom,
                                               const std::vector<models::SourceSnapshot>& snapshots,
                                               const std::string& signature,
                                               const std::vector<SourceListing>& listings) {
  if (has_repeated_source(sources) || !files::exists_following_links(index_path))
    return std::nullopt;
  auto stored_snapshots = persistent_index::read_source_snapshots(index_path);
  if (!stored_snapshots.ok() || stored_snapshots->empty()) return std::nullopt;
  const auto held = held_away_sources(snapshots, *stored_snapshots, custom);
  if (!held) return std::nullopt;
  // The stored issues are the held sources' own (file rows are stored only
  // for a read whose issues all came from sources away), and stay as they are.
  const bool holds_any = !held->unreachable_sources.empty();
  if (!holds_any && !stored_issues_empty(index_path)) return std::nullopt;
  const StoredFingerprints stored = stored_fingerprints(*stored_snapshots);
  std::size_t matched = 0;
  for (const auto& snapshot : snapshots) {
    const auto found = stored.find({snapshot.agent, paths::display(snapshot.path)});
    if (found == stored.end()) return std::nullopt;  // a source new since then
    ++matched;
    if (is_unreachable_in(*held, snapshot.agent, snapshot.path)) continue;
    if (is_marked(found->second))
      return std::nullopt;  // left unread by the last read: a rewrite reads it
    if (!reads_per_file(snapshot.agent) && found->second != snapshot.fingerprint)
      return std::nullopt;
  }
  if (matched != stored.size()) return std::nullopt;  // a source gone since then

  auto rows = persistent_index::read_file_fingerprints(index_path);
  if (!rows.ok() || !*rows) return std::nullopt;
  // The stored rows must be those of exactly these per-file sources and of
  // the sources read whole, the held ones aside: anything else was written
  // for other sources.
  std::set<FingerprintSource> row_sources, expected;
  for (const auto& row : **rows) row_sources.emplace(row.agent, row.source);
  std::vector<SourceListing> compared;
  for (const auto& source : sources)
    if (!is_unreachable_in(*held, source.agent, source.path))
      expected.emplace(source.agent, paths::display(source.path));
  for (const auto& listing : listings)
    if (!is_unreachable_in(*held, listing.source.agent, listing.source.path))
      compared.push_back(listing);
  if (row_sources != expected) return std::nullopt;

  auto changes = compare_files(compared, **rows);
  if (!changes) return std::nullopt;
  auto sessions = read_changed_files(*changes);
  if (!sessions) return std::nullopt;
  const std::string stored_signature = signature_after_read(signature, *held);
  auto replaced = replace_changed_files(index_path, *changes, *sessions, stored_signature);
  if (!replaced || !replaced->ok()) return std::nullopt;
  namespace index = persistent_index;
  const std::vector<std::string> no_issues;
  if (!write_refresh_metadata(index_path, holds_any ? nullptr : &no_issues, stored_signature,
                              marking_unread_sources(snapshots, *held),
                              index::IndexRefreshStrategy::SourceLevel)
           .ok())
    return std::nullopt;
  return Unit{};
}

// Whether the last refresh left a file unread or a source unreached, and
// nothing changed since: the same sources, each matches_stored.
// Reading again would only find the same, so the index stays as it is, and
// up to date as every check tells it.
bool nothing_to_read(const std::filesystem::path& index_path,
                     const std::vector<models::SourceSnapshot>& snapshots) {
  if (!files::exists_following_links(index_path)) return false;
  auto stored = persistent_index::read_source_snapshots(index_path);
  if (!stored.ok() || !has_marked_sources(*stored)) return false;
  const StoredFingerprints lookup = stored_fingerprints(*stored);
  if (lookup.size() != snapshots.size()) return false;
  for (const auto& snapshot : snapshots) {
    const auto found = lookup.find({snapshot.agent, paths::display(snapshot.path)});
    if (found == lookup.end() || !matches_stored(snapshot, found->second)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> parse_source(std::vector<AgentSession>& sessions,
                                        std::vector<std::string>& issues,
                                        models::UnreadHistory& unread, AgentKind agent,
                                        const std::filesystem::path& path) {
  auto read_source = parsers::read_history_source(agent, path, false);
  ParsedSource parsed{std::move(read_source.result), std::move(read_source.skipped), std::nullopt,
                      read_source.away};
  SummaryReadResult read;
  read.sessions = std::move(sessions);
  read.issues = std::move(issues);
  read.unread = std::move(unread);
  take_source(read, RefreshSource{agent, path}, parsed);
  sessions = std::move(read.sessions);
  issues = std::move(read.issues);
  unread = std::move(read.unread);
  if (parsed.result.ok()) return std::nullopt;
  return issues.back();
}

std::optional<db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>> reuse_current_index(
    const std::filesystem::path& index_path, std::string_view signature,
    const std::vector<models::SourceSnapshot>& current, const StatusReader& status) {
  namespace index = persistent_index;
  // A missing file is no index to reuse, and opening it must not make one.
  if (!files::exists_following_links(index_path)) return std::nullopt;
  // The reads and the one transaction of writes share a connection: every
  // opening reads the header and the schema again.
  auto connection = index::open_index_for_write(index_path);
  if (!connection.ok()) return std::nullopt;
  auto stored = index::read_metadata_value(*connection, index::kSourceSignatureKey);
  if (!stored.ok() || !*stored) return std::nullopt;
  const bool marked = **stored != signature;
  if (marked) {
    auto snapshots = index::read_source_snapshots(index_path);
    if (!snapshots.ok() ||
        !stored_signature_holds(**stored, signature, *snapshots, current, status))
      return std::nullopt;
  }
  auto summary = index::read_index_summary(*connection);
  if (!summary.ok() || summary->first == 0) return std::nullopt;
  auto written = index::in_immediate_transaction(*connection, [&]() -> db::SqliteResult<Unit> {
    if (!marked)
      if (auto snapshots = index::replace_source_snapshots(*connection, current); !snapshots.ok())
        return snapshots;
    return index::write_refresh_strategy(*connection, index::IndexRefreshStrategy::Reused);
  });
  if (!written.ok()) return db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>{
      make_err(std::move(written).error())};
  return db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>{*summary};
}

namespace {

// The refresh proper: everything it read is gone by the time it returns, so
// the answer read back afterwards never shares the memory with it.
std::optional<PassFailure> write_default_index(const std::vector<RefreshSource>& custom,
                                               const std::filesystem::path& index_path,
                                               const std::atomic<bool>* stop) {
  const auto stopped = [] { return PassFailure{std::string(kRefreshStopped)}; };
  // Snapshots and file listings come first: a source that changes while it
  // is read then shows as changed at the next check instead of being missed.
  const std::vector<models::SourceSnapshot> snapshots = collect_source_snapshots(custom);
  const std::string signature = source_signature(snapshots);
  const ReadingList list = reading_list(custom);
  const std::vector<RefreshSource>& sources = list.sources;
  // Rows older rules derived are all written again when the disk has room.
  const bool upgrade = persistent_index::upgrade_due(index_path);
  if (!upgrade) {
    if (auto reused = reuse_current_index(index_path, signature, snapshots)) {
      if (!reused->ok()) return PassFailure{reused->error().message, true};
      return std::nullopt;
    }
    if (nothing_to_read(index_path, snapshots)) return std::nullopt;
  }
  const std::vector<SourceListing> listings = list_per_file_sources(sources);
  if (raised(stop)) return stopped();
  if (!upgrade &&
      refresh_changed_files_only(index_path, sources, custom, snapshots, signature, listings))
    return std::nullopt;

  // Taken before reading too, so a source that leaves a file out is stored
  // by this state and a change during the read still shows next time. Only a
  // refresh that reads pays for it: it opens every file once to learn which
  // can be read.
  std::vector<std::string> full_fingerprints;
  full_fingerprints.reserve(snapshots.size());
  for (const auto& snapshot : snapshots)
    full_fingerprints.push_back(full_source_fingerprint(snapshot.agent, snapshot.path));
  SourcesRead sources_read = read_sources(list, stop);
  if (raised(stop)) return stopped();
  SummaryReadResult& read = sources_read.read;
  if (read.sessions.empty() && read.unread.failed_for_good())
    return PassFailure{text::join(read.issues, "\n")};

  // Fingerprints are kept only for a read that saw everything it could reach,
  // from sources each read once; anything else leaves the next refresh a full
  // one. The sources away have none: they are held as stored until back.
  const bool fingerprintable =
      only_away_left_unread(read.unread, read.issues.size()) && !has_repeated_source(sources);
  std::vector<persistent_index::FileFingerprint> rows;
  std::vector<AgentSession> changed_sessions;
  std::optional<ChangedFiles> changes;
  if (fingerprintable) {
    rows = per_file_rows(listings, read.sessions);
    rows.insert(rows.end(), sources_read.digests.begin(), sources_read.digests.end());
    std::erase_if(rows, [&](const persistent_index::FileFingerprint& row) {
      return is_unreachable_in(read.unread, row.agent, row.source);
    });
  }
  if (fingerprintable && read.issues.empty() && !upgrade) {
    changes = plan_file_refresh(index_path, listings, sources_read.digests);
    if (changes)
      changes = take_changed_sessions(std::move(*changes), read.sessions, changed_sessions);
  }

  std::vector<AgentSession> sessions = models::deduplicate_sessions(std::move(read.sessions));
  models::sort_newest_first(sessions);
  sessions = models::collapse_by_agent_and_id(std::move(sessions));

  namespace index = persistent_index;
  const index::KeepStoredSession keep = keep_unseen_sessions(read.unread);
  // Only some session files changed: replace just their sessions.
  if (changes) {
    auto replaced = replace_changed_files(index_path, *changes, changed_sessions, signature);
    if (replaced && replaced->ok() &&
        write_refresh_metadata(index_path, &read.issues, signature, snapshots,
                               index::IndexRefreshStrategy::SourceLevel)
            .ok())
      return std::nullopt;
  }

  // The rows about to be replaced no longer describe the index; they go
  // first, so a rewrite cut short leaves none behind.
  (void)index::replace_file_fingerprints(index_path, true, {}, {}, std::string());
  if (raised(stop)) return stopped();
  // A source not read whole is stored as not up to date, so the next check
  // reads it again.
  const std::string stored_signature = signature_after_read(signature, read.unread);
  const auto stored_snapshots = marking_unread_sources(snapshots, read.unread, full_fingerprints);
  auto written = write_refreshed_index(index_path, sessions, keep, read.history_sources,
                                       read.issues, stored_signature, stored_snapshots, stop);
  if (raised(stop)) return stopped();
  // Damage the quick look missed may show here: the pipeline looks again.
  if (!written.ok()) return PassFailure{written.error().message, true};
  if (auto marked = index::write_row_rules_mark(index_path); !marked.ok())
    return PassFailure{marked.error().message, true};
  // Under the signature stored, which names what was away.
  if (fingerprintable)
    (void)index::replace_file_fingerprints(index_path, true, {}, rows, stored_signature);
  return std::nullopt;
}

}  // namespace

Result<persistent_index::IndexedSessions> refresh_default_index_counted(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop) {
  const std::filesystem::path index_path = persistent_index::default_index_path();
  PipelineRequest request{index_path, default_sources(), stop, {}};
  request.covered.insert(request.covered.end(), custom.begin(), custom.end());
  auto refreshed = run_refresh_pipeline(request, [&](const std::filesystem::path& target, bool) {
    return write_default_index(custom, target, stop);
  });
  if (!refreshed.ok()) return make_err(std::move(refreshed).error());
  // The answer is the index as written, exactly what reading it answers:
  // summaries only, the sessions kept for unread history included. Handing
  // back what was read instead would carry every message of every session.
  // Counted in the same read: another process's write landing after it is
  // a change the lists have not seen.
  auto stored = persistent_index::read_index_with_generation(index_path);
  if (!stored.ok()) return make_err(stored.error().message);
  return std::move(stored).value();
}

Result<std::vector<AgentSession>> refresh_default_index(const std::vector<RefreshSource>& custom,
                                                        const std::atomic<bool>* stop) {
  auto refreshed = refresh_default_index_counted(custom, stop);
  if (!refreshed.ok()) return make_err(refreshed.error());
  return std::move(refreshed.value().sessions);
}

}  // namespace tamsel::refresh
