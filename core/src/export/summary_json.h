#pragma once

// JSON documents of the analysis results: conversation statistics and the
// secret scan. Same compact rules as the record writers.

#include <cstddef>
#include <string>

#include "security/scanner.h"
#include "stats/stats.h"

namespace tamsel::export_ {

// The scan document lists at most this many findings; its counts and session
// ids still describe the whole scan.
inline constexpr std::size_t kMaxExportedFindings = 20;

std::string conversation_stats_to_json(const stats::ConversationStats& stats);
std::string security_scan_to_json(const security::SecurityScanSummary& summary);

}  // namespace tamsel::export_
