#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimeZone>
#include <QTimer>
#include <filesystem>

#include "Generated/fake_core.h"
#include "Models/CustomHistorySource.h"
#include "Services/InProcessConversationService.h"
#include "Services/PreviewConversationService.h"
#include "Services/SourceStatusServices.h"
#include "Stores/ConversationStore.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Insights/InsightsFigures.h"
#include "db/sqlite.h"
#include "store_test_support.h"

namespace tamsel::app {
namespace {
namespace conversation_store_in_process_test {

using testing::ids;
using testing::await;
using testing::RefusingService;

constexpr char kAlpha[] =
    R"({"type":"user","sessionId":"sess-alpha","cwd":"/w/alpha","uuid":"a1","timestamp":"2025-01-15T10:20:30Z","message":{"role":"user","content":"Fix the tokenizer bug"}})"
    "\n"
    R"({"type":"assistant","sessionId":"sess-alpha","uuid":"a2","timestamp":"2025-01-15T10:20:31Z","message":{"id":"msg_1","role":"assistant","content":[{"type":"text","text":"Looking at the tokenizer."}],"usage":{"input_tokens":3,"output_tokens":8}}})"
    "\n"
    R"({"type":"user","sessionId":"sess-alpha","uuid":"a3","timestamp":"2025-01-15T10:20:40Z","message":{"role":"user","content":"Thanks"}})"
    "\n";
constexpr char kBeta[] =
    R"({"type":"user","sessionId":"sess-beta","cwd":"/w/beta","uuid":"b1","timestamp":"2025-02-01T08:00:00Z","message":{"role":"user","content":"Write the release notes"}})"
    "\n";

TEST(ConversationStoreInProcess, RefreshesSearchesAndLoadsDetailsFromTheRealCore) {
  tamsel::testing::TempHome home;
  home.write(".claude/projects/-w-alpha/sess-alpha.jsonl", kAlpha);
  home.write(".claude/projects/-w-beta/sess-beta.jsonl", kBeta);
  tamsel::testing::ScopedEnv index("TAMSEL_INDEX_PATH", (home.path() / "index.sqlite").string());

  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
  ConversationStore store(
      std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()), executor,
      clock, QLocale(QLocale::English, QLocale::UnitedStates));

  ASSERT_TRUE(await([&](auto done) { store.refresh(true, done); }));
  ASSERT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(testing::logLines(store).first(),
            "success: Index refreshed: 2 sessions across 2 projects");
  const QStringList shown = ids(store.sessions());
  EXPECT_EQ(QSet<QString>(shown.begin(), shown.end()),
            (QSet<QString>{"claudeCode:sess-alpha", "claudeCode:sess-beta"}));
  EXPECT_TRUE(store.securitySummary().has_value());

  store.setSearchQuery("tokenizer");
  ASSERT_TRUE(await([&](auto done) { store.search(done); }));
  EXPECT_EQ(store.refreshError(), std::nullopt);
  ASSERT_FALSE(store.sessions().isEmpty());
  EXPECT_EQ(store.sessions().first().id, "claudeCode:sess-alpha");

  const QString alpha = "claudeCode:sess-alpha";
  ASSERT_TRUE(await([&](auto done) { store.loadDetailsIfNeeded(alpha, done); }));
  ASSERT_TRUE(await([&](auto done) { store.loadAllMessages(alpha, done); }));
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(store.session(alpha)->messages.size(), store.session(alpha)->messageCount);
  EXPECT_GE(store.session(alpha)->messages.size(), 3);
  EXPECT_FALSE(store.canLoadMoreMessages(alpha));
  EXPECT_TRUE(store.loadedFileEditSessionIDs().contains(alpha));

  // Reading the existing index gives the same sessions back.
  store.setSearchQuery("");
  ASSERT_TRUE(await([&](auto done) { store.refresh(false, done); }));
  EXPECT_EQ(testing::logLines(store).first(),
            "success: Existing index loaded: 2 sessions across 2 projects");
}

// Indexing a home with no history shows the empty library, never the sample
// one, and names where the histories were looked for.
std::string piSessionJson(const char* id, const char* title, qint64 updated) {
  return QStringLiteral(R"({"id":"%1","agent":"pi","projectPath":"/w/app","title":"%2",)"
                        R"("summary":"S","updatedAtMs":%3,"inputTokens":1,"outputTokens":2,)"
                        R"("messages":[]})")
      .arg(QLatin1StringView(id), QLatin1StringView(title))
      .arg(updated)
      .toStdString();
}

// The shown lists take in the core's changes at their places; changes made
// since another count than the lists were read at are never applied: the
// whole lists are read again.
TEST(ConversationStoreInProcess, ARefreshTakesInTheCoresChangesOnlyOverTheListsTheyFollow) {
  const std::string listed = R"({"indexGeneration":5,"sessions":[)" +
                             piSessionJson("a", "Alpha", 3000) + "," +
                             piSessionJson("b", "Beta", 2000) + "," +
                             piSessionJson("c", "Gamma", 1000) + "]}";
  const std::string changes = R"(,"removed":[{"agent":"pi","id":"b"}],"sessions":[)" +
                              piSessionJson("d", "Delta", 4000) + "," +
                              piSessionJson("c", "Gamma renamed", 1000) + "]}";
  const struct {
    const char* name;
    std::string reply;
    QStringList ids;
    QString titleOfC;
    quint64 generation;
  } cases[] = {
      {"changes since the shown count",
       R"({"indexGeneration":6,"changesSince":5)" + changes,
       {u"piAgent:d"_qs, u"piAgent:a"_qs, u"piAgent:c"_qs},
       u"Gamma renamed"_qs,
       6},
      {"changes since another count", R"({"indexGeneration":6,"changesSince":4)" + changes,
       {u"piAgent:a"_qs, u"piAgent:b"_qs, u"piAgent:c"_qs}, u"Gamma"_qs, 5},
      {"the whole lists", listed, {u"piAgent:a"_qs, u"piAgent:b"_qs, u"piAgent:c"_qs},
       u"Gamma"_qs, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tamsel::testing::TempHome home;
    tamsel::testing::ScopedEnv index("TAMSEL_INDEX_PATH", (home.path() / "index.sqlite").string());
    testing::ScopedFakeCore core;
    core->replies[testing::CoreApi::loadSessionsJson].text = listed;
    core->replies[testing::CoreApi::refreshIndexChangesJson].text = c.reply;
    testing::EnglishLocale english;
    platform::ThreadPoolExecutor executor;
    platform::SystemClock clock;
    ConversationStore store(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(await([&](auto done) { store.refresh(false, done); }));
    ASSERT_EQ(ids(store.sessions()), (QStringList{u"piAgent:a"_qs, u"piAgent:b"_qs, u"piAgent:c"_qs}));

    ASSERT_TRUE(await([&](auto done) { store.refresh(true, done); }));
    EXPECT_EQ(store.refreshError(), std::nullopt);
    const auto& asked = core->calls[testing::CoreApi::refreshIndexChangesJson];
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].since, 5u);
    EXPECT_EQ(core->callCount(testing::CoreApi::refreshIndexJson), 0);
    EXPECT_EQ(ids(store.sessions()), c.ids);
    ASSERT_TRUE(store.session(u"piAgent:c"_qs));
    EXPECT_EQ(store.session(u"piAgent:c"_qs)->title, c.titleOfC);
    EXPECT_FALSE(store.listsBehind(c.generation));
  }
}

TEST(ConversationStoreInProcess, IndexingAnEmptyHomeShowsNoSession) {
  tamsel::testing::TempHome home;
  tamsel::testing::ScopedEnv index("TAMSEL_INDEX_PATH", (home.path() / "index.sqlite").string());
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
  ConversationStore store(std::make_shared<InProcessConversationService>(
                              std::make_shared<PreviewConversationService>()),
                          executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));

  ASSERT_TRUE(await([&](auto done) { store.refresh(true, done); }));
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_TRUE(store.sessions().isEmpty());
  EXPECT_TRUE(store.projects().isEmpty());
  for (const char* folder : {".claude/projects", ".codex"})
    EXPECT_TRUE(store.searchedLocations().contains(
        QString::fromStdString((home.path() / folder).string())))
        << folder << " not in " << store.searchedLocations().join(u", ").toStdString();
}

TEST(ConversationStoreInProcess, ASearchThatCannotRunIsAnErrorNotNoMatch) {
  tamsel::testing::TempHome home;
  // The index lies below a regular file: the core can neither open nor make it.
  const auto blocker = home.write("blocker", "");
  tamsel::testing::ScopedEnv index("TAMSEL_INDEX_PATH", (blocker / "index.sqlite").string());
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
  ConversationStore store(
      std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()), executor,
      clock, QLocale(QLocale::English, QLocale::UnitedStates));

  store.setSearchQuery("tokenizer");
  ASSERT_TRUE(await([&](auto done) { store.search(done); }));
  ASSERT_TRUE(store.refreshError().has_value());
  EXPECT_NE(*store.refreshError(), "the fallback was asked");
  EXPECT_TRUE(testing::logLines(store).first().startsWith("failure: Search failed: "))
      << testing::logLines(store).first().toStdString();
}

// Tool calls and a skill, so that figures built over loaded messages differ
// when one path leaves more messages loaded than the other.
constexpr char kGamma[] =
    R"({"type":"user","sessionId":"sess-gamma","cwd":"/w/alpha","uuid":"g1","timestamp":"2025-03-01T09:00:00Z","message":{"role":"user","content":"List the files and make a PDF"}})"
    "\n"
    R"({"type":"assistant","sessionId":"sess-gamma","uuid":"g2","timestamp":"2025-03-01T09:00:01Z","message":{"id":"msg_g2","role":"assistant","model":"claude-sonnet-4","content":[{"type":"tool_use","id":"tu1","name":"Bash","input":{"command":"ls src"}}],"usage":{"input_tokens":5,"output_tokens":7}}})"
    "\n"
    R"({"type":"user","sessionId":"sess-gamma","uuid":"g3","timestamp":"2025-03-01T09:00:02Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"tu1","content":"main.cpp tokenizer.cpp"}]}})"
    "\n"
    R"({"type":"assistant","sessionId":"sess-gamma","uuid":"g4","timestamp":"2025-03-01T09:00:03Z","message":{"id":"msg_g4","role":"assistant","model":"claude-sonnet-4","content":[{"type":"tool_use","id":"tu2","name":"Skill","input":{"skill":"pdf"}}],"usage":{"input_tokens":6,"output_tokens":9}}})"
    "\n"
    R"({"type":"assistant","sessionId":"sess-gamma","uuid":"g5","timestamp":"2025-03-01T09:00:04Z","message":{"id":"msg_g5","role":"assistant","model":"claude-sonnet-4","content":[{"type":"text","text":"Wrote files.pdf from main.cpp and tokenizer.cpp"}],"usage":{"input_tokens":2,"output_tokens":4}}})"
    "\n";

// One session of `count` turns, alternating user and assistant.
std::string longSession(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    const bool user = i % 2 == 0;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-04-01T10:%02d:%02dZ", i / 60, i % 60);
    lines += std::string(R"({"type":")") + (user ? "user" : "assistant") +
             R"(","sessionId":"sess-long","cwd":"/w/long","uuid":"l)" + std::to_string(i) +
             R"(","timestamp":")" + stamp + R"(","message":{"role":")" +
             (user ? "user" : "assistant") + R"(","content":"turn )" + std::to_string(i) + "\"}}\n";
  }
  return lines;
}

// A Codex thread of `count` rollout items, every fifth a call of "shell" or
// "apply_patch". The index keeps its preview and its calls per tool, and
// reads it back as more stand-ins than the one message it counts.
void writeCodexThread(const tamsel::testing::TempHome& home, int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2025-05-01T10:%02d:%02dZ", i / 60, i % 60);
    std::string payload;
    if (i % 5 == 3) {
      payload = std::string(R"({"type":"function_call","name":")") +
                (i % 10 == 3 ? "shell" : "apply_patch") + R"(","arguments":"{}","call_id":"call)" +
                std::to_string(i) + R"("})";
    } else {
      payload = std::string(R"({"type":"message","role":")") + (i % 2 ? "assistant" : "user") +
                R"(","content":[{"type":"input_text","text":"step )" + std::to_string(i) +
                R"("}]})";
    }
    lines += std::string(R"({"timestamp":")") + stamp + R"(","type":"response_item","payload":)" +
             payload + "}\n";
  }
  const std::filesystem::path rollout = home.write(".codex/sessions/rollout-t-1.jsonl", lines);
  const std::filesystem::path database = home.path() / ".codex/sqlite/state_5.sqlite";
  std::filesystem::create_directories(database.parent_path());
  auto db = db::SqliteConnection::open(database, db::kOpenReadWrite);
  ASSERT_TRUE(db.ok()) << db.error().message;
  auto done = db->execute(
      "CREATE TABLE threads (id TEXT PRIMARY KEY, cwd TEXT, title TEXT, model TEXT,"
      " tokens_used INTEGER, created_at_ms INTEGER, updated_at_ms INTEGER, created_at INTEGER,"
      " updated_at INTEGER, preview TEXT, rollout_path TEXT, archived INTEGER);"
      "INSERT INTO threads VALUES ('t-1', '/w/codex', 'Patch it', 'gpt-5', 10, 1746093600000,"
      " 1746093700000, NULL, NULL, 'Patch the parser', " +
      db::sql_string_literal(rollout.string()) + ", 0);");
  ASSERT_TRUE(done.ok()) << done.error().message;
}

// What the window shows of a store: its lists with their loaded messages,
// the index's figures, and the Insights figures built from the sessions.
struct ShownState {
  QList<AgentProject> projects;
  QList<AgentSession> sessions;
  std::optional<SecurityScanSummary> securitySummary;
  InsightsFigures figures;
  QList<AgentSession> searchResult;
};

ShownState shownState(ConversationStore& store, const QString& query) {
  ShownState state;
  state.projects = store.projects();
  state.sessions = store.sessions();
  state.securitySummary = store.securitySummary();
  QHash<QString, AgentProject> projectsByID;
  for (const AgentProject& project : store.projects()) projectsByID.insert(project.id, project);
  state.figures = InsightsFigures::compute(store.sessions(), projectsByID, QTimeZone::utc());
  store.setSearchQuery(query);
  EXPECT_TRUE(await([&](auto done) { store.search(done); }));
  state.searchResult = store.sessions();
  store.setSearchQuery("");
  EXPECT_TRUE(await([&](auto done) { store.search(done); }));
  return state;
}

class ConversationStoreRefreshPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write(".claude/projects/-w-alpha/sess-alpha.jsonl", kAlpha);
    home.write(".claude/projects/-w-beta/sess-beta.jsonl", kBeta);
    home.write(".claude/projects/-w-alpha/sess-gamma.jsonl", kGamma);
    home.write(".claude/projects/-w-long/sess-long.jsonl", longSession(203));
    writeCodexThread(home, 12);
  }

  std::unique_ptr<ConversationStore> makeStore() {
    return std::make_unique<ConversationStore>(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
  }

  tamsel::testing::TempHome home;
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", (home.path() / "index.sqlite").string()};
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
};

// Rebuilding and reading the index it leaves must show the same library:
// anything else makes the figures depend on which path ran last.
TEST_F(ConversationStoreRefreshPaths, ARebuildShowsWhatReadingTheIndexShows) {
  auto rebuilt = makeStore();
  ASSERT_TRUE(await([&](auto done) { rebuilt->refresh(true, done); }));
  ASSERT_EQ(rebuilt->refreshError(), std::nullopt);
  ASSERT_EQ(rebuilt->sessions().size(), 5);
  auto read = makeStore();
  ASSERT_TRUE(await([&](auto done) { read->refresh(false, done); }));
  ASSERT_EQ(read->refreshError(), std::nullopt);

  for (const QString& query : {QStringLiteral("tokenizer"), QStringLiteral("release")}) {
    SCOPED_TRACE(query.toStdString());
    const ShownState a = shownState(*rebuilt, query);
    const ShownState b = shownState(*read, query);
    EXPECT_EQ(a.projects, b.projects);
    EXPECT_EQ(a.sessions, b.sessions);
    EXPECT_EQ(a.securitySummary, b.securitySummary);
    EXPECT_EQ(a.figures.totalMessages, b.figures.totalMessages);
    EXPECT_EQ(a.figures.totalToolCalls, b.figures.totalToolCalls);
    EXPECT_EQ(a.figures.toolUsagePoints, b.figures.toolUsagePoints);
    EXPECT_EQ(a.figures.skillUsagePoints, b.figures.skillUsagePoints);
    EXPECT_EQ(a.figures.agentChartPoints, b.figures.agentChartPoints);
    EXPECT_EQ(a.figures.modelChartPoints, b.figures.modelChartPoints);
    EXPECT_EQ(a.figures.projectChartPoints, b.figures.projectChartPoints);
    EXPECT_EQ(a.figures.currentDailyActivity, b.figures.currentDailyActivity);
    EXPECT_EQ(ids(a.searchResult), ids(b.searchResult));
    EXPECT_EQ(a.searchResult, b.searchResult);
    EXPECT_FALSE(a.searchResult.isEmpty());
  }

  // A second rebuild over the same store ends as it began.
  const ShownState first = shownState(*rebuilt, QStringLiteral("tokenizer"));
  ASSERT_TRUE(await([&](auto done) { rebuilt->refresh(true, done); }));
  const ShownState again = shownState(*rebuilt, QStringLiteral("tokenizer"));
  EXPECT_EQ(first.sessions, again.sessions);
  EXPECT_EQ(first.searchResult, again.searchResult);
}

QStringList messageIDs(const QList<ConversationMessage>& messages) {
  QStringList out;
  for (const ConversationMessage& message : messages) out.append(message.id);
  return out;
}

// After a rebuild the sessions hold the index's stand-ins only; the whole
// conversation still comes, page by page or on selection, each stored
// message once, in order, and the stand-ins give way to it. Once loaded, it
// outlives the next rebuild of an unchanged history.
TEST_F(ConversationStoreRefreshPaths, TheWholeConversationLoadsOnDemandAfterARebuild) {
  const auto service =
      std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>());
  auto store = std::make_unique<ConversationStore>(
      service, executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
  struct Case {
    const char* id;
    qint64 messageCount;
    qsizetype standIns;  // the summary and one per tool
  };
  const std::vector<Case> cases{
      {"claudeCode:sess-long", 203, 1},
      // The summary, "apply_patch" and "shell", standing for a conversation
      // counted whole.
      {"codex:t-1", 12, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const QString id = QString::fromLatin1(c.id);
    ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
    const std::optional<AgentSession> listed = store->session(id);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->messageCount, c.messageCount);
    EXPECT_EQ(listed->messages.size(), c.standIns);
    EXPECT_EQ(listed->loadedConversationCount(), 0);
    const ServiceResult<QList<ConversationMessage>> stored = service->loadMessages(*listed);
    ASSERT_TRUE(stored.hasValue());
    ASSERT_FALSE(stored->isEmpty());
    const QStringList whole = messageIDs(*stored);

    // Pages alone bring it.
    ASSERT_TRUE(await([&](auto done) { store->loadMoreMessages(id, done); }));
    EXPECT_EQ(messageIDs(store->session(id)->messages),
              whole.mid(0, std::min<qsizetype>(whole.size(), 80)));
    ASSERT_TRUE(await([&](auto done) { store->loadMoreMessages(id, done); }));
    ASSERT_TRUE(await([&](auto done) { store->loadAllMessages(id, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);
    EXPECT_FALSE(store->canLoadMoreMessages(id));
    EXPECT_EQ(messageIDs(store->session(id)->messages), whole);

    // Paging marks no session loaded: the next refresh makes it stand-ins
    // again, and selecting it loads the whole conversation at once.
    ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
    EXPECT_EQ(store->session(id)->messages.size(), c.standIns);
    ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);
    EXPECT_EQ(messageIDs(store->session(id)->messages), whole);

    // Unchanged in the rebuilt index, it stays whole and loaded.
    ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
    EXPECT_EQ(messageIDs(store->session(id)->messages), whole);
    EXPECT_TRUE(store->loadedDetailSessionIDs().contains(id));
    EXPECT_FALSE(store->canLoadMoreMessages(id));
  }
}

// The library the index holds, whatever happens to the histories or to the
// index's own layout: the store shows it, and says what stands in the way.
class ConversationStoreKeepsTheIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    home.write(".claude/projects/-w-alpha/sess-alpha.jsonl", kAlpha);
    home.write(".claude/projects/-w-beta/sess-beta.jsonl", kBeta);
  }
  void TearDown() override { CustomHistorySourceStore::save({}, *Preferences::standard()); }

  std::unique_ptr<ConversationStore> makeStore() {
    return std::make_unique<ConversationStore>(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
  }
  // The index as a first start of the app leaves it.
  void buildIndex() {
    auto first = makeStore();
    ASSERT_TRUE(await([&](auto done) { first->refresh(true, done); }));
    ASSERT_EQ(first->refreshError(), std::nullopt);
    ASSERT_EQ(first->sessions().size(), 2);
  }
  static QSet<QString> shownIDs(const ConversationStore& store) {
    const QStringList shown = ids(store.sessions());
    return QSet<QString>(shown.begin(), shown.end());
  }

  tamsel::testing::TempHome home;
  std::filesystem::path indexPath = home.path() / "index.sqlite";
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", indexPath.string()};
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
  const QSet<QString> both{"claudeCode:sess-alpha", "claudeCode:sess-beta"};
};

// The disk holding ~/.claude is away when the app starts: the rebuild
// fails, and the index's sessions show with the failure naming the path.
// Settings call the index not up to date and name the location; once it is
// back with a new session, the change check sees it.
TEST_F(ConversationStoreKeepsTheIndex, AStartWithTheHistoryAwayShowsTheIndexAndNamesThePath) {
  buildIndex();
  const auto claude = home.path() / ".claude";
  const auto away = home.path() / "away";
  std::filesystem::rename(claude, away);
  std::filesystem::create_symlink(home.path() / "unmounted" / ".claude", claude);
  // What the user is told reads in the interface's language.
  Preferences::standard()->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  const struct English {
    ~English() { Preferences::standard()->remove(PreferenceKeys::appLanguage); }
  } english;

  auto store = makeStore();
  ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
  EXPECT_EQ(shownIDs(*store), both);
  ASSERT_TRUE(store->refreshError().has_value());
  EXPECT_TRUE(store->refreshError()->contains(QString::fromStdString(claude.string())))
      << store->refreshError()->toStdString();
  EXPECT_TRUE(store->refreshError()->startsWith(QString::fromUtf8("历史位置无法访问")))
      << store->refreshError()->toStdString();

  InProcessSourceStatusService statuses(std::make_shared<PreviewSourceStatusService>());
  const auto status = statuses.loadIndexStatus();
  ASSERT_TRUE(status.hasValue());
  EXPECT_EQ(status->path, QString::fromStdString(indexPath.string()));
  // The refresh stored it away: up to date until the disk changes again,
  // and no check asks for another refresh meanwhile.
  EXPECT_EQ(status->isStale, false);
  const QString projects = QString::fromStdString((claude / "projects").string());
  EXPECT_TRUE(
      std::any_of(status->issues.begin(), status->issues.end(), [&](const IndexIssue& issue) {
        return issue.path == projects &&
               issue.title == QString::fromUtf8("Claude Code 历史位置无法访问");
      }));
  const auto sources = statuses.loadSourceStatuses();
  ASSERT_TRUE(sources.hasValue());
  EXPECT_TRUE(std::any_of(sources->begin(), sources->end(), [&](const SourceStatus& source) {
    return source.path == projects && source.isAway() && source.isStale == false;
  }));
  const ServiceResult<bool> unchanged = store->service()->hasSourceChanges();
  ASSERT_TRUE(unchanged.hasValue());
  EXPECT_FALSE(*unchanged);

  std::filesystem::remove(claude);
  std::filesystem::rename(away, claude);
  home.write(".claude/projects/-w-alpha/sess-gamma.jsonl", kGamma);
  const ServiceResult<bool> changed = store->service()->hasSourceChanges();
  ASSERT_TRUE(changed.hasValue());
  EXPECT_TRUE(*changed);
  ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
  EXPECT_EQ(store->refreshError(), std::nullopt);
  EXPECT_EQ(store->sessions().size(), 3);
}

// "Refresh index on launch" off, and no index yet: Start Indexing (a read
// of the index) builds it rather than calling the library empty.
TEST_F(ConversationStoreKeepsTheIndex, ReadingAMissingIndexBuildsIt) {
  ASSERT_FALSE(std::filesystem::exists(indexPath));
  auto store = makeStore();
  ASSERT_TRUE(await([&](auto done) { store->refresh(false, done); }));
  EXPECT_EQ(store->refreshError(), std::nullopt);
  EXPECT_EQ(shownIDs(*store), both);
  EXPECT_TRUE(std::filesystem::exists(indexPath));
  EXPECT_EQ(testing::logLines(*store).first(),
            "success: Index refreshed: 2 sessions across 2 projects");
  // Settings then know the index is up to date.
  const auto status =
      InProcessSourceStatusService(std::make_shared<PreviewSourceStatusService>()).loadIndexStatus();
  ASSERT_TRUE(status.hasValue());
  EXPECT_EQ(status->isStale, false);
  EXPECT_TRUE(status->issues.isEmpty());
}

// An index whose search tables an earlier version made (another
// tokenizer): the first start shows its sessions before the tables are
// made again, says so, and a search asked meanwhile waits for the new ones.
TEST_F(ConversationStoreKeepsTheIndex, AnIndexOfAnEarlierVersionShowsAtOnceWhileSearchIsRebuilt) {
  buildIndex();
  {
    auto db = db::SqliteConnection::open(indexPath, db::kOpenReadWrite);
    ASSERT_TRUE(db.ok()) << db.error().message;
    auto made = db->execute(
        "DROP TABLE session_fts; CREATE VIRTUAL TABLE session_fts USING fts5(agent UNINDEXED, "
        "session_id UNINDEXED, title, project_id, model, summary, source_path, search_body);");
    ASSERT_TRUE(made.ok()) << made.error().message;
  }

  auto store = makeStore();
  struct AtShow {
    QSet<QString> sessions;
    bool refreshing = false;
    bool updating = false;
    QString notice;
  };
  std::optional<AtShow> atShow;
  std::optional<bool> refreshingWhenSearched;
  std::function<void()> searched;
  QObject::connect(store.get(), &ConversationStore::indexShown, [&] {
    if (atShow) return;
    atShow = AtShow{shownIDs(*store), store->isRefreshing(), store->isUpdatingSearchTables(),
                    testing::logLines(*store).first()};
    store->setSearchQuery("tokenizer");
    store->search([&] {
      refreshingWhenSearched = store->isRefreshing();
      if (searched) searched();
    });
  });
  ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));

  ASSERT_TRUE(atShow.has_value());
  EXPECT_EQ(atShow->sessions, both);
  EXPECT_TRUE(atShow->refreshing);
  EXPECT_TRUE(atShow->updating);
  EXPECT_TRUE(atShow->notice.startsWith("warning: Updating the search index: "))
      << atShow->notice.toStdString();
  EXPECT_FALSE(store->isUpdatingSearchTables());
  EXPECT_EQ(store->refreshError(), std::nullopt);
  // The waiting search ran once the refresh had made the tables new.
  ASSERT_TRUE(await([&](auto done) {
    if (refreshingWhenSearched) return done();
    searched = done;
  }));
  EXPECT_EQ(refreshingWhenSearched, false);
  ASSERT_FALSE(store->sessions().isEmpty());
  EXPECT_EQ(store->sessions().first().id, "claudeCode:sess-alpha");
}

// A location added in Settings is a change: the next check finds it and the
// refresh it runs indexes its sessions.
TEST_F(ConversationStoreKeepsTheIndex, ALocationAddedInSettingsIsIndexedByTheNextCheck) {
  buildIndex();
  auto store = makeStore();
  ASSERT_TRUE(await([&](auto done) { store->refresh(false, done); }));
  ASSERT_EQ(store->service()->hasSourceChanges().hasValue(), true);
  ASSERT_FALSE(*store->service()->hasSourceChanges());

  home.write("elsewhere/projects/-w-gamma/sess-gamma.jsonl", kGamma);
  CustomHistorySourceStore::save(
      {{QUuid::createUuid(), CodeAgent::claudeCode, QStringLiteral("~/elsewhere/projects")}},
      *Preferences::standard());
  const ServiceResult<bool> changed = store->service()->hasSourceChanges();
  ASSERT_TRUE(changed.hasValue());
  EXPECT_TRUE(*changed);
  ASSERT_TRUE(await([&](auto done) { store->refresh(true, done); }));
  EXPECT_EQ(store->refreshError(), std::nullopt);
  EXPECT_TRUE(shownIDs(*store).contains("claudeCode:sess-gamma"));
}

}  // namespace conversation_store_in_process_test
}  // namespace
}  // namespace tamsel::app
