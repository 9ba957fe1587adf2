#pragma once

// The secret scan over sessions: every message text is run through the
// detection rules, each message's detections are de-duplicated and capped,
// and the rest become findings that carry only redacted excerpts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/models.h"
#include "security/rules.h"

namespace tamsel::security {

// At most this many findings come from one message.
inline constexpr std::size_t kMaxFindingsPerMessage = 6;

struct SecurityFinding {
  // Agent display name, ":", session id, ":", and the finding's number among
  // that session's findings (from 0). It depends only on the session itself,
  // so an ignored finding keeps naming the same secret when other sessions
  // come or go.
  std::string id;
  std::string session_id;
  AgentKind agent = AgentKind::ClaudeCode;
  std::string project_path;
  std::optional<std::filesystem::path> source_path;
  std::string message_id;
  SecurityFindingKind kind = SecurityFindingKind::ApiKey;
  SecuritySeverity severity = SecuritySeverity::High;
  std::string excerpt;  // the secret replaced by "[redacted <label>]"

  bool operator==(const SecurityFinding&) const = default;
};

struct SecurityScanSummary {
  std::uint64_t finding_count = 0;
  std::uint64_t affected_session_count = 0;
  std::uint64_t high_risk_count = 0;
  std::vector<std::string> affected_session_ids;  // distinct, ascending byte-wise
  std::vector<SecurityFinding> findings;          // scan order

  bool operator==(const SecurityScanSummary&) const = default;
};

// What one message of a session yields: its distinct detections, capped,
// with their excerpts.
struct MessageDetections {
  std::string message_id;
  std::vector<Candidate> candidates;
};

// The detections of one session's messages, in message order (messages
// without any left out). Touches nothing shared, so sessions can be looked
// at on several threads and added to a scan in order afterwards.
std::vector<MessageDetections> detect_session_secrets(const models::AgentSession& session);

// A scan fed one session at a time, for callers that never hold every
// session's messages at once.
class SecurityScan {
 public:
  void add(const models::AgentSession& session);
  // Same as add(session) when `detections` are detect_session_secrets(session);
  // the session's messages are not looked at.
  void add(const models::AgentSession& session, std::vector<MessageDetections> detections);
  SecurityScanSummary finish() &&;

 private:
  SecurityScanSummary summary_;
  std::set<std::string, std::less<>> affected_;
  // Next finding number per id prefix (agent name and session id).
  std::unordered_map<std::string, std::uint64_t> next_number_;
};

SecurityScanSummary scan_sessions_for_security_findings(
    const std::vector<models::AgentSession>& sessions);

}  // namespace tamsel::security
