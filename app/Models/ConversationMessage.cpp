#include "Models/ConversationMessage.h"

#include <algorithm>

#include "Support/L10n.h"

namespace tamsel::app {

size_t qHash(const ConversationMessage& m, size_t seed) {
  seed = qHashMulti(seed, m.id, m.role);
  seed = qHashOptional(m.toolName, seed);
  return qHashMulti(seed, m.text, m.createdAt);
}

namespace {

// A whole base-10 integer with an optional sign; anything else, overflow
// included, is no number.
std::optional<qint64> wholeInteger(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<qint64> toolSummaryCount(const QString& text) {
  static const QString prefix = QStringLiteral("toolSummaryCount=");
  if (!text.startsWith(prefix)) return std::nullopt;
  const std::optional<qint64> n = wholeInteger(QStringView(text).sliced(prefix.size()));
  if (!n) return std::nullopt;
  return std::max<qint64>(*n, 0);
}

QString shownMessageText(const ConversationMessage& message, AppLanguage language) {
  if (message.role != MessageRole::tool) return message.text;
  const std::optional<qint64> count = toolSummaryCount(message.text);
  if (!count) return message.text;
  const QString tool = message.toolName && !message.toolName->trimmed().isEmpty()
                           ? message.toolName->trimmed()
                           : L10n::text(QStringLiteral("A tool"), language);
  if (*count == 1) return L10n::text(QStringLiteral("%1 was called once"), language).arg(tool);
  return L10n::text(QStringLiteral("%1 was called %2 times"), language)
      .arg(tool, QString::number(*count));
}

}  // namespace tamsel::app
