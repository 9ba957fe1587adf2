// The welcome sheet on a real X server with a window manager: centred over
// its window once the manager has placed the window, whatever its own size,
// and worked with keys alone, as a user who does not reach for the mouse.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <algorithm>

#include "Stores/store_test_support.h"
#include "Support/PreferenceKeys.h"
#include "Views/Main/ContentView.h"
#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/WindowValues.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::testing {
namespace {

class WelcomeSheetOnDisplay : public StoreTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
  }

  ScratchPreferences preferences;
};

// Whether the sheet's frame has its middle over the window's.
bool centredOver(const QWidget& sheet, const QWidget& window) {
  const QPoint offset = sheet.frameGeometry().center() - window.frameGeometry().center();
  return offset.manhattanLength() <= 3;
}

QString where(const QWidget& sheet, const QWidget& window) {
  const auto r = [](QRect g) {
    return QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
  };
  return QStringLiteral("sheet frame %1 inner %2, window frame %3 inner %4")
      .arg(r(sheet.frameGeometry()), r(sheet.geometry()), r(window.frameGeometry()),
           r(window.geometry()));
}

TEST_F(WelcomeSheetOnDisplay, StaysCentredAndReturnOrEnterPressesTheFocusedButton) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* button;
    bool refreshes;
    int settingsRequests;
  };
  for (const Case& c : {Case{Qt::Key_Return, Qt::NoModifier, "onboarding-open-settings", false, 1},
                        Case{Qt::Key_Enter, Qt::KeypadModifier, "onboarding-start", true, 0}}) {
    SCOPED_TRACE(c.button);
    preferences->setValue(PreferenceKeys::hasCompletedOnboarding, false);
    service->calls.clear();
    ContentView view(store, *preferences, WindowValues(*preferences, 1), executor, clock);
    int settingsRequests = 0;
    QObject::connect(&view, &ContentView::settingsRequested, [&] { ++settingsRequests; });
    ContentViewWidget window(view, clock);
    window.resize(1100, 700);
    ASSERT_TRUE(showFocused(window)) << "the window never took the focus";
    WelcomeSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      sheet = window.welcomeSheet();
      return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
    })) << "the sheet never took the keyboard from its window";

    // Where the window manager put the window, where it goes next, and the
    // sheet grown (as its texts do in a longer language or on a lower
    // screen), judged by the frames as the window manager has built them.
    ASSERT_TRUE(waitForFrame(*sheet)) << "the window manager never framed the sheet";
    EXPECT_TRUE(QTest::qWaitFor([&] { return centredOver(*sheet, window); }))
        << where(*sheet, window).toStdString();
    window.move(window.pos() + QPoint(140, 90));
    EXPECT_TRUE(QTest::qWaitFor([&] { return centredOver(*sheet, window); }))
        << "the sheet stayed behind when its window moved: " << where(*sheet, window).toStdString();
    const QSize placed = sheet->size();
    sheet->setMinimumHeight(placed.height() + 120);
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return sheet->height() > placed.height() && centredOver(*sheet, window);
    })) << "the sheet grew from its corner: "
        << where(*sheet, window).toStdString();

    auto* target = sheet->findChild<QPushButton*>(QString::fromLatin1(c.button));
    ASSERT_NE(target, nullptr);
    for (int i = 0; i < 4 && QApplication::focusWidget() != target; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), target) << "Tab never reached the button";
    // Escape leaves the sheet as it is.
    QTest::keyClick(target, Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_EQ(preferences->value(PreferenceKeys::hasCompletedOnboarding), QVariant(false));

    QTest::keyClick(target, c.key, c.modifiers);
    executor.runAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(preferences->value(PreferenceKeys::hasCompletedOnboarding), QVariant(true));
    EXPECT_EQ(settingsRequests, c.settingsRequests);
    EXPECT_EQ(service->calls.join(",").contains("loadSnapshot"), c.refreshes);
    EXPECT_FALSE(window.welcomeSheet());
  }
}

// The sheet as tall as its texts need where the screen has the room: no
// scroll bar, and every paragraph, the last too, wholly in sight. Where the
// screen is lower than that (twice the scale on a laptop), the texts scroll
// and the sheet keeps within the screen. Judged on the screen of the run
// (TAMSEL_DISPLAY_SIZE) at its scale (QT_SCALE_FACTOR).
TEST_F(WelcomeSheetOnDisplay, ShowsItsTextsWholeWhereTheScreenHasTheRoom) {
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, false);
  ContentView view(store, *preferences, WindowValues(*preferences, 1), executor, clock);
  ContentViewWidget window(view, clock);
  window.resize(900, 600);
  ASSERT_TRUE(showFocused(window)) << "the window never took the focus";
  WelcomeSheet* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    sheet = window.welcomeSheet();
    return sheet && sheet->isVisible();
  })) << "the sheet never showed";
  ASSERT_TRUE(waitForFrame(*sheet)) << "the window manager never framed the sheet";
  auto* texts = sheet->findChild<QScrollArea*>(QStringLiteral("onboarding-scroll"));
  ASSERT_NE(texts, nullptr);
  QList<QLabel*> paragraphs;
  for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("onboarding-row")))
    for (QLabel* label : row->findChildren<QLabel*>())
      if (label->wordWrap()) paragraphs.append(label);
  ASSERT_EQ(paragraphs.size(), 3);
  QLabel* last = paragraphs.last();
  ASSERT_EQ(
      last->text(),
      QStringLiteral("The searchable index is stored by Tamsel and can be rebuilt at any time."));
  const QRect room = sheet->screen()->availableGeometry();
  const QString where = QStringLiteral("sheet frame %1x%2 on a room of %3x%4, texts %5 of %6")
                            .arg(sheet->frameGeometry().width())
                            .arg(sheet->frameGeometry().height())
                            .arg(room.width())
                            .arg(room.height())
                            .arg(texts->viewport()->height())
                            .arg(texts->widget()->height());
  SCOPED_TRACE(where.toStdString());
  // What the texts need at the width they have, against the screen's room
  // less what the sheet adds around them and its frame.
  const int needed = texts->widget()->heightForWidth(texts->viewport()->width());
  const int around = sheet->frameGeometry().height() - texts->viewport()->height();
  const bool fits = needed + around <= room.height();
  // Settled: the layout and the window manager agree on a size.
  const auto wholeInSight = [&](const QLabel* label) {
    return label->visibleRegion().boundingRect() == label->rect() &&
           label->height() >= label->heightForWidth(label->width());
  };
  const auto allWhole = [&] {
    return std::all_of(paragraphs.cbegin(), paragraphs.cend(), wholeInSight);
  };
  if (fits) {
    EXPECT_TRUE(QTest::qWaitFor([&] {
      return texts->verticalScrollBar()->maximum() == 0 &&
             !texts->verticalScrollBar()->isVisible() && allWhole();
    })) << "the texts scroll with room to spare";
    for (const QLabel* paragraph : paragraphs)
      EXPECT_TRUE(wholeInSight(paragraph))
          << paragraph->text().toStdString()
          << " is cut: " << paragraph->visibleRegion().boundingRect().height() << " of "
          << paragraph->height() << ", needs " << paragraph->heightForWidth(paragraph->width());
  } else {
    EXPECT_GT(texts->verticalScrollBar()->maximum(), 0);
    // The last paragraph is reached by scrolling to the end.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      texts->verticalScrollBar()->setValue(texts->verticalScrollBar()->maximum());
      return wholeInSight(last);
    })) << "the last paragraph is never whole";
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return room.contains(sheet->frameGeometry()); }))
      << "the sheet runs off the screen: " << sheet->frameGeometry().y() << "+"
      << sheet->frameGeometry().height();
  const QSize screen = sheet->screen()->size() * sheet->screen()->devicePixelRatio();
  saveScreenshot(*sheet, QStringLiteral("welcome-sheet-%1x%2@%3")
                             .arg(screen.width())
                             .arg(screen.height())
                             .arg(sheet->devicePixelRatioF()));
  sheet->dismiss();
}

// Where the sheet's texts are cut (twice the scale on a laptop's screen, a
// 16-point font), what no button reaches is reached by keys all the same:
// the texts' area is a stop of Tab, named and focused as one object, and
// its keys bring each end whole into sight. Where they fit, the area is no
// stop. Judged at the run's screen and scale, at the desktop's font and at
// 16 points.
TEST_F(WelcomeSheetOnDisplay, ItsCutTextIsReachedByKeys) {
  const QFont desktopFont = QApplication::font();
  QFont large = desktopFont;
  large.setPointSize(16);
  for (const QFont& font : {desktopFont, large}) {
    SCOPED_TRACE(font.pointSize());
    QApplication::setFont(font);
    preferences->setValue(PreferenceKeys::hasCompletedOnboarding, false);
    ContentView view(store, *preferences, WindowValues(*preferences, 1), executor, clock);
    ContentViewWidget window(view, clock);
    window.resize(900, 600);
    ASSERT_TRUE(showFocused(window)) << "the window never took the focus";
    WelcomeSheet* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
      sheet = window.welcomeSheet();
      return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
    })) << "the sheet never took the keyboard";
    ASSERT_TRUE(waitForFrame(*sheet)) << "the window manager never framed the sheet";
    auto* texts = sheet->findChild<QScrollArea*>(QStringLiteral("onboarding-scroll"));
    ASSERT_NE(texts, nullptr);
    QScrollBar* bar = texts->verticalScrollBar();
    // Settled: the sheet has grown as far as the screen lets it.
    const QRect room = sheet->screen()->availableGeometry();
    (void)QTest::qWaitFor([&] {
      return bar->maximum() == 0 || sheet->frameGeometry().height() >= room.height() - 2;
    });
    const bool cut = bar->maximum() > 0;
    SCOPED_TRACE(cut ? "cut" : "whole");
    QSet<QWidget*> stops;
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      if (QApplication::focusWidget()) stops.insert(QApplication::focusWidget());
    }
    EXPECT_EQ(stops.contains(texts), cut);
    if (cut) {
      ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!texts->hasFocus()) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return texts->hasFocus();
      })) << "Tab never reached the texts";
      QAccessibleInterface* area = QAccessible::queryAccessibleInterface(texts);
      ASSERT_NE(area, nullptr);
      EXPECT_TRUE(area->state().focused);
      EXPECT_TRUE(area->state().focusable);
      EXPECT_FALSE(area->text(QAccessible::Name).isEmpty());
      QList<QLabel*> paragraphs;
      for (QWidget* row : sheet->findChildren<QWidget*>(QStringLiteral("onboarding-row")))
        for (QLabel* label : row->findChildren<QLabel*>())
          if (label->wordWrap()) paragraphs.append(label);
      ASSERT_FALSE(paragraphs.isEmpty());
      // The text's start shows at the top, its end at the foot (a paragraph
      // taller than the area shows from the end it is scrolled to).
      const auto startShows = [](const QLabel* label) {
        const QRect shown = label->visibleRegion().boundingRect();
        return !shown.isEmpty() && shown.top() == 0;
      };
      const auto endShows = [](const QLabel* label) {
        const QRect shown = label->visibleRegion().boundingRect();
        return !shown.isEmpty() && shown.bottom() == label->rect().bottom();
      };
      struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool atEnd;
      };
      for (const Step& step :
           {Step{Qt::Key_End, Qt::ControlModifier, true},
            Step{Qt::Key_Home, Qt::ControlModifier, false}, Step{Qt::Key_End, Qt::NoModifier, true},
            Step{Qt::Key_Home, Qt::NoModifier, false}}) {
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        QTest::keyClick(texts, step.key, step.modifiers);
        EXPECT_EQ(bar->value(), step.atEnd ? bar->maximum() : bar->minimum());
        EXPECT_TRUE(QTest::qWaitFor([&] {
          return step.atEnd ? endShows(paragraphs.last()) : startShows(paragraphs.first());
        }));
        EXPECT_TRUE(texts->hasFocus());
      }
      for (const Qt::Key key : {Qt::Key_Down, Qt::Key_PageDown}) {
        const int before = bar->value();
        QTest::keyClick(texts, key);
        EXPECT_GT(bar->value(), before) << QKeySequence(key).toString().toStdString();
        QTest::keyClick(texts, Qt::Key_Home);
      }
    }
    sheet->dismiss();
  }
  QApplication::setFont(desktopFont);
}

}  // namespace
}  // namespace tamsel::app::testing
