#pragma once

// "Check for Updates...": asks the build's release feed for the newest
// release and answers in a modal alert; a newer release can have its page
// opened or be installed (which this build refuses, with a message).

#include <QObject>
#include <QUrl>
#include <functional>

#include "Support/UpdateFeed.h"

class QNetworkAccessManager;

namespace tamsel::app {

namespace platform {
class Alert;
}

class UpdateChecker final : public QObject {
  Q_OBJECT

 public:
  // `openURL` receives https pages only.
  UpdateChecker(const BundleInfo& bundle, platform::Alert& alert,
                std::function<void(const QUrl&)> openURL, QObject* parent = nullptr);
  ~UpdateChecker() override;

  // Asks the feed and shows the answer; `done` runs after the last alert.
  void checkForUpdates(std::function<void()> done = {});
  // The answer for a parsed release, as an alert.
  void report(const LatestRelease& release);
  // Confirms, then installs; a failure shows its alert.
  void install(const LatestRelease& release);
  bool confirmInstall(const LatestRelease& release);
  void showAlert(const QString& title, const QString& message);

  static constexpr int requestTimeoutMilliseconds = 60'000;

 private:
  void openPage(const QUrl& url);

  const BundleInfo& bundle_;
  platform::Alert& alert_;
  std::function<void(const QUrl&)> openURL_;
  QNetworkAccessManager* network_;
};

}  // namespace tamsel::app
