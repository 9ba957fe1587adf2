#include "App/MainWindow.h"

#include <QAction>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

#include "App/AppMenus.h"
#include "App/AppSmokeRunner.h"
#include "App/TamselApp.h"
#include "App/UpdateChecker.h"
#include "Platform/Qt/DesktopPlatformServices.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Widgets/IndexNoticeLabel.h"
#include "Views/Shared/Widgets/SettingsNoticeLabel.h"

namespace tamsel::app {

namespace {

// Before the window manager has framed a window its frame is unknown: a
// title bar and thin borders, reckoned generously so the first guess fits.
constexpr QMargins guessedFrame(8, 40, 8, 8);

}  // namespace

MainWindow::MainWindow(TamselApp& app, int slot, QWidget* parent)
    : QMainWindow(parent),
      app_(app),
      slot_(slot),
      contentView_(std::make_unique<ContentView>(app.store(), app.preferences(),
                                                 WindowValues(app.preferences(), slot),
                                                 app.executor(), app.clock())) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName(QStringLiteral("main"));
  setWindowTitle(QStringLiteral("Tamsel"));
  setMinimumSize(minimumWindowWidth, minimumWindowHeight);
  contentWidget_ = new ContentViewWidget(*contentView_, app.clock(), this);
  setCentralWidget(contentWidget_);
  buildMenus();
  // Told where the user looks, whatever the route: the settings file that
  // cannot be written, the index waiting for another refresh. The bar is
  // there only while it has something to say.
  auto* notice = new SettingsNoticeLabel(app.preferences(), this);
  auto* indexNotice = new IndexNoticeLabel(app.store(), app.preferences(), this);
  statusBar()->addWidget(indexNotice, 1);
  statusBar()->addWidget(notice, 1);
  statusBar()->setSizeGripEnabled(false);
  const auto showBar = [this, notice, indexNotice] {
    notice->setVisible(!notice->text().isEmpty());
    indexNotice->setVisible(!indexNotice->text().isEmpty());
    statusBar()->setVisible(!notice->text().isEmpty() || !indexNotice->text().isEmpty());
  };
  showBar();
  connect(notice, &SettingsNoticeLabel::shownChanged, this, showBar);
  connect(indexNotice, &IndexNoticeLabel::shownChanged, this, showBar);
  connect(contentView_.get(), &ContentView::settingsRequested, &app_, &TamselApp::showSettings);
}

MainWindow::~MainWindow() {
  // The widgets read the view while they go; they go first.
  delete takeCentralWidget();
}

void MainWindow::buildMenus() {
  QMenu* file = menuBar()->addMenu(QString());
  QAction* newWindow = file->addAction(QString());
  newWindow->setObjectName(QStringLiteral("new-window"));
  newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(newWindow, &QAction::triggered, &app_, [this] { app_.openWindow(); });
  QAction* settings = file->addAction(QString());
  settings->setObjectName(QStringLiteral("settings"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setMenuRole(QAction::PreferencesRole);
  connect(settings, &QAction::triggered, &app_, &TamselApp::showSettings);
  file->addSeparator();
  QAction* close = file->addAction(QString());
  close->setObjectName(QStringLiteral("close-window"));
  close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(close, &QAction::triggered, this, &QWidget::close);
  QAction* quit = file->addAction(QString());
  quit->setObjectName(QStringLiteral("quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, &app_, &TamselApp::quit);
  const auto retranslateFile = [this, file, newWindow, settings, close, quit] {
    const AppLanguage language = app_.language();
    file->setTitle(L10n::text(QStringLiteral("&File"), language));
    newWindow->setText(L10n::text(QStringLiteral("New Window"), language));
    settings->setText(L10n::text(QStringLiteral("Settings…"), language));
    close->setText(L10n::text(QStringLiteral("Close Window"), language));
    quit->setText(L10n::text(QStringLiteral("Quit"), language));
    // Where the window is too narrow for every menu (a large font at twice
    // the scale) Qt's "»" holds the rest: named, as an unnamed button was
    // read as nothing.
    if (auto* more = menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"))) {
      a11y::setName(more, L10n::text(QStringLiteral("More"), language));
      more->setToolTip(L10n::text(QStringLiteral("More"), language));
    }
  };
  retranslateFile();
  connect(&app_.preferences(), &Preferences::changed, file, [retranslateFile](const QString& key) {
    if (key == PreferenceKeys::appLanguage) retranslateFile();
  });

  menuServices_ = platform::desktopPlatformServices(this);
  AppMenus::Actions actions;
  actions.openSettings = [this] { app_.showSettings(); };
  actions.checkForUpdates = [this] {
    // Each check answers in its own alerts; the checker goes with its last one.
    auto* checker = new UpdateChecker(
        BundleInfo::main(), *menuServices_.alert,
        [](const QUrl& url) { QDesktopServices::openUrl(url); }, this);
    checker->checkForUpdates([checker] { checker->deleteLater(); });
  };
  menus_ = new AppMenus(*menuBar(), app_.store(), app_.preferences(), app_.focusedValues(),
                        *menuServices_.clipboard, *menuServices_.workspace, std::move(actions));

  // F10 opens the first menu, as on other desktops; the arrows go on from
  // there. Alt with each menu's underlined letter opens that one.
  auto* openMenuBar = new QAction(this);
  openMenuBar->setObjectName(QStringLiteral("open-menu-bar"));
  openMenuBar->setShortcut(QKeySequence(Qt::Key_F10));
  openMenuBar->setShortcutContext(Qt::WindowShortcut);
  addAction(openMenuBar);
  connect(openMenuBar, &QAction::triggered, this, [this] {
    const QList<QAction*> entries = menuBar()->actions();
    if (entries.isEmpty()) return;
    menuBar()->setActiveAction(entries.first());
    // Open on its first item, as Alt and the letter open a menu: the
    // keyboard, and a reader, are on an item at once.
    QMenu* menu = entries.first()->menu();
    if (!menu || !menu->isVisible()) return;
    for (QAction* item : menu->actions())
      if (!item->isSeparator() && item->isEnabled() && item->isVisible()) {
        menu->setActiveAction(item);
        break;
      }
  });
}

void MainWindow::fitToScreen() {
  QScreen* screen = this->screen();
  if (!screen || isMaximized() || isFullScreen()) return;
  const QRect available = screen->availableGeometry();
  QMargins frame = frameMargins(*this);
  if (frame.isNull()) frame = guessedFrame;
  const QSize room = available.size().shrunkBy(frame);
  setMinimumSize(QSize(minimumWindowWidth, minimumWindowHeight).boundedTo(room));
  const QSize size = (isVisible() ? this->size()
                                  : QSize(preferredWindowWidth, preferredWindowHeight)
                                        .expandedTo(contentWidget_->sizeHint()))
                         .boundedTo(room)
                         .expandedTo(minimumSize());
  if (size != this->size()) resize(size);
  if (!isVisible()) return;
  // Where the window manager put the frame, moved wholly onto the area.
  QRect placed(frameGeometry().topLeft(), size.grownBy(frame));
  placed.moveLeft(
      std::clamp(placed.left(), available.left(), available.right() + 1 - placed.width()));
  placed.moveTop(
      std::clamp(placed.top(), available.top(), available.bottom() + 1 - placed.height()));
  if (placed.topLeft() != frameGeometry().topLeft()) move(placed.topLeft());
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The first exposure comes after the window manager has framed the window:
  // its real frame is known now, and the guess is put right.
  if (watched == windowHandle() && event->type() == QEvent::Expose && !framed_ &&
      windowHandle()->isExposed()) {
    framed_ = true;
    windowHandle()->removeEventFilter(this);
    fitToScreen();
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  if (windowHandle()) windowHandle()->installEventFilter(this);
  // The window's content appeared: the smoke test's third chance, then the
  // window's first load.
  AppSmokeRunner::runIfRequested();
  contentView_->runFirstTask();
}

}  // namespace tamsel::app
