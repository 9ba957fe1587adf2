#include "Models/ConversationMessage.h"

#include <algorithm>

#include "Support/L10n.h"
#include "models/models.h"

namespace tamsel::app {

size_t qHash(const ConversationMessage& m, size_t seed) {
  seed = qHashMulti(seed, m.id, m.role);
  seed = qHashOptional(m.toolName, seed);
  return qHashMulti(seed, m.text, m.createdAt);
}

// The core's reading, the one every count of a session's tool calls uses.
std::optional<qint64> toolSummaryCount(const QString& text) {
  // The form begins with plain ASCII: any other text, an output of megabytes
  // read whole among them, is told apart without being converted.
  const QLatin1String prefix(models::kToolSummaryPrefix.data(),
                             qsizetype(models::kToolSummaryPrefix.size()));
  if (!text.startsWith(prefix)) return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  const std::optional<std::uint64_t> count =
      models::tool_summary_count(std::string_view(utf8.constData(), utf8.size()));
  if (!count) return std::nullopt;
  return static_cast<qint64>(*count);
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
