#pragma once

// Shared by the detail pane tests: the golden files' folder and a message
// builder with a time.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "app_test_support.h"

namespace tamsel::app::testing {

inline QString detailFixture(const QString& name) {
  return QStringLiteral(TAMSEL_FIXTURES_DIR "/detail/") + name;
}

inline QString readFixture(const QString& name) {
  QFile file(detailFixture(name));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing fixture ") + name + u'>';
  return QString::fromUtf8(file.readAll());
}

inline ConversationMessage timedMessage(QString id, MessageRole role, QString text,
                                        QDateTime createdAt,
                                        std::optional<QString> toolName = std::nullopt) {
  return ConversationMessage{std::move(id), role, std::move(toolName), std::move(text),
                             std::move(createdAt)};
}

}  // namespace tamsel::app::testing
