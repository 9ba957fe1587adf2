#pragma once

// The application: the one store over the conversation service chain, the
// main windows over it, the one settings window, the interface language and
// the focused window's values for the menus. Main thread only; needs a
// running QApplication.

#include <QList>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Executor.h"
#include "Services/ConversationServing.h"
#include "Stores/ConversationStore.h"
#include "Support/AppLanguage.h"

class QTranslator;
class QWidget;

namespace tamsel::app {

class FocusedValues;
class MainWindow;
class Preferences;
class SettingsView;

class TamselApp final : public QObject {
  Q_OBJECT

 public:
  // The running app: the user's preferences, the thread pool and the
  // system clock, over the in-process → probe → preview chain.
  TamselApp();
  // For tests: everything injected.
  TamselApp(std::shared_ptr<Preferences> preferences, ConversationServingPtr service,
            std::unique_ptr<platform::Executor> executor, std::unique_ptr<platform::Clock> clock);
  ~TamselApp() override;

  // The chain the app reads through: in-process, then the probe, then the
  // built-in preview data. Building it starts nothing.
  static ConversationServingPtr makeConversationService();

  ConversationStore& store() const { return *store_; }
  Preferences& preferences() const { return *preferences_; }
  platform::Executor& executor() const { return *executor_; }
  platform::Clock& clock() const { return *clock_; }
  FocusedValues& focusedValues() const { return *focusedValues_; }

  // The language the windows show; the locale follows it.
  AppLanguage language() const;

  // Opens a main window over the store, in the lowest free window slot.
  MainWindow* openWindow();
  QList<MainWindow*> windows() const;
  // Opens the settings window, or brings the open one to the front.
  void showSettings();
  QWidget* settingsWindow() const { return settingsWindow_; }
  // Closes every window and ends the event loop; the store's work (a
  // rebuild of the index) is told to stop, as its result will not be shown.
  void quit();
  // For the end of the app, once the event loop has returned: stops the
  // store's work and waits for the work still running at most `atMost`.
  // Answers whether all work has ended; when not, the caller ends the
  // process without waiting for it.
  bool finishWork(std::chrono::milliseconds atMost);

 private:
  void applyLanguage();
  // Qt's own texts (standard buttons, file dialogs, the text fields' context
  // menus) in the chosen language; none for English, Qt's source language.
  void applyQtTranslations(AppLanguage language);

  std::shared_ptr<Preferences> preferences_;
  std::unique_ptr<platform::Executor> executor_;
  std::unique_ptr<platform::Clock> clock_;
  std::unique_ptr<ConversationStore> store_;
  std::unique_ptr<FocusedValues> focusedValues_;
  QList<QPointer<MainWindow>> windows_;
  QPointer<QWidget> settingsWindow_;
  std::unique_ptr<QTranslator> qtTranslator_;
};

}  // namespace tamsel::app
