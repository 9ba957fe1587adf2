#pragma once

// The welcome sheet's content: where histories are read from and where the
// index lives, and two ways on, "Open Settings" and "Start Indexing". It
// keeps no state and never closes itself; each button only calls its own
// action, and the main window closes the sheet by completing onboarding.

#include <QPushButton>
#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"

class QLabel;

namespace tamsel::app {
class ScreenBoundScroll;
}

namespace tamsel::app {

// One explanatory row: a symbol, a title and a message, shown as given.
class OnboardingRow final : public QWidget {
  Q_OBJECT

 public:
  OnboardingRow(const QString& systemImage, QWidget* parent = nullptr);
  void setTexts(const QString& title, const QString& message);
  // The width of the sheet the row stands in, its texts wrapped to fit.
  void setSheetWidth(int width);

 private:
  QLabel* title_;
  QLabel* message_;
};

class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  // Where the screen has the room; narrower where it has not.
  static constexpr int sheetWidth = 520;

  OnboardingView(std::function<void()> onStart, std::function<void()> onOpenSettings,
                 AppLanguage language, QWidget* parent = nullptr);

  void setLanguage(AppLanguage language);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::function<void()> onStart_;
  std::function<void()> onOpenSettings_;
  QLabel* title_;
  QLabel* subtitle_;
  QWidget* body_ = nullptr;  // the texts above the buttons, which scroll
  ScreenBoundScroll* texts_ = nullptr;
  OnboardingRow* rows_[3];
  QPushButton* startButton_;
  QPushButton* settingsButton_;
};

}  // namespace tamsel::app
