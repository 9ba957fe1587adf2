/*
 * Opens folders and documents through one replaceable URL opener. Items are revealed by an
 * asynchronous ShowItems call on the session bus, which falls back to opening the folder that
 * holds the item when the bus is down or the call fails. The default constructor uses the session
 * bus and QDesktopServices.
 */
#include "Platform/Qt/QtWorkspace.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>

namespace tamsel::app::platform {

namespace {

const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

}  // namespace

QtWorkspace::QtWorkspace()
    : QtWorkspace(QDBusConnection::sessionBus(),
                  [](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

QtWorkspace::QtWorkspace(QDBusConnection bus, FolderOpener openFolderUrl)
    : bus_(std::move(bus)), openFolderUrl_(std::move(openFolderUrl)) {}

bool QtWorkspace::openFolder(const QString& absolutePath) {
  return openFolderUrl_(QUrl::fromLocalFile(absolutePath));
}

bool QtWorkspace::openDocument(const QString& absolutePath) {
  return openFolderUrl_(QUrl::fromLocalFile(absolutePath));
}

bool QtWorkspace::revealItem(const QString& absolutePath) {
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolutePath).absolutePath());
  // With no bus connection there is nobody to ask, so the parent folder opens at once and that
  // result is returned.
  if (!bus_.isConnected()) return openFolderUrl_(folder);

  QDBusMessage call = QDBusMessage::createMethodCall(
      kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)}
       << QString();  // no startup notification id
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
  // The lambda captures copies of the opener and the folder rather than this object. The fallback
  // therefore still runs if the workspace is gone, and the watcher deletes itself when the call
  // finishes.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [opener = openFolderUrl_, folder](QDBusPendingCallWatcher* finished) {
                     if (finished->isError()) opener(folder);
                     finished->deleteLater();
                   });
  return true;
}

}  // namespace tamsel::app::platform
