/*
 * Turns the chosen interface language into a two-letter code and a QLocale, reads the stored
 * choice, and keeps a process-wide default that is read only once.
 */
#include "Support/AppLanguage.h"

#include "Platform/SystemLocale.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"

namespace tamsel::app {

QString systemLanguageCode() {
  const QStringList languages = platform::preferredLanguages();
  if (languages.isEmpty()) return QStringLiteral("en");
  // Only the first preferred language counts: a list starting with "zh-Hant" gives "zh", and one
  // of "fr" then "zh" gives "en".
  return languages.first().toLower().startsWith(u"zh") ? QStringLiteral("zh")
                                                       : QStringLiteral("en");
}

QString languageCode(AppLanguage language) {
  switch (language) {
    case AppLanguage::english:
      return QStringLiteral("en");
    case AppLanguage::simplifiedChinese:
      return QStringLiteral("zh");
    case AppLanguage::system:
      return systemLanguageCode();
  }
  // Reached only for a value outside the three cases, such as one cast from an integer.
  return QStringLiteral("en");
}

QLocale locale(AppLanguage language) {
  if (languageCode(language) == u"zh")
    return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
  return QLocale(QLocale::English);
}

AppLanguage storedAppLanguage(const Preferences& preferences) {
  const auto stored = preferences.string(PreferenceKeys::appLanguage);
  if (!stored) return AppLanguage::system;
  return fromRawValue<AppLanguage>(*stored).value_or(AppLanguage::system);
}

AppLanguage AppLanguageDefault::value(const Preferences& preferences) {
  // call_once reads the preferences at most once per object, even with concurrent callers.
  std::call_once(once_, [&] { value_ = storedAppLanguage(preferences); });
  return value_;
}

AppLanguage defaultAppLanguage() {
  static AppLanguageDefault processDefault;
  return processDefault.value(*Preferences::standard());
}

}  // namespace tamsel::app
