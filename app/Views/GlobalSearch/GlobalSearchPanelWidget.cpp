#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/L10n.h"
#include "Views/GlobalSearch/GlobalSearchResultViews.h"
#include "Views/GlobalSearch/GlobalSearchStyle.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Style/Motion.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

using SearchTextStyle = globalsearchstyle::TextStyle;
using Content = GlobalSearchPanel::ResultContent;

constexpr int kCornerRadius = 16;
constexpr int kCardMargin = 16;
constexpr int kShadowSpread = 22;
constexpr int kShadowOffset = 10;

// The card: a rounded surface in the text-background colour with a faint
// border. Clicks inside it stay inside it. Its shadow is painted by the
// backdrop beneath it: a shadow effect on the card would draw the whole card
// again, blurred, for every change inside it (each blink of the field's cursor).
class Card final : public QFrame {
 public:
  Card() { setAttribute(Qt::WA_TranslucentBackground); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius,
                         kCornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    QColor border = palette().color(QPalette::Mid);
    border.setAlphaF(0.55);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// A soft shadow around a card of `size`, lower by kShadowOffset: layers of a
// faint shade, each a step further out, drawn once per size and kept.
QPixmap cardShadow(QSize size, qreal devicePixelRatio) {
  const QSize whole = size + QSize(2 * kShadowSpread, 2 * kShadowSpread);
  QPixmap pixmap(whole * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  constexpr int steps = 11;
  painter.setBrush(QColor(0, 0, 0, int(0.16 * 255 / steps * 2)));
  const QRectF card(kShadowSpread, kShadowSpread, size.width(), size.height());
  for (int step = 0; step < steps; ++step) {
    const qreal out = kShadowSpread * (steps - step) / qreal(steps);
    painter.drawRoundedRect(card.adjusted(-out, -out, out, out), kCornerRadius + out,
                            kCornerRadius + out);
  }
  return pixmap;
}

// The panel's entrance: everything it draws fades in while growing from 98 %
// around its centre. An effect on the whole overlay, as the card already
// wears its shadow.
class EntranceEffect final : public QGraphicsEffect {
 public:
  explicit EntranceEffect(QObject* parent) : QGraphicsEffect(parent) {}

  void setProgress(qreal progress) {
    progress_ = progress;
    update();
  }
  qreal progress() const { return progress_; }

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
    const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
    const qreal scale = 0.98 + 0.02 * progress_;
    painter->save();
    painter->setOpacity(progress_);
    painter->translate(bounds.center());
    painter->scale(scale, scale);
    painter->translate(-bounds.center());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawPixmap(offset, pixmap);
    painter->restore();
  }

 private:
  qreal progress_ = 0;
};

}  // namespace

GlobalSearchPanelWidget::GlobalSearchPanelWidget(std::unique_ptr<GlobalSearchPanel> panel,
                                                 QWidget* parent)
    : QWidget(parent), panel_(std::move(panel)) {
  setObjectName(QStringLiteral("global-search-backdrop"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);

  // The card is placed by hand (see placeCard): as wide and as high as it
  // likes where the window has the room, within the window where it has not.
  card_ = new Card;
  card_->setParent(this);
  card_->setObjectName(QStringLiteral("global-search-panel"));
  new platform::AccessibilityMarkerView(card_->objectName(), {}, card_);

  auto* cardLayout = new QVBoxLayout(card_);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  cardLayout->setSpacing(0);
  buildSearchBar(cardLayout);

  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setFixedHeight(1);
  globalsearchstyle::setTextColor(divider, globalsearchstyle::tertiaryText(palette()));
  cardLayout->addWidget(divider);

  resultArea_ = new QWidget;
  // Takes what the card has below the bar, up to its own height: the results
  // scroll within it.
  resultArea_->setMaximumHeight(resultAreaHeight);
  resultArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  resultAreaLayout_ = new QVBoxLayout(resultArea_);
  resultAreaLayout_->setContentsMargins(0, 0, 0, kCornerRadius / 2);
  cardLayout->addWidget(resultArea_);

  connect(panel_.get(), &GlobalSearchPanel::resultsChanged, this,
          &GlobalSearchPanelWidget::refreshResultArea);
  connect(panel_.get(), &GlobalSearchPanel::isSearchingChanged, this, [this] {
    progress_->setVisible(panel_->isSearching());
    refreshResultArea();
  });
  connect(panel_.get(), &GlobalSearchPanel::queryChanged, this, [this] {
    if (field_->text() != panel_->query()) field_->setText(panel_->query());
    refreshResultArea();
  });
  applyLanguage();
  connect(panel_.get(), &GlobalSearchPanel::appLanguageChanged, this, [this] {
    applyLanguage();
    relabelResultArea();
  });
  refreshResultArea();
  // A result taking the keyboard, by Tab, an arrow, a click or an assistive
  // tool, is scrolled into view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && results_ && results_->widget() && results_->widget()->isAncestorOf(now))
      a11y::bringIntoView(now, now->rect().adjusted(0, -8, 0, 8));
  });
}

GlobalSearchPanelWidget::~GlobalSearchPanelWidget() {
  // Disconnect first: the panel's last signals must not reach half-destroyed widgets.
  panel_->disconnect(this);
  panel_->cancelSearchTask();
}

QString GlobalSearchPanelWidget::text(const char* english) const {
  return L10n::text(QString::fromUtf8(english), panel_->appLanguage());
}

void GlobalSearchPanelWidget::buildSearchBar(QVBoxLayout* cardLayout) {
  auto* bar = new QHBoxLayout;
  bar_ = bar;
  bar->setContentsMargins(18, 16, 18, 16);
  bar->setSpacing(12);

  const QFont title3 = globalsearchstyle::font(SearchTextStyle::title3);
  const int side = QFontMetrics(title3).height();
  auto* magnifier = new QLabel;
  style::showSymbol(magnifier, u"magnifyingglass", side);
  bar->addWidget(magnifier, 0, Qt::AlignVCenter);

  field_ = new QLineEdit(panel_->query());
  field_->setObjectName(QStringLiteral("global-search-field"));
  field_->setFrame(false);
  field_->setFont(globalsearchstyle::font(SearchTextStyle::title2));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  new platform::AccessibilityMarkerView(field_->objectName(), {}, field_);
  connect(field_, &QLineEdit::textChanged, panel_.get(), &GlobalSearchPanel::setQuery);
  connect(field_, &QLineEdit::returnPressed, panel_.get(), &GlobalSearchPanel::openFirstResult);
  bar->addWidget(field_, 1, Qt::AlignVCenter);

  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("global-search-progress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(48, 6);
  progress_->setVisible(panel_->isSearching());
  bar->addWidget(progress_, 0, Qt::AlignVCenter);

  closeButton_ = new QToolButton;
  closeButton_->setObjectName(QStringLiteral("global-search-close-button"));
  closeButton_->setAutoRaise(true);
  closeButton_->setIcon(platform::symbolIcon(u"xmark"));
  closeButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  closeButton_->setFocusPolicy(Qt::TabFocus);
  connect(closeButton_, &QToolButton::clicked, panel_.get(), &GlobalSearchPanel::dismiss);
  bar->addWidget(closeButton_, 0, Qt::AlignVCenter);

  cardLayout->addLayout(bar);
}

void GlobalSearchPanelWidget::applyLanguage() {
  field_->setPlaceholderText(text("Search files, sessions, messages..."));
  a11y::setName(field_, text("Search files, sessions, messages..."));
  // The backdrop keeps the keyboard while the panel is open: it is the search.
  a11y::setName(this, text("Search"));
  closeButton_->setText(text("Close"));
  closeButton_->setToolTip(text("Close"));
  a11y::setName(closeButton_, text("Close"));
}

// The result area's words in the new language. The rows change in place, so
// the one holding the keyboard keeps it; a placeholder holds none and is
// built again.
void GlobalSearchPanelWidget::relabelResultArea() {
  if (!built_) return;
  if (built_->content != Content::resultList || !results_) {
    buildResultArea();
    return;
  }
  a11y::setName(results_->widget(), text("Search Results"));
  resultsTitle_->setText(text("Search Results"));
  const QString query = panel_->trimmedQuery();
  const QDateTime now = panel_->now();
  for (const auto& [row, session] : rows_)
    row->setContent(GlobalSearchResults::rowContent(session, query, panel_->appLanguage(), now));
}

void GlobalSearchPanelWidget::refreshResultArea() {
  const Built now{panel_->resultContent(), panel_->trimmedQuery(), panel_->results(),
                  panel_->searchError()};
  // A search answering with what the one before found shows nothing new,
  // yet is an answer to say.
  if (built_ == now) {
    announceResults();
    return;
  }
  built_ = now;
  buildResultArea();
  announceResults();
}

void GlobalSearchPanelWidget::buildResultArea() {
  switch (built_->content) {
    case Content::searchEverything:
      showPlaceholder(QStringLiteral("magnifyingglass"), text("Search everything"),
                      text("Search projects, sessions, files, and message content."));
      break;
    case Content::noResults:
      showPlaceholder(QStringLiteral("text.magnifyingglass"), text("No Search Results"),
                      text("Try another keyword or refresh the local index."));
      break;
    case Content::searchFailed:
      // The reason as the search gave it: outside text, shown plain.
      showPlaceholder(QStringLiteral("exclamationmark.triangle"), text("Search Failed"),
                      built_->searchError.value_or(QString()));
      break;
    case Content::noIndex:
      // Before the first refresh (the welcome sheet's "Open Settings" builds
      // none) there is nothing to search; how to build it beats the reason.
      showPlaceholder(QStringLiteral("magnifyingglass"), text("No Index Yet"),
                      text("Use Refresh in the sidebar to build the index, then search again."));
      break;
    case Content::resultList:
      showResultList();
      break;
  }
}

// What the results came to, said as a status while the keyboard stays in
// the field: a blind user hears whether anything was found before Tab.
void GlobalSearchPanelWidget::announceResults() {
  const qsizetype count = panel_->results().size();
  std::optional<QString> said;
  // Only an answer is said: the results of the query before, or none yet,
  // are no answer to this one. Each answer is said once, as it comes.
  if (panel_->isSearching()) {
    resultVoice_.show(this, std::nullopt);
    return;
  }
  switch (built_->content) {
    case Content::searchEverything:
      break;
    case Content::noResults:
      said = text("No Search Results");
      break;
    case Content::searchFailed:
      said = text("Search Failed");
      break;
    case Content::noIndex:
      said = text("No Index Yet");
      break;
    case Content::resultList:
      if (count == 1)
        said = text("1 result");
      else if (count > 1)
        said = text("%1 results").arg(count);
      break;
  }
  resultVoice_.show(this, said);
}

void GlobalSearchPanelWidget::discardResultContent() {
  if (!resultContent_) return;
  // Detached at once so no search by identifier finds it again, deleted later
  // because a row inside may be the sender of the signal that got here.
  resultContent_->hide();
  resultContent_->setParent(nullptr);
  resultContent_->deleteLater();
  resultContent_ = nullptr;
  results_ = nullptr;
  resultsTitle_ = nullptr;
  rows_.clear();
}

void GlobalSearchPanelWidget::showPlaceholder(const QString& symbol, const QString& title,
                                              const QString& description) {
  discardResultContent();

  auto* placeholder = new QWidget;
  placeholder->setObjectName(QStringLiteral("global-search-placeholder"));
  auto* column = new QVBoxLayout(placeholder);
  column->setSpacing(8);
  column->addStretch(1);
  auto* icon = new QLabel;
  const int side = 40;
  style::showSymbol(icon, symbol, side);
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* heading = new QLabel(title);
  heading->setObjectName(QStringLiteral("global-search-placeholder-title"));
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignCenter);
  heading->setFont(globalsearchstyle::font(SearchTextStyle::title3, true));
  column->addWidget(heading);
  auto* detail = new QLabel(description);
  detail->setTextFormat(Qt::PlainText);
  detail->setAlignment(Qt::AlignCenter);
  detail->setWordWrap(true);
  globalsearchstyle::setTextColor(detail, globalsearchstyle::secondaryText(palette()));
  column->addWidget(detail);
  column->addStretch(1);

  resultContent_ = placeholder;
  resultAreaLayout_->addWidget(placeholder);
}

void GlobalSearchPanelWidget::showResultList() {
  discardResultContent();
  results_ = new QScrollArea;
  results_->setObjectName(QStringLiteral("global-search-results"));
  results_->setFrameShape(QFrame::NoFrame);
  results_->setWidgetResizable(true);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  results_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  results_->viewport()->setBackgroundRole(QPalette::Base);
  // The rows take the keyboard and scroll into view; the area itself would
  // be a stop that shows nothing.
  results_->setFocusPolicy(Qt::NoFocus);
  a11y::pageKeysMoveTheRow(results_);
  new platform::AccessibilityMarkerView(results_->objectName(), {}, results_);

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("global-search-result-list"));
  a11y::readAsList(list);
  a11y::setName(list, text("Search Results"));
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(6);

  auto* title = new QLabel(text("Search Results"));
  resultsTitle_ = title;
  title->setTextFormat(Qt::PlainText);
  title->setFont(globalsearchstyle::font(SearchTextStyle::caption, true));
  title->setContentsMargins(16, 12, 16, 0);
  globalsearchstyle::setTextColor(title, globalsearchstyle::secondaryText(palette()));
  column->addWidget(title);

  const QString query = panel_->trimmedQuery();
  const QDateTime now = panel_->now();
  const auto groups = panel_->resultGroups();
  for (qsizetype g = 0; g < groups.size(); ++g) {
    const auto& group = groups[g];
    column->addWidget(new GlobalSearchProjectHeader(group, g == 0));
    for (const AgentSession& session : group.sessions) {
      // The panel may be gone by the time a queued press arrives.
      QPointer<GlobalSearchPanel> panel(panel_.get());
      auto* row = new GlobalSearchResultRow(
          GlobalSearchResults::rowContent(session, query, panel_->appLanguage(), now), session.id,
          [panel, session] {
            if (panel) panel->select(session);
          });
      rows_.append({row, session});
      column->addWidget(row);
    }
  }
  column->addStretch(1);
  results_->setWidget(list);

  resultContent_ = results_;
  resultAreaLayout_->addWidget(results_);
}

void GlobalSearchPanelWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0, 0, 0, int(0.24 * 255 + 0.5)));
  const qreal ratio = devicePixelRatioF();
  if (shadow_.isNull() || shadow_.devicePixelRatio() != ratio ||
      shadow_.deviceIndependentSize().toSize() !=
          card_->size() + QSize(2 * kShadowSpread, 2 * kShadowSpread))
    shadow_ = cardShadow(card_->size(), ratio);
  painter.drawPixmap(card_->pos() + QPoint(-kShadowSpread, kShadowOffset - kShadowSpread), shadow_);
}

void GlobalSearchPanelWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCard();
}

void GlobalSearchPanelWidget::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) placeCard();
}

// Centred, at most cardWidth wide and its bar plus resultAreaHeight high,
// within the window's margins at any size, scale or font: what does not fit
// is the result list's to scroll.
void GlobalSearchPanelWidget::placeCard() {
  const QRect room =
      rect().marginsRemoved(QMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin));
  const int preferred = bar_->sizeHint().height() + 1 + resultAreaHeight;
  QSize size(std::min(cardWidth, room.width()), std::min(preferred, room.height()));
  size = size.expandedTo(QSize(0, 0));
  QRect placed(QPoint(), size);
  placed.moveCenter(room.center());
  if (card_->geometry() != placed) card_->setGeometry(placed);
}

void GlobalSearchPanelWidget::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  if (card_->geometry().contains(event->position().toPoint())) return;
  panel_->dismiss();
}

void GlobalSearchPanelWidget::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Escape) {
    event->accept();
    panel_->dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void GlobalSearchPanelWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
  if (motion::enabled()) startEntrance();
}

void GlobalSearchPanelWidget::focusSearchField() {
  field_->setFocus(Qt::ShortcutFocusReason);
  field_->selectAll();
}

QList<QWidget*> GlobalSearchPanelWidget::tabStops() const {
  QList<QWidget*> stops{field_, closeButton_};
  if (results_ && results_->widget())
    for (auto* row : results_->widget()->findChildren<GlobalSearchResultRow*>(
             QString(), Qt::FindDirectChildrenOnly))
      if (!row->isHidden()) stops.append(row);
  return stops;
}

// The panel covers the window: the keyboard stays inside it while it is
// open, Tab past the last result coming back to the field.
bool GlobalSearchPanelWidget::focusNextPrevChild(bool next) {
  const QList<QWidget*> stops = tabStops();
  const qsizetype at = stops.indexOf(QApplication::focusWidget());
  const qsizetype count = stops.size();
  const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
  stops.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void GlobalSearchPanelWidget::startEntrance() {
  // The field takes typing at once; only the picture moves.
  auto* effect = new EntranceEffect(this);
  setGraphicsEffect(effect);
  if (!entrance_) {
    entrance_ = new QVariantAnimation(this);
    entrance_->setStartValue(0.0);
    entrance_->setEndValue(1.0);
    entrance_->setDuration(motion::entranceDuration);
    entrance_->setEasingCurve(QEasingCurve::OutCubic);
    connect(entrance_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      if (auto* entrance = dynamic_cast<EntranceEffect*>(graphicsEffect()))
        entrance->setProgress(value.toReal());
    });
    connect(entrance_, &QVariantAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
  }
  entrance_->stop();
  entrance_->start();
}

std::optional<qreal> GlobalSearchPanelWidget::entranceProgress() const {
  if (auto* entrance = dynamic_cast<EntranceEffect*>(graphicsEffect())) return entrance->progress();
  return std::nullopt;
}

void GlobalSearchPanelWidget::finishEntrance() {
  if (entrance_ && entrance_->state() == QAbstractAnimation::Running)
    entrance_->setCurrentTime(entrance_->duration());
}

}  // namespace tamsel::app
