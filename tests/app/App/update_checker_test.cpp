/*
 * Drives UpdateChecker against a fake alert, a hash-backed bundle and a one-reply HTTP server on
 * the loopback address. It checks which alert is shown for each feed outcome and which pages are
 * handed to the opener. checkForUpdates runs inside a local event loop until its completion
 * callback fires, while report and install are called directly with a hand-built LatestRelease.
 * FakeAlert records every alert, and its preset answer is the button index the checker receives.
 * The opener only appends to opened, so an empty list shows a page was refused.
 */
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "App/UpdateChecker.h"
#include "Platform/FakePlatform.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

// Answers bundle keys from an editable hash, so a test can add or remove keys between calls. A
// missing key gives nullopt rather than an empty string, which keeps "unset" distinct from
// "blank".
class MapBundle final : public BundleInfo {
 public:
  QHash<QString, QString> values;
  std::optional<QString> value(const QString& key) const override {
    if (!values.contains(key)) return std::nullopt;
    return values.value(key);
  }
};

// A one-answer HTTP server on the loopback address.
class FeedServer {
 public:
  FeedServer() { EXPECT_TRUE(server_.listen(QHostAddress::LocalHost)); }

  // Installs the single reply. readyRead accumulates bytes into request until the blank line that
  // ends the headers arrives, then writes the status line, a JSON content type, a close header and
  // an exact Content-Length, and disconnects.
  void answer(QByteArray statusLine, QByteArray body) {
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, statusLine, body] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, statusLine, body] {
        request += socket->readAll();
        // Headers may come over several reads; answering earlier would reply to a partial request
        // and leave request incomplete for the assertions.
        if (!request.contains("\r\n\r\n")) return;
        socket->write("HTTP/1.1 " + statusLine +
                      "\r\nContent-Type: application/json\r\n"
                      "Connection: close\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->disconnectFromHost();
      });
    });
  }

  QString url() const {
    // The constructor listens without a port, so the system picks one; the URL is built from
    // whatever port that turned out to be.
    return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server_.serverPort());
  }

  // Every byte received, across reads, kept so tests can check the method, path and Accept header.
  QByteArray request;

 private:
  QTcpServer server_;
};

class UpdateCheckerTest : public ::testing::Test {
 protected:
  UpdateCheckerTest() {
    // Every test starts from installed version 1.3.9; tests that need another value overwrite or
    // remove this key.
    bundle.values.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.3.9"));
  }

  // Builds a fresh checker for each call. The callback may already have fired before
  // checkForUpdates returns, so the loop only runs while finished is still false. A 10 second
  // timer caps the wait, so a callback that never comes fails the assertion instead of hanging the
  // test.
  void check() {
    UpdateChecker checker(bundle, alert, [this](const QUrl& url) { opened.append(url); });
    QEventLoop loop;
    bool finished = false;
    checker.checkForUpdates([&] {
      finished = true;
      loop.quit();
    });
    if (!finished) {
      QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
      loop.exec();
    }
    ASSERT_TRUE(finished);
  }

  ScratchPreferences preferences;
  MapBundle bundle;
  platform::FakeAlert alert;
  QList<QUrl> opened;
};

TEST_F(UpdateCheckerTest, NoFeedAddressAsksNothing) {
  // Covers an absent key (nullptr, nothing inserted) and a whitespace-only value; both must give
  // the same not-configured alert. The null case has to come first, because the blank value
  // inserted on the second pass stays in the bundle.
  for (const char* stored : {static_cast<const char*>(nullptr), " \n"}) {
    alert.shown.clear();
    if (stored) bundle.values.insert(QStringLiteral("TamselUpdateCheckURL"), QString(stored));
    check();
    ASSERT_EQ(alert.shown.size(), 1);
    EXPECT_EQ(alert.shown[0].title, QStringLiteral("Update Check Not Configured"));
    EXPECT_EQ(alert.shown[0].message,
              QStringLiteral("Tamsel does not have an update feed configured yet."));
  }
}

TEST_F(UpdateCheckerTest, FailedRepliesShowTheOneFailureAlert) {
  struct Case {
    QByteArray status;
    QByteArray body;
  };
  // Three distinct failures: a 304 with no body, a 404 whose body does name a version, and a 200
  // whose body is a JSON array rather than an object. Each must collapse into the same single
  // failure alert.
  for (const Case& c : {Case{"304 Not Modified", ""}, Case{"404 Not Found", R"({"version":"9"})"},
                        Case{"200 OK", "[]"}}) {
    // A new server per case brings a new port, and its URL overwrites the feed key left by the
    // previous iteration.
    FeedServer server;
    server.answer(c.status, c.body);
    bundle.values.insert(QStringLiteral("TamselUpdateCheckURL"), server.url());
    alert.shown.clear();
    check();
    ASSERT_EQ(alert.shown.size(), 1) << c.status.toStdString();
    EXPECT_EQ(alert.shown[0].title, QStringLiteral("Could Not Check for Updates"));
    EXPECT_EQ(alert.shown[0].message,
              QStringLiteral("Tamsel could not reach the update service. Please try again later."));
  }
}

TEST_F(UpdateCheckerTest, NewerReleaseOffersItsPageAndSendsAJsonGet) {
  FeedServer server;
  // The tag has an uppercase V prefix and the notes have surrounding spaces. The expected message
  // shows both stripped, and the build number 27 added in parentheses after 1.3.9.
  server.answer("200 OK", R"({"tag_name":"V1.4.0","notes":"  Faster search.  "})");
  bundle.values.insert(QStringLiteral("TamselUpdateCheckURL"), server.url());
  bundle.values.insert(QStringLiteral("CFBundleVersion"), QStringLiteral("27"));
  // Index into the buttons Open, Close.
  alert.answer = 0;  // "Open"
  check();
  ASSERT_EQ(alert.shown.size(), 1);
  EXPECT_EQ(alert.shown[0].title, QStringLiteral("Update Available"));
  EXPECT_EQ(
      alert.shown[0].message,
      QStringLiteral("Tamsel 1.4.0 is available. You are using 1.3.9 (27).\n\nFaster search."));
  EXPECT_EQ(alert.shown[0].buttons, (QStringList{QStringLiteral("Open"), QStringLiteral("Close")}));
  // The page is the feed itself, which is not https: it is not opened.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(server.request.startsWith("GET /feed.json "));
  EXPECT_TRUE(server.request.toLower().contains("accept: application/json"));
}

TEST_F(UpdateCheckerTest, ReportFollowsTheVersionsAndOpensOnlySecurePages) {
  // Calls report directly, bypassing the network. Each step changes only bundle keys and release
  // fields on the same checker and alert.
  UpdateChecker checker(bundle, alert, [this](const QUrl& url) { opened.append(url); });
  LatestRelease release;
  release.pageURL = QUrl(QStringLiteral("https://x.test/releases/2"));

  bundle.values.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2"));
  release.version = QStringLiteral("1.2.0");
  // 1.2 against 1.2.0 must give the up-to-date alert, so the two version strings are treated as
  // the same version.
  checker.report(release);
  ASSERT_EQ(alert.shown.size(), 1);
  EXPECT_EQ(alert.shown[0].title, QStringLiteral("Tamsel Is Up to Date"));
  EXPECT_EQ(alert.shown[0].message, QStringLiteral("You are using Tamsel 1.2."));

  // With the short version key removed, the expected message names 0.0.3 as the version in use.
  bundle.values.remove(QStringLiteral("CFBundleShortVersionString"));
  release.version = QStringLiteral("0.0.3");
  checker.report(release);
  EXPECT_EQ(alert.shown.last().message, QStringLiteral("You are using Tamsel 0.0.3."));

  // A download URL puts Install Update in front, which shifts Open Download Page to index 1.
  // Because pageURL is https, taking that button opens it.
  release.version = QStringLiteral("1.10");
  alert.answer = 1;  // "Open Download Page"
  release.downloadURL = QUrl(QStringLiteral("https://x.test/T.dmg"));
  checker.report(release);
  EXPECT_EQ(alert.shown.last().buttons,
            (QStringList{QStringLiteral("Install Update"), QStringLiteral("Open Download Page"),
                         QStringLiteral("Close")}));
  EXPECT_EQ(opened, QList<QUrl>{release.pageURL});

  // A page that is not https is refused: opened keeps only its one earlier entry even though the
  // same button is taken.
  release.pageURL = QUrl(QStringLiteral("file:///etc/passwd"));
  checker.report(release);
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(UpdateCheckerTest, InstallConfirmsThenStopsAtTheRuntime) {
  // No opener is given; install is observed only through the alerts it shows.
  UpdateChecker checker(bundle, alert, {});
  LatestRelease release;
  release.version = QStringLiteral("1.4.0");
  release.downloadURL = QUrl(QStringLiteral("https://x.test/T.dmg"));

  // Index 1 of the confirmation declines, so only the confirmation itself is recorded.
  alert.answer = 1;  // "Close"
  checker.install(release);
  ASSERT_EQ(alert.shown.size(), 1);
  EXPECT_EQ(alert.shown[0].title, QStringLiteral("Install Update"));
  EXPECT_EQ(
      alert.shown[0].message,
      QStringLiteral("Tamsel will download Tamsel 1.4.0, quit, install the update, and reopen."));

  // Accepting records the confirmation again and then a failure alert, three in all, because this
  // build's runtime cannot install.
  alert.answer = 0;
  checker.install(release);
  ASSERT_EQ(alert.shown.size(), 3);
  EXPECT_EQ(alert.shown[2].title, QStringLiteral("Could Not Install Update"));
  EXPECT_EQ(alert.shown[2].message,
            QStringLiteral("Tamsel could not install the update. This build of Tamsel cannot "
                           "install updates automatically."));
}

}  // namespace
}  // namespace tamsel::app::testing
