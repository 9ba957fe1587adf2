#include "Views/Detail/MessageFilterBarModel.h"

#include <QStringList>

#include "Support/Formatting.h"

namespace tamsel::app {

int count(DetailMessageKindFilter filter, const QList<ConversationMessage>& allMessages) {
  int n = 0;
  for (const ConversationMessage& message : allMessages)
    if (includes(filter, message)) ++n;
  return n;
}

QString countSummary(qint64 visibleCount, qint64 matchedCount, qint64 totalCount,
                     const QLocale& locale) {
  const QString head = groupedInteger(visibleCount, locale) + QStringLiteral(" of ") +
                       groupedInteger(matchedCount, locale);
  if (matchedCount == totalCount) return head + QStringLiteral(" messages shown");
  return head + QStringLiteral(" matches shown \u00B7 ") + groupedInteger(totalCount, locale) +
         QStringLiteral(" total messages");
}

QString roleTitle(MessageRole role) {
  QString raw = rawValue(role);
  if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
  return raw;
}

QString markdownSummary(const QString& sessionTitle, const QList<ConversationMessage>& messages,
                        const QLocale& locale) {
  QStringList lines{
      QStringLiteral("# ") + sessionTitle, QString(),
      QStringLiteral("- Visible messages: ") + groupedInteger(messages.size(), locale), QString()};
  for (const ConversationMessage& message : messages) {
    lines << QStringLiteral("## ") + roleTitle(message.role) << QString()
          << QStringLiteral("_") + iso8601Utc(message.createdAt) + QStringLiteral("_") << QString()
          << message.text << QString();
  }
  return lines.join(u'\n');
}

QString visibleMessagesFileName(const QString& safeFileName) {
  return safeFileName + QStringLiteral(" Visible Messages.md");
}

QString pagingFooterLine(qint64 shownCount, qint64 totalCount, const QLocale& locale) {
  return groupedInteger(shownCount, locale) + QStringLiteral(" of ") +
         groupedInteger(totalCount, locale) + QStringLiteral(" messages shown");
}

}  // namespace tamsel::app
