/*
 * Tests how ConversationStore loads a selected session's messages and file edits, and how it pages
 * through longer conversations. The StoreTest fixture supplies the store, a fake service whose
 * lambdas (snapshot, messages, page, fileEdits, search) answer requests and record each call in
 * service->calls, and an executor that queues background jobs. The tests therefore decide exactly
 * when each result lands and can run jobs out of order. The cases cover when a whole load is
 * needed, once-per-refresh file edits, results landing after a refresh or during a search,
 * 80-message pages, load-all loops, and the rule of one paging operation at a time.
 */
#include <gtest/gtest.h>

#include "Services/SessionFigures.h"
#include "Stores/ConversationStore.h"
#include "store_test_support.h"

namespace tamsel::app {
namespace {
namespace conversation_store_details_test {

using testing::ids;
using testing::logLines;
using testing::serviceError;
using testing::storedSession;

// Half-open range: messages(0, 3) gives user messages m0, m1, m2. Pages built as messages(offset,
// offset + n) therefore continue the ids of earlier pages without gaps.
QList<ConversationMessage> messages(int from, int to) {
  QList<ConversationMessage> out;
  for (int i = from; i < to; ++i)
    out.append(testing::message(QStringLiteral("m%1").arg(i), MessageRole::user, "text"));
  return out;
}

// Comparing ids checks both which messages are held and their order.
QStringList messageIDs(const QList<ConversationMessage>& held) {
  QStringList out;
  for (const ConversationMessage& m : held) out.append(m.id);
  return out;
}

class ConversationStoreDetails : public testing::StoreTest {};

// storedSession(raw, held, count), as these cases use it, holds held messages and claims count in
// total. With fewer than two held, selection reads the whole session. Otherwise only file edits
// are asked for, and the session counts as fully loaded only when held equals count.
TEST_F(ConversationStoreDetails, FirstSelectionLoadsOnlySessionsWithFewerThanTwoMessages) {
  struct Case {
    const char* name;
    qsizetype held;
    qint64 count;
    QStringList calls;
    bool fully;
    QStringList log;
  };
  const std::vector<Case> cases{
      {"one message loads the whole session",
       1,
       40,
       {"loadMessages(codex:s)", "loadFileEdits(codex:s)"},
       true,
       {"success: Session details loaded: Title s · 3 messages"}},
      {"two messages need no load", 2, 40, {"loadFileEdits(codex:s)"}, false, {}},
      {"two of two are complete", 2, 2, {"loadFileEdits(codex:s)"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadSnapshot({});  // the last case's loaded session would keep its messages
    // The fake answers with 3 messages, and the success log counts those 3, not the 40 the index
    // claimed.
    loadSnapshot({storedSession("s", c.held, c.count)});
    // The log size before the call marks where this case's new entries begin.
    const qsizetype logBefore = store.activityLog().size();
    service->messages = [](const AgentSession&) { return messages(0, 3); };
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    EXPECT_EQ(service->calls, c.calls);
    EXPECT_TRUE(store.loadedDetailSessionIDs().contains("codex:s"));
    EXPECT_EQ(store.fullyLoadedDetailSessionIDs().contains("codex:s"), c.fully);
    // New entries sit at the front of the log, so the first size-minus-logBefore lines are exactly
    // those this selection added.
    EXPECT_EQ(logLines(store).mid(0, store.activityLog().size() - logBefore), c.log);
    // Settled: selecting it again asks for nothing.
    service->calls.clear();
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    EXPECT_TRUE(service->calls.isEmpty());
  }
}

// A session read whole counts what was read, in both lists: the index's
// count was its preview's.
TEST_F(ConversationStoreDetails, AWholeLoadTakesItsCountAndUpdatesBothLists) {
  loadSnapshot({storedSession("s", 1, 40)});
  service->messages = [](const AgentSession&) { return messages(0, 3); };
  EXPECT_TRUE(store.canLoadMoreMessages(QString("codex:s")));
  store.loadDetailsIfNeeded(QString("codex:s"));
  EXPECT_EQ(store.loadingDetailSessionID(), "codex:s");
  executor.runAll();
  EXPECT_EQ(store.loadingDetailSessionID(), std::nullopt);
  EXPECT_EQ(store.sessions().first().messages.size(), 3);
  EXPECT_EQ(store.sessions().first().messageCount, 3);
  // sessions() given a set of raw ids returns the store's other list, which must agree with the
  // first.
  EXPECT_EQ(store.sessions(QSet<QString>{"s"}).first().messageCount, 3);
  EXPECT_EQ(store.sessions(QSet<QString>{"s"}).first().messages.size(), 3);
  EXPECT_FALSE(store.canLoadMoreMessages(QString("codex:s")));
}

// A whole load counts as unfinished when it returns nothing, when its session is hidden by an
// active search, or when it fails. The session is then left unloaded with no messages, and the
// next selection asks for messages again but not for file edits.
TEST_F(ConversationStoreDetails, UnfinishedFullLoadsAreTriedAgain) {
  struct Case {
    const char* name;
    std::function<ServiceResult<QList<ConversationMessage>>(const AgentSession&)> answer;
    bool hiddenBySearch;
    const char* log;
    std::optional<QString> error;
  };
  const std::vector<Case> cases{
      {"empty result",
       [](const AgentSession&) { return QList<ConversationMessage>{}; },
       false,
       "warning: Session details empty: Title s did not return additional messages",
       {}},
      {"session hidden by the search",
       [](const AgentSession&) { return messages(0, 3); },
       true,
       "warning: Session details empty: Title s did not return additional messages",
       {}},
      {"failure", [](const AgentSession&) { return serviceError("unreadable"); }, false,
       "failure: Session detail load failed: unreadable", "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held 0 of 5 forces a whole load. "other" gives the search something to show in place of s.
    loadSnapshot({storedSession("s", 0, 5), storedSession("other")});
    if (c.hiddenBySearch) {
      service->search = [](const QString&) { return QList<AgentSession>{storedSession("other")}; };
      store.setSearchQuery("other");
      store.search();
      executor.runAll();
      // The search's own calls are cleared so the check below sees only the detail requests.
      service->calls.clear();
    }
    service->messages = c.answer;
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    EXPECT_EQ(logLines(store).first(), c.log);
    EXPECT_EQ(store.refreshError(), c.error);
    EXPECT_FALSE(store.loadedDetailSessionIDs().contains("codex:s"));
    EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 0);
    // The file-edit step ran all the same, and only once.
    EXPECT_EQ(service->calls, (QStringList{"loadMessages(codex:s)", "loadFileEdits(codex:s)"}));
    service->calls.clear();
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    // File edits were already asked for in this refresh, so only the messages are asked for again.
    EXPECT_EQ(service->calls, QStringList{"loadMessages(codex:s)"});
    // Clears the query text before the next case reloads its snapshot.
    store.setSearchQuery("");
  }
}

// A failed file-edit request is logged as a warning without setting refreshError. The session is
// still marked as asked, so it is not asked again until a refresh, even though the service would
// now answer.
TEST_F(ConversationStoreDetails, FileEditsAreAskedOncePerRefresh) {
  loadSnapshot({storedSession("s", 2, 2)});
  SessionFileEdit edit;
  edit.filePath = "src/main.cpp";
  service->fileEdits = [](const AgentSession&) { return serviceError("diff unreadable"); };
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(logLines(store).first(), "warning: File changes unavailable: diff unreadable");
  EXPECT_EQ(store.refreshError(), std::nullopt);
  EXPECT_FALSE(store.sessionFileEdits().contains("codex:s"));
  EXPECT_TRUE(store.loadedFileEditSessionIDs().contains("codex:s"));

  service->fileEdits = [edit](const AgentSession&) { return QList<SessionFileEdit>{edit}; };
  service->calls.clear();
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_TRUE(service->calls.isEmpty());

  // After the refresh the next selection asks again and stores the edit.
  store.refresh(false);
  executor.runAll();
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(store.sessionFileEdits().value("codex:s"), QList<SessionFileEdit>{edit});
}

// File edits are requested only after the whole read lands, so the service sees the session
// carrying its 3 messages. An empty answer is stored as an entry of its own, which contains()
// distinguishes from never asked.
TEST_F(ConversationStoreDetails, FileEditsAreAskedWithTheLoadedMessages) {
  loadSnapshot({storedSession("s", 0, 3)});
  service->messages = [](const AgentSession&) { return messages(0, 3); };
  qsizetype seen = -1;
  service->fileEdits = [&seen](const AgentSession& s) {
    seen = s.messages.size();
    return QList<SessionFileEdit>{};
  };
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(store.sessionFileEdits().value("codex:s"), QList<SessionFileEdit>{});
  EXPECT_TRUE(store.sessionFileEdits().contains("codex:s"));
}

// The detail load is queued first and the refresh second. Running index 1 makes the refresh finish
// while the detail load is still waiting.
TEST_F(ConversationStoreDetails, ARefreshLandingWhileADetailLoadIsParked) {
  loadSnapshot({storedSession("s", 1, 9)});
  service->messages = [](const AgentSession&) { return messages(0, 4); };
  store.loadDetailsIfNeeded(QString("codex:s"));  // parked at index 0
  store.refresh(true);                            // parked at index 1
  AgentSession fresh = storedSession("s", 1, 12);
  fresh.title = "Renamed";
  service->snapshot = [fresh] { return testing::snapshotOf({fresh}); };
  executor.runAt(1);
  while (executor.pendingCount() > 1) executor.runAt(1);  // statistics and scan
  ASSERT_FALSE(store.isRefreshing());
  EXPECT_TRUE(store.loadedDetailSessionIDs().isEmpty());
  // The refresh cleared the loaded set but left the loading flag, so the late result is still
  // expected.
  EXPECT_EQ(store.loadingDetailSessionID(), "codex:s");  // a refresh leaves the flags

  executor.runAll();
  // The late result lands in the new lists, counted as read, and marks the
  // session again.
  const AgentSession now = *store.session(QString("codex:s"));
  EXPECT_EQ(now.title, "Renamed");
  EXPECT_EQ(now.messages.size(), 4);
  EXPECT_EQ(now.messageCount, 4);
  EXPECT_TRUE(store.loadedDetailSessionIDs().contains("codex:s"));
  EXPECT_TRUE(store.fullyLoadedDetailSessionIDs().contains("codex:s"));
  EXPECT_EQ(store.loadingDetailSessionID(), std::nullopt);
}

// A refresh never shows a loaded session as its index summary: unchanged
// in the index, it keeps its messages and stays loaded; changed, its old
// messages stay on show until the reload the window asks for lands.
TEST_F(ConversationStoreDetails, ARefreshKeepsALoadedSessionsMessagesUntilNewOnesLand) {
  // A copy one minute newer, which the refresh treats as changed.
  const auto newer = [](qsizetype held, qint64 count) {
    AgentSession s = storedSession("s", held, count);
    s.updatedAt = s.updatedAt.addSecs(60);
    return s;
  };
  struct Case {
    const char* name;
    QList<AgentSession> refreshed;
    QList<qsizetype> shown;  // messages held each time the list changed, to the end
    bool loadedAfterRefresh;
    bool pagesAfterRefresh;
    QStringList loadCalls;  // asked for by the selection after the refresh
    qsizetype held;
    qint64 count;  // what the row counts: a whole read's own count
  };
  // The index's row of a session stored whole carries the figures of what
  // was stored, as the store's own copy does after the read.
  const auto storedWhole = [](qsizetype held, qint64 count) {
    AgentSession s = storedSession("s", held, count);
    s.summary = wholeConversationFigures(messages(0, 3)).summary;
    return s;
  };
  // In the unchanged case no sessionsChanged fires and only file edits are asked. In the second
  // case the old 3 stay on show until the whole reload of 5 lands. In the third the refreshed
  // copy's own 2 messages replace the old ones and paging resumes toward 4. When the session is
  // gone, the list shows none.
  const std::vector<Case> cases{
      {"unchanged in the index",
       {storedWhole(1, 3)},
       {},
       true,
       false,
       {"loadFileEdits(codex:s)"},
       3,
       3},
      // Old messages are no prefix of the new session to page on from.
      {"one message more, reloaded whole",
       {newer(1, 4)},
       {3, 5},
       false,
       false,
       {"loadMessages(codex:s)", "loadFileEdits(codex:s)"},
       5,
       5},
      {"changed, its new copy holds messages of its own",
       {newer(2, 4)},
       {2},
       false,
       true,
       {"loadFileEdits(codex:s)"},
       2,
       4},
      {"gone from the index", {storedSession("other", 1, 3)}, {0}, false, false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadSnapshot({});
    // The snapshot is cleared first so the earlier case's loaded session keeps no messages.
    loadSnapshot({storedSession("s", 1, 3)});
    service->messages = [](const AgentSession&) { return messages(0, 3); };
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    ASSERT_TRUE(store.fullyLoadedDetailSessionIDs().contains("codex:s"));

    QList<qsizetype> shown;
    QObject watcher;
    // Records how many messages s holds each time the list signals a change, and 0 once s is gone.
    QObject::connect(&store, &ConversationStore::sessionsChanged, &watcher, [&] {
      const std::optional<AgentSession> s = store.session(QString("codex:s"));
      shown.append(s ? s->messages.size() : 0);
    });
    service->snapshot = [c] { return testing::snapshotOf(c.refreshed); };
    // After the refresh a whole read returns 5 messages, so a reload shows up as a jump from 3 to
    // 5.
    service->messages = [](const AgentSession&) { return messages(0, 5); };
    store.refresh(false);
    executor.runAll();
    EXPECT_EQ(store.loadedDetailSessionIDs().contains("codex:s"), c.loadedAfterRefresh);
    EXPECT_EQ(store.fullyLoadedDetailSessionIDs().contains("codex:s"), c.loadedAfterRefresh);
    EXPECT_EQ(store.canLoadMoreMessages(QString("codex:s")), c.pagesAfterRefresh);
    service->calls.clear();
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    EXPECT_EQ(service->calls, c.loadCalls);
    EXPECT_EQ(shown, c.shown);
    const std::optional<AgentSession> now = store.session(QString("codex:s"));
    EXPECT_EQ(now ? now->messages.size() : 0, c.held);
    if (now) {
      EXPECT_EQ(now->messageCount, c.count);
    }
  }
}

// A reload that fails leaves the old messages on show, and the next
// selection tries again.
TEST_F(ConversationStoreDetails, OutdatedMessagesWhoseReloadFailsAreTriedAgain) {
  loadSnapshot({storedSession("s", 1, 3)});
  service->messages = [](const AgentSession&) { return messages(0, 3); };
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  AgentSession changed = storedSession("s", 1, 4);
  changed.updatedAt = changed.updatedAt.addSecs(60);
  service->snapshot = [changed] { return testing::snapshotOf({changed}); };
  service->messages = [](const AgentSession&) { return serviceError("unreadable"); };
  store.refresh(false);
  executor.runAll();
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 3);
  EXPECT_FALSE(store.loadedDetailSessionIDs().contains("codex:s"));

  service->messages = [](const AgentSession&) { return messages(0, 4); };
  service->calls.clear();
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{"loadMessages(codex:s)"});
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 4);
  EXPECT_TRUE(store.fullyLoadedDetailSessionIDs().contains("codex:s"));
}

// Two selections queue two whole loads and the flag names the later one. When a's result lands it
// fills only a and leaves b's flag, copy and loaded mark untouched. b changes only when its own
// result lands.
TEST_F(ConversationStoreDetails, ANewerDetailLoadKeepsItsFlag) {
  loadSnapshot({storedSession("a", 0, 3), storedSession("b", 0, 3)});
  service->messages = [](const AgentSession&) { return messages(0, 3); };
  store.loadDetailsIfNeeded(QString("codex:a"));
  store.loadDetailsIfNeeded(QString("codex:b"));
  EXPECT_EQ(store.loadingDetailSessionID(), "codex:b");
  const AgentSession bBefore = *store.session(QString("codex:b"));
  executor.runNext();  // a's messages, read whole once b was opened
  EXPECT_EQ(store.loadingDetailSessionID(), "codex:b");
  // They are a's alone: b, the session on show, is as it was until its own land.
  EXPECT_EQ(*store.session(QString("codex:b")), bBefore);
  EXPECT_FALSE(store.loadedDetailSessionIDs().contains("codex:b"));
  EXPECT_EQ(store.session(QString("codex:a"))->messages.size(), 3);
  executor.runAll();
  EXPECT_EQ(store.session(QString("codex:b"))->messages.size(), 3);
  EXPECT_EQ(store.loadingDetailSessionID(), std::nullopt);
}

class ConversationStorePaging : public testing::StoreTest {};

// loadMoreMessages asks for 80 messages from the held count. The session stays pageable only when
// a full page of new messages still leaves fewer than count. A short page, an empty page or a page
// of ids already held ends paging, and the expected sizes show held messages are not added twice.
TEST_F(ConversationStorePaging, NextPageMarksFullyLoadedOnlyWhenNothingCanFollow) {
  struct Case {
    const char* name;
    qsizetype held;
    qint64 count;
    std::function<QList<ConversationMessage>(qint64 offset)> page;
    qsizetype heldAfter;
    bool canLoadMore;
  };
  const std::vector<Case> cases{
      {"full page below the count", 10, 200, [](qint64 o) { return messages(o, o + 80); }, 90,
       true},
      {"page of 79", 10, 200, [](qint64 o) { return messages(o, o + 79); }, 89, false},
      {"full page reaching the count", 10, 90, [](qint64 o) { return messages(o, o + 80); }, 90,
       false},
      {"empty page", 10, 200, [](qint64) { return QList<ConversationMessage>{}; }, 10, false},
      {"short page of held messages", 10, 200, [](qint64) { return messages(0, 5); }, 10, false},
      // Would otherwise ask for the same page again and again.
      {"full page of held messages", 100, 300, [](qint64) { return messages(0, 80); }, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadSnapshot({storedSession("s", c.held, c.count)});
    // c is captured by reference. That is fine because the executor runs the job inside this
    // iteration.
    service->page = [&c](const AgentSession&, qint64 offset, qint64) { return c.page(offset); };
    store.loadMoreMessages(QString("codex:s"));
    EXPECT_EQ(store.loadingMoreDetailSessionID(), "codex:s");
    executor.runAll();
    EXPECT_EQ(service->calls,
              QStringList{QStringLiteral("loadMessagesPage(codex:s,%1,80)").arg(c.held)});
    EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), c.heldAfter);
    EXPECT_EQ(store.sessions(QSet<QString>{"s"}).first().messages.size(), c.heldAfter);
    EXPECT_EQ(store.canLoadMoreMessages(QString("codex:s")), c.canLoadMore);
    EXPECT_EQ(store.loadingMoreDetailSessionID(), std::nullopt);
    // The newest log entry is still the snapshot load, so a single page adds nothing to the log.
    EXPECT_EQ(store.activityLog().first().title, "Existing index loaded");  // a page is not logged
  }
}

// A search result standing in for a session holds the messages that matched;
// what was loaded before the search, and paging, go on from the snapshot.
TEST_F(ConversationStorePaging, ASessionLoadedBeforeASearchPagesInFullDuringIt) {
  struct Case {
    const char* name;
    qsizetype held;
    qint64 count;
    int pagesBefore;  // next pages loaded before the search
    qsizetype heldDuringSearch;
    bool canLoadMore;
  };
  const std::vector<Case> cases{
      {"partly paged", 2, 200, 1, 82, true},
      {"every message loaded", 34, 34, 0, 34, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case's search before loading a fresh snapshot.
    store.setSearchQuery("");
    store.search();
    loadSnapshot({storedSession("s", c.held, c.count), storedSession("other")});
    // Held 2 is enough to skip the whole read, so only file edits are fetched. The next page then
    // brings s to 2 + 80 = 82.
    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    for (int i = 0; i < c.pagesBefore; ++i) {
      store.loadMoreMessages(QString("codex:s"));
      executor.runAll();
    }
    AgentSession match = storedSession("s", 0, c.count);
    match.messages = {testing::message("m20", MessageRole::user, "needle")};
    service->search = [match](const QString&) { return QList<AgentSession>{match}; };
    store.setSearchQuery("needle");
    store.search();
    executor.runAll();
    ASSERT_EQ(ids(store.sessions()), QStringList{"codex:s"});
    service->calls.clear();

    store.loadDetailsIfNeeded(QString("codex:s"));
    executor.runAll();
    EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), c.heldDuringSearch);
    EXPECT_EQ(store.canLoadMoreMessages(QString("codex:s")), c.canLoadMore);
    store.loadAllMessages(QString("codex:s"));
    executor.runAll();
    EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), c.count);
    if (c.canLoadMore) {
      EXPECT_EQ(service->calls.first(),
                QStringLiteral("loadMessagesPage(codex:s,%1,80)").arg(c.heldDuringSearch));
    }
  }
}

// A search copy for a session absent from the snapshot holds only its 2 matched messages.
// Selecting it reads the conversation whole, all 40 messages, leaving nothing to page.
TEST_F(ConversationStoreDetails, ASearchCopyOutsideTheSnapshotIsLoadedWhole) {
  loadSnapshot({storedSession("other")});
  AgentSession match = storedSession("s", 0, 40);
  match.messages = {testing::message("m3", MessageRole::user, "needle"),
                    testing::message("m9", MessageRole::user, "needle")};
  service->search = [match](const QString&) { return QList<AgentSession>{match}; };
  store.setSearchQuery("needle");
  store.search();
  executor.runAll();
  service->calls.clear();
  service->messages = [](const AgentSession&) { return messages(0, 40); };
  store.loadDetailsIfNeeded(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(service->calls, (QStringList{"loadMessages(codex:s)", "loadFileEdits(codex:s)"}));
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 40);
  EXPECT_FALSE(store.canLoadMoreMessages(QString("codex:s")));
}

// The failure keeps the 10 held messages, sets refreshError, logs a failure, clears the flag and
// leaves the session pageable for a retry.
TEST_F(ConversationStorePaging, FailedPageKeepsTheMessagesAndClearsTheFlag) {
  loadSnapshot({storedSession("s", 10, 200)});
  service->page = [](const AgentSession&, qint64, qint64) { return serviceError("page lost"); };
  store.loadMoreMessages(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 10);
  EXPECT_EQ(store.refreshError(), "page lost");
  EXPECT_EQ(logLines(store).first(), "failure: More messages failed: page lost");
  EXPECT_EQ(store.loadingMoreDetailSessionID(), std::nullopt);
  EXPECT_TRUE(store.canLoadMoreMessages(QString("codex:s")));
}

// From 200 held of 1000, load-all asks offsets 200, 280 and so on up to 920, ten pages of 80 that
// end exactly at 1000. It then logs the total with a group separator and calls the completion
// callback.
TEST_F(ConversationStorePaging, LoadAllRequestsConsecutiveOffsetsUntilComplete) {
  loadSnapshot({storedSession("s", 200, 1000)});
  bool finished = false;
  store.loadAllMessages(QString("codex:s"), [&] { finished = true; });
  EXPECT_EQ(store.loadingAllDetailSessionID(), "codex:s");
  executor.runAll();
  EXPECT_TRUE(finished);
  QStringList expected;
  for (int offset = 200; offset < 1000; offset += 80)
    expected.append(QStringLiteral("loadMessagesPage(codex:s,%1,80)").arg(offset));
  EXPECT_EQ(service->calls, expected);
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 1000);
  EXPECT_EQ(logLines(store).first(),
            "success: All messages loaded: Title s · 1,000 messages ready");
  EXPECT_EQ(store.loadingAllDetailSessionID(), std::nullopt);
  EXPECT_FALSE(store.canLoadMoreMessages(QString("codex:s")));
}

// Offsets 0 and 80 return full pages, and offset 160 returns 3. The short page ends the loop after
// 3 calls, with 80 + 80 + 3 = 163 messages.
TEST_F(ConversationStorePaging, LoadAllStopsAtAShortPage) {
  loadSnapshot({storedSession("s", 0, 1000)});
  service->page = [](const AgentSession&, qint64 offset, qint64) {
    return offset < 160 ? messages(offset, offset + 80) : messages(offset, offset + 3);
  };
  store.loadAllMessages(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(service->calls.size(), 3);
  EXPECT_EQ(logLines(store).first(), "success: All messages loaded: Title s · 163 messages ready");
}

TEST_F(ConversationStorePaging, LoadAllThroughARawIdentifierEnds) {
  // "s" finds the session by rawID, but pages are written by id, so they add
  // nothing; the loop must still end.
  loadSnapshot({storedSession("s", 0, 1000)});
  store.loadAllMessages(QString("s"));
  // At most five steps, so a loop that never ends fails the hasPending assertion instead of
  // hanging the test.
  for (int i = 0; i < 5 && executor.runNext(); ++i) {
  }
  ASSERT_FALSE(executor.hasPending());
  EXPECT_EQ(service->calls.size(), 1);
  EXPECT_EQ(store.loadingAllDetailSessionID(), std::nullopt);
  EXPECT_FALSE(store.canLoadMoreMessages(QString("s")));
}

// Pages at offsets 0 and 80 land. The failure at 160 keeps those 160 messages, sets refreshError
// and logs a failure instead of the success entry.
TEST_F(ConversationStorePaging, FailedPageInLoadAllKeepsEarlierPages) {
  loadSnapshot({storedSession("s", 0, 1000)});
  service->page = [](const AgentSession&, qint64 offset,
                     qint64) -> ServiceResult<QList<ConversationMessage>> {
    if (offset >= 160) return serviceError("disk full");
    return messages(offset, offset + 80);
  };
  store.loadAllMessages(QString("codex:s"));
  executor.runAll();
  EXPECT_EQ(store.session(QString("codex:s"))->messages.size(), 160);
  EXPECT_EQ(store.refreshError(), "disk full");
  EXPECT_EQ(logLines(store).mid(0, 1), QStringList{"failure: Load all messages failed: disk full"});
  EXPECT_FALSE(logLines(store).join('\n').contains("All messages loaded"));
  EXPECT_EQ(store.loadingAllDetailSessionID(), std::nullopt);
}

// While load-all runs for a, a next page or another load-all for a or b queues nothing, but a
// session detail load for c still queues a job.
TEST_F(ConversationStorePaging, OnePagingOperationAtATimeButDetailsStillLoad) {
  loadSnapshot(
      {storedSession("a", 10, 500), storedSession("b", 10, 500), storedSession("c", 0, 3)});
  store.loadAllMessages(QString("codex:a"));
  ASSERT_EQ(executor.pendingCount(), 1);
  for (const char* id : {"codex:a", "codex:b"}) {
    bool finished = false;
    store.loadMoreMessages(QString(id), [&] { finished = true; });
    // The completion callback runs at once even when the request is refused, so callers waiting on
    // it are released.
    EXPECT_TRUE(finished);
    store.loadAllMessages(QString(id));
  }
  EXPECT_EQ(executor.pendingCount(), 1);
  store.loadDetailsIfNeeded(QString("codex:c"));
  EXPECT_EQ(executor.pendingCount(), 2);
  EXPECT_EQ(store.loadingDetailSessionID(), "codex:c");

  // And the other way round: a next-page load blocks both paging operations.
  executor.runAll();
  service->calls.clear();
  store.loadMoreMessages(QString("codex:b"));
  // a was paged to completion by the runAll above, so this call would do nothing even without the
  // block.
  store.loadAllMessages(QString("codex:a"));  // already complete: nothing to do anyway
  store.loadAllMessages(QString("codex:b"));
  EXPECT_EQ(executor.pendingCount(), 1);
  executor.runAll();
  EXPECT_EQ(service->calls, QStringList{"loadMessagesPage(codex:b,10,80)"});
}

// A missing id, an unknown id or a session holding all 5 of its 5 messages gives nothing to page.
// Detail loads for the first two queue nothing either.
TEST_F(ConversationStorePaging, NothingToPageForUnknownOrCompleteSessions) {
  loadSnapshot({storedSession("s", 5, 5)});
  for (const std::optional<QString>& id :
       {std::optional<QString>{}, std::optional<QString>("missing"),
        std::optional<QString>("codex:s")}) {
    EXPECT_FALSE(store.canLoadMoreMessages(id));
    store.loadMoreMessages(id);
    store.loadAllMessages(id);
    // codex:s gets nullopt here because selecting it would still queue its file-edit request.
    store.loadDetailsIfNeeded(id == std::optional<QString>("codex:s") ? std::nullopt : id);
  }
  EXPECT_EQ(executor.pendingCount(), 0);
}

// A session read from the index holds stand-ins for its conversation: they
// are no loaded messages and no place to page from, and the conversation
// takes their place. A live session holding its first messages pages on
// from them as it always has.
TEST_F(ConversationStorePaging, EveryStoredMessageLoadsOnceAfterReadingTheIndex) {
  struct Case {
    const char* name;
    AgentSession session;
    qsizetype conversationHeld;
  };
  const std::vector<Case> cases{
      {"no tool", testing::indexedSession("s", {}, 203), 0},
      {"one tool", testing::indexedSession("s", {"Bash"}, 203), 0},
      {"several tools", testing::indexedSession("s", {"Bash", "Edit", "Read"}, 203), 0},
      // Four stand-ins for three messages used to pass for a complete session.
      {"more stand-ins than messages", testing::indexedSession("s", {"Bash", "Edit", "Read"}, 3),
       0},
      {"live session holding its first messages", storedSession("s", 2, 203), 2},
  };
  const QString id = QStringLiteral("codex:s");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For 203 messages, pages from 0 ask offsets 0, 80 and 160, and pages from 2 ask offsets 2, 82
    // and 162. A count of 3 needs one page.
    const qint64 count = c.session.messageCount;
    const QStringList whole = messageIDs(messages(0, count));
    service->messages = [count](const AgentSession&) { return messages(0, count); };

    loadSnapshot({c.session});
    store.loadDetailsIfNeeded(id);
    executor.runAll();
    EXPECT_TRUE(store.loadedDetailSessionIDs().contains(id));
    if (c.conversationHeld >= 2) {
      EXPECT_EQ(service->calls, QStringList{"loadFileEdits(codex:s)"});
      EXPECT_EQ(messageIDs(store.session(id)->messages), whole.mid(0, c.conversationHeld));
    } else {
      EXPECT_EQ(service->calls, (QStringList{"loadMessages(codex:s)", "loadFileEdits(codex:s)"}));
      EXPECT_EQ(messageIDs(store.session(id)->messages), whole);
      EXPECT_FALSE(store.canLoadMoreMessages(id));
    }

    // Paging alone: the first page, the next, then the rest. (Read again
    // unchanged, the session would keep what it loaded: start afresh.)
    loadSnapshot({});
    loadSnapshot({c.session});
    ASSERT_TRUE(store.canLoadMoreMessages(id));
    store.loadMoreMessages(id);
    executor.runAll();
    EXPECT_EQ(messageIDs(store.session(id)->messages),
              whole.mid(0, std::min<qint64>(count, c.conversationHeld + 80)));
    store.loadMoreMessages(id);
    executor.runAll();
    // Whatever is left is fetched by load-all. Once the session is complete the extra calls
    // request nothing, so the calls match exactly the pages listed below.
    store.loadAllMessages(id);
    executor.runAll();
    QStringList pages;
    for (qint64 offset = c.conversationHeld; offset < count; offset += 80)
      pages.append(QStringLiteral("loadMessagesPage(codex:s,%1,80)").arg(offset));
    EXPECT_EQ(service->calls, pages);
    EXPECT_EQ(messageIDs(store.session(id)->messages), whole);
    EXPECT_EQ(messageIDs(store.sessions(QSet<QString>{"s"}).first().messages), whole);
    EXPECT_EQ(store.session(id)->messageCount, count);
    EXPECT_FALSE(store.canLoadMoreMessages(id));
  }
}

}  // namespace conversation_store_details_test
}  // namespace
}  // namespace tamsel::app
