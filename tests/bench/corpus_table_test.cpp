// Every session of a generated history of all seven agents (context blocks,
// patches, tool calls of several kinds, escaped JSON, several scripts) reads
// the same before it is opened and after: the row the index lists (as the
// app's store and the probe's --from-index read it), the probe's
// --session from the index and live, and the row once the session has been
// opened as the app opens it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bridge/operations.h"
#include "corpus/corpus.h"
#include "db/sqlite.h"
#include "export/records_json.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rows.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::bench {
namespace {

namespace fs = std::filesystem;

// The table runs the real probe; a build without it has no table.
#ifdef TAMSEL_PROBE_BINARY
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The probe's standard output; its exit status must be 0.
std::string probe(const std::vector<std::string>& args) {
  std::string command = quoted(TAMSEL_PROBE_BINARY);
  for (const auto& arg : args) command += " " + quoted(arg);
  command += " 2>/dev/null";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "could not start " << command;
    return out;
  }
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string probe_agent(AgentKind agent) {
  switch (agent) {
    case AgentKind::ClaudeCode:
      return "claude";
    case AgentKind::Codex:
      return "codex";
    case AgentKind::Cursor:
      return "cursor";
    case AgentKind::OpenCode:
      return "opencode";
    case AgentKind::Amp:
      return "amp";
    case AgentKind::Factory:
      return "factory";
    case AgentKind::PiAgent:
      return "piAgent";
  }
  return "";
}

// The line of a digest that starts with `label` ("" when none).
std::string line_of(const std::string& summary, std::string_view label) {
  std::size_t at = 0;
  while (at <= summary.size()) {
    const std::size_t end = std::min(summary.find('\n', at), summary.size());
    if (std::string_view(summary).substr(at, end - at).starts_with(label))
      return summary.substr(at, end - at);
    at = end + 1;
  }
  return "";
}

// What a session shows in one place.
struct Figures {
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::string task;
  std::string files;
  std::string caption;
  bool operator==(const Figures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << f.messages << " messages, " << f.tool_calls << " tool calls, [" << f.task << "] ["
             << f.files << "]";
}

Figures figures(std::uint64_t messages, std::uint64_t tool_calls, const std::string& summary) {
  return {messages, tool_calls, line_of(summary, "Task: "), line_of(summary, "Files ("), summary};
}

// The row of an index read, as the store and the probe's --from-index show it.
Figures row_figures(const models::AgentSession& s) {
  return figures(s.message_count, s.tool_call_count,
                 s.messages.empty() ? std::string() : s.messages.front().text);
}

std::map<std::pair<AgentKind, std::string>, models::AgentSession> by_key(
    std::vector<models::AgentSession> sessions) {
  std::map<std::pair<AgentKind, std::string>, models::AgentSession> out;
  for (auto& s : sessions) out.emplace(std::pair(s.agent, s.id), std::move(s));
  return out;
}

TEST(CorpusTable, EverySessionReadsTheSameBeforeItIsOpenedAndAfter) {
  testing::TempHome home;
  CorpusOptions options;
  options.home = home.path();
  options.seed = 17;
  options.scale = 0.01;
  ASSERT_TRUE(generate_corpus(options).ok());
  // Aged, so no reader takes a file for one still being written.
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    if (entry.is_regular_file()) testing::set_mtime(entry.path(), 1736935200);
  const fs::path index = home.path() / "index.sqlite";
  testing::ScopedEnv index_env("TAMSEL_INDEX_PATH", index.string());

  probe({"--refresh-index", "--index-path", index.string()});
  auto listed = persistent_index::read_index(index);
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  {
    // An index an earlier build wrote counted a preview as one message: the
    // next refresh derives its rows again and counts them whole.
    auto earlier = db::SqliteConnection::open(index, db::kOpenReadWrite);
    ASSERT_TRUE(earlier.ok());
    ASSERT_TRUE(earlier
                    ->execute("UPDATE sessions SET message_count = 1, summary = 'Task: preview' "
                              "WHERE agent IN ('" +
                              std::string(slug(AgentKind::Codex)) + "', '" +
                              std::string(slug(AgentKind::OpenCode)) +
                              "'); UPDATE metadata SET value = '3' WHERE key = 'row_rules';")
                    .ok());
  }
  probe({"--refresh-index", "--index-path", index.string()});
  auto upgraded = persistent_index::read_index(index);
  ASSERT_TRUE(upgraded.ok()) << upgraded.error().message;
  EXPECT_TRUE(export_::sessions_to_json(*upgraded) == export_::sessions_to_json(*listed))
      << "the rows after the upgrade differ";
  // The probe's --from-index lists what the store reads, figure for figure.
  EXPECT_EQ(probe({"--from-index", "--json", "--index-path", index.string()}),
            export_::sessions_to_json(*listed) + "\n");

  std::map<AgentKind, int> sessions_of;
  for (const models::AgentSession& before : *listed) {
    const std::string agent = probe_agent(before.agent);
    SCOPED_TRACE(agent + " " + before.id);
    ++sessions_of[before.agent];
    const Figures shown = row_figures(before);
    const std::string count = "messages=" + std::to_string(shown.messages) + "\n";
    EXPECT_EQ(probe({"--session", before.id, "--agent", agent}), count) << "live";
    EXPECT_EQ(probe({"--session", before.id, "--agent", agent, "--from-index", "--index-path",
                     index.string()}),
              count)
        << "from the index";

    // Opened as the app opens it: what the store counts of the conversation
    // it shows, and the row the index lists afterwards.
    (void)bridge::tamsel_load_messages_json(slug(before.agent), before.id);
    auto stored = persistent_index::read_indexed_messages_page(index, before.agent, before.id, 0,
                                                               std::nullopt);
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    const auto whole = persistent_index::conversation_figures(*stored, before.project_path);
    EXPECT_EQ(figures(whole.message_count, whole.tool_call_count, whole.summary), shown)
        << "opened";
    // The row's file count is the Files tab's, before opening and after.
    std::vector<persistent_index::MessageWords> words;
    for (const auto& m : *stored)
      words.push_back({m.role, m.text, m.tool_name ? *m.tool_name : std::string_view()});
    EXPECT_EQ(persistent_index::summary_file_count(shown.caption).value_or(0),
              persistent_index::file_mentions(words, before.project_path).size())
        << "the Files tab";
    auto again = persistent_index::read_index(index);
    ASSERT_TRUE(again.ok()) << again.error().message;
    const auto after = by_key(std::move(again).value());
    const auto row = after.find({before.agent, before.id});
    ASSERT_NE(row, after.end());
    EXPECT_EQ(row_figures(row->second), shown) << "listed after opening";
  }
  EXPECT_EQ(sessions_of.size(), std::size(kAllAgents));
}
#endif

}  // namespace
}  // namespace tamsel::bench
