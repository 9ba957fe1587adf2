// Codex: a state database .codex/sqlite/state_5.sqlite whose `threads` table
// lists every thread with its preview and the absolute path of its rollout
// file, and per thread a rollout file of JSON Lines under
// .codex/sessions/YYYY/MM/DD/ with response items (messages, reasoning,
// function calls and their outputs), event messages and turn contexts.

#include <cstdio>
#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

// Each thread gets one row, inserted after its rollout file is closed. The index on (updated_at
// DESC, id DESC) serves newest-first listings and breaks ties between threads updated in the same
// second by id.
constexpr std::string_view kCodexSchema = R"sql(
CREATE TABLE threads (
  id TEXT PRIMARY KEY,
  rollout_path TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  created_at_ms INTEGER,
  updated_at_ms INTEGER,
  source TEXT NOT NULL,
  model_provider TEXT NOT NULL,
  model TEXT,
  cwd TEXT NOT NULL,
  title TEXT,
  preview TEXT,
  sandbox_policy TEXT NOT NULL,
  approval_mode TEXT NOT NULL,
  tokens_used INTEGER NOT NULL DEFAULT 0,
  has_user_event INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0,
  archived_at INTEGER,
  git_branch TEXT,
  git_origin_url TEXT,
  cli_version TEXT NOT NULL DEFAULT ''
);
CREATE INDEX threads_updated_at_idx ON threads(updated_at DESC, id DESC);
CREATE INDEX threads_archived_idx ON threads(archived);
)sql";

// Fourteen numbered parameters; every other column is a literal, so all rows share source,
// provider, policies, branch and version, and has_user_event is always 1. The values given to
// insert_row must follow ?1..?14: id, rollout path, start and end seconds, start and end
// milliseconds, model, cwd, title, preview, tokens, archived flag, archived time, origin URL.
constexpr std::string_view kInsert =
    "INSERT INTO threads (id, rollout_path, created_at, updated_at, created_at_ms, "
    "updated_at_ms, source, model_provider, model, cwd, title, preview, sandbox_policy, "
    "approval_mode, tokens_used, has_user_event, archived, archived_at, git_branch, "
    "git_origin_url, cli_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'cli', 'openai', ?7, ?8, ?9, "
    "?10, 'workspace-write', 'on-request', ?11, 1, ?12, ?13, 'main', ?14, '0.46.0')";

// Older releases run commands through "shell", newer ones "exec_command".
std::string_view function_name(ToolKind tool, bool newer) {
  // Edits map to apply_patch in both generations, and only the other tools switch names. In
  // write_codex, newer edits never reach this function because they are written as custom tool
  // calls first.
  if (tool == ToolKind::Edit) return "apply_patch";
  return newer ? "exec_command" : "shell";
}

// The hunks of a unified diff without its file headers: the body of one
// file in Codex's apply_patch envelope.
std::string patch_hunks(std::string_view diff) {
  // Searching for "\n@@" counts only a hunk header at the start of a line, and first + 1 skips the
  // newline. Example: "--- a/x\n+++ b/x\n@@ -1,2 +1,3 @@\n..." yields "@@ -1,2 +1,3 @@\n...". A
  // diff with no such header comes back whole.
  const std::size_t first = diff.find("\n@@");
  return std::string(first == std::string_view::npos ? diff : diff.substr(first + 1));
}

// Opens the two objects every rollout line shares, the line and its payload, and leaves both open.
// The caller appends the payload fields and closes with "}}", or, through put in
// write_other_kinds, ends its payload with "}" and lets put add the last brace.
void begin_line(std::string& out, std::int64_t ms, std::string_view type) {
  out += "{\"timestamp\":\"";
  append_rfc3339(out, ms);
  out += "\",\"type\":\"";
  out += type;
  out += "\",\"payload\":{";
}

// Writes a single content part; role and part type are parameters, so the same helper writes the
// user's input_text items and the assistant's output_text items. The closing "}]}}" ends the part,
// the content array, the payload and the line.
void append_message_item(std::string& out, std::int64_t ms, std::string_view role,
                         std::string_view part_type, std::string_view text) {
  begin_line(out, ms, "response_item");
  out += "\"type\":\"message\",\"role\":\"";
  out += role;
  out += "\",\"content\":[{\"type\":\"";
  out += part_type;
  out += "\",";
  append_json_field(out, "text", text);
  out += "}]}}";
}

// The record kinds a thread holds besides its messages and function calls:
// calls of the model's own tools (a local shell, a web search; two tool
// calls), and what counts none: Codex's undo snapshot and compaction
// records, a compacted history (repeating items above it), the events that
// echo the turn, and an aborted turn.
void write_other_kinds(FileSink& sink, std::string& line, std::int64_t ms, const std::string& cwd,
                       std::uint32_t thread) {
  // The thread index goes into the ids of these records, such as call_local_<n>, so they differ
  // from one thread to the next.
  const std::string n = std::to_string(thread);
  // Each payload string must close its own payload object; put adds only the brace that ends the
  // line. line is reused here and left empty at the end.
  const auto put = [&](std::string_view type, const std::string& payload) {
    line.clear();
    begin_line(line, ms, type);
    line += payload;
    line += "}";
    sink.write_line(line);
  };
  // The local shell call and the function_call_output after it share the id call_local_<n>. The
  // working directory goes through append_json_field so the project path is escaped like any other
  // field.
  std::string payload = "\"type\":\"local_shell_call\",\"call_id\":\"call_local_" + n +
                        "\",\"status\":\"completed\",\"action\":{\"type\":\"exec\","
                        "\"command\":[\"bash\",\"-lc\",\"git status --short\"],"
                        "\"timeout_ms\":10000,";
  append_json_field(payload, "working_directory", cwd);
  payload += ",\"env\":null,\"user\":null}}";
  put("response_item", payload);
  put("response_item", "\"type\":\"function_call_output\",\"call_id\":\"call_local_" + n +
                           "\",\"output\":[{\"type\":\"input_text\",\"text\":\" M "
                           "README.md\"}]}");
  put("response_item",
      "\"type\":\"web_search_call\",\"status\":\"completed\",\"action\":{\"type\":"
      "\"search\",\"query\":\"sqlite busy_timeout wal checkpoint\"}}");
  put("response_item",
      "\"type\":\"ghost_snapshot\",\"ghost_commit\":{\"id\":\"4b1d0c2\",\"parent\":"
      "\"9e8f7a6\",\"preexisting_untracked_files\":[],\"preexisting_untracked_dirs\":[]}}");
  put("response_item", "\"type\":\"compaction\",\"encrypted_content\":\"gAAAAAB" + n + "\"}");
  // The replacement history repeats a user message and an old function call. Its id, call_old_<n>,
  // has no output record in the file.
  put("compacted",
      "\"message\":\"Earlier turns, summarised\",\"replacement_history\":[{\"type\":"
      "\"message\",\"role\":\"user\",\"content\":[{\"type\":\"input_text\",\"text\":"
      "\"the earlier request\"}]},{\"type\":\"function_call\",\"name\":\"shell\","
      "\"arguments\":\"{}\",\"call_id\":\"call_old_" +
          n + "\"}]}");
  // These event records, like the snapshot, compaction and compacted records above, add nothing to
  // the caller's counts; only the local shell call and the web search do.
  put("event_msg", "\"type\":\"agent_reasoning\",\"text\":\"**Checking the tree**\"}");
  put("event_msg", "\"type\":\"turn_aborted\",\"reason\":\"interrupted\"}");
  put("event_msg", "\"type\":\"entered_review_mode\",\"prompt\":\"review the change\"}");
  put("event_msg", "\"type\":\"exited_review_mode\",\"review_output\":null}");
  line.clear();
}

}  // namespace

// Writes one rollout file and one threads row per planned session, then finishes the database. Any
// failure returns at once with its error, and files already written stay in place. Each session's
// random choices come from an Rng seeded by the session index.
Status<> write_codex(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::Codex);
  const std::filesystem::path database = ctx.home() / ".codex" / "sqlite" / "state_5.sqlite";
  // The connection and the prepared insert live for the whole loop. A row is inserted as each
  // rollout is finished, and finish_database runs once after the last.
  auto connection = create_database(database, kCodexSchema);
  if (!connection) return make_err(connection.error());
  auto insert = connection->prepare(kInsert);
  if (!insert) return make_err(insert.error().message);

  // These buffers are reused across sessions to keep their capacity; each is cleared or
  // overwritten before use.
  std::string line;
  std::string scratch;
  std::string preview;
  Turn turn;
  for (std::uint32_t i = 0; i < ctx.plan().codex_sessions; ++i) {
    Rng rng(ctx.session_seed(AgentKind::Codex, i));
    const Project& project = pick_project(rng);
    const std::string thread_id = uuid(rng);
    const std::int64_t start = ctx.session_start_ms(rng);
    const CivilDate day = civil_date(start);
    char folder[16];
    // The folder is the start day as YYYY/MM/DD, ten characters, which fit the 16-byte buffer with
    // its terminator.
    std::snprintf(folder, sizeof folder, "%04d/%02u/%02u", day.year, day.month, day.day);
    std::string file_name = "rollout-";
    append_file_time(file_name, start);
    file_name.resize(file_name.size() - 5);  // whole seconds, as Codex names them
    file_name += "-" + thread_id + ".jsonl";
    const std::filesystem::path rollout = ctx.home() / ".codex" / "sessions" / folder / file_name;
    auto sink = FileSink::create(rollout);
    if (!sink) return make_err(sink.error());

    ConversationSetup setup;
    // The conversation gets a second seed for the same session, separate from rng. The draws made
    // here for reasoning padding and usage therefore leave the conversation's turns unchanged.
    setup.seed = ctx.session_seed(AgentKind::Codex, i, 1);
    setup.turns = session_turns(rng, kCodexMeanTurns);
    setup.project = &project;
    setup.start_ms = start;
    // Only session 0 asks for a huge output.
    setup.huge_output = i == 0;
    setup.secrets = ctx.secrets_for(AgentKind::Codex, i);
    Conversation conversation(setup);

    line.clear();
    // The first line is the session metadata. Its id matches the file name and the threads row,
    // and its timestamp is the session start.
    begin_line(line, start, "session_meta");
    append_json_field(line, "id", thread_id);
    line += ",\"timestamp\":\"";
    append_rfc3339(line, start);
    line += "\",";
    append_json_field(line, "cwd", project.path);
    line += ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.46.0\",\"instructions\":null,"
            "\"git\":{\"branch\":\"main\",";
    // The repository URL is built from the project name, the same way as the origin column of the
    // row.
    append_json_field(line, "repository_url", "git@github.com:dev/" + project.name + ".git");
    line += "}}}";
    sink->write_line(line);
    line.clear();
    // Codex opens a thread with its own context as user messages: the
    // project's AGENTS.md (some threads), then the environment.
    std::uint64_t messages = 1;
    // Even sessions add the instructions message. Counting starts at 1 for the environment message
    // that every session gets, so session 0 starts at 2 and session 1 at 1.
    if (i % 2 == 0) {
      scratch = "<user_instructions>\n\n# Repository guidelines\n\n- Run the tests in " +
                project.path + " before you commit.\n- Keep changes small.\n\n"
                "</user_instructions>";
      append_message_item(line, start, "user", "input_text", scratch);
      sink->write_line(line);
      line.clear();
      messages += 1;
    }
    scratch = "<environment_context>\n  <cwd>" + project.path +
              "</cwd>\n  <approval_policy>on-request</approval_policy>\n  "
              "<sandbox_mode>workspace-write</sandbox_mode>\n  "
              "<network_access>restricted</network_access>\n  <shell>zsh</shell>\n"
              "</environment_context>";
    append_message_item(line, start, "user", "input_text", scratch);
    sink->write_line(line);

    preview.clear();
    std::uint64_t tokens = 0;
    std::uint64_t calls = 0;
    // Sessions whose index is a multiple of 3 are older: i = 0, 3 and 6 use shell and
    // function-style edits, and the rest use exec_command and freeform patches.
    const bool newer = i % 3 != 0;
    bool plan_pending = false;
    bool edit_pending = false;  // a freeform patch awaits its output
    // Some threads hold one of each other record kind Codex writes.
    bool other_kinds_pending = i % 4 == 1;
    // Each turn leaves its last record in line for the single write_line after the switch. Cases
    // that write more than one record write the earlier ones themselves and clear line in between.
    while (conversation.next(turn)) {
      tally.turns += 1;
      line.clear();
      // Tool results aren't messages; every other turn kind, tool calls included, adds one.
      if (turn.kind != TurnKind::ToolResult) messages += 1;
      switch (turn.kind) {
        case TurnKind::UserPrompt:
          // A plan is set once the first request is in: a call of another kind.
          plan_pending = preview.empty() && newer;
          // preview keeps the first prompt's text for the threads row, where it also supplies the
          // title.
          if (preview.empty()) preview = turn.text;
          // A prompt becomes three records: the turn context, the user message item and a
          // user_message event, which is the one left in line.
          begin_line(line, turn.time_ms, "turn_context");
          append_json_field(line, "cwd", project.path);
          line += ",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"mode\":\"workspace-write\"},"
                  "\"model\":\"gpt-5-codex\",\"effort\":\"medium\",\"summary\":\"auto\"}}";
          sink->write_line(line);
          line.clear();
          append_message_item(line, turn.time_ms, "user", "input_text", turn.text);
          sink->write_line(line);
          line.clear();
          begin_line(line, turn.time_ms, "event_msg");
          line += "\"type\":\"user_message\",";
          append_json_field(line, "message", turn.text);
          line += ",\"kind\":\"plain\"}}";
          break;
        case TurnKind::AssistantNote:
        case TurnKind::AssistantAnswer: {
          // Half the notes and answers get a reasoning item first. Its encrypted_content is padded
          // with rng.between(600, 3000) characters from append_alnum, which varies the size of
          // rollout files.
          if (rng.chance(0.5)) {
            begin_line(line, turn.time_ms, "response_item");
            line += "\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":\"**";
            line += turn.kind == TurnKind::AssistantNote ? "Inspecting the failure" : "Summarizing the change";
            line += "**\"}],\"content\":null,\"encrypted_content\":\"gAAAAA";
            append_alnum(rng, line, static_cast<std::size_t>(rng.between(600, 3000)), rng.chance(0.5));
            line += "\"}}";
            sink->write_line(line);
            line.clear();
          }
          append_message_item(line, turn.time_ms, "assistant", "output_text", turn.text);
          sink->write_line(line);
          line.clear();
          begin_line(line, turn.time_ms, "event_msg");
          if (turn.kind == TurnKind::AssistantAnswer) {
            // Only final answers draw usage. tokens sums input, cache reads and output over the
            // session and becomes tokens_used in the row. Each event reports input_tokens as input
            // plus cache reads and repeats the cached part separately. Example: input 1200, cache
            // 8000 and output 300 give input_tokens 9200 and add 9500 to tokens.
            const Usage u = draw_usage(rng);
            tokens += u.input + u.cache_read + u.output;
            line += "\"type\":\"token_count\",\"info\":{\"total_token_usage\":{";
            append_json_number(line, "input_tokens", u.input + u.cache_read);
            line.push_back(',');
            append_json_number(line, "cached_input_tokens", u.cache_read);
            line.push_back(',');
            append_json_number(line, "output_tokens", u.output);
            line += ",\"reasoning_output_tokens\":0},\"model_context_window\":272000},"
                    "\"rate_limits\":{\"primary\":{\"used_percent\":12.0,\"window_minutes\":300}}}}";
          } else {
            line += "\"type\":\"agent_message\",";
            append_json_field(line, "message", turn.text);
            line += "}}";
          }
          break;
        }
        case TurnKind::ToolCall: {
          ++calls;
          scratch.clear();
          if (turn.tool == ToolKind::Edit) {
            // Current models write apply_patch as a freeform call, its
            // patch the call's input; older ones as a function.
            const std::string patch = "*** Begin Patch\n*** Update File: " + turn.input + "\n" +
                                      patch_hunks(turn.patch) + "*** End Patch\n";
            // The freeform call breaks out before the function_call record below and sets
            // edit_pending, so the next tool result is written as its custom output.
            if (newer) {
              begin_line(line, turn.time_ms, "response_item");
              line += "\"type\":\"custom_tool_call\",\"status\":\"completed\",";
              append_json_field(line, "call_id", turn.call_id);
              line += ",\"name\":\"apply_patch\",";
              append_json_field(line, "input", patch);
              line += "}}";
              edit_pending = true;
              break;
            }
            // Older models carry the same patch as a JSON object with one input field. The
            // arguments field below then escapes this JSON again as a string.
            scratch = "{\"input\":";
            append_json_string(scratch, patch);
            scratch += "}";
          } else {
            std::string command;
            if (turn.tool == ToolKind::Read) {
              command = "sed -n '1,200p' " + turn.input;
            } else if (turn.tool == ToolKind::Search) {
              command = "rg -n \"" + turn.input + "\"";
            } else {
              command = turn.input;
            }
            scratch = "{\"command\":[\"bash\",\"-lc\",";
            append_json_string(scratch, command);
            scratch += "],";
            append_json_field(scratch, "workdir", project.path);
            scratch += ",\"timeout_ms\":120000}";
          }
          begin_line(line, turn.time_ms, "response_item");
          line += "\"type\":\"function_call\",";
          append_json_field(line, "name", function_name(turn.tool, newer));
          line.push_back(',');
          append_json_field(line, "arguments", scratch);
          line.push_back(',');
          append_json_field(line, "call_id", turn.call_id);
          line += "}}";
          break;
        }
        case TurnKind::ToolResult: {
          // Relies on the edit's result being the next ToolResult. The output reports success for
          // turn.input regardless of the turn's text or error flag.
          if (edit_pending) {
            edit_pending = false;
            begin_line(line, turn.time_ms, "response_item");
            line += "\"type\":\"custom_tool_call_output\",";
            append_json_field(line, "call_id", turn.call_id);
            line.push_back(',');
            append_json_field(line, "output",
                              "{\"output\":\"Success. Updated the following files:\\nM " +
                                  turn.input + "\\n\",\"metadata\":{\"exit_code\":0}}");
            line += "}}";
            break;
          }
          // Other results wrap the text with an exit code, 1 when turn.is_error and 0 otherwise,
          // and a fixed duration, all as a JSON string.
          scratch = "{";
          append_json_field(scratch, "output", turn.text);
          scratch += ",\"metadata\":{\"exit_code\":";
          scratch += turn.is_error ? "1" : "0";
          scratch += ",\"duration_seconds\":0.8}}";
          begin_line(line, turn.time_ms, "response_item");
          line += "\"type\":\"function_call_output\",";
          append_json_field(line, "call_id", turn.call_id);
          line.push_back(',');
          append_json_field(line, "output", scratch);
          line += "}}";
          break;
        }
      }
      sink->write_line(line);
      // The extra record kinds follow the first final answer of sessions 1, 5, 9 and so on. Two of
      // them are tool calls, so messages and calls each rise by 2.
      if (other_kinds_pending && turn.kind == TurnKind::AssistantAnswer) {
        other_kinds_pending = false;
        write_other_kinds(*sink, line, turn.time_ms, project.path, i);
        messages += 2;  // a local shell call and a web search
        calls += 2;
      }
      // In newer sessions the plan call follows the first prompt's records and counts as one call
      // and one message. The id call_plan_<i> ties the call to its output.
      if (plan_pending) {
        plan_pending = false;
        line.clear();
        begin_line(line, turn.time_ms, "response_item");
        line += "\"type\":\"function_call\",\"name\":\"update_plan\",";
        append_json_field(line, "arguments",
                          "{\"plan\":[{\"step\":\"Reproduce the failure\",\"status\":"
                          "\"in_progress\"},{\"step\":\"Fix and test\",\"status\":"
                          "\"pending\"}]}");
        line += ",\"call_id\":\"call_plan_" + std::to_string(i) + "\"}}";
        sink->write_line(line);
        line.clear();
        begin_line(line, turn.time_ms, "response_item");
        line += "\"type\":\"function_call_output\",\"call_id\":\"call_plan_" +
                std::to_string(i) + "\",\"output\":\"Plan updated\"}}";
        sink->write_line(line);
        ++calls;
        ++messages;
      }
    }
    // close_counted gets the tally for every rollout, whether or not the thread turns out to be
    // archived.
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;

    // end is the conversation's clock after its last turn. It sets updated_at and, for archived
    // threads, archived_at.
    const std::int64_t end = conversation.now_ms();
    // Archived threads (i = 3, 34, 65, ...) still get a file and a row, and their turns stay in
    // tally.turns, but they add nothing to sessions, messages or tool calls.
    const bool archived = i % 31 == 3;
    const std::string title = first_line_of(preview, 60);
    const std::string origin = "git@github.com:dev/" + project.name + ".git";
    const bool seconds_only = i % 17 == 5;  // older rows lack the millisecond columns
    // The model is null when i % 20 == 2 and otherwise one of two names, the first for older
    // sessions. The title is null when i % 50 == 4. Second columns are the milliseconds divided by
    // 1000.
    auto inserted = insert_row(
        *insert,
        {sql_text(thread_id), sql_text(rollout.string()), sql_int(start / 1000), sql_int(end / 1000),
         seconds_only ? sql_null() : sql_int(start), seconds_only ? sql_null() : sql_int(end),
         i % 20 == 2 ? sql_null() : sql_text(i % 3 == 0 ? "gpt-5" : "gpt-5-codex"),
         sql_text(project.path), i % 50 == 4 ? sql_null() : sql_text(title), sql_text(preview),
         sql_int(static_cast<std::int64_t>(tokens)), sql_int(archived ? 1 : 0),
         archived ? sql_int(end / 1000) : sql_null(), sql_text(origin)});
    if (!inserted) return make_err(database.string() + ": " + inserted.error());
    if (!archived) {
      tally.sessions += 1;
      tally.messages += messages;
      tally.tool_calls += calls;
    }
  }
  // finish_database runs once, after every row is in; count_file then gets the database file with
  // the same tally as the rollouts.
  auto finished = finish_database(*connection);
  if (!finished) return make_err(database.string() + ": " + finished.error());
  count_file(database, tally);
  return Unit{};
}

}  // namespace tamsel::bench
