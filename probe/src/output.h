#pragma once

// What the probe prints on standard output: with "--json" one JSON document
// of the core's writers and a line feed, else a few short lines for a person.
// Each function appends to `out`, which the caller writes out once its mode
// has succeeded.

#include <filesystem>
#include <string>
#include <vector>

#include "index_refresh.h"
#include "models/models.h"
#include "persistent_index/status.h"
#include "security/scanner.h"

namespace tamsel::tamsel_probe {

// A page of messages: its file edits when asked for, else the messages as
// JSON or "messages=<count>".
void print_detail_output(std::string& out, std::vector<models::ConversationMessage> messages,
                         bool json, bool file_edits);

// "file_edits=<count>", then "<path>\t<change>\t+<added>\t-<removed>" per edit.
void print_file_edits(std::string& out, const std::vector<models::ConversationMessage>& messages,
                      bool json);

// The totals line, then one line per agent of the statistics.
void print_stats(std::string& out, const std::vector<models::AgentSession>& sessions, bool json);

// "findings=<n> affected_sessions=<n> high_risk=<n>".
void print_security_scan(std::string& out, const security::SecurityScanSummary& summary, bool json);

// "sessions=<count>".
void print_session_list(std::string& out, const std::vector<models::AgentSession>& sessions,
                        bool json);

// "indexed_sessions=<n> indexed_messages=<n> path=<index path>", then
// " waiting_files=<n>" when files being written were left for the next
// refresh.
void print_refresh_summary(std::string& out, const IndexTotals& totals,
                           const std::filesystem::path& index_path);

// The notice of a refresh that left `files` being written for the next one.
std::string waiting_files_notice(std::uint64_t files);

// "<agent>\t<found|missing>\t<path>" per location.
void print_sources(std::string& out, const std::vector<models::HistoryLocation>& locations,
                   bool json);

// Two lines per snapshot: "<agent>\t<found|missing>\t<unindexed|stale|current>
// \tmodified_ms=<ms|unknown>\tfingerprint=<fingerprint>", then its path.
void print_source_snapshots(std::string& out, const std::vector<models::SourceSnapshot>& snapshots,
                            bool json);

// "sessions=<n> messages=<n>", then "<agent>\tsessions=<n>\tmessages=<n>".
void print_index_status(std::string& out, const persistent_index::IndexStatus& report, bool json);

}  // namespace tamsel::tamsel_probe
