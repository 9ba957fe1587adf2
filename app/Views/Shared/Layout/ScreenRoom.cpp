#include "Views/Shared/Layout/ScreenRoom.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

#include "Support/L10n.h"
#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Style/ViewStyle.h"

namespace tamsel::app {

ScreenBoundScroll::ScreenBoundScroll(QWidget* content, QSize around, QWidget* parent)
    : QScrollArea(parent), around_(around) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  // Whole, only the content's controls take the keyboard, and the area
  // scrolls to them; cut, a text between them was out of the keyboard's
  // reach, and the area takes it too.
  stopWhileCut(this);
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  setWidget(content);
  // The content's least size changes with its texts (a language, a font):
  // the window's follows.
  content->installEventFilter(this);
}

namespace {

// Where `window`, given the area `inner`, lies wholly within its screen's
// available area, its frame too: grown where it stands, a window low on the
// screen would pass the screen's foot, so it moves up by as much, and it is
// no taller than the screen's room less its real frame.
QRect keptOnScreen(const QWidget& window, QRect inner) {
  const QScreen* screen = window.screen();
  if (!screen) return inner;
  const QRect frame = window.frameGeometry();
  const QRect area = window.geometry();
  QMargins margins(area.left() - frame.left(), area.top() - frame.top(),
                   frame.right() - area.right(), frame.bottom() - area.bottom());
  // Not framed yet, or measured while the window manager was still building
  // the frame: a frame's worth, its title bar above.
  if (frame == area || margins.left() < 0 || margins.top() < 0 || margins.right() < 0 ||
      margins.bottom() < 0) {
    const int side = windowFrameAllowance.width() / 2;
    margins = QMargins(side, windowFrameAllowance.height() - side, side, side);
  }
  const QRect available = screen->availableGeometry();
  QRect framed = inner.marginsAdded(margins);
  framed.setSize(framed.size().boundedTo(available.size()));
  framed.moveTop(
      std::max(available.top(), std::min(framed.top(), available.bottom() + 1 - framed.height())));
  framed.moveLeft(
      std::max(available.left(), std::min(framed.left(), available.right() + 1 - framed.width())));
  return framed.marginsRemoved(margins);
}

}  // namespace

QSize neededAt(const QWidget* content, int width) {
  const QSize wanted = content->sizeHint().expandedTo(content->minimumSizeHint());
  if (width < 0) width = wanted.width();
  if (!content->hasHeightForWidth()) return {width, wanted.height()};
  return {width, std::max(content->heightForWidth(width), content->minimumSize().height())};
}

void ScreenBoundScroll::setAround(QSize around) {
  if (around_ == around) return;
  around_ = around;
  updateGeometry();
}

QSize ScreenBoundScroll::bounded(QSize wanted) const {
  const QSize room = windowRoom(this);
  return room.isValid() ? wanted.boundedTo(room - around_) : wanted;
}

QSize ScreenBoundScroll::sizeHint() const {
  const QWidget* content = widget();
  if (!content) return bounded(QScrollArea::sizeHint());
  const int wanted = content->sizeHint().expandedTo(content->minimumSizeHint()).width();
  const QSize room = bounded(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  QSize needed = neededAt(content, std::min(wanted, room.width()));
  // Cut to the room, it scrolls, and its bar asks for width beside the content.
  if (needed.height() > room.height())
    needed = QSize(std::min(needed.width() + verticalScrollBar()->sizeHint().width(), room.width()),
                   room.height());
  if (wanted > room.width())
    needed.setHeight(
        std::min(needed.height() + horizontalScrollBar()->sizeHint().height(), room.height()));
  return needed;
}

QSize ScreenBoundScroll::minimumSizeHint() const {
  if (!widget()) return QScrollArea::minimumSizeHint();
  // Where the content is cut to the room, a bar shows beside it.
  const QSize least = widget()->minimumSizeHint().expandedTo(widget()->minimumSize());
  const QSize room = bounded(least);
  const int bar = verticalScrollBar()->sizeHint().width();
  return bounded(QSize(least.width() + (room.height() < least.height() ? bar : 0),
                       least.height() + (room.width() < least.width() ? bar : 0)));
}

bool ScreenBoundScroll::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget() && event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    // Once the content has laid itself out anew.
    if (isVisible())
      QMetaObject::invokeMethod(this, &ScreenBoundScroll::growWindowToContent,
                                Qt::QueuedConnection);
  }
  return QScrollArea::eventFilter(watched, event);
}

void ScreenBoundScroll::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  QMetaObject::invokeMethod(this, &ScreenBoundScroll::growWindowToContent, Qt::QueuedConnection);
}

namespace {

// The keys of a scroll area while its content is cut; see stopWhileCut.
class KeysWhileCut final : public QObject {
 public:
  explicit KeysWhileCut(QAbstractScrollArea* area) : QObject(area), area_(area) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
      connect(bar, &QScrollBar::rangeChanged, this, &KeysWhileCut::follow);
    area->installEventFilter(this);
    follow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != area_ || event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool ends = key->key() == Qt::Key_Home || key->key() == Qt::Key_End;
    if (!ends || (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier)) return false;
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(key->key() == Qt::Key_Home ? bar->minimum() : bar->maximum());
    key->accept();
    return true;
  }

 private:
  void follow() {
    const QScrollBar* down = area_->verticalScrollBar();
    const QScrollBar* across = area_->horizontalScrollBar();
    const bool cut = down->maximum() > down->minimum() || across->maximum() > across->minimum();
    if (cut == (area_->focusPolicy() != Qt::NoFocus)) return;
    if (cut) {
      // Named for what it holds unless its owner named it.
      if (area_->accessibleName().isEmpty())
        a11y::setName(area_, L10n::text(QStringLiteral("Scrolling Text"), L10n::language()));
      area_->setFocusPolicy(Qt::StrongFocus);
      rereadAsItIsNow();
      return;
    }
    // Whole again: the keyboard it held goes on to the next stop.
    const bool held = area_->hasFocus();
    area_->setFocusPolicy(Qt::NoFocus);
    rereadAsItIsNow();
    if (!held) return;
    for (QWidget* next = area_->nextInFocusChain(); next && next != area_;
         next = next->nextInFocusChain())
      if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() &&
          next->window() == area_->window()) {
        next->setFocus(Qt::TabFocusReason);
        return;
      }
  }

  // A reader's view of the area was made for it as it was (a plain frame
  // while whole, a scrolling pane of its own while cut): made again.
  void rereadAsItIsNow() {
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(area_))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(read));
  }

  QAbstractScrollArea* area_;
};

}  // namespace

void stopWhileCut(QAbstractScrollArea* area) {
  // Marked rather than looked up: a class without its own meta-object
  // would match any child.
  if (!area || area->property("tamselStopWhileCut").toBool()) return;
  area->setProperty("tamselStopWhileCut", true);
  area->setFocusPolicy(Qt::NoFocus);
  style::showFocusRing(area);
  new KeysWhileCut(area);
}

void ScreenBoundScroll::growWindowToContent() {
  QWidget* shown = window();
  if (!widget() || !isVisible() || shown == this) return;
  // What the window's layout asks now that the content measures whole; the
  // area's own hint keeps it within the room.
  if (QLayout* layout = shown->layout()) layout->invalidate();
  const QSize room = windowRoom(this);
  const int height =
      std::min(shown->sizeHint().height(), room.isValid() ? room.height() : QWIDGETSIZE_MAX);
  if (height <= shown->height()) return;
  QRect grown = shown->geometry();
  grown.setHeight(height);
  grown = keptOnScreen(*shown, grown);
  if (grown.height() <= shown->height()) return;
  // Kept at least that tall: a window manager answering an earlier request
  // would take it back to the size that cut the content.
  shown->setMinimumHeight(std::max(shown->minimumHeight(), grown.height()));
  shown->setGeometry(grown);
}

}  // namespace tamsel::app
