/*
 * Plain value types, zero by default, each with memberwise defaulted equality and a hash declared
 * below. The app-side pair, AgentStats and ConversationStats, holds only session and token counts.
 * The Backend types add message counts and cache-read and cache-creation tokens, broken down by
 * agent, model, project and day.
 */
#pragma once

// Statistics: totals the app computes over a list of sessions, and the richer
// statistics the core library computes over the whole index.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "Models/CodeAgent.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

struct AgentStats {
  // A default-constructed entry reports Codex rather than no agent.
  CodeAgent agent = CodeAgent::codex;
  qint64 sessionCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;

  friend bool operator==(const AgentStats&, const AgentStats&) = default;
};

struct ConversationStats {
  qint64 projectCount = 0;
  qint64 sessionCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  // One entry per agent; tokenSourceNote looks only at the Cursor entries among them.
  QList<AgentStats> agentBreakdowns;

  friend bool operator==(const ConversationStats&, const ConversationStats&) = default;

  // The note on Cursor figures, when a Cursor breakdown has any tokens.
  std::optional<QString> tokenSourceNote(AppLanguage language) const;
};

// The core's per-agent row: unlike AgentStats, it also carries message and cache token counts.
struct BackendAgentStats {
  CodeAgent agent = CodeAgent::codex;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheCreationTokens = 0;

  friend bool operator==(const BackendAgentStats&, const BackendAgentStats&) = default;
};

struct BackendModelStats {
  QString model;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheCreationTokens = 0;

  friend bool operator==(const BackendModelStats&, const BackendModelStats&) = default;
};

struct BackendProjectStats {
  QString projectPath;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;

  friend bool operator==(const BackendProjectStats&, const BackendProjectStats&) = default;
};

struct BackendDailyActivityStats {
  QDateTime dayStart;
  qint64 sessionCount = 0;
  qint64 messageCount = 0;

  friend bool operator==(const BackendDailyActivityStats&,
                         const BackendDailyActivityStats&) = default;
};

// Lists keep the order in which the core library returns them.
struct BackendConversationStats {
  qint64 sessionCount = 0;
  qint64 projectCount = 0;
  qint64 messageCount = 0;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheCreationTokens = 0;
  // Equality compares these lists element by element in order, so the same rows returned in
  // another order make two values unequal.
  QList<BackendAgentStats> agents;
  QList<BackendModelStats> models;
  QList<BackendProjectStats> projects;
  QList<BackendDailyActivityStats> dailyActivity;

  friend bool operator==(const BackendConversationStats&,
                         const BackendConversationStats&) = default;
};

// The seed defaults to 0, so each overload also serves QHash, QSet and qHashRange, which call
// qHash with a value and a seed.
size_t qHash(const AgentStats& stats, size_t seed = 0);
size_t qHash(const ConversationStats& stats, size_t seed = 0);
size_t qHash(const BackendAgentStats& stats, size_t seed = 0);
size_t qHash(const BackendModelStats& stats, size_t seed = 0);
size_t qHash(const BackendProjectStats& stats, size_t seed = 0);
size_t qHash(const BackendDailyActivityStats& stats, size_t seed = 0);
size_t qHash(const BackendConversationStats& stats, size_t seed = 0);

}  // namespace tamsel::app
