// OpenCode: one SQLite database, .local/share/opencode/opencode.db, with
// projects, sessions (title, model as JSON, token totals, times), messages
// (role and times as JSON) and parts (text, reasoning, tool calls with their
// output, step markers, each one JSON object on one line).

#include <cstdio>
#include <string>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"

namespace tamsel::bench {

namespace {

// The tables the generator fills; message and part rows keep their whole payload as one JSON text
// in data, and the indexes cover lookups by session and by message.
constexpr std::string_view kOpenCodeSchema = R"sql(
CREATE TABLE project (
  id TEXT PRIMARY KEY,
  worktree TEXT NOT NULL,
  vcs TEXT,
  time_created INTEGER NOT NULL,
  time_updated INTEGER NOT NULL
);
CREATE TABLE session (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  parent_id TEXT,
  slug TEXT NOT NULL,
  directory TEXT NOT NULL,
  title TEXT,
  version TEXT NOT NULL,
  model TEXT,
  tokens_input INTEGER NOT NULL DEFAULT 0,
  tokens_output INTEGER NOT NULL DEFAULT 0,
  time_created INTEGER NOT NULL,
  time_updated INTEGER NOT NULL,
  time_archived INTEGER
);
CREATE INDEX session_project_idx ON session(project_id);
CREATE TABLE message (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  time_created INTEGER NOT NULL,
  time_updated INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX message_session_idx ON message(session_id, time_created);
CREATE TABLE part (
  id TEXT PRIMARY KEY,
  message_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  time_created INTEGER NOT NULL,
  time_updated INTEGER NOT NULL,
  data TEXT NOT NULL
);
CREATE INDEX part_message_idx ON part(message_id);
)sql";

// Maps the shared tool kinds to OpenCode tool names; the return after the switch covers any value
// outside the four cases.
std::string_view opencode_tool(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "bash";
    case ToolKind::Edit: return "edit";
    case ToolKind::Read: return "read";
    case ToolKind::Search: return "grep";
  }
  return "bash";
}

// OpenCode's ids: a prefix and a time-ordered 26-character suffix.
std::string ordered_id(std::string_view prefix, std::int64_t ms, std::uint32_t n, Rng& rng) {
  char head[24];
  // Twelve hex digits of the milliseconds and four of the low 16 bits of n give a fixed-width
  // head, so ids sharing a prefix sort by time and then by counter; the counter digits wrap after
  // 65535.
  std::snprintf(head, sizeof head, "%012llx%04x", static_cast<unsigned long long>(ms), n & 0xffff);
  std::string id(prefix);
  id += head;
  // The random tail comes after the ordered head, so it only tells apart ids whose time and
  // counter match.
  append_alnum(rng, id, 10, false);
  return id;
}

}  // namespace

Status<> write_opencode(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::OpenCode);
  const std::filesystem::path database = ctx.home() / ".local" / "share" / "opencode" / "opencode.db";
  // A failure to create the database is returned before any statement is prepared.
  auto connection = create_database(database, kOpenCodeSchema);
  if (!connection) return make_err(connection.error());
  {
    // The prepared statements live in this inner block, so they are destroyed before
    // finish_database runs on the connection further down.
    auto insert_project = connection->prepare(
        "INSERT INTO project (id, worktree, vcs, time_created, time_updated) VALUES (?1, ?2, 'git', ?3, ?3)");
    auto insert_session = connection->prepare(
        "INSERT INTO session (id, project_id, slug, directory, title, version, model, tokens_input, "
        "tokens_output, time_created, time_updated, time_archived) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'1.0.20', ?6, ?7, ?8, ?9, ?10, ?11)");
    auto insert_message = connection->prepare(
        "INSERT INTO message (id, session_id, time_created, time_updated, data) VALUES (?1, ?2, ?3, ?3, ?4)");
    auto insert_part = connection->prepare(
        "INSERT INTO part (id, message_id, session_id, time_created, time_updated, data) VALUES (?1, ?2, "
        "?3, ?4, ?4, ?5)");
    // Each prepare result is checked once here, so the loops below dereference the statements
    // without further checks.
    for (auto* st : {&insert_project, &insert_session, &insert_message, &insert_part}) {
      if (!*st) return make_err(st->error().message);
    }
    auto fail = [&](const std::string& e) { return make_err(database.string() + ": " + e); };

    // Projects get ids prj_0, prj_1 and so on by their index in projects(); each session row later
    // points at prj_<project_index> built the same way.
    for (std::size_t p = 0; p < projects().size(); ++p) {
      auto done = insert_row(*insert_project, {sql_text("prj_" + std::to_string(p)),
                                               sql_text(projects()[p].path), sql_int(1'704'067'200'000)});
      if (!done) return fail(done.error());
    }

    std::string data;
    std::string message_id;
    Turn turn;
    for (std::uint32_t i = 0; i < ctx.plan().opencode_sessions; ++i) {
      // Each session draws from its own seed, so session i comes out the same whatever the number
      // of sessions before it.
      Rng rng(ctx.session_seed(AgentKind::OpenCode, i));
      const Project& project = pick_project(rng);
      std::size_t project_index = 0;
      while (&projects()[project_index] != &project) ++project_index;
      ConversationSetup setup;
      // The conversation gets a second seed of its own, so its draws do not shift the draws this
      // loop makes from rng for ids and usage.
      setup.seed = ctx.session_seed(AgentKind::OpenCode, i, 1);
      setup.turns = session_turns(rng, kLightMeanTurns);
      setup.project = &project;
      setup.start_ms = ctx.session_start_ms(rng);
      Conversation conversation(setup);
      const std::string session_id = ordered_id("ses_", setup.start_ms, i, rng);

      // n is one counter for every message and part id in the session, so ids made in the same
      // millisecond still differ in their counter digits.
      std::uint32_t n = 0;
      std::string title;
      std::string pending_input;
      std::uint64_t input_tokens = 0;
      std::uint64_t output_tokens = 0;
      // What the whole read counts: the messages holding a text part and
      // every tool part.
      std::uint64_t messages = 0;
      std::uint64_t tool_calls = 0;
      while (conversation.next(turn)) {
        tally.turns += 1;
        // A user or assistant turn counts as a message only if its text has a non-whitespace
        // character; a tool call is counted at its result, which adds one message and one tool
        // call.
        if (turn.kind != TurnKind::ToolCall && turn.kind != TurnKind::ToolResult &&
            turn.text.find_first_not_of(" \t\r\n") != std::string::npos)
          messages += 1;
        if (turn.kind == TurnKind::ToolResult) {
          messages += 1;
          tool_calls += 1;
        }
        if (turn.kind == TurnKind::ToolCall) {
          // The call and its output land in one tool part when the output arrives.
          pending_input = turn.input;
          continue;
        }
        const bool user = turn.kind == TurnKind::UserPrompt;
        if (user && title.empty()) title = first_line_of(turn.text, 60);
        // A tool result becomes an assistant message too, since only UserPrompt turns are written
        // with the user role.
        message_id = ordered_id("msg_", turn.time_ms, n++, rng);
        data = user ? "{\"role\":\"user\",\"time\":{" : "{\"role\":\"assistant\",\"time\":{";
        append_json_number(data, "created", turn.time_ms);
        data += "},";
        if (!user) {
          const Usage u = draw_usage(rng);
          // Session totals add cached reads to the input count; cache writes are always written as
          // 0.
          input_tokens += u.input + u.cache_read;
          output_tokens += u.output;
          data += "\"modelID\":\"claude-sonnet-4-5\",\"providerID\":\"anthropic\",\"tokens\":{";
          append_json_number(data, "input", u.input);
          data.push_back(',');
          append_json_number(data, "output", u.output);
          data += ",\"cache\":{";
          append_json_number(data, "read", u.cache_read);
          data += ",\"write\":0}},";
        }
        append_json_field(data, "sessionID", session_id);
        data += "}";
        auto done = insert_row(*insert_message,
                               {sql_text(message_id), sql_text(session_id), sql_int(turn.time_ms), sql_text(data)});
        if (!done) return fail(done.error());

        // The lambda captures message_id and turn by reference, so its parts take this turn's
        // message id and time.
        auto add_part = [&](const std::string& part) {
          const std::string part_id = ordered_id("prt_", turn.time_ms, n++, rng);
          return insert_row(*insert_part, {sql_text(part_id), sql_text(message_id), sql_text(session_id),
                                           sql_int(turn.time_ms), sql_text(part)});
        };
        // Assistant messages are framed as step-start, an optional reasoning part (about three in
        // ten), the text or tool part, then step-finish; user messages carry only their text part.
        if (!user) {
          done = add_part("{\"type\":\"step-start\"}");
          if (!done) return fail(done.error());
        }
        data.clear();
        if (turn.kind == TurnKind::ToolResult) {
          data = "{\"type\":\"tool\",";
          append_json_field(data, "callID", turn.call_id);
          data.push_back(',');
          append_json_field(data, "tool", opencode_tool(turn.tool));
          data += ",\"state\":{\"status\":\"completed\",\"input\":{";
          // The call's input goes under command for shell and under filePath for every other tool,
          // and is also used as the part's title.
          append_json_field(data, turn.tool == ToolKind::Shell ? "command" : "filePath", pending_input);
          data += "},";
          append_json_field(data, "output", turn.text);
          data += ",\"title\":";
          append_json_string(data, pending_input);
          data += ",\"metadata\":{\"exit\":";
          // is_error only changes the exit value in metadata; the status stays completed.
          data += turn.is_error ? "1" : "0";
          data += "}}}";
        } else {
          if (!user && rng.chance(0.3)) {
            done = add_part("{\"type\":\"reasoning\",\"text\":\"Looking at the failing path first.\"}");
            if (!done) return fail(done.error());
          }
          data = "{\"type\":\"text\",";
          append_json_field(data, "text", turn.text);
          data += "}";
        }
        done = add_part(data);
        // step-finish is written only if the main part went in, so a failure stops before another
        // insert.
        if (done && !user) done = add_part("{\"type\":\"step-finish\",\"reason\":\"stop\"}");
        if (!done) return fail(done.error());
      }
      // Sessions 0, 3, 6 and so on also get five fixed messages covering further part types, timed
      // one second apart after the conversation ends.
      if (i % 3 == 0) {
        // One of every other kind OpenCode writes, after the conversation.
        std::int64_t ms = conversation.now_ms();
        auto add_message = [&](std::string_view role_json, const std::vector<std::string>& parts) {
          ms += 1000;
          message_id = ordered_id("msg_", ms, n++, rng);
          auto done = insert_row(*insert_message, {sql_text(message_id), sql_text(session_id),
                                                   sql_int(ms), sql_text(std::string(role_json))});
          for (const auto& part : parts) {
            if (!done) break;
            done = insert_row(*insert_part,
                              {sql_text(ordered_id("prt_", ms, n++, rng)), sql_text(message_id),
                               sql_text(session_id), sql_int(ms), sql_text(part)});
          }
          return done;
        };
        // The edit part embeds this path four times: once as the input file and three times in the
        // diff text of its metadata.
        const std::string file = project.path + "/src/ledger/totals.py";
        std::string edit =
            R"({"type":"tool","callID":"call_edit","tool":"edit","state":{"status":"completed","input":{"filePath":")";
        edit += file;
        edit += R"("},"output":"","title":"totals.py","metadata":{"diff":"Index: )";
        edit += file;
        edit += R"(\n===================================================================\n--- )";
        edit += file;
        edit += R"(\n+++ )";
        edit += file;
        edit += R"(\n@@ -1,2 +1,2 @@\n-total = 0\n+total = sum(rows)\n keep\n"}}})";
        // A request with the file it attaches: the read OpenCode made of it
        // is synthetic text, the file and the @agent parts name what the
        // request says.
        auto done = add_message(
            R"({"role":"user","agent":"build"})",
            {R"({"type":"text","text":"check @src/ledger/totals.py with @general"})",
             R"({"type":"text","text":"Called the Read tool with the following input: {\"filePath\":\"src/ledger/totals.py\"}","synthetic":true})",
             R"({"type":"file","mime":"text/plain","filename":"totals.py","url":"file://)" + file +
                 R"("})",
             R"({"type":"agent","name":"general"})"});
        if (done)
          done = add_message(
              R"({"role":"assistant","modelID":"claude-sonnet-4-5","providerID":"anthropic"})",
              {R"({"type":"step-start","snapshot":"4b825dc6"})",
               R"({"type":"reasoning","text":"The total starts at zero."})", edit,
               R"({"type":"tool","callID":"call_fail","tool":"bash","state":{"status":"error","input":{"command":"make check"},"error":"exit status 2"}})",
               R"({"type":"tool","callID":"call_wait","tool":"read","state":{"status":"pending","input":{}}})",
               R"({"type":"snapshot","snapshot":"4b825dc6"})",
               R"({"type":"patch","hash":"4b825dc6","files":[")" + file + R"("]})",
               R"({"type":"step-finish","reason":"tool-calls","tokens":{"input":10,"output":5}})",
               R"({"type":"retry","attempt":1,"error":{"name":"APIError","data":{"message":"overloaded"}}})"});
        if (done)
          done = add_message(
              R"({"role":"user"})",
              {R"({"type":"subtask","prompt":"look for other totals","description":"search","agent":"general"})"});
        if (done)
          done = add_message(R"({"role":"user"})", {R"({"type":"compaction","auto":true})"});
        if (done)
          done = add_message(R"({"role":"assistant","summary":true,"mode":"compaction"})",
                             {R"({"type":"text","text":"Summary: the totals were fixed."})"});
        // add_message stops at its first failed insert, and each later call is skipped once done
        // fails, so one error check covers all five.
        if (!done) return fail(done.error());
        // The five added messages are tallied as 4 messages and 3 tool calls, the three tool parts
        // being the edit, the failed bash and the pending read.
        messages += 4;
        tool_calls += 3;
      }
      // Sessions 2, 31, 60 and so on are archived: they get time_archived and are left out of the
      // session, message and tool call tallies, though their turns were already counted above.
      const bool archived = i % 29 == 2;
      std::string model = "{\"id\":\"claude-sonnet-4-5\",\"providerID\":\"anthropic\"}";
      // Sessions 3, 16, 29 and so on store the model with a modelID key instead of id.
      if (i % 13 == 3) model = "{\"modelID\":\"gpt-5\",\"providerID\":\"openai\"}";
      std::string slug = project.name + "-" + std::to_string(i);
      // The session row goes in last, once its token totals and end time are known; sessions 1,
      // 24, 47 and so on get a null title.
      auto done = insert_row(
          *insert_session,
          {sql_text(session_id), sql_text("prj_" + std::to_string(project_index)), sql_text(slug),
           sql_text(project.path), i % 23 == 1 ? sql_null() : sql_text(title), sql_text(model),
           sql_int(static_cast<std::int64_t>(input_tokens)), sql_int(static_cast<std::int64_t>(output_tokens)),
           sql_int(setup.start_ms), sql_int(conversation.now_ms()),
           archived ? sql_int(conversation.now_ms()) : sql_null()});
      if (!done) return fail(done.error());
      if (!archived) {
        tally.sessions += 1;
        tally.messages += messages;
        tally.tool_calls += tool_calls;
      }
    }
  }
  // Runs after the statement block has closed; the finished file is then passed to count_file with
  // this agent's tally.
  auto finished = finish_database(*connection);
  if (!finished) return make_err(database.string() + ": " + finished.error());
  count_file(database, tally);
  return Unit{};
}

}  // namespace tamsel::bench
