#include "Views/Shared/Layout/TextFit.h"

#include <QEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace tamsel::app {

double fontScale(const QFont& font) { return std::max(1.0, QFontInfo(font).pointSizeF() / 10.0); }

namespace {

// The height of `lines` lines: one line spacing apart, the last down to the
// lowest ink an underscore or a descender may have, which in some fonts and
// sizes lies a row below the rounded descent.
int linesHeight(const QFontMetrics& metrics, qsizetype lines) {
  int below = metrics.descent();
  for (const QChar c : QStringView(u"_gjpqy"))
    below = std::max(below, metrics.boundingRect(c).bottom() + 1);
  return int(lines - 1) * metrics.lineSpacing() +
         std::max(metrics.ascent() + below, metrics.lineSpacing());
}

QString oneParagraph(QString text) {
  text.replace(u'\n', u' ').replace(u'\r', u' ');
  return text;
}

}  // namespace

QString elidedPath(const QString& path, const QFontMetricsF& metrics, qreal room) {
  if (metrics.horizontalAdvance(path) <= room) return path;
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash > 0) {
    const QString name = path.mid(slash);  // with its slash
    const qreal folders = room - metrics.horizontalAdvance(name);
    // Room for a few characters of the folders besides the "…".
    if (folders >= metrics.horizontalAdvance(QStringLiteral("/ho…"))) {
      const QString head = metrics.elidedText(path.left(slash), Qt::ElideRight, folders);
      if (!head.isEmpty()) return head + name;
    }
  }
  return metrics.elidedText(path, Qt::ElideMiddle, room);
}

PathElider::PathElider(QLabel* label) : QObject(label), label_(label) {
  label->setTextFormat(Qt::PlainText);
  label->installEventFilter(this);
}

void PathElider::setPath(const QString& path) {
  path_ = path;
  show();
}

bool PathElider::eventFilter(QObject*, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) show();
  return false;
}

void PathElider::show() {
  const int room = label_->contentsRect().width();
  const QString shown = room > 0 ? elidedPath(path_, QFontMetricsF(label_->font()), room) : path_;
  if (label_->text() != shown) label_->setText(shown);
  label_->setToolTip(shown == path_ ? QString() : path_);
}

ElidedLabel::ElidedLabel(const QString& text, int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  markElidesText(this);
  if (maximumLines_ > 1) {
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  if (elideMode_ == mode) return;
  elideMode_ = mode;
  shown_ = {};
  update();
}

QStringList ElidedLabel::shownLines(int width) const {
  const QMargins margins = contentsMargins();
  const qreal room =
      width >= 0 ? width - margins.left() - margins.right() : qreal(contentsRect().width());
  const QString& text = this->text();
  if (text.isEmpty() || room <= 0) return {};
  if (text != shownText_ || font() != shownFont_) {
    shownText_ = text;
    shownFont_ = font();
    shown_ = {};
  }
  for (const ShownAt& at : shown_)
    if (at.room == room) return at.lines;
  QStringList lines = wrappedLines(oneParagraph(text), room);
  shown_[size_t(nextShown_)] = {room, lines};
  nextShown_ = (nextShown_ + 1) % qsizetype(shown_.size());
  return lines;
}

QStringList ElidedLabel::wrappedLines(const QString& text, qreal room) const {
  const QFontMetricsF metrics(font());
  if (maximumLines_ == 1) {
    // Measured in fractions of a pixel, as it is drawn.
    if (metrics.horizontalAdvance(text) <= room) return {text};
    return {elideMode_ == Qt::ElideMiddle ? elidedPath(text, metrics, room)
                                          : metrics.elidedText(text, elideMode_, room)};
  }
  QTextLayout layout(text, font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    if (lines.size() + 1 == maximumLines_) {
      const QString rest = text.mid(line.textStart());
      lines.append(metrics.horizontalAdvance(rest) <= room
                       ? rest
                       : metrics.elidedText(rest, Qt::ElideRight, room));
      break;
    }
    lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

// A single line too keeps room below for an underscore: at some sizes
// (DejaVu Sans at 11 points) it lies a row below the label's own height.
QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  const int underscore = linesHeight(fontMetrics(), 1) + margins.top() + margins.bottom();
  return {0, maximumLines_ == 1 ? std::max(QLabel::minimumSizeHint().height(), underscore)
                                : linesHeight(fontMetrics(), 1)};
}

QSize ElidedLabel::sizeHint() const {
  if (maximumLines_ == 1) return QLabel::sizeHint().expandedTo(minimumSizeHint());
  const int width = QLabel::sizeHint().width();
  return {width, heightForWidth(width)};
}

int ElidedLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const qsizetype lines = std::max<qsizetype>(1, shownLines(width).size());
  return linesHeight(fontMetrics(), lines) + margins.top() + margins.bottom();
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QRect area = contentsRect();
  const QStringList lines = shownLines();
  // Each line drawn from the top of its box and not clipped to it: an
  // underscore or a descender sits at the box's bottom, below the next line's
  // top, and "sync_worker_loop" must not read as "sync worker loop".
  if (maximumLines_ == 1) {
    if (!lines.isEmpty())
      painter.drawText(area, int(alignment()) | Qt::TextSingleLine | Qt::TextDontClip,
                       lines.first());
    return;
  }
  const int spacing = fontMetrics().lineSpacing();
  const int box = linesHeight(fontMetrics(), 1);
  for (qsizetype i = 0; i < lines.size(); ++i)
    painter.drawText(QRect(area.left(), area.top() + int(i) * spacing, area.width(), box),
                     (int(alignment()) & Qt::AlignHorizontal_Mask) | Qt::AlignTop |
                         Qt::TextSingleLine | Qt::TextDontClip,
                     lines[i]);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Nested layouts do not all ask for the height at the given width; the
  // lines the width needs are made the least height, so none is dropped.
  if (maximumLines_ > 1) {
    const int needed = heightForWidth(width());
    if (minimumHeight() != needed) setMinimumHeight(needed);
  }
  const QStringList lines = shownLines();
  // A one-line text cut in its middle does not end in "…".
  const bool elided =
      !lines.isEmpty() &&
      (maximumLines_ == 1 ? lines.first() != oneParagraph(text())
                          : lines.last().endsWith(u'…') && !text().trimmed().endsWith(u'…'));
  setToolTip(elided ? text() : QString());
}

}  // namespace tamsel::app
