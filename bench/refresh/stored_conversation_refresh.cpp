// stored_conversation_refresh: what a refresh that writes one agent's sessions
// again (the probe's source-level refresh after one Codex rollout changed)
// costs on a large index, where some Codex conversations were opened and
// stored whole. Builds in DIR an index of Claude Code sessions holding
// --messages messages in all (100 each) and --codex Codex threads stored as
// their previews, opens --opened of them whole (each with a rollout file in
// DIR that the stored conversation is tied to), then --runs times: one opened
// thread's rollout grows, and every Codex session is written again as its
// preview (replace_sessions_of_agents), the grown one's conversation dropped
// and the others kept. Only that write is timed; the grown thread is stored
// whole again between runs.
//
//   stored_conversation_refresh --dir DIR [--messages N] [--codex N]
//                               [--opened N] [--runs N]
//
// Prints one line: messages= codex= opened= runs= p50_ms= max_ms= kept=

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "models/models.h"
#include "persistent_index/conversation_reads.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/write.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kWholeMessages = 40;  // of each opened thread

models::ConversationMessage message(const std::string& id, std::size_t i) {
  models::ConversationMessage m;
  m.id = id;
  m.role = i % 2 ? models::MessageRole::Assistant : models::MessageRole::User;
  m.text = "message " + std::to_string(i) + " about the build, the parser and src/main.cpp";
  m.created_at = models::instant_from_stored_millis(1736900000000 + static_cast<std::int64_t>(i));
  return m;
}

models::AgentSession session(AgentKind agent, const std::string& id, const fs::path& source,
                             std::size_t messages) {
  models::AgentSession s;
  s.agent = agent;
  s.id = id;
  s.project_path = "/w/bench";
  s.title = "Session " + id;
  s.created_at = models::instant_from_stored_millis(1736900000000);
  s.updated_at = models::instant_from_stored_millis(1736900100000);
  s.source_path = source;
  for (std::size_t i = 0; i < messages; ++i)
    s.messages.push_back(message(id + ":" + std::to_string(i), i));
  s.message_count = static_cast<std::uint32_t>(messages);
  return s;
}

std::size_t number_after(int argc, char** argv, std::string_view flag, std::size_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == flag) return static_cast<std::size_t>(std::strtoull(argv[i + 1], nullptr, 10));
  return fallback;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "stored_conversation_refresh: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--dir") dir = argv[i + 1];
  if (dir.empty())
    return fail("usage: --dir DIR [--messages N] [--codex N] [--opened N] [--runs N]");
  const std::size_t messages = number_after(argc, argv, "--messages", 200000);
  const std::size_t codex = std::max<std::size_t>(1, number_after(argc, argv, "--codex", 1000));
  const std::size_t opened =
      std::clamp<std::size_t>(number_after(argc, argv, "--opened", 20), 1, codex);
  const std::size_t runs = std::max<std::size_t>(1, number_after(argc, argv, "--runs", 10));
  fs::create_directories(dir);
  const fs::path index = dir / "index.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(index.string() + suffix));

  std::vector<models::AgentSession> sessions, previews;
  for (std::size_t i = 0; i * 100 < messages; ++i)
    sessions.push_back(session(AgentKind::ClaudeCode, "c-" + std::to_string(i),
                               dir / ("c-" + std::to_string(i) + ".jsonl"), 100));
  for (std::size_t i = 0; i < codex; ++i) {
    const std::string id = "t-" + std::to_string(i);
    previews.push_back(session(AgentKind::Codex, id, dir / ("rollout-" + id + ".jsonl"), 1));
    sessions.push_back(previews.back());
  }
  if (auto written = persistent_index::write_index(index, sessions); !written.ok())
    return fail(written.error().message);

  // One opened thread, stored whole and tied to its rollout as it is now.
  auto open_whole = [&](std::size_t i) -> bool {
    const auto& preview = previews[i];
    const fs::path rollout = *preview.source_path;
    std::ofstream(rollout, std::ios::app) << "{}\n";
    persistent_index::ConversationRead read;
    read.updated_at_ms = static_cast<std::int64_t>(models::to_millis(preview.updated_at));
    read.files = persistent_index::file_states({rollout});
    const auto whole = session(AgentKind::Codex, preview.id, rollout, kWholeMessages).messages;
    auto stored = persistent_index::replace_indexed_messages(index, AgentKind::Codex, preview.id,
                                                             whole, &read);
    return stored.ok() && *stored == whole.size();
  };
  for (std::size_t i = 0; i < opened; ++i)
    if (!open_whole(i)) return fail("could not store a whole conversation");

  std::vector<double> times;
  std::size_t kept = 0;
  for (std::size_t run = 0; run < runs; ++run) {
    const std::size_t grown = run % opened;
    std::ofstream(*previews[grown].source_path, std::ios::app) << "{\"more\":1}\n";
    const auto start = Clock::now();
    auto written =
        persistent_index::replace_sessions_of_agents(index, {AgentKind::Codex}, previews);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!written.ok()) return fail(written.error().message);
    kept = (written->messages - codex) / (kWholeMessages - 1);
    if (!open_whole(grown)) return fail("could not store a whole conversation again");
  }
  std::sort(times.begin(), times.end());
  std::printf("messages=%zu codex=%zu opened=%zu runs=%zu p50_ms=%.1f max_ms=%.1f kept=%zu\n",
              messages, codex, opened, runs, times[times.size() / 2], times.back(), kept);
  return 0;
}
