/*
 * Builds a ProjectMemorySnapshot from the sessions of one project and writes the plain-text
 * context package shared from it. make takes the name and path, the session count and latest
 * update, the five newest sessions with their summaries, and then, in a single pass over all
 * sessions, tallies file mentions and error lines. rank orders both tallies by count and then by
 * collated key, and the top six files and top three errors are kept. makeContextPackage turns the
 * recent tasks, decisions, files, open items and errors into headed lists and caps the result at
 * 1500 characters.
 */
#include "Views/ProjectContext/ProjectMemorySnapshot.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "Models/CoreSessionRules.h"
#include "Models/TextPreview.h"
#include "Platform/LocalizedText.h"
#include "Platform/Text.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// A request that already begins "Task:" (a pasted ticket, a generated brief)
// would read "Task: Task: …" under the line's own label.
QString withoutTaskLabel(const QString& task) {
  // Only a leading label is removed, in any case and with any spaces around the colon: "Task: fix
  // build" becomes "fix build". A request that is only the label, such as "TASK:", would become
  // empty, so it is kept as it was.
  static const QRegularExpression label(QStringLiteral("^\\s*task\\s*:\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
  QString out = task;
  out.remove(label);
  return out.isEmpty() ? task : out;
}

// Caps on the recent tasks, file rows, errors and listed decisions or open items, and on the
// characters of the context package.
constexpr qsizetype kRecentTaskLimit = 5;
constexpr qsizetype kFileActivityLimit = 6;
constexpr qsizetype kCommonErrorLimit = 3;
constexpr qsizetype kListedLineLimit = 6;
constexpr qsizetype kContextLengthLimit = 1500;

struct RankedEntry {
  QString key;
  qint64 count = 0;
};

// Highest count first; equal counts by key in the user's collation, ignoring
// case. Stable, so equal keys keep their first-seen order.
void rank(QList<RankedEntry>& entries) {
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  // std::stable_sort with a comparator that falls back to the collator; keys the collator calls
  // equal, such as ones differing only in case, stay in first-seen order.
  std::stable_sort(entries.begin(), entries.end(), [&](const RankedEntry& a, const RankedEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    return collator.compare(a.key, b.key) < 0;
  });
}

// Stable, so sessions with the same updatedAt keep their input order.
QList<AgentSession> newestFirst(QList<AgentSession> sessions) {
  std::stable_sort(
      sessions.begin(), sessions.end(),
      [](const AgentSession& a, const AgentSession& b) { return a.updatedAt > b.updatedAt; });
  return sessions;
}

struct FileTally {
  qint64 mentions = 0;
  QStringList sessionIDs;  // distinct, in first-seen order
  QDateTime lastSeenAt;
};

// The last component of a file path, ignoring trailing slashes ("app" for
// "/Users/me/app/"); empty for a path of slashes only.
QString lastPathPart(const QString& path) {
  // Trace for "/Users/me/app/": end drops from 14 to 13 past the trailing slash, the last '/'
  // before it is at 9, so start is 10 and the result is the 3 characters "app". With no slash,
  // start is 0 and the whole string is returned.
  qsizetype end = path.size();
  while (end > 0 && path[end - 1] == u'/') --end;
  const qsizetype start = path.lastIndexOf(u'/', end - 1) + 1;
  return end > 0 ? path.mid(start, end - start) : QString();
}

}  // namespace

size_t qHash(const ProjectFileActivity& a, size_t seed) {
  seed = qHashMulti(seed, a.path, a.mentionCount, a.sessionCount, a.lastSeenAt);
  // Each optional is hashed as its value plus a has-value flag, so an absent id and an empty one
  // hash differently.
  seed = qHashMulti(seed, a.recentSessionID.value_or(QString()), a.recentSessionID.has_value());
  return qHashMulti(seed, a.recentSessionTitle.value_or(QString()),
                    a.recentSessionTitle.has_value());
}

QStringList uniquePreservingOrder(const QStringList& entries) {
  QStringList kept;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    // Lowercased forms decide what counts as a repeat, while the first spelling is kept: ["Use
    // Qt", "use qt", "Ship"] gives ["Use Qt", "Ship"].
    const QString form = entry.toLower();
    if (seen.contains(form)) continue;
    seen.insert(form);
    kept.append(entry);
  }
  return kept;
}

QString limitedContextLength(const QString& text, qsizetype limit) {
  // The marker is added after the cut prefix, so a trimmed result runs past `limit` by the
  // marker's length.
  if (platform::characterCount(text, limit) <= limit) return text;
  return platform::characterPrefix(text, limit).trimmed().toString() +
         QStringLiteral("\n\n[Trimmed for length]");
}

QString contextDisplayTitle(const QString& title, AppLanguage language) {
  const QString preview = singleLinePreview(title, 120);
  // Titles are cut to one line of at most 120, and an empty result shows as "Untitled".
  return shownHistoryText(preview.isEmpty() ? QStringLiteral("Untitled") : preview, language);
}

QString contextDisplayTitle(const QString& title) {
  return contextDisplayTitle(title, L10n::language());
}

std::optional<ProjectMemorySnapshot> ProjectMemorySnapshot::make(
    const QList<AgentSession>& sessions, const std::optional<AgentProject>& project) {
  // With no sessions there is nothing to draw, so no snapshot.
  if (sessions.isEmpty()) return std::nullopt;
  const AgentSession& first = sessions.first();

  ProjectMemorySnapshot snapshot;
  if (project) {
    snapshot.projectName = project->name;
    snapshot.projectPath = project->path;
  } else {
    // Without a project, the first session's path is used; the name is its last part, or the whole
    // path when that part is empty, as for a path of slashes only.
    snapshot.projectPath = first.projectPath();
    const QString last = lastPathPart(snapshot.projectPath);
    snapshot.projectName = last.isEmpty() ? snapshot.projectPath : last;
  }
  snapshot.sessionCount = sessions.size();
  snapshot.lastUpdatedAt = first.updatedAt;
  // lastUpdatedAt is the latest updatedAt of all sessions, not only the first one's.
  for (const AgentSession& s : sessions)
    if (s.updatedAt > snapshot.lastUpdatedAt) snapshot.lastUpdatedAt = s.updatedAt;

  const QList<AgentSession> ordered = newestFirst(sessions);
  snapshot.recentTasks = ordered.mid(0, kRecentTaskLimit);
  QList<ProjectContextTask> tasks;
  for (const AgentSession& s : std::as_const(snapshot.recentTasks)) {
    // Each summary is computed once, then used both for the card's rows and for the package below.
    tasks.append({s, LocalSessionSummary(s)});
    snapshot.recentTaskSummaries.append(tasks.last().summary);
  }

  // The pointers point into `sessions`, which outlives this map; with a repeated id, the later
  // session replaces the earlier.
  QHash<QString, const AgentSession*> byID;
  for (const AgentSession& s : sessions) byID.insert(s.id, &s);

  QHash<QString, FileTally> files;
  QList<RankedEntry> fileEntries;  // keys in first-seen order; counts filled below
  QHash<QString, qint64> errorCounts;
  QList<RankedEntry> errorEntries;
  for (const AgentSession& s : sessions) {
    for (const SessionFileReference& reference : s.mentions.files) {
      auto found = files.find(reference.path);
      if (found == files.end()) {
        found = files.insert(reference.path, FileTally{0, {}, s.updatedAt});
        fileEntries.append({reference.path, 0});
      }
      // mentions adds up message counts, while sessionCount counts distinct sessions: a file in
      // session A with 2 messages and in B with 3 has 5 mentions in 2 sessions.
      found->mentions += reference.messageCount;
      if (!found->sessionIDs.contains(s.id)) found->sessionIDs.append(s.id);
      if (s.updatedAt > found->lastSeenAt) found->lastSeenAt = s.updatedAt;
    }
    for (const QString& line : s.mentions.errors) {
      if (!errorCounts.contains(line)) errorEntries.append({line, 0});
      // Each listing of a line counts, so a session that lists the same line twice adds 2.
      ++errorCounts[line];
    }
  }

  // Counts are filled in only after the whole pass, because a file's total is known only then.
  for (RankedEntry& entry : fileEntries) entry.count = files.value(entry.key).mentions;
  rank(fileEntries);
  for (const RankedEntry& entry : fileEntries.mid(0, kFileActivityLimit)) {
    const FileTally& tally = files[entry.key];
    ProjectFileActivity activity;
    activity.path = entry.key;
    activity.mentionCount = tally.mentions;
    activity.sessionCount = tally.sessionIDs.size();
    activity.lastSeenAt = tally.lastSeenAt;
    QList<AgentSession> mentioning;
    for (const QString& id : tally.sessionIDs)
      if (const AgentSession* s = byID.value(id)) mentioning.append(*s);
    // The linked session is the newest of those mentioning the file, found through byID.
    mentioning = newestFirst(std::move(mentioning));
    if (!mentioning.isEmpty()) {
      activity.recentSessionID = mentioning.first().id;
      activity.recentSessionTitle = contextDisplayTitle(mentioning.first().title);
    }
    snapshot.fileActivities.append(std::move(activity));
  }

  for (RankedEntry& entry : errorEntries) entry.count = errorCounts.value(entry.key);
  rank(errorEntries);
  for (const RankedEntry& entry : errorEntries.mid(0, kCommonErrorLimit))
    snapshot.commonErrors.append(entry.key);

  snapshot.contextPackage = makeContextPackage(snapshot.projectName, snapshot.projectPath, tasks,
                                               snapshot.fileActivities, snapshot.commonErrors);
  return snapshot;
}

QString ProjectMemorySnapshot::makeContextPackage(const QString& projectName,
                                                  const QString& projectPath,
                                                  const QList<AgentSession>& sessions,
                                                  const QList<ProjectFileActivity>& fileActivities,
                                                  const QStringList& commonErrors) {
  QList<ProjectContextTask> tasks;
  tasks.reserve(sessions.size());
  for (const AgentSession& s : sessions) tasks.append({s, LocalSessionSummary(s)});
  return makeContextPackage(projectName, projectPath, tasks, fileActivities, commonErrors);
}

QString ProjectMemorySnapshot::makeContextPackage(const QString& projectName,
                                                  const QString& projectPath,
                                                  const QList<ProjectContextTask>& tasks,
                                                  const QList<ProjectFileActivity>& fileActivities,
                                                  const QStringList& commonErrors) {
  QStringList lines = {QStringLiteral("# Project Context"), QString(),
                       QStringLiteral("Project: ") + projectName,
                       QStringLiteral("Path: ") + projectPath, QString()};

  QStringList decisions;
  QStringList openItems;
  if (!tasks.isEmpty()) {
    lines.append(QStringLiteral("## Recent AI Work"));
    for (const ProjectContextTask& task : tasks) {
      lines.append(QStringLiteral("- ") + contextDisplayTitle(task.session.title));
      lines.append(QStringLiteral("  Status: ") + displayName(task.summary.status));
      if (task.summary.task)
        lines.append(QStringLiteral("  Task: ") + withoutTaskLabel(*task.summary.task));
      if (task.summary.conclusion)
        lines.append(QStringLiteral("  Latest conclusion: ") + *task.summary.conclusion);
      // Decisions and open items are gathered from all tasks in task order, then deduplicated and
      // capped at six when written.
      decisions.append(task.summary.keyConclusions);
      openItems.append(task.summary.openItems);
    }
    lines.append(QString());
  }

  const auto appendList = [&lines](const QString& heading, const QStringList& items) {
    if (items.isEmpty()) return;
    lines.append(heading);
    for (const QString& item : items) lines.append(QStringLiteral("- ") + item);
    lines.append(QString());
  };

  appendList(QStringLiteral("## Important Decisions"),
             uniquePreservingOrder(decisions).mid(0, kListedLineLimit));
  QStringList fileLines;
  // These counts are always written in English, whatever the app language, e.g. "src/a.cpp (2
  // sessions, 5 mentions)".
  for (const ProjectFileActivity& activity : fileActivities)
    fileLines.append(
        activity.path + QStringLiteral(" (") +
        L10n::counted(activity.sessionCount, QString::number(activity.sessionCount),
                      QStringLiteral("session"), QStringLiteral("sessions"), AppLanguage::english) +
        QStringLiteral(", ") +
        L10n::counted(activity.mentionCount, QString::number(activity.mentionCount),
                      QStringLiteral("mention"), QStringLiteral("mentions"), AppLanguage::english) +
        QStringLiteral(")"));
  appendList(QStringLiteral("## File Activity"), fileLines);
  appendList(QStringLiteral("## Open Items"),
             uniquePreservingOrder(openItems).mid(0, kListedLineLimit));
  appendList(QStringLiteral("## Recurring Errors"), commonErrors);

  // A section with no items is left out with its heading, so the package holds only the sections
  // that have content.
  return limitedContextLength(lines.join(u'\n'), kContextLengthLimit);
}

}  // namespace tamsel::app
