// After an action the keyboard is where the user's eye is, and a screen
// reader hears it there: on a real X server with a window manager, the
// findings sheet's actions, a context menu opened and closed by keys, and
// the prose fields that Tab leaves. Where the reader finds the focus is read
// from the accessibility tree, as the AT-SPI bridge reads it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "Views/Insights/InsightsView.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/heard_events.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

std::string nameOf(const QObject* o) {
  return o ? QStringLiteral("%1 \"%2\"")
                 .arg(QString::fromLatin1(o->metaObject()->className()), o->objectName())
                 .toStdString()
           : std::string("nothing");
}

// What a reader finds focused in `top`'s window: each object, or the row
// of a list, as "name" or "name#row".
QStringList focusedObjects(QWidget& top) {
  QStringList focused;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
    if (!i || depth > 40 || i->state().invisible) return;
    if (i->state().focused) {
      QAccessibleInterface* owner = i->object() ? nullptr : i->parent();
      focused << (owner ? QStringLiteral("%1#%2")
                              .arg(owner->object()->objectName())
                              .arg(owner->indexOfChild(i))
                        : i->object()->objectName());
    }
    for (int c = 0; c < i->childCount(); ++c) walk(i->child(c), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(&top), 0);
  return focused;
}

class FocusAfterActionOnDisplay : public ContentViewOnDisplayTest {
 protected:
  void SetUp() override {
    service->securityScan = [] { return twoSecurityFindings(); };
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      GTEST_SKIP() << "needs an X server with a window manager: run it through run_on_display.sh";
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

  void open(const QString& project, std::optional<QString> session) {
    restoreSelection(project, session);
    load(twoProjects());
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(1280, 800);
    ASSERT_TRUE(showFocused(*widget_)) << "the window never took the focus";
    settle();
  }

  bool focus(QWidget* target) {
    if (!target) return false;
    target->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([target] { return target->hasFocus(); }, 2000);
  }

  // Insights' View Details pressed with Return: the findings sheet, with
  // the keyboard in it.
  SecurityFindingsSheetView* openFindingsByKeys() {
    auto* details =
        widget().findChild<QPushButton*>(QStringLiteral("insights-security-view-details"));
    if (!focus(details)) return nullptr;
    press(Qt::Key_Return);
    SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
    if (!sheet || !QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }, 3000))
      return nullptr;
    return sheet;
  }
};

// Ignore moves the keyboard to the finding shown next, the one object a
// reader finds focused; the last one ignored leaves it on Close, which says
// the list is empty.
TEST_F(FocusAfterActionOnDisplay, IgnoreHandsTheKeyboardToTheNextFindingThenToClose) {
  open(QStringLiteral("__tamsel_insights__"), std::nullopt);
  SecurityFindingsSheetView* sheet = openFindingsByKeys();
  ASSERT_NE(sheet, nullptr) << "Return on View Details opened no sheet";
  QListView* list = sheet->findingsList();
  auto* ignore = sheet->findChild<QPushButton*>(QStringLiteral("security-ignore-finding"));
  ASSERT_TRUE(focus(ignore));
  ASSERT_EQ(sheet->selectedFindingID(), QStringLiteral("f1"));

  press(Qt::Key_Space);
  ASSERT_EQ(sheet->selectedFindingID(), QStringLiteral("f2")) << "the finding was not ignored";
  EXPECT_EQ(QApplication::focusWidget(), list) << nameOf(QApplication::focusWidget());
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_EQ(focusedObjects(*sheet), QStringList{list->objectName() + QStringLiteral("#0")});

  // Return on the row shows it; Ignore again, from the keyboard: none left.
  ASSERT_TRUE(focus(ignore));
  press(Qt::Key_Return);
  EXPECT_FALSE(sheet->selectedFindingID().has_value());
  auto* close = sheet->findChild<QToolButton*>(QStringLiteral("security-sheet-close"));
  EXPECT_EQ(QApplication::focusWidget(), close) << nameOf(QApplication::focusWidget());
  EXPECT_EQ(focusedObjects(*sheet), QStringList{close->objectName()});
  QAccessibleInterface* closeRead = QAccessible::queryAccessibleInterface(close);
  EXPECT_EQ(closeRead->text(QAccessible::Description),
            QStringLiteral("No obvious sensitive values were found in indexed messages."));
}

// Open Affected Session ends on the opened session's row in the list, and
// a reader hears that row, once, with no stop on the way (View Details, the
// list).
TEST_F(FocusAfterActionOnDisplay, OpenAffectedSessionLandsOnItsRow) {
  open(QStringLiteral("__tamsel_insights__"), std::nullopt);
  SecurityFindingsSheetView* sheet = openFindingsByKeys();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(focus(sheet->findChild<QPushButton*>(QStringLiteral("security-open-session"))));
  QListView* sessions = widget().sessionList()->listView();
  QStringList moves;
  {
    HeardEvents heard(true);
    press(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([sessions] { return sessions->hasFocus(); }, 3000))
        << nameOf(QApplication::focusWidget());
    settle();
    moves = heard.focusMoves();
  }
  const int row = widget().sessionList()->model()->rowOf(QStringLiteral("codex:a1"));
  ASSERT_GE(row, 0);
  const QString title = sessions->model()->index(row, 0).data().toString();
  EXPECT_TRUE(moves.size() == 1 && moves[0].startsWith(QStringLiteral("ListItem ") + title))
      << moves.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(sessions->currentIndex().row(), row);
  EXPECT_TRUE(sessions->viewport()->rect().intersects(
      sessions->visualRect(sessions->model()->index(row, 0))));
}

// Shift+F10 opens the row's menu with its first item active; Escape gives
// the keyboard back to that row, the one object a reader finds focused, and
// the one thing heard: in every list with a row menu.
TEST_F(FocusAfterActionOnDisplay, AKeyboardMenuOpensOnItsFirstItemAndEscapeReturnsToTheRow) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a2"));
  QListView* lists[] = {widget().sessionList()->listView(),
                        widget().findChild<QListView*>(QStringLiteral("sidebar-projects"))};
  for (QListView* list : lists) {
    ASSERT_NE(list, nullptr);
    SCOPED_TRACE(list->objectName().toStdString());
    ASSERT_TRUE(focus(list));
    if (!list->currentIndex().isValid()) list->setCurrentIndex(list->model()->index(1, 0));
    const int row = list->currentIndex().row();
    ASSERT_GE(row, 0);
    settle();

    // The menu lives only while it is open: what it shows is read there.
    bool opened = false;
    QString active, first;
    std::unique_ptr<HeardEvents> heard;
    QTimer::singleShot(0, [&] {
      QMenu* menu = nullptr;
      if (!QTest::qWaitFor(
              [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
              5000))
        return;
      opened = true;
      for (QAction* action : menu->actions())
        if (first.isEmpty() && !action->isSeparator() && action->isEnabled())
          first = action->text();
      (void)QTest::qWaitFor([&] { return menu->activeAction() != nullptr; }, 1000);
      if (QAction* action = menu->activeAction()) active = action->text();
      heard = std::make_unique<HeardEvents>(true);
      QTest::keyClick(menu, Qt::Key_Escape);
    });
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(opened) << "no menu opened";
    EXPECT_EQ(active, first) << "the menu opened with no item active";
    const QStringList moves = heard ? heard->focusMoves() : QStringList{};
    heard.reset();

    EXPECT_EQ(QApplication::focusWidget(), list) << nameOf(QApplication::focusWidget());
    EXPECT_EQ(list->currentIndex().row(), row);
    EXPECT_EQ(focusedObjects(widget()),
              QStringList{list->objectName() + QStringLiteral("#%1").arg(row)});
    const QString name =
        QAccessible::queryAccessibleInterface(list)->child(row)->text(QAccessible::Name);
    EXPECT_EQ(moves, QStringList{QStringLiteral("ListItem ") + name});
  }
}

// Tab, Shift+Tab, Ctrl+Tab and Ctrl+Shift+Tab leave a field of prose and
// come back; no tab character is typed into it.
TEST_F(FocusAfterActionOnDisplay, TabLeavesTheProseFields) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  const auto leavesOnTab = [this](QPlainTextEdit* field, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(focus(field));
    QTest::keyClicks(field, QStringLiteral("draft"));
    press(Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    EXPECT_NE(next, field) << "Tab stayed in the field";
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), field) << nameOf(QApplication::focusWidget());
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), next) << nameOf(QApplication::focusWidget());
    ASSERT_TRUE(focus(field));
    press(Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_NE(QApplication::focusWidget(), field) << "Ctrl+Shift+Tab stayed in the field";
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field) << nameOf(QApplication::focusWidget());
    EXPECT_FALSE(field->toPlainText().contains(u'\t')) << field->toPlainText().toStdString();
  };

  // The session's private note, on its overview.
  auto* overview = widget().findChild<QAbstractButton*>(QStringLiteral("detail-tab-overview"));
  ASSERT_NE(overview, nullptr);
  overview->click();
  settle();
  leavesOnTab(widget().findChild<QPlainTextEdit*>(QStringLiteral("detail-note-editor")),
              "private note");

  // The project's context, in its editor.
  auto* card =
      widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  ASSERT_NE(card, nullptr);
  card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
  settle();
  auto* editor = card->findChild<views::ProjectContextEditor*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->isActiveWindow(); }, 3000));
  leavesOnTab(editor->findChild<QPlainTextEdit*>(QStringLiteral("projectContextText")),
              "project context");
  editor->reject();
}

// Tab walks the Compose Sections dialog as it reads: line by line from the
// top, left to right along a line.
TEST_F(FocusAfterActionOnDisplay, ComposeSectionsTabsInReadingOrder) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  auto* card =
      widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  ASSERT_NE(card, nullptr);
  card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
  settle();
  auto* editor = card->findChild<views::ProjectContextEditor*>();
  ASSERT_NE(editor, nullptr);
  editor->openSectionComposer();
  settle();
  auto* composer = editor->findChild<views::ProjectContextSectionComposer*>();
  ASSERT_NE(composer, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([composer] { return composer->isActiveWindow(); }, 3000));
  // Something to save and clear, so every button takes the keyboard.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("handoff"));
  composer->findChild<QCheckBox*>()->setChecked(true);
  settle();

  QList<QWidget*> round;
  for (int step = 0; step < 40; ++step) {
    press(Qt::Key_Tab);
    QWidget* at = QApplication::focusWidget();
    ASSERT_NE(at, nullptr);
    if (round.contains(at)) break;
    round.append(at);
  }
  ASSERT_GE(round.size(), 4);
  const auto place = [composer](QWidget* w) {
    return QRect(w->mapTo(composer, QPoint()), w->size());
  };
  // Before: on a line above, or on the same line and to the left.
  const auto before = [&](QWidget* a, QWidget* b) {
    const QRect ra = place(a), rb = place(b);
    if (ra.center().y() < rb.top()) return true;
    if (rb.center().y() < ra.top()) return false;
    return ra.left() < rb.left();
  };
  // The round starts anywhere: it reads in order from its first control on
  // the screen.
  qsizetype start = 0;
  for (qsizetype i = 1; i < round.size(); ++i)
    if (before(round[i], round[start])) start = i;
  QStringList order;
  for (qsizetype i = 0; i < round.size(); ++i)
    order << round[(start + i) % round.size()]->objectName();
  for (qsizetype i = 1; i < round.size(); ++i) {
    QWidget* previous = round[(start + i - 1) % round.size()];
    QWidget* next = round[(start + i) % round.size()];
    EXPECT_TRUE(before(previous, next))
        << nameOf(previous) << " then " << nameOf(next) << " in " << order.join(u' ').toStdString();
  }
  composer->reject();
  editor->reject();
}

}  // namespace
}  // namespace tamsel::app::testing
