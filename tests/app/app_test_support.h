#pragma once

// Helpers for the app model tests: scratch preferences, a fixed locale and
// system languages, and compact builders for sessions and messages.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <ostream>
#include <string>

#include "Models/AgentSession.h"
#include "Models/ConversationMessage.h"
#include "Models/SecurityReview.h"
#include "Platform/SystemLocale.h"
#include "Support/Preferences.h"
#include "support/test_support.h"

QT_BEGIN_NAMESPACE
// Readable QString values in gtest failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tamsel::app::testing {

// Preferences over a settings file in a fresh temporary folder, installed as
// the standard instance for the scope.
class ScratchPreferences {
 public:
  ScratchPreferences();
  ~ScratchPreferences();
  ScratchPreferences(const ScratchPreferences&) = delete;
  ScratchPreferences& operator=(const ScratchPreferences&) = delete;

  Preferences& operator*() const { return *preferences_; }
  Preferences* operator->() const { return preferences_.get(); }

 private:
  tamsel::testing::TempDir dir_;
  std::shared_ptr<Preferences> preferences_;
  std::shared_ptr<Preferences> previous_;
};

// English (United States) number formatting and collation for the scope.
class EnglishLocale {
 public:
  EnglishLocale() : locale_(QLocale(QLocale::English, QLocale::UnitedStates)) {}

 private:
  platform::ScopedCurrentLocale locale_;
};

ConversationMessage message(QString id, MessageRole role, QString text,
                            std::optional<QString> toolName = std::nullopt);

// A session with the given messages; the other fields hold neutral values.
AgentSession session(QList<ConversationMessage> messages = {});

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0);

// Lets shown widgets' layouts settle: a layout pass or a timer due meanwhile
// (a slow machine reaches more of them) can ask for another pass.
void settleLayouts();

// A high and a medium finding in one Codex session of /work/alpha: a list
// shows the high one's badge on a chosen row and on an unchosen one.
SecurityScanSummary twoSecurityFindings();

}  // namespace tamsel::app::testing
