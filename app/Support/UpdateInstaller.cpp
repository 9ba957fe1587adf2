/*
 * Holds the pieces of an in-place update: the user's messages for failures, checks on the release
 * and the running bundle, names for the temporary and staging paths, the shell script that swaps
 * the bundle once the app has exited, and a reader of the disk-image tool's XML property list.
 * install only checks the download's extension and the bundle path before returning. The other
 * functions stand alone and share no state. PlistReader turns the XML into nested QVariant maps,
 * lists and scalars, and mountPointFromPlist then searches that tree.
 */
#include "Support/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>
#include <QVariant>
#include <QXmlStreamReader>

#include "Support/L10n.h"

namespace tamsel::app::UpdateInstaller {

namespace {

// Each call draws a new random UUID, so each folder or staging name it feeds is fresh.
QString uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A small reader for XML property lists: dict, array, string and the scalar
// types. Anything else is an error.
class PlistReader {
 public:
  explicit PlistReader(const QByteArray& data) : xml_(data) {}

  // Skips to the first start element other than "plist" and reads that one value; anything after
  // it is left unread. Input with no such element ends the loop and gets the generic message,
  // unless the XML reader has its own error.
  std::optional<QVariant> read(QString& error) {
    while (!xml_.atEnd()) {
      xml_.readNext();
      if (xml_.isStartElement()) {
        if (xml_.name() == QLatin1String("plist")) continue;
        std::optional<QVariant> value = readValue();
        // readValue can return a value while the stream has hit malformed XML inside it, so the
        // stream's error is checked too; either case falls through to the error message.
        if (!value || xml_.hasError()) break;
        return value;
      }
    }
    error = xml_.hasError() ? xml_.errorString()
                            : QStringLiteral("The data is not a readable property list.");
    return std::nullopt;
  }

 private:
  // Called with the reader on a value's start element; leaves it on its end.
  std::optional<QVariant> readValue() {
    const QString name = xml_.name().toString();
    // Children must alternate "key" then value. A non-key in key position, or a key with no value
    // after it, fails the whole read. A repeated key keeps the later value, since insert replaces.
    if (name == QLatin1String("dict")) {
      QVariantMap map;
      while (xml_.readNextStartElement()) {
        if (xml_.name() != QLatin1String("key")) return std::nullopt;
        const QString key = xml_.readElementText();
        if (!xml_.readNextStartElement()) return std::nullopt;
        std::optional<QVariant> value = readValue();
        if (!value) return std::nullopt;
        map.insert(key, *value);
      }
      return QVariant(map);
    }
    if (name == QLatin1String("array")) {
      QVariantList list;
      while (xml_.readNextStartElement()) {
        std::optional<QVariant> value = readValue();
        if (!value) return std::nullopt;
        list.append(*value);
      }
      return QVariant(list);
    }
    // "data" and "date" are kept as their raw element text, not decoded.
    if (name == QLatin1String("string") || name == QLatin1String("data") ||
        name == QLatin1String("date"))
      return QVariant(xml_.readElementText());
    // Conversions are unchecked: "abc" in an integer or real reads as 0.
    if (name == QLatin1String("integer")) return QVariant(xml_.readElementText().toLongLong());
    if (name == QLatin1String("real")) return QVariant(xml_.readElementText().toDouble());
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
      const bool value = name == QLatin1String("true");
      // Moves the reader to the element's end, as the caller's loop expects before it looks for
      // the next sibling.
      xml_.skipCurrentElement();
      return QVariant(value);
    }
    return std::nullopt;
  }

  QXmlStreamReader xml_;
};

}  // namespace

// Each sentence is looked up in the stored language by its English text. The return after the
// switch is reached only for a value outside the enum.
QString userMessage(UpdateInstallError error) {
  switch (error) {
    case UpdateInstallError::downloadFailed:
      return L10n::text(QStringLiteral("The update could not be downloaded."), L10n::language());
    case UpdateInstallError::launchFailed:
      return L10n::text(QStringLiteral("The installer could not start."), L10n::language());
    case UpdateInstallError::missingDownload:
      return L10n::text(QStringLiteral("The update feed does not include a downloadable app."),
                        L10n::language());
    case UpdateInstallError::missingMountedApp:
      return L10n::text(QStringLiteral("The downloaded update did not contain Tamsel.app."),
                        L10n::language());
    case UpdateInstallError::mountFailed:
      return L10n::text(QStringLiteral("The downloaded update could not be opened."),
                        L10n::language());
    case UpdateInstallError::unsupportedArchive:
      return L10n::text(
          QStringLiteral("Tamsel can install DMG updates automatically, but this release uses "
                         "another file type."),
          L10n::language());
    case UpdateInstallError::unsupportedRuntime:
      return L10n::text(
          QStringLiteral("This build of Tamsel cannot install updates automatically."),
          L10n::language());
  }
  return {};
}

// "/Applications/Tamsel.app" passes; "/x/Other.app" and "/x/Tamsel.app/Contents" do not.
std::optional<QString> currentAppBundleURL(const QString& bundlePath) {
  const QFileInfo info(bundlePath);
  if (info.suffix() != QLatin1String("app") || info.fileName() != QLatin1String("Tamsel.app"))
    return std::nullopt;
  return bundlePath;
}

std::optional<QString> currentAppBundleURL() {
  // A desktop build runs from a plain folder of programs, never from a bundle.
  return currentAppBundleURL(QCoreApplication::applicationDirPath());
}

// The order of the checks decides which error is reported: no URL gives missingDownload first,
// then anything but a ".dmg" path gives unsupportedArchive, and only then comes the bundle check.
// "/r/Tamsel.DMG" passes because the extension is lowercased; "/r.1/app" has no extension, because
// its dot comes before the last slash.
UpdateInstallError install(const LatestRelease& release,
                           const std::optional<QString>& appBundlePath) {
  if (!release.downloadURL) return UpdateInstallError::missingDownload;
  const QString path = release.downloadURL->path();
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const QString extension =
      dot > path.lastIndexOf(QLatin1Char('/')) ? path.mid(dot + 1).toLower() : QString();
  if (extension != QLatin1String("dmg")) return UpdateInstallError::unsupportedArchive;
  if (!appBundlePath || !currentAppBundleURL(*appBundlePath))
    return UpdateInstallError::unsupportedRuntime;
  // Downloading, mounting and replacing a bundle are not part of this build:
  // no downloaded code is ever run.
  return UpdateInstallError::unsupportedRuntime;
}

QString temporaryFolderName() { return QStringLiteral("TamselUpdate-") + uuidText(); }

// Keeps ASCII letters, digits, ".", "-" and "_", and turns every other UTF-16 unit into one "_",
// so the length is kept: "1.2 beta/3" gives "1.2_beta_3". A character outside the BMP gives "__".
// "." and ".." become "_" and "__", so the name cannot mean the current or parent folder. Empty
// input stays empty.
QString safeFileNamePart(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const bool keep = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                      (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                      c == QLatin1Char('-') || c == QLatin1Char('_');
    out += keep ? c : QLatin1Char('_');
  }
  if (out == QLatin1String(".") || out == QLatin1String("..")) out.fill(QLatin1Char('_'));
  return out;
}

QString downloadedImageName(const QString& version) {
  return QStringLiteral("Tamsel-") + safeFileNamePart(version) + QStringLiteral(".dmg");
}

// The staging bundle sits in the target's own folder, so the script's final mv renames within that
// folder.
QString stagingAppBundleURL(const QString& targetAppPath) {
  const QString parent = QFileInfo(targetAppPath).absolutePath();
  return QDir(parent).filePath(QStringLiteral("Tamsel.app.updating-") + uuidText());
}

// Each embedded quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'. Paths
// with spaces or "$" then reach the shell as one word.
QString shellQuoted(const QString& path) {
  QString inner = path;
  inner.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// The trap detaches the image and removes the staging and temporary folders on any exit, including
// a step that fails under set -e. The loop polls every 0.2 s until `processID` is gone, so the
// bundle is replaced only after the running app has quit. Then the mounted app is copied to
// staging with ditto, the old target removed, staging moved into place and opened. The process ID
// is a number, so it is not quoted.
QString installerScriptText(const QString& tempDirectory, const QString& mountPoint,
                            const QString& sourceApp, const QString& targetApp,
                            const QString& stagingApp, qint64 processID) {
  const QString mount = shellQuoted(mountPoint);
  const QString staging = shellQuoted(stagingApp);
  const QString temp = shellQuoted(tempDirectory);
  const QString source = shellQuoted(sourceApp);
  const QString target = shellQuoted(targetApp);
  const QStringList lines = {
      QStringLiteral("#!/bin/bash"),
      QStringLiteral("set -euo pipefail"),
      QString(),
      QStringLiteral("cleanup() {"),
      QStringLiteral("  /usr/bin/hdiutil detach ") + mount +
          QStringLiteral(" >/dev/null 2>&1 || true"),
      QStringLiteral("  /bin/rm -rf ") + staging,
      QStringLiteral("  /bin/rm -rf ") + temp,
      QStringLiteral("}"),
      QStringLiteral("trap cleanup EXIT"),
      QString(),
      QStringLiteral("while kill -0 ") + QString::number(processID) +
          QStringLiteral(" 2>/dev/null; do"),
      QStringLiteral("  sleep 0.2"),
      QStringLiteral("done"),
      QString(),
      QStringLiteral("/bin/rm -rf ") + staging,
      QStringLiteral("/usr/bin/ditto ") + source + QLatin1Char(' ') + staging,
      QStringLiteral("/bin/rm -rf ") + target,
      QStringLiteral("/bin/mv ") + staging + QLatin1Char(' ') + target,
      QStringLiteral("/usr/bin/open ") + target,
  };
  return lines.join(QLatin1Char('\n'));
}

ScriptResult writeInstallerScript(const QString& tempDirectory, const QString& mountPoint,
                                  const QString& sourceApp, const QString& targetApp,
                                  const QString& stagingApp, qint64 processID) {
  const QString path = QDir(tempDirectory).filePath(QStringLiteral("install-tamsel-update.sh"));
  // QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed write
  // leaves no partial script behind.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {std::nullopt, file.errorString()};
  file.write(
      installerScriptText(tempDirectory, mountPoint, sourceApp, targetApp, stagingApp, processID)
          .toUtf8());
  if (!file.commit()) return {std::nullopt, file.errorString()};
  // Permissions are set after the commit, because only then does the file exist at `path`.
  if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    return {std::nullopt, QStringLiteral("The installer script's permissions could not be set.")};
  return {path, {}};
}

// An unreadable list gives readError with no error. mountFailed comes when the root is not a dict,
// "system-entities" is not a list, any entry is not a dict, or no entry has a text "mount-point".
// Entities [{"content-hint":…},{"mount-point":"/Volumes/Tamsel"}] give "/Volumes/Tamsel"; an entry
// whose mount point is not a string is passed over.
MountResult mountPointFromPlist(const QByteArray& plist) {
  QString readError;
  const std::optional<QVariant> root = PlistReader(plist).read(readError);
  if (!root) return {std::nullopt, std::nullopt, readError};
  if (root->typeId() != QMetaType::QVariantMap)
    return {std::nullopt, UpdateInstallError::mountFailed, {}};
  const QVariant entities = root->toMap().value(QStringLiteral("system-entities"));
  if (entities.typeId() != QMetaType::QVariantList)
    return {std::nullopt, UpdateInstallError::mountFailed, {}};
  const QVariantList list = entities.toList();
  for (const QVariant& entity : list)
    if (entity.typeId() != QMetaType::QVariantMap)
      return {std::nullopt, UpdateInstallError::mountFailed, {}};
  for (const QVariant& entity : list) {
    const QVariant point = entity.toMap().value(QStringLiteral("mount-point"));
    if (point.typeId() == QMetaType::QString) return {point.toString(), std::nullopt, {}};
  }
  return {std::nullopt, UpdateInstallError::mountFailed, {}};
}

}  // namespace tamsel::app::UpdateInstaller
