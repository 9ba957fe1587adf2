#include "on_display.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tamsel::app::testing {

void OnDisplayTest::SetUp() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
}

bool showFocused(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
  if (!QTest::qWaitForWindowExposed(&window, windowSystemPatience)) return false;
  return QTest::qWaitForWindowActive(&window, windowSystemPatience);
}

bool inSight(const QWidget* w) {
  if (!w->isVisible()) return false;
  QRect shown = w->rect();
  for (const QWidget* at = w; !at->isWindow(); at = at->parentWidget()) {
    shown.translate(at->pos());
    shown &= at->parentWidget()->rect();
  }
  return !shown.isEmpty();
}

namespace {

// Counts the moves the window system reports for a widget, not those it was
// asked for: Qt takes a top-level's new place at once, before any answer.
class ReportedMoves final : public QObject {
 public:
  explicit ReportedMoves(QWidget& window) { window.installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Move && event->spontaneous()) ++count;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

bool waitForFrame(QWidget& window) {
  // A frame lies around the window's own area. Qt may measure it while the
  // window manager is still building it (a 1x1 frame window, before the
  // manager has announced its extents), smaller than the window: no frame.
  const auto framed = [&window] {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return frame != inner && frame.contains(inner);
  };
  // Qt reads the frame at a configure event and keeps what it read until the
  // next one; a frame the manager announces after the window's last
  // configure stays unknown. A move there and back brings two configures
  // and leaves the window where it was; the way back waits for the manager
  // to answer the first, which it might otherwise fold into the second. The
  // first moves come soon, the later ones seldom: a frame that came shows at
  // the next move, and the manager's late ones have their time.
  ReportedMoves moves(window);
  for (const int patience : {100, 200, 400, 800, 1500, 1500, 1500}) {
    if (QTest::qWaitFor(framed, patience)) return true;
    // By its own area: move() places the frame, as Qt knew it before.
    const QRect at = window.geometry();
    const int before = moves.count;
    window.setGeometry(at.translated(1, 0));
    (void)QTest::qWaitFor([&] { return moves.count > before; }, 1500);
    window.setGeometry(at);
  }
  return QTest::qWaitFor(framed, windowSystemPatience);
}

namespace {

// The two calls of libxcb that ask a window's geometry, taken from the
// library Qt's X platform has loaded: the tests link no X library.
struct XcbGeometry {
  struct Cookie {
    unsigned int sequence;
  };
  struct Reply {
    std::uint8_t responseType, depth;
    std::uint16_t sequence;
    std::uint32_t length, root;
    std::int16_t x, y;
    std::uint16_t width, height, borderWidth;
    std::uint8_t pad[2];
  };
  using Ask = Cookie (*)(xcb_connection_t*, std::uint32_t);
  using Answer = Reply* (*)(xcb_connection_t*, Cookie, void**);
  Ask ask = nullptr;
  Answer answer = nullptr;

  static const XcbGeometry& get() {
    static const XcbGeometry calls = [] {
      XcbGeometry c;
      if (void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        c.ask = reinterpret_cast<Ask>(::dlsym(xcb, "xcb_get_geometry"));
        c.answer = reinterpret_cast<Answer>(::dlsym(xcb, "xcb_get_geometry_reply"));
      }
      return c;
    }();
    return calls;
  }
};

}  // namespace

bool windowSystemHoldsSize(QWidget& window) {
  // The offscreen platform answers for X too, with no connection.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  const XcbGeometry& xcb = XcbGeometry::get();
  QWindow* handle = window.windowHandle();
  if (!x11 || !x11->connection() || !xcb.ask || !xcb.answer || !handle || !window.isVisible())
    return true;
  QGuiApplication::sync();
  XcbGeometry::Reply* reply =
      xcb.answer(x11->connection(), xcb.ask(x11->connection(), std::uint32_t(handle->winId())),
                 nullptr);
  if (!reply) return false;
  const qreal ratio = handle->devicePixelRatio();
  const bool same = std::abs(reply->width - window.width() * ratio) <= 1 &&
                    std::abs(reply->height - window.height() * ratio) <= 1;
  std::free(reply);
  return same;
}

QMenu* openMenuWithMouse(QMenuBar& bar, QAction* menuAction) {
  QMenu* menu = menuAction ? menuAction->menu() : nullptr;
  if (!menu) return nullptr;
  QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(menuAction).center());
  if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, windowSystemPatience)) return nullptr;
  // The popup has taken the focus when the application has handed it on.
  (void)QTest::qWaitFor([menu] { return QGuiApplication::focusWindow() == menu->windowHandle(); },
                        2000);
  return menu;
}

bool closeMenuWithEscape(QMenu& menu) {
  QTest::keyClick(&menu, Qt::Key_Escape);
  if (!QTest::qWaitFor([&menu] { return !menu.isVisible(); }, windowSystemPatience)) return false;
  // A menu-bar entry keeps the keyboard after Escape; a second one leaves it.
  if (auto* bar = qobject_cast<QMenuBar*>(QApplication::focusWidget()))
    QTest::keyClick(bar, Qt::Key_Escape);
  return true;
}

}  // namespace tamsel::app::testing
