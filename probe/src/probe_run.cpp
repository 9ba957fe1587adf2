#include "probe_run.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "blocks/content_blocks.h"
#include "command_line.h"
#include "detail/session_detail.h"
#include "discovery/discovery.h"
#include "export/records_json.h"
#include "index_refresh.h"
#include "index_status_report.h"
#include "live_messages.h"
#include "output.h"
#include "persistent_index/index_file.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/read_index.h"
#include "persistent_index/search_query.h"
#include "persistent_index/status.h"
#include "refresh/mount_points.h"
#include "security/index_scan.h"
#include "source_reading.h"
#include "source_snapshots.h"

namespace tamsel::tamsel_probe {
namespace {

RunOutcome failed(std::string error) {
  RunOutcome outcome;
  outcome.exit_status = 1;
  outcome.error = std::move(error);
  return outcome;
}

// A failed read of the index, naming the index file: SQLite's own words
// ("unable to open database file") do not say which file it could not read.
RunOutcome index_failed(const Options& options, std::string error) {
  return failed(persistent_index::index_read_error(options.index_path, std::move(error)));
}

RunOutcome run_index_status(const Options& options) {
  auto status = persistent_index::read_index_status(options.index_path);
  if (!status) return index_failed(options, std::move(status).error().message);
  auto report = assemble_index_status_report(std::move(status).value(), options.index_path,
                                             options.explicit_history_path, options.custom_sources);
  RunOutcome outcome;
  print_index_status(outcome.output, report, options.json);
  return outcome;
}

RunOutcome run_sources(const Options& options) {
  RunOutcome outcome;
  print_sources(outcome.output, discovery::discover_history_locations(), options.json);
  return outcome;
}

RunOutcome run_source_snapshots(const Options& options) {
  refresh::use_recorded_mount_points(options.index_path);
  auto current = collect_source_snapshots(options.agent_filter, options.explicit_history_path,
                                          options.custom_sources);
  // An index that cannot be read only leaves every source unindexed.
  auto stored = persistent_index::read_source_snapshots(options.index_path);
  auto marked = mark_source_snapshots(std::move(current),
                                      stored ? *stored : std::vector<models::SourceSnapshot>{});
  RunOutcome outcome;
  print_source_snapshots(outcome.output, marked, options.json);
  return outcome;
}

RunOutcome print_page(const Options& options, std::vector<models::ConversationMessage> page) {
  RunOutcome outcome;
  print_detail_output(outcome.output, std::move(page), options.json, options.file_edits);
  return outcome;
}

// The messages the options' offset and limit select.
std::vector<models::ConversationMessage> page_of(std::vector<models::ConversationMessage> all,
                                                 const Options& options) {
  const std::size_t begin = std::min(options.message_offset, all.size());
  const std::size_t available = all.size() - begin;
  const std::size_t take = std::min(options.message_limit.value_or(available), available);
  return std::vector<models::ConversationMessage>(
      std::make_move_iterator(all.begin() + begin),
      std::make_move_iterator(all.begin() + begin + take));
}

// The agents the index lists a session under, in the probe's walking order.
db::SqliteResult<std::vector<AgentFilter>> indexed_agents_of(const Path& index_path,
                                                             std::string_view session_id) {
  std::vector<AgentFilter> out;
  for (AgentFilter agent : kSingleAgentFilters) {
    auto held = persistent_index::index_holds_session(index_path, agent_of(agent), session_id);
    if (!held) return make_err(std::move(held).error());
    if (*held) out.push_back(agent);
  }
  return out;
}

// A session no agent was named for and the index does not list, read live
// from every agent's history in turn: the first that holds it answers. When
// none does, the error names each agent looked in and what it answered.
Result<std::vector<models::ConversationMessage>> read_from_every_agent(
    const Options& options, std::string_view session_id) {
  std::string looked;
  for (AgentFilter agent : kSingleAgentFilters) {
    auto messages = read_messages_from_sources(agent, options.explicit_history_path,
                                               options.custom_sources, session_id);
    if (messages && !messages->empty()) return messages;
    looked += looked.empty() ? "" : "; ";
    looked += std::string(label(agent)) + ": " +
              (messages ? std::string("no such session") : std::move(messages).error());
  }
  return make_err("no agent's history holds session " + std::string(session_id) + " (looked in " +
                  looked + ")");
}

RunOutcome run_agent_session(const Options& options);

// Without --agent, the session's agent is the one the index lists it under;
// a session the index does not list is looked for in every agent's history.
RunOutcome run_session(const Options& options) {
  if (options.agent_filter != AgentFilter::All) return run_agent_session(options);
  const std::string& session_id = *options.session_id;
  // No index lists nothing, yet a run that reads the index fails without
  // one, as it does when an agent is named.
  if (options.from_index && !options.cache_detail &&
      persistent_index::index_absent(options.index_path))
    return index_failed(options, "");
  auto indexed = indexed_agents_of(options.index_path, session_id);
  if (!indexed && options.from_index)
    return index_failed(options, std::move(indexed).error().message);
  if (indexed && indexed->size() > 1) {
    std::string names;
    for (AgentFilter agent : *indexed)
      names += (names.empty() ? "" : ", ") + std::string(label(agent));
    return failed("the index lists session " + session_id + " under several agents (" + names +
                  "); name one with --agent");
  }
  if (indexed && indexed->size() == 1) {
    Options resolved = options;
    resolved.agent_filter = indexed->front();
    return run_agent_session(resolved);
  }
  auto messages = read_from_every_agent(options, session_id);
  if (!messages) return failed(std::move(messages).error());
  return print_page(options, page_of(std::move(messages).value(), options));
}

RunOutcome run_agent_session(const Options& options) {
  const std::string& session_id = *options.session_id;
  const AgentKind agent = agent_of(options.agent_filter);
  if (!options.cache_detail && (options.from_index || options.refresh_index)) {
    // Where the index may keep only a preview, what it keeps is looked at
    // whole: a preview is not the session, whose row counts the whole
    // conversation, so that is read live, as for a session it lacks.
    const bool may_be_preview = detail::index_may_hold_preview(agent);
    std::optional<std::uint64_t> limit;
    if (options.message_limit && !may_be_preview) limit = *options.message_limit;
    auto page = persistent_index::read_indexed_messages_page(
        options.index_path, agent, session_id, may_be_preview ? 0 : options.message_offset, limit);
    if (page && !page->empty() && !(may_be_preview && !detail::holds_more_than_preview(*page))) {
      if (!may_be_preview) return print_page(options, std::move(page).value());
      return print_page(options, page_of(std::move(page).value(), options));
    }
    if (!page && options.from_index) return index_failed(options, std::move(page).error().message);
  }

  std::vector<models::ConversationMessage> all;
  if (options.cache_detail) {
    auto stored = detail::read_and_store_session_messages(
        options.index_path, agent, options.explicit_history_path,
        custom_paths_of(options.agent_filter, options.custom_sources), session_id);
    if (!stored) return failed(std::move(stored).error());
    if (stored->store_error) return failed(std::move(*stored->store_error));
    all = std::move(stored->messages);
  } else {
    auto messages = read_messages_from_sources(options.agent_filter, options.explicit_history_path,
                                               options.custom_sources, session_id);
    if (!messages) return failed(std::move(messages).error());
    all = std::move(messages).value();
  }
  return print_page(options, page_of(std::move(all), options));
}

RunOutcome run_list(const Options& options) {
  std::vector<models::AgentSession> sessions;
  bool from_index = true;
  std::vector<std::string> notices;
  // Every way of listing follows the agent filter, the index's as the live
  // read's.
  if (options.search_query) {
    auto found = persistent_index::search_index(options.index_path, *options.search_query);
    if (!found) return index_failed(options, std::move(found).error().message);
    sessions = std::move(found).value();
  } else if (!options.cache_detail && (options.from_index || options.refresh_index)) {
    auto indexed = persistent_index::read_index(options.index_path);
    if (!indexed) return index_failed(options, std::move(indexed).error().message);
    sessions = std::move(indexed).value();
  } else {
    // Statistics are counts and totals: no tool's output is read for them.
    if (options.stats && !options.security_scan) blocks::set_outputs_read(false);
    auto live = read_summaries_with_diagnostics(options.agent_filter, options.explicit_history_path,
                                                options.custom_sources);
    blocks::set_outputs_read(true);
    if (!live) return failed(std::move(live).error());
    sessions = std::move(live->sessions);
    notices = std::move(live->issues);
    from_index = false;
  }

  sessions = selected_sessions(options.agent_filter, std::move(sessions));

  RunOutcome outcome;
  outcome.notices = std::move(notices);
  if (options.security_scan && from_index) {
    // Sessions from the index carry only their summaries; the scan reads
    // every message text the index holds for them.
    auto summary = security::scan_indexed_sessions(options.index_path, std::move(sessions));
    if (!summary) return index_failed(options, std::move(summary).error().message);
    print_security_scan(outcome.output, *summary, options.json);
  } else if (options.security_scan)
    print_security_scan(outcome.output, security::scan_sessions_for_security_findings(sessions),
                        options.json);
  else if (options.stats)
    print_stats(outcome.output, sessions, options.json);
  else if (options.search_query && options.json) {
    auto found = std::make_shared<std::vector<models::AgentSession>>(std::move(sessions));
    outcome.streamed_output = [found](const std::function<bool(std::string_view)>& write) {
      return export_::write_sessions_json(*found, write) && write("\n");
    };
  } else
    print_session_list(outcome.output, sessions, options.json);
  return outcome;
}

RunOutcome run_refresh(const Options& options) {
  std::vector<std::string> notices;
  auto totals = refresh_persistent_index(options.index_path, options.agent_filter,
                                         options.explicit_history_path, options.custom_sources,
                                         options.include_details, &notices);
  if (!totals) return failed(std::move(totals).error());
  // Told in both forms: the JSON answer is the session list, so the notice
  // goes beside it.
  if (totals->waiting_files) notices.push_back(waiting_files_notice(totals->waiting_files));
  RunOutcome outcome;
  if (!options.json) {
    print_refresh_summary(outcome.output, *totals, options.index_path);
  } else {
    // Refresh mode implies refresh index, so the list is read back from the
    // index unless a search or a live read was asked for.
    outcome = run_list(options);
  }
  outcome.notices.insert(outcome.notices.begin(), notices.begin(), notices.end());
  return outcome;
}

}  // namespace

RunOutcome run_probe(const Options& options) {
  switch (choose_mode(options)) {
    case Mode::IndexStatus:
      return run_index_status(options);
    case Mode::Sources:
      return run_sources(options);
    case Mode::SourceSnapshots:
      return run_source_snapshots(options);
    case Mode::Session:
      return run_session(options);
    case Mode::Refresh:
      return run_refresh(options);
    case Mode::List:
      return run_list(options);
  }
  return run_list(options);
}

}  // namespace tamsel::tamsel_probe
