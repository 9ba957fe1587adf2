/*
 * Tests GlobalSearchPanelWidget on screen. Each PanelWindow builds a plain top-level window, lays
 * the panel widget over all of it and shows it, keeping every search's completion so the test
 * answers searches by index. Tests drive the widget with sent mouse and key events, QTest key
 * clicks and the accessibility interface. They check what dismisses and what picks, placeholders
 * and grouped rows, keyboard handling and tab order, the card's fit at several window sizes,
 * fading and repaint areas, rewording on a language switch, plain-text labels, and a screenshot.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "Platform/Clock.h"
#include "Platform/Qt/AccessibilityMarkerView.h"
#include "Support/L10n.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/GlobalSearch/GlobalSearchResultViews.h"
#include "Views/Shared/Style/Motion.h"
#include "app_test_support.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using platform::AccessibilityMarkerView;

// Unlike the panel tests, the id, project path and title are all given, so rows group and read as
// a test needs.
AgentSession result(const QString& id, const QString& projectPath, const QString& title) {
  AgentSession s = testing::session();
  s.id = id;
  s.projectID = "codex:" + projectPath;
  s.title = title;
  return s;
}

// A stand-in window with the panel laid over all of it, as the main window
// hosts it.
struct PanelWindow {
  struct Pick {
    QString sessionID;
    QString query;
    friend bool operator==(const Pick&, const Pick&) = default;
  };

  // The widget's parent is window, which owns and deletes it. The clock is declared before window,
  // so it outlives the panel inside the widget.
  explicit PanelWindow(GlobalSearchPanel::InitialState initial = {}) {
    window.resize(1120, 720);
    auto panel = std::make_unique<GlobalSearchPanel>(
        clock, AppLanguage::english,
        [this](const QString& query, const platform::SupersededFlag&,
               GlobalSearchPanel::SearchCompletion done) {
          searches.append(query);
          pending.append(std::move(done));
        },
        [this](const AgentSession& s, const QString& query) {
          picks.append({s.id, query});
        },
        [this] { ++dismissals; }, std::move(initial));
    // The panel model is moved into the widget, and tests reach it again through widget->panel().
    widget = new GlobalSearchPanelWidget(std::move(panel), &window);
    // The widget is not in a layout, so its geometry is set by hand to cover the window. Tests
    // that resize the window repeat this.
    widget->setGeometry(window.rect());
    window.show();
    // Processing events lets showing, layout and focus take effect before the test's first check.
    QApplication::processEvents();
  }

  // Looks up a descendant by object name. It yields null when there is none or it is not a T.
  template <class T = QWidget>
  T* find(const QString& identifier) const {
    return widget->findChild<T*>(identifier);
  }

  AccessibilityMarkerView* marker(const QString& identifier) const {
    return find<AccessibilityMarkerView>(identifier);
  }

  platform::ManualClock clock{testing::utc(2024, 3, 1, 12)};
  QWidget window;
  GlobalSearchPanelWidget* widget = nullptr;
  QStringList searches;
  QList<GlobalSearchPanel::SearchCompletion> pending;
  QList<Pick> picks;
  int dismissals = 0;
};

// The press carries both the local point and its global mapping. Sent through the application, a
// press the target ignores is passed on to its parents.
void press(QWidget* target, QPoint at) {
  QMouseEvent event(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Only a key press is sent, with no release.
void key(QWidget* target, int code) {
  QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

// Each case counts the dismissals its action causes, and every case must cause no pick.
TEST(GlobalSearchPanelWidget, EscapeCloseButtonAndBackdropEachDismissOnceButTheCardDoesNot) {
  const struct {
    const char* label;
    std::function<void(PanelWindow&)> act;
    int dismissals;
  } cases[] = {
      {"Escape in the field", [](PanelWindow& w) { key(w.widget->searchField(), Qt::Key_Escape); },
       1},
      {"close button", [](PanelWindow& w) { w.widget->closeButton()->click(); }, 1},
      {"backdrop", [](PanelWindow& w) { press(w.widget, QPoint(4, 4)); }, 1},
      {"inside the card",
       [](PanelWindow& w) { press(w.widget->card(), w.widget->card()->rect().center()); }, 0},
      {"on a placeholder label in the card",
       [](PanelWindow& w) {
         auto* title = w.find<QLabel>("global-search-placeholder-title");
         ASSERT_NE(title, nullptr);
         press(title, QPoint(1, 1));
       },
       0},
      {"right button on the backdrop",
       [](PanelWindow& w) {
         // The same backdrop point as the left-button case, pressed with the right button, must
         // not dismiss.
         QMouseEvent event(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::RightButton,
                           Qt::RightButton, Qt::NoModifier);
         QApplication::sendEvent(w.widget, &event);
       },
       0},
  };
  for (const auto& c : cases) {
    // Every case gets a new window, so counts don't carry over from one case to the next.
    PanelWindow w;
    c.act(w);
    EXPECT_EQ(w.dismissals, c.dismissals) << c.label;
    EXPECT_TRUE(w.picks.isEmpty()) << c.label;
  }
}

TEST(GlobalSearchPanelWidget, FadesInWhileTheFieldAlreadyTakesTyping) {
  // Motion is forced on, so the entrance fade runs whatever the system setting.
  motion::Override moving(true);
  PanelWindow w;
  const std::optional<qreal> progress = w.widget->entranceProgress();
  ASSERT_TRUE(progress.has_value());
  // Progress below 1.0 means the fade is still under way.
  EXPECT_LT(*progress, 1.0);
  const QImage entering = w.window.grab().toImage();
  EXPECT_EQ(w.window.focusWidget(), w.widget->searchField());
  // Typing reaches the field and the panel's query even mid-fade.
  QTest::keyClicks(w.widget->searchField(), "parser");
  EXPECT_EQ(w.widget->panel().query(), "parser");

  w.widget->finishEntrance();
  EXPECT_FALSE(w.widget->entranceProgress().has_value());
  EXPECT_EQ(w.widget->graphicsEffect(), nullptr);
  // Ending the fade removes its graphics effect, and the window then looks different from the
  // mid-fade grab.
  EXPECT_NE(w.window.grab().toImage(), entering);
}

TEST(GlobalSearchPanelWidget, OpensIdleWithTheFieldFocusedAndSearchEverything) {
  PanelWindow w;
  EXPECT_EQ(w.window.focusWidget(), w.widget->searchField());
  // At 1120 px the window is wide enough for the card's fixed width.
  EXPECT_EQ(w.widget->card()->width(), GlobalSearchPanelWidget::cardWidth);
  EXPECT_TRUE(w.widget->card()->geometry().center().x() - w.window.width() / 2 <= 1);
  auto* title = w.find<QLabel>("global-search-placeholder-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Search everything");
  // With no query there is no results area, only the placeholder.
  EXPECT_EQ(w.find("global-search-results"), nullptr);
  EXPECT_EQ(w.widget->searchField()->placeholderText(), "Search files, sessions, messages...");
  for (const char* id : {"global-search-panel", "global-search-field"}) {
    auto* marker = w.marker(id);
    ASSERT_NE(marker, nullptr) << id;
    // The panel and the field are announced to accessibility but have no press action, unlike the
    // result rows.
    EXPECT_FALSE(marker->hasPressAction()) << id;
  }
}

TEST(GlobalSearchPanelWidget, TypingSearchesAfterThePauseAndListsGroupedRows) {
  PanelWindow w;
  w.widget->searchField()->setText("lo");
  // Two edits inside the delay lead to one search for the final text.
  w.widget->searchField()->setText("login");
  auto* progress = w.find<QProgressBar>("global-search-progress");
  ASSERT_NE(progress, nullptr);
  // The progress bar shows while a search is pending and hides once it is answered.
  EXPECT_FALSE(progress->isHidden());
  w.clock.advance(180ms);
  ASSERT_EQ(w.searches, QStringList({"login"}));
  w.pending.at(0)(QList<AgentSession>{result("codex:a", "/work/alpha", "Fix login"),
                                      result("codex:b", "/work/beta", "Other"),
                                      result("codex:c", "/work/alpha", "Login again")});
  EXPECT_TRUE(progress->isHidden());

  auto* area = w.widget->resultsArea();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->objectName(), "global-search-results");
  ASSERT_NE(w.marker("global-search-results"), nullptr);
  EXPECT_NE(w.find("global-search-project-/work/alpha"), nullptr);
  EXPECT_NE(w.find("global-search-project-/work/beta"), nullptr);
  // Rows in group order: alpha's two sessions, then beta's.
  QStringList rows;
  for (auto* row : area->findChildren<GlobalSearchResultRow*>()) rows.append(row->objectName());
  // Rows come grouped by project in order of first appearance. alpha holds a and c, so b from beta
  // comes last.
  EXPECT_EQ(rows, QStringList({"global-search-result-codex:a", "global-search-result-codex:c",
                               "global-search-result-codex:b"}));

  // Return opens the first result with the trimmed query.
  key(w.widget->searchField(), Qt::Key_Return);
  // The first result is codex:a, first in group order as well.
  EXPECT_EQ(w.picks, QList<PanelWindow::Pick>({{"codex:a", "login"}}));

  // A search that finds nothing shows its placeholder and no result area.
  w.widget->searchField()->setText("zzz");
  w.clock.advance(180ms);
  // Each search adds one completion, so indexes 1, 2 and 3 answer the second, third and fourth
  // searches.
  w.pending.at(1)(QList<AgentSession>{});
  QApplication::processEvents();
  EXPECT_EQ(w.widget->resultsArea(), nullptr);
  auto* title = w.find<QLabel>("global-search-placeholder-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "No Search Results");

  // A search that failed says so, with its reason.
  w.widget->searchField()->setText("zzzz");
  w.clock.advance(180ms);
  w.pending.at(2)(
      ServiceError{ServiceError::Kind::readerFailed, "", "database disk image is malformed"});
  QApplication::processEvents();
  title = w.find<QLabel>("global-search-placeholder-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Search Failed");
  QStringList texts;
  for (auto* label : w.find("global-search-placeholder")->findChildren<QLabel*>())
    texts.append(label->text());
  EXPECT_TRUE(texts.contains("database disk image is malformed")) << texts.join('|').toStdString();

  // Before the first refresh there is no index: the panel says how to build
  // one, in either language, rather than SQLite's words.
  w.widget->searchField()->setText("zzzzz");
  w.clock.advance(180ms);
  // For a noIndex error, the placeholder shows instructions from the app's own strings instead of
  // the description.
  w.pending.at(3)(ServiceError{ServiceError::Kind::noIndex, "",
                               "index file /i: there is no index yet; a refresh builds it"});
  QApplication::processEvents();
  title = w.find<QLabel>("global-search-placeholder-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "No Index Yet");
  texts.clear();
  for (auto* label : w.find("global-search-placeholder")->findChildren<QLabel*>())
    texts.append(label->text());
  const QString how = "Use Refresh in the sidebar to build the index, then search again.";
  EXPECT_TRUE(texts.contains(how)) << texts.join('|').toStdString();
  EXPECT_EQ(L10n::text("No Index Yet", AppLanguage::simplifiedChinese),
            QString::fromUtf8("尚无索引"));
  // Both the noIndex title and its instructions have Chinese entries.
  EXPECT_NE(L10n::text(how, AppLanguage::simplifiedChinese), how);
}

TEST(GlobalSearchPanelWidget, PressingARowMarkerOpensTheResultLikeAClick) {
  // The starting query is padded, and both ways of opening the row must pass it trimmed.
  PanelWindow w({"  git  ", {result("codex:s1", "/work/app", "One")}, false});
  auto* row = w.find<GlobalSearchResultRow>("global-search-result-codex:s1");
  ASSERT_NE(row, nullptr);
  row->click();
  ASSERT_EQ(w.picks.size(), 1);

  auto* marker = w.marker("global-search-result-codex:s1");
  ASSERT_NE(marker, nullptr);
  // The accessibility marker is a child of the row it stands for.
  EXPECT_EQ(marker->parentWidget(), row);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(marker);
  ASSERT_NE(accessible, nullptr);
  ASSERT_NE(accessible->actionInterface(), nullptr);
  accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(w.picks.size(), 2);
  // The accessibility press yields the same pick as the click.
  EXPECT_EQ(w.picks[1], w.picks[0]);
  EXPECT_EQ(w.picks[0], (PanelWindow::Pick{"codex:s1", "git"}));
}

// Return and Enter open the row that has the keyboard, as Space and a click
// do; Escape there closes the panel, as in the field.
TEST(GlobalSearchPanelWidget, KeysOnAResultRowOpenItOrCloseThePanel) {
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int picks;
    int dismissals;
  } cases[] = {{Qt::Key_Return, Qt::NoModifier, 1, 0},
               {Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
               {Qt::Key_Space, Qt::NoModifier, 1, 0},
               {Qt::Key_Escape, Qt::NoModifier, 0, 1},
               {Qt::Key_Return, Qt::ControlModifier, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    // Two rows are shown, and keys go to the second, so a pick of s2 shows the focused row was
    // opened, not the first.
    PanelWindow w({"git",
                   {result("codex:s1", "/work/app", "One"), result("codex:s2", "/work/lib", "Two")},
                   false});
    auto* row = w.find<GlobalSearchResultRow>("global-search-result-codex:s2");
    ASSERT_NE(row, nullptr);
    QTest::keyClick(row, c.key, c.modifiers);
    ASSERT_EQ(w.picks.size(), c.picks);
    // Ctrl+Return does nothing, so a pick is checked only where one is expected.
    if (c.picks) {
      EXPECT_EQ(w.picks[0], (PanelWindow::Pick{"codex:s2", "git"}));
    }
    EXPECT_EQ(w.dismissals, c.dismissals);
  }
}

// Tab cycles through the field, the close button and the rows as they
// stand, and nothing else: the result area is no stop of its own.
TEST(GlobalSearchPanelWidget, TabStopsAreTheFieldTheCloseButtonAndTheRowsInOrder) {
  PanelWindow w({"git",
                 {result("codex:s1", "/work/app", "One"), result("codex:s2", "/work/lib", "Two"),
                  result("codex:s3", "/work/app", "Three")},
                 false});
  QStringList names;
  for (QWidget* stop : w.widget->tabStops()) names.append(stop->objectName());
  // Rows follow group order, not answer order: /work/app's s1 and s3, then /work/lib's s2.
  EXPECT_EQ(names, (QStringList{"global-search-field", "global-search-close-button",
                                "global-search-result-codex:s1", "global-search-result-codex:s3",
                                "global-search-result-codex:s2"}));
  ASSERT_NE(w.widget->resultsArea(), nullptr);
  // The scroll area itself takes no focus, so Tab never stops on it.
  EXPECT_EQ(w.widget->resultsArea()->focusPolicy(), Qt::NoFocus);
}

// The card lies within the window at any size (a large desktop scale leaves
// a laptop's window a few hundred pixels wide), the window resized while the
// panel is open: the field and Close inside it, each of the most results a
// search shows with its agent and age whole beside a title that gives way,
// and the results scrolling, each brought wholly into view as Tab, Shift+Tab
// or an arrow reaches it.
TEST(GlobalSearchPanelWidget, TheCardFitsTheWindowAndEveryResultReachedIsInView) {
  QList<AgentSession> found;
  for (int i = 0; i < GlobalSearchPanel::maximumResultCount; ++i) {
    // i % 3 spreads the maximum result count over three projects. The long mixed-script titles and
    // paths test that rows give way.
    AgentSession s = result(
        QStringLiteral("codex:s%1").arg(i),
        "/home/ada/项目/一个名字特别长的单体仓库/apps/payments-service/" + QString::number(i % 3),
        QStringLiteral("修复登录页在慢速网络下偶尔超时的问题 and move the retry "
                       "policy before the deadline check %1")
            .arg(i));
    s.searchSnippet = "the retry policy gives up after the third attempt " + QString(80, u'x');
    found.append(s);
  }
  const struct {
    QSize window;
    // With 32 px of margins, 682 gives 650 and 420 gives 388.
    int cardWidth;  // 0: the window's width less the margins
  } cases[] = {
      {{1120, 720}, GlobalSearchPanelWidget::cardWidth},
      {{682, 350}, 0},
      {{420, 260}, 0},
      {{760, 1000}, GlobalSearchPanelWidget::cardWidth},
  };
  // One window is reused and resized through every case, the panel staying open.
  PanelWindow w({"retry", found, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(
        QStringLiteral("%1x%2").arg(c.window.width()).arg(c.window.height()).toStdString());
    w.window.resize(c.window);
    w.widget->setGeometry(w.window.rect());
    QApplication::processEvents();
    QFrame* card = w.widget->card();
    EXPECT_TRUE(w.widget->rect().contains(card->geometry()));
    EXPECT_EQ(card->width(), c.cardWidth ? c.cardWidth : c.window.width() - 32);
    for (QWidget* control : {static_cast<QWidget*>(w.widget->searchField()),
                             static_cast<QWidget*>(w.widget->closeButton())})
      EXPECT_TRUE(card->rect().contains(QRect(control->mapTo(card, QPoint()), control->size())))
          << control->objectName().toStdString();
    QScrollArea* area = w.widget->resultsArea();
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(card->rect().contains(QRect(area->mapTo(card, QPoint()), area->size())));
    const auto rows = area->widget()->findChildren<GlobalSearchResultRow*>();
    ASSERT_EQ(rows.size(), found.size());
    for (auto* row : rows)
      for (const char* name : {"global-search-result-agent", "global-search-result-age"}) {
        auto* label = row->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(row->rect().contains(
            label->geometry().translated(label->parentWidget()->mapTo(row, QPoint()))))
            << name << " runs past its row";
        // A label narrower than its text's advance would be shown cut.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << name << " is cut";
      }
    const auto wholeInView = [area](QWidget* row) {
      return area->viewport()->rect().contains(
          QRect(row->mapTo(area->viewport(), QPoint()), row->size()));
    };
    // Tab and Shift+Tab start from the field, Down from the first row and Up from the last, so
    // each direction walks the whole list.
    for (const int key :
         {int(Qt::Key_Tab), int(Qt::Key_Down), int(Qt::Key_Backtab), int(Qt::Key_Up)}) {
      if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        w.widget->searchField()->setFocus();
      else if (key == Qt::Key_Down)
        rows.first()->setFocus();
      else
        rows.last()->setFocus();
      // Two steps more than there are rows are enough to pass every row, plus the field and Close.
      for (qsizetype step = 0; step < rows.size() + 2; ++step) {
        QTest::keyClick(w.window.focusWidget(), Qt::Key(key));
        if (auto* row = qobject_cast<GlobalSearchResultRow*>(w.window.focusWidget())) {
          EXPECT_TRUE(wholeInView(row)) << row->objectName().toStdString() << " out of view";
        }
      }
    }
  }
}

// Once the panel is shown it paints only what changes: its fade leaves no
// effect behind (and with reduced motion there is none at all), and a change
// to one result repaints that result alone, not the card around it.
TEST(GlobalSearchPanelWidget, OnceShownItPaintsOnlyWhatChanges) {
  class Painted final : public QObject {
   public:
    // The filter goes on the whole application, since each widget gets its own paint events. It is
    // removed again when the object is destroyed.
    explicit Painted(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~Painted() override { qApp->removeEventFilter(this); }
    QRegion region;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      // Only paints of widgets in the watched window count. Each region is moved into window
      // coordinates before it is added.
      if (event->type() == QEvent::Paint && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == &window_)
        region += static_cast<QPaintEvent*>(event)->region().translated(
            static_cast<QWidget*>(watched)->mapTo(&window_, QPoint()));
      // Returning false lets every paint go ahead as normal.
      return false;
    }

   private:
    QWidget& window_;
  };
  const QList<AgentSession> found = {result("codex:a", "/work/alpha", "Fix login"),
                                     result("codex:b", "/work/beta", "Other")};
  for (const bool moving : {true, false}) {
    SCOPED_TRACE(moving ? "with motion" : "with reduced motion");
    motion::Override motion(moving);
    PanelWindow w({"login", found, false});
    const auto effects = [&w] {
      QStringList on;
      for (QWidget* widget : w.window.findChildren<QWidget*>())
        if (widget->graphicsEffect()) on.append(widget->objectName());
      return on;
    };
    if (moving) {
      EXPECT_TRUE(w.widget->entranceProgress().has_value());
      // Waits until the fade finishes. Only then must the effect be gone.
      EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.widget->entranceProgress(); }))
          << "the fade never ended";
    } else {
      // With reduced motion, no effect is set up at all.
      EXPECT_EQ(effects(), QStringList());
    }
    EXPECT_EQ(effects(), QStringList());
    QApplication::processEvents();

    auto* row = w.find<GlobalSearchResultRow>("global-search-result-codex:a");
    ASSERT_NE(row, nullptr);
    // Recording starts only after the panel has settled, so only the paint caused by update()
    // below is counted.
    Painted painted(w.window);
    row->update();
    QApplication::processEvents();
    const QRegion rowArea(QRect(row->mapTo(&w.window, QPoint()), row->size()));
    EXPECT_FALSE(painted.region.isEmpty()) << "the result was not painted again";
    // Anything painted outside the row's rectangle means the card or other rows were repainted
    // too.
    EXPECT_TRUE(painted.region.subtracted(rowArea).isEmpty())
        << "painted beyond the result: " << painted.region.boundingRect().width() << "x"
        << painted.region.boundingRect().height();
  }
}

// A switch of language while the panel is open rewords it in place, in
// every state it can be in: the field, Close and the backdrop read anew (as
// they show and as a reader names them), as do the placeholder or the list
// and each row's age and reason, and the row holding the keyboard keeps it.
TEST(GlobalSearchPanelWidget, ALanguageSwitchRewordsTheOpenPanelInPlace) {
  AgentSession matched = result("codex:a", "/work/alpha", "Fix login");
  matched.searchMatchKind = SearchMatchKind::file;
  matched.searchMatchDetail = "src/login.ts";
  // The panel's clock is at noon, so this is five hours earlier, and the age text has something to
  // say in each language.
  matched.updatedAt = testing::utc(2024, 3, 1, 7);
  const QList<AgentSession> found = {matched, result("codex:b", "/work/beta", "Other")};
  const struct {
    const char* name;
    std::function<void(PanelWindow&)> reach;
    // Null means the case ends with the result list rather than a placeholder.
    const char* placeholder;  // none: the result list shows
  } cases[] = {
      {"blank query", [](PanelWindow&) {}, "Search everything"},
      {"no results",
       [](PanelWindow& w) {
         w.widget->searchField()->setText("zzz");
         w.clock.advance(180ms);
         // Each case starts from a fresh window, so its one search is the last pending completion.
         w.pending.takeLast()(QList<AgentSession>{});
       },
       "No Search Results"},
      {"no index",
       [](PanelWindow& w) {
         w.widget->searchField()->setText("zzz");
         w.clock.advance(180ms);
         w.pending.takeLast()(ServiceError{ServiceError::Kind::noIndex, "", "no index"});
       },
       "No Index Yet"},
      {"results, the keyboard on the second row",
       [&found](PanelWindow& w) {
         w.widget->searchField()->setText("login");
         w.clock.advance(180ms);
         w.pending.takeLast()(found);
         // Focus is put on the second row, to check that a switch keeps it there.
         w.find("global-search-result-codex:b")->setFocus(Qt::TabFocusReason);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanelWindow w;
    c.reach(w);
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    const QList<QWidget*> before = w.widget->findChildren<QWidget*>();
    // Switching to Chinese and then back to English checks that rewording works both ways.
    for (const AppLanguage language : {AppLanguage::simplifiedChinese, AppLanguage::english}) {
      SCOPED_TRACE(int(language));
      w.widget->panel().setAppLanguage(language);
      QApplication::processEvents();
      const auto said = [language](const char* english) {
        return L10n::text(QString::fromUtf8(english), language);
      };
      const auto nameOf = [](QWidget* widget) {
        // The accessible name is what a screen reader announces, which is checked apart from the
        // shown text.
        return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
      };
      QLineEdit* field = w.widget->searchField();
      EXPECT_EQ(field->placeholderText(), said("Search files, sessions, messages..."));
      EXPECT_EQ(nameOf(field), said("Search files, sessions, messages..."));
      EXPECT_EQ(nameOf(w.widget), said("Search"));
      EXPECT_EQ(w.widget->closeButton()->toolTip(), said("Close"));
      EXPECT_EQ(nameOf(w.widget->closeButton()), said("Close"));
      if (c.placeholder) {
        auto* title = w.find<QLabel>("global-search-placeholder-title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), said(c.placeholder));
        continue;
      }
      ASSERT_NE(w.widget->resultsArea(), nullptr);
      EXPECT_EQ(nameOf(w.widget->resultsArea()->widget()), said("Search Results"));
      for (const AgentSession& session : found) {
        auto* row = w.find<GlobalSearchResultRow>("global-search-result-" + session.id);
        ASSERT_NE(row, nullptr) << session.id.toStdString();
        const GlobalSearchResultRowContent content =
            GlobalSearchResults::rowContent(session, u"login", language, w.clock.now());
        EXPECT_EQ(row->findChild<QLabel*>("global-search-result-age")->text(), content.updatedText);
        if (content.matchLabel) {
          EXPECT_EQ(row->findChild<QLabel*>("global-search-result-match")->text(),
                    content.matchLabel->text);
        }
      }
      // The same widgets, the keyboard where it was.
      EXPECT_EQ(w.widget->findChildren<QWidget*>(), before);
      EXPECT_EQ(QApplication::focusWidget(), focused);
    }
  }
  // The languages differ where checked.
  EXPECT_NE(L10n::text("Search Results", AppLanguage::simplifiedChinese), "Search Results");
  // The five-hour age reads differently in the two languages, so the age check above is not
  // trivially true.
  EXPECT_NE(GlobalSearchResults::rowContent(matched, u"login", AppLanguage::simplifiedChinese,
                                            testing::utc(2024, 3, 1, 12))
                .updatedText,
            GlobalSearchResults::rowContent(matched, u"login", AppLanguage::english,
                                            testing::utc(2024, 3, 1, 12))
                .updatedText);
}

TEST(GlobalSearchPanelWidget, OutsideTextShowsAsWrittenAndHeadersCountTheirSessions) {
  QList<AgentSession> found;
  for (int i = 0; i < 12; ++i)
    found.append(result(QStringLiteral("codex:s%1").arg(i), "/work/<b>app</b>",
                        "<i>markup</i> & <img src=x>"));
  PanelWindow w({"markup", found, false});
  auto* header = w.find<GlobalSearchProjectHeader>("global-search-project-/work/<b>app</b>");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->countText(), "12");
  int textLabels = 0;
  for (auto* label : w.widget->findChildren<QLabel*>()) {
    // Empty labels are skipped, since their format shows nothing.
    if (label->text().isEmpty()) continue;
    ++textLabels;
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  }
  // More than twelve non-empty labels means the rows' labels were among those checked.
  EXPECT_GT(textLabels, 12);
}

TEST(GlobalSearchPanelWidget, ScreenshotOverAWindowWithGroupedResults) {
  // Preferences live in a scratch store for as long as this object exists.
  testing::ScratchPreferences preferences;
  const QString deepProject =
      "/Users/me/code/a-very-long-organisation-name/payments-service-with-a-long-name/"
      "packages/backend/services/reconciliation";
  QList<AgentSession> found = {
      result("claudeCode:a1", "/Users/me/code/tamsel",
             "Fix the global search debounce so that a cancelled search never fires twice after "
             "the user keeps typing quickly in the panel"),
      result("codex:b1", deepProject, "Deploy the landing page"),
      result("claudeCode:a2", "/Users/me/code/tamsel",
             "把搜索结果按项目分组，并在每一组里按更新时间排序显示"),
      result("piAgent:p1", deepProject, "sha256:" + QString(64, u'e')),
      result("cursor:c1", "/Users/me/notes", ""),
  };
  found[0].agent = CodeAgent::claudeCode;
  found[0].searchMatchKind = SearchMatchKind::error;
  found[0].searchMatchDetail =
      "error: search task was cancelled twice while the index was being refreshed in the "
      "background and the debounce timer fired again";
  found[0].searchSnippet =
      "the debounce [search] fired twice after cancelling; the second request raced the first "
      "and both wrote their results into the panel, so the list flickered between the two "
      "answers until the user stopped typing and the last one won";
  found[1].summary = "Deployed the new search page and checked the results.";
  found[2].agent = CodeAgent::claudeCode;
  found[2].searchSnippet =
      "我们在搜索面板里把结果按项目分组，每一组显示项目名称、会话数量和路径，"
      "然后在组内按更新时间排序，最新的会话排在最前面，方便快速找到刚才的工作。";
  found[3].agent = CodeAgent::piAgent;
  found[3].searchMatchKind = SearchMatchKind::message;
  found[3].searchMatchDetail = "https://example.com/" + QString(200, u'x');
  found[3].searchSnippet = "token=" + QString(400, u'A');
  found[4].agent = CodeAgent::cursor;
  // Every row is dated five hours before the panel clock's noon.
  for (auto& s : found) s.updatedAt = testing::utc(2024, 3, 1, 12).addSecs(-3600 * 5);

  PanelWindow w({"search", found, false});
  // Something to dim behind the panel.
  w.window.setAutoFillBackground(true);
  auto* behind = new QLabel("Sessions · Detail · Insights", &w.window);
  behind->setGeometry(20, 20, 400, 30);
  // The label is put under the panel, so it shows dimmed behind the backdrop in the screenshot.
  behind->lower();
  QApplication::processEvents();

  const QString path = testing::saveScreenshot(w.window, "global-search-panel");
  QImage image(path);
  ASSERT_FALSE(image.isNull());
  // The saved image is in device pixels, so its size is the window size times the pixel ratio.
  EXPECT_EQ(image.size(), w.window.size() * w.window.devicePixelRatio());
  ASSERT_NE(w.widget->resultsArea(), nullptr);
  const QList<GlobalSearchResultRow*> rows = w.widget->findChildren<GlobalSearchResultRow*>();
  EXPECT_EQ(rows.size(), 5);
  // Every row stays inside the card's list, so its time and hover show whole.
  QWidget* viewport = w.widget->resultsArea()->viewport();
  for (GlobalSearchResultRow* row : rows) {
    const QRect placed(row->mapTo(viewport, QPoint(0, 0)), row->size());
    // A row reaching past the viewport's last column would show its time or hover cut off.
    EXPECT_LE(placed.right(), viewport->width() - 1) << row->objectName().toStdString();
  }
}

}  // namespace
}  // namespace tamsel::app
