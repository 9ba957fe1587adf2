#pragma once

// The app's picture of the persistent index: where it is, when and how it was
// last written, whether sources changed since, its counts and its notices.

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

#include "Models/CodeAgent.h"
#include "Models/RawValueEnum.h"

namespace tamsel::app {

enum class IndexRefreshStrategy { reused, sourceLevel, full };

template <>
struct EnumRawValues<IndexRefreshStrategy> {
  static constexpr std::array<std::pair<IndexRefreshStrategy, QStringView>, 3> cases{{
      {IndexRefreshStrategy::reused, u"reused"},
      {IndexRefreshStrategy::sourceLevel, u"sourceLevel"},
      {IndexRefreshStrategy::full, u"full"},
  }};
};

enum class IndexIssueSeverity { info, warning, error };

template <>
struct EnumRawValues<IndexIssueSeverity> {
  static constexpr std::array<std::pair<IndexIssueSeverity, QStringView>, 3> cases{{
      {IndexIssueSeverity::info, u"info"},
      {IndexIssueSeverity::warning, u"warning"},
      {IndexIssueSeverity::error, u"error"},
  }};
};

struct AgentIndexStatus {
  CodeAgent agent = CodeAgent::codex;  // also its identity
  qint64 sessionCount = 0;
  qint64 messageCount = 0;

  friend bool operator==(const AgentIndexStatus&, const AgentIndexStatus&) = default;
};

struct IndexIssue {
  IndexIssueSeverity severity = IndexIssueSeverity::info;
  QString title;
  QString message;
  std::optional<QString> path;

  friend bool operator==(const IndexIssue&, const IndexIssue&) = default;

  // "severity:title:message:path", with nothing after the last ":" when there
  // is no path (so no path and an empty path share one identity).
  QString id() const;
};

struct IndexStatus {
  QString path;
  std::optional<QDateTime> lastIndexedAt;
  std::optional<IndexRefreshStrategy> refreshStrategy;
  std::optional<bool> isStale;  // absent differs from false
  qint64 sessionCount = 0;
  qint64 messageCount = 0;
  QList<AgentIndexStatus> agents;
  QList<IndexIssue> issues;

  friend bool operator==(const IndexStatus&, const IndexStatus&) = default;
};

size_t qHash(const AgentIndexStatus& status, size_t seed = 0);
size_t qHash(const IndexIssue& issue, size_t seed = 0);
size_t qHash(const IndexStatus& status, size_t seed = 0);

}  // namespace tamsel::app
