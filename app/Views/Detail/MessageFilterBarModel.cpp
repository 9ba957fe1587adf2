#include "Views/Detail/MessageFilterBarModel.h"

#include <QStringList>

#include "Support/Formatting.h"
#include "Support/L10n.h"

namespace tamsel::app {

QString ExportStatus::text(AppLanguage language) const {
  const QString looked = L10n::text(message, language);
  return reason.isEmpty() ? looked : looked + QStringLiteral(": ") + reason;
}

std::array<int, 7> countPerFilter(const QList<ConversationMessage>& allMessages) {
  std::array<int, 7> counts{};
  for (const ConversationMessage& message : allMessages) {
    const ChatMessageKind kind = chatKind(message);
    for (const auto filter : allCases<DetailMessageKindFilter>())
      if (includes(filter, message, kind)) ++counts[static_cast<std::size_t>(filter)];
  }
  return counts;
}

QString countSummary(qint64 visibleCount, qint64 matchedCount, qint64 totalCount,
                     const QLocale& locale, AppLanguage language) {
  const QString visible = groupedInteger(visibleCount, locale);
  const QString matched = groupedInteger(matchedCount, locale);
  if (matchedCount == totalCount)
    return L10n::text(QStringLiteral("%1 of %2 messages shown"), language).arg(visible, matched);
  return L10n::text(QStringLiteral("%1 of %2 matches shown \u00B7 %3 total messages"), language)
      .arg(visible, matched, groupedInteger(totalCount, locale));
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

QString pagingFooterLine(qint64 shownCount, qint64 totalCount, const QLocale& locale,
                         AppLanguage language) {
  return L10n::text(QStringLiteral("%1 of %2 messages shown"), language)
      .arg(groupedInteger(shownCount, locale), groupedInteger(totalCount, locale));
}

}  // namespace tamsel::app
