#pragma once

// A scripted conversation service and a store over it with a manual executor:
// every service call stays parked until the test releases it, and answers
// with whatever the script says at that moment.

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Services/ConversationServing.h"
#include "Stores/ConversationStore.h"
#include "app_test_support.h"

namespace tamsel::app::testing {

inline ServiceError serviceError(const QString& description) {
  return ServiceError{ServiceError::Kind::readerFailed, description, description};
}

// A fallback that answers every call with an error: a test that wires it
// behind the in-process service fails wherever the core could not answer.
class RefusingService final : public ConversationServing {
 public:
  template <class T>
  static ServiceResult<T> refuse() {
    return serviceError("the fallback was asked");
  }
  ServiceResult<ConversationSnapshot> loadSnapshot(bool, const std::atomic<bool>*) const override {
    return refuse<ConversationSnapshot>();
  }
  ServiceResult<bool> hasSourceChanges() const override { return refuse<bool>(); }
  ServiceResult<QList<AgentSession>> searchSessions(const QString&,
                                                    const std::atomic<bool>*) const override {
    return refuse<QList<AgentSession>>();
  }
  ServiceResult<QList<ConversationMessage>> loadMessages(const AgentSession&) const override {
    return refuse<QList<ConversationMessage>>();
  }
  ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession&, qint64,
                                                             qint64) const override {
    return refuse<QList<ConversationMessage>>();
  }
  ServiceResult<QList<SessionFileEdit>> loadFileEdits(const AgentSession&) const override {
    return refuse<QList<SessionFileEdit>>();
  }
  ServiceResult<BackendConversationStats> loadStatistics(bool) const override {
    return refuse<BackendConversationStats>();
  }
  ServiceResult<SecurityScanSummary> loadSecurityScan(bool) const override {
    return refuse<SecurityScanSummary>();
  }
};

template <class T>
using Answer = std::function<ServiceResult<T>()>;

class ScriptedService final : public ConversationServing {
 public:
  // Each call as "operation(arguments)", in the order the calls ran.
  mutable QStringList calls;
  // For each search, whether it arrived already superseded.
  mutable QList<bool> searchesSuperseded;
  // The stop flag the last snapshot was asked with.
  mutable const std::atomic<bool>* refreshStop = nullptr;

  Answer<ConversationSnapshot> snapshot = [] { return ConversationSnapshot{}; };
  Answer<bool> sourceChanges = [] { return false; };
  std::function<std::optional<quint64>()> generation = [] { return std::nullopt; };
  // Runs once the lists are read and counted, before they are answered:
  // another process's write landing then.
  std::function<void()> afterLists = [] {};
  Answer<BackendConversationStats> statistics = [] { return BackendConversationStats{}; };
  Answer<SecurityScanSummary> securityScan = [] { return SecurityScanSummary{}; };
  std::function<ServiceResult<QList<AgentSession>>(const QString&)> search = [](const QString&) {
    return QList<AgentSession>{};
  };
  std::function<ServiceResult<QList<ConversationMessage>>(const AgentSession&)> messages =
      [](const AgentSession&) { return QList<ConversationMessage>{}; };
  // By default a session of `messageCount` messages "m0", "m1", ...
  std::function<ServiceResult<QList<ConversationMessage>>(const AgentSession&, qint64, qint64)>
      page = [](const AgentSession& s, qint64 offset,
                qint64 limit) -> ServiceResult<QList<ConversationMessage>> {
    QList<ConversationMessage> out;
    for (qint64 i = offset; i < std::min(offset + limit, s.messageCount); ++i)
      out.append(message(QStringLiteral("m%1").arg(i), MessageRole::user, QStringLiteral("text")));
    return out;
  };
  std::function<ServiceResult<QList<SessionFileEdit>>(const AgentSession&)> fileEdits =
      [](const AgentSession&) { return QList<SessionFileEdit>{}; };

  ServiceResult<ConversationSnapshot> loadSnapshot(
      bool refreshIndex, const std::atomic<bool>* stop) const override {
    calls.append(QStringLiteral("loadSnapshot(%1)").arg(refreshIndex));
    refreshStop = stop;
    // Counted in the same read as the lists, as the index answers them.
    auto read = snapshot();
    if (read && !read->indexGeneration) read->indexGeneration = generation();
    afterLists();
    return read;
  }
  std::optional<quint64> indexGeneration() const override { return generation(); }
  ServiceResult<bool> hasSourceChanges() const override {
    calls.append(QStringLiteral("hasSourceChanges()"));
    return sourceChanges();
  }
  ServiceResult<QList<AgentSession>> searchSessions(
      const QString& query, const std::atomic<bool>* superseded) const override {
    calls.append(QStringLiteral("searchSessions(%1)").arg(query));
    searchesSuperseded.append(superseded && superseded->load());
    return search(query);
  }
  ServiceResult<QList<ConversationMessage>> loadMessages(const AgentSession& s) const override {
    calls.append(QStringLiteral("loadMessages(%1)").arg(s.id));
    return messages(s);
  }
  ServiceResult<QList<ConversationMessage>> loadMessagesPage(const AgentSession& s, qint64 offset,
                                                             qint64 limit) const override {
    calls.append(QStringLiteral("loadMessagesPage(%1,%2,%3)").arg(s.id).arg(offset).arg(limit));
    return page(s, offset, limit);
  }
  ServiceResult<QList<SessionFileEdit>> loadFileEdits(const AgentSession& s) const override {
    calls.append(QStringLiteral("loadFileEdits(%1)").arg(s.id));
    return fileEdits(s);
  }
  ServiceResult<BackendConversationStats> loadStatistics(bool refreshIndex) const override {
    calls.append(QStringLiteral("loadStatistics(%1)").arg(refreshIndex));
    return statistics();
  }
  ServiceResult<SecurityScanSummary> loadSecurityScan(bool refreshIndex) const override {
    calls.append(QStringLiteral("loadSecurityScan(%1)").arg(refreshIndex));
    return securityScan();
  }
  // Answered from what `snapshot` holds now, as the index would.
  ServiceResult<bool> sessionIsIndexed(const AgentSession& s) const override {
    calls.append(QStringLiteral("sessionIsIndexed(%1)").arg(s.id));
    auto now = snapshot();
    if (!now) return now.error();
    return std::any_of(now->sessions.begin(), now->sessions.end(),
                       [&](const AgentSession& held) { return held.id == s.id; });
  }
};

// A session "codex:<rawID>" holding `held` of its `messageCount` messages.
inline AgentSession storedSession(const QString& rawID, qsizetype held = 0, qint64 messageCount = 0,
                                  const QString& projectPath = QStringLiteral("/work/app")) {
  AgentSession s = session();
  s.rawID = rawID;
  s.id = QStringLiteral("codex:") + rawID;
  s.projectID = QStringLiteral("codex:") + projectPath;
  s.title = QStringLiteral("Title ") + rawID;
  s.messages.clear();
  for (qsizetype i = 0; i < held; ++i)
    s.messages.append(
        message(QStringLiteral("m%1").arg(i), MessageRole::user, QStringLiteral("text")));
  s.messageCount = messageCount;
  return s;
}

// "codex:<rawID>" as reading the index hands it over: no conversation, only
// the summary's stand-in and one tool-summary stand-in per tool.
inline AgentSession indexedSession(const QString& rawID, const QStringList& tools,
                                   qint64 messageCount) {
  AgentSession s = storedSession(rawID, 0, messageCount);
  s.messages.append(message(rawID + QStringLiteral(":summary"), MessageRole::user,
                            QStringLiteral("Fix the tokenizer")));
  for (const QString& tool : tools)
    s.messages.append(message(rawID + QStringLiteral(":tool-summary:") + tool, MessageRole::tool,
                              QStringLiteral("toolSummaryCount=4"), tool));
  return s;
}

inline ConversationSnapshot snapshotOf(QList<AgentSession> sessions) {
  ConversationSnapshot snapshot;
  QSet<QString> seen;
  for (const AgentSession& s : sessions) {
    const QString id = AgentSession::canonicalProjectID(s.projectPath());
    if (seen.contains(id)) continue;
    seen.insert(id);
    AgentProject p;
    p.id = id;
    p.path = s.projectPath();
    p.name = id.section('/', -1);
    p.agent = s.agent;
    p.agents = {s.agent};
    snapshot.projects.append(p);
  }
  snapshot.sessions = std::move(sessions);
  return snapshot;
}

inline QStringList ids(const QList<AgentSession>& sessions) {
  QStringList out;
  for (const AgentSession& s : sessions) out.append(s.id);
  return out;
}

// "kind: title: message" for each log entry, newest first.
inline QStringList logLines(const ConversationStore& store) {
  QStringList out;
  for (const ActivityLogEntry& e : store.activityLog())
    out.append(rawValue(e.kind) + ": " + e.title + ": " + e.message);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // Loads `sessions` as the snapshot and releases every call that follows.
  void loadSnapshot(QList<AgentSession> sessions) {
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    store.refresh(false);
    executor.runAll();
    service->calls.clear();
  }

  EnglishLocale englishLocale;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor executor;
  platform::ManualClock clock{utc(2024, 5, 1, 9)};
  ConversationStore store{service, executor, clock,
                          QLocale(QLocale::English, QLocale::UnitedStates)};
};

// Runs the main thread's event loop until the operation completes.
inline bool await(const std::function<void(std::function<void()>)>& operation) {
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

}  // namespace tamsel::app::testing
