#pragma once

// The interface language the user chose: follow the system, English, or
// Simplified Chinese. Stored as the "appLanguage" preference.

#include <QLocale>
#include <QString>
#include <mutex>
#include <optional>

#include "Models/RawValueEnum.h"

namespace tamsel::app {

class Preferences;

enum class AppLanguage { system, english, simplifiedChinese };

template <>
struct EnumRawValues<AppLanguage> {
  static constexpr std::array<std::pair<AppLanguage, QStringView>, 3> cases{{
      {AppLanguage::system, u"system"},
      {AppLanguage::english, u"english"},
      {AppLanguage::simplifiedChinese, u"simplifiedChinese"},
  }};
};

// "en" or "zh"; `system` is resolved from the preferred languages at each call.
QString languageCode(AppLanguage language);

// "zh" or "en" from the first preferred language of the system (any Chinese
// variant selects Chinese; no preference selects English).
QString systemLanguageCode();

// "zh-Hans" when the language resolves to Chinese, otherwise "en".
QLocale locale(AppLanguage language);

// The stored preference; absent or naming no case reads as `system`.
AppLanguage storedAppLanguage(const Preferences& preferences);

// The language a new window starts with: the stored preference as read the
// first time it is needed, kept for the life of the owner (a later change
// reaches windows through the preference's change signal instead).
class AppLanguageDefault {
 public:
  AppLanguage value(const Preferences& preferences);

 private:
  std::once_flag once_;
  AppLanguage value_ = AppLanguage::system;
};

// The process-wide default, read from Preferences::standard().
AppLanguage defaultAppLanguage();

}  // namespace tamsel::app
