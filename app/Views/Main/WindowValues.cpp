/*
 * Reads and writes one window's values under that window's own prefix in the shared preferences.
 */
#include "Views/Main/WindowValues.h"

#include "Support/Preferences.h"

namespace tamsel::app {

WindowValues::WindowValues(Preferences& preferences, int slot)
    : preferences_(preferences), slot_(slot) {
  preferences_.keepOwnGroup(QStringLiteral("windows/"));
}

QString WindowValues::key(QStringView name) const {
  // For example, slot 3 and "selectedSessionID" give "windows/3/selectedSessionID".
  return QStringLiteral("windows/%1/").arg(slot_) + name.toString();
}

std::optional<QString> WindowValues::value(QStringView name) const {
  return preferences_.string(key(name));
}

void WindowValues::setValue(QStringView name, const std::optional<QString>& value) {
  if (value)
    preferences_.setString(key(name), *value);
  else
    preferences_.remove(key(name));
}

}  // namespace tamsel::app
