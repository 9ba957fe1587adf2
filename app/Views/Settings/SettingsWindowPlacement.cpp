#include "Views/Settings/SettingsWindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace tamsel::app {

QMargins frameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect inner = window.geometry();
  const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                         frame.right() - inner.right(), frame.bottom() - inner.bottom());
  // Qt may measure the frame while the window manager is still building it,
  // smaller than the window (seen with openbox on a loaded machine), and
  // keeps that until the next configure event: no frame known yet.
  if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
    return {};
  return margins;
}

QRect settingsFrameOver(const QRect& anchor, QSize frameSize, const QRect& available) {
  const QSize size = frameSize.boundedTo(available.size());
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(anchor.center());
  frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - size.width()));
  frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() + 1 - size.height()));
  return frame;
}

void placeSettingsWindow(QWidget& window, const QWidget* anchor) {
  QScreen* screen = anchor ? anchor->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // Before the window manager has framed the window its frame is unknown;
  // the anchor, framed by the same manager, tells how much it adds.
  QMargins margins = frameMargins(window);
  if (margins.isNull() && anchor) margins = frameMargins(*anchor);
  const QRect anchorFrame = anchor ? anchor->frameGeometry() : screen->availableGeometry();
  // The size it will show at: its layout may not have set its least size yet.
  const QSize client =
      window.size().expandedTo(window.minimumSizeHint()).expandedTo(window.minimumSize());
  const QRect frame =
      settingsFrameOver(anchorFrame, client.grownBy(margins), screen->availableGeometry());
  // The window's own area, without the frame: where move() puts a window
  // differs before and after the window manager has framed it.
  window.setGeometry(frame.marginsRemoved(margins));
}

namespace {

class SheetOnScreen final : public QObject {
 public:
  explicit SheetOnScreen(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_ || (event->type() != QEvent::Move && event->type() != QEvent::Resize))
      return false;
    if (pending_ || !window_.isVisible() || !window_.parentWidget()) return false;
    pending_ = true;
    // Once the window system's burst of answers is in.
    QMetaObject::invokeMethod(
        this,
        [this] {
          pending_ = false;
          const QScreen* screen = window_.screen();
          if (!window_.isVisible() || !screen) return;
          // The window manager may tell the frame only after its last move
          // (openbox on a busy machine), and no event follows that: until
          // then its parent, framed by the same manager, tells how much the
          // frame adds.
          const QWidget& anchor = *window_.parentWidget()->window();
          QMargins margins = frameMargins(window_);
          if (margins.isNull()) margins = frameMargins(anchor);
          if (!screen->availableGeometry().contains(window_.geometry().marginsAdded(margins)))
            placeSettingsWindow(window_, &anchor);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  QWidget& window_;
  bool pending_ = false;
};

}  // namespace

void keepSheetOnScreen(QWidget& window) {
  // Marked rather than looked up: a class without its own meta-object
  // would match any child.
  if (window.property("tamselKeptOnScreen").toBool()) return;
  window.setProperty("tamselKeptOnScreen", true);
  new SheetOnScreen(window);
}

}  // namespace tamsel::app
