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
    : Preferences(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {
  setParent(parent);
}

Preferences::Preferences(std::unique_ptr<QSettings> settings)
    : fileName_(settings->fileName()), format_(settings->format()) {
  for (const QString& key : settings->allKeys()) values_.insert(key, settings->value(key));
}

Preferences::~Preferences() {
  {
    std::lock_guard lock(writeMutex_);
    closing_ = true;
  }
  writeWanted_.notify_one();
  // The writer writes what is still waiting before it ends.
  if (writer_.joinable()) writer_.join();
}

void Preferences::writeSoon(const QString& key, std::optional<QVariant> value) {
  std::lock_guard lock(writeMutex_);
  toWrite_.append({key, std::move(value)});
  ++queued_;
  if (!writer_.joinable()) writer_ = std::thread(&Preferences::writeChanges, this);
  writeWanted_.notify_one();
}

void Preferences::writeChanges() {
  std::unique_ptr<QSettings> settings;
  for (;;) {
    QList<std::pair<QString, std::optional<QVariant>>> changes;
    quint64 upTo = 0;
    {
      std::unique_lock lock(writeMutex_);
      writeWanted_.wait(lock, [this] { return !toWrite_.isEmpty() || closing_; });
      if (toWrite_.isEmpty()) return;
      changes.swap(toWrite_);
      upTo = queued_;
    }
    if (!settings) settings = std::make_unique<QSettings>(fileName_, format_);
    for (const auto& [key, value] : changes) {
      if (value)
        settings->setValue(key, *value);
      else
        settings->remove(key);
    }
    settings->sync();
    {
      std::lock_guard lock(writeMutex_);
      writtenUpTo_ = upTo;
    }
    written_.notify_all();
  }
}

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
  return values_.contains(key.toString());
}

QVariant Preferences::value(QStringView key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key.toString());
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
  const QString name = key.toString();
  {
    QMutexLocker lock(&mutex_);
    if (const auto it = values_.constFind(name); it != values_.cend() && *it == value) return;
    values_.insert(name, value);
    // Handed over under the lock, so the file takes changes in the order the copy did.
    writeSoon(name, value);
  }
  // Emitted without the lock, so a receiver may read the new value at once.
  emit changed(name);
}

void Preferences::remove(QStringView key) {
  const QString name = key.toString();
  {
    QMutexLocker lock(&mutex_);
    if (!values_.contains(name)) return;
    // As in the settings file, the keys under it go with it.
    const QString group = name + u'/';
    values_.removeIf(
        [&](const auto& entry) { return entry.key() == name || entry.key().startsWith(group); });
    writeSoon(name, std::nullopt);
  }
  emit changed(name);
}

void Preferences::sync() {
  std::unique_lock lock(writeMutex_);
  const quint64 target = queued_;
  written_.wait(lock, [&] { return writtenUpTo_ >= target; });
}

}  // namespace tamsel::app
