// Factory: .factory/sessions/<encoded working folder>/<id>.jsonl starting
// with a session_start line, then message lines whose content is a list of
// blocks; beside each file <id>.settings.json holds the model and the token
// totals.

#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

// Maps the shared ToolKind to this agent's tool names; the return after the switch covers values
// outside the four cases.
std::string_view factory_tool(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "Execute";
    case ToolKind::Edit: return "Edit";
    case ToolKind::Read: return "Read";
    case ToolKind::Search: return "Grep";
  }
  return "Execute";
}

}  // namespace

// Writes one .jsonl and one .settings.json per planned session; the token totals in the settings
// file are summed from the same random draws that built the transcript.
Status<> write_factory(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::Factory);
  const std::filesystem::path root = ctx.home() / ".factory" / "sessions";
  std::string line;
  std::string parent;
  Turn turn;
  for (std::uint32_t i = 0; i < ctx.plan().factory_sessions; ++i) {
    Rng rng(ctx.session_seed(AgentKind::Factory, i));
    const Project& project = pick_project(rng);
    const std::string session_id = uuid(rng);
    // The whole project path is encoded, leading slash included.
    const std::filesystem::path folder = root / encode_path(project.path, "-");
    ConversationSetup setup;
    // Stream 1 drives the conversation and stream 0 the layout, so the two sets of draws do not
    // affect each other.
    setup.seed = ctx.session_seed(AgentKind::Factory, i, 1);
    setup.turns = session_turns(rng, kLightMeanTurns);
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    Conversation conversation(setup);

    auto sink = FileSink::create(folder / (session_id + ".jsonl"));
    if (!sink) return make_err(sink.error());
    std::uint64_t messages = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    // parent is reset for each session, so the first message line has no parentId.
    parent.clear();
    bool started = false;
    bool started_prompt = false;
    while (conversation.next(turn)) {
      tally.turns += 1;
      // The session_start line is written just before the first message, titled from that turn's
      // text cut to 60 characters; a conversation with no turns leaves an empty .jsonl that still
      // counts as a session.
      if (!started) {
        line = "{\"type\":\"session_start\",";
        append_json_field(line, "id", session_id);
        line.push_back(',');
        append_json_field(line, "title", first_line_of(turn.text, 60));
        // Sessions 1, 5, 9 and so on also carry a sessionTitle.
        if (i % 4 == 1) {
          line.push_back(',');
          append_json_field(line, "sessionTitle", "Work on " + project.name);
        }
        line += ",\"owner\":\"dev\",\"version\":2,";
        append_json_field(line, "cwd", project.path);
        line += "}";
        sink->write_line(line);
        started = true;
      }
      const std::string message_id = uuid(rng);
      line = "{\"type\":\"message\",";
      append_json_field(line, "id", message_id);
      line += ",\"timestamp\":\"";
      append_rfc3339(line, turn.time_ms);
      line += "\",\"message\":{\"role\":\"";
      switch (turn.kind) {
        case TurnKind::UserPrompt:
          // A later request is sometimes written as a bare string.
          if (started_prompt && i % 4 == 3) {
            line += "user\",";
            append_json_field(line, "content", turn.text);
          } else {
            line += "user\",\"content\":[{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}]";
          }
          started_prompt = true;
          ++messages;
          break;
        case TurnKind::AssistantNote:
        case TurnKind::AssistantAnswer: {
          // Usage is drawn only for notes and answers; cache reads are added to the input total.
          const Usage u = draw_usage(rng);
          input_tokens += u.input + u.cache_read;
          output_tokens += u.output;
          line += "assistant\",\"content\":[";
          // The model's thinking, which no reader shows.
          if (turn.kind == TurnKind::AssistantNote)
            line += "{\"type\":\"thinking\",\"thinking\":\"Checking the failing path first.\"},";
          line += "{\"type\":\"text\",";
          append_json_field(line, "text", turn.text);
          line += "}]";
          ++messages;
          break;
        }
        case TurnKind::ToolCall:
          line += "assistant\",\"content\":[{\"type\":\"tool_use\",";
          // The first five characters of call_id are replaced with "toolu_", and the result line
          // does the same, so each call id matches its result's tool_use_id.
          append_json_field(line, "id", "toolu_" + turn.call_id.substr(5));
          line.push_back(',');
          append_json_field(line, "name", factory_tool(turn.tool));
          line += ",\"input\":{";
          append_json_field(line, turn.tool == ToolKind::Shell ? "command" : "file_path", turn.input);
          line += "}}]";
          ++messages;
          ++tally.tool_calls;
          break;
        // A result is written with role user and does not count as a message.
        case TurnKind::ToolResult:
          line += "user\",\"content\":[{\"type\":\"tool_result\",";
          append_json_field(line, "tool_use_id", "toolu_" + turn.call_id.substr(5));
          line += ",\"content\":";
          // Text blocks or a bare string: either way the output joins its
          // call, which is the one message.
          if (rng.chance(0.3)) {
            line += "[{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}]";
          } else {
            append_json_string(line, turn.text);
          }
          line += "}]";
          break;
      }
      line += "}";
      // Each message line points to the previous message line; the session_start line is never a
      // parent.
      if (!parent.empty()) {
        line.push_back(',');
        append_json_field(line, "parentId", parent);
      }
      line += "}";
      sink->write_line(line);
      parent = message_id;
    }
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;

    std::string settings = "{";
    // Sessions 0, 3, 6 and so on name one model, all others the second.
    append_json_field(settings, "model", i % 3 == 0 ? "gpt-5-codex" : "claude-opus-4-1-20250805");
    settings += ",\"reasoningEffort\":\"medium\",\"autonomyMode\":\"auto-low\",";
    append_json_number(settings, "inputTokens", static_cast<std::int64_t>(input_tokens));
    settings.push_back(',');
    append_json_number(settings, "outputTokens", static_cast<std::int64_t>(output_tokens));
    settings += "}";
    const auto settings_path = folder / (session_id + ".settings.json");
    auto wrote = write_whole_file(settings_path, settings);
    if (!wrote) return wrote;
    count_file(settings_path, tally);
    tally.sessions += 1;
    tally.messages += messages;
  }
  return Unit{};
}

}  // namespace tamsel::bench
