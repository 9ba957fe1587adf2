#include "source_reading.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "agent_locations.h"
#include "discovery/discovery.h"
#include "sources/location_form.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/work_pool.h"

namespace tamsel::tamsel_probe {
namespace {

std::string_view not_found_text(AgentFilter agent) {
  switch (agent) {
    case AgentFilter::All:
    case AgentFilter::Codex:
      return "could not find a Codex state database";
    case AgentFilter::Claude:
      return "could not find a Claude projects directory";
    case AgentFilter::Cursor:
      return "could not find a Cursor workspace storage directory";
    case AgentFilter::Amp:
      return "could not find an Amp history directory";
    case AgentFilter::Factory:
      return "could not find a Factory history directory";
    case AgentFilter::Pi:
      return "could not find a Pi Agent sessions directory";
    case AgentFilter::OpenCode:
      return "could not find an OpenCode database";
  }
  return "";
}

// Codex and Claude Code keep several histories (profiles), so an explicit
// path is read in addition to them. Amp keeps its threads in its data folder
// and older histories in its config folder: both are read, unless a path
// given stands for them. The other agents have one location.
bool reads_every_default(AgentFilter agent, const std::optional<Path>& explicit_path) {
  return agent == AgentFilter::Codex || agent == AgentFilter::Claude ||
         (agent == AgentFilter::Amp && !explicit_path);
}

// Whether a read that found nothing failed: some source failed for another
// reason than being away. An away history is kept, not lost, so a read that
// met only such sources is an empty read with its issues.
bool read_failed(const SummaryRead& read, const std::vector<UnreadSource>* away) {
  if (read.issues.empty()) return false;
  if (!away) return true;
  for (const auto& failed : read.unread.failed_sources)
    if (std::find_if(away->begin(), away->end(), [&](const UnreadSource& source) {
          return source.first == failed.first && source.second.native() == failed.second.native();
        }) == away->end())
      return true;
  return false;
}

// Reads one agent's locations into `read`. Answers the error that ends the
// whole run, which only a single-agent read produces.
std::optional<std::string> read_agent(AgentFilter agent, const std::optional<Path>& explicit_path,
                                      bool single_agent, SummaryRead& read,
                                      const SourceParser& parser,
                                      const std::vector<UnreadSource>* away) {
  const AgentKind kind = agent_of(agent);
  if (reads_every_default(agent, explicit_path)) {
    std::vector<Path> list;
    if (explicit_path) list.push_back(*explicit_path);
    for (Path& location : agent_default_locations(agent))
      if (!discovery::default_holds_no_history(kind, location)) list.push_back(std::move(location));
    list = unique_by_text(std::move(list));
    if (list.empty()) {
      // Nothing found under the home folder: the agent was never installed,
      // which is no history rather than a failure. Without a home folder
      // there was nowhere to look.
      if (single_agent && !paths::home_dir()) return std::string(not_found_text(agent));
      return std::nullopt;
    }
    const std::size_t before = read.sessions.size();
    for (const Path& location : list)
      parse_source(read.sessions, read.issues, read.unread, kind, location, parser,
                   &read.history_sources);
    if (single_agent && read.sessions.size() == before && read_failed(read, away))
      return text::join(read.issues, "\n");
    return std::nullopt;
  }

  std::optional<Path> location = explicit_path;
  if (!location) {
    auto defaults = agent_default_locations(agent);
    if (!defaults.empty()) location = std::move(defaults.front());
    // No history there, alone or among every agent: not a failed source.
    if (location && discovery::default_holds_no_history(kind, *location)) return std::nullopt;
  }
  if (!location) {
    if (single_agent) return std::string(not_found_text(agent));
    return std::nullopt;
  }
  auto issue = parse_source(read.sessions, read.issues, read.unread, kind, *location, parser,
                            &read.history_sources);
  if (issue && single_agent && read_failed(read, away)) return issue;
  return std::nullopt;
}

}  // namespace

Result<SummaryRead> read_summaries_with_diagnostics(AgentFilter filter,
                                                    std::optional<Path> explicit_history_path,
                                                    const CustomSources& custom_sources) {
  // Every source is read at once on the pool, so one source's work that runs
  // on a single thread (a database, a merge of lines) overlaps the others.
  // A first walk with a parser that reads nothing lists the sources in
  // reading order; the real walk then takes their results in that order, so
  // issues, early ends and the merge are exactly the sequential read's.
  struct Planned {
    AgentKind agent;
    Path path;
  };
  std::vector<Planned> plan;
  (void)read_summaries_with_diagnostics(
      filter, explicit_history_path, custom_sources,
      [&plan](AgentKind agent, const Path& path, files::SkippedFiles*) -> parsers::ParseResult {
        plan.push_back({agent, path});
        return std::vector<models::AgentSession>{};
      });
  struct Parsed {
    parsers::ParseResult result;
    files::SkippedFiles skipped;
    bool unreachable = false;
  };
  std::set<std::string> added_by_user;
  for (const CustomSource& source : custom_source_filter(custom_sources, filter))
    added_by_user.insert(source.path.native());
  const auto parse = [&added_by_user](AgentKind agent, const Path& path) {
    // A history that cannot be reached keeps its sessions in the index until
    // it is back.
    auto read = parsers::read_history_source(agent, path, added_by_user.contains(path.native()));
    return Parsed{std::move(read.result), std::move(read.skipped), read.away};
  };
  auto parsed = work_pool::map_in_order<Parsed>(
      plan.size(), [&plan, &parse](std::size_t i) { return parse(plan[i].agent, plan[i].path); });
  std::size_t next = 0;
  std::vector<UnreadSource> unreachable;
  auto read = read_summaries_with_diagnostics(
      filter, std::move(explicit_history_path), custom_sources,
      [&](AgentKind agent, const Path& path, files::SkippedFiles* skipped) -> parsers::ParseResult {
        // The walk asks for the planned sources in the planned order; should
        // the file system have changed between the walks, it is read now.
        if (next < plan.size() && plan[next].agent == agent &&
            plan[next].path.native() == path.native()) {
          Parsed& done = parsed[next++];
          if (done.unreachable) unreachable.emplace_back(agent, path);
          if (skipped)
            skipped->insert(skipped->end(), std::make_move_iterator(done.skipped.begin()),
                            std::make_move_iterator(done.skipped.end()));
          return std::move(done.result);
        }
        Parsed now = parse(agent, path);
        if (now.unreachable) unreachable.emplace_back(agent, path);
        if (skipped) skipped->insert(skipped->end(), now.skipped.begin(), now.skipped.end());
        return std::move(now.result);
      },
      &unreachable);
  if (read) read->unread.unreachable_sources = std::move(unreachable);
  return read;
}

Result<SummaryRead> read_summaries_with_diagnostics(AgentFilter filter,
                                                    std::optional<Path> explicit_history_path,
                                                    const CustomSources& custom_sources,
                                                    const SourceParser& parser,
                                                    const std::vector<UnreadSource>* away) {
  const bool single_agent = filter != AgentFilter::All;
  SummaryRead read;
  for (AgentFilter agent : kSingleAgentFilters) {
    if (!selects(filter, agent)) continue;
    if (auto error = read_agent(agent, explicit_history_path, single_agent, read, parser, away))
      return make_err(std::move(*error));
  }
  // Custom sources are read as given: never merged with each other or with
  // the defaults, so a source listed twice is read twice.
  for (const CustomSource& source : custom_source_filter(custom_sources, filter)) {
    auto issue = parse_source(read.sessions, read.issues, read.unread, agent_of(source.agent),
                              source.path, parser, &read.history_sources);
    // Not in its agent's form: said in place of the failure or beside the read.
    if (auto notice = sources::custom_location_notice(agent_of(source.agent), source.path)) {
      if (issue)
        read.issues.back() = *notice;
      else
        read.issues.push_back(*notice);
    }
    if (issue && single_agent && read.sessions.empty() && read_failed(read, away))
      return make_err(text::join(read.issues, "\n"));
  }
  if (read.sessions.empty() && read_failed(read, away))
    return make_err(text::join(read.issues, "\n"));
  read.sessions = deduplicate_sessions(std::move(read.sessions));
  models::sort_newest_first(read.sessions);
  return read;
}

Result<std::vector<models::AgentSession>> read_summaries(AgentFilter filter,
                                                         std::optional<Path> explicit_history_path,
                                                         const CustomSources& custom_sources) {
  auto read =
      read_summaries_with_diagnostics(filter, std::move(explicit_history_path), custom_sources);
  if (!read) return make_err(std::move(read).error());
  return std::move(read->sessions);
}

std::optional<std::string> parse_source(std::vector<models::AgentSession>& sessions,
                                        std::vector<std::string>& issues,
                                        models::UnreadHistory& unread, AgentKind agent,
                                        const Path& path, const SourceParser& parser,
                                        persistent_index::HistorySources* history_sources) {
  files::SkippedFiles skipped;
  auto parsed = parser(agent, path, &skipped);
  if (parsed) {
    // Only where a session's own path cannot tell its source.
    if (history_sources && !sources::sessions_lie_in_declared_locations(agent))
      for (const auto& session : *parsed)
        history_sources->emplace(persistent_index::history_source_key(session.agent, session.id),
                                 paths::display(path));
    for (auto& session : *parsed) sessions.push_back(std::move(session));
    unread.read_sources.emplace_back(agent, path);
    for (const auto& file : skipped) {
      issues.push_back(parsers::skipped_file_notice(agent, path, file));
      unread.skipped.push_back(file.path);
    }
    if (!skipped.empty()) unread.partly_read_sources.emplace_back(agent, path);
    return std::nullopt;
  }
  unread.failed_sources.emplace_back(agent, path);
  std::string issue = parsers::source_failure_notice(agent, path, parsed.error());
  issues.push_back(issue);
  return issue;
}

}  // namespace tamsel::tamsel_probe
