#pragma once

// One project's memory, condensed from its listed sessions: the newest
// sessions, the files that keep coming up, the error lines that recur, and the
// Markdown context package a user hands to a coding agent.
//
// The package's headings ("## Recent AI Work", "## Important Decisions",
// "## File Activity", "## Open Items", "## Recurring Errors") are what the
// brief templates wrap and the section export looks up: they must not change.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/LocalSessionSummary.h"
#include "Models/SameShownSession.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

struct ProjectFileActivity {
  QString path;             // as the extractor found it; relative and absolute forms stay apart
  qint64 mentionCount = 0;  // messages that mention it, over all sessions
  qint64 sessionCount = 0;  // distinct sessions that mention it
  QDateTime lastSeenAt;     // newest updatedAt among those sessions
  std::optional<QString> recentSessionID;
  std::optional<QString> recentSessionTitle;

  friend bool operator==(const ProjectFileActivity&, const ProjectFileActivity&) = default;
};

size_t qHash(const ProjectFileActivity& activity, size_t seed = 0);

// A recent session with its local summary, computed once for the package.
struct ProjectContextTask {
  AgentSession session;
  LocalSessionSummary summary;
};

struct ProjectMemorySnapshot {
  QString projectName;
  QString projectPath;
  qint64 sessionCount = 0;
  QDateTime lastUpdatedAt;
  QList<AgentSession> recentTasks;                 // at most 5, newest first
  QList<LocalSessionSummary> recentTaskSummaries;  // theirs, in the same order
  QList<ProjectFileActivity> fileActivities;       // at most 6, most mentioned first
  QStringList commonErrors;                        // at most 3, most frequent first
  QString contextPackage;

  // The recent tasks compare as shown, never by their messages' texts.
  friend bool operator==(const ProjectMemorySnapshot& a, const ProjectMemorySnapshot& b) {
    return a.projectName == b.projectName && a.projectPath == b.projectPath &&
           a.sessionCount == b.sessionCount && a.lastUpdatedAt == b.lastUpdatedAt &&
           sameShownSessions(a.recentTasks, b.recentTasks) &&
           a.recentTaskSummaries == b.recentTaskSummaries &&
           a.fileActivities == b.fileActivities && a.commonErrors == b.commonErrors &&
           a.contextPackage == b.contextPackage;
  }

  // None for an empty list. `sessions` are one project's, in the caller's
  // order (which breaks ties of equal update times).
  static std::optional<ProjectMemorySnapshot> make(const QList<AgentSession>& sessions,
                                                   const std::optional<AgentProject>& project);

  static QString makeContextPackage(const QString& projectName, const QString& projectPath,
                                    const QList<AgentSession>& sessions,
                                    const QList<ProjectFileActivity>& fileActivities,
                                    const QStringList& commonErrors);
  // The same over summaries already at hand.
  static QString makeContextPackage(const QString& projectName, const QString& projectPath,
                                    const QList<ProjectContextTask>& tasks,
                                    const QList<ProjectFileActivity>& fileActivities,
                                    const QStringList& commonErrors);
};

// `entries` without case-insensitive repeats (locale-independent lower-casing);
// the first spelling wins and is kept as written, untrimmed.
QStringList uniquePreservingOrder(const QStringList& entries);

// `text` when it has at most `limit` user-perceived characters; otherwise its
// first `limit` characters, trimmed, and "\n\n[Trimmed for length]".
QString limitedContextLength(const QString& text, qsizetype limit);

// The title on one line of at most 120 characters, or "Untitled" looked up in
// the stored language.
QString contextDisplayTitle(const QString& title);
// The same in the card's own language.
QString contextDisplayTitle(const QString& title, AppLanguage language);

}  // namespace tamsel::app
