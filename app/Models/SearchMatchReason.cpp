#include "Models/SearchMatchReason.h"


#include "Models/AgentSession.h"
#include "Models/CoreSessionRules.h"
#include "Models/LocalSessionSummary.h"
#include "Models/TextPreview.h"
#include "Platform/LocalizedText.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

namespace tamsel::app {

namespace {

constexpr qsizetype kDetailLength = 180;

QStringList wordsOfAtLeastTwoCharacters(QStringView trimmedQuery) {
  QStringList out;
  for (const QString& word : platform::words(trimmedQuery))
    if (platform::characterCount(word, 2) >= 2) out.append(word);
  return out;
}

// The last component of a referenced path once its line suffix is gone, or
// the whole path when that component is empty.
QString referenceFileName(const QString& path) {
  const QString withoutSuffix = removingLineSuffix(path);
  const QString name = withoutSuffix.mid(withoutSuffix.lastIndexOf(u'/') + 1);
  return name.isEmpty() ? path : name;
}

bool referenceMatches(const SessionFileReference& reference, const QStringList& terms) {
  return SearchMatchReason::matchesAnyTerm(reference.path, terms) ||
         SearchMatchReason::matchesAnyTerm(referenceFileName(reference.path), terms);
}

}  // namespace

QStringList SearchMatchReason::searchTerms(QStringView query) {
  const QStringView trimmed = query.trimmed();
  if (trimmed.isEmpty()) return {};
  QStringList terms{trimmed.toString()};
  terms += wordsOfAtLeastTwoCharacters(trimmed);
  return uniquePreservingCaseInsensitiveOrder(terms);
}

QStringList SearchMatchReason::searchTermParts(QStringView query) {
  return MessageSearchQuery(query).parts();
}

bool SearchMatchReason::matchesAnyTerm(QStringView text, const QStringList& terms) {
  return std::any_of(terms.begin(), terms.end(),
                     [text](const QString& term) { return containsWords(text, term); });
}

int SearchMatchReason::messageSearchScore(QStringView value, QStringView secondaryValue,
                                          QStringView query) {
  return MessageSearchQuery(query).score(value, secondaryValue);
}

SearchMatchKind SearchMatchReason::inferredKind(QStringView text) {
  const QString lowered = text.toString().toLower();
  for (QStringView keyword : {u"error", u"failed", u"exception", u"fatal", u"traceback"})
    if (lowered.contains(keyword)) return SearchMatchKind::error;
  for (QStringView keyword :
       {u"cargo ", u"pnpm ", u"npm ", u"swift ", u"git ", u"xcodebuild ", u"wrangler "})
    if (lowered.contains(keyword)) return SearchMatchKind::command;
  return SearchMatchKind::message;
}

QString SearchMatchReason::messageSearchQuery(QStringView query) {
  return messageSearchWords(query);
}

std::optional<SearchMatchReason> AgentSession::searchMatchReason(
    QStringView query, const std::optional<QString>& note) const {
  const QStringList terms = SearchMatchReason::searchTerms(query);
  if (terms.isEmpty()) return std::nullopt;
  const auto preview = [](QStringView text) { return singleLinePreview(text, kDetailLength); };

  // The core library's own explanation wins: it saw the whole index.
  if (searchMatchKind && searchMatchDetail) {
    const QStringView detail = QStringView(*searchMatchDetail).trimmed();
    if (!detail.isEmpty()) return SearchMatchReason{*searchMatchKind, preview(detail)};
  }

  const QString title = displayTitle();
  if (SearchMatchReason::matchesAnyTerm(title, terms))
    return SearchMatchReason{SearchMatchKind::title, title};

  const QString trimmedNote = note.value_or(QString()).trimmed();
  if (!trimmedNote.isEmpty() && SearchMatchReason::matchesAnyTerm(trimmedNote, terms))
    return SearchMatchReason{SearchMatchKind::note, preview(trimmedNote)};

  for (const auto& reference : mentions.files)
    if (referenceMatches(reference, terms))
      return SearchMatchReason{SearchMatchKind::file, reference.path};

  const QString source = sourcePath.value_or(QString()).trimmed();
  if (!source.isEmpty() && SearchMatchReason::matchesAnyTerm(source, terms))
    return SearchMatchReason{SearchMatchKind::source, source};

  const QString project = projectPath();
  if (SearchMatchReason::matchesAnyTerm(project, terms))
    return SearchMatchReason{SearchMatchKind::project, project};

  for (const QString& command : mentions.commands)
    if (SearchMatchReason::matchesAnyTerm(command, terms))
      return SearchMatchReason{SearchMatchKind::command, preview(command)};
  for (const QString& error : mentions.errors)
    if (SearchMatchReason::matchesAnyTerm(error, terms))
      return SearchMatchReason{SearchMatchKind::error, preview(error)};

  // A snippet means the core library found the session for this query, even
  // when the match lies outside the loaded messages.
  const QString snippet = searchSnippet.value_or(QString()).trimmed();
  if (!snippet.isEmpty())
    return SearchMatchReason{SearchMatchReason::inferredKind(snippet), preview(snippet)};

  const QString shownSummary = displaySummary();
  if (SearchMatchReason::matchesAnyTerm(shownSummary, terms))
    return SearchMatchReason{SearchMatchKind::summary, shownSummary};
  // The messages themselves are the core's to search: its snippet above
  // says where they hold the words. A row never reads them.
  return std::nullopt;
}

bool AgentSession::matchesLocalSearch(QStringView query) const {
  const QStringView needle = query.trimmed();
  if (needle.isEmpty()) return false;
  const auto contains = [needle](QStringView text) { return containsWords(text, needle); };
  if (contains(displayTitle()) || contains(displaySummary()) || contains(projectPath()))
    return true;
  if (sourcePath && contains(*sourcePath)) return true;
  for (const auto& reference : mentions.files)
    if (contains(reference.path) || contains(referenceFileName(reference.path))) return true;
  return false;
}

std::optional<QString> AgentSession::firstMessageID(QStringView query) const {
  const MessageSearchQuery search(query);
  if (search.isEmpty()) return std::nullopt;
  std::optional<QString> best;
  int bestScore = 0;
  for (const auto& message : messages) {
    const int score = search.score(message.text, message.toolName.value_or(QString()));
    // Strictly higher only: among equal scores the earliest message wins.
    if (score > bestScore) {
      bestScore = score;
      best = message.id;
    }
  }
  return best;
}

QString AgentSession::canonicalProjectID(QStringView path) {
  const QString trimmed = path.trimmed().toString();
  if (trimmed.isEmpty()) return QStringLiteral("unknown");
  const QString expanded = platform::expandingTildeInPath(trimmed);
  if (!expanded.startsWith(u'/')) return expanded;
  return platform::standardizedPath(expanded);
}

}  // namespace tamsel::app
