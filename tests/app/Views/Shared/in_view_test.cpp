// What the keyboard reaches is brought into view whole where it fits, in
// every scroll area it lies in, by the least scroll; where it is larger than
// the room, from its start. A control only a sliver in view was called shown.

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Views/Shared/Accessibility/InView.h"

namespace tamsel::app::testing {
namespace {

// Where `control` lies in `area`'s viewport.
QRect inViewport(const QAbstractScrollArea& area, const QWidget& control) {
  return QRect(control.mapTo(area.viewport(), QPoint()), control.size());
}

TEST(InView, AControlIsScrolledTheLeastThatShowsItWholeOrFromItsStart) {
  struct Case {
    const char* name;
    QRect control;    // in the scrolled content, 1000 x 1000
    QPoint scrolled;  // the bars' values before
    QPoint expected;  // and after
  };
  // The viewport is 400 x 300.
  const Case cases[] = {
      {"whole in view", {100, 100, 60, 30}, {0, 0}, {0, 0}},
      {"a sliver at the right edge", {395, 10, 60, 30}, {0, 0}, {55, 0}},
      {"wholly to the right", {700, 10, 60, 30}, {0, 0}, {360, 0}},
      {"a sliver at the left edge", {80, 10, 60, 30}, {100, 0}, {80, 0}},
      {"a sliver at the bottom edge", {10, 295, 60, 30}, {0, 0}, {0, 25}},
      {"a sliver at the top edge", {10, 90, 60, 30}, {0, 100}, {0, 90}},
      {"a corner sliver", {395, 295, 60, 30}, {0, 0}, {55, 25}},
      {"wider than the room", {300, 10, 600, 30}, {0, 0}, {300, 0}},
      {"taller than the room, half in view", {10, 150, 60, 500}, {0, 0}, {0, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    // Bars hidden, the viewport is the area; they scroll all the same.
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setFixedSize(1000, 1000);
    auto* control = new QPushButton(content);
    control->setGeometry(c.control);
    area.setWidget(content);
    area.resize(400, 300);
    area.show();
    ASSERT_EQ(area.viewport()->size(), QSize(400, 300));
    area.horizontalScrollBar()->setValue(c.scrolled.x());
    area.verticalScrollBar()->setValue(c.scrolled.y());
    a11y::bringIntoView(control);
    EXPECT_EQ(QPoint(area.horizontalScrollBar()->value(), area.verticalScrollBar()->value()),
              c.expected);
    const QRect at = inViewport(area, *control);
    if (c.control.width() <= 400 && c.control.height() <= 300) {
      EXPECT_TRUE(area.viewport()->rect().contains(at)) << "not whole in view";
    }
  }
}

// The same in each scroll area around it: a sliver at the edge of an inner
// area that itself shows only a sliver in the outer one; and a list scrolled
// by pixels down (and by items across, Qt's default) whose first row is a
// card taller than the list, with a button at its foot (the project's
// memory card heading the session list on a small screen at a large scale).
TEST(InView, EveryScrollAreaAroundAControlShowsItWhole) {
  QScrollArea outer;
  outer.setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget;
  page->setFixedSize(1000, 1000);
  auto* inner = new QScrollArea(page);
  inner->setFrameShape(QFrame::NoFrame);
  inner->setGeometry(380, 20, 300, 200);
  auto* content = new QWidget;
  content->setFixedSize(800, 800);
  auto* deep = new QPushButton(content);
  deep->setGeometry(290, 20, 60, 30);
  inner->setWidget(content);
  outer.setWidget(page);
  outer.resize(400, 300);
  outer.show();
  a11y::bringIntoView(deep);
  EXPECT_TRUE(outer.viewport()->rect().contains(inViewport(outer, *deep)))
      << "cut by the outer area";
  EXPECT_TRUE(inner->viewport()->rect().contains(inViewport(*inner, *deep)))
      << "cut by the inner area";

  QListWidget list;
  list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list.resize(300, 200);
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->addSpacing(400);
  auto* foot = new QPushButton(QStringLiteral("Edit Context"));
  column->addWidget(foot);
  auto* first = new QListWidgetItem(&list);
  first->setSizeHint(QSize(280, 480));
  list.setItemWidget(first, card);
  for (int i = 0; i < 20; ++i) list.addItem(QStringLiteral("row %1").arg(i));
  list.show();
  ASSERT_EQ(list.horizontalScrollMode(), QAbstractItemView::ScrollPerItem);
  a11y::bringIntoView(foot);
  EXPECT_TRUE(list.viewport()->rect().contains(inViewport(list, *foot)))
      << "the card's button lies at " << inViewport(list, *foot).y() << " in a list "
      << list.viewport()->height() << " high";
}

// A page moves by the rows wholly in view less one, at least one: whole from
// top to foot, however wide the row is beside what shows of its list.
TEST(InView, APageIsTheRowsWhollyInViewLessOne) {
  const QRect shown(0, 100, 200, 300);
  // `count` rows `height` tall from `top`, each from `left`, `width` wide.
  const auto rows = [](int left, int width, int top, int count, int height) {
    QList<QRect> out;
    for (int i = 0; i < count; ++i) out << QRect(left, top + i * height, width, height);
    return out;
  };
  struct Case {
    const char* what;
    QList<QRect> rows;
    int page;
  };
  const Case cases[] = {
      {"three whole, a part above and below", rows(0, 200, 60, 6, 70), 2},
      {"rows wider than what shows", rows(0, 600, 60, 6, 70), 2},
      {"rows from left of what shows", rows(-50, 400, 60, 6, 70), 2},
      {"one whole", rows(0, 200, 100, 2, 250), 1},
      {"none whole", rows(0, 200, 50, 1, 400), 1},
      {"none at all", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(a11y::rowsInAPage(c.rows, shown), c.page) << c.what;
}

}  // namespace
}  // namespace tamsel::app::testing
