#pragma once

// A line that shows settingsNotice() and hides while there is nothing to tell.

#include <QLabel>

#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"

namespace tamsel::app {

class Preferences;

class SettingsNoticeLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit SettingsNoticeLabel(Preferences& preferences, QWidget* parent = nullptr);

 signals:
  void shownChanged(bool shown);

 protected:
  // A window opened with the line showing reads it at once.
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  Preferences& preferences_;
  a11y::StatusVoice voice_;
};

}  // namespace tamsel::app
