// Claude Code: one JSON Lines file per session in a folder per project
// under .claude/projects; every line repeats the session id and working
// folder, assistant lines carry token usage, a tool call is an assistant
// line's tool_use block and its result comes back in a user line (part of
// the call, not a message of its own). Some sessions also hold one of each
// other record kind Claude Code writes, and a subagent's transcript beside
// the session (2.0) or in its subagents folder (2.1), which is never a
// session of its own.

#include <algorithm>
#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

constexpr const char* kModel = "claude-sonnet-4-5-20250929";

std::string_view tool_name(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "Bash";
    case ToolKind::Edit: return "Edit";
    case ToolKind::Read: return "Read";
    case ToolKind::Search: return "Grep";
  }
  return "Bash";
}

// The removed and added sides of a unified diff, as the Edit tool's
// old_string and new_string.
void split_patch(std::string_view patch, std::string& removed, std::string& added) {
  while (!patch.empty()) {
    const std::size_t nl = patch.find('\n');
    const std::string_view line = patch.substr(0, nl);
    patch = nl == std::string_view::npos ? std::string_view() : patch.substr(nl + 1);
    if (line.starts_with("---") || line.starts_with("+++")) continue;
    if (line.starts_with('-') || line.starts_with(' ')) {
      removed.append(line.substr(1));
      removed.push_back('\n');
    }
    if (line.starts_with('+') || line.starts_with(' ')) {
      added.append(line.substr(1));
      added.push_back('\n');
    }
  }
}

struct LineContext {
  const std::string* session_id;
  const Project* project;
  std::string parent_uuid;  // empty for the first line
};

void append_envelope(std::string& out, const LineContext& c) {
  out += "{\"parentUuid\":";
  if (c.parent_uuid.empty()) {
    out += "null";
  } else {
    append_json_string(out, c.parent_uuid);
  }
  out += ",\"isSidechain\":false,\"userType\":\"external\",";
  append_json_field(out, "cwd", c.project->path);
  out.push_back(',');
  append_json_field(out, "sessionId", *c.session_id);
  out += ",\"version\":\"1.0.98\",\"gitBranch\":\"main\",";
}

void append_usage(std::string& out, const Usage& u) {
  out += "\"usage\":{";
  append_json_number(out, "input_tokens", u.input);
  out.push_back(',');
  append_json_number(out, "cache_creation_input_tokens", u.cache_creation);
  out.push_back(',');
  append_json_number(out, "cache_read_input_tokens", u.cache_read);
  out.push_back(',');
  append_json_number(out, "output_tokens", u.output);
  out += ",\"service_tier\":\"standard\"}";
}

void append_tail(std::string& out, std::string_view type, const std::string& uuid, std::int64_t ms) {
  out += ",\"type\":\"";
  out += type;
  out += "\",";
  append_json_field(out, "uuid", uuid);
  out += ",\"timestamp\":\"";
  append_rfc3339(out, ms);
  out += "\"}";
}

// A subagent's transcript: its lines carry the parent's session id, are
// marked as a sidechain and name the agent.
Status<> write_subagent(const std::filesystem::path& file, const LineContext& parent,
                        std::string_view agent_id, std::int64_t ms, AgentTally& tally) {
  auto sink = FileSink::create(file);
  if (!sink) return make_err(sink.error());
  std::string line = "{\"parentUuid\":null,\"isSidechain\":true,\"userType\":\"external\",";
  append_json_field(line, "cwd", parent.project->path);
  line.push_back(',');
  append_json_field(line, "sessionId", *parent.session_id);
  line += ",\"version\":\"2.0.14\",";
  append_json_field(line, "agentId", agent_id);
  const std::string envelope = line;
  line +=
      ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"Find where tiles "
      "are cached\"},\"uuid\":\"";
  line += std::string(agent_id) + "-1\",\"timestamp\":\"";
  append_rfc3339(line, ms);
  line += "\"}";
  sink->write_line(line);
  line = envelope;
  line +=
      ",\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":"
      "\"text\",\"text\":\"The tiles are cached in cache/tiles.go.\"}],\"usage\":{"
      "\"input_tokens\":40,\"output_tokens\":12}},\"uuid\":\"";
  line += std::string(agent_id) + "-2\",\"timestamp\":\"";
  append_rfc3339(line, ms + 1);
  line += "\"}";
  sink->write_line(line);
  return close_counted(*sink, tally);
}

// One of each record kind Claude Code writes besides prompts, answers and
// tool calls, after the first answer: what counts none (a file-history
// snapshot, a compaction boundary, a running subagent's progress, a thinking
// block), an injected note marked isMeta, a compaction summary (the agent's,
// a message), a queued prompt (the user's, a message), and a Task call of
// a subagent with its result (one tool call). Returns the messages they add.
std::uint32_t write_other_kinds(FileSink& sink, const LineContext& lc, Rng& rng, std::int64_t ms) {
  std::string line = "{\"type\":\"file-history-snapshot\",";
  append_json_field(line, "messageId", uuid(rng));
  line += ",\"snapshot\":{\"trackedFileBackups\":{},\"timestamp\":\"";
  append_rfc3339(line, ms);
  line += "\"},\"isSnapshotUpdate\":false}";
  sink.write_line(line);

  line.clear();
  append_envelope(line, lc);
  line +=
      "\"content\":\"Conversation compacted\",\"subtype\":\"compact_boundary\",\"level\":"
      "\"info\",\"compactMetadata\":{\"trigger\":\"auto\",\"preTokens\":155000}";
  append_tail(line, "system", uuid(rng), ms);
  sink.write_line(line);

  line.clear();
  append_envelope(line, lc);
  line +=
      "\"isCompactSummary\":true,\"message\":{\"role\":\"user\",\"content\":\"This session "
      "is being continued from a previous conversation that ran out of context.\"}";
  append_tail(line, "user", uuid(rng), ms);
  sink.write_line(line);

  line = "{\"type\":\"queue-operation\",\"operation\":\"enqueue\",\"timestamp\":\"";
  append_rfc3339(line, ms);
  line += "\",";
  append_json_field(line, "sessionId", *lc.session_id);
  line += ",\"content\":\"also run the linter\"}";
  sink.write_line(line);

  line.clear();
  append_envelope(line, lc);
  line +=
      "\"isMeta\":true,\"message\":{\"role\":\"user\",\"content\":\"<local-command-caveat>"
      "Caveat: The messages below were generated by the user while running local commands. "
      "DO NOT respond to these messages.</local-command-caveat>\"}";
  append_tail(line, "user", uuid(rng), ms);
  sink.write_line(line);

  line.clear();
  append_envelope(line, lc);
  line +=
      "\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"thinking\",\"thinking\":"
      "\"The cache is keyed by zoom.\",\"signature\":\"EqQB\"}],";
  append_usage(line, Usage{3, 9, 0, 0});
  line += "},\"requestId\":\"req_think_";
  append_alnum(rng, line, 12, false);
  line += "\"";
  append_tail(line, "assistant", uuid(rng), ms);
  sink.write_line(line);

  const std::string task_id = "toolu_task_" + uuid(rng).substr(0, 8);
  line.clear();
  append_envelope(line, lc);
  line += "\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",";
  append_json_field(line, "id", task_id);
  line +=
      ",\"name\":\"Task\",\"input\":{\"description\":\"Find the tile cache\",\"prompt\":"
      "\"Find where tiles are cached\",\"subagent_type\":\"Explore\"}}],";
  append_usage(line, Usage{4, 30, 0, 0});
  line += "},\"requestId\":\"req_task_";
  append_alnum(rng, line, 12, false);
  line += "\"";
  append_tail(line, "assistant", uuid(rng), ms);
  sink.write_line(line);

  // While the subagent runs its steps stream into the parent as progress.
  line.clear();
  append_envelope(line, lc);
  line +=
      "\"data\":{\"type\":\"agent_progress\",\"message\":{\"type\":\"assistant\","
      "\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":"
      "\"Searching for the cache\"}],\"usage\":{\"input_tokens\":40,\"output_tokens\":5}}}},";
  append_json_field(line, "parentToolUseID", task_id);
  append_tail(line, "progress", uuid(rng), ms);
  sink.write_line(line);

  line.clear();
  append_envelope(line, lc);
  line += "\"message\":{\"role\":\"user\",\"content\":[{";
  append_json_field(line, "tool_use_id", task_id);
  line +=
      ",\"type\":\"tool_result\",\"content\":[{\"type\":\"text\",\"text\":\"The tiles "
      "are cached in cache/tiles.go.\"}]}]}";
  append_tail(line, "user", uuid(rng), ms);
  sink.write_line(line);
  // The compaction summary, the note, the queued prompt (typed while the
  // agent worked and never run as a turn of its own) and the Task call.
  return 4;
}

}  // namespace

Status<> write_claude_code(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::ClaudeCode);
  const std::filesystem::path root = ctx.home() / ".claude" / "projects";
  std::string line;
  std::string scratch_a;
  std::string scratch_b;
  Turn turn;

  for (std::uint32_t i = 0; i < ctx.plan().claude_sessions; ++i) {
    Rng rng(ctx.session_seed(AgentKind::ClaudeCode, i));
    const Project& project = pick_project(rng);
    const std::string session_id = uuid(rng);
    std::uint32_t turns = session_turns(rng, kClaudeMeanTurns);
    // The first session is long, so a page of 80 messages is a real page.
    if (i == 0) turns = std::max<std::uint32_t>(turns, 480);
    const std::filesystem::path relative = std::filesystem::path(".claude") / "projects" /
                                           encode_path(project.path, "-") / (session_id + ".jsonl");
    auto sink = FileSink::create(ctx.home() / relative);
    if (!sink) return make_err(sink.error());

    ConversationSetup setup;
    setup.seed = ctx.session_seed(AgentKind::ClaudeCode, i, 1);
    setup.turns = turns;
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    setup.huge_output = i == 0;
    setup.secrets = ctx.secrets_for(AgentKind::ClaudeCode, i);
    Conversation conversation(setup);

    LineContext lc{&session_id, &project, {}};
    std::uint32_t messages = 0;
    std::uint32_t calls = 0;
    bool other_kinds = i % 4 == 1;
    bool with_subagent = false;
    if (rng.chance(0.03)) {
      line = "{\"type\":\"summary\",\"summary\":\"Fix flaky integration test\",";
      append_json_field(line, "leafUuid", uuid(rng));
      line += "}";
      sink->write_line(line);
    }
    while (conversation.next(turn)) {
      tally.turns += 1;
      const std::string line_uuid = uuid(rng);
      line.clear();
      append_envelope(line, lc);
      switch (turn.kind) {
        case TurnKind::UserPrompt:
          line += "\"message\":{\"role\":\"user\",";
          append_json_field(line, "content", turn.text);
          line += "}";
          append_tail(line, "user", line_uuid, turn.time_ms);
          ++messages;
          break;
        case TurnKind::AssistantNote:
        case TurnKind::AssistantAnswer: {
          line += "\"message\":{\"id\":\"msg_";
          append_alnum(rng, line, 24, false);
          line += "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"";
          line += kModel;
          line += "\",\"content\":[{\"type\":\"text\",";
          append_json_field(line, "text", turn.text);
          line += "}],\"stop_reason\":null,\"stop_sequence\":null,";
          append_usage(line, draw_usage(rng));
          line += "},\"requestId\":\"req_";
          append_alnum(rng, line, 24, false);
          line += "\"";
          append_tail(line, "assistant", line_uuid, turn.time_ms);
          ++messages;
          break;
        }
        case TurnKind::ToolCall: {
          line += "\"message\":{\"id\":\"msg_";
          append_alnum(rng, line, 24, false);
          line += "\",\"type\":\"message\",\"role\":\"assistant\",\"model\":\"";
          line += kModel;
          line += "\",\"content\":[{\"type\":\"tool_use\",";
          append_json_field(line, "id", "toolu_" + turn.call_id.substr(5));
          line.push_back(',');
          append_json_field(line, "name", tool_name(turn.tool));
          line += ",\"input\":{";
          switch (turn.tool) {
            case ToolKind::Shell:
              append_json_field(line, "command", turn.input);
              line += ",\"description\":\"Run the command\"";
              break;
            case ToolKind::Edit:
              scratch_a.clear();
              scratch_b.clear();
              split_patch(turn.patch, scratch_a, scratch_b);
              append_json_field(line, "file_path", project.path + "/" + turn.input);
              line.push_back(',');
              append_json_field(line, "old_string", scratch_a);
              line.push_back(',');
              append_json_field(line, "new_string", scratch_b);
              break;
            case ToolKind::Read:
              append_json_field(line, "file_path", project.path + "/" + turn.input);
              break;
            case ToolKind::Search:
              append_json_field(line, "pattern", turn.input);
              line += ",\"output_mode\":\"content\"";
              break;
          }
          line += "}}],\"stop_reason\":\"tool_use\",\"stop_sequence\":null,";
          append_usage(line, draw_usage(rng));
          line += "},\"requestId\":\"req_";
          append_alnum(rng, line, 24, false);
          line += "\"";
          append_tail(line, "assistant", line_uuid, turn.time_ms);
          ++messages;
          ++calls;
          break;
        }
        case TurnKind::ToolResult: {
          const std::string tool_use_id = "toolu_" + turn.call_id.substr(5);
          line += "\"message\":{\"role\":\"user\",\"content\":[{";
          append_json_field(line, "tool_use_id", tool_use_id);
          line += ",\"type\":\"tool_result\",\"content\":";
          // Some tools answer with text blocks, some with a string.
          const bool text_blocks = turn.tool == ToolKind::Search || rng.chance(0.25);
          if (text_blocks) {
            line += "[{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}]";
          } else {
            append_json_string(line, turn.text);
          }
          line += turn.is_error ? ",\"is_error\":true}]}," : ",\"is_error\":false}]},";
          line += "\"toolUseResult\":{";
          if (turn.tool == ToolKind::Shell && !text_blocks) {
            // Claude Code keeps a second copy of a command's output here.
            append_json_field(line, "stdout", turn.text);
            line += ",\"stderr\":\"\",\"interrupted\":false,\"isImage\":false}";
          } else {
            line += "\"type\":\"text\"}";
          }
          append_tail(line, "user", line_uuid, turn.time_ms);
          break;
        }
      }
      sink->write_line(line);
      lc.parent_uuid = line_uuid;
      if (other_kinds && turn.kind == TurnKind::AssistantAnswer) {
        other_kinds = false;
        messages += write_other_kinds(*sink, lc, rng, turn.time_ms);
        calls += 1;
        with_subagent = true;
      }
    }
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;
    if (with_subagent) {
      // Its lines come after the session's last, so it is the newer file of
      // the id, as while a subagent still runs.
      const std::string agent_id = "a" + uuid(rng).substr(0, 7);
      const std::filesystem::path folder = (ctx.home() / relative).parent_path();
      const bool beside = i % 8 == 1;  // 2.0 beside the session, 2.1 below it
      const std::filesystem::path file =
          beside ? folder / ("agent-" + agent_id + ".jsonl")
                 : folder / session_id / "subagents" / ("agent-" + agent_id + ".jsonl");
      auto written = write_subagent(file, lc, agent_id, conversation.now_ms() + 1000, tally);
      if (!written) return written;
      if (!beside) {
        auto meta = FileSink::create(file.parent_path() / ("agent-" + agent_id + ".meta.json"));
        if (!meta) return make_err(meta.error());
        meta->write_line(R"({"agentType":"Explore","description":"Find the tile cache"})");
        auto met = close_counted(*meta, tally);
        if (!met) return met;
      }
    }
    tally.sessions += 1;
    tally.messages += messages;
    tally.tool_calls += calls;
    if (i == 0) summary.page_session_id = session_id;
    if (i == std::min<std::uint32_t>(1, ctx.plan().claude_sessions - 1)) {
      summary.touch_file = relative.string();
      summary.touch_session_id = session_id;
    }
  }
  return Unit{};
}

}  // namespace tamsel::bench
