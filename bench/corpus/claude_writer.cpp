// Claude Code: one JSON Lines file per session in a folder per project
// under .claude/projects; every line repeats the session id and working
// folder, assistant lines carry token usage, tool results come back as user
// lines (mostly with an array content, so they are not messages of their own).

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
          break;
        }
        case TurnKind::ToolResult: {
          const std::string tool_use_id = "toolu_" + turn.call_id.substr(5);
          line += "\"message\":{\"role\":\"user\",\"content\":[{";
          append_json_field(line, "tool_use_id", tool_use_id);
          line += ",\"type\":\"tool_result\",\"content\":";
          // Some tools answer with text blocks; those lines are messages.
          const bool text_blocks = turn.tool == ToolKind::Search || rng.chance(0.25);
          if (text_blocks) {
            line += "[{\"type\":\"text\",";
            append_json_field(line, "text", turn.text);
            line += "}]";
            ++messages;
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
    }
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;
    tally.sessions += 1;
    tally.messages += messages;
    if (i == 0) summary.page_session_id = session_id;
    if (i == std::min<std::uint32_t>(1, ctx.plan().claude_sessions - 1)) {
      summary.touch_file = relative.string();
      summary.touch_session_id = session_id;
    }
  }
  return Unit{};
}

}  // namespace tamsel::bench
