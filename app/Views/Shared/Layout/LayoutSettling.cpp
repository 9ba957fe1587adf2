#include "Views/Shared/Layout/LayoutSettling.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

namespace tamsel::app {

namespace {

// More nesting than any window here has; a layout that asks again on each
// pass (a scroll bar that comes and goes) is painted as it stands then.
constexpr int kMostPasses = 64;

// Counts the layout requests delivered, so a pass that delivered none is
// known to have left none behind; and settles a window before it paints.
class LayoutRequests final : public QObject {
 public:
  using QObject::QObject;

  static LayoutRequests& instance() {
    static QPointer<LayoutRequests> watch;
    if (!watch) {
      watch = new LayoutRequests(qApp);
      qApp->installEventFilter(watch);
    }
    return *watch;
  }

  qint64 delivered() const { return delivered_; }
  void paintSettled() { paintSettled_ = true; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest)
      ++delivered_;
    else if (paintSettled_ && event->type() == QEvent::UpdateRequest)
      // Sent to a window (its widget, or the window itself) just before it
      // paints what is due.
      settleLayouts();
    return false;
  }

 private:
  qint64 delivered_ = 0;
  bool paintSettled_ = false;
};

}  // namespace

void settleLayouts() {
  if (!qApp) return;
  const LayoutRequests& requests = LayoutRequests::instance();
  for (int pass = 0; pass < kMostPasses; ++pass) {
    const qint64 before = requests.delivered();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (requests.delivered() == before) return;
  }
}

void settleLayoutsBeforePainting() {
  if (qApp) LayoutRequests::instance().paintSettled();
}

}  // namespace tamsel::app
