#pragma once

// Installing a release in place. This build is not a "Tamsel.app" bundle, so
// an install always stops, before anything is downloaded, at
// unsupportedRuntime. The pieces an in-place install is made of (file names,
// the replacement script and the reader of the disk-image tool's output) are
// kept here.

#include <QByteArray>
#include <QString>
#include <optional>

#include "Support/UpdateFeed.h"

namespace tamsel::app {

enum class UpdateInstallError {
  downloadFailed,
  launchFailed,
  missingDownload,
  missingMountedApp,
  mountFailed,
  unsupportedArchive,
  unsupportedRuntime,
};

namespace UpdateInstaller {

// The user's sentence for an installer failure, in the stored language.
QString userMessage(UpdateInstallError error);

// The running bundle: `executableBundlePath` when its last component is
// exactly "Tamsel.app", else absent.
std::optional<QString> currentAppBundleURL(const QString& bundlePath);
// The bundle this program runs from; absent for every build that is not a
// "Tamsel.app" bundle.
std::optional<QString> currentAppBundleURL();

// Runs the steps in order up to the first that fails. Returns the failure;
// this build never gets past the runtime check.
UpdateInstallError install(const LatestRelease& release,
                           const std::optional<QString>& appBundlePath);

// "TamselUpdate-" and a new upper-case UUID.
QString temporaryFolderName();
// "Tamsel-<version>.dmg"; the feed's version is made safe for a file name
// first (letters, digits, ".", "-", "_" kept, anything else "_"; never "."
// nor "..").
QString downloadedImageName(const QString& version);
QString safeFileNamePart(const QString& text);
// Next to the target bundle: "Tamsel.app.updating-" and a new UUID.
QString stagingAppBundleURL(const QString& targetAppPath);

// A path quoted for the shell.
QString shellQuoted(const QString& path);
// The replacement script's text.
QString installerScriptText(const QString& tempDirectory, const QString& mountPoint,
                            const QString& sourceApp, const QString& targetApp,
                            const QString& stagingApp, qint64 processID);
struct ScriptResult {
  std::optional<QString> path;
  QString error;
};
// Writes "install-tamsel-update.sh" into `tempDirectory` with mode 0700.
ScriptResult writeInstallerScript(const QString& tempDirectory, const QString& mountPoint,
                                  const QString& sourceApp, const QString& targetApp,
                                  const QString& stagingApp, qint64 processID);

// The mount point named by the disk-image tool's XML property list: the first
// of its "system-entities" with a text "mount-point". mountFailed when the
// list has none.
struct MountResult {
  std::optional<QString> mountPoint;
  std::optional<UpdateInstallError> error;
  QString readError;  // the reader's own message when the list is unreadable
};
MountResult mountPointFromPlist(const QByteArray& plist);

}  // namespace UpdateInstaller

}  // namespace tamsel::app
