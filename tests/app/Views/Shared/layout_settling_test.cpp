#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "Views/Shared/Layout/LayoutSettling.h"

namespace tamsel::app {
namespace {

// Content that lands late, as a heatmap card does on a dashboard: it asks
// for more height than it has, and notes the height it is painted at.
class GrowingBox final : public QWidget {
 public:
  GrowingBox() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return {120, wanted_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  void grow(int height) {
    wanted_ = height;
    updateGeometry();
  }
  QList<int> painted;

 protected:
  void paintEvent(QPaintEvent*) override { painted.append(height()); }

 private:
  int wanted_ = 40;
};

// `child` held in `levels` widgets with layouts of their own inside `parent`.
QWidget* nested(QWidget* parent, int levels) {
  for (int level = 0; level < levels; ++level) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(2, 2, 2, 2);
    parent->layout()->addWidget(holder);
    parent = holder;
  }
  return parent;
}

// A window paints a grown box at the height it asked for, wherever it sits:
// each level of nesting, and a scroll area making room, took a pass of the
// event loop, and a paint between two passes showed the box squeezed.
TEST(LayoutSettling, AWindowPaintsGrownContentAtItsNewHeightHoweverDeepItSits) {
  struct Case {
    const char* name;
    bool scrolled;
    int levels;
    int grownTo;
  };
  const Case cases[] = {
      {"in the window's layout", false, 0, 200},
      {"three widgets deep", false, 3, 200},
      {"in a scroll area", true, 0, 900},
      {"three widgets deep in a scroll area", true, 3, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(300, 400);
    auto* column = new QVBoxLayout(&window);
    QWidget* holder = &window;
    if (c.scrolled) {
      auto* area = new QScrollArea;
      area->setWidgetResizable(true);
      auto* canvas = new QWidget;
      new QVBoxLayout(canvas);
      area->setWidget(canvas);
      column->addWidget(area);
      holder = canvas;
    }
    holder = nested(holder, c.levels);
    auto* box = new GrowingBox;
    holder->layout()->addWidget(box);
    static_cast<QVBoxLayout*>(holder->layout())->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settleLayouts();
    ASSERT_EQ(box->height(), 40);

    box->painted.clear();
    box->grow(c.grownTo);
    window.repaint();
    EXPECT_EQ(box->painted, QList<int>{c.grownTo});
  }
}

// A layout that asks for another pass every time (a scroll bar that comes
// and goes) does not hold the settling forever.
TEST(LayoutSettling, EndsWhenALayoutKeepsAskingForAnotherPass) {
  class Restless final : public QWidget {
   protected:
    bool event(QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest)
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
      return QWidget::event(event);
    }
  };
  Restless restless;
  QCoreApplication::postEvent(&restless, new QEvent(QEvent::LayoutRequest));
  settleLayouts();
  SUCCEED() << "settling returned";
}

}  // namespace
}  // namespace tamsel::app
