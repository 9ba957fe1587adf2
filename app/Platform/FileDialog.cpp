/*
 * Adds the ".md" suffix a save dialog would add, and, when the settings folder belongs to another
 * user, points Qt's user-scope native settings somewhere else.
 */
#include "Platform/FileDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "support/fs_identity.h"
#include "support/paths.h"

namespace tamsel::app::platform {

QString withMarkdownSuffix(const QString& path) {
  // A path ending in '/' names a folder and is returned as it is.
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  // Only the last component counts: "a.b/notes" becomes "a.b/notes.md", and "notes.txt" is kept.
  if (QFileInfo(path).fileName().contains(u'.')) return path;
  return path + QStringLiteral(".md");
}

void keepDialogHistoryOutOfOtherUsersHome() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!tamsel::fs_identity::is_another_users(QFile::encodeName(config).toStdString())) return;
  const auto home = tamsel::paths::password_home(0);
  std::filesystem::path place = tamsel::paths::private_user_folder();
  if (home)
    place = *home / ".config";
  else if (!tamsel::paths::ready_private_folder(place).ok())
    // Somebody else's folder in its place: the history is kept nowhere,
    // as nothing can be made below a device.
    place = "/dev/null";
  // QSettings objects made before this call keep the old folder, so it must run before any of them
  // is opened.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QFile::decodeName(QByteArray::fromStdString(place.native())));
}

}  // namespace tamsel::app::platform
