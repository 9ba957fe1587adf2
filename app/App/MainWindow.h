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

  // `slot` names the window's own stored values.
  MainWindow(TamselApp& app, int slot, QWidget* parent = nullptr);
  ~MainWindow() override;

  int slot() const { return slot_; }
  ContentView& contentView() const { return *contentView_; }
  ContentViewWidget* contentWidget() const { return contentWidget_; }
  AppMenus* menus() const { return menus_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildMenus();
  void retranslate();

  TamselApp& app_;
  int slot_;
  std::unique_ptr<ContentView> contentView_;
  ContentViewWidget* contentWidget_;
  bool appeared_ = false;
  platform::PlatformServices menuServices_;
  AppMenus* menus_ = nullptr;
};

}  // namespace tamsel::app
