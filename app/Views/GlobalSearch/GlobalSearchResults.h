#pragma once

// What the global search panel lists, before any widget: the results grouped
// by project, and the texts of each row (title, agent, time, why it matched,
// a snippet). Qt Core only.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

#include "Models/AgentSession.h"
#include "Models/SearchMatchKind.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

// The results of one canonical project, in result order.
struct GlobalSearchProjectGroup {
  QString id;    // canonical project key of the first session's project path
  QString name;  // last component of that path; the whole path when it has none
  QString path;  // the first session's project path as written
  QList<AgentSession> sessions;

  friend bool operator==(const GlobalSearchProjectGroup&,
                         const GlobalSearchProjectGroup&) = default;
};

// The line that tells why a row matched.
struct GlobalSearchMatchLabel {
  SearchMatchKind kind = SearchMatchKind::message;
  QString text;            // the kind's label, ": " and the detail
  QString symbol;          // symbol name of the kind
  bool isWarning = false;  // drawn in orange: the match is an error

  friend bool operator==(const GlobalSearchMatchLabel&, const GlobalSearchMatchLabel&) = default;
};

// Every text a result row shows, top to bottom.
struct GlobalSearchResultRowContent {
  CodeAgent agent = CodeAgent::codex;
  QString agentSymbol;
  QString title;
  QString agentName;
  QString updatedText;  // relative to now
  std::optional<GlobalSearchMatchLabel> matchLabel;
  QString snippet;
  QString projectPath;
};

namespace GlobalSearchResults {

// Groups in the order their project first appears; project paths that differ
// only in how they are written ("~", "." or ".." components) share a group,
// and blank paths fall into "unknown".
QList<GlobalSearchProjectGroup> resultGroups(const QList<AgentSession>& results);

// The snippet line of a row for the trimmed `query`: the search backend's
// snippet, else a mentioned file whose path or file name contains the query,
// else the project path when it contains the query, else the summary, else
// "No preview available".
QString searchSnippet(const AgentSession& session, QStringView query, AppLanguage language);

GlobalSearchResultRowContent rowContent(const AgentSession& session, QStringView query,
                                        AppLanguage language, const QDateTime& now);

}  // namespace GlobalSearchResults

}  // namespace tamsel::app
