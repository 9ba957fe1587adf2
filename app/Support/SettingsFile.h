#pragma once

// The settings file on disk: its INI text (the format QSettings reads, so a
// store written by either reads the same in both) and the one way it is
// replaced, which leaves the old file whole unless every byte of the new one
// reached the disk.

#include <sys/types.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace tamsel::app {

using SettingsValues = QMap<QString, QVariant>;

namespace SettingsText {
// The values of an INI text; keys under a group read as "group/key".
SettingsValues parse(const QByteArray& text);
QByteArray serialize(const SettingsValues& values);
// How one value is written in the file, so two values that would be stored
// alike count as the same.
QByteArray valueText(const QVariant& value);
}  // namespace SettingsText

// The calls through which a new file's bytes reach the disk; a test puts a
// layer here that fails as a full disk does.
class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;
  // As write(2) and fsync(2): the count written or -1 with errno set.
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
};

struct SettingsFileRead {
  enum class State { absent, read, failed };
  State state = State::absent;
  QByteArray bytes;
  QString error;  // why it failed
};

// The whole file, or absent, or why it cannot be read (a folder in its place,
// no permission).
SettingsFileRead readSettingsFile(const QString& path);

// Writes `bytes` to a new file beside `path`, syncs it, renames it over
// `path` and syncs the folder. On any failure the new file goes, the old one
// stays as it was, and `error` says why.
bool replaceSettingsFile(const QString& path, const QByteArray& bytes, SettingsFileSystem& files,
                         QString* error);

}  // namespace tamsel::app
