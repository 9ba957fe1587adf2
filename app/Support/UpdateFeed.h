#pragma once

// The release feed: what the running build says about itself, one release
// as the feed describes it, and how two versions compare. Pure functions;
// the request itself and the alerts live in UpdateChecker.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace tamsel::app {

// The build's own information values ("TamselUpdateCheckURL",
// "CFBundleShortVersionString", "CFBundleVersion"). The program's values are
// fixed when it is built; tests hand in their own.
class BundleInfo {
 public:
  virtual ~BundleInfo() = default;
  // The value exactly as stored; absent when the key has no text value.
  virtual std::optional<QString> value(const QString& key) const = 0;
  // The values this program was built with; no feed address unless the build
  // names one.
  static const BundleInfo& main();
};

namespace AppVersion {

inline constexpr auto fallbackVersion = "0.0.3";

std::optional<QString> bundleValue(const BundleInfo& info, const QString& key);
// The feed address: the stored text trimmed; blank or unparsable is absent.
std::optional<QUrl> updateCheckURL(const BundleInfo& info);
// The short version, or "0.0.3" when the build has none.
QString shortVersion(const BundleInfo& info);
// The short version, followed by " (build)" when the build number is set and
// differs from it.
QString displayString(const BundleInfo& info);

}  // namespace AppVersion

enum class UpdateCheckError { invalidPayload, unexpectedResponse };

struct LatestRelease {
  QString version;
  QUrl pageURL;
  std::optional<QUrl> downloadURL;
  std::optional<QString> notes;

  struct Parsed;
  // Reads a feed document; `fallbackURL` (the feed itself) is the page when
  // the document names none. Not JSON, not an object, or no usable version:
  // invalidPayload.
  static Parsed parse(const QByteArray& data, const QUrl& fallbackURL);

  static std::optional<QString> normalizedVersion(const std::optional<QString>& text);
  static bool isDownloadURL(const std::optional<QString>& text);
  static std::optional<QString> normalizedOptionalText(const std::optional<QString>& text);
};

struct LatestRelease::Parsed {
  std::optional<LatestRelease> release;
  UpdateCheckError error = UpdateCheckError::invalidPayload;
};

namespace UpdateVersions {

std::vector<qint64> versionParts(const QString& version);
// Negative when `a` is older than `b`, 0 when the same, positive when newer.
int compareVersions(const QString& a, const QString& b);

}  // namespace UpdateVersions

}  // namespace tamsel::app
