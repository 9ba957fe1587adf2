// Amp's threads in every form its releases keep on the machine (a thread
// document, a thread's log, the JSON Lines form), read by the probe where
// Amp's own program puts them: the same rows live and from the index, before
// and after a thread is opened, each thread once, its tokens in the
// statistics.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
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

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A thread document as Amp writes it, with the members a case changes: each
// value is JSON text put in as written.
std::string thread_document(const std::string& id, const std::string& created,
                            const std::string& trees, const std::string& messages) {
  return R"({"v": 1, "id": ")" + id + R"(", "created": )" + created +
         R"(, "env": {"initial": {"trees": )" + trees + R"(}}, "messages": )" + messages + "}";
}

constexpr const char* kAsked =
    R"([{"role": "user", "content": [{"type": "text", "text": "asked"}]},)"
    R"( {"role": "assistant", "content": [{"type": "text", "text": "answered"}],)"
    R"(  "usage": {"model": "m", "inputTokens": 3, "outputTokens": 4}}])";

// Each form a document's members come in, read the same live and from the
// index: the folder's address, the moment it was made, and blocks that are
// no message or no call.
TEST_F(AmpForms, DocumentMembersReadAsTheyMeanLiveAndFromTheIndex) {
  const std::string file_tree = R"([{"uri": "file:///w/p"}])";
  struct Case {
    const char* name;
    std::string document;
    std::string figures;  // projectPath createdAtMs messageCount toolCallCount
  };
  const Case cases[] = {
      {"spaces and unicode, percent-encoded",
       thread_document("T-c1", "1767261600000", R"([{"uri": "file:///home/dev/my%20proj%C3%A9"}])",
                       kAsked),
       R"("projectPath":"/home/dev/my projé" "createdAtMs":1767261600000 "messageCount":2 )"
       R"("toolCallCount":0 )"},
      {"a drive's folder",
       thread_document("T-c2", "1767261600000", R"([{"uri": "file:///C%3A/Users/dev/p"}])",
                       kAsked),
       R"("projectPath":"C:/Users/dev/p" "createdAtMs":1767261600000 "messageCount":2 )"
       R"("toolCallCount":0 )"},
      {"a remote folder kept as its address",
       thread_document("T-c3", "1767261600000", R"([{"uri": "vscode-remote://ssh-remote/w"}])",
                       kAsked),
       R"("projectPath":"vscode-remote://ssh-remote/w" "createdAtMs":1767261600000 )"
       R"("messageCount":2 "toolCallCount":0 )"},
      {"no folder", thread_document("T-c4", "1767261600000", "[]", kAsked),
       R"("projectPath":"Unknown Project" "createdAtMs":1767261600000 "messageCount":2 )"
       R"("toolCallCount":0 )"},
      {"created in seconds", thread_document("T-c5", "1767261600", file_tree, kAsked),
       R"("projectPath":"/w/p" "createdAtMs":1767261600000 "messageCount":2 "toolCallCount":0 )"},
      {"created as a text",
       thread_document("T-c6", R"("2026-01-01T10:00:00Z")", file_tree,
                       R"([{"role": "user", "content": "later", "meta": {"sentAt": 1767261700000}}])"),
       R"("projectPath":"/w/p" "createdAtMs":1767261600000 "messageCount":1 "toolCallCount":0 )"},
      {"no created: its first message's time",
       thread_document(
           "T-c7", "null", file_tree,
           R"([{"role": "user", "content": "one", "meta": {"sentAt": 1767261700000}},)"
           R"( {"role": "user", "content": "two", "meta": {"sentAt": 1767261800000}}])"),
       R"("projectPath":"/w/p" "createdAtMs":1767261700000 "messageCount":2 "toolCallCount":0 )"},
      {"a result of no call is no call",
       thread_document(
           "T-c8", "1767261600000", file_tree,
           R"([{"role": "user", "content": [{"type": "tool_result", "toolUseID": "gone",)"
           R"(  "run": {"status": "done", "result": {"output": "/w/p/a.txt"}}}]},)"
           R"( {"role": "user", "content": "asked"}])"),
       R"("projectPath":"/w/p" "createdAtMs":1767261600000 "messageCount":1 "toolCallCount":0 )"},
      {"a call with no result is a call",
       thread_document("T-c9", "1767261600000", file_tree,
                       R"([{"role": "user", "content": "edit"}, {"role": "assistant", "content":)"
                       R"( [{"type": "tool_use", "id": "t1", "name": "edit_file",)"
                       R"(  "input": {"path": "/w/p/b.txt"}}]}])"),
       R"("projectPath":"/w/p" "createdAtMs":1767261600000 "messageCount":2 "toolCallCount":1 )"},
      {"thinking and an image are no message",
       thread_document(
           "T-c10", "1767261600000", file_tree,
           R"([{"role": "user", "content": [{"type": "text", "text": "look"}, {"type": "image",)"
           R"(  "source": {"type": "base64", "media_type": "image/png", "data": "iVBO"}}]},)"
           R"( {"role": "assistant", "content": [{"type": "thinking", "thinking": "hm"},)"
           R"(  {"type": "text", "text": "seen"}]}])"),
       R"("projectPath":"/w/p" "createdAtMs":1767261600000 "messageCount":2 "toolCallCount":0 )"},
  };
  for (const auto& c : cases) {
    const std::string id = c.document.substr(c.document.find("T-c"), 5);
    home.write(".local/share/amp/threads/" + id.substr(0, id.find('"')) + ".json", c.document);
  }
  fixtures::age_tree(home.path());
  auto figures = [](const std::string& row) {
    std::string out;
    for (const char* key : {"\"projectPath\":", "\"createdAtMs\":", "\"messageCount\":",
                            "\"toolCallCount\":"}) {
      const auto at = row.find(key);
      if (at == std::string::npos) return out + key + "missing";
      out += row.substr(at, row.find(",\"", at + std::string_view(key).size()) - at) + ' ';
    }
    return out;
  };
  const std::string live = ok({"--agent", "amp", "--json"});
  ok({"--agent", "amp", "--refresh-index"});
  const std::string indexed = ok({"--agent", "amp", "--json", "--from-index"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.document.substr(c.document.find("T-c"), 5);
    const std::string bare = id.substr(0, id.find('"'));
    EXPECT_EQ(figures(row_of(live, bare)), c.figures) << live;
    EXPECT_EQ(figures(row_of(indexed, bare)), c.figures);
  }
}

// A document Amp is rewriting: its temporary file is never a thread, and a
// document found cut off leaves the thread's row as the index read it last,
// never the thread's log in its place.
TEST_F(AmpForms, ADocumentBeingRewrittenKeepsTheRowLastRead) {
  const fs::path document = data / "threads" / (std::string(kDocumented) + ".json");
  home.write(".local/share/amp/threads/" + std::string(kDocumented) + ".json.amptmp",
             R"({"v": 1, "id": ")" + std::string(kDocumented) + R"(", "messa)");
  fixtures::age_tree(home.path());
  ok({"--agent", "amp", "--refresh-index"});
  const std::string before = row_of(ok({"--agent", "amp", "--json", "--from-index"}), kDocumented);
  ASSERT_NE(before.find("\"messageCount\":5"), std::string::npos) << before;

  const std::string whole = read_whole(document);
  write_whole(document, whole.substr(0, whole.size() / 2));
  fixtures::age_tree(home.path());
  ok({"--agent", "amp", "--refresh-index"});
  const std::string indexed = ok({"--agent", "amp", "--json", "--from-index"});
  EXPECT_EQ(figures_of(row_of(indexed, kDocumented)), figures_of(before)) << indexed;
  EXPECT_NE(ok({"--agent", "amp", "--stats", "--from-index"}).find("input_tokens=20 "),
            std::string::npos);
  // Live, the cut thread is left out and said, not shown as its log.
  const auto live = run({"--agent", "amp", "--json"});
  EXPECT_EQ(row_of(live.out, kDocumented).find("Amp's server"), std::string::npos) << live.out;
  EXPECT_NE(live.err.find(".json: not one whole JSON document"), std::string::npos) << live.err;
  EXPECT_EQ(live.out.find(".amptmp"), std::string::npos);
}

// A thread first known from its log, then written as a document: one row,
// the document's, after the refresh that finds it.
TEST_F(AmpForms, ALogLaterJoinedByItsDocumentIsOneRow) {
  const fs::path document = data / "threads" / (std::string(kDocumented) + ".json");
  const std::string whole = read_whole(document);
  fs::remove(document);
  ok({"--agent", "amp", "--refresh-index"});
  std::string indexed = ok({"--agent", "amp", "--json", "--from-index"});
  EXPECT_NE(row_of(indexed, kDocumented).find("Amp's server"), std::string::npos) << indexed;

  write_whole(document, whole);
  fixtures::age_tree(home.path());
  ok({"--agent", "amp", "--refresh-index"});
  indexed = ok({"--agent", "amp", "--json", "--from-index"});
  const std::string row_start = R"({"id":")" + std::string(kDocumented) + "\"";
  EXPECT_EQ(indexed.find(row_start), indexed.rfind(row_start));
  EXPECT_NE(row_of(indexed, kDocumented).find("\"messageCount\":5"), std::string::npos) << indexed;
}

}  // namespace amp_forms_test
}  // namespace
}  // namespace tamsel::tamsel_probe
