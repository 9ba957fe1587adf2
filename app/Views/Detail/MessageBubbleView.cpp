#include "Views/Detail/MessageBubbleView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <cmath>

#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Platform/Qt/SymbolIcons.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Views/Detail/DetailWidgets.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleInterfaces.h"
#include "Views/Shared/Accessibility/Announcements.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"
#include "Views/Shared/Style/Motion.h"
#include "Views/Shared/Widgets/PlainText.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

namespace {

constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 12;

// Room around the bubble for its shadow, inside the frame.
constexpr int shadowMargin = 5;

// The bubble's fill as painted on the list's background: the kind tints are
// translucent, and the accent under a user's text is moved from it until the
// text reads.
QColor bubbleFill(const BubbleColors& colors, const QPalette& palette) {
  return style::paintedOver(colors.fill == NamedColor{NamedColor::Name::accent, 1.0}
                                ? detail::accentFill(palette)
                                : detail::color(colors.fill, palette),
                            palette.color(QPalette::Base));
}

// The rounded bubble: fill, outline and shadow by the colour rules. The
// shadow is a few widening translucent outlines rather than a blur effect:
// a blur redraws every bubble on each scroll step.
class BubbleFrame final : public QWidget {
 public:
  BubbleFrame(const BubbleColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {}

  void setKeyboardCurrent(bool current) {
    if (current == keyboardCurrent_) return;
    keyboardCurrent_ = current;
    update();
  }

  QRectF bubbleRect() const {
    const qreal inset = std::max(colors_.outlineWidth, 1.0) / 2;
    return QRectF(rect()).adjusted(shadowMargin + inset, shadowMargin + inset,
                                   -shadowMargin - inset, -shadowMargin - 2 - inset);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = bubbleRect();
    QColor shadow = detail::color(colors_.shadow, palette());
    const int rings = colors_.shadowRadius > 6 ? 5 : 3;
    shadow.setAlphaF(shadow.alphaF() / rings * 1.5);
    painter.setPen(Qt::NoPen);
    for (int k = rings; k >= 1; --k) {
      QPainterPath ring;
      ring.addRoundedRect(r.translated(0, 2).adjusted(-k, -k, k, k), 18 + k, 18 + k);
      painter.fillPath(ring, shadow);
    }
    QPainterPath path;
    path.addRoundedRect(r, 18, 18);
    painter.fillPath(path, bubbleFill(colors_, palette()));
    if (colors_.outlineWidth > 0) {
      // The outline as the band between two rounded rectangles, what a pen
      // of its width draws: filled, it costs a fifth of the stroke, and
      // every bubble on screen is painted anew at each width and scroll step.
      const qreal half = colors_.outlineWidth / 2;
      QPainterPath band;
      band.setFillRule(Qt::OddEvenFill);
      band.addRoundedRect(r.adjusted(-half, -half, half, half), 18 + half, 18 + half);
      band.addRoundedRect(r.adjusted(half, half, -half, -half), 18 - half, 18 - half);
      painter.fillPath(band, detail::color(colors_.outline, palette()));
    }
    // The message the list's keyboard is on: a ring just outside the bubble,
    // on the list's background, whatever the bubble's own fill.
    if (keyboardCurrent_)
      style::drawFocusRing(painter, palette(), r.adjusted(-4, -4, 4, 4), 18 + 4);
  }

 private:
  BubbleColors colors_;
  bool keyboardCurrent_ = false;
};

}  // namespace

namespace {

// What a collapsed bubble can show of `text` in `lineLimit` wrapped lines:
// its first lines, together at most a bound of characters no narrower font
// fits into that many lines of the widest bubble. Laying out a whole tool
// output of hundreds of kilobytes to show its first lines froze the window.
QString collapsedText(const QString& text, int lineLimit) {
  const qsizetype bound = qsizetype(lineLimit) * 512 + 256;
  qsizetype end = 0;
  for (int line = 0; line < lineLimit && end < text.size(); ++line) {
    const qsizetype newline = text.indexOf(u'\n', end);
    if (newline < 0) return text.left(bound);
    end = newline + 1;
  }
  return text.left(std::min(end, bound));
}

// The most of a text a bubble lays out. An output read whole again may run
// to tens of megabytes, and laying that out held the window for minutes; the
// bubble shows its beginning, and Copy still takes all of it.
constexpr qsizetype shownCharacterLimit = 100'000;

// `text` cut to the bound, at a line end where one is near, never between
// the halves of a character.
QString boundedText(const QString& text) {
  if (text.size() <= shownCharacterLimit) return text;
  qsizetype end = shownCharacterLimit;
  if (const qsizetype newline = text.lastIndexOf(u'\n', end - 1); newline > end / 2)
    end = newline;
  else if (text.at(end - 1).isHighSurrogate())
    --end;
  return text.left(end);
}

}  // namespace

LimitedTextLabel::LimitedTextLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void LimitedTextLabel::setLineLimit(int lineLimit) {
  lineLimit_ = lineLimit;
  updateGeometry();
}

int LimitedTextLabel::cap(int height) const {
  if (lineLimit_ <= 0) return height;
  const QFontMetrics metrics(font());
  const int limit =
      metrics.lineSpacing() * lineLimit_ + contentsMargins().top() + contentsMargins().bottom();
  return std::min(height, limit);
}

int LimitedTextLabel::heightForWidth(int width) const { return cap(QLabel::heightForWidth(width)); }

QSize LimitedTextLabel::sizeHint() const {
  QSize s = QLabel::sizeHint();
  s.setHeight(cap(s.height()));
  return s;
}

QSize LimitedTextLabel::minimumSizeHint() const {
  QSize s = QLabel::minimumSizeHint();
  s.setHeight(cap(s.height()));
  return s;
}

MessageBodyText::MessageBodyText(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setAcceptRichText(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document()->setDocumentMargin(0);
  setContentsMargins(0, 0, 0, 0);
  viewport()->setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  viewport()->setCursor(Qt::IBeamCursor);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void MessageBodyText::setText(const QString& text) {
  text_ = text;
  setPlainText(text);
  heights_.clear();
  updateGeometry();
}

void MessageBodyText::setLineLimit(int lineLimit) {
  lineLimit_ = lineLimit;
  updateGeometry();
}

int MessageBodyText::cap(int height) const {
  if (lineLimit_ <= 0) return height;
  return std::min(height, QFontMetrics(font()).lineSpacing() * lineLimit_);
}

int MessageBodyText::fullHeightForWidth(int width) const {
  width = std::max(width, 1);
  if (const auto found = heights_.constFind(width); found != heights_.cend()) return *found;
  // Measured on a second document: laying the shown one out at another
  // width would move the text under the reader.
  QTextDocument measure;
  measure.setDefaultTextOption(document()->defaultTextOption());
  measure.setDocumentMargin(document()->documentMargin());
  measure.setDefaultFont(font());
  measure.setPlainText(text_);
  measure.setTextWidth(width);
  const int height = static_cast<int>(std::ceil(measure.size().height()));
  if (heights_.size() > 16) heights_.clear();
  heights_.insert(width, height);
  return height;
}

int MessageBodyText::heightForWidth(int width) const { return cap(fullHeightForWidth(width)); }

QSize MessageBodyText::sizeHint() const {
  const int width = std::max(1, static_cast<int>(std::ceil(document()->idealWidth())));
  return {width, heightForWidth(width)};
}

QSize MessageBodyText::minimumSizeHint() const {
  return {QFontMetrics(font()).averageCharWidth() * 4, QFontMetrics(font()).lineSpacing()};
}

void MessageBodyText::wheelEvent(QWheelEvent* event) { event->ignore(); }

void MessageBodyText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  // A collapsed message shows its first lines.
  verticalScrollBar()->setValue(0);
}

void MessageBodyText::changeEvent(QEvent* event) {
  QTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    heights_.clear();
    updateGeometry();
  }
}

MessageBubbleView::MessageBubbleView(const ConversationMessage& message, bool isFocused,
                                     bool isExpanded, bool didCopy, const QDateTime& now,
                                     AppLanguage language, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      message_(message),
      shownText_(shownMessageText(message, language)),
      isBounded_(shownText_.size() > shownCharacterLimit),
      kind_(chatKind(message)),
      language_(language),
      isLong_(isBounded_ || tamsel::app::isLongMessage(shownText_)),
      isFocused_(isFocused),
      isExpanded_(isExpanded),
      didCopy_(didCopy),
      callbacks_(std::move(callbacks)),
      colors_(bubbleColors(message.role, kind_, isFocused)) {
  if (isBounded_) shownText_ = boundedText(shownText_);
  const QString identifier = QStringLiteral("detail-message-") + message.id;
  setObjectName(identifier);
  a11y::readAsRow(this);
  auto* marker = new platform::AccessibilityMarkerView(identifier, {}, this);
  marker->setGeometry(0, 0, 0, 0);

  const bool isUser = message.role == MessageRole::user;
  column_ = new QWidget(this);
  auto* columnLayout = new QVBoxLayout(column_);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* time = plainLabel(relativeTime(message.createdAt, now, language_));
  time->setFont(detail::font(detail::TextStyle::caption));
  time->setObjectName(QStringLiteral("detail-message-time"));
  time_ = time;
  // The table's "System" is the language setting's "follow the system"; a
  // system message's badge has a key of its own.
  const QString badgeKey =
      kind_ == ChatMessageKind::system ? QStringLiteral("System Message") : badgeTitle(kind_);
  auto* badge = new detail::SymbolLabel(badgeSystemImage(kind_), L10n::text(badgeKey, language_));
  badge->setTextFont(detail::font(detail::TextStyle::caption, QFont::DemiBold));
  badge->setColor(NamedColor{NamedColor::Name::secondary, 1.0});
  // Laid out in reading order, the kind before the time, as the row is read;
  // a user's header is drawn from the right edge, its kind outermost.
  if (isUser) header->setDirection(QBoxLayout::RightToLeft);
  header->addWidget(badge);
  header->addWidget(time);
  header->addStretch(1);
  columnLayout->addLayout(header);

  auto* bubble = new BubbleFrame(colors_, column_);
  bubbleFrame_ = bubble;
  auto* bubbleLayout = new QVBoxLayout(bubble);
  bubbleLayout->setContentsMargins(horizontalPadding + shadowMargin, verticalPadding + shadowMargin,
                                   horizontalPadding + shadowMargin,
                                   verticalPadding + shadowMargin + 2);
  bubbleLayout->setSpacing(8);
  text_ = new MessageBodyText(bubble);
  text_->setObjectName(QStringLiteral("detail-message-text"));
  badgeKey_ = badgeKey;
  text_->setFont(detail::font(detail::TextStyle::body, QFont::Normal, usesMonospacedFont(kind_)));
  // The text itself is set by refreshActions(): all of it, or what a
  // collapsed bubble shows.
  bubbleLayout->addWidget(text_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  expandButton_ = new QToolButton(bubble);
  expandButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  expandButton_->setAutoRaise(true);
  expandButton_->setFont(detail::font(detail::TextStyle::caption, QFont::DemiBold));
  expandButton_->setVisible(isLong_);
  // An output the index keeps cut to its ends is read whole on request.
  wholeButton_ = new QToolButton(bubble);
  wholeButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  wholeButton_->setAutoRaise(true);
  wholeButton_->setFont(detail::font(detail::TextStyle::caption, QFont::DemiBold));
  wholeButton_->setObjectName(QStringLiteral("detail-message-whole"));
  wholeButton_->setVisible(false);
  wholeNote_ = plainLabel(QString());
  wholeNote_->setParent(bubble);
  wholeNote_->setObjectName(QStringLiteral("detail-message-whole-note"));
  wholeNote_->setFont(detail::font(detail::TextStyle::caption));
  wholeNote_->setWordWrap(true);
  wholeNote_->setVisible(false);
  bubbleLayout->addWidget(wholeNote_);
  showNote(QString());
  copiedMark_ = new detail::SymbolLabel(QStringLiteral("checkmark.circle"),
                                        L10n::text(QStringLiteral("Copied"), language_), bubble);
  copiedMark_->setTextFont(detail::font(detail::TextStyle::caption));
  copiedMark_->setOnFill(colors_.fill.name == NamedColor::Name::accent);
  copiedMark_->setColor(colors_.copiedMark);
  copyButton_ = detail::iconButton(QStringLiteral("doc.on.doc"),
                                   L10n::text(QStringLiteral("Copy Message"), language_),
                                   L10n::text(QStringLiteral("Copy message"), language_), bubble);
  copyButton_->setObjectName(QStringLiteral("detail-message-copy"));
  actions->addWidget(expandButton_);
  actions->addWidget(wholeButton_);
  actions->addWidget(copiedMark_);
  actions->addStretch(1);
  actions->addWidget(copyButton_);
  bubbleLayout->addLayout(actions);
  columnLayout->addWidget(bubble);

  // The list is the one Tab stop of all its messages: its arrow keys move
  // from message to message and into a message's buttons. A click still
  // puts the keyboard in the text, to select it.
  text_->setFocusPolicy(Qt::ClickFocus);
  expandButton_->setFocusPolicy(Qt::ClickFocus);
  copyButton_->setFocusPolicy(Qt::ClickFocus);
  wholeButton_->setFocusPolicy(Qt::ClickFocus);
  copyButton_->setObjectName(QStringLiteral("detail-message-copy"));
  expandButton_->setObjectName(QStringLiteral("detail-message-expand"));

  connect(expandButton_, &QToolButton::clicked, this, [this] {
    if (callbacks_.onToggleExpanded) callbacks_.onToggleExpanded();
  });
  connect(wholeButton_, &QToolButton::clicked, this, [this] {
    if (wholeOutput_ != WholeOutput::reading && callbacks_.onReadWhole) callbacks_.onReadWhole();
  });
  connect(copyButton_, &QToolButton::clicked, this, [this] {
    if (callbacks_.onCopy) callbacks_.onCopy();
    a11y::announce(this, copiedMark_->text());
  });

  // The width the text would take unwrapped, so short messages get narrow bubbles.
  const QFontMetrics metrics(text_->font());
  int widest = 0;
  int lines = 0;
  for (QStringView line : QStringView(shownText_).split(u'\n')) {
    widest = std::max(widest, metrics.horizontalAdvance(line.left(400).toString()));
    if (++lines > 200 || widest > maximumBubbleWidth) break;
  }
  preferredWidth_ =
      std::clamp(widest + 2 * (horizontalPadding + shadowMargin) + 4, 200, maximumBubbleWidth);
  refreshActions();
  style::followPalette(this, [this] { applyColors(); });
}

QColor MessageBubbleView::shownColor(const NamedColor& color) const {
  return detail::color(color, QApplication::palette());
}

// On a user's accent fill the text colours are made for that fill; on the
// others the accent as text is kept legible on the window.
QColor MessageBubbleView::expandColor() const {
  const QColor color = shownColor(colors_.expandButton);
  return colors_.fill.name == NamedColor::Name::accent
             ? color
             : style::legible(color, QApplication::palette());
}

void MessageBubbleView::applyColors() {
  style::setTextColor(time_, shownColor({NamedColor::Name::tertiary, 1.0}));
  style::setTextColor(text_, shownColor(colors_.text));
  style::setTextColor(expandButton_, expandColor());
  style::setTextColor(wholeButton_, expandColor());
  style::setTextColor(wholeNote_, shownColor({NamedColor::Name::secondary, 1.0}));
  // The copy and expand buttons have no face: their rings lie on the fill.
  style::setFocusRingBackground(bubbleFrame_, bubbleFill(colors_, QApplication::palette()));
  // The symbols take the colours of their buttons: on a user's accent fill
  // the theme's dark icons would not show.
  const QSize iconSize = copyButton_->iconSize();
  copyButton_->setIcon(style::symbolPixmap(u"doc.on.doc", iconSize.width(),
                                           shownColor(colors_.copyButton),
                                           copyButton_->devicePixelRatioF()));
  refreshExpandIcon();
}

void MessageBubbleView::refreshExpandIcon() {
  const int side = QFontMetrics(expandButton_->font()).height();
  expandButton_->setIconSize(QSize(side, side));
  expandButton_->setIcon(style::symbolPixmap(isExpanded_ ? u"chevron.up" : u"chevron.down", side,
                                             expandColor(), expandButton_->devicePixelRatioF()));
}

int MessageBubbleView::shownLineLimit() const {
  return isLong_ && !isExpanded_ ? collapsedLineLimit(kind_) : 0;
}

void MessageBubbleView::refreshActions() {
  showText(shownLineLimit());
  // Described, then named, before its text changes: each change is told
  // with the button as it ends up (Qt tells the new text as a new name), so
  // the same news told twice in one key is heard once.
  expandButton_->setToolTip(L10n::text(
      isExpanded_ ? QStringLiteral("Collapse long message") : QStringLiteral("Show full message"),
      language_));
  refreshNames();
  expandButton_->setText(expandLabel());
  refreshExpandIcon();
  copiedMark_->setVisible(didCopy_);
  relayoutColumn();
}

void MessageBubbleView::setPlace(int place, int count) {
  const QString said =
      L10n::text(QStringLiteral("Message %1 of %2"), language_).arg(place).arg(count);
  if (property(a11y::rowPlaceProperty).toString() == said) return;
  setProperty(a11y::rowPlaceProperty, said);
  refreshNames();
}

// The text is read as the badge over it, the time beside it and its place;
// its text is its value. Every message has its buttons: each is named for
// its message as the text is, or a window of messages holds many alike.
void MessageBubbleView::refreshNames() {
  const QString message = a11y::spokenLine({L10n::text(badgeKey_, language_), time_->text(),
                                            property(a11y::rowPlaceProperty).toString()});
  a11y::setName(text_, message);
  a11y::setName(copyButton_, copyButton_->text() + QStringLiteral(", ") + message);
  a11y::setName(expandButton_, expandLabel() + QStringLiteral(", ") + message);
  a11y::setName(wholeButton_, wholeButton_->text() + QStringLiteral(", ") + message);
}

void MessageBubbleView::showNote(QString note) {
  if (note.isEmpty() && isBounded_)
    note = L10n::text(
        QStringLiteral(
            "Too long to show here whole: its beginning is shown. Copy takes all of it."),
        language_);
  wholeNote_->setText(note);
  wholeNote_->setVisible(!note.isEmpty());
}

QString MessageBubbleView::wholeOutputNote() const {
  return wholeNote_->isHidden() ? QString() : wholeNote_->text();
}

void MessageBubbleView::setWholeOutput(WholeOutput state, const QString& failure) {
  wholeOutput_ = state;
  const bool offered = state != WholeOutput::none;
  wholeButton_->setVisible(offered);
  wholeButton_->setText(L10n::text(state == WholeOutput::reading
                                       ? QStringLiteral("Reading whole output…")
                                       : QStringLiteral("Show whole output"),
                                   language_));
  wholeButton_->setToolTip(
      L10n::text(QStringLiteral("Read the output whole from the session's file"), language_));
  QString note;
  if (state == WholeOutput::offered)
    note = L10n::text(QStringLiteral("The output is cut: its first and last lines are shown."),
                      language_);
  else if (state == WholeOutput::failed)
    note = failure;
  showNote(note);
  refreshNames();
  relayoutColumn();
}

QString MessageBubbleView::expandLabel() const {
  return L10n::text(isExpanded_ ? QStringLiteral("Collapse") : QStringLiteral("Show full"),
                    language_);
}

void MessageBubbleView::showText(int lineLimit) {
  const QString shown = lineLimit > 0 ? collapsedText(shownText_, lineLimit) : shownText_;
  if (text_->text() != shown) text_->setText(shown);
  text_->setLineLimit(lineLimit);
}

void MessageBubbleView::relayoutColumn() {
  // The column keeps the bubble's measured size until told: tell it now, so
  // the list measures this step's height and not the last one's.
  bubbleFrame_->layout()->invalidate();
  bubbleFrame_->updateGeometry();
  column_->layout()->invalidate();
  updateGeometry();
  // Not before the list has placed it: a new widget's default width would lay
  // a long text out a few characters to the line.
  if (testAttribute(Qt::WA_Resized)) resizeEvent(nullptr);
}

void MessageBubbleView::setExpanded(bool expanded) {
  if (expanded == isExpanded_) return;
  const int from = text_->height();
  const bool wasAnimating = resize_ && resize_->state() == QAbstractAnimation::Running;
  if (resize_) resize_->stop();
  text_->setMaximumHeight(QWIDGETSIZE_MAX);
  isExpanded_ = expanded;
  refreshActions();
  const int to = text_->heightForWidth(text_->width());
  if (!motion::enabled() || !isVisible() || text_->width() <= 0 || (from == to && !wasAnimating))
    return;
  // The whole text is laid out while its visible height moves between the
  // two, so the text is revealed or covered from the bottom edge.
  showText(0);
  if (!resize_) {
    resize_ = new QVariantAnimation(this);
    resize_->setDuration(motion::expandDuration);
    resize_->setEasingCurve(QEasingCurve::OutCubic);
    connect(resize_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      text_->setMaximumHeight(value.toInt());
      relayoutColumn();
      if (callbacks_.onHeightChanged) callbacks_.onHeightChanged();
    });
    connect(resize_, &QVariantAnimation::finished, this, [this] {
      text_->setMaximumHeight(QWIDGETSIZE_MAX);
      showText(shownLineLimit());
      relayoutColumn();
      if (callbacks_.onHeightChanged) callbacks_.onHeightChanged();
    });
  }
  resize_->setStartValue(from);
  resize_->setEndValue(to);
  text_->setMaximumHeight(from);
  relayoutColumn();
  resize_->start();
}

bool MessageBubbleView::isAnimating() const {
  return resize_ && resize_->state() == QAbstractAnimation::Running;
}

void MessageBubbleView::finishAnimation() {
  if (isAnimating()) resize_->setCurrentTime(resize_->duration());
}

QString MessageBubbleView::textShownFrom(int y) const {
  const QPoint inBody = text_->viewport()->mapFrom(this, QPoint(0, y));
  if (inBody.y() <= 0) return shownText_;
  const QTextCursor at = text_->cursorForPosition(QPoint(0, inBody.y()));
  QTextCursor lineStart(at);
  lineStart.movePosition(QTextCursor::StartOfLine);
  return text_->document()->toPlainText().mid(lineStart.position());
}

void MessageBubbleView::setKeyboardCurrent(bool current) {
  keyboardCurrent_ = current;
  static_cast<BubbleFrame*>(bubbleFrame_)->setKeyboardCurrent(current);
}

QList<QToolButton*> MessageBubbleView::keyboardButtons() const {
  QList<QToolButton*> buttons;
  for (QToolButton* button : {expandButton_, wholeButton_, copyButton_})
    if (!button->isHidden() && button->isEnabled()) buttons.append(button);
  return buttons;
}

void MessageBubbleView::setDidCopy(bool didCopy) {
  if (didCopy == didCopy_) return;
  didCopy_ = didCopy;
  refreshActions();
}

int MessageBubbleView::columnWidth(int width) const {
  return std::max(1, std::min(preferredWidth_, width - oppositeSideSpace));
}

int MessageBubbleView::heightForWidth(int width) const {
  return column_->layout()->heightForWidth(columnWidth(width));
}

QSize MessageBubbleView::sizeHint() const {
  const int w = preferredWidth_ + oppositeSideSpace;
  return {w, heightForWidth(w)};
}

bool MessageBubbleView::event(QEvent* event) {
  // The column is placed by hand, so a change of its height (its text laid
  // out anew) stops here unless it is placed again.
  if (event->type() == QEvent::LayoutRequest && testAttribute(Qt::WA_Resized)) resizeEvent(nullptr);
  return QWidget::event(event);
}

void MessageBubbleView::resizeEvent(QResizeEvent*) {
  const int w = columnWidth(width());
  const int x = message_.role == MessageRole::user ? width() - w : 0;
  const int h = column_->layout()->heightForWidth(w);
  if (column_->geometry() != QRect(x, 0, w, h)) column_->setGeometry(x, 0, w, h);
  // A column taller or shorter than the bubble was measured after the list
  // measured it: the list, which places the bubble, measures it again. At
  // the height it measures the column fits, and nothing more is asked.
  if (h != height()) updateGeometry();
}

}  // namespace tamsel::app
