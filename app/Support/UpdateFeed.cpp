/*
 * Turns the build's own values and a release feed's JSON into plain data, and orders version
 * strings. BuiltBundleInfo answers from values compiled into the program, and the AppVersion
 * functions read through any BundleInfo, so tests can hand in their own. LatestRelease::parse
 * takes the version from the first text among "tag_name", "version" and "name". It then looks for
 * a download link through a fixed order of keys before searching "assets", and for a page link
 * that is not itself a download. compareVersions splits each string into runs of numeric
 * characters and compares them as numbers.
 */
#include "Support/UpdateFeed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace tamsel::app {

namespace {

class BuiltBundleInfo final : public BundleInfo {
 public:
  // The "TamselUpdateCheckURL" key is answered only when the build defines
  // TAMSEL_UPDATE_CHECK_URL; without it every other key is absent.
  std::optional<QString> value(const QString& key) const override {
    if (key == QLatin1String("CFBundleShortVersionString")) return QStringLiteral(TAMSEL_VERSION);
    // Both version keys give the same text, so displayString never adds a " (build)" suffix for
    // this build.
    if (key == QLatin1String("CFBundleVersion")) return QStringLiteral(TAMSEL_VERSION);
#ifdef TAMSEL_UPDATE_CHECK_URL
    if (key == QLatin1String("TamselUpdateCheckURL"))
      return QStringLiteral(TAMSEL_UPDATE_CHECK_URL);
#endif
    return std::nullopt;
  }
};

// Only text values count; any other JSON type is as good as missing.
std::optional<QString> stringValue(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

// Absent text, empty text, or text QUrl's strict mode rejects gives no URL; a scheme is not
// required.
std::optional<QUrl> parsedURL(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QUrl url(*text, QUrl::StrictMode);
  if (!url.isValid() || text->isEmpty()) return std::nullopt;
  return url;
}

// The whole list is rejected when any entry is not an object, even if a good entry comes first;
// that is why the check runs as its own loop before the search. For example,
// [{url:"a.txt"},{browser_download_url:"b.zip"}] gives "b.zip".
std::optional<QString> releaseAssetURL(const QJsonObject& object) {
  const QJsonValue assets = object.value(QLatin1String("assets"));
  if (!assets.isArray()) return std::nullopt;
  const QJsonArray list = assets.toArray();
  for (const QJsonValue& entry : list)
    if (!entry.isObject()) return std::nullopt;
  for (const QJsonValue& entry : list) {
    const QJsonObject asset = entry.toObject();
    std::optional<QString> candidate = stringValue(asset, "browser_download_url");
    // "url" is tried only when "browser_download_url" is not text; a text "browser_download_url"
    // that is no download skips the asset without looking at its "url".
    if (!candidate) candidate = stringValue(asset, "url");
    if (LatestRelease::isDownloadURL(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

const BundleInfo& BundleInfo::main() {
  // A function-local static: built on the first call and shared by every later caller.
  static const BuiltBundleInfo info;
  return info;
}

namespace AppVersion {

std::optional<QString> bundleValue(const BundleInfo& info, const QString& key) {
  return info.value(key);
}

std::optional<QUrl> updateCheckURL(const BundleInfo& info) {
  const std::optional<QString> stored = bundleValue(info, QStringLiteral("TamselUpdateCheckURL"));
  if (!stored) return std::nullopt;
  const QString trimmed = stored->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return parsedURL(trimmed);
}

QString shortVersion(const BundleInfo& info) {
  return bundleValue(info, QStringLiteral("CFBundleShortVersionString"))
      .value_or(QString::fromLatin1(fallbackVersion));
}

// Version "1.2" with build "45" gives "1.2 (45)"; a build of "1.2" or "" gives "1.2".
QString displayString(const BundleInfo& info) {
  const QString version = shortVersion(info);
  const std::optional<QString> build = bundleValue(info, QStringLiteral("CFBundleVersion"));
  if (build && !build->isEmpty() && *build != version)
    return version + QStringLiteral(" (") + *build + QLatin1Char(')');
  return version;
}

}  // namespace AppVersion

// The text is trimmed first, then one leading "v" or "V" is removed: " v1.2 " gives "1.2", "vv1"
// gives "v1", and "v" gives an empty string that is still returned.
std::optional<QString> LatestRelease::normalizedVersion(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString version = text->trimmed();
  if (version.isEmpty()) return std::nullopt;
  if (version.startsWith(QLatin1Char('v')) || version.startsWith(QLatin1Char('V')))
    version.remove(0, 1);
  return version;
}

bool LatestRelease::isDownloadURL(const std::optional<QString>& text) {
  const std::optional<QUrl> url = parsedURL(text);
  if (!url) return false;
  const QString path = url->path();
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (dot < 0 || dot < slash) return false;
  const QString extension = path.mid(dot + 1).toLower();
  return extension == QLatin1String("dmg") || extension == QLatin1String("zip");
}

std::optional<QString> LatestRelease::normalizedOptionalText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

LatestRelease::Parsed LatestRelease::parse(const QByteArray& data, const QUrl& fallbackURL) {
  // `out` starts with no release and invalidPayload, so each early return reports that error. On
  // success the error keeps its default, and the presence of `release` is what marks success.
  Parsed out;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return out;
  const QJsonObject object = document.object();

  std::optional<QString> version;
  bool found = false;
  for (const char* key : {"tag_name", "version", "name"}) {
    const std::optional<QString> text = stringValue(object, key);
    if (!text) continue;
    // The first text value decides; an unusable one is not passed over.
    version = normalizedVersion(text);
    found = true;
    break;
  }
  if (!found || !version) return out;

  // "url" serves two roles: it is the download when its path ends in .dmg or .zip, and otherwise
  // the page.
  const std::optional<QString> link = stringValue(object, "url");
  // Text from these three keys is only parsed as a URL, not checked for a download extension,
  // unlike an asset's link or "url".
  std::optional<QString> download = stringValue(object, "download_url");
  if (!download) download = stringValue(object, "dmg_url");
  if (!download) download = stringValue(object, "asset_url");
  if (!download) download = releaseAssetURL(object);
  if (!download && isDownloadURL(link)) download = link;

  std::optional<QString> page = stringValue(object, "html_url");
  if (!page) page = stringValue(object, "page_url");
  if (!page && link && !isDownloadURL(link)) page = link;

  LatestRelease release;
  release.version = *version;
  release.downloadURL = parsedURL(download);
  const std::optional<QUrl> pageURL = parsedURL(page);
  // A page text that does not parse counts as no page; the page then falls back to the download
  // URL, then to `fallbackURL`.
  release.pageURL = pageURL ? *pageURL : release.downloadURL.value_or(fallbackURL);
  release.notes = normalizedOptionalText(stringValue(object, "notes"));
  out.release = std::move(release);
  return out;
}

namespace UpdateVersions {

// Leading and trailing "v"/"V" are stripped, then each run of numeric characters becomes one
// number, with anything else separating runs. "v1.2-rc3" gives [1, 2, 3] and "1..2" gives [1, 2],
// since empty runs are skipped. A run too long for qint64 fails toLongLong and reads as 0.
std::vector<qint64> versionParts(const QString& version) {
  qsizetype begin = 0;
  qsizetype end = version.size();
  const auto isV = [](QChar c) { return c == QLatin1Char('v') || c == QLatin1Char('V'); };
  while (begin < end && isV(version[begin])) ++begin;
  while (end > begin && isV(version[end - 1])) --end;
  std::vector<qint64> parts;
  QString piece;
  const auto flush = [&] {
    if (piece.isEmpty()) return;
    bool ok = false;
    // Only ASCII digits read; any other numeric character makes the piece 0.
    bool ascii = true;
    for (QChar c : piece)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) ascii = false;
    const qint64 value = ascii ? piece.toLongLong(&ok, 10) : 0;
    parts.push_back(ok ? value : 0);
    piece.clear();
  };
  // Walk by code point so numeric characters outside the BMP stay whole.
  const QString body = version.mid(begin, end - begin);
  for (qsizetype i = 0; i < body.size();) {
    char32_t codePoint = body[i].unicode();
    qsizetype width = 1;
    if (body[i].isHighSurrogate() && i + 1 < body.size() && body[i + 1].isLowSurrogate()) {
      codePoint = QChar::surrogateToUcs4(body[i], body[i + 1]);
      width = 2;
    }
    if (QChar::isNumber(codePoint)) {
      piece += body.mid(i, width);
    } else {
      flush();
    }
    i += width;
  }
  flush();
  return parts;
}

// Missing parts count as 0, so "1.2" equals "1.2.0". Parts compare as numbers, so "1.10" is newer
// than "1.9". The result is always -1, 0 or 1.
int compareVersions(const QString& a, const QString& b) {
  const std::vector<qint64> left = versionParts(a);
  const std::vector<qint64> right = versionParts(b);
  const size_t count = std::max(left.size(), right.size());
  for (size_t i = 0; i < count; ++i) {
    const qint64 l = i < left.size() ? left[i] : 0;
    const qint64 r = i < right.size() ? right[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

}  // namespace UpdateVersions

}  // namespace tamsel::app
