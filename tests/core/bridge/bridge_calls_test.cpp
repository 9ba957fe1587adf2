// The exported API functions end to end, under a temporary home and index.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bridge_api/buffers.h"
#include "core/bridge/bridge_test_support.h"
#include "support/test_support.h"
#include "tamsel_core_bridge.h"

namespace tamsel::bridge {
namespace {

using bridge_api::buffer_counts;
using tamsel::testing::ScopedEnv;
using tamsel::testing::TempDir;
using tamsel::testing::TempHome;
using testing::argument;
using testing::take_text;
namespace fs = std::filesystem;

// A reply text, with the status checked for success.
std::string reply(const std::function<CoreBuffer(CoreCallStatus*)>& call) {
  CoreCallStatus status{};
  const CoreBuffer buffer = call(&status);
  EXPECT_EQ(status.code, 0) << take_text(status.errorBuf);
  return take_text(buffer);
}

int8_t source_changes(std::string_view payload) {
  CoreCallStatus status{};
  const int8_t changed = tamsel_core_api_has_source_changes(argument(payload), &status);
  EXPECT_EQ(status.code, 0);
  return changed;
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class BridgeCalls : public ::testing::Test {
 protected:
  TempHome home;
  TempDir index_dir;
  fs::path index_path = index_dir.path() / "index.sqlite";
  ScopedEnv index_env{"TAMSEL_INDEX_PATH", index_path.string()};

  // One small Claude Code session, its projects folder dated in the past so
  // that any later entry moves its modification time.
  fs::path write_claude_fixture() {
    home.write(
        ".claude/projects/-w-demo/s1.jsonl",
        R"({"cwd":"/w/demo","sessionId":"s1","type":"user","message":{"role":"user","content":"Fix the build"},"uuid":"u1","timestamp":"2025-02-01T10:00:00Z"})"
        "\n"
        R"({"sessionId":"s1","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Done."}]},"uuid":"u2","timestamp":"2025-02-01T10:05:00Z"})"
        "\n");
    const fs::path projects = home.path() / ".claude/projects";
    tamsel::testing::set_mtime(projects, 1600000000);
    return projects;
  }

  std::string refresh(std::string_view payload) {
    return reply([&](CoreCallStatus* s) {
      return tamsel_core_api_refresh_index_json(argument(payload), nullptr, s);
    });
  }
};

TEST_F(BridgeCalls, VersionIsPlainTextWithStatusZero) {
  EXPECT_EQ(reply(tamsel_core_api_bridge_version), "0.1.0");
}

TEST_F(BridgeCalls, ABrokenArgumentIsAPanicAndIsStillReleased) {
  const auto before = buffer_counts();
  CoreBuffer query = argument("tool:Bash");
  query.len = query.capacity + 1;
  CoreCallStatus status{};
  const CoreBuffer result = tamsel_core_api_search_sessions_json(query, nullptr, &status);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(result.capacity, 0u);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status.errorBuf), "CoreBuffer length exceeds its capacity");
  const auto after = buffer_counts();
  EXPECT_EQ(after.made - before.made, after.released - before.released);
}

TEST_F(BridgeCalls, EveryArgumentBufferIsReleasedExactlyOnce) {
  write_claude_fixture();
  struct Case {
    const char* name;
    std::size_t arguments;
    std::function<CoreBuffer(CoreCallStatus*)> call;
  };
  const std::vector<Case> cases = {
      {"refresh", 1,
       [](CoreCallStatus* s) {
         return tamsel_core_api_refresh_index_json(argument("amp\t/x"), nullptr, s);
       }},
      {"current snapshots", 1,
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_current_source_snapshots_json(argument("amp\t/x"), s);
       }},
      {"search", 1,
       [](CoreCallStatus* s) {
         return tamsel_core_api_search_sessions_json(argument("build"), nullptr, s);
       }},
      {"page", 2,
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_messages_page_json(argument("claude"), argument("s1"), 0, 1,
                                                        s);
       }},
      {"messages", 2,
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_messages_json(argument("claude"), argument("s1"), s);
       }},
      {"messages, unknown slug", 2,
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_messages_json(argument("Claude"), argument("s1"), s);
       }},
      {"file edits", 2,
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_file_edits_json(argument("claude"), argument("s1"), s);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = buffer_counts();
    EXPECT_FALSE(reply(c.call).empty());
    const auto after = buffer_counts();
    // Arguments and the reply: every buffer made was released, none twice.
    EXPECT_EQ(after.made - before.made, c.arguments + 1);
    EXPECT_EQ(after.released - before.released, c.arguments + 1);
  }
  const auto before = buffer_counts();
  source_changes("amp\t/x");
  EXPECT_EQ(buffer_counts().released - before.released, 1u);
  const auto before_question = buffer_counts();
  CoreCallStatus status{};
  (void)tamsel_core_api_session_is_indexed(argument("claude"), argument("s1"), &status);
  EXPECT_EQ(buffer_counts().released - before_question.released, 2u);
}

TEST_F(BridgeCalls, RefreshAnswersTheSessionsAndTheChangeCheckSeesANewEntry) {
  const fs::path projects = write_claude_fixture();
  const std::string sessions = refresh("");
  // With the count they were read at.
  EXPECT_EQ(sessions.rfind(R"({"indexGeneration":)", 0), 0u) << sessions;
  EXPECT_EQ(count_of(sessions, R"("id":"s1")"), 1u) << sessions;
  // The answer is the index as reading it answers: summaries, not every
  // message the refresh read.
  EXPECT_EQ(sessions, reply(tamsel_core_api_load_sessions_json));
  EXPECT_EQ(source_changes(""), 0);

  const std::string current = reply([](CoreCallStatus* s) {
    return tamsel_core_api_load_current_source_snapshots_json(argument(""), s);
  });
  EXPECT_EQ(count_of(current, R"("isStale":true)"), 0u) << current;
  EXPECT_GT(count_of(current, R"("isStale":false)"), 0u) << current;

  // Only what the reader reads counts: a note beside the projects changes the
  // folder's time, not the source.
  home.write(".claude/projects/notes.txt", "a new entry in the projects folder");
  EXPECT_EQ(source_changes(""), 0);
  home.write(".claude/projects/-w-demo/s2.jsonl", "{}\n");
  EXPECT_EQ(source_changes(""), 1);
}

TEST_F(BridgeCalls, ARefreshWhereEverySourceFailsAnswersTheErrorObject) {
  const fs::path broken = home.write("broken/state.sqlite", "not a database");
  const std::string answer = refresh("codex\t" + broken.string());
  EXPECT_EQ(answer.rfind(R"({"error":"Codex source failed at )" + broken.string() + ": ", 0), 0u)
      << answer;
  EXPECT_EQ(answer.substr(answer.size() - 2), "\"}");
  EXPECT_FALSE(fs::exists(index_path));
}

TEST_F(BridgeCalls, AFailedSourceReachesTheAppThroughTheIndexStatus) {
  write_claude_fixture();
  const fs::path broken = home.write("broken/state.sqlite", "not a database");
  const std::string sessions = refresh("codex\t" + broken.string());
  EXPECT_EQ(count_of(sessions, R"("id":"s1")"), 1u);
  EXPECT_EQ(sessions, reply(tamsel_core_api_load_sessions_json));
  const std::string status = reply(tamsel_core_api_load_index_status_json);
  EXPECT_EQ(count_of(status, R"("severity":"warning","title":"Parser issue","message":"Codex )"
                             R"(source failed at )" +
                                 broken.string() + ": "),
            1u)
      << status;
}

TEST_F(BridgeCalls, ASearchWhoseStopFlagIsRaisedAnswersNothing) {
  write_claude_fixture();
  refresh("");
  std::atomic<bool> stop = false;
  auto search = [&] {
    return reply([&](CoreCallStatus* s) {
      return tamsel_core_api_search_sessions_json(argument("build"), &stop, s);
    });
  };
  EXPECT_NE(search().find("Fix the build"), std::string::npos);
  stop = true;
  EXPECT_EQ(search(), "[]");
}

// Whether the index lists a session is asked of the index file as it is
// now: another process's refresh may have removed it since anyone read it.
TEST_F(BridgeCalls, TheIndexTellsWhetherItListsASessionNow) {
  const auto indexed = [](const char* agent, const char* id) {
    CoreCallStatus status{};
    const int8_t answer =
        tamsel_core_api_session_is_indexed(argument(agent), argument(id), &status);
    EXPECT_EQ(status.code, 0);
    return answer;
  };
  EXPECT_EQ(indexed("claude", "s1"), 0);  // no index yet, and none made
  EXPECT_FALSE(fs::exists(index_path));
  const fs::path projects = write_claude_fixture();
  refresh("");
  const struct {
    const char* agent;
    const char* id;
    int8_t answer;
  } cases[] = {{"claude", "s1", 1}, {"claude", "s2", 0}, {"codex", "s1", 0}, {"Claude", "s1", 0}};
  for (const auto& c : cases) EXPECT_EQ(indexed(c.agent, c.id), c.answer) << c.agent << " " << c.id;
  fs::remove(projects / "-w-demo/s1.jsonl");
  refresh("");
  EXPECT_EQ(indexed("claude", "s1"), 0);
}

TEST_F(BridgeCalls, MessagesComeFromTheIndexPageByPage) {
  write_claude_fixture();
  refresh("");
  auto page = [](const char* agent, std::uint32_t offset, std::uint32_t limit) {
    return reply([&](CoreCallStatus* s) {
      return tamsel_core_api_load_messages_page_json(argument(agent), argument("s1"), offset, limit,
                                                     s);
    });
  };
  const std::string all = reply([](CoreCallStatus* s) {
    return tamsel_core_api_load_messages_json(argument("claude"), argument("s1"), s);
  });
  EXPECT_EQ(count_of(all, R"("role":)"), 2u) << all;
  EXPECT_EQ(count_of(page("claude", 0, 0), R"("role":)"), 1u);
  EXPECT_EQ(count_of(page("claude", 1, 5), R"("role":)"), 1u);
  EXPECT_EQ(page("claude", 99, 5), "[]");
  EXPECT_EQ(page("Codex", 0, 5), "[]");
  EXPECT_EQ(reply([](CoreCallStatus* s) {
              return tamsel_core_api_load_file_edits_json(argument("claude"), argument("s1"), s);
            }),
            "[]");
}

TEST_F(BridgeCalls, TheSecurityScanReadsEveryStoredMessageText) {
  // The token sits in a message that the stored summary does not quote.
  const std::string token = "ghp_Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3Q";
  home.write(
      ".claude/projects/-w-demo/s2.jsonl",
      R"({"cwd":"/w/demo","sessionId":"s2","type":"user","message":{"role":"user","content":"Deploy it"},"uuid":"v1","timestamp":"2025-02-02T10:00:00Z"})"
      "\n"
      R"({"sessionId":"s2","type":"assistant","message":{"role":"assistant","content":"Using )" +
          token +
          R"("},"uuid":"v2","timestamp":"2025-02-02T10:01:00Z"})"
          "\n"
          R"({"sessionId":"s2","type":"assistant","message":{"role":"assistant","content":"Done."},"uuid":"v3","timestamp":"2025-02-02T10:02:00Z"})"
          "\n");
  refresh("");
  const std::string scan = reply(tamsel_core_api_load_security_scan_json);
  EXPECT_NE(scan.find(R"("findingCount":1,)"), std::string::npos) << scan;
  EXPECT_NE(scan.find(R"("messageId":"v2")"), std::string::npos) << scan;
  EXPECT_EQ(scan.find(token), std::string::npos) << scan;
}

TEST_F(BridgeCalls, AnUnknownSlugIsAnsweredWithoutOpeningTheIndex) {
  EXPECT_EQ(reply([](CoreCallStatus* s) {
              return tamsel_core_api_load_messages_json(argument("Codex"), argument("s1"), s);
            }),
            "[]");
  EXPECT_FALSE(fs::exists(index_path));
}

TEST_F(BridgeCalls, AnUnreadableIndexIsAnsweredInsideTheReply) {
  // The index path lies below a regular file: nothing can open or create it.
  const fs::path blocker = index_dir.write("blocker", "");
  ScopedEnv blocked("TAMSEL_INDEX_PATH", (blocker / "index.sqlite").string());
  struct Case {
    const char* name;
    std::function<CoreBuffer(CoreCallStatus*)> call;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"status", tamsel_core_api_load_index_status_json, R"({"error":")"},
      {"statistics", tamsel_core_api_load_statistics_json, R"({"error":")"},
      {"security scan", tamsel_core_api_load_security_scan_json, R"({"error":")"},
      // An index that cannot be read is not an empty library.
      {"sessions", tamsel_core_api_load_sessions_json, R"({"error":")"},
      {"stored snapshots", tamsel_core_api_load_source_snapshots_json, "[]"},
      // A search that could not run is not "no match".
      {"search",
       [](CoreCallStatus* s) {
         return tamsel_core_api_search_sessions_json(argument("x"), nullptr, s);
       },
       R"({"error":")"},
      {"messages",
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_messages_json(argument("claude"), argument("s1"), s);
       },
       "[]"},
      {"current snapshots",
       [](CoreCallStatus* s) {
         return tamsel_core_api_load_current_source_snapshots_json(argument(""), s);
       },
       R"([{"agent":)"},
  };
  for (const auto& c : cases) {
    const std::string answer = reply(c.call);
    EXPECT_EQ(answer.rfind(c.prefix, 0), 0u) << c.name << ": " << answer;
    if (c.prefix == "[]") {
      EXPECT_EQ(answer, "[]") << c.name;
    }
    if (c.prefix == R"({"error":")") {
      // The error names the index file; something is there, so it is no
      // "no index yet".
      EXPECT_NE(answer.find((blocker / "index.sqlite").string()), std::string::npos) << answer;
      EXPECT_EQ(answer.find("noIndex"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(source_changes(""), 0);
  // Whether it lists a session cannot be told: neither yes nor no.
  CoreCallStatus status{};
  EXPECT_EQ(tamsel_core_api_session_is_indexed(argument("claude"), argument("s1"), &status), -1);
  EXPECT_EQ(status.code, 0);
}

TEST_F(BridgeCalls, AReadBeforeTheFirstRefreshSaysThereIsNoIndexYet) {
  const std::vector<std::pair<const char*, std::function<CoreBuffer(CoreCallStatus*)>>> reads = {
      {"search",
       [](CoreCallStatus* s) {
         return tamsel_core_api_search_sessions_json(argument("x"), nullptr, s);
       }},
      {"sessions", tamsel_core_api_load_sessions_json},
  };
  for (const auto& [name, call] : reads) {
    EXPECT_EQ(reply(call), R"({"error":"index file )" + index_path.string() +
                               R"(: there is no index yet; a refresh builds it","kind":"noIndex"})")
        << name;
    EXPECT_FALSE(fs::exists(index_path)) << name;
  }
}

}  // namespace
}  // namespace tamsel::bridge
