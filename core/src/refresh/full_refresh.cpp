#include "refresh/full_refresh.h"

#include <algorithm>

#include "discovery/discovery.h"
#include "models/session_lists.h"
#include "parsers/parsers.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "refresh/source_refresh.h"
#include "sources/location_form.h"
#include "sources/locations.h"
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

bool raised(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

SummaryReadResult read_sources(const ReadingList& list, const std::atomic<bool>* stop) {
  const std::vector<RefreshSource>& sources = list.sources;
  // Every source is read at once on the pool (one source's single-threaded
  // work overlaps the others'), then taken in reading order.
  auto parsed = work_pool::map_in_order<ParsedSource>(sources.size(), [&](std::size_t i) {
    // Stopped: what is read is not used.
    if (raised(stop))
      return ParsedSource{make_err(parsers::ParseError::message(std::string(kRefreshStopped))), {}};
    // A history that cannot be reached is away, not empty: its sessions stay.
    auto read = parsers::read_history_source(sources[i].agent, sources[i].path, i >= list.defaults);
    return ParsedSource{std::move(read.result), std::move(read.skipped), read.away,
                        i >= list.defaults
                            ? sources::custom_location_notice(sources[i].agent, sources[i].path)
                            : std::nullopt};
  });
  SummaryReadResult out;
  for (std::size_t i = 0; i < sources.size(); ++i) take_source(out, sources[i], parsed[i]);
  return out;
}

}  // namespace

std::optional<std::string> parse_source(std::vector<AgentSession>& sessions,
                                        std::vector<std::string>& issues,
                                        models::UnreadHistory& unread, AgentKind agent,
                                        const std::filesystem::path& path) {
  auto read_source = parsers::read_history_source(agent, path, false);
  ParsedSource parsed{std::move(read_source.result), std::move(read_source.skipped),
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
  if (!written.ok())
    return db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>{
        make_err(std::move(written).error())};
  return db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>>{*summary};
}

Result<RefreshTotals> refresh_every_agent(const EveryAgentRefresh& request) {
  SourceRefreshRequest every;
  every.index_path = request.index_path;
  every.covered = default_sources();
  every.covered.insert(every.covered.end(), request.custom.begin(), request.custom.end());
  every.added_by_user = request.custom;
  every.include_details = request.include_details;
  every.notices = request.notices;
  every.stop = request.stop;
  every.status = request.status;
  // Taken once, after the writers' turn; the signature is theirs.
  std::optional<std::vector<models::SourceSnapshot>> snapshots;
  const auto taken = [&]() -> const std::vector<models::SourceSnapshot>& {
    if (!snapshots) snapshots = collect_source_snapshots(request.custom, nullptr, request.status);
    return *snapshots;
  };
  every.signature = [&] { return source_signature(taken()); };
  every.snapshots = [&] { return taken(); };
  every.recently_written = [&](AgentKind agent, const std::filesystem::path& root,
                               models::Instant now) -> std::vector<std::filesystem::path> {
    if (request.reads_files_being_written) return {};
    return recently_written_files(agent, root, now, request.status);
  };
  const auto stopped = [] {
    return Result<SummaryReadResult>{make_err(std::string(kRefreshStopped))};
  };
  every.read_all = [&]() -> Result<SummaryReadResult> {
    SummaryReadResult read = read_sources(reading_list(request.custom), request.stop);
    if (raised(request.stop)) return stopped();
    // Nothing read, and not for being away: the index keeps what it has.
    if (read.sessions.empty() && read.unread.failed_for_good())
      return make_err(text::join(read.issues, "\n"));
    read.sessions = models::deduplicate_sessions(std::move(read.sessions));
    models::sort_newest_first(read.sessions);
    return read;
  };
  every.read_source = [&](AgentKind agent,
                          const std::filesystem::path& path) -> Result<SummaryReadResult> {
    const bool added_by_user =
        std::any_of(request.custom.begin(), request.custom.end(), [&](const RefreshSource& s) {
          return s.agent == agent && paths::display(s.path) == paths::display(path);
        });
    SummaryReadResult read = read_sources(
        ReadingList{{RefreshSource{agent, path}}, added_by_user ? 0u : 1u}, request.stop);
    if (raised(request.stop)) return stopped();
    return read;
  };
  return refresh_by_sources(every);
}

Result<RefreshTotals> refresh_default_index_only(const std::vector<RefreshSource>& custom,
                                                 const std::atomic<bool>* stop) {
  return refresh_every_agent(
      {persistent_index::default_index_path(), custom, false, true, nullptr, stop, {}});
}

Result<persistent_index::IndexedSessions> refresh_default_index_counted(
    const std::vector<RefreshSource>& custom, const std::atomic<bool>* stop) {
  const std::filesystem::path index_path = persistent_index::default_index_path();
  auto refreshed = refresh_default_index_only(custom, stop);
  if (!refreshed.ok()) return make_err(std::move(refreshed).error());
  // The answer is the index as written, exactly what reading it answers:
  // summaries only, the sessions kept for unread history included. Counted
  // in the same read: another process's write landing after it is a change
  // the lists have not seen.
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
