#include "Models/AgentSession.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <limits>

#include "Models/CoreTextCatalogue.h"
#include "Models/TextPreview.h"
#include "Platform/LocalizedText.h"
#include "Platform/SystemLocale.h"
#include "Platform/Text.h"
#include "Support/L10n.h"

namespace tamsel::app {

qint64 saturatingAdd(qint64 a, qint64 b) {
  qint64 sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

QString AgentSession::projectPath() const {
  const qsizetype colon = projectID.indexOf(u':');
  if (colon < 0) return projectID;
  const QString rest = projectID.mid(colon + 1);
  return rest.isEmpty() ? projectID : rest;
}

namespace {

bool isCoreStandIn(const QString& text) {
  // What the core writes where a history lacks the value.
  static const QSet<QString> standIns{QStringLiteral("Untitled"),
                                      QStringLiteral("No preview available"),
                                      QStringLiteral("Unknown Project")};
  return standIns.contains(text);
}

}  // namespace

QString shownHistoryText(const QString& text, AppLanguage language) {
  return isCoreStandIn(text) ? L10n::text(text, language) : text;
}

QString shownHistoryText(const QString& text) {
  // The stored language is read only for a stand-in: most texts are none.
  return isCoreStandIn(text) ? L10n::text(text, L10n::language()) : text;
}

QString shownIssueText(const QString& text, AppLanguage language) {
  // The core writes English: only another language has anything to look up.
  if (language == AppLanguage::english) return text;
  return catalogueText(text, language).value_or(text);
}

namespace {

// What the core writes before each line of a summary, and the table's word
// for it.
constexpr std::array<std::pair<QLatin1StringView, QLatin1StringView>, 6> kSummaryLabels{{
    {QLatin1StringView("Task: "), QLatin1StringView("Task")},
    {QLatin1StringView("Latest conclusion: "), QLatin1StringView("Latest Conclusion")},
    {QLatin1StringView("Files: "), QLatin1StringView("Files")},
    {QLatin1StringView("Commands: "), QLatin1StringView("Commands")},
    {QLatin1StringView("Errors: "), QLatin1StringView("Errors")},
    {QLatin1StringView("Tool calls: "), QLatin1StringView("Tool Calls")},
}};

// The length of a label that counts its items ("Files (9): ") at the
// start of `text`, 0 where none stands there.
qsizetype countedLabelLength(QStringView text, QLatin1StringView label) {
  const QLatin1StringView word = label.chopped(2);  // the label without ": "
  if (!text.startsWith(word) || !text.mid(word.size()).startsWith(u" (")) return 0;
  qsizetype at = word.size() + 2;
  const qsizetype digits = at;
  while (at < text.size() && text[at].isDigit()) ++at;
  if (at == digits || !text.mid(at).startsWith(u"): ")) return 0;
  return at + 3;
}

// `line` with the label at `at` in `language`, when one stands there; a
// count after it stays ("Files (9): " reads "文件 (9)：").
void relabel(QString& line, qsizetype at, AppLanguage language) {
  for (const auto& [label, key] : kSummaryLabels) {
    const QStringView rest = QStringView(line).mid(at);
    const qsizetype counted = countedLabelLength(rest, label);
    if (!rest.startsWith(label) && counted == 0) continue;
    const QString word = L10n::text(QString(key), language);
    if (word == QString(key)) return;
    if (counted == 0) {
      line.replace(at, label.size(), word + QStringLiteral("\uFF1A"));
    } else {
      const qsizetype named = label.size() - 2;
      const QString count = rest.mid(named, counted - named - 2).toString();
      line.replace(at, counted, word + count + QStringLiteral("\uFF1A"));
    }
    return;
  }
}

}  // namespace

QString shownSummary(const QString& summary, AppLanguage language) {
  if (language == AppLanguage::english || !summary.contains(u':'))
    return shownHistoryText(summary, language);
  // Every line of a summary is one the core began with its label: the task,
  // the conclusion, the files… each on one line of its own.
  QStringList lines = summary.split(u'\n');
  for (QString& line : lines) relabel(line, 0, language);
  return shownHistoryText(lines.join(u'\n'), language);
}

QString shownSummaryExcerpt(const QString& excerpt, const QString& summary,
                            AppLanguage language) {
  if (language == AppLanguage::english || !excerpt.contains(u':')) return excerpt;
  const QLatin1StringView cut("...");
  const QString lineStarts = u'\n' + summary;
  QStringList lines = excerpt.split(u'\n');
  for (QString& line : lines) {
    // The index marks where it cut the text with "...".
    const qsizetype at = line.startsWith(cut) ? cut.size() : 0;
    QStringView body = QStringView(line).mid(at);
    if (body.endsWith(cut)) body.chop(cut.size());
    // A label is the summary's only where the summary begins a line with
    // these very words; a message's line that reads "Task: …", or words
    // inside a task line, are the history's.
    if (lineStarts.contains(u'\n' + body.toString())) relabel(line, at, language);
  }
  return lines.join(u'\n');
}

QString AgentSession::displayTitle() const {
  const QString preview = singleLinePreview(title, 120);
  return shownHistoryText(preview.isEmpty() ? QStringLiteral("Untitled") : preview);
}

QString AgentSession::displaySummary() const {
  const QString preview = singleLinePreview(shownSummary(summary, L10n::language()), 260);
  return shownHistoryText(preview.isEmpty() ? QStringLiteral("No preview available") : preview);
}

QString AgentSession::tokenDisplayDescription(AppLanguage language) const {
  const qint64 total = saturatingAdd(inputTokens, outputTokens);
  if (total < 1) return L10n::text(QStringLiteral("Unavailable"), language);
  QString text = platform::currentLocale().toString(total);
  if (agent == CodeAgent::cursor)
    text += u' ' + L10n::text(QStringLiteral("context/est."), language);
  return text;
}

std::optional<QString> AgentSession::tokenSourceNote(AppLanguage language) const {
  if (agent != CodeAgent::cursor || saturatingAdd(inputTokens, outputTokens) < 1)
    return std::nullopt;
  return L10n::text(
      QStringLiteral("Cursor Agent token values are current context usage or estimates, not a "
                     "complete lifetime total after automatic context compression."),
      language);
}

AgentSession AgentSession::replacingLoadedMessages(QList<ConversationMessage> newMessages,
                                                   std::optional<qint64> newMessageCount) const {
  AgentSession copy = *this;
  copy.messages = std::move(newMessages);
  copy.messageCount = newMessageCount.value_or(messageCount);
  return copy;
}

AgentSession AgentSession::appendingMessages(const QList<ConversationMessage>& page) const {
  // The set is fixed before the walk: two messages of one page that share an
  // id are both kept, as the core library reported them.
  QSet<QString> loaded;
  for (const auto& message : messages) loaded.insert(platform::canonicalKey(message.id));
  QList<ConversationMessage> merged = messages;
  for (const auto& message : page)
    if (!loaded.contains(platform::canonicalKey(message.id))) merged.append(message);
  const qint64 count = std::max<qint64>(merged.size(), messageCount);
  return replacingLoadedMessages(std::move(merged), count);
}

bool AgentSession::isIndexStandIn(const ConversationMessage& message) const {
  const QStringView id = message.id;
  if (!id.startsWith(rawID) || id.size() == rawID.size() || id.at(rawID.size()) != u':')
    return false;
  const QStringView rest = id.mid(rawID.size() + 1);
  return rest == u"summary" || rest.startsWith(u"tool-summary:");
}

// The index puts its stand-ins first, so only the head of the list is read:
// the views ask this of a session of thousands of messages at every update.
qsizetype AgentSession::loadedConversationCount() const {
  const auto firstOfConversation =
      std::find_if(messages.begin(), messages.end(),
                   [this](const ConversationMessage& m) { return !isIndexStandIn(m); });
  return messages.end() - firstOfConversation;
}

AgentSession AgentSession::withoutIndexStandIns() const {
  const qsizetype standIns = messages.size() - loadedConversationCount();
  if (standIns == 0) return *this;
  AgentSession copy = *this;
  copy.messages.remove(0, standIns);
  return copy;
}

qint64 AgentSession::conversationMessageCount() const {
  return std::max<qint64>(messageCount, loadedConversationCount());
}

size_t qHash(const AgentSession& s, size_t seed) {
  seed = qHashMulti(seed, s.id, s.rawID, s.agent, s.projectID);
  seed = qHashOptional(s.sourcePath, seed);
  seed = qHashOptional(s.searchSnippet, seed);
  seed = qHashOptional(s.searchMatchKind, seed);
  seed = qHashOptional(s.searchMatchDetail, seed);
  seed = qHashMulti(seed, s.title, s.summary, s.model, s.updatedAt, s.inputTokens, s.outputTokens,
                    s.cacheReadTokens, s.cacheCreationTokens, s.messageCount, s.toolCallCount);
  // Equal sessions hold equal messages, so their count keeps the hash true to
  // equality without reading every message's text.
  return qHashMulti(seed, s.messages.size());
}

size_t qHash(const AgentProject& p, size_t seed) {
  seed = qHashMulti(seed, p.id, p.name, p.path, p.agent, p.sessionCount);
  return qHashRangeCommutative(p.agents.begin(), p.agents.end(), seed);
}

CodeAgent leadingAgent(const QSet<CodeAgent>& agents) {
  const QCollator collator = platform::localizedCaseInsensitiveCollator();
  // A fixed start, so the choice never depends on the set's order.
  CodeAgent leading = agents.isEmpty() ? CodeAgent::codex : *agents.begin();
  for (CodeAgent agent : agents) {
    const int order = collator.compare(displayName(agent), displayName(leading));
    if (order < 0 || (order == 0 && agent < leading)) leading = agent;
  }
  return leading;
}

}  // namespace tamsel::app
