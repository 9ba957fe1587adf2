#include "preview/whole_figures.h"

#include <map>
#include <string>
#include <utility>

#include "blocks/content_blocks.h"
#include "persistent_index/rows.h"

namespace tamsel::preview {

void keep_preview(models::AgentSession& session, models::ConversationMessage preview,
                  const std::vector<models::ConversationMessage>& whole) {
  std::vector<models::ConversationMessage> kept{std::move(preview)};
  // A read for counts and totals alone (no output read) shows no digest and
  // searches no words: only the counts are made.
  const bool counts_only = !blocks::outputs_read();
  persistent_index::ConversationFigures figures;
  if (counts_only) {
    figures.message_count = models::saturate_u32(whole.size());
    figures.tool_call_count = models::AgentSession::count_tool_calls(whole);
  } else {
    figures = persistent_index::conversation_figures(whole, session.project_path);
  }

  // Calls per tool under the name the index stores them by, so Popular Tools
  // reads the same before and after; a call of no name counts under none.
  std::map<std::string, std::uint64_t> calls;
  for (const auto& message : whole) {
    if (message.role != models::MessageRole::Tool) continue;
    std::uint64_t& count =
        calls[persistent_index::indexed_tool_name(message).value_or(std::string())];
    count += models::tool_calls_of(message);
  }
  for (const auto& [name, count] : calls) {
    models::ConversationMessage m;
    m.id = session.id + ":tool-summary:" + name;
    m.role = models::MessageRole::Tool;
    if (!name.empty()) m.tool_name = name;
    m.text = std::string(models::kToolSummaryPrefix) + std::to_string(count);
    m.created_at = session.updated_at;
    kept.push_back(std::move(m));
  }

  // The words each message would be searched by stored whole: its indexed
  // tool name and its text.
  std::string text;
  if (!counts_only) {
    for (const auto& message : whole) {
      const std::optional<std::string> tool = persistent_index::indexed_tool_name(message);
      for (std::string_view part :
           {tool ? std::string_view(*tool) : std::string_view(), std::string_view(message.text)}) {
        if (part.empty()) continue;
        if (!text.empty()) text.push_back('\n');
        text.append(part);
      }
    }
  }

  session.messages = std::move(kept);
  session.message_count = figures.message_count;
  session.tool_call_count = figures.tool_call_count;
  if (counts_only) return;
  session.whole_text = std::move(text);
  session.whole_summary = figures.summary;
  session.whole_facts = std::move(figures.facts);
}

}  // namespace tamsel::preview
