#pragma once

// One main window: its ContentView over the shared store, the widget that
// presents it, and the window commands.

#include <QMainWindow>
#include <memory>

#include "Platform/PlatformServices.h"
#include "Views/Main/ContentView.h"

namespace tamsel::app {

class AppMenus;
class ContentViewWidget;
class TamselApp;

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int minimumWindowWidth = 1120;
  static constexpr int minimumWindowHeight = 720;
  // The size a new window asks for where the screen has room for it.
  static constexpr int preferredWindowWidth = 1280;
  static constexpr int preferredWindowHeight = 800;

  // `slot` names the window's own stored values.
  MainWindow(TamselApp& app, int slot, QWidget* parent = nullptr);
  ~MainWindow() override;

  int slot() const { return slot_; }
  ContentView& contentView() const { return *contentView_; }
  ContentViewWidget* contentWidget() const { return contentWidget_; }
  AppMenus* menus() const { return menus_; }

  // Sizes the window to fit wholly within its screen's available area: the
  // preferred size or less, and a least size of 1120×720 or that area,
  // whichever is smaller. Once shown, also moves its frame onto the area.
  void fitToScreen();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void retranslate();

  TamselApp& app_;
  int slot_;
  std::unique_ptr<ContentView> contentView_;
  ContentViewWidget* contentWidget_;
  bool appeared_ = false;
  bool framed_ = false;
  platform::PlatformServices menuServices_;
  AppMenus* menus_ = nullptr;
};

}  // namespace tamsel::app
