#include "Views/GlobalSearch/GlobalSearchResults.h"

#include <QHash>

#include "Models/AgentSession.h"
#include "Models/CodeAgent.h"
#include "Models/CoreSessionRules.h"
#include "Models/SessionFileReference.h"
#include "Models/TextPreview.h"
#include "Platform/LocalizedText.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// The last component of `path` read as a file path ("/a/b/" gives "b"), or
// `path` itself when that component is empty ("", "/").
QString lastComponentOrWhole(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && path.at(end - 1) == u'/') --end;
  const QStringView withoutSlashes = QStringView(path).first(end);
  const QStringView name = withoutSlashes.sliced(withoutSlashes.lastIndexOf(u'/') + 1);
  return name.isEmpty() ? path : name.toString();
}

bool contains(QStringView text, QStringView query) { return containsWords(text, query); }

QString matchedText(const QString& key, const QString& detail, AppLanguage language) {
  return L10n::text(key, language) + QStringLiteral(": ") + detail;
}

}  // namespace

namespace GlobalSearchResults {

QList<GlobalSearchProjectGroup> resultGroups(const QList<AgentSession>& results) {
  QList<GlobalSearchProjectGroup> groups;
  QHash<QString, qsizetype> groupIndexByKey;
  for (const AgentSession& session : results) {
    const QString path = session.projectPath();
    const QString key = AgentSession::canonicalProjectID(path);
    const auto found = groupIndexByKey.constFind(key);
    if (found != groupIndexByKey.constEnd()) {
      groups[*found].sessions.append(session);
      continue;
    }
    groupIndexByKey.insert(key, groups.size());
    groups.append({key, lastComponentOrWhole(path), path, {session}});
  }
  return groups;
}

QString searchSnippet(const AgentSession& session, QStringView query, AppLanguage language) {
  if (session.searchSnippet) {
    const QString snippet = session.searchSnippet->trimmed();
    if (!snippet.isEmpty()) return shownSummaryExcerpt(snippet, session.summary, language);
  }
  // Most mentioned first, so the file the session dwells on wins.
  for (const SessionFileReference& reference : session.mentions.files) {
    if (contains(reference.path, query) ||
        contains(lastComponentOrWhole(removingLineSuffix(reference.path)), query))
      return matchedText(QStringLiteral("Matched file"), reference.path, language);
  }
  const QString projectPath = session.projectPath();
  if (contains(projectPath, query))
    return matchedText(QStringLiteral("Matched project"), projectPath, language);
  const QString summary = singleLinePreview(shownSummary(session.summary, language), 260);
  if (!summary.isEmpty()) return summary;
  return L10n::text(QStringLiteral("No preview available"), language);
}

GlobalSearchResultRowContent rowContent(const AgentSession& session, QStringView query,
                                        AppLanguage language, const QDateTime& now) {
  GlobalSearchResultRowContent row;
  row.agent = session.agent;
  row.agentSymbol = systemImage(session.agent);
  row.title = session.displayTitle();
  row.agentName = displayName(session.agent);
  row.updatedText = relativeTime(session.updatedAt, now, language);
  if (const auto reason = session.searchMatchReason(query, std::nullopt)) {
    row.matchLabel = GlobalSearchMatchLabel{
        reason->kind, matchedText(titleKey(reason->kind), reason->detail, language),
        matchKindSymbol(reason->kind), reason->kind == SearchMatchKind::error};
  }
  row.snippet = searchSnippet(session, query, language);
  row.projectPath = session.projectPath();
  return row;
}

}  // namespace GlobalSearchResults

}  // namespace tamsel::app
