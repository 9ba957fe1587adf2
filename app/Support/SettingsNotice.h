#pragma once

// What the windows tell the user about the settings file: that it could not be
// read (so what it holds is missing), that changes could not be written (they
// are kept while the app runs and tried again), or that a damaged value was
// copied aside. None while all is well.

#include <QString>
#include <optional>

#include "Support/AppLanguage.h"

namespace tamsel::app {

class Preferences;

std::optional<QString> settingsNotice(const Preferences& preferences, AppLanguage language);

}  // namespace tamsel::app
