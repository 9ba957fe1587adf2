/*
 * Tests how QtWorkspace opens and reveals items. A folder is opened through the injected
 * FolderOpener, and a file is revealed. Revealing goes over D-Bus to an
 * org.freedesktop.FileManager1 service, and falls back to opening the containing folder when there
 * is no bus or no file manager answers. PrivateBus starts its own dbus-daemon, so the fake file
 * manager never reaches the desktop's session bus. waitFor pumps the event loop because the D-Bus
 * answers arrive asynchronously.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include "Platform/Qt/QtWorkspace.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Runs queued work until `done` holds or five seconds have passed.
bool waitFor(const std::function<bool()>& done) {
  // The deadline bounds the loop, and done() is checked once more afterwards so that a result
  // arriving on the last pass still counts.
  QDeadlineTimer deadline(5000);
  while (!done() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// A file manager on a private bus that notes the items it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// A bus of its own, so no test reaches the desktop the tests run on.
class PrivateBus {
 public:
  PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    // Without dbus-daemon the address stays empty and available() reports false, so the tests that
    // need a bus skip.
    if (daemon.isEmpty()) return;
    process_.start(daemon, {"--session", "--nofork", "--print-address"});
    if (!process_.waitForReadyRead(5000)) return;
    // --print-address makes the daemon write its bus address as its first output line, which is
    // what connectToBus needs.
    address_ = QString::fromUtf8(process_.readLine()).trimmed();
  }
  ~PrivateBus() {
    // Named connections stay registered in Qt until disconnectFromBus, so each one is dropped
    // before the daemon is killed.
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    process_.kill();
    process_.waitForFinished();
  }

  bool available() const { return !address_.isEmpty(); }

  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess process_;
  QString address_;
  QStringList names_;
};

class QtWorkspaceTest : public ::testing::Test {
 protected:
  QtWorkspaceTest() {
    folder = qpath(dir.mkdir("my project"));
    file = qpath(dir.write("my project/run.sh", "#!/bin/sh\n"));
  }

  // Stands in for the desktop's folder opener: it records each URL and reports success without
  // launching anything.
  QtWorkspace::FolderOpener recorder() {
    return [this](const QUrl& url) {
      opened.append(url);
      return true;
    };
  }

  tamsel::testing::TempDir dir;
  QString folder, file;
  QList<QUrl> opened;
};

TEST_F(QtWorkspaceTest, WithoutABusRevealOpensTheFolderThatHoldsTheItem) {
  // The socket path does not exist, so the connection never comes up and the workspace must take
  // its no-bus path.
  QtWorkspace workspace(QDBusConnection::connectToBus("unix:path=/nonexistent", "no-bus"),
                        recorder());
  EXPECT_TRUE(workspace.open(folder));
  EXPECT_TRUE(workspace.open(file));
  EXPECT_TRUE(workspace.reveal(folder));
  QDBusConnection::disconnectFromBus("no-bus");
  // Opening the file opens its folder, and revealing the folder opens that folder's parent, the
  // temporary directory.
  const QList<QUrl> expected = {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(folder),
                                QUrl::fromLocalFile(qpath(dir.path()))};
  EXPECT_EQ(opened, expected);
}

TEST_F(QtWorkspaceTest, RevealAsksTheFileManagerOverDBus) {
  PrivateBus bus;
  if (!bus.available()) GTEST_SKIP() << "no dbus-daemon";
  QDBusConnection service = bus.connect("file-manager");
  FakeFileManager manager;
  ASSERT_TRUE(service.registerObject("/org/freedesktop/FileManager1", &manager,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService("org.freedesktop.FileManager1"));

  QtWorkspace workspace(bus.connect("app"), recorder());
  EXPECT_TRUE(workspace.open(file));  // a file is revealed, never opened
  ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
  // The URI is fully encoded, so the space in "my project" reaches the file manager as %20.
  EXPECT_EQ(manager.shown, QStringList({QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)}));
  EXPECT_TRUE(manager.shown.first().contains("my%20project"))
      << manager.shown.first().toStdString();
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(QtWorkspaceTest, RevealFallsBackToTheFolderWhenNoFileManagerAnswers) {
  PrivateBus bus;
  if (!bus.available()) GTEST_SKIP() << "no dbus-daemon";
  QtWorkspace workspace(bus.connect("app"), recorder());
  EXPECT_TRUE(workspace.reveal(file));
  // The fallback comes only after the asynchronous bus call fails, hence the wait.
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(folder)}));
}

}  // namespace
}  // namespace tamsel::app::platform

#include "qt_workspace_test.moc"
