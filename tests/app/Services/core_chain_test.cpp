// The conversation and source-status chains over the real history core and
// the real probe program, on a temporary HOME and index: once answered in
// process, once with the in-process replies made undecodable so that the
// probe answers from the same index.

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Generated/fake_core.h"
#include "Services/InProcessConversationService.h"
#include "Services/ProbeConversationService.h"
#include "Services/SourceStatusServices.h"
#include "Services/counting_services.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using testing::CoreApi;
using testing::CountingConversationService;
using testing::CountingSourceStatusService;
using testing::ScopedFakeCore;

// Gives the probe's path only when the built binary exists there, so SetUp can fail with one clear
// message instead of launching a program that is not there.
std::optional<QString> builtProbe() {
  if (!fs::exists(TAMSEL_PROBE_BINARY)) return std::nullopt;
  return QString::fromUtf8(TAMSEL_PROBE_BINARY);
}

// One Claude session, c-1 in /w/alpha, as three JSON lines; the tests find it as claudeCode:c-1
// with messages m1 to m3, and by the word "parser".
constexpr char kClaudeSession[] =
    R"({"cwd":"/w/alpha","sessionId":"c-1","type":"user","message":{"role":"user","content":"fix the parser"},"uuid":"m1","timestamp":"2025-01-15T10:00:01Z"})"
    "\n"
    R"({"cwd":"/w/alpha","sessionId":"c-1","type":"assistant","message":{"role":"assistant","content":"done"},"uuid":"m2","timestamp":"2025-01-15T10:00:02Z"})"
    "\n"
    R"({"cwd":"/w/alpha","sessionId":"c-1","type":"user","message":{"role":"user","content":"thanks"},"uuid":"m3","timestamp":"2025-01-15T10:00:03Z"})"
    "\n";

// Reduces an answer to its ids in order, so two answers can be compared without their other
// fields.
QStringList ids(const QList<AgentSession>& sessions) {
  QStringList out;
  for (const auto& s : sessions) out << s.id;
  return out;
}

QStringList ids(const QList<ConversationMessage>& messages) {
  QStringList out;
  for (const auto& m : messages) out << m.id;
  return out;
}

class CoreChain : public ::testing::Test {
 protected:
  // The probe check comes first, so a missing binary fails every test here with the same message
  // before any file is written.
  void SetUp() override {
    ASSERT_TRUE(probe) << "tamsel_probe is not built";
    const fs::path session = home.write(".claude/projects/-w-alpha/c-1.jsonl", kClaudeSession);
    // Old enough that no reader takes it for a file still being written.
    for (fs::path p = session; p != home.path(); p = p.parent_path())
      tamsel::testing::set_mtime(p, 1736935200);
  }

  // Members are built in declaration order: the temporary HOME and index directory first, then
  // TAMSEL_INDEX_PATH set into that directory, so the core and the probe read and write the same
  // index file.
  tamsel::testing::TempHome home;
  tamsel::testing::TempDir indexDir;
  tamsel::testing::ScopedEnv indexEnv{"TAMSEL_INDEX_PATH",
                                      (indexDir.path() / "index.sqlite").string()};
  // Set before chain is built; the lambda captures this and reads probe each time it is called.
  std::optional<QString> probe = builtProbe();
  // The last fallback in the chain; the tests expect it to record no call, so every answer comes
  // from the core or the probe.
  std::shared_ptr<CountingConversationService> preview =
      std::make_shared<CountingConversationService>();
  // Asks in process first, then the probe, then preview.
  InProcessConversationService chain{
      std::make_shared<ProbeConversationService>(preview, [this] { return probe; })};
};

TEST_F(CoreChain, InProcessAndProbeAnswerTheSameSessions) {
  // The refresh builds the index from the session file; the reads that follow use that index
  // without refreshing.
  const auto refreshed = chain.loadSnapshot(true);
  ASSERT_TRUE(refreshed) << refreshed.error().description.toStdString();
  EXPECT_EQ(ids(refreshed->sessions), QStringList{u"claudeCode:c-1"_qs});
  ASSERT_EQ(refreshed->projects.size(), 1);

  const auto inProcess = chain.loadSnapshot(false);
  ASSERT_TRUE(inProcess);
  EXPECT_EQ(ids(inProcess->sessions), ids(refreshed->sessions));
  const auto messagesInProcess = chain.loadMessages(inProcess->sessions[0]);
  ASSERT_TRUE(messagesInProcess);
  EXPECT_EQ(ids(*messagesInProcess), (QStringList{u"m1"_qs, u"m2"_qs, u"m3"_qs}));
  const auto hitsInProcess = chain.searchSessions(u"parser"_qs);
  ASSERT_TRUE(hitsInProcess);
  EXPECT_EQ(ids(*hitsInProcess), QStringList{u"claudeCode:c-1"_qs});

  // From here the fake core returns undecodable text for sessions and messages and a failing
  // status for search, so each answer below must come from the probe reading the index built
  // above.
  ScopedFakeCore undecodable;
  undecodable->replies[CoreApi::loadSessionsJson].text = "not JSON";
  undecodable->replies[CoreApi::loadMessagesJson].text = "not JSON";
  undecodable->replies[CoreApi::searchSessionsJson].statusCode = 2;
  const auto viaProbe = chain.loadSnapshot(false);
  ASSERT_TRUE(viaProbe) << viaProbe.error().description.toStdString();
  EXPECT_EQ(ids(viaProbe->sessions), ids(inProcess->sessions));
  EXPECT_EQ(viaProbe->projects, inProcess->projects);
  const auto messagesViaProbe = chain.loadMessages(viaProbe->sessions[0]);
  ASSERT_TRUE(messagesViaProbe) << messagesViaProbe.error().description.toStdString();
  EXPECT_EQ(ids(*messagesViaProbe), ids(*messagesInProcess));
  const auto hitsViaProbe = chain.searchSessions(u"parser"_qs);
  ASSERT_TRUE(hitsViaProbe) << hitsViaProbe.error().description.toStdString();
  EXPECT_EQ(ids(*hitsViaProbe), ids(*hitsInProcess));

  // The fake saw loadSessionsJson once, so the failed reply was not retried, and each buffer it
  // handed out was freed exactly once.
  EXPECT_EQ(undecodable->callCount(CoreApi::loadSessionsJson), 1);
  EXPECT_TRUE(undecodable->everyBufferFreedOnce());
  EXPECT_TRUE(preview->calls.isEmpty());
}

TEST_F(CoreChain, SourceStatusesComeFromTheCoreOrTheProbe) {
  ASSERT_TRUE(chain.loadSnapshot(true));
  // In process first, then the probe, then a counting fallback whose path is kFallbackMarker.
  const InProcessSourceStatusService statusChain(std::make_shared<ProbeSourceStatusService>(
      std::make_shared<CountingSourceStatusService>(), [this] { return probe; }));

  const auto inProcess = statusChain.loadIndexStatus();
  ASSERT_TRUE(inProcess) << inProcess.error().description.toStdString();
  EXPECT_EQ(inProcess->sessionCount, 1);
  EXPECT_EQ(inProcess->messageCount, 3);
  const auto sources = statusChain.loadSourceStatuses();
  ASSERT_TRUE(sources);
  // The Claude source is expected at .claude/projects under the temporary HOME, reported as
  // existing.
  const QString claudeProjects =
      QString::fromStdString((home.path() / ".claude/projects").string());
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [&](const SourceStatus& s) {
    return s.agent == CodeAgent::claudeCode && s.path == claudeProjects && s.exists;
  }));

  ScopedFakeCore undecodable;
  // After an error object from the core, an answer with the same path and counts arrives; the
  // counting fallback's path would be the marker, so it comes from the probe.
  undecodable->replies[CoreApi::loadIndexStatusJson].text = R"({"error":"x"})";
  const auto viaProbe = statusChain.loadIndexStatus();
  ASSERT_TRUE(viaProbe) << viaProbe.error().description.toStdString();
  EXPECT_EQ(viaProbe->path, inProcess->path);
  EXPECT_EQ(viaProbe->sessionCount, 1);
  EXPECT_EQ(viaProbe->agents, inProcess->agents);
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// What a session row shows, for comparing whole lists.
QStringList shown(const QList<AgentSession>& sessions) {
  // One line per session row: id, update time with milliseconds, message count and title;
  // comparing these lists catches both order and content.
  QStringList out;
  for (const auto& s : sessions)
    out << s.id + u' ' + s.updatedAt.toString(Qt::ISODateWithMs) + u' ' +
               QString::number(s.messageCount) + u' ' + s.title;
  return out;
}

// Lists the window shows, refreshed by the core's changes, are the lists a
// whole read gives right after: a session appended to (and so risen to the
// top), one added and one removed, at once.
TEST_F(CoreChain, ListsRefreshedByTheirChangesAreTheWholeListsReadAfter) {
  // c-2 and c-3 are copies of c-1 with every "c-1" replaced by the new id; the search resumes at
  // the replaced text, which no longer contains "c-1".
  for (const char* id : {"c-2", "c-3"}) {
    std::string text = kClaudeSession;
    for (std::size_t at = text.find("c-1"); at != std::string::npos; at = text.find("c-1", at))
      text.replace(at, 3, id);
    const fs::path file = home.write(std::string(".claude/projects/-w-alpha/") + id + ".jsonl", text);
    tamsel::testing::set_mtime(file, 1736935200);
  }
  // Writing the two files changed the directory's time, so it is set back as well, keeping the
  // whole tree old.
  tamsel::testing::set_mtime(home.path() / ".claude/projects/-w-alpha", 1736935200);
  const auto listed = chain.loadSnapshot(true);
  ASSERT_TRUE(listed) << listed.error().description.toStdString();
  ASSERT_EQ(listed->sessions.size(), 3);
  // The refresh below starts from this snapshot, so it must carry the generation it was read at.
  ASSERT_TRUE(listed->indexGeneration);

  {
    // The inner scope closes the stream, so the appended line is flushed before the refresh reads
    // the file.
    std::ofstream appended(home.path() / ".claude/projects/-w-alpha/c-3.jsonl", std::ios::app);
    appended << R"({"cwd":"/w/alpha","sessionId":"c-3","type":"user","message":{"role":"user","content":"and the lexer"},"uuid":"m9","timestamp":"2025-02-01T10:00:00Z"})"
             << "\n";
  }
  // One session removed and, in a new project /w/beta, one added, so the refresh sees three kinds
  // of change at once.
  fs::remove(home.path() / ".claude/projects/-w-alpha/c-2.jsonl");
  home.write(".claude/projects/-w-beta/c-4.jsonl",
             R"({"cwd":"/w/beta","sessionId":"c-4","type":"user","message":{"role":"user","content":"new work"},"uuid":"n1","timestamp":"2025-01-20T10:00:00Z"})"
             "\n");

  const auto refreshed = chain.refreshSnapshot(*listed);
  ASSERT_TRUE(refreshed) << refreshed.error().description.toStdString();
  const auto whole = chain.loadSnapshot(false);
  ASSERT_TRUE(whole);
  // Newest message first: c-3 now ends at 2025-02-01, c-4 at 2025-01-20, c-1 at 2025-01-15; c-2 is
  // gone.
  EXPECT_EQ(ids(refreshed->sessions),
            (QStringList{u"claudeCode:c-3"_qs, u"claudeCode:c-4"_qs, u"claudeCode:c-1"_qs}));
  EXPECT_EQ(shown(refreshed->sessions), shown(whole->sessions));
  EXPECT_EQ(refreshed->projects, whole->projects);
  EXPECT_EQ(refreshed->indexGeneration, whole->indexGeneration);
  EXPECT_TRUE(preview->calls.isEmpty());
}

}  // namespace
}  // namespace tamsel::app
