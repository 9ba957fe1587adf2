#include "Platform/FileDialog.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "support/fs_identity.h"
#include "support/paths.h"

namespace tamsel::app::platform {

QString withMarkdownSuffix(const QString& path) {
  if (path.isEmpty() || path.endsWith(u'/')) return path;
  if (QFileInfo(path).fileName().contains(u'.')) return path;
  return path + QStringLiteral(".md");
}

void keepDialogHistoryOutOfOtherUsersHome() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!tamsel::fs_identity::is_another_users(QFile::encodeName(config).toStdString())) return;
  const auto home = tamsel::paths::password_home(0);
  const auto place = home ? *home / ".config" : tamsel::paths::private_user_folder();
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QFile::decodeName(QByteArray::fromStdString(place.native())));
}

}  // namespace tamsel::app::platform
