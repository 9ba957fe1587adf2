#include "Support/Preferences.h"

#include <QMutexLocker>

namespace tamsel::app {

namespace {

QMutex& standardMutex() {
  static QMutex mutex;
  return mutex;
}

std::shared_ptr<Preferences>& standardInstance() {
  static std::shared_ptr<Preferences> instance;
  return instance;
}

}  // namespace

Preferences::Preferences(const QString& iniFilePath, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

Preferences::Preferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

Preferences::~Preferences() = default;

std::shared_ptr<Preferences> Preferences::standard() {
  QMutexLocker lock(&standardMutex());
  auto& instance = standardInstance();
  if (!instance) {
    instance.reset(new Preferences(
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QStringLiteral("Tamsel"), QStringLiteral("Tamsel"))));
  }
  return instance;
}

std::shared_ptr<Preferences> Preferences::exchangeStandard(
    std::shared_ptr<Preferences> preferences) {
  QMutexLocker lock(&standardMutex());
  return std::exchange(standardInstance(), std::move(preferences));
}

bool Preferences::contains(QStringView key) const {
  QMutexLocker lock(&mutex_);
  return settings_->contains(key.toString());
}

QVariant Preferences::value(QStringView key) const {
  QMutexLocker lock(&mutex_);
  return settings_->value(key.toString());
}

std::optional<QString> Preferences::string(QStringView key) const {
  const QVariant stored = value(key);
  if (!stored.isValid()) return std::nullopt;
  if (stored.typeId() == QMetaType::QString) return stored.toString();
  // Numbers and Booleans read as their text, as the platform's defaults do.
  if (stored.canConvert<QString>() && stored.typeId() != QMetaType::QStringList &&
      stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QVariantMap)
    return stored.toString();
  return std::nullopt;
}

void Preferences::setValue(QStringView key, const QVariant& value) {
  {
    QMutexLocker lock(&mutex_);
    if (settings_->contains(key.toString()) && settings_->value(key.toString()) == value) return;
    settings_->setValue(key.toString(), value);
  }
  // Emitted without the lock, so a receiver may read the new value at once.
  emit changed(key.toString());
}

void Preferences::remove(QStringView key) {
  {
    QMutexLocker lock(&mutex_);
    if (!settings_->contains(key.toString())) return;
    settings_->remove(key.toString());
  }
  emit changed(key.toString());
}

void Preferences::sync() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
}

}  // namespace tamsel::app
