#pragma once

// A session summary built on this machine by fixed keyword rules (English and
// Simplified Chinese), without a language model: the task, the last answer,
// conclusions, open items, reusable notes and a guess at how the session
// ended, beside the files, commands and errors the core found the session
// names (AgentSession::mentions).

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
  QList<SessionFileReference> files;  // the first 8 of the session's
  QStringList commands;               // the session's (the core lists at most 6)
  QStringList errors;                 // the session's (the core lists at most 6)
  QStringList keyConclusions;         // at most 5
  QStringList openItems;              // at most 5
  QStringList reusableNotes;          // at most 5
  qint64 toolCallCount = 0;

  LocalSessionSummary() = default;
  // Reads the session's loaded messages, its tool-call count and what it names.
  explicit LocalSessionSummary(const AgentSession& session);
  // What the core stored of the session alone (its files, commands, errors
  // and tool calls), none of its messages read: what a window shows while
  // the summary of a long conversation is made elsewhere.
  static LocalSessionSummary ofStoredFacts(const AgentSession& session);

  friend bool operator==(const LocalSessionSummary&, const LocalSessionSummary&) = default;

 private:
  LocalSessionSummary(const AgentSession& session, const QList<ConversationMessage>& messages);
};

size_t qHash(const LocalSessionSummary& summary, size_t seed = 0);

}  // namespace tamsel::app
