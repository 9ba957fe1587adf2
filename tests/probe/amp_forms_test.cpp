// Amp's threads in every form its releases keep on the machine (a thread
// document, a thread's log, the JSON Lines form), read by the probe where
// Amp's own program puts them: the same rows live and from the index, before
// and after a thread is opened, each thread once, its tokens in the
// statistics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "fixture_tree.h"
#include "probe_run.h"
#include "support/test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::tamsel_probe {
namespace {
namespace amp_forms_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

const fs::path kFixtures = fs::path(TAMSEL_FIXTURES_DIR) / "amp";
constexpr const char* kDocumented = "T-5d1c2a7e-0b3f-4e9a-8c21-6f4d2b9e7a10";
constexpr const char* kLogOnly = "T-3b7e1d90-4c2a-4f6e-a8d5-1c9f0e2b6d47";

struct AmpForms : ::testing::Test {
  testing::TempHome home;
  testing::TempDir index_dir;
  fs::path index = index_dir.path() / "index.sqlite";
  fs::path data = home.path() / ".local/share/amp";

  void SetUp() override {
    fs::create_directories(data / "threads");
    fs::create_directories(home.path() / ".cache/amp/logs/threads");
    fs::copy(kFixtures / "threads", data / "threads");
    fs::copy(kFixtures / "logs", home.path() / ".cache/amp/logs/threads");
    home.write(".config/amp/threads/T-1.jsonl", fixtures::amp_thread_lines());
    fixtures::age_tree(home.path());
  }

  struct Ran {
    int status = -1;
    std::string out, err;
  };

  // Standard output whole (streamed pieces included) and standard error
  // with the notices.
  Ran run(const Args& args) {
    auto options = parse_command_line(args, index);
    EXPECT_TRUE(options.ok());
    if (!options.ok()) return {};
    auto outcome = run_probe(*options);
    Ran ran{outcome.exit_status, outcome.output, outcome.error};
    if (outcome.streamed_output)
      outcome.streamed_output([&](std::string_view piece) {
        ran.out.append(piece);
        return true;
      });
    for (const auto& notice : outcome.notices) ran.err += notice + "\n";
    return ran;
  }

  std::string ok(const Args& args) {
    auto result = run(args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args) << ": " << result.err;
    return result.out;
  }
};

// The row of one thread in a JSON list: from its id to the next row.
std::string row_of(const std::string& listed, const std::string& id) {
  const auto start = listed.find(R"({"id":")" + id + "\"");
  if (start == std::string::npos) return "";
  const auto end = listed.find(R"(},{"id":")", start);
  return listed.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A row's figures that must not change between a live read, the index and
// an opened thread.
std::string figures_of(const std::string& row) {
  std::string out;
  for (const char* key :
       {"\"title\":", "\"projectPath\":", "\"model\":", "\"createdAtMs\":", "\"updatedAtMs\":",
        "\"inputTokens\":", "\"outputTokens\":", "\"cacheReadTokens\":", "\"cacheCreationTokens\":",
        "\"messageCount\":", "\"toolCallCount\":"}) {
    const auto at = row.find(key);
    if (at == std::string::npos) return out + key + "missing";
    out += row.substr(at, row.find_first_of(",}", at + std::string_view(key).size() + 1) - at);
    out += ' ';
  }
  return out;
}

TEST_F(AmpForms, EachThreadOnceAliveAndFromTheIndexBeforeAndAfterOpening) {
  struct Thread {
    std::string id;
    std::string figures;
    const char* messages;
  };
  const Thread threads[] = {
      {kDocumented,
       R"("title":"Fix the flaky retry test" "projectPath":"/home/dev/my project" )"
       R"("model":"claude-sonnet-4-5-20250929" "createdAtMs":1767261600000 )"
       R"("updatedAtMs":1767261612500 "inputTokens":20 "outputTokens":145 )"
       R"("cacheReadTokens":18300 "cacheCreationTokens":9300 "messageCount":5 )"
       R"("toolCallCount":2 )",
       "messages=5\n"},
      {kLogOnly,
       R"("title":"Thread kept on Amp's server" "projectPath":"Unknown Project" "model":"amp" )"
       R"("createdAtMs":1778574601120 "updatedAtMs":1778574700003 "inputTokens":0 )"
       R"("outputTokens":0 "cacheReadTokens":0 "cacheCreationTokens":0 "messageCount":1 )"
       R"("toolCallCount":0 )",
       "messages=1\n"},
      {"T-1",
       R"("title":"amp question" "projectPath":"/w/amp" "model":"amp" )"
       R"("createdAtMs":1737021600000 "updatedAtMs":1737021602000 "inputTokens":0 )"
       R"("outputTokens":0 "cacheReadTokens":0 "cacheCreationTokens":0 "messageCount":3 )"
       R"("toolCallCount":0 )",
       "messages=3\n"},
  };
  const Args amp = {"--agent", "amp"};
  auto with = [&](Args args) {
    args.insert(args.end(), amp.begin(), amp.end());
    return args;
  };
  EXPECT_EQ(ok(with({})), "sessions=3\n");
  EXPECT_TRUE(ok(with({"--refresh-index"})).starts_with("indexed_sessions=3 "));
  const std::string live = ok(with({"--json"}));
  const std::string before = ok(with({"--json", "--from-index"}));
  for (const auto& thread : threads) {
    SCOPED_TRACE(thread.id);
    EXPECT_EQ(figures_of(row_of(live, thread.id)), thread.figures) << live;
    EXPECT_EQ(figures_of(row_of(before, thread.id)), thread.figures) << before;
    EXPECT_EQ(ok(with({"--session", thread.id})), thread.messages);
    EXPECT_EQ(ok(with({"--session", thread.id, "--from-index", "--cache-detail"})),
              thread.messages);
  }
  const std::string after = ok(with({"--json", "--from-index"}));
  for (const auto& thread : threads)
    EXPECT_EQ(figures_of(row_of(after, thread.id)), thread.figures) << thread.id;
  // The empty thread, the cut document and the log that holds no record
  // are no row; the thread in both a document and a log is one.
  for (const char* absent : {"T-0e4b8f2a-empty", "T-9a0c3e51-cut", "T-4f00aa11-noise"})
    EXPECT_EQ(live.find(absent), std::string::npos) << absent;
  const std::string row_start = R"({"id":")" + std::string(kDocumented) + "\"";
  EXPECT_EQ(live.find(row_start), live.rfind(row_start));

  // A word of a tool's output, found from the index.
  EXPECT_NE(ok(with({"--search", "wall clock", "--json"})).find(kDocumented), std::string::npos);
  // The tokens the threads' answers report, in the statistics.
  for (const Args& from : {Args{}, Args{"--from-index"}}) {
    Args stats = with({"--stats"});
    stats.insert(stats.end(), from.begin(), from.end());
    EXPECT_NE(ok(stats).find("messages=9 input_tokens=20 output_tokens=145"), std::string::npos)
        << ok(stats);
  }
}

// Both default locations are listed and found where they are; the threads
// folder and the logs folder given as a custom location read as their
// threads, with no issue about the location's form.
TEST_F(AmpForms, DefaultsFoundAndAThreadsFolderIsACustomLocation) {
  const std::string sources = ok({"--sources"});
  EXPECT_NE(sources.find("Amp\tfound\t" + data.string() + "\n"), std::string::npos) << sources;
  EXPECT_NE(sources.find("Amp\tfound\t" + (home.path() / ".config/amp").string() + "\n"),
            std::string::npos)
      << sources;

  testing::TempDir elsewhere;
  fs::copy(kFixtures / "threads", elsewhere.path() / "threads");
  fs::copy(kFixtures / "logs", elsewhere.path() / "logs");
  struct Case {
    fs::path location;
    const char* id;
  };
  const Case cases[] = {{elsewhere.path() / "threads", kDocumented},
                        {elsewhere.path() / "logs", kLogOnly}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.string());
    fs::remove_all(home.path() / ".local");
    fs::remove_all(home.path() / ".cache");
    auto listed = run({"--agent", "amp", "--json", "--source", "amp", c.location.string()});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find(R"("id":")" + std::string(c.id) + "\""), std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.err.find("Expected:"), std::string::npos) << listed.err;
  }
}

}  // namespace amp_forms_test
}  // namespace
}  // namespace tamsel::tamsel_probe
