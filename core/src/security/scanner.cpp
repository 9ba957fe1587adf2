#include "security/scanner.h"

#include <set>
#include <string_view>
#include <unordered_map>

namespace tamsel::security {
namespace {

// The first distinct detections of one message, at most the per-message cap.
// Excerpts are only built until the cap is reached.
std::vector<Candidate> distinct_candidates(std::string_view text) {
  std::vector<Candidate> kept;
  const DetectedSecrets detected(text);
  for (std::size_t i = 0; i < detected.size() && kept.size() < kMaxFindingsPerMessage; ++i) {
    Candidate next{detected.severity(i), detected.kind(i), detected.excerpt(i),
                   detected.secret_digest(i)};
    bool seen = false;
    for (const auto& k : kept) seen = seen || k == next;
    if (!seen) kept.push_back(std::move(next));
  }
  return kept;
}

}  // namespace

std::vector<MessageDetections> detect_session_secrets(const models::AgentSession& session) {
  std::vector<MessageDetections> out;
  for (const auto& message : session.messages) {
    auto kept = distinct_candidates(message.text);
    if (!kept.empty()) out.push_back(MessageDetections{message.id, std::move(kept)});
  }
  return out;
}

void SecurityScan::add(const models::AgentSession& session) {
  add(session, detect_session_secrets(session));
}

void SecurityScan::add(const models::AgentSession& session,
                       std::vector<MessageDetections> detections) {
  if (detections.empty()) return;
  affected_.insert(session.id);
  std::string prefix;
  prefix.append(display_name(session.agent)).append(":").append(session.id).append(":");
  auto& number = next_number_[prefix];
  for (auto& message : detections) {
    for (auto& candidate : message.candidates) {
      if (candidate.severity == SecuritySeverity::High) ++summary_.high_risk_count;
      summary_.findings.push_back(SecurityFinding{
          .id = prefix + std::to_string(number++),
          .session_id = session.id,
          .agent = session.agent,
          .project_path = session.project_path,
          .source_path = session.source_path,
          .message_id = message.message_id,
          .kind = candidate.kind,
          .severity = candidate.severity,
          .excerpt = std::move(candidate.excerpt),
      });
    }
  }
}

SecurityScanSummary SecurityScan::finish() && {
  summary_.finding_count = summary_.findings.size();
  summary_.affected_session_count = affected_.size();
  summary_.affected_session_ids.assign(affected_.begin(), affected_.end());
  return std::move(summary_);
}

SecurityScanSummary scan_sessions_for_security_findings(
    const std::vector<models::AgentSession>& sessions) {
  SecurityScan scan;
  for (const auto& session : sessions) scan.add(session);
  return std::move(scan).finish();
}

}  // namespace tamsel::security
