#include "export/summary_json.h"

#include <algorithm>
#include <span>

#include "export/json_writer.h"

namespace tamsel::export_ {
namespace {

// The token members shared by the agent and model entries, after their key.
template <class Entry>
void push_usage_members(std::string& out, const Entry& e) {
  push_number_field(out, "sessionCount", e.session_count);
  out.push_back(',');
  push_number_field(out, "messageCount", e.message_count);
  out.push_back(',');
  push_number_field(out, "inputTokens", e.input_tokens);
  out.push_back(',');
  push_number_field(out, "outputTokens", e.output_tokens);
  out.push_back(',');
  push_number_field(out, "cacheReadTokens", e.cache_read_tokens);
  out.push_back(',');
  push_number_field(out, "cacheCreationTokens", e.cache_creation_tokens);
}

void push_agent_stats(std::string& out, const stats::AgentActivityStats& a) {
  out.push_back('{');
  push_json_field(out, "agent", slug(a.agent));
  out.push_back(',');
  push_usage_members(out, a);
  out.push_back('}');
}

void push_model_stats(std::string& out, const stats::ModelStats& m) {
  out.push_back('{');
  push_json_field(out, "model", m.model);
  out.push_back(',');
  push_usage_members(out, m);
  out.push_back('}');
}

void push_project_stats(std::string& out, const stats::ProjectStats& p) {
  out.push_back('{');
  push_json_field(out, "projectPath", p.project_path);
  out.push_back(',');
  push_number_field(out, "sessionCount", p.session_count);
  out.push_back(',');
  push_number_field(out, "messageCount", p.message_count);
  out.push_back('}');
}

void push_daily_stats(std::string& out, const stats::DailyActivityStats& d) {
  out.push_back('{');
  push_number_field(out, "dayStartMs", d.day_start_ms);
  out.push_back(',');
  push_number_field(out, "sessionCount", d.session_count);
  out.push_back(',');
  push_number_field(out, "messageCount", d.message_count);
  out.push_back('}');
}

void push_finding(std::string& out, const security::SecurityFinding& f) {
  out.push_back('{');
  push_json_field(out, "id", f.id);
  out.push_back(',');
  push_json_field(out, "sessionId", f.session_id);
  out.push_back(',');
  push_json_field(out, "agent", slug(f.agent));
  out.push_back(',');
  push_json_field(out, "projectPath", f.project_path);
  out.push_back(',');
  push_optional_path_field(out, "sourcePath", f.source_path);
  out.push_back(',');
  push_json_field(out, "messageId", f.message_id);
  out.push_back(',');
  push_json_field(out, "kind", security::as_str(f.kind));
  out.push_back(',');
  push_json_field(out, "label", security::label(f.kind));
  out.push_back(',');
  push_json_field(out, "severity", security::as_str(f.severity));
  out.push_back(',');
  push_json_field(out, "excerpt", f.excerpt);
  out.push_back('}');
}

}  // namespace

std::string conversation_stats_to_json(const stats::ConversationStats& s) {
  std::string out;
  out.push_back('{');
  push_number_field(out, "sessionCount", s.session_count);
  out.push_back(',');
  push_number_field(out, "projectCount", s.project_count);
  out.push_back(',');
  push_number_field(out, "messageCount", s.message_count);
  out.push_back(',');
  push_number_field(out, "inputTokens", s.input_tokens);
  out.push_back(',');
  push_number_field(out, "outputTokens", s.output_tokens);
  out.push_back(',');
  push_number_field(out, "cacheReadTokens", s.cache_read_tokens);
  out.push_back(',');
  push_number_field(out, "cacheCreationTokens", s.cache_creation_tokens);
  push_array_member(out, "agents", s.agents, push_agent_stats);
  push_array_member(out, "models", s.models, push_model_stats);
  push_array_member(out, "projects", s.projects, push_project_stats);
  push_array_member(out, "dailyActivity", s.daily_activity, push_daily_stats);
  out.push_back('}');
  return out;
}

std::string security_scan_to_json(const security::SecurityScanSummary& summary) {
  std::string out;
  out.push_back('{');
  push_number_field(out, "findingCount", summary.finding_count);
  out.push_back(',');
  push_number_field(out, "affectedSessionCount", summary.affected_session_count);
  out.push_back(',');
  push_number_field(out, "highRiskCount", summary.high_risk_count);
  push_array_member(out, "affectedSessionIds", summary.affected_session_ids, push_json_string);
  const std::span<const security::SecurityFinding> shown(
      summary.findings.data(), std::min(summary.findings.size(), kMaxExportedFindings));
  push_array_member(out, "findings", shown, push_finding);
  out.push_back('}');
  return out;
}

}  // namespace tamsel::export_
