/*
 * Builds the Messages tab's texts: the per-filter chip counts, the count summary and paging footer
 * line, the Markdown of the visible messages and its file name, and the localized text of an
 * export status. The counting overloads classify each message with chatKind once and then test
 * every filter against that stored kind. The summary and the footer both go through shownOf, which
 * raises a total to at least the count shown beside it. smallEnoughAtOnce bounds both the number
 * of messages and their summed text length.
 */
#include "Views/Detail/MessageFilterBarModel.h"

#include <QStringList>
#include <algorithm>

#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

// The English key is looked up in `language`. A failure's reason is appended after ": " without
// translation.
QString ExportStatus::text(AppLanguage language) const {
  const QString looked = L10n::text(message, language);
  return reason.isEmpty() ? looked : looked + QStringLiteral(": ") + reason;
}

// Classifies each message once into a vector that runs index for index beside the list, then hands
// both to the two-argument overload.
std::array<int, 7> countPerFilter(const QList<ConversationMessage>& allMessages) {
  std::vector<ChatMessageKind> kinds;
  kinds.reserve(size_t(allMessages.size()));
  for (const ConversationMessage& message : allMessages) kinds.push_back(chatKind(message));
  return countPerFilter(allMessages, kinds);
}

std::array<int, 7> countPerFilter(const QList<ConversationMessage>& allMessages,
                                  const std::vector<ChatMessageKind>& kinds) {
  // One slot per filter, indexed by the filter's enum value. A message counts under every filter
  // that includes it: a user message whose kind is text adds one under all, user and text.
  std::array<int, 7> counts{};
  // `kinds` must hold at least as many entries as `allMessages`, since both are read with the same
  // index.
  for (qsizetype i = 0; i < allMessages.size(); ++i)
    for (const auto filter : allCases<DetailMessageKindFilter>())
      if (includes(filter, allMessages[i], kinds[size_t(i)]))
        ++counts[static_cast<std::size_t>(filter)];
  return counts;
}

namespace {

// "3 of 12 messages shown": the noun agrees with the count it follows. A
// total is never below what is shown beside it: an index's count taken
// before every message was read (Codex's and OpenCode's previews) can be.
QString shownOf(qint64 shownCount, qint64 count, const char* singular, const char* plural,
                const QLocale& locale, AppLanguage language) {
  // With 5 shown and a count of 3, the line reads "5 of 5".
  count = std::max(count, shownCount);
  return L10n::text(QStringLiteral("%1 of %2 shown"), language)
      .arg(groupedInteger(shownCount, locale),
           L10n::counted(count, groupedInteger(count, locale), QString::fromUtf8(singular),
                         QString::fromUtf8(plural), language));
}

}  // namespace

QString countSummary(qint64 visibleCount, qint64 matchedCount, qint64 totalCount,
                     const QLocale& locale, AppLanguage language) {
  // After the raise, matched can only equal the total or fall short of it. Visible 3, matched 3,
  // total 40 takes the second form: "3 of 3 matches shown · 40 messages in all".
  totalCount = std::max({totalCount, matchedCount, visibleCount});
  if (matchedCount >= totalCount)
    return shownOf(visibleCount, totalCount, "message", "messages", locale, language);
  return L10n::text(QStringLiteral("%1 \u00B7 %2 in all"), language)
      .arg(shownOf(visibleCount, matchedCount, "match", "matches", locale, language),
           L10n::counted(totalCount, groupedInteger(totalCount, locale), QStringLiteral("message"),
                         QStringLiteral("messages"), language));
}

QString roleTitle(MessageRole role) {
  QString raw = rawValue(role);
  // Upper-cases only the first character; an empty raw value stays empty.
  if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
  return raw;
}

QString markdownSummary(const QString& sessionTitle, const QList<ConversationMessage>& messages,
                        const QLocale& locale) {
  QStringList lines{
      QStringLiteral("# ") + sessionTitle, QString(),
      QStringLiteral("- Visible messages: ") + groupedInteger(messages.size(), locale), QString()};
  for (const ConversationMessage& message : messages) {
    // Each message's text is taken in English whatever the interface language, and its time is
    // written in UTC. Every block ends with a blank line.
    lines << QStringLiteral("## ") + roleTitle(message.role) << QString()
          << QStringLiteral("_") + iso8601Utc(message.createdAt) + QStringLiteral("_") << QString()
          << shownMessageText(message, AppLanguage::english) << QString();
  }
  // The list's last element is an empty string, so the joined text ends with exactly one line
  // feed.
  return lines.join(u'\n');
}

QString visibleMessagesFileName(const QString& safeFileName) {
  return safeFileName + QStringLiteral(" Visible Messages.md");
}

bool smallEnoughAtOnce(const QList<ConversationMessage>& messages, qsizetype limit) {
  // With a limit of 200, 200 messages already fail, and so does a total of 200,000 characters. The
  // loop returns as soon as the running sum reaches the bound.
  if (messages.size() >= limit) return false;
  qsizetype characters = 0;
  for (const ConversationMessage& message : messages)
    if ((characters += message.text.size()) >= limit * 1000) return false;
  return true;
}

QString pagingFooterLine(qint64 shownCount, qint64 totalCount, const QLocale& locale,
                         AppLanguage language) {
  return shownOf(shownCount, totalCount, "message", "messages", locale, language);
}

}  // namespace tamsel::app
