#include "Views/SessionList/SessionEmptyStateView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/SessionList/SessionListPane.h"
#include "Views/SessionList/SessionListStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Style/ViewStyle.h"
#include "Views/Shared/Widgets/EmptyLibraryNotice.h"

namespace tamsel::app {

namespace {

// A word-wrapped message no wider than its maximum width, centred in wider
// room. A layout asks a label's height for the whole row's width; the label
// answers for the width it will really get, so no line is cut.
class CentredMessageLabel final : public QLabel {
 public:
  explicit CentredMessageLabel(QWidget* parent) : QLabel(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  int heightForWidth(int width) const override {
    return QLabel::heightForWidth(std::min(width, maximumWidth()));
  }
  QSize sizeHint() const override {
    const int width = std::min(maximumWidth(), QLabel::sizeHint().width() * 2);
    return {width, heightForWidth(width)};
  }
};

}  // namespace

SessionEmptyStateView::SessionEmptyStateView(std::function<void()> onRefresh,
                                             std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent),
      onRefresh_(std::move(onRefresh)),
      onOpenSettings_(std::move(onOpenSettings)),
      image_(new QLabel(this)),
      title_(new QLabel(this)),
      message_(new CentredMessageLabel(this)),
      refresh_(new QPushButton(this)),
      sources_(new QPushButton(this)) {
  setObjectName(QStringLiteral("session-empty-state"));
  image_->setAlignment(Qt::AlignCenter);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  title_->setObjectName(QStringLiteral("session-empty-state-title"));
  // An action that empties the list leaves the keyboard here, in the list's
  // place, rather than on another pane; no Tab stop of its own.
  title_->setFocusPolicy(Qt::ClickFocus);
  style::showFocusRing(title_);
  QFont headline = title_->font();
  headline.setBold(true);
  title_->setFont(headline);
  message_->setTextFormat(Qt::PlainText);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setMaximumWidth(320);
  setTextColor(message_, secondaryTextColor(palette()));
  refresh_->setObjectName(QStringLiteral("session-empty-state-refresh"));
  refresh_->setIcon(platform::symbolIcon(u"arrow.triangle.2.circlepath"));
  refresh_->setDefault(true);  // the prominent, filled button
  sources_->setObjectName(QStringLiteral("session-empty-state-sources"));
  sources_->setIcon(platform::symbolIcon(u"folder.badge.gearshape"));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(5);
  texts->addWidget(title_);
  // No alignment: the layout gives the message the row's width up to its
  // maximum, centred, and the height for that width.
  texts->addWidget(message_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  buttons->addWidget(refresh_);
  buttons->addWidget(sources_);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(14);
  layout->addWidget(image_);
  layout->addLayout(texts);
  layout->addLayout(buttons);

  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (onRefresh_) onRefresh_();
  });
  connect(sources_, &QPushButton::clicked, this, [this] {
    if (onOpenSettings_) onOpenSettings_();
  });
  update(false, false, AppLanguage::system);
}

void SessionEmptyStateView::setCallbacks(std::function<void()> onRefresh,
                                         std::function<void()> onOpenSettings) {
  onRefresh_ = std::move(onRefresh);
  onOpenSettings_ = std::move(onOpenSettings);
}

void SessionEmptyStateView::update(bool isSearchingGlobally, bool hasError, AppLanguage language,
                                   const QStringList& searchedLocations, bool noIndexYet,
                                   EmptyListScope scope) {
  SessionEmptyStateForm form =
      sessionEmptyStateForm(hasError, isSearchingGlobally, language, scope);
  // Where a part of the library is empty, the library is not.
  const bool library = scope == EmptyListScope::library;
  if (library && !hasError && noIndexYet) {
    form.title = noIndexTitle(language);
    form.message = noIndexNotice(language);
  } else if (library && !hasError && !isSearchingGlobally && !searchedLocations.isEmpty()) {
    form.title = emptyLibraryTitle(language);
    form.message = emptyLibraryNotice(searchedLocations, language);
  }
  const QColor color = form.imageColor == SessionEmptyStateForm::ImageColor::orange
                           ? orangeColor()
                           : secondaryTextColor(palette());
  image_->setPixmap(tintedSymbol(form.systemImage, 34, color, image_->devicePixelRatioF()));
  image_->setProperty("systemImage", form.systemImage);
  title_->setText(form.title);
  message_->setText(form.message);
  a11y::setName(title_, a11y::spokenLine({form.title, form.message}));
  refresh_->setText(L10n::text(QStringLiteral("Refresh Index"), language));
  sources_->setText(L10n::text(QStringLiteral("Sources"), language));
}

SessionListSkeletonView::SessionListSkeletonView(QWidget* parent)
    : QWidget(parent), note_(new QLabel(this)) {
  setObjectName(QStringLiteral("session-list-skeleton"));
  note_->setObjectName(QStringLiteral("session-list-skeleton-note"));
  note_->setTextFormat(Qt::PlainText);
  note_->setFont(sessionListCaptionFont(font()));
  setTextColor(note_, secondaryTextColor(palette()));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->addWidget(note_, 0, Qt::AlignHCenter | Qt::AlignTop);
  layout->addStretch(1);
  setLanguage(AppLanguage::system);
}

void SessionListSkeletonView::setLanguage(AppLanguage language) {
  note_->setText(L10n::text(QStringLiteral("Filtering sessions..."), language));
}

void SessionListSkeletonView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor bar = palette().color(QPalette::WindowText);
  bar.setAlpha(28);  // the palest foreground level
  painter.setPen(Qt::NoPen);
  painter.setBrush(bar);
  const auto drawBar = [&painter](int x, int y, const SkeletonBar& size) {
    painter.drawRoundedRect(QRectF(x, y, size.width, size.height), 4, 4);
  };
  const int left = 16;
  const int right = width() - 16;
  // The rows start under the note, so it stays readable.
  int y = note_->geometry().bottom() + 4;
  for (int i = 0; i < kSkeletonRowCount; ++i) {
    const SkeletonRow row = skeletonRow(i);
    y += 8;
    drawBar(left, y, row.title);
    drawBar(right - row.time.width, y + (row.title.height - row.time.height) / 2, row.time);
    y += row.title.height + 8;
    drawBar(left, y, row.summary);
    y += row.summary.height + 8;
    drawBar(left, y, row.detail);
    y += row.detail.height + 8;
    int x = left;
    for (const SkeletonBar& item : row.metadata) {
      drawBar(x, y, item);
      x += item.width + 12;
    }
    y += row.metadata[0].height + 8;
    // The divider between list rows.
    painter.fillRect(QRect(left, y, right - left, 1), bar);
    y += 1;
  }
}

}  // namespace tamsel::app
