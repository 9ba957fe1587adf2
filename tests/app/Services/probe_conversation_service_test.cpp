// The probe conversation service: what it hands to its fallback, the argument
// lists it gives the probe (through a stand-in that records them), how it
// treats replies and failures, and one run of the real probe over a small
// history tree.

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QUuid>
#include <filesystem>

#include "Models/CustomHistorySource.h"
#include "Services/PreviewConversationService.h"
#include "Services/ProbeConversationService.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {
namespace probe_conversation_service_test {

namespace fs = std::filesystem;

// Tests the probe-backed conversation service, which runs a probe program returned by a locator
// and uses its fallback service only when the locator returns nothing. RecordingService acts as
// that fallback and logs every call under a mutex, so a test can assert exactly what it was asked,
// or that it was asked nothing. FakeProbe sets environment variables that give the helper program
// at kChild a reply file, an exit status and an error text, and it reads back the argument lines
// that program wrote; it must exist before an operation runs. Sources saved to scratch preferences
// become --source triples in each argument list, and the last test runs the real probe over Claude
// Code files in a temporary home.
const QString kChild = QStringLiteral(TAMSEL_PROBE_RUNNER_CHILD);

// A fallback that answers with values of its own and records what it was asked.
class RecordingService final : public ConversationServing {
 public:
  // A fixed session whose id marks answers from the fallback; equality with it shows a result was
  // passed through untouched.
  static AgentSession marker() {
    AgentSession s = testing::session();
    s.id = QStringLiteral("fallback:1");
    return s;
  }

  // Each override logs its name and arguments and returns a value the probe path does not produce
  // here, so every forwarded answer can be matched to this service.
  ServiceResult<ConversationSnapshot> loadSnapshot(bool refreshIndex,
                                                   const std::atomic<bool>*) const override {
    record(QStringLiteral("loadSnapshot %1").arg(refreshIndex));
    return ConversationSnapshot{{}, {marker()}, {}, std::nullopt};
  }
  ServiceResult<bool> hasSourceChanges() const override {
    record(QStringLiteral("hasSourceChanges"));
    return true;
  }
  ServiceResult<QList<AgentSession>> searchSessions(const QString& query,
                                                    const std::atomic<bool>*) const override {
    record(QStringLiteral("searchSessions %1").arg(query));
    return QList<AgentSession>{marker()};
  }
  ServiceResult<QList<ConversationMessage>> loadMessages(const AgentSession& s) const override {
    record(QStringLiteral("loadMessages %1").arg(s.id));
    return QList<ConversationMessage>{testing::message("fm", MessageRole::user, "x")};
  }
  ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession& s, qint64 offset,
                                                             qint64 limit) const override {
    record(QStringLiteral("loadMessagesPage %1 %2 %3").arg(s.id).arg(offset).arg(limit));
    // The page answer is an error, to check that a fallback failure is forwarded as is.
    return ServiceError{ServiceError::Kind::readerFailed, "page", "page failed"};
  }
  ServiceResult<QList<SessionFileEdit>> loadFileEdits(const AgentSession& s) const override {
    record(QStringLiteral("loadFileEdits %1").arg(s.id));
    return QList<SessionFileEdit>{{"fm", "f.txt", SessionFileChangeKind::deleted, 0, 3}};
  }
  ServiceResult<BackendConversationStats> loadStatistics(bool refreshIndex) const override {
    record(QStringLiteral("loadStatistics %1").arg(refreshIndex));
    BackendConversationStats stats;
    stats.sessionCount = 77;
    return stats;
  }
  ServiceResult<SecurityScanSummary> loadSecurityScan(bool refreshIndex) const override {
    record(QStringLiteral("loadSecurityScan %1").arg(refreshIndex));
    SecurityScanSummary scan;
    scan.findingCount = 5;
    return scan;
  }

  // Returns a copy taken under the lock, so comparisons never see a list being appended to.
  QStringList calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
  }

 private:
  void record(const QString& call) const {
    QMutexLocker lock(&mutex_);
    calls_.append(call);
  }
  // Both members are mutable because every override is const; the mutex serializes appends and
  // copies of calls_.
  mutable QMutex mutex_;
  mutable QStringList calls_;
};

// Builds the id as agent raw value, colon, raw id: codex with "0199" gives "codex:0199". rawID
// keeps the bare id that the probe receives.
AgentSession sessionOf(CodeAgent agent, const QString& rawID) {
  AgentSession s = testing::session();
  s.agent = agent;
  s.rawID = rawID;
  s.id = rawValue(agent) + u':' + rawID;
  return s;
}

TEST(ProbeConversationService, WithoutTheProbeEveryOperationIsTheFallbacksAnswer) {
  const auto fallback = std::make_shared<RecordingService>();
  // A locator returning nullopt means no probe is available, the only case in which the fallback
  // is used.
  const ProbeConversationService service(fallback, [] { return std::nullopt; });
  const AgentSession session = sessionOf(CodeAgent::codex, "0199");

  EXPECT_EQ(service.loadSnapshot(true)->sessions, QList<AgentSession>{RecordingService::marker()});
  EXPECT_EQ(*service.hasSourceChanges(), true);
  EXPECT_EQ(*service.searchSessions(" q "), QList<AgentSession>{RecordingService::marker()});
  EXPECT_EQ(service.loadMessages(session)->front().id, "fm");
  const auto page = service.loadMessagesPage(session, -5, 0);
  ASSERT_FALSE(page.hasValue());
  EXPECT_EQ(page.error().description, "page failed");
  EXPECT_EQ(service.loadFileEdits(session)->front().filePath, "f.txt");
  EXPECT_EQ(service.loadStatistics(false)->sessionCount, 77);
  EXPECT_EQ(service.loadSecurityScan(true)->findingCount, 5);
  // The fallback receives arguments exactly as given: the spaced query unchanged and the page's -5
  // and 0 unclamped.
  EXPECT_EQ(fallback->calls(),
            (QStringList{"loadSnapshot 1", "hasSourceChanges", "searchSessions  q ",
                         "loadMessages codex:0199", "loadMessagesPage codex:0199 -5 0",
                         "loadFileEdits codex:0199", "loadStatistics 0", "loadSecurityScan 1"}));

  // The preview service, the app's last link, says nothing changed.
  const ProbeConversationService withPreview(std::make_shared<PreviewConversationService>(),
                                             [] { return std::nullopt; });
  EXPECT_EQ(*withPreview.hasSourceChanges(), false);
}

// The stand-in probe for one test: records its arguments and answers `reply`.
class FakeProbe {
 public:
  // Each setting is held in a ScopedEnv that lasts as long as this object. dir_ is declared before
  // those members, so it exists when their initializers build paths and write the reply file.
  explicit FakeProbe(const QByteArray& reply = "[]", int status = 0, const char* error = "")
      : argsEnv_("TAMSEL_FAKE_PROBE_ARGS", (dir_.path() / "args.txt").string()),
        replyEnv_("TAMSEL_FAKE_PROBE_REPLY",
                  dir_.write("reply.json", reply.toStdString()).string()),
        statusEnv_("TAMSEL_FAKE_PROBE_STATUS", std::to_string(status)),
        errorEnv_("TAMSEL_FAKE_PROBE_ERROR", std::string(error)) {}

  // Overwrites the reply file in place; the variable still names that file, so the next run reads
  // the new answer.
  void setReply(const QByteArray& reply) const { dir_.write("reply.json", reply.toStdString()); }

  // The arguments of the last run; empty when none ran.
  QStringList arguments() const {
    // The helper writes one argument per line, each ending in a newline, so the split leaves a
    // trailing empty entry that removeLast drops. Removing the file makes the next read show only
    // the next run.
    QFile file(QString::fromStdString((dir_.path() / "args.txt").string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeLast();
    file.remove();
    return lines;
  }

 private:
  tamsel::testing::TempDir dir_;
  tamsel::testing::ScopedEnv argsEnv_, replyEnv_, statusEnv_, errorEnv_;
};

// A locator that always finds the helper program at kChild.
ProbeLocator childProbe() {
  return [] { return std::optional<QString>(kChild); };
}

// Each source gets a fresh uuid and is saved through the given preferences, where the service
// reads the sources back.
void storeSources(Preferences& preferences, const QList<std::pair<CodeAgent, QString>>& sources) {
  QList<CustomHistorySource> list;
  for (const auto& [agent, path] : sources)
    list.append(CustomHistorySource{QUuid::createUuid(), agent, path});
  CustomHistorySourceStore::save(list, preferences);
}

// A one-session reply: a codex session in /w/app with no messages. It decodes into one session and
// one project.
constexpr char kOneSession[] =
    R"([{"id":"0199","agent":"codex","projectPath":"/w/app","title":"t","summary":"s",)"
    R"("updatedAtMs":1700000000000,"inputTokens":1,"outputTokens":2,"messages":[]}])";
constexpr char kStats[] =
    R"({"sessionCount":1,"projectCount":1,"messageCount":2,"inputTokens":3,"outputTokens":4,)"
    R"("agents":[],"models":[],"projects":[]})";
constexpr char kScan[] =
    R"({"findingCount":0,"affectedSessionCount":0,"highRiskCount":0,"findings":[]})";

TEST(ProbeConversationService, ArgumentListsOfEveryOperation) {
  // TempHome fixes what "~" expands to, so the ~/x source becomes the temporary home plus /x.
  tamsel::testing::TempHome home;
  testing::ScratchPreferences preferences;
  storeSources(*preferences, {{CodeAgent::claudeCode, "~/x"},
                              {CodeAgent::piAgent, "/abs/pi"},
                              {CodeAgent::claudeCode, "/abs/claude two"},
                              {CodeAgent::piAgent, QString("/cut") + QChar(0) + "/here"}});
  ASSERT_EQ(CustomHistorySourceStore::load().size(), 4);  // the NUL path is stored, then left out
  const QString h = QString::fromStdString(home.path().string());
  // Sources keep their saved order. The Claude Code agent is spelled "claude", its tilde path is
  // expanded, and the path with a space stays one argument. The NUL path does not appear.
  const QStringList all{"--source", "claude",   h + "/x", "--source",       "piAgent",
                        "/abs/pi",  "--source", "claude", "/abs/claude two"};
  // Session operations pass only the sources of the session's own agent.
  const QStringList pi{"--source", "piAgent", "/abs/pi"};
  const AgentSession piSession = sessionOf(CodeAgent::piAgent, "p-1");
  const AgentSession codexSession = sessionOf(CodeAgent::codex, "0199");

  FakeProbe probe;
  const auto fallback = std::make_shared<RecordingService>();
  const ProbeConversationService service(fallback, childProbe());
  struct Case {
    const char* name;
    QByteArray reply;
    std::function<bool()> call;  // true when the operation succeeded
    QStringList arguments;
  };
  // Refresh flags become --refresh-index or --from-index, and the search text is passed verbatim
  // as one argument. Session operations add --agent and --session with the raw id. A codex session
  // with no codex source gets no --source triple. The -5 and 0 page is sent as offset 0 and limit
  // 1.
  const Case cases[] = {
      {"snapshot from the index", kOneSession,
       [&] { return service.loadSnapshot(false).hasValue(); },
       QStringList{"--json", "--from-index"} + all},
      {"snapshot with a rebuild", kOneSession,
       [&] { return service.loadSnapshot(true).hasValue(); },
       QStringList{"--json", "--refresh-index"} + all},
      {"source changes", "[]", [&] { return service.hasSourceChanges().hasValue(); },
       QStringList{"--json", "--source-snapshots"} + all},
      {"search as typed", "[]", [&] { return service.searchSessions("  -- a \"b\"").hasValue(); },
       QStringList{"--json", "--search", "  -- a \"b\""} + all},
      {"whole session", "[]", [&] { return service.loadMessages(piSession).hasValue(); },
       QStringList{"--json", "--from-index", "--cache-detail", "--agent", "piAgent", "--session",
                   "p-1"} +
           pi},
      {"page", "[]", [&] { return service.loadMessagesPage(piSession, 3, 80).hasValue(); },
       QStringList{"--json", "--from-index", "--cache-detail", "--agent", "piAgent", "--session",
                   "p-1", "--message-offset", "3", "--message-limit", "80"} +
           pi},
      {"page clamped, no locations of the agent", "[]",
       [&] { return service.loadMessagesPage(codexSession, -5, 0).hasValue(); },
       QStringList{"--json", "--from-index", "--cache-detail", "--agent", "codex", "--session",
                   "0199", "--message-offset", "0", "--message-limit", "1"}},
      {"file edits", "[]", [&] { return service.loadFileEdits(piSession).hasValue(); },
       QStringList{"--json", "--from-index", "--file-edits", "--agent", "piAgent", "--session",
                   "p-1"} +
           pi},
      {"statistics", kStats, [&] { return service.loadStatistics(true).hasValue(); },
       QStringList{"--json", "--stats", "--refresh-index"} + all},
      {"security scan", kScan, [&] { return service.loadSecurityScan(false).hasValue(); },
       QStringList{"--json", "--security-scan", "--from-index"} + all},
  };
  // The reply is set before each call because statistics and scan need their own reply shape to
  // decode; arguments() also clears the record for the next case.
  for (const Case& c : cases) {
    probe.setReply(c.reply);
    EXPECT_TRUE(c.call()) << c.name;
    EXPECT_EQ(probe.arguments(), c.arguments) << c.name;
  }
  // Every case was answered by the probe, so the fallback was never asked.
  EXPECT_TRUE(fallback->calls().isEmpty());
}

TEST(ProbeConversationService, CodexPageExampleWithATildeLocation) {
  tamsel::testing::TempHome home;
  testing::ScratchPreferences preferences;
  // The cursor source belongs to another agent and is left out; the codex tilde path expands under
  // the temporary home.
  storeSources(*preferences, {{CodeAgent::codex, "~/work/logs"}, {CodeAgent::cursor, "/c"}});
  FakeProbe probe;
  const ProbeConversationService service(std::make_shared<RecordingService>(), childProbe());
  ASSERT_TRUE(service.loadMessagesPage(sessionOf(CodeAgent::codex, "0199"), -5, 0).hasValue());
  EXPECT_EQ(
      probe.arguments(),
      (QStringList{"--json", "--from-index", "--cache-detail", "--agent", "codex", "--session",
                   "0199", "--message-offset", "0", "--message-limit", "1", "--source", "codex",
                   QString::fromStdString((home.path() / "work/logs").string())}));
}

TEST(ProbeConversationService, RepliesAndWhenTheFallbackIsAsked) {
  FakeProbe probe;
  const auto fallback = std::make_shared<RecordingService>();
  const ProbeConversationService service(fallback, childProbe());

  // No session is the user's empty library, not a reason for sample data.
  probe.setReply("[]");
  const auto emptySnapshot = service.loadSnapshot(true);
  ASSERT_TRUE(emptySnapshot.hasValue());
  EXPECT_TRUE(emptySnapshot->sessions.isEmpty());

  // Empty arrays also decode to empty search, message and edit results, still without the
  // fallback.
  EXPECT_TRUE(service.searchSessions("q")->isEmpty());
  EXPECT_TRUE(service.loadMessages(sessionOf(CodeAgent::codex, "x"))->isEmpty());
  EXPECT_TRUE(service.loadFileEdits(sessionOf(CodeAgent::codex, "x"))->isEmpty());
  EXPECT_TRUE(fallback->calls().isEmpty());

  probe.setReply(kOneSession);
  const auto snapshot = service.loadSnapshot(false);
  ASSERT_TRUE(snapshot.hasValue());
  ASSERT_EQ(snapshot->sessions.size(), 1);
  // The probe's bare id gains its agent prefix, and the project is keyed by the session's
  // projectPath.
  EXPECT_EQ(snapshot->sessions[0].id, "codex:0199");
  ASSERT_EQ(snapshot->projects.size(), 1);
  EXPECT_EQ(snapshot->projects[0].id, "/w/app");

  // The change check is true only when some entry has isStale true; false, null or a missing field
  // count as unchanged, and an empty list means no change.
  const struct {
    const char* reply;
    bool changed;
  } staleness[] = {
      {"[]", false},
      {R"([{"isStale":null},{"isStale":null}])", false},
      {R"([{"isStale":false},{},{"isStale":true},{"isStale":null}])", true},
  };
  for (const auto& c : staleness) {
    probe.setReply(c.reply);
    EXPECT_EQ(*service.hasSourceChanges(), c.changed) << c.reply;
  }
  EXPECT_TRUE(fallback->calls().isEmpty());
}

TEST(ProbeConversationService, FailuresGoToTheCallerNotTheFallback) {
  const auto fallback = std::make_shared<RecordingService>();
  const ProbeConversationService service(fallback, childProbe());
  const AgentSession session = sessionOf(CodeAgent::codex, "x");
  // Each operation is reduced to its error, or nullopt on success, so one loop can check all of
  // them against each failing probe.
  const std::function<std::optional<ServiceError>()> operations[] = {
      [&] {
        auto r = service.loadSnapshot(false);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.hasSourceChanges();
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.searchSessions("q");
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.loadMessages(session);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.loadMessagesPage(session, 0, 10);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.loadFileEdits(session);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.loadStatistics(false);
        return r ? std::nullopt : std::optional(r.error());
      },
      [&] {
        auto r = service.loadSecurityScan(false);
        return r ? std::nullopt : std::optional(r.error());
      },
  };

  {
    // Exit status 1 with an error text: every operation reports readerFailed, with the text
    // trimmed of its spaces and newline.
    FakeProbe failing("[]", 1, "  index is locked\n");
    for (const auto& operation : operations) {
      const auto error = operation();
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind, ServiceError::Kind::readerFailed);
      EXPECT_EQ(error->description, "index is locked");
    }
  }
  {
    // A non-zero status with no error text leaves the raw text empty and gives a generic
    // description.
    FakeProbe silent("[]", 2);
    const auto error = operations[0]();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->text, "");
    EXPECT_EQ(error->description, "History reader failed");
  }
  {
    // Exit status 0 with a reply that is not JSON is a decoding failure for every operation.
    FakeProbe garbled("not json at all");
    for (const auto& operation : operations) {
      const auto error = operation();
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->kind, ServiceError::Kind::decodingFailed);
    }
  }
  {
    // Found but not runnable: a launch error, not a missing probe.
    tamsel::testing::TempDir dir;
    // A copy of the helper with only read and write permission is found but cannot be executed,
    // which must give launchFailed.
    const fs::path copy = dir.path() / "tamsel_probe";
    fs::copy_file(kChild.toStdString(), copy);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    const ProbeConversationService unrunnable(
        fallback, [&] { return std::optional(QString::fromStdString(copy.string())); });
    const auto result = unrunnable.loadSnapshot(true);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().kind, ServiceError::Kind::launchFailed);
  }
  // None of these failures reached the fallback.
  EXPECT_TRUE(fallback->calls().isEmpty());
}

// A Claude Code session file of `count` messages "<word> n" in folder `cwd`.
std::string claudeSession(const std::string& id, const std::string& cwd, const std::string& word,
                          int count) {
  // Odd n give user lines and even n assistant lines. Message uuids are id-m<n>, and timestamps
  // are n seconds past 10:00, padded to two digits, so count must stay below 60 for valid times.
  std::string lines;
  for (int n = 1; n <= count; ++n) {
    const std::string role = n % 2 == 1 ? "user" : "assistant";
    lines += R"({"cwd":")" + cwd + R"(","sessionId":")" + id + R"(","type":")" + role +
             R"(","message":{"role":")" + role + R"(","content":")" + word + " " +
             std::to_string(n) + R"("},"uuid":")" + id + "-m" + std::to_string(n) +
             R"(","timestamp":"2025-01-15T10:00:)" + (n < 10 ? "0" : "") + std::to_string(n) +
             "Z\"}\n";
  }
  return lines;
}

TEST(ProbeConversationService, RunsTheRealProbeOverAHistoryTree) {
  tamsel::testing::TempHome home;
  tamsel::testing::TempDir indexDir;
  // The index path points into a temporary directory, so the run builds its index there.
  tamsel::testing::ScopedEnv index("TAMSEL_INDEX_PATH",
                                   (indexDir.path() / "index.sqlite").string());
  home.write(".claude/projects/-w-alpha/c-1.jsonl",
             claudeSession("c-1", "/w/alpha", "message", 10));
  home.write(".claude/projects/-w-beta/c-2.jsonl",
             claudeSession("c-2", "/w/beta", "zebracrossing", 2));
  // Every entry of the tree gets the same fixed modification time rather than the time it was
  // written.
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    tamsel::testing::set_mtime(entry.path(), 1600000000.0);

  const auto fallback = std::make_shared<RecordingService>();
  const ProbeConversationService service(
      fallback, [] { return std::optional<QString>(QStringLiteral(TAMSEL_PROBE_BINARY)); });

  const auto snapshot = service.loadSnapshot(true);
  ASSERT_TRUE(snapshot.hasValue()) << snapshot.error().description.toStdString();
  QStringList ids;
  for (const auto& s : snapshot->sessions) ids.append(s.id);
  // Snapshot order is not checked, so ids are sorted before comparing.
  ids.sort();
  EXPECT_EQ(ids, (QStringList{"claudeCode:c-1", "claudeCode:c-2"}));
  ASSERT_EQ(snapshot->projects.size(), 2);
  // Project names are the last folder of each cwd: /w/alpha gives alpha.
  EXPECT_EQ(snapshot->projects[0].name, "alpha");
  EXPECT_EQ(snapshot->projects[1].name, "beta");
  EXPECT_EQ(snapshot->projects[0].agent, CodeAgent::claudeCode);

  const AgentSession c1 = *std::find_if(snapshot->sessions.begin(), snapshot->sessions.end(),
                                        [](const AgentSession& s) { return s.rawID == "c-1"; });
  // Offset 2 and limit 3 over messages 1 to 10 give the third to fifth messages.
  const auto page = service.loadMessagesPage(c1, 2, 3);
  ASSERT_TRUE(page.hasValue()) << page.error().description.toStdString();
  QStringList texts;
  for (const auto& m : *page) texts.append(m.text);
  EXPECT_EQ(texts, (QStringList{"message 3", "message 4", "message 5"}));

  // The search word appears only in c-2's messages, so one session is found, and its project path
  // is the cwd written in its lines.
  const auto found = service.searchSessions("zebracrossing");
  ASSERT_TRUE(found.hasValue()) << found.error().description.toStdString();
  ASSERT_EQ(found->size(), 1);
  EXPECT_EQ(found->front().id, "claudeCode:c-2");
  EXPECT_EQ(found->front().projectPath(), "/w/beta");

  const auto stats = service.loadStatistics(false);
  ASSERT_TRUE(stats.hasValue()) << stats.error().description.toStdString();
  EXPECT_EQ(stats->sessionCount, 2);
  EXPECT_TRUE(fallback->calls().isEmpty());
}

}  // namespace probe_conversation_service_test
}  // namespace
}  // namespace tamsel::app
