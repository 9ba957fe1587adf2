#include "Support/Preferences.h"

#include <QEvent>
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
    : QObject(parent), settings_(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {
  settings_->installEventFilter(this);
}

Preferences::Preferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {
  settings_->installEventFilter(this);
}

Preferences::~Preferences() {
  {
    std::lock_guard lock(writeMutex_);
    closing_ = true;
  }
  writeWanted_.notify_one();
  if (writer_.joinable()) writer_.join();
  // Whatever is still pending is written by the settings' own destructor.
}

// QSettings writes its file from the event loop of the thread that owns it;
// the writer thread does that instead.
bool Preferences::eventFilter(QObject* watched, QEvent* event) {
  if (watched == settings_.get() && event->type() == QEvent::UpdateRequest) return true;
  return QObject::eventFilter(watched, event);
}

void Preferences::writeSoon() {
  std::lock_guard lock(writeMutex_);
  changesToWrite_ = true;
  if (!writer_.joinable())
    writer_ =
        std::thread(&Preferences::writeChanges, this, settings_->fileName(), settings_->format());
  writeWanted_.notify_one();
}

// Settings objects of one file share its pending changes, and distinct ones
// may be used on distinct threads: the writer's own object writes them all.
void Preferences::writeChanges(QString fileName, QSettings::Format format) {
  for (;;) {
    {
      std::unique_lock lock(writeMutex_);
      writeWanted_.wait(lock, [this] { return changesToWrite_ || closing_; });
      if (!changesToWrite_) return;
      changesToWrite_ = false;
    }
    QSettings(fileName, format).sync();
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
  writeSoon();
  // Emitted without the lock, so a receiver may read the new value at once.
  emit changed(key.toString());
}

void Preferences::remove(QStringView key) {
  {
    QMutexLocker lock(&mutex_);
    if (!settings_->contains(key.toString())) return;
    settings_->remove(key.toString());
  }
  writeSoon();
  emit changed(key.toString());
}

void Preferences::sync() {
  QMutexLocker lock(&mutex_);
  settings_->sync();
}

}  // namespace tamsel::app
