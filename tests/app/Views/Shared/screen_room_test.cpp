// A window's content scrolls inside it where the screen is smaller than the
// content needs: the window asks for no more than the room on the screen,
// and for what the content needs where the room allows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Views/Shared/Layout/ScreenRoom.h"

namespace tamsel::app::testing {
namespace {

TEST(ScreenRoom, AWindowAsksForWhatItsContentNeedsButNoMoreThanTheScreenHolds) {
  const QSize room =
      QGuiApplication::primaryScreen()->availableGeometry().size() - windowFrameAllowance;
  struct Case {
    const char* name;
    QSize least;
    QSize expected;
  };
  const Case cases[] = {
      {"small", QSize(200, 150), QSize(200, 150)},
      {"too tall", QSize(200, room.height() * 2), QSize(-1, room.height())},
      {"too wide", QSize(room.width() * 2, 150), QSize(room.width(), -1)},
      {"too large both ways", room * 3, room},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* content = new QWidget;
    content->setMinimumSize(c.least);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ScreenBoundScroll(content));
    const QSize asked = window.minimumSizeHint();
    // Within the room, and the content's own where it fits (a bar beside
    // it where it is cut the other way).
    EXPECT_LE(asked.width(), room.width());
    EXPECT_LE(asked.height(), room.height());
    if (c.expected.width() >= 0) {
      EXPECT_EQ(asked.width(), c.expected.width());
    } else {
      EXPECT_GE(asked.width(), c.least.width());
    }
    if (c.expected.height() >= 0) {
      EXPECT_EQ(asked.height(), c.expected.height());
    } else {
      EXPECT_GE(asked.height(), c.least.height());
    }
    window.show();
    EXPECT_LE(window.width(), room.width());
    EXPECT_LE(window.height(), room.height());
  }
}

// The content's least size grows with its texts (a language, a font): the
// window's follows.
TEST(ScreenRoom, TheWindowFollowsItsContentsLeastSize) {
  QWidget window;
  auto* content = new QWidget;
  auto* inner = new QVBoxLayout(content);
  auto* part = new QWidget;
  part->setMinimumSize(100, 100);
  inner->addWidget(part);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new ScreenBoundScroll(content));
  window.show();
  const int before = window.minimumSizeHint().height();
  part->setMinimumSize(100, 200);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(window.minimumSizeHint().height(), before + 100);
}

}  // namespace
}  // namespace tamsel::app::testing
