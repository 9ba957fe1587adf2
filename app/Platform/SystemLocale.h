#pragma once

// The system's language preferences and the locale for numbers and collation.
// Both can be replaced for the length of a scope, so tests never depend on the
// machine's settings.

#include <QLocale>
#include <QStringList>
#include <optional>

namespace tamsel::app::platform {

// The user's preferred languages, most preferred first (BCP 47 texts such as
// "zh-Hans-CN"); may be empty.
QStringList preferredLanguages();

// The locale that formats numbers and orders text: QLocale(), which is the
// system locale unless an override is in force.
QLocale currentLocale();

// Replaces preferredLanguages() for its lifetime. Overrides nest.
class ScopedPreferredLanguages {
 public:
  explicit ScopedPreferredLanguages(QStringList languages);
  ~ScopedPreferredLanguages();
  ScopedPreferredLanguages(const ScopedPreferredLanguages&) = delete;
  ScopedPreferredLanguages& operator=(const ScopedPreferredLanguages&) = delete;

 private:
  std::optional<QStringList> previous_;
};

// Makes `locale` the current locale for its lifetime. QLocale::setDefault is
// process-wide and not meant for concurrent use: set it before work starts.
class ScopedCurrentLocale {
 public:
  explicit ScopedCurrentLocale(const QLocale& locale);
  ~ScopedCurrentLocale();
  ScopedCurrentLocale(const ScopedCurrentLocale&) = delete;
  ScopedCurrentLocale& operator=(const ScopedCurrentLocale&) = delete;

 private:
  QLocale previous_;
};

}  // namespace tamsel::app::platform
