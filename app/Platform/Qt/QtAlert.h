#pragma once

// Alerts as QMessageBox, modal over the window that asks.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Platform/Alert.h"

namespace tamsel::app::platform {

class QtAlert final : public Alert {
 public:
  // Alerts are modal over `parent`, or over the whole app when it is null or
  // has gone.
  explicit QtAlert(QWidget* parent = nullptr) : parent_(parent) {}

  int show(const QString& title, const QString& message, const QStringList& buttons) override;

  // The message box show() runs: `title` as its text, `message` as its
  // informative text, both plain text; the buttons in the order given, the
  // first the default, the last the one Escape takes. A button's index is its
  // "buttonIndex" property.
  // The width a window needs for the whole of `title` in its title bar,
  // set in a bold `font`, beside the bar's icon and buttons.
  static int titleRoom(const QString& title, const QFont& font);

  static std::unique_ptr<QMessageBox> makeMessageBox(QWidget* parent, const QString& title,
                                                     const QString& message,
                                                     const QStringList& buttons);

 private:
  QPointer<QWidget> parent_;
};

}  // namespace tamsel::app::platform
