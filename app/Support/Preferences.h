#pragma once

// The user defaults of the app. Every read and write of a stored preference
// goes through one Preferences object, which announces each change by key, so
// windows and services see a new value without polling.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tamsel::app {

class Preferences final : public QObject {
  Q_OBJECT

 public:
  // Preferences kept in the settings file at `iniFilePath` (INI format).
  explicit Preferences(const QString& iniFilePath, QObject* parent = nullptr);
  ~Preferences() override;

  // The instance that code without a window reads (L10n::language, the custom
  // history sources). Until one is installed it is the user's own settings.
  static std::shared_ptr<Preferences> standard();
  // Replaces the standard instance (tests install one over a scratch file) and
  // returns the one it replaced, which is null when none was in use yet.
  static std::shared_ptr<Preferences> exchangeStandard(std::shared_ptr<Preferences> preferences);

  bool contains(QStringView key) const;
  QVariant value(QStringView key) const;
  // The stored text of `key`; absent when nothing is stored or the value is no text.
  std::optional<QString> string(QStringView key) const;

  void setValue(QStringView key, const QVariant& value);
  void setString(QStringView key, const QString& value) { setValue(key, value); }
  void remove(QStringView key);

  // Writes pending changes to the settings file now. Without it they are
  // written by a thread of their own soon after each change, and at the end.
  void sync();

 signals:
  // Emitted once per write or removal that changed the stored value of `key`.
  void changed(const QString& key);

 private:
  explicit Preferences(std::unique_ptr<QSettings> settings);
  // Hands a change (a value, or none for a removal) to the writer thread.
  void writeSoon(const QString& key, std::optional<QVariant> value);
  void writeChanges();

  // Reads and writes go to this copy of the file's values: the file itself
  // is written by a thread of its own, as a write ends in an fsync that on a
  // slow disk took tens of milliseconds, and the settings hold their lock
  // through it.
  mutable QMutex mutex_;
  QHash<QString, QVariant> values_;

  QString fileName_;
  QSettings::Format format_;
  std::mutex writeMutex_;
  std::condition_variable writeWanted_;
  std::condition_variable written_;
  QList<std::pair<QString, std::optional<QVariant>>> toWrite_;
  quint64 queued_ = 0;  // changes handed over so far
  quint64 writtenUpTo_ = 0;
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace tamsel::app
