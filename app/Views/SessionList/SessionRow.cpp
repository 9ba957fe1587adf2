#include "Views/SessionList/SessionRow.h"

#include <QStringList>

#include "Models/CoreSessionRules.h"
#include "Models/SearchMatchKind.h"
#include "Models/SessionFileReference.h"
#include "Models/TextPreview.h"
#include "Platform/Clipboard.h"
#include "Platform/LocalizedText.h"
#include "Platform/SystemLocale.h"
#include "Platform/Workspace.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The last component of a referenced path without its line suffix, as a file
// URL names it (trailing slashes do not count); the whole path when empty.
QString referencedFileName(const QString& path) {
  QString withoutSuffix = removingLineSuffix(path);
  while (withoutSuffix.size() > 1 && withoutSuffix.endsWith(u'/')) withoutSuffix.chop(1);
  const QString name = withoutSuffix == QStringLiteral("/")
                           ? withoutSuffix
                           : withoutSuffix.mid(withoutSuffix.lastIndexOf(u'/') + 1);
  return name.isEmpty() ? path : name;
}

QString labelled(const char* label, AppLanguage language, const QString& value) {
  return L10n::text(QString::fromUtf8(label), language) + QStringLiteral(": ") + value;
}

RowToggle toggle(RowToggle::Kind kind, bool isSet, AppLanguage language) {
  struct Texts {
    const char* title;
    const char* symbol;
    const char* toolTip;
  };
  Texts off{}, on{};
  RowColor setColor = RowColor::secondary;
  switch (kind) {
    case RowToggle::Kind::pin:
      off = {"Pin Session", "pin", "Pin session"};
      on = {"Unpin Session", "pin.fill", "Unpin session"};
      setColor = RowColor::accent;
      break;
    case RowToggle::Kind::favorite:
      off = {"Favorite", "star", "Mark as favorite"};
      on = {"Remove Favorite", "star.fill", "Remove favorite"};
      setColor = RowColor::yellow;
      break;
    case RowToggle::Kind::archive:
      off = {"Archive Session", "archivebox", "Archive session"};
      on = {"Restore Session", "tray.and.arrow.up", "Restore session"};
      break;
  }
  const Texts& t = isSet ? on : off;
  return RowToggle{kind,
                   isSet,
                   L10n::text(QString::fromUtf8(t.title), language),
                   QString::fromUtf8(t.symbol),
                   L10n::text(QString::fromUtf8(t.toolTip), language),
                   isSet ? setColor : RowColor::secondary};
}

}  // namespace

QString duplicateTitleKey(const AgentSession& session) {
  return rawValue(session.agent) + u'|' + session.projectID + u'|' +
         session.displayTitle().toLower();
}

QSet<QString> duplicateTitleKeys(const QList<AgentSession>& sessions) {
  QHash<QString, int> counts;
  counts.reserve(sessions.size());
  for (const AgentSession& session : sessions) ++counts[duplicateTitleKey(session)];
  QSet<QString> keys;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > 1) keys.insert(it.key());
  return keys;
}

SessionRowFlags sessionRowFlags(const AgentSession& session, const SessionRowContext& context,
                                const QSet<QString>& duplicateKeys) {
  return SessionRowFlags{
      context.pinnedSessionIDs.contains(session.id),
      context.favoriteSessionIDs.contains(session.id),
      context.archivedSessionIDs.contains(session.id),
      !duplicateKeys.isEmpty() && duplicateKeys.contains(duplicateTitleKey(session))};
}

std::optional<QString> searchSnippet(const AgentSession& session,
                                     const SessionRowContext& context) {
  const AppLanguage language = context.appLanguage;
  if (const auto snippet = nonBlankTrimmed(session.searchSnippet))
    return labelled("Matched", language, shownSummaryExcerpt(*snippet, session.summary, language));

  const QString query = context.activeSearchQuery.trimmed();
  if (query.isEmpty()) return std::nullopt;
  const auto contains = [&query](const QString& text) { return containsWords(text, query); };

  if (const auto note = notePreview(session.id, context.sessionNotes); note && contains(*note))
    return labelled("Matched note", language, *note);

  for (const SessionFileReference& reference : session.mentions.files) {
    if (contains(reference.path) || contains(referencedFileName(reference.path)))
      return labelled("Matched file", language, reference.path);
  }

  if (const auto source = sourcePath(session); source && contains(*source))
    return labelled("Matched file", language, *source);

  const QString project = session.projectPath();
  if (contains(project)) return labelled("Matched project", language, project);
  return std::nullopt;
}

std::optional<QString> notePreview(const QString& sessionID,
                                   const QHash<QString, QString>& sessionNotes) {
  const auto it = sessionNotes.constFind(sessionID);
  if (it == sessionNotes.cend()) return std::nullopt;
  return nonBlankTrimmed(it.value());
}

const AgentProject* knownProject(const AgentSession& session,
                                 const QHash<QString, AgentProject>& projectsByID) {
  if (projectsByID.isEmpty()) return nullptr;
  const auto it = projectsByID.constFind(AgentSession::canonicalProjectID(session.projectPath()));
  return it == projectsByID.cend() ? nullptr : &it.value();
}

std::optional<QString> projectPath(const AgentSession& session,
                                   const QHash<QString, AgentProject>& projectsByID) {
  const AgentProject* project = knownProject(session, projectsByID);
  return nonBlankTrimmed(project ? project->path : session.projectPath());
}

std::optional<QString> sourcePath(const AgentSession& session) {
  return nonBlankTrimmed(session.sourcePath);
}

SessionRowPresentation sessionRowPresentation(const AgentSession& session,
                                              const SessionRowFlags& flags,
                                              const SessionRowContext& context) {
  const AppLanguage language = context.appLanguage;
  SessionRowPresentation row;
  row.sessionID = session.id;
  row.title = session.displayTitle();
  row.relativeTime = relativeTime(session.updatedAt, context.now, language);
  row.toggles = {toggle(RowToggle::Kind::pin, flags.isPinned, language),
                 toggle(RowToggle::Kind::favorite, flags.isFavorite, language),
                 toggle(RowToggle::Kind::archive, flags.isArchived, language)};
  row.summary = session.displaySummary();

  if (flags.isDuplicateTitle)
    row.absoluteDate =
        RowLabel{QStringLiteral("clock"), mediumDateTime(session.updatedAt, locale(language))};
  if (flags.isPinned)
    row.pinnedMark =
        RowLabel{QStringLiteral("pin.fill"), L10n::text(QStringLiteral("Pinned"), language)};

  if (context.isSearchingGlobally) {
    if (const AgentProject* project = knownProject(session, context.projectsByID)) {
      // The session's own agent: the project's leading one may be another.
      row.project = RowLabel{systemImage(session.agent), shownHistoryText(project->name, language) +
                                                             QStringLiteral(" \u00B7 ") +
                                                             displayName(session.agent)};
    }
    const auto noteIt = context.sessionNotes.constFind(session.id);
    const std::optional<QString> note =
        noteIt == context.sessionNotes.cend() ? std::nullopt : std::optional<QString>(*noteIt);
    if (const auto reason = session.searchMatchReason(context.activeSearchQuery, note)) {
      row.matchReason = RowLabel{
          matchKindSymbol(reason->kind),
          L10n::text(titleKey(reason->kind), language) + QStringLiteral(": ") + reason->detail,
          reason->kind == SearchMatchKind::error ? RowColor::orange : RowColor::secondary};
    }
    if (const auto snippet = searchSnippet(session, context))
      row.snippet = HighlightedSearchSnippet{*snippet, context.activeSearchQuery, 2};
  }

  if (const auto note = notePreview(session.id, context.sessionNotes))
    row.note = RowLabel{QStringLiteral("note.text"), *note};

  const qint64 messageCount = session.conversationMessageCount();
  row.metadata.append(
      RowLabel{QStringLiteral("text.bubble"), QString::number(messageCount), RowColor::tertiary});
  row.metadata.last().spoken =
      L10n::counted(messageCount, row.metadata.last().text, QStringLiteral("message"),
                    QStringLiteral("messages"), language);
  row.metadata.append(RowLabel{QStringLiteral("cpu"), session.model, RowColor::tertiary});
  // The count the Files tab shows once the session is opened, before it is
  // opened too.
  if (const qint64 files = session.mentions.fileCount; files > 0) {
    row.metadata.append(RowLabel{QStringLiteral("doc.text.magnifyingglass"),
                                 QString::number(files), RowColor::tertiary});
    row.metadata.last().spoken = L10n::counted(files, row.metadata.last().text,
                                               QStringLiteral("file"), QStringLiteral("files"),
                                               language);
  }
  if (context.showsTokenStats) {
    row.metadata.append(RowLabel{QStringLiteral("chart.bar"),
                                 session.tokenDisplayDescription(language), RowColor::tertiary,
                                 session.tokenSourceNote(language).value_or(
                                     L10n::text(QStringLiteral("Token count"), language))});
    RowLabel& tokens = row.metadata.last();
    tokens.spoken = L10n::text(QStringLiteral("%1 (%2)"), language)
                        .arg(tokens.text, L10n::text(QStringLiteral("Token count"), language));
  }
  return row;
}

QList<SessionMenuItem> sessionContextMenu(const AgentSession& session, const SessionRowFlags& flags,
                                          const SessionRowContext& context) {
  using Action = SessionMenuItem::Action;
  const AppLanguage language = context.appLanguage;
  const auto item = [language](Action action, const char* title, const char* symbol,
                               QString value = {}) {
    return SessionMenuItem{action, L10n::text(QString::fromUtf8(title), language),
                           QString::fromUtf8(symbol), std::move(value)};
  };
  QList<SessionMenuItem> items;
  items.append(flags.isPinned ? item(Action::togglePinned, "Unpin Session", "pin.slash")
                              : item(Action::togglePinned, "Pin Session", "pin"));
  items.append(flags.isFavorite ? item(Action::toggleFavorite, "Remove Favorite", "star.slash")
                                : item(Action::toggleFavorite, "Favorite", "star"));
  items.append(flags.isArchived
                   ? item(Action::toggleArchive, "Restore Session", "tray.and.arrow.up")
                   : item(Action::toggleArchive, "Archive Session", "archivebox"));
  items.append(SessionMenuItem{});
  items.append(item(Action::copyTitle, "Copy Title", "textformat", session.title));
  items.append(item(Action::copySessionID, "Copy Session ID", "number", session.rawID));
  if (const auto source = sourcePath(session)) {
    items.append(item(Action::copySourcePath, "Copy Source Path", "doc.text", *source));
    items.append(item(Action::revealSource, "Reveal Source", "doc.text.magnifyingglass", *source));
  }
  if (const auto project = projectPath(session, context.projectsByID)) {
    items.append(item(Action::copyProjectPath, "Copy Project Path", "doc.on.doc", *project));
    items.append(item(Action::openProject, "Open Project", "folder", *project));
  }
  return items;
}

void performRowToggle(RowToggle::Kind kind, const QString& sessionID,
                      const SessionRowCallbacks& callbacks) {
  const std::function<void(const QString&)>* callback = nullptr;
  switch (kind) {
    case RowToggle::Kind::pin:
      callback = &callbacks.onTogglePinned;
      break;
    case RowToggle::Kind::favorite:
      callback = &callbacks.onToggleFavorite;
      break;
    case RowToggle::Kind::archive:
      callback = &callbacks.onToggleArchive;
      break;
  }
  if (callback && *callback) (*callback)(sessionID);
}

void performSessionMenuItem(const SessionMenuItem& item, const QString& sessionID,
                            const SessionRowCallbacks& callbacks, platform::Clipboard& clipboard,
                            platform::Workspace& workspace) {
  using Action = SessionMenuItem::Action;
  switch (item.action) {
    case Action::togglePinned:
      performRowToggle(RowToggle::Kind::pin, sessionID, callbacks);
      break;
    case Action::toggleFavorite:
      performRowToggle(RowToggle::Kind::favorite, sessionID, callbacks);
      break;
    case Action::toggleArchive:
      performRowToggle(RowToggle::Kind::archive, sessionID, callbacks);
      break;
    case Action::divider:
      break;
    case Action::copyTitle:
    case Action::copySessionID:
    case Action::copySourcePath:
    case Action::copyProjectPath:
      clipboard.setText(item.value);
      break;
    case Action::revealSource:
      workspace.reveal(item.value);
      break;
    case Action::openProject:
      workspace.open(item.value);
      break;
  }
}

QList<const RowLabel*> captionLinesBeforeSnippet(const SessionRowPresentation& row) {
  QList<const RowLabel*> out;
  for (const auto* label : {&row.absoluteDate, &row.pinnedMark, &row.project, &row.matchReason})
    if (*label) out.append(&**label);
  return out;
}

QStringList shownTexts(const SessionRowPresentation& row) {
  QStringList texts{row.title, row.relativeTime, row.summary};
  for (const RowLabel* label : captionLinesBeforeSnippet(row)) texts << label->text;
  if (row.snippet) texts << row.snippet->text;
  if (row.note) texts << row.note->text;
  for (const RowLabel& label : row.metadata)
    texts << (label.spoken.isEmpty() ? label.text : label.spoken);
  return texts;
}

}  // namespace tamsel::app
