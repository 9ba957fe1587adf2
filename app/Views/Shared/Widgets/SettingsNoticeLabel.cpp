/*
 * A red status label for settingsNotice(). It refreshes on a failed write, a value kept aside, a
 * change in damaged values or a language switch, and speaks each notice at assertive urgency.
 */
#include "Views/Shared/Widgets/SettingsNoticeLabel.h"

#include <QApplication>

#include "Support/AppLanguage.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Support/SettingsNotice.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

SettingsNoticeLabel::SettingsNoticeLabel(Preferences& preferences, QWidget* parent)
    : QLabel(parent), preferences_(preferences) {
  setObjectName(QStringLiteral("settings-notice"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setContentsMargins(8, 4, 8, 4);
  // The red is made legible against the application palette and worked out again on each palette
  // change.
  style::followPalette(this, [this] {
    style::setTextColor(this, style::legible(style::red(), QApplication::palette()));
  });
  connect(&preferences_, &Preferences::writeFailureChanged, this, &SettingsNoticeLabel::refresh);
  connect(&preferences_, &Preferences::valueKeptAside, this, &SettingsNoticeLabel::refresh);
  connect(&preferences_, &Preferences::damagedValuesChanged, this, &SettingsNoticeLabel::refresh);
  connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKeys::appLanguage) refresh();
  });
  refresh();
}

void SettingsNoticeLabel::refresh() {
  const auto notice = settingsNotice(preferences_, storedAppLanguage(preferences_));
  setText(notice.value_or(QString()));
  const bool shown = notice.has_value();
  // shownChanged fires only when visibility flips, not on every change of text.
  if (shown != !isHidden()) {
    setVisible(shown);
    emit shownChanged(shown);
  }
  // A refused save interrupts: what the user just did was not kept.
  voice_.show(this, isVisible() ? notice : std::nullopt, a11y::Urgency::assertive);
}

void SettingsNoticeLabel::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  // As in refresh, the text goes out at assertive urgency, cleared first so that the same notice
  // is handed over again.
  voice_.show(this, std::nullopt);
  voice_.show(this, text(), a11y::Urgency::assertive);
}

}  // namespace tamsel::app
