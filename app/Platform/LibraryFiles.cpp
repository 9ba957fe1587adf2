#include "Platform/LibraryFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "support/fs_identity.h"
#include "support/paths.h"

namespace tamsel::app::platform {

namespace {

bool isAnotherUsers(const QByteArray& path) {
  return !path.isEmpty() && fs_identity::is_another_users(path.toStdString());
}

// libdbus connects to $XDG_RUNTIME_DIR/bus before it autolaunches anything,
// when that socket is the process's own.
bool ownRuntimeBusExists() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return false;
  struct stat st {};
  return ::stat((runtime + "/bus").constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
         st.st_uid == ::getuid();
}

}  // namespace

void keepLibraryFilesOutOfOtherUsersHome() {
  keepDesktopBusOutOfOtherUsersHome();
  keepDialogHistoryOutOfOtherUsersHome();
}

void keepDialogHistoryOutOfOtherUsersHome() {
  // A desktop's own dialog (GTK's, through Qt's platform theme) records each
  // chosen file in the data folder's recently-used.xbel: Qt's dialog instead.
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (isAnotherUsers(QFile::encodeName(data)))
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (!isAnotherUsers(QFile::encodeName(config))) return;
  const auto home = paths::password_home(0);
  std::filesystem::path place = paths::private_user_folder();
  if (home)
    place = *home / ".config";
  else if (!paths::ready_private_folder(place).ok())
    // Somebody else's folder in its place: the history is kept nowhere,
    // as nothing can be made below a device.
    place = "/dev/null";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QFile::decodeName(QByteArray::fromStdString(place.native())));
}

void keepDesktopBusOutOfOtherUsersHome() {
  if (!isAnotherUsers(qgetenv("HOME"))) return;
  if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
    // An address no transport answers: every connection to the session bus
    // fails at once and quietly, and nothing is launched.
    if (!ownRuntimeBusExists()) qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArrayLiteral("disabled:"));
    return;
  }
  // A given address is tried entry by entry; an autolaunch one starts
  // dbus-launch just as no address would, so only the others stay.
  const QList<QByteArray> entries = qgetenv("DBUS_SESSION_BUS_ADDRESS").split(';');
  QList<QByteArray> kept;
  for (const QByteArray& entry : entries)
    if (!entry.trimmed().startsWith("autolaunch:")) kept.append(entry);
  if (kept.size() == entries.size()) return;
  qputenv("DBUS_SESSION_BUS_ADDRESS",
          kept.isEmpty() ? QByteArrayLiteral("disabled:") : kept.join(';'));
}

}  // namespace tamsel::app::platform
