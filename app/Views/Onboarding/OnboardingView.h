#pragma once

// The welcome sheet's content: what Tamsel does, and two ways on. It never
// closes itself; the main window closes the sheet by completing onboarding.

#include <QPushButton>
#include <QWidget>
#include <functional>

#include "Support/AppLanguage.h"

class QLabel;

namespace tamsel::app {

class OnboardingView final : public QWidget {
  Q_OBJECT

 public:
  OnboardingView(std::function<void()> onStart, std::function<void()> onOpenSettings,
                 AppLanguage language, QWidget* parent = nullptr);

  void setLanguage(AppLanguage language);

 private:
  std::function<void()> onStart_;
  std::function<void()> onOpenSettings_;
  QLabel* title_;
  QLabel* body_;
  QPushButton* startButton_;
  QPushButton* settingsButton_;
};

}  // namespace tamsel::app
