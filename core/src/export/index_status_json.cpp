#include "export/index_status_json.h"

#include "export/json_writer.h"

namespace tamsel::export_ {
namespace {

void push_agent(std::string& out, const persistent_index::AgentIndexStatus& agent) {
  out += '{';
  push_json_field(out, "agent", slug(agent.agent));
  out += ',';
  push_number_field(out, "sessionCount", agent.session_count);
  out += ',';
  push_number_field(out, "messageCount", agent.message_count);
  out += '}';
}

void push_issue(std::string& out, const persistent_index::IndexIssue& issue) {
  out += '{';
  push_json_field(out, "severity", persistent_index::issue_severity_name(issue.severity));
  out += ',';
  push_json_field(out, "title", issue.title);
  out += ',';
  push_json_field(out, "message", issue.message);
  out += ',';
  push_optional_json_field(out, "path", issue.path);
  out += '}';
}

}  // namespace

std::string index_status_to_json(const persistent_index::IndexStatus& status) {
  std::string out = "{";
  push_path_field(out, "path", status.path);
  out += ',';
  if (status.last_indexed_at)
    push_millis_field(out, "lastIndexedAtMs", *status.last_indexed_at);
  else
    push_null_field(out, "lastIndexedAtMs");
  out += ',';
  if (status.refresh_strategy)
    push_json_field(out, "refreshStrategy",
                    persistent_index::refresh_strategy_name(*status.refresh_strategy));
  else
    push_null_field(out, "refreshStrategy");
  out += ',';
  if (status.is_stale)
    push_bool_field(out, "isStale", *status.is_stale);
  else
    push_null_field(out, "isStale");
  out += ',';
  push_number_field(out, "sessionCount", status.session_count);
  out += ',';
  push_number_field(out, "messageCount", status.message_count);
  // Only an index an older build wrote carries it.
  if (status.search_tables_outdated) {
    out += ',';
    push_bool_field(out, "searchTablesOutdated", true);
  }
  push_array_member(out, "agents", status.agents, push_agent);
  push_array_member(out, "issues", status.issues, push_issue);
  out += '}';
  return out;
}

}  // namespace tamsel::export_
