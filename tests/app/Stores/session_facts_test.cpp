// What a session names (its files, commands and errors) the core works out
// once, when it reads the session, and stores with its row. Over every
// agent's own histories the app shows exactly those stored facts wherever it
// shows them (the row, the detail's Files tab and summary, the export, the
// project card): before the session is opened, with a page of it loaded,
// and once it is read whole.

#include <gtest/gtest.h>

#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <filesystem>
#include <map>

#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "Services/InProcessConversationService.h"
#include "Services/SessionFigures.h"
#include "Stores/ConversationStore.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/SessionFilesViews.h"
#include "Views/Detail/detail_test_support.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "Views/SessionList/SessionRow.h"
#include "persistent_index/read_index.h"
#include "persistent_index/rows.h"
#include "store_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {
namespace session_facts_test {

namespace fs = std::filesystem;
using testing::await;
using testing::RefusingService;

// Histories the agents' own programs wrote, and fixtures of the agents none
// of those cover, each copied to where the agent keeps it below HOME.
struct History {
  CodeAgent agent;
  const char* from;  // below the fixtures' folder
  const char* to;    // below HOME
};

constexpr History kHistories[] = {
    {CodeAgent::claudeCode, "agent-written/claude/2.1.348/home", ""},
    {CodeAgent::codex, "agent-written/codex/0.47.0/home", ""},
    {CodeAgent::factory, "agent-written/droid/0.225.2/home", ""},
    {CodeAgent::openCode, "agent-written/opencode/1.19.5/home", ""},
    {CodeAgent::piAgent, "agent-written/pi/0.73.1/home", ""},
    {CodeAgent::cursor, "cursor/home", ""},
    {CodeAgent::amp, "amp/threads", ".local/share/amp/threads"},
};

// The facts the index stores for each session, by its id, as the core
// reads them back.
QHash<QString, SessionMentions> storedFacts(const fs::path& indexPath) {
  QHash<QString, SessionMentions> out;
  auto sessions = persistent_index::read_index(indexPath);
  EXPECT_TRUE(sessions.ok()) << (sessions.ok() ? "" : sessions.error().message);
  if (!sessions.ok()) return out;
  for (const models::AgentSession& s : *sessions) {
    const QString id = QString::fromStdString(s.id);
    EXPECT_FALSE(out.contains(id)) << s.id << " is listed twice";
    out.insert(id, sessionMentions(persistent_index::shown_digest(s).facts));
  }
  return out;
}

bool namesAnything(const SessionMentions& facts) {
  return facts.fileCount > 0 || !facts.commands.isEmpty() || !facts.errors.isEmpty();
}

// Every place the app shows what `session` names says `facts`.
void expectShown(const AgentSession& session, const SessionMentions& facts) {
  EXPECT_EQ(session.mentions, facts);

  SessionRowContext context;
  context.appLanguage = AppLanguage::english;
  const SessionRowPresentation row = sessionRowPresentation(session, {}, context);
  QStringList rowFiles;
  for (const RowLabel& label : row.metadata)
    if (label.symbol == u"doc.text.magnifyingglass"_qs) rowFiles << label.text;
  EXPECT_EQ(rowFiles,
            facts.fileCount > 0 ? QStringList{QString::number(facts.fileCount)} : QStringList{})
      << "the row's file count";

  const LocalSessionSummary summary(session);
  EXPECT_EQ(summary.files, facts.files.mid(0, 8)) << "the Overview's summary";
  EXPECT_EQ(summary.commands, facts.commands) << "the Overview's summary";
  EXPECT_EQ(summary.errors, facts.errors) << "the Overview's summary";

  platform::FakePlatformServices fakes;
  platform::ManualClock clock{QDateTime(QDate(2025, 2, 1), QTime(12, 0), Qt::UTC)};
  DetailView::Arguments arguments;
  arguments.session = session;
  DetailView detail(arguments, AppLanguage::english,
                    DetailView::Environment{fakes.services(), &clock, QTimeZone("UTC")});
  detail.selectTab(DetailTab::files);
  EXPECT_EQ(detail.referencesView()->list().references(), facts.files) << "the Files tab";

  const QString exported = markdownExport(session, {});
  EXPECT_EQ(
      exported.contains(u"\n- Referenced Files: "_qs + QString::number(facts.fileCount) + u'\n'),
      facts.fileCount > 0)
      << exported.toStdString();
  for (const SessionFileReference& file : facts.files)
    EXPECT_TRUE(exported.contains(u"\n- "_qs + file.path + u" ("_qs)) << file.path.toStdString();

  const auto card = ProjectMemorySnapshot::make({session}, std::nullopt);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->commonErrors.size(), std::min<qsizetype>(facts.errors.size(), 3));
  for (const QString& error : card->commonErrors)
    EXPECT_TRUE(facts.errors.contains(error)) << error.toStdString();
  for (const ProjectFileActivity& activity : card->fileActivities)
    EXPECT_TRUE(std::any_of(facts.files.begin(), facts.files.end(),
                            [&](const SessionFileReference& f) { return f.path == activity.path; }))
        << activity.path.toStdString();
}

class SessionFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const History& history : kHistories) {
      fs::create_directories(home.path() / history.to);
      fs::copy(fs::path(TAMSEL_FIXTURES_DIR) / history.from, home.path() / history.to,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // Cursor's fixtures name nothing: a transcript of its shape that does.
    home.write(
        ".cursor/projects/Users-me-src-app/agent-transcripts/comp-f.jsonl",
        R"({"role":"user","content":"<user_query>\nFix src/login.ts\n</user_query>","createdAt":1700000000000})"
        "\n"
        R"({"role":"tool","content":"$ npm test\nerror: login.spec.ts failed","createdAt":1700000006000})"
        "\n"
        R"({"role":"assistant","message":{"content":[{"type":"text","text":"Fixed src/login.ts"}]},"timestamp":1700000009000})"
        "\n");
    // Old enough that no reader takes a file for one still being written.
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      tamsel::testing::set_mtime(entry.path(), 1736935200);
  }

  std::unique_ptr<ConversationStore> makeStore() {
    auto store = std::make_unique<ConversationStore>(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(await([&](auto done) { store->refresh(false, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);
    return store;
  }

  tamsel::testing::TempHome home;
  fs::path indexPath = home.path() / "index.sqlite";
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", indexPath.string()};
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
};

TEST_F(SessionFacts, EveryPlaceShowsWhatTheCoreStoredLoadedOrNot) {
  {
    auto first = std::make_unique<ConversationStore>(
        std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()),
        executor, clock, QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(await([&](auto done) { first->refresh(true, done); }));
    ASSERT_EQ(first->refreshError(), std::nullopt);
  }
  const QHash<QString, SessionMentions> stored = storedFacts(indexPath);
  auto store = makeStore();
  const QList<AgentSession> listed = store->sessions();
  ASSERT_EQ(listed.size(), stored.size());

  std::map<CodeAgent, int> naming;
  for (const History& history : kHistories) naming[history.agent] = 0;
  for (const AgentSession& session : listed) {
    SCOPED_TRACE(session.id.toStdString());
    ASSERT_TRUE(stored.contains(session.rawID));
    const SessionMentions& facts = stored[session.rawID];
    ASSERT_TRUE(naming.count(session.agent));
    naming[session.agent] += namesAnything(facts);
    {
      SCOPED_TRACE("listed, its messages not loaded");
      expectShown(session, facts);
    }

    // A page of the conversation is part of it: the facts stay the whole one's.
    const QString id = session.id;
    if (store->canLoadMoreMessages(id)) {
      ASSERT_TRUE(await([&](auto done) { store->loadMoreMessages(id, done); }));
      SCOPED_TRACE("a page loaded");
      expectShown(*store->session(id), facts);
    }

    // Read whole from the agent's files, the core is asked again, off the
    // window's thread, and answers what it stored.
    ASSERT_TRUE(await([&](auto done) { store->loadDetailsIfNeeded(id, done); }));
    EXPECT_EQ(store->refreshError(), std::nullopt);
    const AgentSession opened = *store->session(id);
    EXPECT_GE(opened.loadedConversationCount(), 1);
    SCOPED_TRACE("read whole");
    expectShown(opened, facts);
  }
  // Every agent's histories name something, so the table compares facts.
  for (const auto& [agent, sessions] : naming)
    EXPECT_GT(sessions, 0) << rawValue(agent).toStdString();
}

// A session the core found naming nothing says so everywhere, however
// plainly its loaded messages name files, commands and errors: the app has
// no rules of its own to find them by.
TEST(SessionFactsNone, AreShownAsNoneWhateverTheMessagesSay) {
  testing::EnglishLocale english;
  AgentSession session;
  session.id = session.rawID = "codex:quiet";
  session.agent = CodeAgent::codex;
  session.projectID = "/work/app";
  session.title = "Quiet session";
  session.updatedAt = QDateTime(QDate(2025, 1, 31), QTime(9, 0), Qt::UTC);
  session.messages = {
      testing::timedMessage("m1", MessageRole::user, "Fix src/login.ts and docs/README.md",
                            session.updatedAt),
      testing::timedMessage("m2", MessageRole::tool, "$ npm test\nerror: login.spec.ts failed",
                            session.updatedAt.addSecs(5), QString("exec_command")),
      testing::timedMessage("m3", MessageRole::assistant, "Wrote /work/app/src/login.ts",
                            session.updatedAt.addSecs(9)),
  };
  session.messageCount = 3;
  session.toolCallCount = 1;
  expectShown(session, {});
}

}  // namespace session_facts_test
}  // namespace
}  // namespace tamsel::app
