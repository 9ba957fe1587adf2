// Opening a session in the store over the real core reads it whole, for
// every agent: what the index holds of it may be only a preview (Codex
// without details, OpenCode), and the store must still show every message
// the probe reads live from the agent's files, counted alike wherever a
// count stands beside the conversation.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>
#include <filesystem>
#include <fstream>

#include "Models/CustomHistorySource.h"
#include "Services/InProcessConversationService.h"
#include "Stores/ConversationStore.h"
#include "Support/Preferences.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/DetailPaneState.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Views/Detail/SessionOverviewModel.h"
#include "Views/Insights/InsightsFigures.h"
#include "Views/SessionList/SessionRow.h"
#include "db/sqlite.h"
#include "detail/live_messages.h"
#include "detail/session_detail.h"
#include "persistent_index/message_cache.h"
#include "persistent_index/search_query.h"
#include "store_test_support.h"
#include "support/cursor_copy.h"
#include "support/session_lines.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {
namespace conversation_store_whole_session_test {

namespace fs = std::filesystem;
using testing::await;
using testing::RefusingService;

// A Codex thread of four messages and three tool calls of two kinds in its
// rollout; the state database keeps only its preview, and the thread's
// summary counts the calls per tool.
void writeCodexThread(const tamsel::testing::TempHome& home) {
  std::string lines;
  const char* roles[] = {"user", "assistant", "user", "assistant"};
  const char* tools[] = {"exec_command", "apply_patch", "exec_command"};
  for (int i = 0; i < 4; ++i) {
    lines += std::string(R"({"timestamp":"2025-05-01T10:00:0)") + std::to_string(i) +
             R"(Z","type":"response_item","payload":{"type":"message","role":")" + roles[i] +
             R"(","content":[{"type":"input_text","text":"codex step )" + std::to_string(i) +
             (i == 3 ? " lastword" : "") + R"("}]}})" + "\n";
    if (i < 3)
      lines += std::string(R"({"timestamp":"2025-05-01T10:00:0)") + std::to_string(i) +
               R"(Z","type":"response_item","payload":{"type":"function_call","name":")" +
               tools[i] + R"(","arguments":"{}","call_id":"call-)" + std::to_string(i) + R"("}})" +
               "\n";
  }
  const fs::path rollout = home.write(".codex/sessions/rollout-t-1.jsonl", lines);
  const fs::path database = home.path() / ".codex/sqlite/state_5.sqlite";
  fs::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(
      "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
      " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
      " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER);"
      "INSERT INTO threads VALUES ('t-1', '/w/codex', 'Patch it', 'gpt-5', 10, 1746093600000,"
      " 1746093700000, NULL, NULL, 'codex step 0', " +
      db::sql_string_literal(rollout.string()) + ", 0);");
  ASSERT_TRUE(done.ok()) << done.error().message;
}

// The OpenCode session o-1 with three more messages than the shared helper's.
void writeOpenCodeSession(const tamsel::testing::TempHome& home) {
  const fs::path database = home.path() / ".local/share/opencode/opencode.db";
  tamsel::testing::write_opencode_database(database);
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(R"(
    INSERT INTO message VALUES ('om2', 'o-1', '{"role":"assistant"}', 1736900001000);
    INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"opening it"}');
    INSERT INTO message VALUES ('om3', 'o-1', '{"role":"user"}', 1736900002000);
    INSERT INTO part VALUES ('op3', 'om3', '{"type":"text","text":"and then?"}');
    INSERT INTO message VALUES ('om4', 'o-1', '{"role":"assistant"}', 1736900003000);
    INSERT INTO part VALUES ('op4', 'om4', '{"type":"text","text":"done lastword"}');
  )");
  ASSERT_TRUE(done.ok()) << done.error().message;
}

constexpr char kAmpThread[] =
    R"({"sessionId":"T-1","role":"user","text":"amp question","cwd":"/w/amp","timestamp":"2025-01-16T10:00:00Z","id":"a1"})"
    "\n"
    R"({"sessionId":"T-1","role":"assistant","text":"amp answer","timestamp":"2025-01-16T10:00:01Z","id":"a2"})"
    "\n"
    R"({"sessionId":"T-1","role":"user","text":"amp lastword","timestamp":"2025-01-16T10:00:02Z","id":"a3"})"
    "\n";

// One session of each agent, aged so no reader takes a file for one still
// being written.
void writeEveryAgent(const tamsel::testing::TempHome& home) {
  home.write(".claude/projects/-w-p/c-1.jsonl",
             tamsel::testing::claude_lines("c-1", 4, "2025-01-15"));
  writeCodexThread(home);
  tamsel::testing::copy_cursor_home(home.path() / ".cursor");
  writeOpenCodeSession(home);
  home.write(".config/amp/threads/T-1.jsonl", kAmpThread);
  // Amp's thread document, and the log of a thread kept on Amp's server.
  const fs::path amp = fs::path(TAMSEL_FIXTURES_DIR) / "amp";
  const fs::path threads = home.mkdir(".local/share/amp/threads");
  const fs::path logs = home.mkdir(".cache/amp/logs/threads");
  fs::copy(amp / "threads/T-5d1c2a7e-0b3f-4e9a-8c21-6f4d2b9e7a10.json", threads,
           fs::copy_options::overwrite_existing);
  fs::copy(amp / "logs/T-3b7e1d90-4c2a-4f6e-a8d5-1c9f0e2b6d47.log", logs,
           fs::copy_options::overwrite_existing);
  home.write(".factory/sessions/-w-f/f-1.jsonl",
             tamsel::testing::factory_lines("f-1", 4, "2025-02-01"));
  home.write(".pi/agent/sessions/--w-pi--/2025-03-01_pi-1.jsonl",
             tamsel::testing::pi_lines("pi-1", 4, "2025-03-01"));
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    tamsel::testing::set_mtime(entry.path(), 1736935200);
}

// The agents' own files, by the core's agent and the app's.
struct AgentCase {
  const char* name;
  AgentKind kind;
  CodeAgent agent;
  const char* rawID;       // or its last part (Cursor's carry their project)
  qsizetype liveMessages;  // what the probe reads live
  bool withDetails;        // indexed by the probe's refresh with details
  const char* file;        // the session's file below HOME, to take away
};

const std::vector<AgentCase>& everyAgent() {
  static const std::vector<AgentCase> cases{
      {"Claude Code", AgentKind::ClaudeCode, CodeAgent::claudeCode, "c-1", 4, false,
       ".claude/projects/-w-p/c-1.jsonl"},
      {"Codex without details", AgentKind::Codex, CodeAgent::codex, "t-1", 7, false,
       ".codex/sessions/rollout-t-1.jsonl"},
      {"Codex with details", AgentKind::Codex, CodeAgent::codex, "t-1", 7, true,
       ".codex/sessions/rollout-t-1.jsonl"},
      {"Cursor", AgentKind::Cursor, CodeAgent::cursor, "comp-a", 4, false,
       ".cursor/projects/Users-me-src-app/agent-transcripts/comp-a.jsonl"},
      {"OpenCode", AgentKind::OpenCode, CodeAgent::openCode, "o-1", 4, false,
       ".local/share/opencode/opencode.db"},
      {"Amp", AgentKind::Amp, CodeAgent::amp, "T-1", 3, false, ".config/amp/threads/T-1.jsonl"},
      {"Factory", AgentKind::Factory, CodeAgent::factory, "f-1", 4, false,
       ".factory/sessions/-w-f/f-1.jsonl"},
      {"Pi Agent", AgentKind::PiAgent, CodeAgent::piAgent, "pi-1", 4, false,
       ".pi/agent/sessions/--w-pi--/2025-03-01_pi-1.jsonl"},
      {"Amp thread document", AgentKind::Amp, CodeAgent::amp,
       "T-5d1c2a7e-0b3f-4e9a-8c21-6f4d2b9e7a10", 5, false,
       ".local/share/amp/threads/T-5d1c2a7e-0b3f-4e9a-8c21-6f4d2b9e7a10.json"},
      {"Amp thread log", AgentKind::Amp, CodeAgent::amp, "T-3b7e1d90-4c2a-4f6e-a8d5-1c9f0e2b6d47",
       1, false, ".cache/amp/logs/threads/T-3b7e1d90-4c2a-4f6e-a8d5-1c9f0e2b6d47.log"},
  };
  return cases;
}

QStringList messageIDs(const QList<ConversationMessage>& messages) {
  QStringList out;
  for (const ConversationMessage& message : messages) out << message.id;
  return out;
}

QStringList liveIDs(const AgentCase& c, const AgentSession& session) {
  auto live = detail::read_session_messages(c.kind, std::nullopt, {}, session.rawID.toStdString());
  EXPECT_TRUE(live.ok()) << (live.ok() ? "" : live.error());
  QStringList out;
  if (live.ok())
    for (const auto& message : live.value()) out << QString::fromStdString(message.id);
  return out;
}

// How many tool messages the live read holds: a whole conversation carries
// each call as its own message.
qint64 liveToolCalls(const AgentCase& c, const AgentSession& session) {
  auto live = detail::read_session_messages(c.kind, std::nullopt, {}, session.rawID.toStdString());
  qint64 calls = 0;
  if (live.ok())
    for (const auto& message : live.value()) calls += message.role == models::MessageRole::Tool;
  return calls;
}

// One figure of a session as one place shows it.
struct Shown {
  std::string where;
  qint64 messages;  // -1 where the place shows none
  qint64 toolCalls;
};

// The number after `label` in `text`; 0 when the label is not there.
qint64 numberAfter(const QString& text, const QString& label) {
  const qsizetype at = text.indexOf(label);
  if (at < 0) return 0;
  qsizetype end = at + label.size();
  while (end < text.size() && text.at(end).isDigit()) ++end;
  return text.mid(at + label.size(), end - at - label.size()).toLongLong();
}

// The session's figures as the probe reads them from the index.
Shown probeFromIndex(const fs::path& indexPath, const AgentSession& session) {
  QProcess probe;
  probe.start(QString::fromUtf8(TAMSEL_PROBE_BINARY),
              {u"--from-index"_qs, u"--json"_qs, u"--index-path"_qs,
               QString::fromStdString(indexPath.string())});
  EXPECT_TRUE(probe.waitForFinished(120000));
  const QJsonArray sessions = QJsonDocument::fromJson(probe.readAllStandardOutput()).array();
  for (const QJsonValue& value : sessions) {
    const QJsonObject object = value.toObject();
    if (object.value(u"id"_qs).toString() == session.rawID)
      return {"the probe's --from-index", object.value(u"messageCount"_qs).toInteger(),
              object.value(u"toolCallCount"_qs).toInteger()};
  }
  ADD_FAILURE() << "the probe does not list " << session.rawID.toStdString();
  return {"the probe's --from-index", -1, -1};
}

// Every place the app counts the session: its row and the row's caption, the
// Overview's pills and Local Summary, and Insights' totals over the list.
QList<Shown> shownByTheApp(const AgentSession& session, const AgentSession& listedForInsights) {
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  SessionRowContext context;
  context.appLanguage = AppLanguage::english;
  const SessionRowPresentation row = sessionRowPresentation(session, {}, context);
  qint64 pillMessages = -1;
  for (const MetricPill& pill : metricPills(session, false, AppLanguage::english))
    if (pill.title == u"Messages"_qs) pillMessages = locale.toLongLong(pill.value);
  const LocalSessionSummary summary(session);
  qint64 summaryLine = 0;
  for (const SummaryLine& line : summaryLines(summary, locale, AppLanguage::english))
    if (line.title == u"Tool Calls"_qs) summaryLine = locale.toLongLong(line.value);
  const InsightsFigures insights =
      InsightsFigures::compute({listedForInsights}, {}, QTimeZone::utc());
  return {
      {"the row and its caption", row.metadata.first().text.toLongLong(),
       numberAfter(row.summary, u"Tool calls: "_qs)},
      {"the Overview's pills and Local Summary", pillMessages, summaryLine},
      {"the Local Summary's count", -1, summary.toolCallCount},
      {"Insights' totals", insights.totalMessages, insights.totalToolCalls},
  };
}

void expectAllShow(const QList<Shown>& places, const Shown& expected) {
  for (const Shown& place : places) {
    if (place.messages >= 0) {
      EXPECT_EQ(place.messages, expected.messages) << place.where << " vs " << expected.where;
    }
    EXPECT_EQ(place.toolCalls, expected.toolCalls) << place.where << " vs " << expected.where;
  }
}

class ConversationStoreWholeSession : public ::testing::Test {
 protected:
  void SetUp() override { writeEveryAgent(home); }

  std::unique_ptr<ConversationStore> makeStore() {
    return std::make_unique<ConversationStore>(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
  }

  // The index as the app builds it, or as the probe's refresh with details
  // leaves it, read back by a new store.
  std::unique_ptr<ConversationStore> indexedStore(bool withDetails) {
    std::error_code ignored;
    fs::remove(indexPath, ignored);
    if (withDetails) {
      QProcess probe;
      probe.start(QString::fromUtf8(TAMSEL_PROBE_BINARY),
                  {u"--refresh-index"_qs, u"--include-details"_qs, u"--index-path"_qs,
                   QString::fromStdString(indexPath.string())});
      EXPECT_TRUE(probe.waitForFinished(120000));
      EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    } else {
      auto first = makeStore();
      EXPECT_TRUE(await([&](auto done) { first->refresh(true, done); }));
    }
    auto store = makeStore();
    EXPECT_TRUE(await([&](auto done) { store->refresh(false, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);
    return store;
  }

  static std::optional<AgentSession> listed(const ConversationStore& store, const AgentCase& c) {
    const QString raw = QString::fromUtf8(c.rawID);
    for (const AgentSession& session : store.sessions())
      if (session.agent == c.agent && (session.rawID == raw || session.rawID.endsWith(u':' + raw)))
        return session;
    return std::nullopt;
  }

  tamsel::testing::TempHome home;
  fs::path indexPath = home.path() / "index.sqlite";
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", indexPath.string()};
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
};

// Each agent's session opens on every message the probe reads live; the
// row, the caption, the Overview and the export count them alike, nothing
// is left to load, and the message search finds the last of them.
TEST_F(ConversationStoreWholeSession, EveryAgentsSessionOpensOnEveryMessageTheProbeReadsLive) {
  const QLocale locale(QLocale::English, QLocale::UnitedStates);
  for (const AgentCase& c : everyAgent()) {
    SCOPED_TRACE(c.name);
    auto store = indexedStore(c.withDetails);
    const std::optional<AgentSession> found = listed(*store, c);
    ASSERT_TRUE(found.has_value());
    const QStringList live = liveIDs(c, *found);
    ASSERT_EQ(live.size(), c.liveMessages) << live.join(u", ").toStdString();
    const QString id = found->id;
    const auto listedInAll = [&](const ConversationStore& from) {
      const QList<AgentSession> all = from.sessions(QSet<QString>{id});
      if (all.isEmpty()) {
        ADD_FAILURE() << "not in the whole list";
      }
      return all.isEmpty() ? AgentSession{} : all.first();
    };
    // Before it is opened, every place counts what the index holds, as the
    // probe reads it there.
    expectAllShow(shownByTheApp(*found, listedInAll(*store)), probeFromIndex(indexPath, *found));

    ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);

    const AgentSession opened = *store->session(id);
    // Opened whole, every place counts the whole conversation at once, and
    // the index the probe reads has followed it.
    const Shown whole{"the live read", live.size(), liveToolCalls(c, *found)};
    if (c.kind == AgentKind::Codex) {
      EXPECT_EQ(whole.toolCalls, 3);
    }
    expectAllShow(shownByTheApp(opened, listedInAll(*store)), whole);
    expectAllShow({probeFromIndex(indexPath, opened)}, whole);
    EXPECT_EQ(messageIDs(opened.messages), live);
    EXPECT_FALSE(store->canLoadMoreMessages(id));
    const qint64 n = live.size();
    // The row and the sort order read this count.
    EXPECT_EQ(opened.conversationMessageCount(), n);
    EXPECT_EQ(countSummary(n, n, opened.conversationMessageCount(), locale, AppLanguage::english),
              QString::number(n) + u" of "_qs + QString::number(n) +
                  (n == 1 ? u" message shown"_qs : u" messages shown"_qs));
    EXPECT_EQ(countPerFilter(opened.messages)[0], n);
    EXPECT_TRUE(metricPills(opened, false, AppLanguage::english)
                    .contains(MetricPill{u"Messages"_qs, locale.toString(n), std::nullopt}));
    const QString exported = markdownExport(opened, {});
    EXPECT_TRUE(exported.contains(u"\n- Messages: "_qs + QString::number(n) + u"\n"_qs));
    EXPECT_TRUE(exported.contains(u"\n- Loaded Messages: "_qs + QString::number(n) + u"\n"_qs));

    // The message search reaches past the first message.
    DetailPaneState pane;
    pane.messageSearchQuery = QString::fromStdString(
        opened.messages.last().text.split(u' ', Qt::SkipEmptyParts).last().toStdString());
    EXPECT_TRUE(messageIDs(pane.visibleMessages(opened)).contains(live.last()));

    // Read from the index again (the next start), the row already counts
    // the whole conversation where it was only a preview.
    auto again = makeStore();
    ASSERT_TRUE(await([&](auto done) { again->refresh(false, done); }));
    EXPECT_EQ(listed(*again, c)->conversationMessageCount(), n);
    expectAllShow(shownByTheApp(*listed(*again, c), listedInAll(*again)), whole);
  }
}

// The session's file has gone since it was indexed: where the index holds
// the whole conversation it still opens whole; where it holds a preview the
// preview stays on show and the failure names the file. Nothing is marked
// loaded, so the next selection tries again.
TEST_F(ConversationStoreWholeSession, ASessionWhoseFileHasGoneKeepsWhatTheIndexHoldsAndSaysWhy) {
  for (const AgentCase& c : everyAgent()) {
    SCOPED_TRACE(c.name);
    auto store = indexedStore(c.withDetails);
    const std::optional<AgentSession> found = listed(*store, c);
    ASSERT_TRUE(found.has_value());
    const QStringList live = liveIDs(c, *found);
    const QString id = found->id;

    // Gone, or in its place something that cannot be read as it.
    const fs::path file = home.path() / c.file;
    const fs::path kept = home.path() / "kept";
    fs::rename(file, kept);
    fs::create_directory(file);

    ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
    const AgentSession opened = *store->session(id);
    const bool preview = detail::index_may_hold_preview(c.kind) && !c.withDetails;
    if (!preview) {
      EXPECT_EQ(store->refreshError(), std::nullopt);
      EXPECT_EQ(messageIDs(opened.messages), live);
    } else {
      ASSERT_TRUE(store->refreshError().has_value());
      EXPECT_TRUE(store->refreshError()->contains(QString::fromStdString(file.string())))
          << store->refreshError()->toStdString();
      EXPECT_EQ(opened.messages, found->messages);
      EXPECT_FALSE(store->loadedDetailSessionIDs().contains(id));
      EXPECT_TRUE(
          testing::logLines(*store).first().startsWith(u"failure: Session detail load failed"_qs));
    }
    fs::remove(file);
    fs::rename(kept, file);
  }
}

void executeOn(const fs::path& database, const std::string& sql) {
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(sql);
  ASSERT_TRUE(done.ok()) << done.error().message;
}

// What the agent writes next, in the database the index reads (its time
// moved on, so a refresh sees the change): another session, or one more
// message of the session itself.
void writeNeighbour(const tamsel::testing::TempHome& home, AgentKind agent) {
  if (agent == AgentKind::OpenCode) {
    executeOn(home.path() / ".local/share/opencode/opencode.db", R"(
      INSERT INTO session VALUES ('o-2', '/w/open', 'Other', NULL, 1, 1, 1736900000000,
                                  1737300000000, NULL);
      INSERT INTO message VALUES ('om9', 'o-2', '{"role":"user"}', 1736900004000);
      INSERT INTO part VALUES ('op9', 'om9', '{"type":"text","text":"another"}');)");
  } else {
    executeOn(home.path() / ".codex/sqlite/state_5.sqlite",
              "INSERT INTO threads VALUES ('t-2', '/w/codex', 'Other', 'gpt-5', 1, 1746093600000,"
              " 1746093800000, NULL, NULL, 'another', '', 0);");
  }
}

void writeOneMore(const tamsel::testing::TempHome& home, AgentKind agent) {
  if (agent == AgentKind::OpenCode) {
    executeOn(home.path() / ".local/share/opencode/opencode.db", R"(
      INSERT INTO message VALUES ('om5', 'o-1', '{"role":"user"}', 1736900004000);
      INSERT INTO part VALUES ('op5', 'om5', '{"type":"text","text":"one more"}');
      UPDATE session SET time_updated = 1737200000000 WHERE id = 'o-1';)");
  } else {
    std::ofstream(home.path() / ".codex/sessions/rollout-t-1.jsonl", std::ios::app)
        << R"({"timestamp":"2025-05-01T10:00:05Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"one more"}]}})"
        << "\n";
    executeOn(home.path() / ".codex/sqlite/state_5.sqlite",
              "UPDATE threads SET updated_at_ms = 1746093900000 WHERE id = 't-1';");
  }
}

// What another agent writes: one more line of the Amp thread.
void writeElsewhere(const tamsel::testing::TempHome& home) {
  std::ofstream(home.path() / ".config/amp/threads/T-1.jsonl", std::ios::app)
      << R"({"sessionId":"T-1","role":"assistant","text":"amp more","timestamp":"2025-01-16T10:00:03Z","id":"a4"})"
      << "\n";
}

// A Codex or OpenCode session opened whole keeps its conversation through
// the refreshes that follow, by the app or the probe, while the files it was
// read from are unchanged: the next start counts it whole and the index
// still stores its last message. A write to any of them (for Codex another
// thread of its database too; OpenCode's database is followed session by
// session, so there only a write to that session's rows) drops the copy,
// and the session is read
// whole again when next opened; one that changed shows its new message, and
// is counted with it.
TEST_F(ConversationStoreWholeSession,
       AnOpenedSessionStaysWholeThroughRefreshesUntilItsFilesChange) {
  const std::vector<AgentCase> previewed{everyAgent()[1], everyAgent()[4]};
  for (const AgentCase& c : previewed) {
    for (const bool byProbe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byProbe ? ", refreshed by the probe" : ""));
      // Each write is seen by its time, whatever it did to the file's size.
      std::int64_t written = 1736935300;
      auto refreshIndex = [&](ConversationStore& store, const std::vector<fs::path>& changed) {
        written += 100;
        for (const fs::path& file : changed) tamsel::testing::set_mtime(file, written);
        if (byProbe) {
          QProcess probe;
          probe.start(QString::fromUtf8(TAMSEL_PROBE_BINARY),
                      {u"--refresh-index"_qs, u"--index-path"_qs,
                       QString::fromStdString(indexPath.string())});
          ASSERT_TRUE(probe.waitForFinished(120000));
          ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        }
        ASSERT_TRUE(await([&](auto done) { store.refresh(!byProbe, done); }));
        EXPECT_EQ(store.refreshError(), std::nullopt);
      };
      const std::vector<fs::path> agentFiles{home.path() / ".local/share/opencode/opencode.db",
                                             home.path() / ".codex/sqlite/state_5.sqlite",
                                             home.path() / ".codex/sessions/rollout-t-1.jsonl"};
      // The index stores the conversation's last message (not only its
      // digest, which names the latest conclusion whatever is stored).
      auto indexHoldsLastWord = [&] {
        auto stored =
            persistent_index::read_indexed_messages_page(indexPath, c.kind, c.rawID, 0, {});
        EXPECT_TRUE(stored.ok()) << stored.error().message;
        return stored.ok() && std::any_of(stored->begin(), stored->end(), [](const auto& m) {
                 return m.text.find("lastword") != std::string::npos;
               });
      };
      // Each case starts from the agents' files as first written.
      fs::remove_all(home.path() / ".codex");
      fs::remove_all(home.path() / ".local");
      fs::remove_all(home.path() / ".cursor");
      fs::remove(home.path() / ".config/amp/threads/T-1.jsonl");
      writeEveryAgent(home);
      auto store = indexedStore(false);
      const QString id = listed(*store, c)->id;
      ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
      ASSERT_EQ(store->session(id)->messages.size(), c.liveMessages);

      writeElsewhere(home);
      refreshIndex(*store, {home.path() / ".config/amp/threads/T-1.jsonl"});
      auto next = makeStore();
      ASSERT_TRUE(await([&](auto done) { next->refresh(false, done); }));
      EXPECT_EQ(listed(*next, c)->conversationMessageCount(), c.liveMessages);
      EXPECT_TRUE(indexHoldsLastWord());

      writeNeighbour(home, c.kind);
      refreshIndex(*store, agentFiles);
      EXPECT_EQ(indexHoldsLastWord(), c.kind == AgentKind::OpenCode);
      // Its row reads the same without the stored copy, and the window keeps
      // the conversation on show; the next window to open it reads it whole
      // and stores it again.
      EXPECT_EQ(listed(*store, c)->conversationMessageCount(), c.liveMessages);
      const QString reopened = listed(*store, c)->id;
      ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(reopened, done); }));
      EXPECT_EQ(store->session(reopened)->messages.size(), c.liveMessages);
      auto other = makeStore();
      ASSERT_TRUE(await([&](auto done) { other->refresh(false, done); }));
      ASSERT_TRUE(await([&](auto done) { other->loadDetailsIfNeeded(reopened, done); }));
      EXPECT_EQ(other->session(reopened)->messages.size(), c.liveMessages);
      EXPECT_TRUE(indexHoldsLastWord());

      writeOneMore(home, c.kind);
      refreshIndex(*store, agentFiles);
      const QString changed = listed(*store, c)->id;
      ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(changed, done); }));
      const AgentSession opened = *store->session(changed);
      EXPECT_EQ(opened.messages.size(), c.liveMessages + 1);
      EXPECT_EQ(opened.messages.last().text, u"one more"_qs);
      EXPECT_EQ(opened.conversationMessageCount(), c.liveMessages + 1);
      auto last = makeStore();
      ASSERT_TRUE(await([&](auto done) { last->refresh(false, done); }));
      EXPECT_EQ(listed(*last, c)->conversationMessageCount(), c.liveMessages + 1);
    }
  }
}

// Opening a session shows it whole even where the index cannot keep it: the
// index was taken away meanwhile (opening makes none, so the next start
// says there is no index rather than show an empty library), or a refresh
// elsewhere dropped the session (no messages stored for a session the index
// does not list, where the search would find them under no row).
TEST_F(ConversationStoreWholeSession, OpeningStoresNothingWhereTheIndexDoesNotListTheSession) {
  const std::vector<AgentCase> previewed{everyAgent()[1], everyAgent()[4]};
  for (const AgentCase& c : previewed) {
    for (const bool indexGone : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (indexGone ? ", index gone" : ", session dropped"));
      auto store = indexedStore(false);
      const QString id = listed(*store, c)->id;
      if (indexGone) {
        fs::remove(indexPath);
      } else {
        executeOn(indexPath, "DELETE FROM sessions WHERE id = '" + std::string(c.rawID) +
                                 "'; DELETE FROM messages WHERE session_id = '" +
                                 std::string(c.rawID) + "';");
      }
      ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
      EXPECT_EQ(store->refreshError(), std::nullopt);
      EXPECT_EQ(store->session(id)->messages.size(), c.liveMessages);
      if (indexGone) {
        EXPECT_FALSE(fs::exists(indexPath));
      } else {
        auto stored = persistent_index::read_indexed_messages_page(indexPath, c.kind, c.rawID, 0,
                                                                   std::nullopt);
        ASSERT_TRUE(stored.ok()) << stored.error().message;
        EXPECT_TRUE(stored->empty());
      }
    }
  }
}

// The agent deleted the session after it was indexed: opening it keeps the
// preview and says which database no longer holds it, in the window's
// language too.
TEST_F(ConversationStoreWholeSession, ASessionTheAgentDeletedSaysSoInEitherLanguage) {
  const struct {
    const AgentCase& agent;
    fs::path database;
    const char* deletion;
  } cases[] = {
      {everyAgent()[1], home.path() / ".codex/sqlite/state_5.sqlite",
       "DELETE FROM threads WHERE id = 't-1';"},
      {everyAgent()[4], home.path() / ".local/share/opencode/opencode.db",
       "DELETE FROM message WHERE session_id = 'o-1'; DELETE FROM session WHERE id = 'o-1';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent.name);
    auto store = indexedStore(false);
    const AgentSession found = *listed(*store, c.agent);
    executeOn(c.database, c.deletion);
    ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(found.id, done); }));
    EXPECT_EQ(store->session(found.id)->messages, found.messages);
    const QString where = QString::fromStdString(c.database.string());
    EXPECT_EQ(store->refreshError(), where + u" returned 0 messages"_qs);
    EXPECT_EQ(shownIssueText(*store->refreshError(), AppLanguage::simplifiedChinese),
              where + QString::fromUtf8(" 中没有这个会话的消息"));
  }
}

// Two custom OpenCode locations hold a session of one id (a copy kept
// elsewhere, a second machine's history): the list shows the copy of the
// location listed first in Settings, and opening it shows that copy, not the
// other one, whichever path sorts first.
TEST_F(ConversationStoreWholeSession, ASessionOfOneIdInTwoLocationsOpensOnTheCopyItsRowShows) {
  fs::remove(home.path() / ".local/share/opencode/opencode.db");
  const fs::path listedFirst = home.path() / "b-listed-first/opencode.db";
  const fs::path listedSecond = home.path() / "a-listed-second/opencode.db";
  tamsel::testing::write_opencode_database(listedFirst);
  tamsel::testing::write_opencode_database(listedSecond);
  executeOn(listedFirst, R"(
    INSERT INTO message VALUES ('om2', 'o-1', '{"role":"assistant"}', 1736900001000);
    INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"the first copy"}');)");
  executeOn(listedSecond, R"(
    INSERT INTO message VALUES ('om2', 'o-1', '{"role":"assistant"}', 1736900001000);
    INSERT INTO part VALUES ('op2', 'om2', '{"type":"text","text":"the second copy"}');
    INSERT INTO message VALUES ('om3', 'o-1', '{"role":"user"}', 1736900002000);
    INSERT INTO part VALUES ('op3', 'om3', '{"type":"text","text":"only here"}');)");
  for (const fs::path& database : {listedFirst, listedSecond})
    tamsel::testing::set_mtime(database, 1736935200);
  CustomHistorySourceStore::save(
      {{QUuid::createUuid(), CodeAgent::openCode, QString::fromStdString(listedFirst.string())},
       {QUuid::createUuid(), CodeAgent::openCode, QString::fromStdString(listedSecond.string())}},
      *Preferences::standard());
  auto store = indexedStore(false);
  CustomHistorySourceStore::save({}, *Preferences::standard());
  const AgentSession found = *listed(*store, everyAgent()[4]);
  EXPECT_EQ(found.sourcePath, QString::fromStdString(listedFirst.string()));
  ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(found.id, done); }));
  EXPECT_EQ(store->refreshError(), std::nullopt);
  const AgentSession opened = *store->session(found.id);
  ASSERT_EQ(opened.messages.size(), 2);
  EXPECT_EQ(opened.messages.last().text, u"the first copy"_qs);
}

}  // namespace conversation_store_whole_session_test
}  // namespace
}  // namespace tamsel::app
