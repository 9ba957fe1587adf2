#include "App/UpdateChecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "Platform/Alert.h"
#include "Support/L10n.h"
#include "Support/UpdateInstaller.h"

namespace tamsel::app {

UpdateChecker::UpdateChecker(const BundleInfo& bundle, platform::Alert& alert,
                             std::function<void(const QUrl&)> openURL, QObject* parent)
    : QObject(parent),
      bundle_(bundle),
      alert_(alert),
      openURL_(std::move(openURL)),
      network_(new QNetworkAccessManager(this)) {}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::checkForUpdates(std::function<void()> done) {
  const std::optional<QUrl> feed = AppVersion::updateCheckURL(bundle_);
  const AppLanguage language = L10n::language();
  if (!feed) {
    showAlert(L10n::text(QStringLiteral("Update Check Not Configured"), language),
              L10n::text(QStringLiteral("Tamsel does not have an update feed configured yet."),
                         language));
    if (done) done();
    return;
  }
  QNetworkRequest request(*feed);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
  request.setTransferTimeout(requestTimeoutMilliseconds);
  request.setRawHeader("Accept", "application/json");
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, feed = *feed, done, language] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.isValid() ? status.toInt() : 0;
    const QByteArray body = reply->readAll();
    std::optional<LatestRelease> release;
    if (reply->error() == QNetworkReply::NoError && code >= 200 && code <= 299)
      release = LatestRelease::parse(body, feed).release;
    if (release) {
      report(*release);
    } else {
      showAlert(
          L10n::text(QStringLiteral("Could Not Check for Updates"), language),
          L10n::text(
              QStringLiteral("Tamsel could not reach the update service. Please try again later."),
              language));
    }
    if (done) done();
  });
}

void UpdateChecker::report(const LatestRelease& release) {
  const QString running = AppVersion::shortVersion(bundle_);
  const AppLanguage language = L10n::language();
  if (UpdateVersions::compareVersions(running, release.version) >= 0) {
    showAlert(L10n::text(QStringLiteral("Tamsel Is Up to Date"), language),
              L10n::text(QStringLiteral("You are using Tamsel %@."), language)
                  .replace(QStringLiteral("%@"), AppVersion::displayString(bundle_)));
    return;
  }
  QString message =
      L10n::text(QStringLiteral("Tamsel %@ is available. You are using %@."), language);
  const qsizetype first = message.indexOf(QStringLiteral("%@"));
  if (first >= 0) message.replace(first, 2, release.version);
  const qsizetype second = message.indexOf(QStringLiteral("%@"), first + release.version.size());
  if (second >= 0) message.replace(second, 2, AppVersion::displayString(bundle_));
  if (release.notes) message += QStringLiteral("\n\n") + *release.notes;

  const QString title = L10n::text(QStringLiteral("Update Available"), language);
  if (release.downloadURL) {
    const int answer = alert_.show(title, message,
                                   {L10n::text(QStringLiteral("Install Update"), language),
                                    L10n::text(QStringLiteral("Open Download Page"), language),
                                    L10n::text(QStringLiteral("Close"), language)});
    if (answer == 0) {
      // Started after the alert is gone, as its own step.
      QMetaObject::invokeMethod(
          this, [this, release] { install(release); }, Qt::QueuedConnection);
    } else if (answer == 1) {
      openPage(release.pageURL);
    }
    return;
  }
  if (alert_.show(title, message,
                  {L10n::text(QStringLiteral("Open"), language),
                   L10n::text(QStringLiteral("Close"), language)}) == 0)
    openPage(release.pageURL);
}

void UpdateChecker::openPage(const QUrl& url) {
  // The page link comes from the feed: only a secure web page is opened.
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return;
  if (openURL_) openURL_(url);
}

bool UpdateChecker::confirmInstall(const LatestRelease& release) {
  const AppLanguage language = L10n::language();
  const QString message =
      L10n::text(QStringLiteral("Tamsel will download %@, quit, install the update, and reopen."),
                 language)
          .replace(QStringLiteral("%@"), QStringLiteral("Tamsel ") + release.version);
  return alert_.show(L10n::text(QStringLiteral("Install Update"), language), message,
                     {L10n::text(QStringLiteral("Install Update"), language),
                      L10n::text(QStringLiteral("Close"), language)}) == 0;
}

void UpdateChecker::install(const LatestRelease& release) {
  if (!confirmInstall(release)) return;
  const AppLanguage language = L10n::language();
  const UpdateInstallError error =
      UpdateInstaller::install(release, UpdateInstaller::currentAppBundleURL());
  showAlert(L10n::text(QStringLiteral("Could Not Install Update"), language),
            L10n::text(QStringLiteral("Tamsel could not install the update. %@"), language)
                .replace(QStringLiteral("%@"), UpdateInstaller::userMessage(error)));
}

void UpdateChecker::showAlert(const QString& title, const QString& message) {
  alert_.show(title, message, {L10n::text(QStringLiteral("Close"), L10n::language())});
}

}  // namespace tamsel::app
