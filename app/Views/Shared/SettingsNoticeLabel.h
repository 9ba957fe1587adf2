#pragma once

// A line that shows settingsNotice() and hides while there is nothing to tell.

#include <QLabel>

namespace tamsel::app {

class Preferences;

class SettingsNoticeLabel final : public QLabel {
  Q_OBJECT

 public:
  explicit SettingsNoticeLabel(Preferences& preferences, QWidget* parent = nullptr);

 signals:
  void shownChanged(bool shown);

 private:
  void refresh();

  Preferences& preferences_;
};

}  // namespace tamsel::app
