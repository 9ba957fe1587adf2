// Pi Agent: .pi/agent/sessions/--<encoded working folder>--/<time>_<id>.jsonl
// with a session header, model changes and message entries whose message
// object holds the role, content blocks, usage and a millisecond timestamp.

#include <cstdio>
#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

// Maps the shared tool kinds to Pi tool names; the return after the switch covers any value
// outside the four cases.
std::string_view pi_tool(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "bash";
    case ToolKind::Edit: return "edit";
    case ToolKind::Read: return "read";
    case ToolKind::Search: return "grep";
  }
  return "bash";
}

// Entry ids are eight hex digits; counting from a random base keeps them
// unique within a session.
std::string entry_id(std::uint32_t base, std::uint32_t n) {
  char buf[12];
  // The sum wraps in 32 bits, so the text is always eight digits: base 0xa3f1 with n 2 gives
  // 0000a3f3.
  std::snprintf(buf, sizeof buf, "%08x", base + n);
  return buf;
}

void begin_entry(std::string& line, std::string_view type, const std::string& id,
                 const std::string& parent, std::int64_t ms) {
  // Leaves the object open after the timestamp, so callers append a comma, their fields and the
  // closing brace. An empty parent is written as null, which marks the first entry of the chain.
  line = "{\"type\":\"";
  line += type;
  line += "\",";
  append_json_field(line, "id", id);
  line += ",\"parentId\":";
  if (parent.empty()) {
    line += "null";
  } else {
    append_json_string(line, parent);
  }
  line += ",\"timestamp\":\"";
  append_rfc3339(line, ms);
  line += "\"";
}

// One entry of every other kind Pi writes, after the conversation; returns
// the messages the reader makes of them. Summaries, extension entries,
// labels and settings add none; a name titles the session.
std::uint64_t write_every_other_kind(FileSink& sink, std::uint32_t base, std::uint32_t& n,
                                     std::string& parent, std::int64_t ms, AgentTally& tally) {
  std::string line;
  // Each entry takes the next id and the previous id as its parent, then becomes the parent, so
  // these entries extend the caller's chain and leave n and parent ready for anything after.
  auto entry = [&](std::string_view type, std::string_view rest) {
    const std::string id = entry_id(base, n++);
    begin_entry(line, type, id, parent, ms);
    line += ",";
    line += rest;
    line += "}";
    sink.write_line(line);
    parent = id;
  };
  // Every entry here carries the same timestamp, ms.
  entry("thinking_level_change", R"("thinkingLevel":"high")");
  entry("message",
        R"("message":{"role":"user","content":"and check the refunds too","timestamp":0})");
  entry(
      "message",
      R"("message":{"role":"user","content":[{"type":"text","text":"this screenshot shows it"},{"type":"image","data":"iVBORw0KGgo=","mimeType":"image/png"}]})");
  entry(
      "message",
      R"("message":{"role":"assistant","content":[{"type":"thinking","thinking":"The refunds use the old rate."},{"type":"text","text":"The refunds use the old rate."}],"stopReason":"stop"})");
  entry(
      "message",
      R"("message":{"role":"bashExecution","command":"git status --short","output":" M src/refunds.py","exitCode":0,"cancelled":false,"truncated":false})");
  entry(
      "message",
      R"("message":{"role":"assistant","content":[{"type":"toolCall","id":"toolu_aborted","name":"bash","arguments":{"command":"make check"}}],"stopReason":"aborted"})");
  // Two tool calls from the entries above go straight into the tally, while the message count is
  // returned for the caller to add.
  tally.tool_calls += 2;
  entry("custom_message",
        R"("customType":"notes","content":"Project notes were loaded.","display":true)");
  entry("message",
        R"("message":{"role":"custom","customType":"notes","content":"Reminder","display":false})");
  entry(
      "compaction",
      R"("summary":"The user asked to fix the totals.","firstKeptEntryId":"00000000","tokensBefore":50000)");
  entry("branch_summary", R"("fromId":"00000000","summary":"Tried rounding first.")");
  entry("custom", R"("customType":"notes","data":{"seen":3})");
  entry("label", R"("targetId":"00000000","label":"checkpoint")");
  entry("session_info", R"("name":"Totals and refunds")");
  return 5;
}

}  // namespace

Status<> write_pi_agent(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::PiAgent);
  const std::filesystem::path root = ctx.home() / ".pi" / "agent" / "sessions";
  std::string line;
  Turn turn;
  for (std::uint32_t i = 0; i < ctx.plan().pi_sessions; ++i) {
    Rng rng(ctx.session_seed(AgentKind::PiAgent, i));
    const Project& project = pick_project(rng);
    const std::string session_id = uuid(rng);
    const auto base = static_cast<std::uint32_t>(rng.next() >> 40);
    ConversationSetup setup;
    setup.seed = ctx.session_seed(AgentKind::PiAgent, i, 1);
    setup.turns = session_turns(rng, kLightMeanTurns);
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    Conversation conversation(setup);

    std::string file_name;
    // The file name is the file-safe start time, an underscore and the session uuid, as in
    // 2025-01-15T10-20-30-123Z_<id>.jsonl.
    append_file_time(file_name, setup.start_ms);
    file_name += "_" + session_id + ".jsonl";
    // The folder name is encode_path's result with a leading dash added and a trailing double
    // dash.
    auto sink = FileSink::create(root / ("-" + encode_path(project.path, "-") + "--") / file_name);
    if (!sink) return make_err(sink.error());

    line = "{\"type\":\"session\",\"version\":3,";
    append_json_field(line, "id", session_id);
    line += ",\"timestamp\":\"";
    append_rfc3339(line, setup.start_ms);
    line += "\",";
    append_json_field(line, "cwd", project.path);
    line += "}";
    sink->write_line(line);
    std::uint32_t n = 0;
    // The first id goes to the model_change entry, which has no parent; that id then parents the
    // first message.
    std::string parent = entry_id(base, n++);
    // Sessions 0, 4, 8 and so on name gpt-5, the rest claude-opus-4-5; the same name is repeated
    // in each assistant message.
    const char* model = i % 4 == 0 ? "gpt-5" : "claude-opus-4-5";
    begin_entry(line, "model_change", parent, "", setup.start_ms);
    line += ",\"provider\":\"anthropic\",\"modelId\":\"";
    line += model;
    line += "\"}";
    sink->write_line(line);

    std::uint64_t messages = 0;
    while (conversation.next(turn)) {
      tally.turns += 1;
      const std::string id = entry_id(base, n++);
      begin_entry(line, "message", id, parent, turn.time_ms);
      line += ",\"message\":{\"role\":\"";
      // Each case continues the message object opened above; the shared tail after the switch adds
      // the timestamp and closes both objects.
      switch (turn.kind) {
        case TurnKind::UserPrompt:
          line += "user\",\"content\":[{\"type\":\"text\",";
          append_json_field(line, "text", turn.text);
          line += "}]";
          ++messages;
          break;
        case TurnKind::AssistantNote:
        case TurnKind::AssistantAnswer:
        case TurnKind::ToolCall: {
          line += "assistant\",\"content\":[";
          if (turn.kind == TurnKind::ToolCall) {
            line += "{\"type\":\"toolCall\",";
            // Drops the first five characters of call_id and puts toolu_ in front; the ToolResult
            // case builds its id the same way, so a result names its call.
            append_json_field(line, "id", "toolu_" + turn.call_id.substr(5));
            line.push_back(',');
            append_json_field(line, "name", pi_tool(turn.tool));
            line += ",\"arguments\":{";
            // Shell commands go under command, and other tools' input goes under path.
            append_json_field(line, turn.tool == ToolKind::Shell ? "command" : "path", turn.input);
            line += "}}";
            ++messages;
            ++tally.tool_calls;
          } else {
            line += "{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}";
            ++messages;
          }
          const Usage u = draw_usage(rng);
          line += "],\"api\":\"anthropic-messages\",\"provider\":\"anthropic\",\"model\":\"";
          line += model;
          line += "\",\"usage\":{";
          append_json_number(line, "input", u.input);
          line.push_back(',');
          append_json_number(line, "output", u.output);
          line.push_back(',');
          append_json_number(line, "cacheRead", u.cache_read);
          line.push_back(',');
          append_json_number(line, "cacheWrite", u.cache_creation);
          line.push_back(',');
          // totalTokens adds input, output and cache reads, but not cache writes.
          append_json_number(line, "totalTokens", static_cast<std::int64_t>(u.input) + u.output + u.cache_read);
          line += "},\"stopReason\":\"";
          line += turn.kind == TurnKind::ToolCall ? "toolUse" : "stop";
          line += "\"";
          break;
        }
        case TurnKind::ToolResult:
          line += "toolResult\",";
          append_json_field(line, "toolCallId", "toolu_" + turn.call_id.substr(5));
          line.push_back(',');
          append_json_field(line, "toolName", pi_tool(turn.tool));
          line += ",\"content\":[{\"type\":\"text\",";
          append_json_field(line, "text", turn.text);
          // The output joins its call, which is the one message.
          line += turn.is_error ? "}],\"isError\":true" : "}],\"isError\":false";
          break;
      }
      line.push_back(',');
      // The millisecond timestamp sits inside the message object, beside the entry's RFC 3339
      // timestamp; the two braces close the message and then the entry.
      append_json_number(line, "timestamp", turn.time_ms);
      line += "}}";
      sink->write_line(line);
      // Each message parents the next, so the entries form one chain starting from the
      // model_change.
      parent = id;
    }
    // Sessions 0, 3, 6 and so on get the extra entries, one second after the conversation ends.
    if (i % 3 == 0) {
      const std::int64_t ms = conversation.now_ms() + 1000;
      messages += write_every_other_kind(*sink, base, n, parent, ms, tally);
    }
    // The session and its messages are tallied only after the file closes without error; turns and
    // tool calls were counted as they were written.
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;
    tally.sessions += 1;
    tally.messages += messages;
  }
  return Unit{};
}

}  // namespace tamsel::bench
