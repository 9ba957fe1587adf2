#pragma once

// The values one main window keeps for itself and gets back when it is opened
// again: the sidebar selection and the selected session. Each window uses its
// own group of the preferences ("windows/<slot>/..."), where `slot` is the
// number the application gave the window. Every running app numbers its
// windows from 1, so the values are this process's own: read from the file
// at start (the last window state comes back), written for the next start,
// and never moved by what another process writes there.

#include <QString>
#include <optional>

namespace tamsel::app {

class Preferences;

class WindowValues {
 public:
  WindowValues(Preferences& preferences, int slot);

  static constexpr QStringView selectedProjectIDKey = u"selectedProjectID";
  static constexpr QStringView selectedSessionIDKey = u"selectedSessionID";

  // Absent when nothing is stored or the stored value is no text.
  std::optional<QString> value(QStringView key) const;
  // An absent value removes the key.
  void setValue(QStringView key, const std::optional<QString>& value);

  int slot() const { return slot_; }
  // The full preference key, for recognising this window's own changes.
  QString key(QStringView name) const;

 private:
  Preferences& preferences_;
  int slot_;
};

}  // namespace tamsel::app
