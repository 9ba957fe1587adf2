#include "security/index_scan.h"

#include <utility>

#include "persistent_index/message_cache.h"

namespace tamsel::security {

db::SqliteResult<SecurityScanSummary> scan_indexed_sessions(
    const std::filesystem::path& index_path, std::vector<models::AgentSession> sessions) {
  SecurityScan scan;
  auto walked = persistent_index::visit_with_stored_messages(
      index_path, std::move(sessions),
      [&](const models::AgentSession& session) { scan.add(session); });
  if (!walked.ok()) return make_err(std::move(walked).error());
  return std::move(scan).finish();
}

}  // namespace tamsel::security
