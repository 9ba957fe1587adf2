/*
 * Checks the installer side of an update: which releases and bundle locations are refused and with
 * which error, the messages shown to the user, and the names of downloaded images, temporary
 * folders and staging bundles. It also checks the exact shell script that swaps in the new bundle
 * and the reading of the mount point from the disk tool's property-list output. Each test calls a
 * static UpdateInstaller function directly with fixed inputs, so nothing is downloaded, mounted or
 * launched. The script test writes into a temporary directory.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "Support/UpdateInstaller.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

// Gives every release the same version and page, so only the download link differs between cases.
LatestRelease releaseWith(std::optional<QString> download) {
  LatestRelease release;
  release.version = QStringLiteral("1.4.0");
  release.pageURL = QUrl(QStringLiteral("https://x.test/p"));
  if (download) release.downloadURL = QUrl(*download);
  return release;
}

TEST(UpdateInstaller, RefusesInStepOrderAndNeverGetsPastTheRuntime) {
  const std::optional<QString> bundle = QStringLiteral("/Applications/Tamsel.app");
  struct Case {
    std::optional<QString> download;
    std::optional<QString> bundle;
    UpdateInstallError expected;
  };
  // Refusals follow a fixed order. A missing download link comes first, then a non-DMG file
  // whatever the bundle, then the runtime. The DMG extension matches in any case, and even a DMG
  // with the expected bundle path stops at unsupportedRuntime here.
  const Case cases[] = {
      {std::nullopt, std::nullopt, UpdateInstallError::missingDownload},
      {QStringLiteral("https://x.test/T.zip"), std::nullopt,
       UpdateInstallError::unsupportedArchive},
      {QStringLiteral("https://x.test/T.zip"), bundle, UpdateInstallError::unsupportedArchive},
      {QStringLiteral("https://x.test/T.DMG"), std::nullopt,
       UpdateInstallError::unsupportedRuntime},
      {QStringLiteral("https://x.test/T.dmg"), QStringLiteral("/opt/Other.app"),
       UpdateInstallError::unsupportedRuntime},
      {QStringLiteral("https://x.test/T.dmg"), bundle, UpdateInstallError::unsupportedRuntime},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpdateInstaller::install(releaseWith(c.download), c.bundle), c.expected)
        << c.download.value_or(QStringLiteral("-")).toStdString();
  // This program is no bundle at all.
  EXPECT_FALSE(UpdateInstaller::currentAppBundleURL());
  // The bundle name must match in case: tamsel.app is refused, while Tamsel.app in any folder is
  // returned unchanged.
  EXPECT_FALSE(UpdateInstaller::currentAppBundleURL(QStringLiteral("/Applications/tamsel.app")));
  EXPECT_EQ(UpdateInstaller::currentAppBundleURL(QStringLiteral("/A/Tamsel.app")),
            QStringLiteral("/A/Tamsel.app"));
}

TEST(UpdateInstaller, UserMessages) {
  ScratchPreferences preferences;
  EXPECT_EQ(UpdateInstaller::userMessage(UpdateInstallError::unsupportedArchive),
            QStringLiteral("Tamsel can install DMG updates automatically, but this release uses "
                           "another file type."));
  EXPECT_EQ(UpdateInstaller::userMessage(UpdateInstallError::unsupportedRuntime),
            QStringLiteral("This build of Tamsel cannot install updates automatically."));
  EXPECT_EQ(UpdateInstaller::userMessage(UpdateInstallError::mountFailed),
            QStringLiteral("The downloaded update could not be opened."));
}

// Any character other than an ASCII letter, digit, dot, dash or underscore becomes one underscore.
// So "../../evil 1" loses its slashes and space but keeps its dots, and names made only of dots
// are replaced character for character.
TEST(UpdateInstaller, FileNamesFromTheFeedAreMadeSafe) {
  EXPECT_EQ(UpdateInstaller::downloadedImageName(QStringLiteral("1.4.0-beta_2")),
            QStringLiteral("Tamsel-1.4.0-beta_2.dmg"));
  EXPECT_EQ(UpdateInstaller::downloadedImageName(QStringLiteral("../../evil 1")),
            QStringLiteral("Tamsel-.._.._evil_1.dmg"));
  EXPECT_EQ(UpdateInstaller::safeFileNamePart(QStringLiteral("..")), QStringLiteral("__"));
  EXPECT_EQ(UpdateInstaller::safeFileNamePart(QStringLiteral(".")), QStringLiteral("_"));
  EXPECT_EQ(UpdateInstaller::safeFileNamePart(QStringLiteral("版本")), QStringLiteral("__"));

  // This UUID pattern is uppercase only. The folder name carries the UUID after the 13-character
  // "TamselUpdate-" prefix. The staging path's suffix starts after 26 characters and is
  // upper-cased before matching, because its case is not fixed.
  const QRegularExpression uuid(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
  const QString folder = UpdateInstaller::temporaryFolderName();
  ASSERT_TRUE(folder.startsWith(QStringLiteral("TamselUpdate-")));
  EXPECT_TRUE(uuid.match(folder.mid(13)).hasMatch()) << folder.toStdString();
  const QString staging = UpdateInstaller::stagingAppBundleURL(QStringLiteral("/Apps/Tamsel.app"));
  ASSERT_TRUE(staging.startsWith(QStringLiteral("/Apps/Tamsel.app.updating-")));
  EXPECT_TRUE(uuid.match(staging.mid(26).toUpper()).hasMatch()) << staging.toStdString();
}

TEST(UpdateInstaller, ScriptIsWrittenByteForByteWithOwnerOnlyMode) {
  tamsel::testing::TempDir dir;
  const QString temp = QString::fromStdString(dir.path().string());
  // The paths hold an apostrophe and spaces, so the expected script shows each path single-quoted,
  // with an embedded quote written as '\''.
  const QString target = QStringLiteral("/Users/o'brien/My Apps/Tamsel.app");
  const auto written = UpdateInstaller::writeInstallerScript(
      temp, QStringLiteral("/Volumes/Tamsel 1.4"), QStringLiteral("/Volumes/Tamsel 1.4/Tamsel.app"),
      target, QStringLiteral("/Users/o'brien/My Apps/Tamsel.app.updating-X"), 4242);
  ASSERT_TRUE(written.path) << written.error.toStdString();
  EXPECT_EQ(*written.path, QDir(temp).filePath(QStringLiteral("install-tamsel-update.sh")));

  QFile file(*written.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The script waits while process 4242 still exists, clears and fills the staging path from the
  // mounted bundle, removes the old bundle, moves staging into place and opens it. The EXIT trap
  // detaches the image and removes staging and the temp folder whatever the outcome, and set -e
  // stops at the first failing step. The last line has no trailing newline, and the comparison is
  // byte-exact.
  const QByteArray expected =
      "#!/bin/bash\n"
      "set -euo pipefail\n"
      "\n"
      "cleanup() {\n"
      "  /usr/bin/hdiutil detach '/Volumes/Tamsel 1.4' >/dev/null 2>&1 || true\n"
      "  /bin/rm -rf '/Users/o'\\''brien/My Apps/Tamsel.app.updating-X'\n"
      "  /bin/rm -rf '" +
      temp.toUtf8() +
      "'\n"
      "}\n"
      "trap cleanup EXIT\n"
      "\n"
      "while kill -0 4242 2>/dev/null; do\n"
      "  sleep 0.2\n"
      "done\n"
      "\n"
      "/bin/rm -rf '/Users/o'\\''brien/My Apps/Tamsel.app.updating-X'\n"
      "/usr/bin/ditto '/Volumes/Tamsel 1.4/Tamsel.app' '/Users/o'\\''brien/My "
      "Apps/Tamsel.app.updating-X'\n"
      "/bin/rm -rf '/Users/o'\\''brien/My Apps/Tamsel.app'\n"
      "/bin/mv '/Users/o'\\''brien/My Apps/Tamsel.app.updating-X' '/Users/o'\\''brien/My "
      "Apps/Tamsel.app'\n"
      "/usr/bin/open '/Users/o'\\''brien/My Apps/Tamsel.app'";
  EXPECT_EQ(file.readAll(), expected);
  // The owner must have read, write and execute rights, and group and others must have none of
  // them.
  EXPECT_TRUE(file.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  EXPECT_EQ(
      QFile::permissions(*written.path) & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
      QFile::Permissions());
}

TEST(UpdateInstaller, MountPointFromTheToolsPropertyList) {
  // Wraps a body in the property-list header and closing tag, so each case states only its
  // top-level element.
  const auto plist = [](const char* body) {
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)") +
           body + "</plist>";
  };
  // Entries are scanned in order, and the first whose mount-point is a string wins. An integer
  // mount-point is passed over, and the later /Volumes/Second is never reached.
  const auto good = UpdateInstaller::mountPointFromPlist(plist(R"(<dict>
  <key>system-entities</key>
  <array>
    <dict><key>content-hint</key><string>GUID_partition_scheme</string><key>potentially-mountable</key><false/></dict>
    <dict><key>mount-point</key><integer>3</integer></dict>
    <dict><key>dev-entry</key><string>/dev/disk4s1</string><key>mount-point</key><string>/Volumes/Tamsel 1.4</string></dict>
    <dict><key>mount-point</key><string>/Volumes/Second</string></dict>
  </array>
</dict>)"));
  EXPECT_EQ(good.mountPoint, QStringLiteral("/Volumes/Tamsel 1.4"));

  // Each body is a valid property list with no usable mount point: system-entities is missing, an
  // entry lacks mount-point, system-entities is not an array, or the top level is not a
  // dictionary.
  for (const char* body :
       {"<dict><key>other</key><array/></dict>",
        "<dict><key>system-entities</key><array><dict><key>dev-entry</key><string>/dev/disk4</"
        "string></dict></array></dict>",
        "<dict><key>system-entities</key><string>x</string></dict>",
        "<array><dict><key>mount-point</key><string>/V</string></dict></array>"}) {
    const auto result = UpdateInstaller::mountPointFromPlist(plist(body));
    EXPECT_FALSE(result.mountPoint) << body;
    EXPECT_EQ(result.error, UpdateInstallError::mountFailed) << body;
  }
  // Not a property list: the reader's own error, not a mount failure.
  const auto garbage = UpdateInstaller::mountPointFromPlist("hdiutil: attach failed");
  EXPECT_FALSE(garbage.mountPoint);
  EXPECT_FALSE(garbage.error);
  // readError carries the reader's message while error stays empty, so unreadable output can be
  // told apart from a mount that yielded no point.
  EXPECT_FALSE(garbage.readError.isEmpty());
}

}  // namespace
}  // namespace tamsel::app::testing
