#include "Platform/SystemLocale.h"

#include <QMutex>
#include <QMutexLocker>

namespace tamsel::app::platform {

namespace {

QMutex& overrideMutex() {
  static QMutex mutex;
  return mutex;
}

std::optional<QStringList>& languagesOverride() {
  static std::optional<QStringList> languages;
  return languages;
}

}  // namespace

QStringList preferredLanguages() {
  {
    QMutexLocker lock(&overrideMutex());
    if (const auto& languages = languagesOverride()) return *languages;
  }
  // Read once: asking the system each time cost every list row a locale query,
  // and the languages a session was started with do not change under it.
  static const QStringList system = QLocale::system().uiLanguages();
  return system;
}

QLocale currentLocale() { return QLocale(); }

ScopedPreferredLanguages::ScopedPreferredLanguages(QStringList languages) {
  QMutexLocker lock(&overrideMutex());
  previous_ = std::exchange(languagesOverride(), std::move(languages));
}

ScopedPreferredLanguages::~ScopedPreferredLanguages() {
  QMutexLocker lock(&overrideMutex());
  languagesOverride() = std::move(previous_);
}

ScopedCurrentLocale::ScopedCurrentLocale(const QLocale& locale) : previous_(QLocale()) {
  QLocale::setDefault(locale);
}

ScopedCurrentLocale::~ScopedCurrentLocale() { QLocale::setDefault(previous_); }

}  // namespace tamsel::app::platform
