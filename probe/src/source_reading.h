#pragma once

// The live read: session summaries straight from the agents' history
// locations, without the index. Every location that fails becomes an issue
// text ("<agent> source failed at <path>: <error>") and reading goes on; only
// a single-agent read that finds nothing turns its issues into an error.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_filter.h"
#include "models/models.h"
#include "models/session_lists.h"
#include "parsers/parsers.h"
#include "persistent_index/rows.h"
#include "support/result.h"

namespace tamsel::tamsel_probe {

using Path = std::filesystem::path;

// Reads one location with one agent's reader, noting the files it had to
// leave out. The probe uses parsers::parse_history_source; tests pass their
// own to pin the walking order and the error rules without real histories.
using SourceParser =
    std::function<parsers::ParseResult(AgentKind, const Path&, files::SkippedFiles*)>;

struct SummaryRead {
  std::vector<models::AgentSession> sessions;  // de-duplicated, newest first
  // One per failed location and one per file left out of a location that was
  // otherwise read, in reading order.
  std::vector<std::string> issues;
  // What the read could not see, for a rewrite that must not lose it.
  models::UnreadHistory unread;
  // Where each session was read from, stored beside it.
  persistent_index::HistorySources history_sources;
};

// Walks Codex, Claude Code, Cursor, Amp, Factory, Pi Agent and OpenCode (those
// the filter selects), then the selected custom sources in list order. The
// explicit history path is read in front of the Codex and Claude Code defaults
// and in place of the other agents' single default.
Result<SummaryRead> read_summaries_with_diagnostics(AgentFilter filter,
                                                    std::optional<Path> explicit_history_path,
                                                    const CustomSources& custom_sources);
// `away`, when given, lists the sources that failed because they could not
// be reached (filled while the parser runs): a read that failed only there is
// an empty read with its issues, not an error.
using UnreadSource = models::UnreadHistory::Source;
Result<SummaryRead> read_summaries_with_diagnostics(
    AgentFilter filter, std::optional<Path> explicit_history_path,
    const CustomSources& custom_sources, const SourceParser& parser,
    const std::vector<UnreadSource>* away = nullptr);

// The sessions of the same read, its issue texts dropped.
Result<std::vector<models::AgentSession>> read_summaries(AgentFilter filter,
                                                         std::optional<Path> explicit_history_path,
                                                         const CustomSources& custom_sources);

// Reads one location: on success appends its sessions in the reader's order,
// an issue text for each file it left out, and answers none; on failure
// appends the issue text and answers it too. `unread` learns which, and
// `history_sources` (when given) where each session came from.
std::optional<std::string> parse_source(
    std::vector<models::AgentSession>& sessions, std::vector<std::string>& issues,
    models::UnreadHistory& unread, AgentKind agent, const Path& path, const SourceParser& parser,
    persistent_index::HistorySources* history_sources = nullptr);

// Sessions read twice from the same place collapse to their first copy.
using models::deduplicate_sessions;

}  // namespace tamsel::tamsel_probe
