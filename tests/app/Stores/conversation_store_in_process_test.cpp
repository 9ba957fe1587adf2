#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include "Services/InProcessConversationService.h"
#include "Stores/ConversationStore.h"
#include "store_test_support.h"

namespace tamsel::app {
namespace {

using testing::ids;
using testing::RefusingService;

// Runs the main thread's event loop until the operation completes.
bool await(const std::function<void(std::function<void()>)>& operation) {
  QEventLoop loop;
  bool completed = false;
  operation([&] {
    completed = true;
    loop.quit();
  });
  if (!completed) {
    // A guard against a hang, not a measurement.
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
    loop.exec();
  }
  return completed;
}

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
  ASSERT_TRUE(store.backendStats().has_value());
  EXPECT_EQ(store.backendStats()->sessionCount, 2);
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

}  // namespace
}  // namespace tamsel::app
