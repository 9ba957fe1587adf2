#include "Views/Onboarding/OnboardingView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Layout/ScreenRoom.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

struct RowText {
  const char16_t* symbol;
  const char* title;
  const char* message;
};

constexpr RowText rowTexts[] = {
    {u"folder.badge.gearshape", "Default locations",
     "Tamsel checks known local folders for Claude Code, Codex, Cursor, OpenCode, Amp, Factory, "
     "and Pi Agent."},
    {u"plus.rectangle.on.folder", "Custom locations",
     "Use Settings when your history lives somewhere else or on an external drive."},
    {u"externaldrive.badge.checkmark", "Local index",
     "The searchable index is stored by Tamsel and can be rebuilt at any time."},
};

}  // namespace

OnboardingRow::OnboardingRow(const QString& systemImage, QWidget* parent)
    : QWidget(parent), title_(plainLabel()), message_(plainLabel()) {
  setObjectName(QStringLiteral("onboarding-row"));
  auto* icon = new QLabel;
  style::showSymbol(icon, systemImage, 20, [this] { return style::secondary(this); });
  icon->setFixedWidth(24);
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title_->setFont(style::headline(this));
  message_->setWordWrap(true);
  message_->setFont(style::scaled(this, 0.95));
  style::setTextColor(message_, style::secondary(this));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(title_);
  texts->addWidget(message_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addLayout(texts, 1);
}

void OnboardingRow::setSheetWidth(int width) {
  // A fixed text width makes the wrapped height exact, so the sheet is no
  // taller than its content.
  message_->setFixedWidth(width - 2 * 28 - 24 - 12);
}

void OnboardingRow::setTexts(const QString& title, const QString& message) {
  title_->setText(title);
  message_->setText(message);
}

OnboardingView::OnboardingView(std::function<void()> onStart, std::function<void()> onOpenSettings,
                               AppLanguage language, QWidget* parent)
    : QWidget(parent),
      onStart_(std::move(onStart)),
      onOpenSettings_(std::move(onOpenSettings)),
      title_(plainLabel()),
      subtitle_(plainLabel()),
      startButton_(new QPushButton(platform::symbolIcon(u"arrow.triangle.2.circlepath"), {})),
      settingsButton_(new QPushButton(platform::symbolIcon(u"gearshape"), {})) {
  setObjectName(QStringLiteral("onboarding-view"));

  auto* symbol = new QLabel;
  style::showSymbol(symbol, u"lock.shield", 34,
                    [] { return style::legible(style::blue(), QApplication::palette()); });
  symbol->setFixedWidth(44);
  symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  title_->setFont(style::scaled(this, 1.45, QFont::Bold));
  title_->setWordWrap(true);
  subtitle_->setWordWrap(true);
  style::setTextColor(subtitle_, style::secondary(this));
  auto* headerTexts = new QVBoxLayout;
  headerTexts->setSpacing(6);
  headerTexts->addWidget(title_);
  headerTexts->addWidget(subtitle_);
  headerTexts->addStretch(1);
  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  header->addWidget(symbol, 0, Qt::AlignTop);
  header->addLayout(headerTexts, 1);

  auto* rows = new QVBoxLayout;
  rows->setSpacing(12);
  for (int i = 0; i < 3; ++i) {
    rows_[i] = new OnboardingRow(QString::fromUtf16(rowTexts[i].symbol));
    rows->addWidget(rows_[i]);
  }

  // Neither button is the sheet's default and Escape leaves it open; Return
  // and Enter press the button that has the keyboard, as Space does.
  startButton_->setObjectName(QStringLiteral("onboarding-start"));
  settingsButton_->setObjectName(QStringLiteral("onboarding-open-settings"));
  for (QPushButton* button : {startButton_, settingsButton_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
    button->installEventFilter(this);
  }
  style::makeProminent(startButton_, u"arrow.triangle.2.circlepath");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(settingsButton_);
  buttons->addStretch();
  buttons->addWidget(startButton_);

  // The texts scroll above the buttons where the screen is lower than they
  // need (a large desktop scale on a laptop); the buttons stay in sight.
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("onboarding-texts"));
  auto* bodyLayout = new QVBoxLayout(body_);
  // The scroll bar, when the texts scroll, stands in the right margin.
  const int bar = std::min(28, style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  bodyLayout->setContentsMargins(28, 28, 28 - bar, 0);
  bodyLayout->setSpacing(22);
  bodyLayout->addLayout(header);
  bodyLayout->addLayout(rows);
  texts_ = new ScreenBoundScroll(body_);
  texts_->setObjectName(QStringLiteral("onboarding-scroll"));
  texts_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  buttons->setContentsMargins(28, 0, 28, 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 28);
  layout->setSpacing(22);
  layout->addWidget(texts_, 1);
  layout->addLayout(buttons);

  connect(startButton_, &QPushButton::clicked, this, [this] {
    if (onStart_) onStart_();
  });
  connect(settingsButton_, &QPushButton::clicked, this, [this] {
    if (onOpenSettings_) onOpenSettings_();
  });
  setLanguage(language);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress &&
      (watched == startButton_ || watched == settingsButton_)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        modifiers == Qt::NoModifier && !key->isAutoRepeat()) {
      static_cast<QPushButton*>(watched)->click();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The sheet opens on its way on, "Start Indexing", so Return starts the
// index; Tab reaches "Open Settings".
void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  startButton_->setFocus(Qt::ActiveWindowFocusReason);
}

void OnboardingView::setLanguage(AppLanguage language) {
  title_->setText(L10n::text("Set Up Local History Access", language));
  subtitle_->setText(L10n::text(
      "Tamsel reads code agent history from folders on this computer and keeps the index local.",
      language));
  for (int i = 0; i < 3; ++i)
    rows_[i]->setTexts(L10n::text(rowTexts[i].title, language),
                       L10n::text(rowTexts[i].message, language));
  startButton_->setText(L10n::text("Start Indexing", language));
  settingsButton_->setText(L10n::text("Open Settings", language));
  // The sheet is as wide as it is meant to be and as tall as its texts
  // need at that width, in any language, where the screen has the room; no
  // larger than the screen less a window frame, its texts wrapping narrower
  // and scrolling above the buttons.
  const QSize room = windowRoom(parentWidget() ? parentWidget() : this);
  const int width = room.isValid() ? std::min(sheetWidth, room.width()) : sheetWidth;
  setFixedWidth(width);
  title_->setFixedWidth(width - 2 * 28 - 44 - 14);
  subtitle_->setFixedWidth(width - 2 * 28 - 44 - 14);
  for (OnboardingRow* row : rows_) row->setSheetWidth(width);
  body_->layout()->invalidate();
  const QMargins margins = layout()->contentsMargins();
  texts_->setAround(QSize(0, layout()->spacing() + layout()->itemAt(1)->sizeHint().height() +
                                 margins.top() + margins.bottom()));
  layout()->invalidate();
  setMinimumHeight(layout()->totalSizeHint().height());
}

}  // namespace tamsel::app
