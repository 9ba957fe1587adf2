/*
 * Test fixtures shared by the app tests. A global test environment keeps a ScratchPreferences
 * alive from before the first test to after the last, so a settings file in a temporary folder
 * stands in as the standard Preferences. The builders fill messages, sessions and security
 * findings with fixed values, so tests can compare results exactly. settleLayouts repeats the
 * app's layout settling and event processing a fixed number of times.
 */
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Services/SessionFigures.h"
#include "Views/Shared/Layout/LayoutSettling.h"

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

// Registered during static initialisation, before main runs; gtest owns the environment and calls
// SetUp before the first test and TearDown after the last.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchPreferencesEnvironment);

}  // namespace

// The initialisers run in declaration order (dir_, preferences_, previous_), so the temporary
// folder exists before its path is used, and the swap happens only once the new Preferences is
// built.
ScratchPreferences::ScratchPreferences()
    : preferences_(std::make_shared<Preferences>(
          QString::fromStdString((dir_.path() / "preferences.ini").string()))),
      previous_(Preferences::exchangeStandard(preferences_)) {}

// The previous instance is put back here, before the members are destroyed, so the temporary
// folder outlives the swap.
ScratchPreferences::~ScratchPreferences() { Preferences::exchangeStandard(previous_); }

ConversationMessage message(QString id, MessageRole role, QString text,
                            std::optional<QString> toolName) {
  // The field order (id, role, toolName, text, time) differs from the parameter order; every
  // message is stamped 2024-01-01 00:00 UTC.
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
  // The count is read before the list is moved away on the next line.
  s.messageCount = messages.size();
  s.messages = std::move(messages);
  // As every service hands a session over: what its messages name worked
  // out with them.
  s.mentions = wholeConversationFigures(s.messages, s.projectPath()).mentions;
  return s;
}

QDateTime utc(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC);
}

void settleLayouts() {
  // Three passes, each one settling the app's layouts and then running queued events such as due
  // timers.
  for (int pass = 0; pass < 3; ++pass) {
    app::settleLayouts();
    QCoreApplication::processEvents();
  }
}

SecurityScanSummary twoSecurityFindings() {
  SecurityScanSummary s;
  const auto finding = [](QString id, QString severity, QString label, QString excerpt) {
    SecurityFinding f;
    f.id = std::move(id);
    f.sessionID = QStringLiteral("codex:a1");
    f.agent = CodeAgent::codex;
    f.projectPath = QStringLiteral("/work/alpha");
    f.messageID = QStringLiteral("m1");
    f.sourcePath = QStringLiteral("/home/ada/.codex/sessions/2024/04/rollout-a1.jsonl");
    f.kind = QStringLiteral("api_key");
    f.label = std::move(label);
    f.severity = std::move(severity);
    f.excerpt = std::move(excerpt);
    return f;
  };
  s.findings = {finding("f1", "high", "API key", "export OPENAI_API_KEY=[redacted API key]"),
                finding("f2", "medium", "Bearer token", "Authorization: [redacted bearer token]")};
  // These counts are set by hand to match the list above: two findings, both in session codex:a1,
  // one of them high.
  s.findingCount = 2;
  s.affectedSessionCount = 1;
  s.highRiskCount = 1;
  return s;
}

}  // namespace tamsel::app::testing
