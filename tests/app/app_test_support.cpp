#include "app_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tamsel::app::testing {

namespace {

// Every test runs with scratch preferences installed, so no test can read or
// write the user's own settings, even one that forgets to set up its own.
class ScratchPreferencesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { preferences_ = std::make_unique<ScratchPreferences>(); }
  void TearDown() override { preferences_.reset(); }

 private:
  std::unique_ptr<ScratchPreferences> preferences_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchPreferencesEnvironment);

}  // namespace

ScratchPreferences::ScratchPreferences()
    : preferences_(std::make_shared<Preferences>(
          QString::fromStdString((dir_.path() / "preferences.ini").string()))),
      previous_(Preferences::exchangeStandard(preferences_)) {}

ScratchPreferences::~ScratchPreferences() { Preferences::exchangeStandard(previous_); }

ConversationMessage message(QString id, MessageRole role, QString text,
                            std::optional<QString> toolName) {
  return ConversationMessage{std::move(id), role, std::move(toolName), std::move(text),
                             utc(2024, 1, 1)};
}

AgentSession session(QList<ConversationMessage> messages) {
  AgentSession s;
  s.id = QStringLiteral("codex:s1");
  s.rawID = QStringLiteral("s1");
  s.agent = CodeAgent::codex;
  s.projectID = QStringLiteral("codex:/work/app");
  s.title = QStringLiteral("Session title");
  s.summary = QStringLiteral("Session summary");
  s.model = QStringLiteral("gpt-5");
  s.updatedAt = utc(2024, 1, 1);
  s.messageCount = messages.size();
  s.messages = std::move(messages);
  return s;
}

QDateTime utc(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

void settleLayouts() {
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

}  // namespace tamsel::app::testing
