#include "App/TamselApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QShortcut>
#include <QTranslator>
#include <QVBoxLayout>

#include "App/AppSmokeRunner.h"
#include "App/FocusedValues.h"
#include "App/MainWindow.h"
#include "Services/InProcessConversationService.h"
#include "Services/PreviewConversationService.h"
#include "Services/ProbeConversationService.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindowPlacement.h"
#include "Views/Shared/Widgets/Relabel.h"
#include "Views/Shared/Widgets/SettingsNoticeLabel.h"

namespace tamsel::app {

ConversationServingPtr TamselApp::makeConversationService() {
  auto preview = std::make_shared<PreviewConversationService>();
  auto probe = std::make_shared<ProbeConversationService>(preview);
  return std::make_shared<InProcessConversationService>(probe);
}

TamselApp::TamselApp()
    : TamselApp(Preferences::standard(), makeConversationService(),
                std::make_unique<platform::ThreadPoolExecutor>(),
                std::make_unique<platform::SystemClock>()) {}

TamselApp::TamselApp(std::shared_ptr<Preferences> preferences, ConversationServingPtr service,
                     std::unique_ptr<platform::Executor> executor,
                     std::unique_ptr<platform::Clock> clock)
    : preferences_(std::move(preferences)),
      executor_(std::move(executor)),
      clock_(std::move(clock)),
      focusedValues_(std::make_unique<FocusedValues>()) {
  applyLanguage();
  store_ = std::make_unique<ConversationStore>(std::move(service), *executor_, *clock_, QLocale());
  connect(preferences_.get(), &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKeys::appLanguage) applyLanguage();
  });
  AppSmokeRunner::runIfRequested();
}

TamselApp::~TamselApp() {
  for (const QPointer<MainWindow>& window : windows_) delete window.data();
  delete settingsWindow_.data();
  // Work still on the pool reads the clock and the store, which go with the
  // members below.
  executor_->waitForRunningWork();
}

bool TamselApp::finishWork(std::chrono::milliseconds atMost) {
  store_->stopWork();
  return executor_->waitForRunningWork(atMost);
}

AppLanguage TamselApp::language() const { return storedAppLanguage(*preferences_); }

void TamselApp::applyLanguage() {
  const AppLanguage chosen = language();
  QLocale::setDefault(locale(chosen));
  applyQtTranslations(chosen);
  relabelWindows(chosen);
}

void TamselApp::applyQtTranslations(AppLanguage language) {
  // Removing and installing each send the widgets a LanguageChange, so open
  // dialogs switch with the setting.
  if (qtTranslator_) {
    QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
  }
  if (languageCode(language) != u"zh") return;
  auto translator = std::make_unique<QTranslator>();
  // A missing translations package leaves Qt's texts in English.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
}

MainWindow* TamselApp::openWindow() {
  windows_.removeAll(nullptr);
  int slot = 1;
  const auto taken = [this](int s) {
    for (const QPointer<MainWindow>& w : windows_)
      if (w && w->slot() == s) return true;
    return false;
  };
  while (taken(slot)) ++slot;
  auto* window = new MainWindow(*this, slot);
  windows_.append(window);
  window->fitToScreen();
  window->show();
  return window;
}

QList<MainWindow*> TamselApp::windows() const {
  QList<MainWindow*> out;
  for (const QPointer<MainWindow>& w : windows_)
    if (w) out.append(w.data());
  return out;
}

void TamselApp::showSettings() {
  if (!settingsWindow_) {
    // A main window of its own, as assistive tools read one (a frame), not
    // a bare widget (a filler); without menus or bars it shows only the form.
    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("settings-window"));
    window->setContextMenuPolicy(Qt::NoContextMenu);
    auto* content = new QWidget(window);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SettingsView(*store_, content);
    layout->addWidget(new SettingsNoticeLabel(*preferences_, content));
    layout->addWidget(view);
    window->setCentralWidget(content);
    // Titled as every window is, by its English key: a switch of language
    // renames it with the rest (it kept "Settings" over Chinese dialogs).
    setLabel(window, QStringLiteral("Settings"), language(), "windowTitle");
    // The window has no menu bar of its own: it answers the usual closing keys itself.
    for (const QKeySequence& keys :
         {QKeySequence(QStringLiteral("Ctrl+W")), QKeySequence(Qt::Key_Escape)}) {
      auto* shortcut = new QShortcut(keys, window);
      connect(shortcut, &QShortcut::activated, window, &QWidget::close);
    }
    // What the form asks at the desktop's font; placing it keeps it on the screen.
    window->resize(view->sizeHint());
    settingsWindow_ = window;
    QWidget* anchor = QApplication::activeWindow();
    if (!qobject_cast<MainWindow*>(anchor)) anchor = focusedValues_->focusedWindow();
    if (!anchor) anchor = windows().value(0);
    placeSettingsWindow(*window, anchor);
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void TamselApp::quit() {
  store_->stopWork();
  if (settingsWindow_) settingsWindow_->close();
  for (MainWindow* window : windows()) window->close();
  QCoreApplication::quit();
}

}  // namespace tamsel::app
