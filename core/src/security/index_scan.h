#pragma once

// The secret scan of sessions that were read back from the index. Such a
// session carries only its stored summary, a digest cut from its messages:
// scanning it would miss every secret the digest leaves out and count one
// twice when the digest quotes it twice. The index keeps every message text
// it was given, so those are what is scanned.

#include <filesystem>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"
#include "security/scanner.h"

namespace tamsel::security {

// Scans `sessions` (from `read_index` or a search of the index at
// `index_path`), in order, each over every message the index stores for it;
// a session without stored messages is scanned over the messages it has.
// The findings are those of a scan over the same sessions holding the stored
// messages. An index that cannot be read is an error.
db::SqliteResult<SecurityScanSummary> scan_indexed_sessions(
    const std::filesystem::path& index_path, std::vector<models::AgentSession> sessions);

}  // namespace tamsel::security
