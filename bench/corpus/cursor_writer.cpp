// Cursor keeps three stores, all of which the reader takes in when the
// default workspace storage folder is read:
// - per workspace, <Cursor's user folder>/workspaceStorage/
//   <hash>/state.vscdb (an ItemTable of JSON values: AI generations and
//   composers) beside workspace.json naming the folder as a file:// URI;
// - the agent's transcripts, .cursor/projects/<encoded path>/agent-transcripts/
//   <composer>.jsonl, with context-usage canvases beside them;
// - the agent's chat stores, .cursor/chats/<group>/<composer>/store.db (a hex
//   encoded meta row and JSON or binary blobs);
// plus the global state database holding composer headers.

#include <string>
#include <vector>

#include "corpus/conversation.h"
#include "corpus/json_text.h"
#include "corpus/writer_support.h"
#include "cursor/locations.h"
#include "sources/sources.h"

namespace tamsel::bench {

namespace {

// Per-workspace and global databases share this schema; a second insert with the same key replaces
// the earlier row instead of failing.
constexpr std::string_view kItemTableSchema =
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
    "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);";
// ?1 is the key and ?2 the value; insert_item binds both as text.
constexpr std::string_view kItemInsert = "INSERT INTO ItemTable (key, value) VALUES (?1, ?2)";
// meta gets one row keyed '0' holding hex-encoded JSON; blobs holds message JSON and filler binary
// rows under random 64-digit hex ids.
constexpr std::string_view kChatSchema =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE blobs (id TEXT PRIMARY KEY, data BLOB);";

// Maps the shared ToolKind to the tool name used in both transcripts and chat stores; the return
// after the switch covers any value outside the four cases by falling back to the shell name.
std::string_view cursor_tool(ToolKind tool) {
  switch (tool) {
    case ToolKind::Shell: return "run_terminal_cmd";
    case ToolKind::Edit: return "edit_file";
    case ToolKind::Read: return "read_file";
    case ToolKind::Search: return "grep_search";
  }
  return "run_terminal_cmd";
}

// Resolved under the generated home, so workspaceStorage and globalStorage both land inside the
// corpus.
std::filesystem::path user_folder(const CorpusContext& ctx) {
  return sources::join_relative(ctx.home(), cursor::kCursorUserRelativeDir);
}

// A stable 32-digit hex name for a text, like Cursor's folder hashes.
std::string hex_name(std::string_view text, std::uint64_t salt) {
  // The salt is mixed into the start value, so the same project path gives different names for
  // workspace folders (salt w) and chat groups (salt 77); each byte is xored in and the product
  // wraps modulo 2^64, and the hash seeds an Rng, so equal text and salt always give the same 32
  // digits.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ salt;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
  Rng rng(h);
  std::string out;
  append_hex(rng, out, 32);
  return out;
}

// "fix it" becomes "<user_query>\nfix it\n</user_query>", with the tags on their own lines.
std::string user_query(std::string_view prompt) {
  std::string s = "<user_query>\n";
  s += prompt;
  s += "\n</user_query>";
  return s;
}

Status<> insert_item(db::SqliteStatement& insert, std::string_view key, std::string_view value,
                     const std::filesystem::path& path) {
  // The database path is prefixed to the error so a failure names the file it hit.
  auto done = insert_row(insert, {sql_text(key), sql_text(value)});
  if (!done) return make_err(path.string() + ": " + done.error());
  return Unit{};
}

// Writes one workspace folder per planned workspace, holding workspace.json and state.vscdb; only
// the database's listed generations and composers count as sessions.
Status<> write_workspaces(const CorpusContext& ctx, AgentTally& tally) {
  const CorpusPlan& plan = ctx.plan();
  std::string prompt;
  for (std::uint32_t w = 0; w < plan.cursor_workspaces; ++w) {
    // Stream 10 keeps workspace draws apart from transcripts (20, 21) and chats (30, 31), so one
    // part drawing more numbers does not shift another part's output.
    Rng rng(ctx.session_seed(AgentKind::Cursor, w, 10));
    const Project& project = pick_project(rng);
    SessionText text(rng, project);
    const std::filesystem::path folder =
        user_folder(ctx) / "workspaceStorage" / hex_name(project.path, w);
    // One workspace sits in a folder with a space, escaped in its URI.
    std::string uri = "file://" + project.path;
    // Only workspace 1 gets this fixed URI with an escaped space; its folder name is still hashed
    // from project.path, and the history entry below reuses the escaped URI.
    if (w == 1) uri = "file:///Users/dev/Client%20Work/" + project.name;
    auto wrote = write_whole_file(folder / "workspace.json", "{\n  \"folder\": \"" + uri + "\"\n}");
    if (!wrote) return wrote;
    count_file(folder / "workspace.json", tally);

    // Items are spread evenly, with the first remainder workspaces getting one extra: 10 items
    // over 3 workspaces gives 4, 3 and 3. The division sits inside the loop, so cursor_workspaces
    // is at least 1 there.
    const std::uint32_t items =
        plan.cursor_workspace_items / plan.cursor_workspaces + (w < plan.cursor_workspace_items % plan.cursor_workspaces ? 1 : 0);
    // Generations get the smaller half: 5 items gives 2 generations and 3 listed composers.
    const std::uint32_t generations = items / 2;
    const std::uint32_t composers = items - generations;
    // time only moves forward, by 1 minute to 3 days per entry, first through the generations and
    // then through the composers.
    std::int64_t time = ctx.session_start_ms(rng);

    // The two arrays are built in step, so a prompt appears at the same index in both; a comma
    // goes before each element after the first.
    std::string gens = "[";
    std::string prompts = "[";
    for (std::uint32_t g = 0; g < generations; ++g) {
      time += rng.between(60'000, 3 * 86'400'000);
      prompt.clear();
      text.prompt(prompt);
      if (g) {
        gens.push_back(',');
        prompts.push_back(',');
      }
      gens += "{";
      append_json_number(gens, "unixMs", time);
      gens.push_back(',');
      append_json_field(gens, "generationUUID", uuid(rng));
      gens += ",\"type\":\"composer\",";
      append_json_field(gens, "textDescription", prompt);
      gens += "}";
      prompts += "{";
      append_json_field(prompts, "text", prompt);
      prompts += ",\"commandType\":4}";
    }
    gens += "]";
    prompts += "]";

    std::string composer_data = "{\"allComposers\":[";
    std::string selected;
    // Runs composers + 1 times; the last pass writes the archived one, e.g. composers = 3 lists c
    // = 0..2 and archives c = 3.
    for (std::uint32_t c = 0; c <= composers; ++c) {
      // One extra composer per workspace is archived and so not listed.
      const bool archived = c == composers;
      time += rng.between(60'000, 3 * 86'400'000);
      prompt.clear();
      text.prompt(prompt);
      const std::string id = uuid(rng);
      if (c) composer_data.push_back(',');
      composer_data += "{\"type\":\"head\",";
      append_json_field(composer_data, "composerId", id);
      // Composers 9, 19, 29 and so on get no name field; the rest get the prompt's first line, cut
      // to 48 characters.
      if (c % 10 != 9) {
        composer_data.push_back(',');
        append_json_field(composer_data, "name", first_line_of(prompt, 48));
      }
      composer_data.push_back(',');
      // lastUpdatedAt lands 10 s to about 67 minutes after createdAt without advancing time.
      append_json_number(composer_data, "lastUpdatedAt", time + rng.between(10'000, 4'000'000));
      composer_data.push_back(',');
      append_json_number(composer_data, "createdAt", time);
      composer_data += ",\"unifiedMode\":\"agent\",\"forceMode\":\"edit\",\"hasUnreadMessages\":false,";
      append_json_number(composer_data, "totalLinesAdded", rng.between(0, 400));
      composer_data.push_back(',');
      append_json_number(composer_data, "totalLinesRemoved", rng.between(0, 200));
      composer_data.push_back(',');
      append_json_field(composer_data, "subtitle", std::string("Edited ") + std::string(text.file()));
      composer_data += archived ? ",\"isArchived\":true}" : ",\"isArchived\":false}";
      // Selects up to the first three unarchived composers: with composers = 2, c = 2 is archived,
      // so only two ids are selected.
      if (!archived && c < 3) {
        if (!selected.empty()) selected.push_back(',');
        append_json_string(selected, id);
      }
    }
    composer_data += "],\"selectedComposerIds\":[" + selected + "],\"hasMigratedComposerData\":true}";

    const std::filesystem::path database = folder / "state.vscdb";
    auto connection = create_database(database, kItemTableSchema);
    if (!connection) return make_err(connection.error());
    {
      auto insert = connection->prepare(kItemInsert);
      if (!insert) return make_err(insert.error().message);
      const std::string history = "[{\"editor\":{\"resource\":\"" + uri + "/README.md\"}}]";
      // These views point into strings that outlive the insert loop.
      const std::pair<std::string_view, std::string_view> items_to_store[] = {
          {"aiService.generations", gens},
          {"aiService.prompts", prompts},
          {"composer.composerData", composer_data},
          {"workbench.panel.markers.hidden", "true"},
          {"history.entries", history},
      };
      for (const auto& [key, value] : items_to_store) {
        auto done = insert_item(*insert, key, value, database);
        if (!done) return done;
      }
    }
    auto finished = finish_database(*connection);
    if (!finished) return make_err(database.string() + ": " + finished.error());
    count_file(database, tally);
    // Each generation and listed composer adds one session, one message and one turn; the archived
    // composer adds nothing.
    tally.sessions += generations + composers;
    tally.messages += generations + composers;
    tally.turns += generations + composers;
  }
  return Unit{};
}

// One JSON message of the agent's transcripts and chat stores; false for a
// turn the reader joins to one it already shows (a tool's result joins its
// call). Transcripts write Anthropic's blocks, chat stores the AI SDK's; an
// agent's note carries the model's thinking, which no reader shows.
bool agent_message_json(const Turn& turn, bool chat, std::string& out) {
  // out is cleared first, so callers can reuse one buffer across turns.
  out.clear();
  switch (turn.kind) {
    case TurnKind::UserPrompt:
      out = "{\"role\":\"user\",";
      if (chat) {
        append_json_field(out, "content", user_query(turn.text));
      } else {
        out += "\"message\":{\"content\":[{\"type\":\"text\",";
        append_json_field(out, "text", user_query(turn.text));
        out += "}]}";
      }
      break;
    case TurnKind::AssistantNote:
    case TurnKind::AssistantAnswer:
      out = chat ? "{\"role\":\"assistant\",\"content\":["
                 : "{\"role\":\"assistant\",\"message\":{\"content\":[";
      // A note carries a fixed reasoning block (chat) or thinking block (transcript) ahead of its
      // text.
      if (turn.kind == TurnKind::AssistantNote)
        out += chat ? "{\"type\":\"reasoning\",\"text\":\"Checking the failing path first.\"},"
                    : "{\"type\":\"thinking\",\"thinking\":\"Checking the failing path first.\"},";
      out += "{\"type\":\"text\",";
      append_json_field(out, "text", turn.text);
      out += chat ? "}]" : "}]}";
      break;
    case TurnKind::ToolCall:
      out = chat ? "{\"role\":\"assistant\",\"content\":[{\"type\":\"tool-call\","
                 : "{\"role\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",";
      // Chat stores use toolCallId, toolName and args; transcripts use id, name and input.
      append_json_field(out, chat ? "toolCallId" : "id", turn.call_id);
      out.push_back(',');
      append_json_field(out, chat ? "toolName" : "name", cursor_tool(turn.tool));
      out += chat ? ",\"args\":{" : ",\"input\":{";
      // Shell calls put their input under "command", all other tools under "target".
      append_json_field(out, turn.tool == ToolKind::Shell ? "command" : "target", turn.input);
      out += chat ? "}}]" : "}}]}";
      break;
    case TurnKind::ToolResult:
      out = "{\"role\":\"tool\",";
      if (chat) {
        out += "\"content\":[{\"type\":\"tool-result\",";
        append_json_field(out, "toolCallId", turn.call_id);
        out.push_back(',');
        append_json_field(out, "toolName", cursor_tool(turn.tool));
        out.push_back(',');
        append_json_field(out, "result", turn.text);
        out += "}]";
      } else {
        out += "\"message\":{\"content\":[{\"type\":\"tool_result\",";
        append_json_field(out, "tool_use_id", turn.call_id);
        out.push_back(',');
        append_json_field(out, "toolName", cursor_tool(turn.tool));
        out.push_back(',');
        append_json_field(out, "text", turn.text);
        out += "}]}";
      }
      break;
  }
  // Only chat messages carry createdAt; transcript lines have no timestamp.
  if (chat) {
    out.push_back(',');
    append_json_number(out, "createdAt", turn.time_ms);
  }
  out += "}";
  // Only tool results return false, so a session's message count is its turns minus its results.
  return turn.kind != TurnKind::ToolResult;
}

// Writes one transcript file per planned transcript, plus occasional sub-agent files and
// context-usage canvases beside them.
Status<> write_transcripts(const CorpusContext& ctx, AgentTally& tally) {
  std::string line;
  Turn turn;
  for (std::uint32_t t = 0; t < ctx.plan().cursor_transcripts; ++t) {
    // Stream 20 drives layout choices and 21 drives the conversation, so the turn content does not
    // depend on how many layout draws come before it.
    Rng rng(ctx.session_seed(AgentKind::Cursor, t, 20));
    const Project& project = pick_project(rng);
    const std::string stem = uuid(rng);
    const std::filesystem::path project_dir =
        ctx.home() / ".cursor" / "projects" / encode_path(project.path.substr(1), "-");
    const std::filesystem::path transcripts = project_dir / "agent-transcripts";
    auto sink = FileSink::create(transcripts / (stem + ".jsonl"));
    if (!sink) return make_err(sink.error());
    ConversationSetup setup;
    setup.seed = ctx.session_seed(AgentKind::Cursor, t, 21);
    setup.turns = session_turns(rng, kLightMeanTurns);
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    Conversation conversation(setup);
    std::uint64_t messages = 0;
    // Every turn becomes a line, tool results included, and each one counts as a turn.
    while (conversation.next(turn)) {
      tally.turns += 1;
      if (agent_message_json(turn, false, line)) ++messages;
      if (turn.kind == TurnKind::ToolCall) ++tally.tool_calls;
      sink->write_line(line);
    }
    // A close failure aborts the whole writer before this session is counted.
    auto closed = close_counted(*sink, tally);
    if (!closed) return closed;
    tally.sessions += 1;
    tally.messages += messages;

    // Transcripts 1, 9, 17 and so on get a two-line sub-agent file; it adds no sessions or
    // messages.
    if (t % 8 == 1) {
      // Sub-agent transcripts sit in a "subagents" folder and are never read.
      auto sub = FileSink::create(transcripts / stem / "subagents" / (uuid(rng) + ".jsonl"));
      if (!sub) return make_err(sub.error());
      sub->write_line("{\"role\":\"user\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Explore the repository layout\"}]}}");
      sub->write_line("{\"role\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"The sources live under src/.\"}]}}");
      auto done = close_counted(*sub, tally);
      if (!done) return done;
    }
    // Transcripts 0, 3, 6 and so on get a canvas with 4,000 to 190,000 tokens against a fixed
    // 200,000 window; its draw comes after any sub-agent uuid, so that branch shifts the value
    // drawn.
    if (t % 3 == 0) {
      std::string usage = "{";
      append_json_field(usage, "composerId", stem);
      usage.push_back(',');
      append_json_number(usage, "totalTokensUsed", rng.between(4'000, 190'000));
      usage += ",\"contextWindowSize\":200000}";
      const auto path = project_dir / "canvases" / ("context-usage-" + stem + ".canvas.data.json");
      auto done = write_whole_file(path, usage);
      if (!done) return done;
      count_file(path, tally);
    }
  }
  return Unit{};
}

// Writes one chat store per planned chat, and appends a header for each even-numbered chat to
// headers for the global database.
Status<> write_chats(const CorpusContext& ctx, AgentTally& tally, std::string& headers) {
  std::string message;
  std::string blob;
  Turn turn;
  for (std::uint32_t c = 0; c < ctx.plan().cursor_chats; ++c) {
    Rng rng(ctx.session_seed(AgentKind::Cursor, c, 30));
    const Project& project = pick_project(rng);
    const std::string chat = uuid(rng);
    const std::filesystem::path store =
        ctx.home() / ".cursor" / "chats" / hex_name(project.path, 77) / chat / "store.db";
    ConversationSetup setup;
    setup.seed = ctx.session_seed(AgentKind::Cursor, c, 31);
    setup.turns = session_turns(rng, kLightMeanTurns);
    setup.project = &project;
    setup.start_ms = ctx.session_start_ms(rng);
    Conversation conversation(setup);

    auto connection = create_database(store, kChatSchema);
    if (!connection) return make_err(connection.error());
    std::uint64_t messages = 0;
    std::uint64_t tool_calls = 0;
    {
      std::string meta = "{";
      append_json_field(meta, "agentId", chat);
      meta += ",\"latestRootBlobId\":\"";
      append_hex(rng, meta, 64);
      meta += "\",";
      // Chats 1, 6, 11 and so on keep the name "New Agent"; the others get "Chat <c> about
      // <project>".
      append_json_field(meta, "name", c % 5 == 1 ? std::string("New Agent") : "Chat " + std::to_string(c) + " about " + project.name);
      meta += ",\"mode\":\"agent\",";
      append_json_number(meta, "createdAt", setup.start_ms);
      meta += ",\"lastUsedModel\":\"claude-4.5-sonnet\"}";
      std::string hex;
      // The finished meta JSON is stored as a hex string of its bytes, not as plain JSON.
      append_hex_bytes(hex, meta);
      auto meta_insert = connection->prepare("INSERT INTO meta (key, value) VALUES ('0', ?1)");
      if (!meta_insert) return make_err(meta_insert.error().message);
      auto done = insert_row(*meta_insert, {sql_text(hex)});
      if (!done) return make_err(store.string() + ": " + done.error());

      auto insert = connection->prepare("INSERT INTO blobs (id, data) VALUES (?1, ?2)");
      if (!insert) return make_err(insert.error().message);
      std::uint32_t n = 0;
      std::string id;
      // Each turn becomes one blob row under a fresh random id, stored as a blob rather than as
      // text.
      while (conversation.next(turn)) {
        tally.turns += 1;
        if (agent_message_json(turn, true, message)) ++messages;
        if (turn.kind == TurnKind::ToolCall) ++tool_calls;
        id.clear();
        append_hex(rng, id, 64);
        auto row = insert_row(*insert, {sql_text(id), sql_blob(message)});
        if (!row) return make_err(store.string() + ": " + row.error());
        // After every fifth message row (n = 5, 10, ...), one filler row is added: two fixed
        // bytes, then 96 bytes in the range 0x80 to 0xFF.
        if (++n % 5 == 0) {
          // Most of a real store's blobs are binary tree nodes, not messages.
          blob.assign("\x0a\x20", 2);
          for (int b = 0; b < 96; ++b) blob.push_back(static_cast<char>(0x80 | rng.below(128)));
          id.clear();
          append_hex(rng, id, 64);
          row = insert_row(*insert, {sql_text(id), sql_blob(blob)});
          if (!row) return make_err(store.string() + ": " + row.error());
        }
      }
    }
    auto finished = finish_database(*connection);
    if (!finished) return make_err(store.string() + ": " + finished.error());
    count_file(store, tally);
    // A store that ends up with no messages still counts as a file but not as a session.
    if (messages > 0) {
      tally.sessions += 1;
      tally.messages += messages;
      tally.tool_calls += tool_calls;
    }
    // Only even-numbered chats get a global header; odd ones have none.
    if (c % 2 == 0) {
      if (headers.size() > 1) headers.push_back(',');
      headers += "{\"type\":\"head\",";
      append_json_field(headers, "composerId", chat);
      headers += ",\"contextUsagePercent\":";
      // A draw of 42 gives the value 42.5, since the fraction is always ".5".
      headers += std::to_string(rng.between(1, 95));
      headers += ".5}";
    }
  }
  return Unit{};
}

}  // namespace

// The stages run in order (workspaces, transcripts, chats); the first failure skips the rest, and
// the global database is written last, using the headers gathered by write_chats.
Status<> write_cursor(const CorpusContext& ctx, CorpusSummary& summary) {
  AgentTally& tally = summary.of(AgentKind::Cursor);
  auto status = write_workspaces(ctx, tally);
  if (status) status = write_transcripts(ctx, tally);
  std::string headers = "{\"allComposers\":[";
  if (status) status = write_chats(ctx, tally, headers);
  if (!status) return status;
  // The headers array is closed only after write_chats has succeeded.
  headers += "]}";

  const std::filesystem::path global = user_folder(ctx) / "globalStorage" / "state.vscdb";
  auto connection = create_database(global, kItemTableSchema);
  if (!connection) return make_err(connection.error());
  {
    auto insert = connection->prepare(kItemInsert);
    if (!insert) return make_err(insert.error().message);
    // The privacy entry is written only if the headers insert succeeded.
    auto done = insert_item(*insert, "composer.composerHeaders", headers, global);
    if (done) done = insert_item(*insert, "cursorai/donotchange/privacyMode", "true", global);
    if (!done) return done;
  }
  auto finished = finish_database(*connection);
  if (!finished) return make_err(global.string() + ": " + finished.error());
  count_file(global, tally);
  return Unit{};
}

}  // namespace tamsel::bench
