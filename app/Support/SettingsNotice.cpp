/*
 * Builds one sentence of text from the Preferences store's read failure, write failure, copies
 * kept aside and damaged values, translating each part for the given language and joining the
 * parts with spaces.
 */
#include "Support/SettingsNotice.h"

#include <QStringList>

#include "Support/L10n.h"
#include "Support/Preferences.h"

namespace tamsel::app {

std::optional<QString> settingsNotice(const Preferences& preferences, AppLanguage language) {
  const auto text = [language](const char* english) {
    return L10n::text(QString::fromUtf8(english), language);
  };
  QStringList parts;
  const auto readFailure = preferences.readFailure();
  if (readFailure) {
    // The English text is translated first and the placeholders filled afterwards: %1 is the file
    // name, %2 the failure text.
    parts.append(text("Could not read %1: %2. It is not saved over; changes wait until it reads.")
                     .arg(preferences.fileName(), *readFailure));
  }
  // A store that cannot be read cannot be saved either: said once.
  if (const auto failure = preferences.writeFailure(); failure && !readFailure) {
    parts.append(text("Could not save %1: %2. Changes are kept and saved again shortly.")
                     .arg(preferences.fileName(), *failure));
  }
  const QStringList copies = preferences.keptAsideCopies();
  if (!copies.isEmpty()) {
    parts.append(
        text("A damaged saved value was kept in %1.").arg(copies.join(QStringLiteral(", "))));
  }
  if (const QStringList damaged = preferences.damagedValues(); !damaged.isEmpty()) {
    parts.append(
        text("Values that did not read whole: %1. Each is kept aside before it is replaced.")
            .arg(damaged.join(QStringLiteral(", "))));
  }
  // With nothing to report, callers get nullopt rather than an empty text.
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(u' ');
}

}  // namespace tamsel::app
