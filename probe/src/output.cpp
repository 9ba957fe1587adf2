#include "output.h"

#include <string_view>

#include "diff/diff.h"
#include "export/index_status_json.h"
#include "export/records_json.h"
#include "export/summary_json.h"
#include "stats/stats.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {
namespace {

// The document is the whole output of its run; moved in when it comes first.
void print_document(std::string& out, std::string document) {
  if (out.empty())
    out = std::move(document);
  else
    out += document;
  out += '\n';
}

void print_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

std::string n(std::uint64_t value) { return std::to_string(value); }

std::string modified_ms(const std::optional<models::Instant>& modified) {
  if (!modified || *modified < models::kEpoch) return "unknown";
  return n(models::to_millis(*modified));
}

// A location out of reach whose sessions the index keeps, and that has not
// changed since the index stored it so, is "away" rather than "current".
std::string_view index_state(const models::SourceSnapshot& snapshot) {
  if (!snapshot.is_stale) return "unindexed";
  if (*snapshot.is_stale) return "stale";
  return snapshot.is_away ? "away" : "current";
}

std::string_view found(bool exists) { return exists ? "found" : "missing"; }

}  // namespace

void print_detail_output(std::string& out, std::vector<models::ConversationMessage> messages,
                         bool json, bool file_edits) {
  if (file_edits) return print_file_edits(out, messages, json);
  if (json) return print_document(out, export_::messages_to_json(messages));
  print_line(out, "messages=" + n(messages.size()));
}

void print_file_edits(std::string& out, const std::vector<models::ConversationMessage>& messages,
                      bool json) {
  const auto edits = diff::extract_file_edits(messages);
  if (json) return print_document(out, export_::file_edits_to_json(edits));
  print_line(out, "file_edits=" + n(edits.size()));
  for (const auto& edit : edits) {
    print_line(out, edit.file_path + "\t" +
                        std::string(models::change_kind_name(edit.change_kind)) + "\t+" +
                        n(edit.added_lines) + "\t-" + n(edit.removed_lines));
  }
}

void print_stats(std::string& out, const std::vector<models::AgentSession>& sessions, bool json) {
  const auto stats = stats::summarize_sessions(sessions);
  if (json) return print_document(out, export_::conversation_stats_to_json(stats));
  print_line(out, "sessions=" + n(stats.session_count) + " projects=" + n(stats.project_count) +
                      " messages=" + n(stats.message_count) + " input_tokens=" +
                      n(stats.input_tokens) + " output_tokens=" + n(stats.output_tokens));
  for (const auto& agent : stats.agents) {
    print_line(out, std::string(display_name(agent.agent)) + "\tsessions=" +
                        n(agent.session_count) + "\tmessages=" + n(agent.message_count) +
                        "\tinput_tokens=" + n(agent.input_tokens) +
                        "\toutput_tokens=" + n(agent.output_tokens));
  }
}

void print_security_scan(std::string& out, const security::SecurityScanSummary& summary,
                         bool json) {
  if (json) return print_document(out, export_::security_scan_to_json(summary));
  print_line(out, "findings=" + n(summary.finding_count) +
                      " affected_sessions=" + n(summary.affected_session_count) +
                      " high_risk=" + n(summary.high_risk_count));
}

void print_session_list(std::string& out, const std::vector<models::AgentSession>& sessions,
                        bool json) {
  if (json) return print_document(out, export_::sessions_to_json(sessions));
  print_line(out, "sessions=" + n(sessions.size()));
}

void print_refresh_summary(std::string& out, const IndexTotals& totals,
                           const std::filesystem::path& index_path) {
  print_line(out, "indexed_sessions=" + n(totals.sessions) + " indexed_messages=" +
                      n(totals.messages) + " path=" + paths::display(index_path) +
                      (totals.waiting_files ? " waiting_files=" + n(totals.waiting_files) : ""));
}

std::string waiting_files_notice(std::uint64_t files) {
  const bool one = files == 1;
  return n(files) + (one ? " file was" : " files were") +
         " being written (changed less than 1.2 seconds ago) and " + (one ? "waits" : "wait") +
         " for the next refresh; the index keeps what it held from " + (one ? "it" : "them");
}

void print_sources(std::string& out, const std::vector<models::HistoryLocation>& locations,
                   bool json) {
  if (json) return print_document(out, export_::history_locations_to_json(locations));
  for (const auto& location : locations) {
    print_line(out, std::string(display_name(location.agent)) + "\t" +
                        std::string(found(location.exists)) + "\t" + paths::display(location.path));
  }
}

void print_source_snapshots(std::string& out, const std::vector<models::SourceSnapshot>& snapshots,
                            bool json) {
  if (json) return print_document(out, export_::source_snapshots_to_json(snapshots));
  for (const auto& snapshot : snapshots) {
    print_line(out, std::string(display_name(snapshot.agent)) + "\t" +
                        std::string(found(snapshot.exists)) + "\t" +
                        std::string(index_state(snapshot)) +
                        "\tmodified_ms=" + modified_ms(snapshot.last_modified) +
                        "\tfingerprint=" + snapshot.fingerprint);
    print_line(out, paths::display(snapshot.path));
  }
}

void print_index_status(std::string& out, const persistent_index::IndexStatus& report, bool json) {
  if (json) return print_document(out, export_::index_status_to_json(report));
  print_line(out, "sessions=" + n(report.session_count) + " messages=" + n(report.message_count));
  for (const auto& agent : report.agents) {
    print_line(out, std::string(display_name(agent.agent)) + "\tsessions=" +
                        n(agent.session_count) + "\tmessages=" + n(agent.message_count));
  }
}

}  // namespace tamsel::tamsel_probe
