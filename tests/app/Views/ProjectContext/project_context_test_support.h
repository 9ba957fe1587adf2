#pragma once

// Builders for the project-context tests: sessions of one project with
// messages that mention files and error lines.

#include <QDateTime>
#include <QStringList>
#include <memory>

#include "Models/AgentSession.h"
#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "app_test_support.h"

namespace tamsel::app::testing {

// What the project-context card tests run on: English texts, scratch
// preferences, a clock stopped at 2026-01-31 09:05 UTC and fake platform
// services.
struct ProjectContextTestBed {
  EnglishLocale english;
  ScratchPreferences preferences;
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(utc(2026, 1, 31, 9, 5));
  platform::FakePlatformServices platform;
};

// A session "codex:<id>" of /work/app updated at `updatedAt`, with one
// message per text (user first, then alternating answers).
inline AgentSession projectSession(const QString& id, const QDateTime& updatedAt,
                                   const QStringList& texts = {},
                                   const QString& title = QStringLiteral("Session title")) {
  QList<ConversationMessage> messages;
  for (qsizetype i = 0; i < texts.size(); ++i)
    messages.append(message(id + QString::number(i),
                            i % 2 == 0 ? MessageRole::user : MessageRole::assistant, texts[i]));
  AgentSession s = session(std::move(messages));
  s.id = QStringLiteral("codex:") + id;
  s.rawID = id;
  s.title = title;
  s.updatedAt = updatedAt;
  return s;
}

}  // namespace tamsel::app::testing

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "screenshot.h"

namespace tamsel::app::testing {


}  // namespace tamsel::app::testing
