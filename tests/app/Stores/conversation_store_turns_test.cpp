#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "Services/InProcessConversationService.h"
#include "Stores/ConversationStore.h"
#include "db/sqlite.h"
#include "persistent_index/index_file.h"
#include "persistent_index/writer_turn.h"
#include "store_test_support.h"

namespace tamsel::app {
namespace {

using testing::await;
using testing::RefusingService;
namespace fs = std::filesystem;

std::string session(const std::string& id, const std::string& text) {
  return R"({"type":"user","sessionId":")" + id + R"(","cwd":"/w/)" + id +
         R"(","uuid":"u1","timestamp":"2025-01-15T10:20:30Z","message":{"role":"user","content":")" +
         text + R"("}})" + "\n";
}

class StoreTurns : public ::testing::Test {
 protected:
  tamsel::testing::TempHome home;
  fs::path index_path = home.path() / "index.sqlite";
  tamsel::testing::ScopedEnv index{"TAMSEL_INDEX_PATH", index_path.string()};
  testing::EnglishLocale english;
  platform::ThreadPoolExecutor executor;
  platform::SystemClock clock;
  ConversationStore store{
      std::make_shared<InProcessConversationService>(std::make_shared<RefusingService>()), executor,
      clock, QLocale(QLocale::English, QLocale::UnitedStates)};

  // Runs the event loop until the store says it waits for another refresh.
  void awaitWaiting() {
    QEventLoop loop;
    QObject::connect(&store, &ConversationStore::isWaitingForAnotherRefreshChanged, &loop, [&] {
      if (store.isWaitingForAnotherRefresh()) loop.quit();
    });
    if (!store.isWaitingForAnotherRefresh()) loop.exec();
  }
  // Runs the event loop until `ended`, which the completion raises.
  void awaitEnd(const bool& ended) {
    QEventLoop loop;
    QObject::connect(&store, &ConversationStore::isRefreshingChanged, &loop, [&] {
      if (!store.isRefreshing()) loop.quit();
    });
    if (store.isRefreshing()) loop.exec();
    while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

// The window's refresh waits for a refresh that holds the index however long
// it runs, says so, and then succeeds; a wait ends at once when the app quits.
TEST_F(StoreTurns, ARefreshWaitsForAnotherAndSaysSoUntilItsTurnOrTheEnd) {
  home.write(".claude/projects/-w-alpha/alpha.jsonl", session("alpha", "Fix the tokenizer"));
  for (const bool quits : {false, true}) {
    SCOPED_TRACE(quits ? "quit while waiting" : "turn comes");
    auto held = persistent_index::take_writer_turn(index_path);
    ASSERT_TRUE(held.ok());
    bool ended = false;
    store.refresh(true, [&] { ended = true; });
    awaitWaiting();
    EXPECT_FALSE(ended);
    if (quits) {
      store.stopWork();
      awaitEnd(ended);
      EXPECT_TRUE(fs::exists(index_path));
      break;
    }
    *held = persistent_index::WriterTurn();
    awaitEnd(ended);
    EXPECT_FALSE(store.isWaitingForAnotherRefresh());
    EXPECT_EQ(store.refreshError(), std::nullopt);
    EXPECT_EQ(store.sessions().size(), 1);
  }
}

// A first build cut short by a full disk leaves no index and says why; with
// room again, the next check builds it, as where a build cut short left a
// file without its tables.
TEST_F(StoreTurns, AnIndexCutShortIsBuiltByTheNextCheck) {
  home.write(".claude/projects/-w-alpha/alpha.jsonl", session("alpha", std::string(200000, 'a')));
  const auto before = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  rlimit full = limit;
  full.rlim_cur = 96 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  const bool checked = await([&](auto done) { store.refresh(false, done); });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::signal(SIGXFSZ, before);
  ASSERT_TRUE(checked);
  ASSERT_TRUE(store.refreshError().has_value());
  // A file size limit stands in for the full disk (told as an I/O error).
  EXPECT_TRUE(store.refreshError()->contains(QString::fromStdString(index_path.string())))
      << store.refreshError()->toStdString();
  EXPECT_FALSE(fs::exists(index_path));

  ASSERT_TRUE(await([&](auto done) { store.refresh(false, done); }));
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(store.sessions().size(), 1);

  // A file a build of an earlier version left without its tables.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(index_path.string() + suffix);
  {
    auto raw = db::SqliteConnection::open(index_path, db::kOpenReadWrite);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(raw->execute("PRAGMA application_id = " +
                             std::to_string(persistent_index::kIndexApplicationId) +
                             "; CREATE TABLE sessions (agent TEXT, id TEXT);")
                    .ok());
  }
  ASSERT_TRUE(await([&](auto done) { store.refresh(false, done); }));
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_EQ(store.sessions().size(), 1);
  EXPECT_FALSE(persistent_index::index_absent(index_path));
}

}  // namespace
}  // namespace tamsel::app
