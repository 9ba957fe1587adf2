// The forms droid keeps a session in, read live and from the index: nested
// totals (the session's own and those with its subagents), the older flat
// totals, a subagent's and a side chat's sessions, which are their caller's
// work, and droid's opening message of reminders, which is its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "fixture_tree.h"
#include "ok_run.h"
#include "probe_run.h"
#include "support/json_scan.h"
#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {
namespace factory_forms_test {

namespace fs = std::filesystem;
namespace js = json_scan;
using Args = std::vector<std::string>;

std::string start_line(const std::string& id, const std::string& extra = "") {
  return R"({"type":"session_start","id":")" + id + R"(","title":"","owner":"u","version":2)" +
         extra + "}\n";
}

std::string message_line(const std::string& id, const std::string& role, const std::string& text,
                         int second) {
  return R"({"type":"message","id":")" + id + R"(","timestamp":"2025-03-02T10:00:0)" +
         std::to_string(second) + R"(Z","message":{"role":")" + role +
         R"(","content":[{"type":"text","text":")" + text + R"("}]}})" + "\n";
}

// droid's first user message: its reminders, no word of the user's.
const std::string kReminders =
    R"(<system-reminder>\nDeferred tools:\nWebSearch\n</system-reminder>)";

std::string conversation(const std::string& id, const std::string& request) {
  return message_line("context-" + id, "user", kReminders, 1) +
         message_line(id + "-u", "user", request, 2) +
         message_line(id + "-a", "assistant", "Done with " + request, 3);
}

struct Row {
  const char* id;
  const char* title;
  std::uint64_t input, output, cache_read, cache_creation, messages;
};

// What each listed session shows; the subagents' and side chats' files are
// listed nowhere.
const Row kRows[] = {
    // inclusiveTokenUsage: its own calls (100/20) and the subagent's total
    // (30/9) droid folded in, with the side chat's (7/2) and the side chat's
    // own side chat's (4/1), which droid folds nowhere; a side chat never
    // asked holds its caller's totals, not its own; lastCallTokenUsage is
    // one call's.
    {"nested", "total the ledger", 141, 32, 10, 6, 3},
    // tokenUsage alone: the session's own.
    {"own", "sort the ledger", 50, 5, 1, 2, 3},
    // Older droid: flat top-level counts.
    {"flat", "round the ledger", 40, 4, 0, 0, 3},
    // Inclusive totals emptied or behind the session's own: its own.
    {"stale", "weigh the ledger", 60, 6, 3, 0, 3},
    // A fork of "nested" droid has not opened yet: its settings are a copy
    // of the source's without the own totals; it has spent nothing.
    {"fork", "total the ledger", 0, 0, 0, 0, 3},
    // "/compact" moved "draft" on into "successor", whose totals start from
    // draft's own (20/2): it spent 5/1 after them. A fork of the successor
    // starts from nothing and keeps its own.
    {"draft", "draft the ledger", 20, 2, 0, 0, 3},
    {"successor", "finish the ledger", 5, 1, 0, 0, 3},
    {"refork", "finish the ledger", 9, 1, 0, 0, 3},
};

// droid forks a session with a copy of its settings less "tokenUsage", and
// zeroes the totals when it first opens the fork.
std::string fork_of_nested(const std::string& tags) {
  return R"({"model":"custom:m","tags":[)" + tags + "],"
    R"("childInclusiveTokenUsageBySessionId":{"sub":{"inputTokens":30,"outputTokens":9}},)"
    R"("inclusiveTokenUsage":{"inputTokens":130,"outputTokens":29,"cacheCreationTokens":6,"cacheReadTokens":9}})";
}

void write_home(const testing::TempHome& home) {
  const std::string sessions = ".factory/sessions/";
  home.write(sessions + "-w-nested/nested.jsonl",
             start_line("nested", R"(,"cwd":"/w/nested")") + conversation("nested", "total the ledger"));
  home.write(sessions + "-w-nested/nested.settings.json",
             R"({"model":"custom:m","tags":[{"name":"exec"}],)"
             R"("tokenUsage":{"inputTokens":100,"outputTokens":20,"cacheCreationTokens":5,"cacheReadTokens":7,"thinkingTokens":3},)"
             R"("childInclusiveTokenUsageBySessionId":{"sub":{"inputTokens":30,"outputTokens":9,"cacheCreationTokens":1,"cacheReadTokens":2,"thinkingTokens":0}},)"
             R"("inclusiveTokenUsage":{"inputTokens":130,"outputTokens":29,"cacheCreationTokens":6,"cacheReadTokens":9,"thinkingTokens":3},)"
             R"("lastCallTokenUsage":{"inputTokens":999,"outputTokens":999,"cacheReadTokens":999}})");
  // The Task subagent it ran: its start names the caller and the call.
  home.write(sessions + "-w-nested/sub.jsonl",
             start_line("sub", R"(,"cwd":"/w/nested","callingSessionId":"nested","callingToolUseId":"toolu_1")") +
                 conversation("sub", "count the entries"));
  home.write(sessions + "-w-nested/sub.settings.json",
             R"({"tags":[{"name":"subagent","metadata":{"callingSessionId":"nested","callingToolUseId":"toolu_1"}}],)"
             R"("tokenUsage":{"inputTokens":30,"outputTokens":9,"cacheCreationTokens":1,"cacheReadTokens":2},)"
             R"("inclusiveTokenUsage":{"inputTokens":30,"outputTokens":9,"cacheCreationTokens":1,"cacheReadTokens":2}})");
  // A subagent droid marks only by its settings' tag.
  home.write(sessions + "-w-nested/tagged.jsonl",
             start_line("tagged", R"(,"cwd":"/w/nested")") + conversation("tagged", "check the totals"));
  home.write(sessions + "-w-nested/tagged.settings.json",
             R"({"tags":[{"name":"subagent"}],"tokenUsage":{"inputTokens":11,"outputTokens":1}})");
  // A side chat (/btw), in droid's own folder for them, with and without
  // the caller named.
  home.write(sessions + "btw/side.jsonl",
             start_line("side", R"(,"cwd":"/w/nested","callingSessionId":"nested","callingToolUseId":"toolu_2")") +
                 conversation("side", "what is a ledger"));
  home.write(sessions + "btw/side.settings.json",
             R"({"tags":[{"name":"btw-fork"}],"tokenUsage":{"inputTokens":7,"outputTokens":2,"cacheReadTokens":1}})");
  // A side chat asked beside that side chat, and one droid wrote but never
  // opened: its settings are its caller's, less the own totals.
  home.write(sessions + "btw/side3.jsonl",
             start_line("side3", R"(,"cwd":"/w/nested","callingSessionId":"side")") +
                 conversation("side3", "and a ledger's ledger"));
  home.write(sessions + "btw/side3.settings.json",
             R"({"tags":[{"name":"btw-fork"}],"tokenUsage":{"inputTokens":4,"outputTokens":1}})");
  home.write(sessions + "btw/unasked.jsonl",
             start_line("unasked", R"(,"cwd":"/w/nested","callingSessionId":"nested")") +
                 conversation("unasked", "is it done"));
  home.write(sessions + "btw/unasked.settings.json",
             fork_of_nested(R"({"name":"exec"},{"name":"btw-fork"})"));
  home.write(sessions + "-w-nested/fork.jsonl",
             start_line("fork", R"(,"cwd":"/w/nested","parent":"nested","forkedAtMessageId":"nested-a")") +
                 conversation("fork", "total the ledger"));
  home.write(sessions + "-w-nested/fork.settings.json", fork_of_nested(R"({"name":"exec"})"));
  home.write(sessions + "-w-stale/stale.jsonl",
             start_line("stale", R"(,"cwd":"/w/stale")") + conversation("stale", "weigh the ledger"));
  home.write(sessions + "-w-stale/stale.settings.json",
             R"({"tokenUsage":{"inputTokens":60,"outputTokens":6,"cacheReadTokens":3},)"
             R"("inclusiveTokenUsage":{"inputTokens":0,"cacheReadTokens":3}})");
  home.write(sessions + "-w-draft/draft.jsonl",
             start_line("draft", R"(,"cwd":"/w/draft")") + conversation("draft", "draft the ledger"));
  home.write(sessions + "-w-draft/draft.settings.json",
             R"({"tokenUsage":{"inputTokens":20,"outputTokens":2},"inclusiveTokenUsage":{"inputTokens":20,"outputTokens":2}})");
  const std::string summary =
      R"({"type":"compaction_state","id":"c1","summaryText":"Drafted.","removedCount":3})" "\n";
  home.write(sessions + "-w-final/successor.jsonl",
             start_line("successor", R"(,"parent":"draft","cwd":"/w/final")") + summary +
                 conversation("successor", "finish the ledger"));
  home.write(sessions + "-w-final/successor.settings.json",
             R"({"tokenUsage":{"inputTokens":25,"outputTokens":3},"inclusiveTokenUsage":{"inputTokens":25,"outputTokens":3}})");
  home.write(sessions + "-w-final/refork.jsonl",
             start_line("refork", R"(,"parent":"successor","forkedAtMessageId":"successor-a","cwd":"/w/final")") +
                 summary + conversation("refork", "finish the ledger"));
  home.write(sessions + "-w-final/refork.settings.json",
             R"({"tokenUsage":{"inputTokens":9,"outputTokens":1},"inclusiveTokenUsage":{"inputTokens":9,"outputTokens":1}})");
  home.write(sessions + "btw/side2.jsonl",
             start_line("side2", R"(,"cwd":"/w/nested")") + conversation("side2", "and a journal"));
  home.write(sessions + "btw/side2.settings.json",
             R"({"tags":[{"name":"btw-fork"}],"tokenUsage":{"inputTokens":13,"outputTokens":2}})");

  home.write(sessions + "-w-own/own.jsonl",
             start_line("own", R"(,"cwd":"/w/own")") + conversation("own", "sort the ledger"));
  home.write(sessions + "-w-own/own.settings.json",
             R"({"tokenUsage":{"inputTokens":50,"outputTokens":5,"cacheCreationTokens":2,"cacheReadTokens":1}})");
  home.write(sessions + "-w-flat/flat.jsonl",
             start_line("flat", R"(,"cwd":"/w/flat")") + conversation("flat", "round the ledger"));
  home.write(sessions + "-w-flat/flat.settings.json",
             R"({"model":"claude-sonnet","inputTokens":40,"outputTokens":4})");
}

const std::string kIndexed = "indexed_sessions=" + std::to_string(std::size(kRows)) + " ";

struct FactoryForms : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";

  void SetUp() override {
    write_home(home);
    fixtures::age_tree(home.path());
  }

  std::string ok(Args args) {
    args.insert(args.begin(), {"--agent", "factory"});
    return fixtures::ok_run(args, index);
  }
};

TEST_F(FactoryForms, RowsStatsAndPagesAgreeLiveAndFromTheIndex) {
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with(kIndexed));
  std::uint64_t input = 0, output = 0;
  for (const Row& row : kRows) input += row.input, output += row.output;
  const std::string totals =
      "input_tokens=" + std::to_string(input) + " output_tokens=" + std::to_string(output);

  for (const Args& from : {Args{}, Args{"--from-index"}}) {
    SCOPED_TRACE(from.empty() ? "live" : "from the index");
    Args json = from;
    json.push_back("--json");
    const std::string listing = ok(json);
    std::vector<std::string> ids;
    for (auto listed : js::array_elements(listing))
      ids.push_back(js::string_member(listed, "id").value_or(""));
    EXPECT_EQ(ids.size(), std::size(kRows)) << listing;
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.id);
      std::string_view found;
      for (auto listed : js::array_elements(listing))
        if (js::string_member(listed, "id") == row.id) found = listed;
      ASSERT_FALSE(found.empty()) << listing;
      EXPECT_EQ(js::string_member(found, "title"), row.title);
      EXPECT_EQ(js::u64_member(found, "inputTokens"), row.input);
      EXPECT_EQ(js::u64_member(found, "outputTokens"), row.output);
      EXPECT_EQ(js::u64_member(found, "cacheReadTokens"), row.cache_read);
      EXPECT_EQ(js::u64_member(found, "cacheCreationTokens"), row.cache_creation);
      EXPECT_EQ(js::u64_member(found, "messageCount"), row.messages);
      if (!from.empty()) {
        const std::string summary = js::string_member(found, "summary").value_or("");
        EXPECT_EQ(summary.substr(0, summary.find('\n')), std::string("Task: ") + row.title);
      }

      // The reminders are the agent's, the request the user's.
      Args page = {"--session", row.id, "--json"};
      page.insert(page.end(), from.begin(), from.end());
      std::vector<std::string> roles;
      const std::string messages = ok(page);
      for (auto message : js::array_elements(messages))
        roles.push_back(js::string_member(message, "role").value_or(""));
      EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant"}));
    }
    Args stats = from;
    stats.push_back("--stats");
    const std::string shown = ok(stats);
    EXPECT_NE(shown.find("sessions=" + std::to_string(std::size(kRows)) + " "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(totals), std::string::npos) << shown;
  }
}

TEST_F(FactoryForms, AChangedSideChatChangesItsCallersIndexedRow) {
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with(kIndexed));
  home.write(".factory/sessions/btw/side.settings.json",
             R"({"tags":[{"name":"btw-fork"}],"tokenUsage":{"inputTokens":27,"outputTokens":2,"cacheReadTokens":1}})");
  fixtures::age_tree(home.path());
  EXPECT_TRUE(ok({"--refresh-index"}).starts_with(kIndexed));
  const std::string listing = ok({"--from-index", "--json"});
  bool found = false;
  for (auto listed : js::array_elements(listing)) {
    if (js::string_member(listed, "id") != "nested") continue;
    found = true;
    EXPECT_EQ(js::u64_member(listed, "inputTokens"), 161u);
  }
  EXPECT_TRUE(found) << listing;
}

}  // namespace factory_forms_test
}  // namespace
}  // namespace tamsel::tamsel_probe

