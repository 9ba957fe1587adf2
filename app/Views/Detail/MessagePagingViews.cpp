/*
 * Builds the two kinds of row that sit between message bubbles. The first is a day separator: a
 * calendar label centred between two hairline rules. The second is a paging footer: a caption
 * line, a busy bar and Load More / Load All buttons. The footer takes its whole state at once
 * through setInputs, which stores the callbacks the buttons call, rewrites the texts in the given
 * language and disables the buttons while a load runs. The footer's constructor calls setInputs
 * with empty inputs, so the texts and button states are set before the view is first shown.
 */
#include "Views/Detail/MessagePagingViews.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>

#include "Platform/SystemLocale.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

// A 1-pixel frameless strip filled through its style sheet with translucent grey; its expanding
// horizontal policy lets it take whatever width the layout leaves.
QFrame* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("QFrame { background: rgba(128, 128, 128, 0.28); }"));
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return line;
}

}  // namespace

MessageDateSeparatorView::MessageDateSeparatorView(const QString& title, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  label_ = new detail::SymbolLabel(QStringLiteral("calendar"), title, this);
  label_->setTextFont(detail::font(detail::TextStyle::caption, QFont::DemiBold));
  label_->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  label_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // The rules get stretch 1 and the label 0, and the label's Maximum policy keeps it at its own
  // width, so the two rules split the rest evenly and the label stays centred.
  layout->addWidget(rule(this), 1);
  layout->addWidget(label_, 0);
  layout->addWidget(rule(this), 1);
}

QString MessageDateSeparatorView::title() const { return label_->text(); }

LoadMoreMessagesView::LoadMoreMessagesView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(12);
  line_ = new detail::SymbolLabel(QStringLiteral("ellipsis.message"), QString(), this);
  line_->setTextFont(detail::font(detail::TextStyle::caption));
  line_->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  // In a narrow pane (a small screen) the line wraps beside the buttons
  // rather than losing its end.
  line_->textLabel()->setWordWrap(true);
  progress_ = new QProgressBar(this);
  // A 0–0 range puts QProgressBar into its busy mode, which shows no fraction.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(60, 8);
  loadMore_ = detail::smallButton(QStringLiteral("chevron.down.circle"), QString(), this);
  loadAll_ = detail::smallButton(QStringLiteral("tray.and.arrow.down"), QString(), this);
  layout->addWidget(line_);
  layout->addStretch(1);
  layout->addWidget(progress_);
  layout->addWidget(loadMore_);
  layout->addWidget(loadAll_);
  // The callback is read from inputs_ at click time, so a later setInputs replaces it without
  // reconnecting; an empty function makes the click do nothing.
  connect(loadMore_, &QPushButton::clicked, this, [this] {
    if (inputs_.onLoadMore) inputs_.onLoadMore();
  });
  connect(loadAll_, &QPushButton::clicked, this, [this] {
    if (inputs_.onLoadAll) inputs_.onLoadAll();
  });
  setInputs({}, AppLanguage::english);
}

void LoadMoreMessagesView::setInputs(Inputs inputs, AppLanguage language) {
  inputs_ = std::move(inputs);
  loadMore_->setText(L10n::text(QStringLiteral("Load More"), language));
  loadAll_->setText(L10n::text(QStringLiteral("Load All"), language));
  // Load More is disabled during either kind of load; Load All also needs canLoadAll.
  const bool loading = inputs_.isLoadingMore || inputs_.isLoadingAll;
  line_->setText(pagingFooterLine(inputs_.shownCount, inputs_.totalCount, platform::currentLocale(),
                                  language));
  progress_->setVisible(loading);
  loadMore_->setEnabled(!loading);
  loadAll_->setEnabled(!loading && inputs_.canLoadAll);
}

QString LoadMoreMessagesView::line() const { return line_->text(); }

// isHidden follows only this bar's own visibility flag, so the answer holds even before the footer
// or its parents are shown.
bool LoadMoreMessagesView::showsProgress() const { return !progress_->isHidden(); }

// Fills a rounded rectangle of radius 8 in the palette's alternate base colour; the child widgets
// paint over it.
void LoadMoreMessagesView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(path, palette().color(QPalette::AlternateBase));
}

}  // namespace tamsel::app
