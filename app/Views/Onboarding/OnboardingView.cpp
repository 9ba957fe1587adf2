#include "Views/Onboarding/OnboardingView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Support/L10n.h"

namespace tamsel::app {

OnboardingView::OnboardingView(std::function<void()> onStart, std::function<void()> onOpenSettings,
                               AppLanguage language, QWidget* parent)
    : QWidget(parent),
      onStart_(std::move(onStart)),
      onOpenSettings_(std::move(onOpenSettings)),
      title_(new QLabel(this)),
      body_(new QLabel(this)),
      startButton_(new QPushButton(this)),
      settingsButton_(new QPushButton(this)) {
  setObjectName(QStringLiteral("onboarding-view"));
  QFont titleFont = title_->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  body_->setWordWrap(true);
  startButton_->setObjectName(QStringLiteral("onboarding-start"));
  startButton_->setDefault(true);
  settingsButton_->setObjectName(QStringLiteral("onboarding-open-settings"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(settingsButton_);
  buttons->addWidget(startButton_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 24, 28, 20);
  layout->setSpacing(14);
  layout->addWidget(title_);
  layout->addWidget(body_);
  layout->addStretch();
  layout->addLayout(buttons);

  connect(startButton_, &QPushButton::clicked, this, [this] {
    if (onStart_) onStart_();
  });
  connect(settingsButton_, &QPushButton::clicked, this, [this] {
    if (onOpenSettings_) onOpenSettings_();
  });
  setLanguage(language);
}

void OnboardingView::setLanguage(AppLanguage language) {
  title_->setText(L10n::text(QStringLiteral("Welcome to Tamsel"), language));
  body_->setText(
      L10n::text(QStringLiteral("Tamsel reads code agent history from folders on this Mac and "
                                "keeps the index local."),
                 language) +
      QStringLiteral("\n\n") +
      L10n::text(QStringLiteral("Tamsel checks known local folders for Codex, Claude Code, Cursor, "
                                "Amp, and OpenCode."),
                 language));
  startButton_->setText(L10n::text(QStringLiteral("Start Indexing"), language));
  settingsButton_->setText(L10n::text(QStringLiteral("Open Settings"), language));
}

}  // namespace tamsel::app
