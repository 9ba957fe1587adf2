#pragma once

// A session summary built on this machine by fixed keyword rules (English and
// Simplified Chinese), without a language model: the task, the last answer,
// referenced files, commands, errors, conclusions, open items, reusable notes
// and a guess at how the session ended.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/RawValueEnum.h"
#include "Models/SessionFileReference.h"

namespace tamsel::app {

enum class SessionResolutionStatus { resolved, partial, unresolved, blocked, unknown };

template <>
struct EnumRawValues<SessionResolutionStatus> {
  static constexpr std::array<std::pair<SessionResolutionStatus, QStringView>, 5> cases{{
      {SessionResolutionStatus::resolved, u"resolved"},
      {SessionResolutionStatus::partial, u"partial"},
      {SessionResolutionStatus::unresolved, u"unresolved"},
      {SessionResolutionStatus::blocked, u"blocked"},
      {SessionResolutionStatus::unknown, u"unknown"},
  }};
};

// "Resolved", "Partial", … as shown beside a summary.
QString displayName(SessionResolutionStatus status);
// The symbol shown beside that word.
QString systemImage(SessionResolutionStatus status);

struct LocalSessionSummary {
  SessionResolutionStatus status = SessionResolutionStatus::unknown;
  std::optional<QString> task;        // the first user message, on one line
  std::optional<QString> conclusion;  // the last assistant message, on one line
  QList<SessionFileReference> files;  // at most 8
  QStringList commands;               // at most 8
  QStringList errors;                 // at most 8
  QStringList keyConclusions;         // at most 5
  QStringList openItems;              // at most 5
  QStringList reusableNotes;          // at most 5
  qint64 toolCallCount = 0;

  LocalSessionSummary() = default;
  // Reads only the session's loaded messages and its tool-call count.
  explicit LocalSessionSummary(const AgentSession& session);

  friend bool operator==(const LocalSessionSummary&, const LocalSessionSummary&) = default;
};

size_t qHash(const LocalSessionSummary& summary, size_t seed = 0);

// The commands and the error lines of `messages` as the summary lists them
// (at most 8 each). Their cost grows with the messages: asked off the
// window's thread.
QStringList summaryCommands(const QList<ConversationMessage>& messages);
QStringList summaryErrors(const QList<ConversationMessage>& messages);

}  // namespace tamsel::app
