#include "security/index_scan.h"

#include <utility>

#include "persistent_index/message_cache.h"

namespace tamsel::security {

db::SqliteResult<SecurityScanSummary> scan_indexed_sessions(
    const std::filesystem::path& index_path, std::vector<models::AgentSession> sessions) {
  // Sessions are looked at on the work pool as they are read; only their
  // detections are kept, and they are added to the scan in session order,
  // so the findings and their numbers are those of a scan on one thread.
  // What a finding names of its session is kept for that.
  std::vector<models::AgentSession> order(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    order[i].agent = sessions[i].agent;
    order[i].id = sessions[i].id;
    order[i].project_path = sessions[i].project_path;
    order[i].source_path = sessions[i].source_path;
  }
  std::vector<std::vector<MessageDetections>> detections(sessions.size());
  auto walked = persistent_index::visit_with_stored_messages(
      index_path, std::move(sessions),
      [&](std::size_t i, const models::AgentSession& session) {
        detections[i] = detect_session_secrets(session);
      });
  if (!walked.ok()) return make_err(std::move(walked).error());
  SecurityScan scan;
  for (std::size_t i = 0; i < order.size(); ++i) scan.add(order[i], std::move(detections[i]));
  return std::move(scan).finish();
}

}  // namespace tamsel::security
