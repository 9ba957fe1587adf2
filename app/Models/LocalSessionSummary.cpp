/*
 * Builds a session summary from loaded messages by keyword rules. Files, commands, errors and the
 * tool-call count come straight from the session's stored facts. Each extractor takes the last few
 * message texts, splits them into lines and strips list markers. It then drops short lines, keeps
 * the lines that contain a keyword, removes case-insensitive duplicates and caps the result at
 * five. The status comes from testing keyword tables in a fixed priority. `ofStoredFacts` runs the
 * same constructor with no messages.
 */
#include "Models/LocalSessionSummary.h"

#include <QSet>
#include <span>

#include "Models/CoreSessionRules.h"
#include "Models/TextPreview.h"
#include "Platform/Text.h"

namespace tamsel::app {

namespace {

using Keywords = std::span<const QStringView>;

// The tables are matched inside the lower-cased text.
constexpr QStringView kKeyConclusionKeywords[] = {u"fixed", u"implemented", u"resolved", u"decided",
                                                  u"use ",  u"because",     u"通过",     u"完成",
                                                  u"修复",  u"建议",        u"决定"};
// These are plain substring tests, so "still" also matches "stillness", and "待" matches any text
// containing that character.
constexpr QStringView kOpenItemKeywords[] = {u"todo",    u"next step", u"remaining", u"follow-up",
                                             u"blocked", u"cannot",    u"still",     u"后续",
                                             u"剩余",    u"阻塞",      u"待"};
constexpr QStringView kReusableNoteKeywords[] = {u"pattern", u"reuse", u"remember", u"works by",
                                                 u"command", u"tip",   u"模板",     u"复用",
                                                 u"记住",    u"命令"};
// The blocked and unresolved tables are searched in recent messages of any role; the partial and
// resolved tables are searched only in assistant text.
constexpr QStringView kBlockedKeywords[] = {u"blocked",         u"cannot proceed",
                                            u"need your input", u"requires your input",
                                            u"无法继续",        u"需要你"};
constexpr QStringView kUnresolvedKeywords[] = {u"not fixed",  u"still failing", u"failed to",
                                               u"unresolved", u"未解决",        u"仍然失败"};
constexpr QStringView kPartialKeywords[] = {u"partially", u"follow-up", u"remaining", u"todo",
                                            u"next step", u"部分",      u"后续"};
constexpr QStringView kResolvedKeywords[] = {
    u"done",       u"fixed",          u"resolved", u"implemented", u"verified",
    u"tests pass", u"build complete", u"已完成",   u"已修复",      u"通过"};

// List markers and numbering stripped from both ends of a candidate line.
constexpr QStringView kListMarkers = u"-*•0123456789. ";

// `files` keeps at most 8 of the session's references, and each extracted line list keeps at most
// 5.
constexpr qsizetype kFileLimit = 8;
constexpr qsizetype kLineLimit = 5;

// Returns on the first keyword found as a substring; an empty table gives false.
bool containsAny(const QString& lowered, Keywords keywords) {
  for (QStringView keyword : keywords)
    if (lowered.contains(keyword)) return true;
  return false;
}

// Keeps the first of the entries that are equal ignoring case, as written.
QStringList unique(const QStringList& entries) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& entry : entries) {
    // Keys come from `platform::caseInsensitiveKey`, so "Fixed X" and "fixed x" collapse into
    // whichever appeared first.
    const QString key = platform::caseInsensitiveKey(entry);
    if (seen.contains(key)) continue;
    seen.insert(key);
    out.append(entry);
  }
  return out;
}

// Truncates the by-value copy to `limit`; shorter lists come back unchanged.
QStringList firstOf(QStringList list, qsizetype limit) {
  if (list.size() > limit) list.resize(limit);
  return list;
}

// Walks back from the newest message, collecting up to `count` texts of `role` (any role when it
// is nullopt). Prepending keeps them oldest-first: with U1 A1 U2 A2 and role assistant, count 5
// gives [A1, A2].
QStringList textsOfLast(const QList<ConversationMessage>& messages, qsizetype count,
                        std::optional<MessageRole> role) {
  QStringList out;
  for (auto it = messages.rbegin(); it != messages.rend() && out.size() < count; ++it)
    if (!role || it->role == *role) out.prepend(it->text);
  return out;
}

QStringList extractLines(const QStringList& texts, Keywords keywords, qsizetype maxLength,
                         qsizetype limit) {
  QStringList found;
  for (const QString& text : texts) {
    for (QStringView line : platform::lines(text)) {
      // Strips the characters in `kListMarkers` from both ends, so "1. Fixed the parser." becomes
      // "Fixed the parser", losing the final period too.
      line = platform::trimmedOf(line.trimmed(), kListMarkers);
      // Lines whose `platform::characterCount` is below 8 are skipped before any keyword test.
      if (platform::characterCount(line, 8) < 8) continue;
      // Only the keyword test uses the lower-cased copy; the preview keeps the line's own case.
      if (containsAny(line.toString().toLower(), keywords))
        found.append(singleLinePreview(line, maxLength));
    }
  }
  // Duplicates are removed before the cap, so repeats do not use up the five places.
  return firstOf(unique(found), limit);
}

QStringList extractKeyConclusions(const QList<ConversationMessage>& messages) {
  return extractLines(textsOfLast(messages, 5, MessageRole::assistant), kKeyConclusionKeywords, 220,
                      kLineLimit);
}

QStringList extractOpenItems(const QList<ConversationMessage>& messages) {
  return extractLines(textsOfLast(messages, 8, std::nullopt), kOpenItemKeywords, 220, kLineLimit);
}

QStringList extractReusableNotes(const QList<ConversationMessage>& messages,
                                 const QStringList& commands) {
  QStringList notes = extractLines(textsOfLast(messages, 5, MessageRole::assistant),
                                   kReusableNoteKeywords, 220, kLineLimit);
  // Up to three commands follow the keyword lines as notes. The combined list is then deduplicated
  // and capped again, so five keyword lines leave no room for commands.
  for (qsizetype i = 0; i < std::min<qsizetype>(3, commands.size()); ++i)
    notes.append(QStringLiteral("Command: ") + commands[i]);
  return firstOf(unique(notes), kLineLimit);
}

SessionResolutionStatus inferStatus(const QList<ConversationMessage>& messages,
                                    const QStringList& errors) {
  // `recent` covers the last eight messages of any role; `assistantTail` covers only the last four
  // assistant messages.
  const QString recent = textsOfLast(messages, 8, std::nullopt).join(u'\n').toLower();
  const QString assistantTail =
      textsOfLast(messages, 4, MessageRole::assistant).join(u'\n').toLower();
  // Order matters: "not fixed" must win over "fixed", "todo" over "done".
  if (containsAny(recent, kBlockedKeywords)) return SessionResolutionStatus::blocked;
  if (containsAny(recent, kUnresolvedKeywords)) return SessionResolutionStatus::unresolved;
  if (containsAny(assistantTail, kPartialKeywords)) return SessionResolutionStatus::partial;
  if (containsAny(assistantTail, kResolvedKeywords)) return SessionResolutionStatus::resolved;
  // With no keyword found, any recorded error makes the status partial; otherwise it is unknown.
  return errors.isEmpty() ? SessionResolutionStatus::unknown : SessionResolutionStatus::partial;
}

std::optional<QString> nonEmpty(QString text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

LocalSessionSummary::LocalSessionSummary(const AgentSession& session)
    : LocalSessionSummary(session, session.messages) {}

LocalSessionSummary LocalSessionSummary::ofStoredFacts(const AgentSession& session) {
  return LocalSessionSummary(session, {});
}

// When `ofStoredFacts` passes no messages, `conclusion` stays absent and `keyConclusions` and
// `openItems` stay empty. `reusableNotes` then holds only command notes, and the status depends on
// errors alone.
LocalSessionSummary::LocalSessionSummary(const AgentSession& session,
                                         const QList<ConversationMessage>& messages) {
  task = sessionTaskLine(messages);
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == MessageRole::assistant) {
      // The newest assistant message supplies the conclusion; an empty preview leaves it absent
      // rather than an empty string.
      conclusion = nonEmpty(singleLinePreview(it->text, 260));
      break;
    }
  }
  // What the session names is the core's, worked out from its whole
  // conversation when it was read, whatever part of it is loaded.
  files = session.mentions.files.mid(0, kFileLimit);
  commands = session.mentions.commands;
  errors = session.mentions.errors;
  keyConclusions = extractKeyConclusions(messages);
  openItems = extractOpenItems(messages);
  reusableNotes = extractReusableNotes(messages, commands);
  status = inferStatus(messages, errors);
  // The core's count for the session, which follows the conversation once it
  // is read whole; counting the loaded messages here would count a tool
  // summary once and a page of a conversation as the whole.
  toolCallCount = session.toolCallCount;
}

// Unknown leaves the switch and shares the fallback word with any value outside the listed cases.
QString displayName(SessionResolutionStatus status) {
  switch (status) {
    case SessionResolutionStatus::resolved:
      return QStringLiteral("Resolved");
    case SessionResolutionStatus::partial:
      return QStringLiteral("Partial");
    case SessionResolutionStatus::unresolved:
      return QStringLiteral("Unresolved");
    case SessionResolutionStatus::blocked:
      return QStringLiteral("Blocked");
    case SessionResolutionStatus::unknown:
      break;
  }
  return QStringLiteral("Unknown");
}

// Returns the symbol name for each status; unknown and any unlisted value get the question-mark
// symbol.
QString systemImage(SessionResolutionStatus status) {
  switch (status) {
    case SessionResolutionStatus::resolved:
      return QStringLiteral("checkmark.seal");
    case SessionResolutionStatus::partial:
      return QStringLiteral("circle.lefthalf.filled");
    case SessionResolutionStatus::unresolved:
      return QStringLiteral("xmark.octagon");
    case SessionResolutionStatus::blocked:
      return QStringLiteral("hand.raised");
    case SessionResolutionStatus::unknown:
      break;
  }
  return QStringLiteral("questionmark.circle");
}

// Hashes every field `==` compares, marking whether each optional is present, so summaries that
// compare equal hash alike.
size_t qHash(const LocalSessionSummary& s, size_t seed) {
  seed = qHashMulti(seed, s.status);
  seed = qHashOptional(s.task, seed);
  seed = qHashOptional(s.conclusion, seed);
  seed = qHashRange(s.files.begin(), s.files.end(), seed);
  return qHashMulti(seed, s.commands, s.errors, s.keyConclusions, s.openItems, s.reusableNotes,
                    s.toolCallCount);
}

}  // namespace tamsel::app
