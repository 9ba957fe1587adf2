// Amp: JSON Lines under .config/amp, one object per message naming its
// thread; a thread that was continued later is split over two files, which
// the reader joins by thread id.

#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

std::string_view amp_tool(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "Bash";
    case ToolKind::Edit: return "edit_file";
    case ToolKind::Read: return "Read";
    case ToolKind::Search: return "Grep";
  }
  return "Bash";
}

}  // namespace

Status<> write_amp(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::Amp);
  const std::filesystem::path root = ctx.home() / ".config" / "amp" / "threads";
  std::string line;
  Turn turn;
  for (std::uint32_t i = 0; i < ctx.plan().amp_sessions; ++i) {
    Rng rng(ctx.session_seed(AgentKind::Amp, i));
    const Project& project = pick_project(rng);
    const std::string thread = "T-" + uuid(rng);
    ConversationSetup setup;
    setup.seed = ctx.session_seed(AgentKind::Amp, i, 1);
    setup.turns = session_turns(rng, kLightMeanTurns);
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    Conversation conversation(setup);
    // Every eighth thread continues in a second file after half its turns.
    const std::uint32_t split_at = i % 8 == 1 ? setup.turns / 2 : setup.turns + 2;

    auto sink = FileSink::create(root / (thread + ".jsonl"));
    if (!sink) return make_err(sink.error());
    std::uint64_t messages = 0;
    std::uint32_t n = 0;
    bool first = true;
    while (conversation.next(turn)) {
      tally.turns += 1;
      if (n == split_at) {
        auto closed = close_counted(*sink, tally);
        if (!closed) return closed;
        auto next = FileSink::create(root / "continued" / (thread + "-2.jsonl"));
        if (!next) return make_err(next.error());
        sink = std::move(next);
      }
      line = "{";
      append_json_field(line, "id", "msg-" + uuid(rng));
      line.push_back(',');
      append_json_field(line, "threadId", thread);
      line += ",\"role\":\"";
      switch (turn.kind) {
        case TurnKind::UserPrompt:
          line += "user\",";
          append_json_field(line, "content", turn.text);
          ++messages;
          break;
        case TurnKind::AssistantNote:
        case TurnKind::AssistantAnswer:
          line += "assistant\",\"model\":\"claude-sonnet-4-5\",\"content\":[";
          // The model's thinking, which no reader shows.
          if (turn.kind == TurnKind::AssistantNote)
            line += "{\"type\":\"thinking\",\"thinking\":\"Checking the failing path first.\"},";
          line += "{\"type\":\"text\",";
          append_json_field(line, "text", turn.text);
          line += "}]";
          ++messages;
          break;
        case TurnKind::ToolCall:
          line += "assistant\",\"content\":[{\"type\":\"tool_use\",";
          append_json_field(line, "toolUseID", turn.call_id);
          line.push_back(',');
          append_json_field(line, "name", amp_tool(turn.tool));
          line += ",\"input\":{";
          append_json_field(line, turn.tool == ToolKind::Shell ? "cmd" : "path", turn.input);
          line += "}}]";
          ++messages;
          ++tally.tool_calls;
          break;
        case TurnKind::ToolResult:
          // A tool line, or a tool_result block in a user line: either way
          // the output joins its call, which is the one message.
          if (n % 2 == 0) {
            line += "tool\",";
            append_json_field(line, "toolUseID", turn.call_id);
            line.push_back(',');
            append_json_field(line, "content", turn.text);
          } else {
            line += "user\",\"content\":[{\"type\":\"tool_result\",";
            append_json_field(line, "toolUseID", turn.call_id);
            line += ",\"content\":[{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}]}]";
          }
          break;
      }
      line += ",\"timestamp\":\"";
      append_rfc3339(line, turn.time_ms);
      line += "\"";
      if (first) {
        line.push_back(',');
        append_json_field(line, "cwd", project.path);
        first = false;
      }
      line += "}";
      sink->write_line(line);
      ++n;
    }
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;
    tally.sessions += 1;
    tally.messages += messages;
  }
  return Unit{};
}

}  // namespace tamsel::bench
