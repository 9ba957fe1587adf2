#include "Views/Shared/Layout/ScreenRoom.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLayout>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <functional>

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
  growWindowWithContent(this, ContentGrowth::always);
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
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

namespace {

// Whether `area`'s content holds a text no control of it brings into view:
// one no control lies near enough that the control scrolled into view shows
// the text whole beside it, or one larger than the view. Where the scroll
// stands is of no account.
bool leavesTextUnreached(const QAbstractScrollArea* area) {
  const QWidget* viewport = area->viewport();
  const QSize room = viewport->size();
  if (room.isEmpty()) return false;
  const auto placed = [viewport](const QWidget* w) {
    return QRect(w->mapTo(viewport, QPoint()), w->size());
  };
  QList<QRect> controls;
  for (const QWidget* w : viewport->findChildren<QWidget*>())
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(viewport) && w->isEnabled() &&
        !w->focusProxy())
      controls.append(placed(w));
  for (const QLabel* label : viewport->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(viewport) || label->text().trimmed().isEmpty()) continue;
    const QRect text = placed(label);
    const bool reached = std::any_of(controls.cbegin(), controls.cend(), [&](const QRect& c) {
      const QRect both = text.united(c);
      return both.width() <= room.width() && both.height() <= room.height();
    });
    if (!reached) return true;
  }
  return false;
}

// The keys of a scroll area while its content is cut; see stopWhileCut.
class KeysWhileCut final : public QObject {
 public:
  explicit KeysWhileCut(QAbstractScrollArea* area) : QObject(area), area_(area) {
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()})
      connect(bar, &QScrollBar::rangeChanged, this, &KeysWhileCut::followLater);
    area->installEventFilter(this);
    follow();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // The window opening hands the keyboard to the first stop of its chain,
    // which is the area where it holds the form: the form's first control
    // takes it instead, and the area is reached by Tab like any stop.
    if (watched == window_ && event->type() == QEvent::WindowActivate) {
      opening_ = !wasActive_;
      wasActive_ = true;
    }
    if (watched == area_ && event->type() == QEvent::FocusIn) {
      const bool opened = opening_ &&
                          static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason;
      opening_ = false;
      // At once, so the area is never told as holding it.
      if (QWidget* first = opened ? firstControl() : nullptr) first->setFocus(Qt::TabFocusReason);
    }
    // The content laid out anew may have moved a text away from the
    // controls, or back to them.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) followLater();
    if (watched == area_ && event->type() == QEvent::Resize) followLater();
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
  void followLater() {
    if (queued_) return;
    queued_ = true;
    // Once the content has its new geometry.
    QMetaObject::invokeMethod(
        this,
        [this] {
          queued_ = false;
          follow();
        },
        Qt::QueuedConnection);
  }

  void follow() {
    // The window it lies in, once it lies in one.
    if (QWidget* window = area_->window(); window != window_ && window != area_) {
      if (window_) window_->removeEventFilter(this);
      window_ = window;
      window->installEventFilter(this);
      wasActive_ = window->isActiveWindow();
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(area_); scroll && scroll->widget() != content_) {
      if (content_) content_->removeEventFilter(this);
      content_ = scroll->widget();
      if (content_) content_->installEventFilter(this);
    }
    const QScrollBar* down = area_->verticalScrollBar();
    const QScrollBar* across = area_->horizontalScrollBar();
    const bool cut = down->maximum() > down->minimum() || across->maximum() > across->minimum();
    // A stop only for what its controls leave out: a form whose every text
    // lies beside a control was heard as "Scrolling Text" as its window
    // opened, before its first control.
    const bool stop = cut && leavesTextUnreached(area_);
    if (stop == (area_->focusPolicy() != Qt::NoFocus)) return;
    if (stop) {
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

  // The first control the area holds that takes the keyboard now.
  QWidget* firstControl() const {
    for (QWidget* next = area_->nextInFocusChain(); next && next != area_;
         next = next->nextInFocusChain())
      if (area_->viewport()->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) &&
          next->isVisible() && next->isEnabled() && !next->focusProxy())
        return next;
    return nullptr;
  }

  // A reader's view of the area was made for it as it was (a plain frame
  // while whole, a scrolling pane of its own while cut): made again.
  void rereadAsItIsNow() {
    if (QAccessibleInterface* read = QAccessible::queryAccessibleInterface(area_))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(read));
  }

  QAbstractScrollArea* area_;
  QPointer<QWidget> content_;
  QPointer<QWidget> window_;
  bool queued_ = false;
  bool wasActive_ = false;
  bool opening_ = false;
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

namespace {

// Grows the window by what of the content is out of sight, within the room.
void growWindowToContent(QScrollArea* area) {
  QWidget* shown = area->window();
  if (!area->widget() || !area->isVisible() || shown == area) return;
  // What the window's layout asks now that the content measures whole; the
  // area's own hint keeps it within the room.
  if (QLayout* layout = shown->layout()) layout->invalidate();
  const QSize room = windowRoom(area);
  const int height =
      std::min(shown->sizeHint().height(), room.isValid() ? room.height() : QWIDGETSIZE_MAX);
  if (height <= shown->height()) return;
  QRect grown = shown->geometry();
  // A window manager may answer the last growth's move before its new size:
  // the window standing where that growth put it, still short, is that
  // growth under way, not a place to grow from again (about its middle
  // once more, it crept up by half the growth each time).
  const QRect asked = shown->property("tamselGrownTo").toRect();
  if (asked.isValid() && grown.topLeft() == asked.topLeft() && grown.height() < asked.height())
    grown = asked;
  // About its middle: a window placed over the one it was opened from (the
  // form lengthening as it opens) stays centred on it.
  grown.adjust(0, -std::max(0, height - grown.height()) / 2, 0, 0);
  grown.setHeight(std::max(height, grown.height()));
  grown = keptOnScreen(*shown, grown);
  if (grown.height() <= shown->height()) return;
  // Kept at least that tall: a window manager answering an earlier request
  // would take it back to the size that cut the content.
  shown->setMinimumHeight(std::max(shown->minimumHeight(), grown.height()));
  shown->setProperty("tamselGrownTo", grown);
  shown->setGeometry(grown);
}

class WindowGrowsWithContent final : public QObject {
 public:
  WindowGrowsWithContent(QScrollArea* area, ContentGrowth growth)
      : QObject(area), area_(area), growth_(growth) {
    area->installEventFilter(this);
    if (area->widget()) area->widget()->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!area_->isVisible()) return false;
    const bool relaid = watched == area_->widget() && event->type() == QEvent::LayoutRequest;
    const bool shown = watched == area_ && event->type() == QEvent::Show;
    if (shown) needed_ = neededHeight();
    if (relaid || (shown && growth_ == ContentGrowth::always)) queueGrowth();
    return false;
  }

 private:
  // The content's height at the width it is shown at.
  int neededHeight() const {
    const QWidget* content = area_->widget();
    return content ? neededAt(content, area_->viewport()->width()).height() : 0;
  }

  void queueGrowth() {
    if (queued_) return;
    queued_ = true;
    // Once the content has laid itself out anew.
    QMetaObject::invokeMethod(
        this,
        [this] {
          queued_ = false;
          // Whether the window held the content whole as it was before this
          // change, a growth of its own still on its way to the window
          // manager counted: a look at the scroll bar as the window's own
          // resizes came saw a form that had lengthened meanwhile (statuses
          // arriving as it opened) and took it for a window cut on purpose.
          // One made shorter than its content (by the user) is left so.
          const QWidget* window = area_->window();
          const int coming = std::max(0, window->minimumHeight() - window->height());
          // A pixel over is the rounding of a fractional scale.
          const bool wasWhole = area_->viewport()->height() + coming + 1 >= needed_;
          const int needed = neededHeight();
          if (growth_ == ContentGrowth::always || (wasWhole && needed > needed_))
            growWindowToContent(area_);
          needed_ = needed;
        },
        Qt::QueuedConnection);
  }

  QScrollArea* area_;
  ContentGrowth growth_;
  int needed_ = 0;  // the content's height as last measured
  bool queued_ = false;
};

}  // namespace

void growWindowWithContent(QScrollArea* area, ContentGrowth growth) {
  // Marked rather than looked up: a class without its own meta-object
  // would match any child.
  if (!area || area->property("tamselGrowsWindow").toBool()) return;
  area->setProperty("tamselGrowsWindow", true);
  new WindowGrowsWithContent(area, growth);
}

}  // namespace tamsel::app
