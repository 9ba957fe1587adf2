#pragma once

// A session and a project as every view shows them, with the derived texts
// that rows, headers, search and exports share.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "Models/CodeAgent.h"
#include "Models/ConversationMessage.h"
#include "Models/SearchMatchKind.h"
#include "Models/SearchMatchReason.h"
#include "Models/SessionFileReference.h"
#include "Support/AppLanguage.h"

namespace tamsel::app {

// What a session's whole conversation names: the facts the core worked out
// once when it read the session and stores with its row, handed over with
// the row, or asked of the core off the window's thread for a conversation
// read whole. Rows, size hints, the detail, exports, the project card and
// the session search read these and never scan the messages.
struct SessionMentions {
  // Every file the conversation names (the stored summary's Files count).
  qint64 fileCount = 0;
  // Those files, most mentioned first, with how many messages name each (the
  // core keeps the hundred most named).
  QList<SessionFileReference> files;
  // The command lines and error lines the stored summary lists.
  QStringList commands;
  QStringList errors;

  friend bool operator==(const SessionMentions&, const SessionMentions&) = default;
};

struct AgentSession {
  QString id;  // agent raw value, ":" and rawID
  QString rawID;
  CodeAgent agent = CodeAgent::codex;
  QString projectID;  // agent raw value, ":" and the project folder path
  std::optional<QString> sourcePath;
  std::optional<QString> searchSnippet;
  std::optional<SearchMatchKind> searchMatchKind;
  std::optional<QString> searchMatchDetail;
  QString title;
  QString summary;
  QString model;
  QDateTime updatedAt;
  qint64 inputTokens = 0;
  qint64 outputTokens = 0;
  qint64 cacheReadTokens = 0;
  qint64 cacheCreationTokens = 0;
  qint64 messageCount = 0;  // in the index; may exceed the messages loaded
  qint64 toolCallCount = 0;
  QList<ConversationMessage> messages;  // loaded so far, in conversation order
  SessionMentions mentions;             // of the whole conversation, the core's

  friend bool operator==(const AgentSession&, const AgentSession&) = default;

  // The project folder path: projectID without its first ":"-separated component.
  QString projectPath() const;
  // The title on one line of at most 120 characters, or "Untitled".
  QString displayTitle() const;
  // The summary on one line of at most 260 characters, or "No preview available".
  QString displaySummary() const;
  // Input plus output tokens, grouped for the current locale ("Unavailable" below 1).
  QString tokenDisplayDescription(AppLanguage language) const;
  // The note that Cursor figures are context usage or estimates.
  std::optional<QString> tokenSourceNote(AppLanguage language) const;

  AgentSession replacingLoadedMessages(QList<ConversationMessage> newMessages,
                                       std::optional<qint64> newMessageCount) const;
  // Adds the messages of the next page whose ids are not loaded yet.
  AgentSession appendingMessages(const QList<ConversationMessage>& page) const;

  // A session read from the index holds stand-ins, not its conversation: a
  // message "<rawID>:summary" with the stored summary, and one
  // "<rawID>:tool-summary:<tool>" per tool carrying its call count.
  bool isIndexStandIn(const ConversationMessage& message) const;
  // The loaded messages that belong to the conversation, the leading
  // stand-ins left out: what paging continues from and what counts as loaded.
  qsizetype loadedConversationCount() const;
  // This session holding only the loaded messages of its conversation.
  AgentSession withoutIndexStandIns() const;
  // How many messages the conversation has, as every count beside its
  // messages says: the stored count, unless more are loaded. A reader that
  // indexes a preview (Codex, OpenCode, a Cursor workspace) stores 1 for a
  // conversation of any length.
  qint64 conversationMessageCount() const;

  // Search rules.
  std::optional<SearchMatchReason> searchMatchReason(QStringView query,
                                                     const std::optional<QString>& note) const;
  bool matchesLocalSearch(QStringView query) const;
  std::optional<QString> firstMessageID(QStringView query) const;
  // The key under which project paths compare: trimmed, "~" expanded, an
  // absolute path standardised; "unknown" for a blank path.
  static QString canonicalProjectID(QStringView path);
};

size_t qHash(const AgentSession& session, size_t seed = 0);

struct AgentProject {
  QString id;  // canonicalProjectID of its sessions' projectPath
  QString name;
  QString path;
  CodeAgent agent = CodeAgent::codex;  // leadingAgent() of the sessions it counts
  QSet<CodeAgent> agents;              // every agent with a session in the project
  qint64 sessionCount = 0;

  friend bool operator==(const AgentProject&, const AgentProject&) = default;
};

size_t qHash(const AgentProject& project, size_t seed = 0);

// A text read from a history (a title, a summary, a preview, a project's
// name) as the interface shows it: as written, whatever it looks like, but
// for the core's stand-ins where the history lacks the value ("Untitled",
// "No preview available", "Unknown Project"), which read in `language`.
// Without a language, the stand-ins in the stored one.
QString shownHistoryText(const QString& text, AppLanguage language);
QString shownHistoryText(const QString& text);
// One of the core's issue texts (a reader's issue, a refresh's notice) in
// `language`: it is made from the core's forms (CoreTextCatalogue.h), and
// only a text known to be one is given here, never a history's.
QString shownIssueText(const QString& text, AppLanguage language);
// A session's stored summary as the interface shows it: the labels the core
// begins its lines with ("Task: ", "Latest conclusion: ", "Files (9): " …) and
// its stand-in in `language`, the history's own words as they are.
QString shownSummary(const QString& summary, AppLanguage language);
// A part of a session's text that may hold lines of its stored `summary` (a
// search snippet, a line the memory card lists): a label is shown in
// `language` only where its line is one the summary begins, whatever the
// snippet's column; a message's own line "Task: …" stays as written.
QString shownSummaryExcerpt(const QString& excerpt, const QString& summary,
                            AppLanguage language);

// The agent a project row names beside its count: the first of `agents` by
// display name in the locale's order. `agents` is not empty.
CodeAgent leadingAgent(const QSet<CodeAgent>& agents);

// Sums token counts without overflowing: real counts never come near the
// limit, and a corrupt record must not turn into undefined behaviour.
qint64 saturatingAdd(qint64 a, qint64 b);

}  // namespace tamsel::app
