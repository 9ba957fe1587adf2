#include "refresh/full_refresh.h"

#include "models/session_lists.h"
#include "parsers/parsers.h"
#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/status.h"
#include "persistent_index/write.h"
#include "refresh/signature.h"
#include "refresh/snapshots.h"
#include "support/files.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace tamsel::refresh {
namespace {

using models::AgentSession;

struct ParsedSource {
  parsers::ParseResult result;
  files::SkippedFiles skipped;
};

// Takes one source's read into the result, as parse_source does.
void take_source(SummaryReadResult& result, const RefreshSource& source, ParsedSource& parsed) {
  if (!parsed.result.ok()) {
    result.unread.failed_sources.emplace_back(source.agent, source.path);
    result.issues.push_back(
        parsers::source_failure_notice(source.agent, source.path, parsed.result.error()));
    return;
  }
  auto& read = parsed.result.value();
  result.sessions.insert(result.sessions.end(), std::make_move_iterator(read.begin()),
                         std::make_move_iterator(read.end()));
  result.unread.read_sources.emplace_back(source.agent, source.path);
  for (const auto& file : parsed.skipped) {
    result.issues.push_back(parsers::skipped_file_notice(source.agent, source.path, file));
    result.unread.skipped.push_back(file.path);
  }
}

SummaryReadResult read_sources(const std::vector<RefreshSource>& custom) {
  std::vector<RefreshSource> sources;
  for (const auto& source : default_sources()) {
    // The OpenCode default names a database file that most users never have;
    // its absence means "no OpenCode history", not a failed source. The other
    // defaults are folders, whose readers already answer an empty list.
    if (source.agent == AgentKind::OpenCode && !files::exists_following_links(source.path))
      continue;
    sources.push_back(source);
  }
  sources.insert(sources.end(), custom.begin(), custom.end());
  // Every source is read at once on the pool (one source's single-threaded
  // work overlaps the others'), then taken in reading order.
  auto parsed = work_pool::map_in_order<ParsedSource>(sources.size(), [&](std::size_t i) {
    files::SkippedFiles skipped;
    auto result = parsers::parse_history_source(sources[i].agent, sources[i].path, &skipped);
    return ParsedSource{std::move(result), std::move(skipped)};
  });
  SummaryReadResult result;
  for (std::size_t i = 0; i < sources.size(); ++i) take_source(result, sources[i], parsed[i]);
  return result;
}

// The rewrite with its metadata; the kept sessions of unread history stay.
db::SqliteResult<persistent_index::InsertedRows> write_refreshed_index(
    const std::filesystem::path& index_path, const std::vector<AgentSession>& sessions,
    const persistent_index::KeepStoredSession& keep, const std::vector<std::string>& issues,
    const std::string& signature, const std::vector<models::SourceSnapshot>& snapshots) {
  namespace index = persistent_index;
  auto written = index::write_index(index_path, sessions, keep);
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

// The app lists what the refresh answers: the sessions the index kept for
// history it could not read belong in that list too. Without a readable
// index the list stays as read.
void add_kept_sessions(const std::filesystem::path& index_path,
                       std::vector<AgentSession>& sessions) {
  auto stored = persistent_index::read_index(index_path);
  if (!stored.ok()) return;
  std::vector<AgentSession> all = std::move(sessions);
  for (auto& session : *stored) all.push_back(std::move(session));
  // The sessions just read come first, so theirs is the copy that stays.
  sessions = models::collapse_by_agent_and_id(std::move(all));
  models::sort_newest_first(sessions);
}

}  // namespace

std::optional<std::string> parse_source(std::vector<AgentSession>& sessions,
                                        std::vector<std::string>& issues,
                                        models::UnreadHistory& unread, AgentKind agent,
                                        const std::filesystem::path& path) {
  files::SkippedFiles skipped;
  auto result = parsers::parse_history_source(agent, path, &skipped);
  ParsedSource parsed{std::move(result), std::move(skipped)};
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

Result<std::vector<AgentSession>> refresh_default_index(const std::vector<RefreshSource>& custom) {
  // Snapshots come first: a source that changes while it is read then shows
  // as changed at the next check instead of being missed.
  const std::vector<models::SourceSnapshot> snapshots = collect_source_snapshots(custom);
  const std::string signature = source_signature(snapshots);

  SummaryReadResult read = read_sources(custom);
  if (read.sessions.empty() && !read.issues.empty()) return make_err(text::join(read.issues, "\n"));

  std::vector<AgentSession> sessions = models::deduplicate_sessions(std::move(read.sessions));
  models::sort_newest_first(sessions);
  sessions = models::collapse_by_agent_and_id(std::move(sessions));

  namespace index = persistent_index;
  const std::filesystem::path index_path = index::default_index_path();
  index::KeepStoredSession keep;
  if (!read.unread.empty())
    keep = [&unread = read.unread](AgentKind agent, std::string_view source_path) {
      return unread.covers(agent, source_path);
    };
  // A corrupt index of ours is set aside first and rebuilt by this rewrite; a
  // foreign file at the index path ends the refresh untouched.
  if (auto aside = index::set_aside_corrupt_index(index_path, index::CorruptionCheck::Quick);
      !aside.ok())
    return make_err(aside.error().message);
  auto written =
      write_refreshed_index(index_path, sessions, keep, read.issues, signature, snapshots);
  if (!written.ok()) {
    // Damage the quick look missed: confirmed by a thorough one, the file
    // goes aside and the rewrite runs once more on a new file.
    auto aside = index::set_aside_corrupt_index(index_path, index::CorruptionCheck::Thorough);
    if (!aside.ok() || !*aside) return make_err(written.error().message);
    written = write_refreshed_index(index_path, sessions, keep, read.issues, signature, snapshots);
    if (!written.ok()) return make_err(written.error().message);
  }
  if (written->sessions > sessions.size()) add_kept_sessions(index_path, sessions);
  return sessions;
}

}  // namespace tamsel::refresh
