#pragma once

// Shared by the detail pane tests: the golden files' folder, a message
// builder with a time, and what of the Overview's pills a reader cannot make out.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QString>
#include <QStringList>

#include "Services/SessionFigures.h"
#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/SessionOverviewViews.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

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

// A Cursor session with 80 of its 1234 messages loaded, two mentioned files,
// token figures and a deleted file among its edits.
inline AgentSession exportFixture() {
  AgentSession s;
  s.id = "cursor:abc";
  s.rawID = "abc-123";
  s.agent = CodeAgent::cursor;
  s.projectID = "cursor:/work/tamsel";
  s.sourcePath = "/home/me/.cursor/chats/abc.db";
  s.title = "Fix: build/test";
  s.summary = "Make the build pass again.";
  s.model = "claude-4-sonnet";
  s.updatedAt = utc(2025, 1, 31, 9, 15).addSecs(2);
  s.inputTokens = 1200;
  s.outputTokens = 34;
  s.messageCount = 1234;
  for (int i = 0; i < 80; ++i) {
    const MessageRole role = i % 2 ? MessageRole::assistant : MessageRole::user;
    QString text = QString("Message %1").arg(i);
    if (i == 0) text = "Please look at src/main.cpp:12 and docs/guide.md";
    if (i == 1) text = "Changed src/main.cpp; see _notes_.\n";
    s.messages.append(
        timedMessage(QString("m%1").arg(i), role, text, utc(2025, 1, 30, 8, 0).addSecs(i * 61)));
  }
  // As the index stored them when the core read the session.
  s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
  return s;
}

inline ConversationMarkdownOptions exportOptions() {
  ConversationMarkdownOptions o;
  o.includeTokens = true;
  o.note = "\n  Check the CI cache next.  \n\n";
  o.isFavorite = true;
  o.isArchived = false;
  o.fileEdits = {{"m1", "src/main.cpp", SessionFileChangeKind::modified, 1234, 5},
                 {"m3", "old/build.sh", SessionFileChangeKind::deleted, 0, 12}};
  o.canLoadMoreMessages = true;
  return o;
}

// Pills that overlap, or stand outside their grid, are unreadable.
inline QStringList overlappingPills(SessionHeaderView& header) {
  QStringList faults;
  const QList<MetricPillView*> pills = header.pills();
  for (int i = 0; i < pills.size(); ++i) {
    const QRect mine = pills[i]->geometry();
    if (!pills[i]->parentWidget()->rect().contains(mine))
      faults << QStringLiteral("pill %1 lies outside its grid").arg(i);
    for (int j = i + 1; j < pills.size(); ++j)
      if (mine.intersects(pills[j]->geometry()))
        faults << QStringLiteral("pills %1 and %2 overlap at (%3,%4)")
                      .arg(i)
                      .arg(j)
                      .arg(mine.x())
                      .arg(mine.y());
  }
  return faults;
}

}  // namespace tamsel::app::testing
