#pragma once

// The texts of the Messages tab: the chip counts, the count summary, the
// paging footer's line and the visible-messages Markdown, and the status
// record of the pane's exports. Qt Core only.

#include <QList>
#include <QLocale>
#include <QString>
#include <array>
#include <vector>

#include "Models/ConversationMessage.h"
#include "Support/AppLanguage.h"
#include "Views/Detail/MessageKinds.h"

namespace tamsel::app {

// The outcome of a detail export, shown under the control that started it
// until the next export begins.
struct ExportStatus {
  QString message;  // the English key, looked up when shown
  QString systemImage;
  bool isError = false;
  QString reason;  // a failure's own words from the system, shown as they stand
  friend bool operator==(const ExportStatus&, const ExportStatus&) = default;

  static ExportStatus exported(const QString& message) {
    return {message, QStringLiteral("checkmark.circle"), false, {}};
  }
  static ExportStatus failed(const QString& reason) {
    return {QStringLiteral("Export failed"), QStringLiteral("exclamationmark.triangle"), true,
            reason};
  }
  // In `language`, so the status follows a change of language.
  QString text(AppLanguage language) const;
};

// How many loaded messages each filter includes (the search is ignored), by
// the filter's place in DetailMessageKindFilter. Each message is classified
// once: that reads its whole text.
std::array<int, 7> countPerFilter(const QList<ConversationMessage>& allMessages);
// The same with each message's chat kind known (`kinds` runs beside the messages).
std::array<int, 7> countPerFilter(const QList<ConversationMessage>& allMessages,
                                  const std::vector<ChatMessageKind>& kinds);

// "12 of 12 messages shown", or "3 of 3 matches shown · 40 total messages"
// when the matched count differs from the session's total.
QString countSummary(qint64 visibleCount, qint64 matchedCount, qint64 totalCount,
                     const QLocale& locale, AppLanguage language);

// The Markdown of the visible messages: a title, the count, then per message
// its role, its time in UTC and its text as written. Ends with one line feed.
QString markdownSummary(const QString& sessionTitle, const QList<ConversationMessage>& messages,
                        const QLocale& locale);

// The proposed name of the visible-messages export.
QString visibleMessagesFileName(const QString& safeFileName);

// "User", "Assistant", "Tool" or "System".
QString roleTitle(MessageRole role);

// Few and short enough messages to work through at once on the window's
// thread: under `limit` messages and a thousand times as many characters.
bool smallEnoughAtOnce(const QList<ConversationMessage>& messages, qsizetype limit);

// The paging footer: "80 of 200 messages shown".
QString pagingFooterLine(qint64 shownCount, qint64 totalCount, const QLocale& locale,
                         AppLanguage language);

}  // namespace tamsel::app
