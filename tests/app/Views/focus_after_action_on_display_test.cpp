// After an action the keyboard is where the user's eye is, and a screen
// reader hears it there: on a real X server with a window manager, the
// findings sheet's actions, a context menu opened and closed by keys, and
// the prose fields that Tab leaves. Where the reader finds the focus is read
// from the accessibility tree, as the AT-SPI bridge reads it.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <iostream>
#include <memory>

#include "App/MainWindow.h"
#include "App/TamselApp.h"
#include "Platform/FakePlatform.h"
#include "Platform/Qt/QtAlert.h"
#include "Platform/Qt/QtFileDialog.h"
#include "Services/SourceStatusServing.h"
#include "Stores/store_test_support.h"
#include "Views/Detail/DetailView.h"
#include "Views/Detail/MessageBubbleView.h"
#include "Views/Detail/MessageListView.h"
#include "Views/GlobalSearch/GlobalSearchPanelWidget.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Main/content_view_on_display_support.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "Views/SessionList/SessionListModel.h"
#include "Views/SessionList/SessionListView.h"
#include "Views/Settings/SettingsController.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Sidebar/SidebarView.h"
#include "Views/heard_events.h"
#include "app_test_support.h"
#include "on_display.h"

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

// Every object a reader finds focused in `top`'s window, shown or not: a
// list closed on a choice is hidden, and its row was still read focused.
QStringList focusedAnywhere(QWidget& top) {
  QStringList focused;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
    if (!i || depth > 40) return;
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

// Where the keyboard is, as the eye and a reader find it: in the active
// window, exactly one object focused, the keyboard's control or its row,
// named and in sight. Empty when so; otherwise what is wrong.
QString whereTheKeyboardIs() {
  QWidget* keyboard = QApplication::focusWidget();
  QWidget* window = QApplication::activeWindow();
  if (!window) return QStringLiteral("no window is active");
  if (!keyboard) return QStringLiteral("nothing has the keyboard in ") + window->objectName();
  QList<QAccessibleInterface*> focused;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
    if (!i || depth > 40 || i->state().invisible) return;
    if (i->state().focused) focused << i;
    for (int c = 0; c < i->childCount(); ++c) walk(i->child(c), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(window), 0);
  const QString at = QString::fromStdString(nameOf(keyboard));
  if (focused.size() != 1)
    return QStringLiteral("%1 focused objects with the keyboard on %2").arg(focused.size()).arg(at);
  QAccessibleInterface* i = focused.first();
  const bool ours =
      i->object() == keyboard || (!i->object() && i->parent() && i->parent()->object() == keyboard);
  if (!ours) return QStringLiteral("focused is not the keyboard's ") + at;
  if (i->text(QAccessible::Name).trimmed().isEmpty()) return QStringLiteral("no name: ") + at;
  if (!inSight(keyboard) || i->state().offscreen) return QStringLiteral("out of sight: ") + at;
  return {};
}

// Whether the row `index` of `list` shows whole, clipped by the list's
// viewport and every widget the list lies in (a scrolling sidebar).
bool wholeRowInSight(const QListView* list, const QModelIndex& index) {
  if (!index.isValid() || !list->isVisible()) return false;
  const QRect row = list->visualRect(index);
  if (row.isEmpty()) return false;
  QRect shown = row & list->viewport()->rect();
  for (const QWidget* at = list->viewport(); !at->isWindow(); at = at->parentWidget()) {
    shown.translate(at->pos());
    shown &= at->parentWidget()->rect();
  }
  return shown.size() == row.size();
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

  void open(const QString& project, std::optional<QString> session,
            const QList<AgentSession>& history = twoProjects()) {
    restoreSelection(project, session);
    load(history);
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(1280, 800);
    ASSERT_TRUE(showFocused(*widget_)) << "the window never took the focus";
    settle();
  }

  bool focus(QWidget* target) {
    if (!target) return false;
    target->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([target] { return target->hasFocus(); }, windowSystemPatience);
  }

  // Shift+F10 on `list`, then `keys` to the menu once it is open.
  void rowMenuByKeys(QListView* list, QList<Qt::Key> keys) {
    QTimer::singleShot(0, [keys] {
      QMenu* menu = nullptr;
      if (!QTest::qWaitFor(
              [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
              windowSystemPatience))
        return;
      (void)QTest::qWaitFor([&] { return menu->activeAction() != nullptr; }, 1000);
      for (Qt::Key key : keys) QTest::keyClick(menu, key);
    });
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    settle();
  }

  // Insights' View Details pressed with Return: the findings sheet, with
  // the keyboard in it.
  SecurityFindingsSheetView* openFindingsByKeys() {
    auto* details =
        widget().findChild<QPushButton*>(QStringLiteral("insights-security-view-details"));
    if (!focus(details)) return nullptr;
    press(Qt::Key_Return);
    SecurityFindingsSheetView* sheet = widget().insights()->findingsSheet();
    if (!sheet ||
        !QTest::qWaitFor([sheet] { return sheet->isActiveWindow(); }, windowSystemPatience))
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
    EXPECT_TRUE(QTest::qWaitFor([sessions] { return sessions->hasFocus(); }, windowSystemPatience))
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
              windowSystemPatience))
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

// After a file dialog, an alert, a sheet and a switch to another window
// and back, the keyboard is where it was, in sight, the one object focused,
// and heard once, there.
TEST_F(FocusAfterActionOnDisplay, TheKeyboardComesBackAfterEachDialogAndWindowSwitch) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  tamsel::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.mkdir("history").string());
  platform::QtFileDialog files(&widget());
  platform::QtAlert alerts(&widget());
  // Answers the modal dialog the action opens, by keys, once it has the keyboard.
  const auto answerWith = [](std::function<void(QWidget*)> keys) {
    QTimer::singleShot(0, [keys = std::move(keys)] {
      QWidget* dialog = nullptr;
      if (!QTest::qWaitFor(
              [&] {
                dialog = QApplication::activeModalWidget();
                return dialog && dialog->isActiveWindow() && QApplication::focusWidget();
              },
              windowSystemPatience))
        return;
      keys(dialog);
    });
  };
  auto* card =
      widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  ASSERT_NE(card, nullptr);
  // Another app's window, as this one sees it: nothing in it takes the keyboard.
  QWidget elsewhere;
  elsewhere.setObjectName(QStringLiteral("another-window"));
  elsewhere.resize(300, 200);

  QListView* sessions = widget().sessionList()->listView();
  auto* contextButton = card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"));
  const struct {
    const char* what;
    QWidget* from;
    std::function<void()> act;
    // Else the control was let go of on the way back, and heard there.
    bool heardOnce = true;
  } cases[] = {
      {"a folder chosen in a file dialog", sessions,
       [&] {
         answerWith([&](QWidget*) {
           QTest::keyClicks(QApplication::focusWidget(), folder);
           QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         });
         EXPECT_EQ(files.chooseFileOrFolder(QStringLiteral("Add"), QStringLiteral("Add")), folder);
       }},
      {"an alert answered with Return", sessions,
       [&] {
         answerWith([](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
         EXPECT_EQ(alerts.show(QStringLiteral("Remove?"), QStringLiteral("It goes."),
                               {QStringLiteral("Remove"), QStringLiteral("Cancel")}),
                   0);
       }},
      {"an export's save dialog left with Escape", sessions,
       [&] {
         answerWith([](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
         EXPECT_EQ(files.saveMarkdownFile(QStringLiteral("Export"), QStringLiteral("session.md")),
                   std::nullopt);
       }},
      // The answer's work takes the control away until the window is back
      // (Qt then gives the keyboard to the next control): it comes back to
      // the control once that is there again.
      {"an alert whose answer disables the control for a while", sessions,
       [&] {
         answerWith([](QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
         alerts.show(QStringLiteral("Refresh?"), QStringLiteral("It reloads."),
                     {QStringLiteral("Refresh"), QStringLiteral("Cancel")});
         sessions->setEnabled(false);
         EXPECT_TRUE(QTest::qWaitFor(
             [&] { return widget().isActiveWindow() && QApplication::focusWidget(); },
             windowSystemPatience));
         sessions->setEnabled(true);
       },
       false},
      {"a sheet closed with Escape", contextButton,
       [&] {
         press(Qt::Key_Return);
         auto* editor = card->findChild<views::ProjectContextEditor*>();
         ASSERT_TRUE(editor &&
                     QTest::qWaitFor([editor] { return editor->isActiveWindow(); }, 3000));
         press(Qt::Key_Escape);
       }},
      {"a row menu left with Down and Escape", sessions,
       [&] {
         rowMenuByKeys(sessions, {Qt::Key_Down, Qt::Key_Escape});
       }},
      {"Favorite chosen in a row menu", sessions,
       [&] {
         rowMenuByKeys(sessions, {Qt::Key_Down, Qt::Key_Return});
       }},
      {"a switch to another window and back", sessions,
       [&] {
         ASSERT_TRUE(showFocused(elsewhere));
         settle();
         ASSERT_TRUE(showFocused(widget()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QStringList moves;
    QString name;
    if (QWidget* keyboard = QApplication::focusWidget()) keyboard->clearFocus();
    {
      // Heard as it takes the keyboard, and again once back from the action.
      HeardEvents heard(true);
      // What the dialog's own controls say is heard in the dialog.
      const auto heardInWindow = [&] {
        QStringList inWindow;
        for (const HeardEvents::Event& e : heard.events)
          if (e.type == QAccessible::Focus && e.object && e.object->isWidgetType() &&
              static_cast<QWidget*>(e.object.data())->window() == &widget())
            inWindow << e.name;
        return inWindow;
      };
      ASSERT_TRUE(focus(c.from));
      // The take is told at the end of its turn: a menu opened before then
      // takes the keyboard from the control unheard.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !heardInWindow().isEmpty(); },
                                  windowSystemPatience));
      settle();
      const auto readName = [&] {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(c.from);
        if (QAccessibleInterface* row = read->focusChild()) read = row;
        return read->text(QAccessible::Name);
      };
      name = readName();
      const qsizetype before = heardInWindow().size();
      c.act();
      // Back as the window system has it too, and heard there: Qt may have
      // the window active again while a closed menu's window still holds
      // the window system's keyboard, and the control told of is then held
      // until the window takes it.
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            return widget().isActiveWindow() &&
                   QGuiApplication::focusWindow() == widget().windowHandle() &&
                   QApplication::focusWidget() == c.from && heardInWindow().size() > before &&
                   heardInWindow().last() == readName();
          },
          windowSystemPatience))
          << nameOf(QApplication::focusWidget());
      settle();
      moves = heardInWindow();
    }
    EXPECT_EQ(whereTheKeyboardIs(), QString());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(c.from);
    if (QAccessibleInterface* row = read->focusChild()) read = row;
    if (c.heardOnce) {
      EXPECT_EQ(moves, QStringList({name, read->text(QAccessible::Name)}));
    } else {
      ASSERT_FALSE(moves.isEmpty());
      EXPECT_EQ(moves.last(), read->text(QAccessible::Name)) << moves.join(u'|').toStdString();
    }
  }
}

// Every sheet of the main window, opened by keys from its control and closed
// with Escape: the keyboard is back on that control in its window, the one
// object focused, heard there once; a sheet over a sheet gives it back to
// the sheet under it.
TEST_F(FocusAfterActionOnDisplay, EverySheetClosedWithEscapeGivesTheKeyboardBackToItsOpener) {
  struct Case {
    const char* what;
    QString route;
    std::optional<QString> session;
    // The control that opens the sheet, with whatever is under it open.
    std::function<QWidget*()> opener;
    // Opens the sheet from the opener holding the keyboard.
    std::function<void(QWidget*)> open = [](QWidget* opener) {
      QTest::keyClick(opener, Qt::Key_Return);
    };
  };
  const auto card = [this] {
    return widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  };
  const auto openEditor = [this, card]() -> views::ProjectContextEditor* {
    if (!card()) return nullptr;
    card()->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
    auto* editor = card()->findChild<views::ProjectContextEditor*>();
    if (!editor ||
        !QTest::qWaitFor([editor] { return editor->isActiveWindow(); }, windowSystemPatience))
      return nullptr;
    return editor;
  };
  const Case cases[] = {
      {"the project context editor, from the card", QStringLiteral("/work/alpha"),
       QStringLiteral("codex:a1"),
       [card]() -> QWidget* {
         return card() ? card()->findChild<QWidget*>(QStringLiteral("projectMemoryContextButton"))
                       : nullptr;
       }},
      {"Compose Sections, over the context editor", QStringLiteral("/work/alpha"),
       QStringLiteral("codex:a1"),
       [openEditor]() -> QWidget* {
         views::ProjectContextEditor* editor = openEditor();
         return editor ? editor->findChild<QWidget*>(QStringLiteral("sectionsMenu")) : nullptr;
       },
       [](QWidget* opener) {
         // As its item in the Sections menu does.
         static_cast<views::ProjectContextEditor*>(opener->window())->openSectionComposer();
       }},
      {"the findings sheet, from View Details", QStringLiteral("__tamsel_insights__"), std::nullopt,
       [this] {
         return widget().findChild<QWidget*>(QStringLiteral("insights-security-view-details"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.route, c.session);
    QWidget* opener = c.opener();
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(focus(opener)) << nameOf(QApplication::focusWidget());
    settle();
    // A sheet may go with its closing (deleted on close).
    const QPointer<QWidget> under = opener->window();
    c.open(opener);
    QPointer<QWidget> sheet;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          sheet = QApplication::activeWindow();
          return sheet && sheet != under && QApplication::focusWidget() &&
                 sheet->isAncestorOf(QApplication::focusWidget());
        },
        windowSystemPatience))
        << "no sheet took the keyboard";
    settle();
    QStringList moves;
    {
      HeardEvents heard(true);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return under->isActiveWindow() && QApplication::focusWidget() == opener; },
          windowSystemPatience))
          << nameOf(QApplication::focusWidget());
      settle();
      for (const HeardEvents::Event& e : heard.events)
        if (e.type == QAccessible::Focus && e.object && e.object->isWidgetType() &&
            static_cast<QWidget*>(e.object.data())->window() == under)
          moves << e.name;
    }
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_EQ(whereTheKeyboardIs(), QString());
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(opener);
    EXPECT_EQ(moves, QStringList{read->text(QAccessible::Name)});
    if (auto* dialog = qobject_cast<QDialog*>(under.data())) dialog->reject();
    settle();
  }
}

// No history sources, and an empty index: Settings with nothing to load.
class NoSources final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override {
    return QList<SourceStatus>{};
  }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return IndexStatus{}; }
};

// Settings by keys alone, as a window of its own: the agent chosen with
// Down, Add History Location pressed with Return, a folder typed into the
// file dialog and confirmed. The location is added, and the keyboard is back
// on Add History Location, heard there once, the one object focused.
TEST_F(FocusAfterActionOnDisplay, AddingAHistoryLocationByKeysLeavesTheKeyboardOnAdd) {
  tamsel::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.mkdir("history").string());
  platform::FakePlatformServices fakes;
  QMainWindow frame;
  frame.setObjectName(QStringLiteral("settings-window"));
  platform::PlatformServices services = fakes.services();
  services.fileDialog = std::make_shared<platform::QtFileDialog>(&frame);
  auto* settings = new SettingsView(
      store, {std::make_shared<NoSources>(), Preferences::standard(), &executor, &clock, services});
  frame.setCentralWidget(settings);
  frame.setWindowTitle(settings->windowTitle());
  frame.resize(700, 600);
  ASSERT_TRUE(showFocused(frame));
  settle();
  auto* agent = settings->findChild<QComboBox*>(QStringLiteral("settings-custom-agent"));
  auto* add = settings->findChild<QPushButton*>(QStringLiteral("settings-add-location"));
  ASSERT_TRUE(agent && add);
  ASSERT_TRUE(focus(agent));
  press(Qt::Key_Down);
  press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), add) << nameOf(QApplication::focusWidget());

  QStringList moves;
  {
    HeardEvents heard(true);
    QTimer::singleShot(0, [folder] {
      if (!QTest::qWaitFor(
              [] {
                QWidget* dialog = QApplication::activeModalWidget();
                return dialog && dialog->isActiveWindow() && QApplication::focusWidget();
              },
              windowSystemPatience))
        return;
      QTest::keyClicks(QApplication::focusWidget(), folder);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QTest::keyClick(add, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return frame.isActiveWindow() && QApplication::focusWidget() == add; },
        windowSystemPatience))
        << nameOf(QApplication::focusWidget());
    settle();
    for (const HeardEvents::Event& e : heard.events)
      if (e.type == QAccessible::Focus && e.object && e.object->isWidgetType() &&
          static_cast<QWidget*>(e.object.data())->window() == &frame)
        moves << e.name;
  }
  const QList<CustomHistorySource> added = settings->controller().customSources();
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added[0].path, folder);
  EXPECT_EQ(whereTheKeyboardIs(), QString());
  EXPECT_EQ(moves, QStringList{add->text()});
}

// At launch the welcome sheet, named by what it asks, not as the window it
// opens over, takes the keyboard on Start Indexing, and that is the one
// thing heard: nothing of the window under it on the way.
TEST_F(FocusAfterActionOnDisplay, TheWelcomeSheetIsHeardOnceOnStartIndexing) {
  setPreference(PreferenceKeys::hasCompletedOnboarding, false);
  restoreSelection(QStringLiteral("__tamsel_insights__"), std::nullopt);
  load(twoProjects());
  QStringList moves;
  WelcomeSheet* sheet = nullptr;
  {
    HeardEvents heard(true);
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(1280, 800);
    // Shown as the app shows its window: the sheet takes the keyboard.
    widget_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      sheet = widget().welcomeSheet();
      return sheet && sheet->isActiveWindow() && QApplication::focusWidget() &&
             QApplication::focusWidget()->objectName() == QStringLiteral("onboarding-start");
    })) << nameOf(QApplication::focusWidget());
    settle();
    moves = heard.focusMoves();
  }
  EXPECT_EQ(moves, QStringList{QStringLiteral("Button Start Indexing")});
  EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Set Up Local History Access"));
  EXPECT_EQ(whereTheKeyboardIs(), QString());
}

// An arrow key or Tab that leaves a section lands on a control in sight,
// the one object focused: the dashboard scrolls to what it reaches.
TEST_F(FocusAfterActionOnDisplay, WhatAKeyReachesFromASectionIsInSight) {
  const struct {
    const char* project;
    const char* from;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Up, {}},
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Down, {}},
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Left, {}},
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Right, {}},
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Tab, Qt::ShiftModifier},
      {"__tamsel_insights__", "sidebar-insights", Qt::Key_Tab, {}},
      {"/work/alpha", "sidebar-favorites", Qt::Key_Up, {}},
      {"/work/alpha", "sidebar-favorites", Qt::Key_Down, {}},
      {"/work/alpha", "detail-tab-messages", Qt::Key_Left, {}},
      {"/work/alpha", "detail-tab-messages", Qt::Key_Right, {}},
  };
  QString shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " key " + std::to_string(c.key));
    if (shown != QLatin1String(c.project)) {
      shown = QLatin1String(c.project);
      open(shown,
           shown.startsWith(u'/') ? std::optional(QStringLiteral("codex:a1")) : std::nullopt);
    }
    for (auto* area : widget().findChildren<QAbstractScrollArea*>())
      area->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(focus(widget().findChild<QWidget*>(QString::fromLatin1(c.from))));
    press(c.key, c.modifiers);
    EXPECT_EQ(whereTheKeyboardIs(), QString());
  }
}

// Return on a search result whose session lies far down the project's list
// lands on its row, in sight, heard once, and nothing is heard of an object
// gone on the way.
TEST_F(FocusAfterActionOnDisplay, AnOpenedSearchResultsRowIsInSightAndHeardOnce) {
  QList<AgentSession> long_;
  for (int i = 0; i < 40; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("s%1").arg(i), 2, 2, QStringLiteral("/work/alpha"));
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("Rotate the deploy key %1").arg(i);
    long_ << s;
  }
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:s0"), long_);
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  const AgentSession deep = long_[36];
  service->search = [deep](const QString&) -> ServiceResult<QList<AgentSession>> {
    return QList<AgentSession>{deep};
  };
  QTest::keyClicks(panel->searchField(), QStringLiteral("deploy"));
  clock.advance(std::chrono::seconds(1));
  settle();
  QWidget* result = nullptr;
  for (int step = 0; step < 10 && !result; ++step) {
    press(Qt::Key_Tab);
    QWidget* at = QApplication::focusWidget();
    if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
  }
  ASSERT_NE(result, nullptr) << "Tab never reached a result";
  QListView* sessions = widget().sessionList()->listView();
  QList<HeardEvents::Event> events;
  {
    HeardEvents heard(true);
    QTest::keyClick(result, Qt::Key_Return);
    // The panel closes once the lists built on the executor hold the row.
    EXPECT_TRUE(QTest::qWaitFor(
        [this, sessions] {
          executor.runAll();
          return sessions->hasFocus();
        },
        windowSystemPatience))
        << nameOf(QApplication::focusWidget());
    settle();
    events = heard.events;
  }
  QStringList moves;
  for (const HeardEvents::Event& e : events)
    if (e.type == QAccessible::Focus) moves << e.name;
  ASSERT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(moves[0].startsWith(deep.title)) << moves[0].toStdString();
  EXPECT_EQ(sessions->currentIndex().data(SessionListModel::sessionIDRole).toString(), deep.id);
  EXPECT_EQ(whereTheKeyboardIs(), QString());
}

// Return on a search result opens it on its row, in sight and heard once,
// wherever the window was (Insights, with no list shown; another project,
// whose list leads with its card) and in either language; a filter that hid
// the result gives way and is said after the row.
struct OpenedResultCase {
  const char* name;
  bool fromAnotherProject;  // else from Insights, with nothing selected
  AppLanguage language;
  // Escape before the lists that hold the session came: the keyboard still
  // goes once, to the opened row.
  bool escapeWhileOpening = false;
};

class SearchResultFocusOnDisplay : public FocusAfterActionOnDisplay,
                                   public ::testing::WithParamInterface<OpenedResultCase> {};

TEST_P(SearchResultFocusOnDisplay, ReturnLandsOnTheResultsRowInSightHeardOnce) {
  const OpenedResultCase& c = GetParam();
  const bool chinese = c.language == AppLanguage::simplifiedChinese;
  QList<AgentSession> history;
  for (int i = 0; i < 40; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("s%1").arg(i), 2, 2, QStringLiteral("/work/alpha"));
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = (chinese ? QStringLiteral("轮换部署密钥并检查发布流程 %1")
                       : QStringLiteral("Rotate the deploy key %1"))
                  .arg(i);
    history << s;
  }
  const AgentSession deep = history[36];
  // Projects listed before the result's, more recent and before it by name
  // too: its project stands last in the sidebar, below its fold.
  QList<AgentSession> before;
  for (int i = 0; i < 40; ++i) {
    AgentSession s = storedSession(QStringLiteral("p%1").arg(i), 2, 2,
                                   QStringLiteral("/work/a%1").arg(i, 2, 10, QLatin1Char('0')));
    s.updatedAt = utc(2024, 4, 30).addSecs(-60 * i);
    before << s;
  }
  history = before + history;
  for (int i = 0; i < 3; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("b%1").arg(i), 2, 2, QStringLiteral("/work/beta"));
    s.agent = CodeAgent::claudeCode;
    s.id = QStringLiteral("claudeCode:b%1").arg(i);
    s.projectID = QStringLiteral("claudeCode:/work/beta");
    s.updatedAt = utc(2024, 4, 29);
    history << s;
  }
  setPreference(PreferenceKeys::appLanguage, rawValue(c.language));
  // From the other project the agent filter lists only its agent: the
  // result's session is hidden until the filter gives way.
  if (c.fromAnotherProject) window().filters().setAgentFilter(AgentFilter::claudeCode);
  if (c.fromAnotherProject)
    open(QStringLiteral("/work/beta"), QStringLiteral("claudeCode:b0"), history);
  else
    open(QStringLiteral("__tamsel_insights__"), std::nullopt, history);
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  service->search = [deep](const QString&) -> ServiceResult<QList<AgentSession>> {
    return QList<AgentSession>{deep};
  };
  QTest::keyClicks(panel->searchField(), QStringLiteral("deploy"));
  clock.advance(std::chrono::seconds(1));
  settle();
  QWidget* result = nullptr;
  for (int step = 0; step < 10 && !result; ++step) {
    press(Qt::Key_Tab);
    QWidget* at = QApplication::focusWidget();
    if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
  }
  ASSERT_NE(result, nullptr) << "Tab never reached a result";
  QListView* sessions = widget().sessionList()->listView();
  auto* projects = widget().findChild<QListView*>(QStringLiteral("sidebar-projects"));
  ASSERT_NE(projects, nullptr);
  // The opened session's row and its project's, each wholly in sight.
  const auto rowInSight = [sessions, projects] {
    return wholeRowInSight(sessions, sessions->currentIndex()) &&
           wholeRowInSight(projects, projects->currentIndex());
  };
  QList<HeardEvents::Event> events;
  QStringList said;
  {
    HeardEvents heard(true);
    QTest::keyClick(result, Qt::Key_Return);
    // The window goes on drawing while its lists are built on the executor,
    // as on a busy machine: nothing may take the keyboard meanwhile.
    const QPointer<QWidget> chosen(result);
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_TRUE(chosen && chosen->hasFocus()) << nameOf(QApplication::focusWidget());
    if (c.escapeWhileOpening && chosen) {
      QTest::keyClick(chosen, Qt::Key_Escape);
      for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
      EXPECT_TRUE(chosen && chosen->hasFocus()) << nameOf(QApplication::focusWidget());
    }
    // The panel closes once the lists built on the executor hold the row.
    EXPECT_TRUE(QTest::qWaitFor(
        [this, sessions] {
          executor.runAll();
          return sessions->hasFocus();
        },
        windowSystemPatience))
        << nameOf(QApplication::focusWidget());
    settle();
    EXPECT_TRUE(QTest::qWaitFor(rowInSight, windowSystemPatience))
        << "row " << sessions->currentIndex().row() << " at y "
        << sessions->visualRect(sessions->currentIndex()).y() << " of "
        << sessions->viewport()->height() << "; project row " << projects->currentIndex().row()
        << " at y " << projects->visualRect(projects->currentIndex()).y();
    EXPECT_EQ(projects->currentIndex().row(), int(before.size()));
    events = heard.events;
    said = heard.announcements();
  }
  QStringList moves;
  int firstMove = -1, notice = -1;
  for (int i = 0; i < events.size(); ++i) {
    const HeardEvents::Event& e = events[i];
    if (e.type == QAccessible::Focus) {
      moves << e.name;
      if (firstMove < 0) firstMove = i;
      EXPECT_TRUE(e.object) << "a focus event from an object gone: " << e.name.toStdString();
    }
    if (e.type == QAccessible::ObjectShow && e.role == QAccessible::Notification && notice < 0)
      notice = i;
  }
  ASSERT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(moves[0].startsWith(deep.title)) << moves[0].toStdString();
  EXPECT_EQ(sessions->currentIndex().data(SessionListModel::sessionIDRole).toString(), deep.id);
  EXPECT_EQ(whereTheKeyboardIs(), QString());
  EXPECT_EQ(window().selectedSessionID(), deep.id);
  auto* messageSearch =
      widget().findChild<QLineEdit*>(QStringLiteral("detail-message-search-field"));
  ASSERT_NE(messageSearch, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([messageSearch] { return messageSearch->text() == "deploy"; },
                              windowSystemPatience))
      << messageSearch->text().toStdString();

  auto* agents = widget().findChild<QComboBox*>(QStringLiteral("sidebar-agent-filter"));
  ASSERT_NE(agents, nullptr);
  EXPECT_EQ(agents->currentData().toInt(), static_cast<int>(AgentFilter::all));
  if (c.fromAnotherProject) {
    const QString expected =
        QStringLiteral("polite: ") + filtersGivenWayNotice({SessionFilterKind::agent}, c.language);
    EXPECT_EQ(said, QStringList{expected});
    EXPECT_GT(notice, firstMove) << "the notice is said after the row";
  } else {
    EXPECT_EQ(said, QStringList{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    FromAnywhere, SearchResultFocusOnDisplay,
    ::testing::Values(
        OpenedResultCase{"fromInsightsInEnglish", false, AppLanguage::english},
        OpenedResultCase{"fromAnotherProjectInEnglish", true, AppLanguage::english},
        OpenedResultCase{"fromInsightsInChinese", false, AppLanguage::simplifiedChinese},
        OpenedResultCase{"fromAnotherProjectInChinese", true, AppLanguage::simplifiedChinese},
        OpenedResultCase{"escapeWhileOpeningFromInsights", false, AppLanguage::english, true},
        OpenedResultCase{"escapeWhileOpeningFromAnotherProject", true, AppLanguage::english, true}),
    [](const ::testing::TestParamInfo<OpenedResultCase>& info) {
      return std::string(info.param.name);
    });

// What keeps the row `index` of `list` from being seen whole, as the eye
// finds it: the scroll area whose viewport cuts it, or the window's edge;
// empty when it shows whole. The list's own viewport is one of the areas.
QString whyRowUnseen(const QListView* list, const QModelIndex& index) {
  if (!index.isValid()) return QStringLiteral("no row");
  if (!list->isVisible()) return QStringLiteral("the list is hidden");
  const QRect row = list->visualRect(index);
  if (row.isEmpty()) return QStringLiteral("the row has no place yet");
  const QRect onScreen(list->viewport()->mapToGlobal(row.topLeft()), row.size());
  for (const QWidget* at = list; at; at = at->parentWidget()) {
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(at)) {
      const QRect room(area->viewport()->mapToGlobal(QPoint()), area->viewport()->size());
      if (!room.contains(onScreen))
        return QStringLiteral("cut by the scroll area \"%1\": row %2,%3 %4x%5 in %6,%7 %8x%9")
            .arg(area->objectName())
            .arg(onScreen.x())
            .arg(onScreen.y())
            .arg(onScreen.width())
            .arg(onScreen.height())
            .arg(room.x())
            .arg(room.y())
            .arg(room.width())
            .arg(room.height());
    }
    if (at->isWindow()) {
      if (!QRect(at->mapToGlobal(QPoint()), at->size()).contains(onScreen))
        return QStringLiteral("outside the window");
      break;
    }
  }
  QAccessibleInterface* read =
      QAccessible::queryAccessibleInterface(const_cast<QListView*>(list))->child(index.row());
  if (!read || read->state().offscreen) return QStringLiteral("a reader finds it not showing");
  return {};
}

// Each action that moves the keyboard's row, from a row on the first
// screen, in the middle and at the end of a project far longer than the
// window: the row moves, keeps the keyboard, and is seen where it went,
// whole in every scroll area around it. The list stayed where it was,
// the pinned row's top edge thousands of pixels above it.
TEST_F(FocusAfterActionOnDisplay, AMovedRowWithTheKeyboardIsBroughtIntoView) {
  const QString project = QStringLiteral("/work/cargo-index");
  QList<AgentSession> history;
  for (int i = 0; i < 300; ++i) {
    AgentSession s = storedSession(QStringLiteral("c%1").arg(i), 2, 2, project);
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("npm cargo index session %1").arg(i);
    history << s;
  }
  const auto id = [](int i) { return QStringLiteral("codex:c%1").arg(i); };
  struct Start {
    const char* name;
    int index;
  };
  const Start starts[] = {{"first screen", 2}, {"middle", 150}, {"last", 299}};
  // Each action, given the test, the history as it stands and the moved
  // row's index in it; the refreshes load a history of their own.
  struct Action {
    const char* name;
    const char* menuItem;  // chosen from the row's menu by keys; or
    std::function<QList<AgentSession>(QList<AgentSession>, int)> refreshed;
    bool pinnedFirst = false;
  };
  const Action actions[] = {
      {"Pin Session", "Pin Session", {}},
      {"Unpin Session", "Unpin Session", {}, true},
      {"a refresh that makes it the newest", nullptr,
       [](QList<AgentSession> h, int at) {
         h[at].updatedAt = utc(2024, 4, 29);
         return h;
       }},
      {"a refresh that removes the rows above it", nullptr,
       [](QList<AgentSession> h, int at) {
         h.remove(0, at);
         return h;
       }},
  };
  open(project, id(0), history);
  QListView* sessions = widget().sessionList()->listView();
  for (const Start& start : starts)
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(action.name) + " from " + start.name);
      // The history as it was, the row pinned only where the action asks.
      FilterController& filters = window().filters();
      for (const QString& pinned : QSet<QString>(filters.pinnedSessionIDs()))
        if (pinned != id(start.index) || !action.pinnedFirst) filters.togglePinned(pinned);
      if (action.pinnedFirst && !filters.pinnedSessionIDs().contains(id(start.index)))
        filters.togglePinned(id(start.index));
      load(history);
      window().setSelectedSessionID(id(start.index));
      settle();
      const auto onRow = [&] {
        return sessions->currentIndex().data(SessionListModel::sessionIDRole).toString() ==
               id(start.index);
      };
      ASSERT_TRUE(focus(sessions));
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            settle();
            return onRow() && whyRowUnseen(sessions, sessions->currentIndex()).isEmpty();
          },
          windowSystemPatience))
          << "the row was never seen before the action: "
          << whyRowUnseen(sessions, sessions->currentIndex()).toStdString();
      const int placeBefore = sessions->currentIndex().row();
      if (action.menuItem) {
        bool chosen = false;
        QTimer::singleShot(0, [&chosen, item = QString::fromLatin1(action.menuItem)] {
          QMenu* menu = nullptr;
          if (!QTest::qWaitFor(
                  [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                  windowSystemPatience))
            return;
          for (QAction* a : menu->actions())
            if (a->text() == item) {
              menu->setActiveAction(a);
              chosen = true;
              break;
            }
          QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
        });
        QTest::keyClick(sessions, Qt::Key_F10, Qt::ShiftModifier);
        ASSERT_TRUE(chosen) << "the row menu has no " << action.menuItem;
      } else {
        load(action.refreshed(history, start.index));
      }
      const auto seenWhereItWent = [&] {
        settle();
        return sessions->hasFocus() && onRow() && sessions->currentIndex().row() != placeBefore &&
               whyRowUnseen(sessions, sessions->currentIndex()).isEmpty();
      };
      EXPECT_TRUE(QTest::qWaitFor(seenWhereItWent, windowSystemPatience))
          << nameOf(QApplication::focusWidget()) << " on row " << sessions->currentIndex().row()
          << " (was " << placeBefore
          << "): " << whyRowUnseen(sessions, sessions->currentIndex()).toStdString();
      EXPECT_EQ(whereTheKeyboardIs(), QString());
    }
}

// Ctrl+F, a word, Tab to the results, Down, Down, Return: the third result,
// deep in a project far longer than the window whose list leads with its
// memory card, is opened on its row, and the row is seen: whole within the
// list, within every scroll area around it, within the window, and showing
// for a reader. In a window as tall as it opens and in a short one.
TEST_F(FocusAfterActionOnDisplay, AnOpenedResultsRowIsSeenInEveryScrollAreaAroundIt) {
  QList<AgentSession> history;
  for (int i = 0; i < 300; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("c%1").arg(i), 2, 2, QStringLiteral("/work/cargo-index"));
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("npm cargo index session %1").arg(i);
    history << s;
  }
  for (int i = 0; i < 3; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("o%1").arg(i), 2, 2, QStringLiteral("/work/other"));
    s.updatedAt = utc(2024, 4, 20);
    history << s;
  }
  const QList<AgentSession> found = {history[20], history[141], history[257]};
  service->search = [found](const QString&) -> ServiceResult<QList<AgentSession>> { return found; };
  open(QStringLiteral("/work/cargo-index"), QStringLiteral("codex:c0"), history);
  auto* columns = widget().findChild<QAbstractScrollArea*>(QStringLiteral("content-columns"));
  ASSERT_NE(columns, nullptr);
  QListView* sessions = widget().sessionList()->listView();
  for (const int height : {800, 560}) {
    SCOPED_TRACE(height);
    widget().resize(1280, height);
    window().setSelectedSessionID(QStringLiteral("codex:c0"));
    settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget().height() == height; }, windowSystemPatience));
    settle();
    ASSERT_NE(sessions->indexWidget(sessions->model()->index(0, 0)), nullptr)
        << "the project's memory card does not head the list";
    window().focusSessionSearch();
    settle();
    GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
    ASSERT_NE(panel, nullptr);
    QTest::keyClicks(panel->searchField(), QStringLiteral("cargo"));
    clock.advance(std::chrono::seconds(1));
    settle();
    QWidget* result = nullptr;
    for (int step = 0; step < 10 && !result; ++step) {
      press(Qt::Key_Tab);
      QWidget* at = QApplication::focusWidget();
      if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
    }
    ASSERT_NE(result, nullptr) << "Tab never reached a result";
    press(Qt::Key_Down);
    press(Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    const auto opened = [&] {
      executor.runAll();
      return sessions->hasFocus() &&
             sessions->currentIndex().data(SessionListModel::sessionIDRole).toString() ==
                 found[2].id &&
             whyRowUnseen(sessions, sessions->currentIndex()).isEmpty();
    };
    EXPECT_TRUE(QTest::qWaitFor(opened, windowSystemPatience))
        << nameOf(QApplication::focusWidget()) << " on "
        << sessions->currentIndex().data(SessionListModel::sessionIDRole).toString().toStdString()
        << ": " << whyRowUnseen(sessions, sessions->currentIndex()).toStdString();
    // And it stays seen as the card and the rows settle.
    settle();
    EXPECT_EQ(whyRowUnseen(sessions, sessions->currentIndex()), QString());
    EXPECT_EQ(whereTheKeyboardIs(), QString());
  }
}

// The project's memory card lands above the rows once its snapshot is
// made, on a history of thousands of sessions well after the opened result's
// row was brought into view: the row it pushed down is brought back, and the
// list does not stay on the card. The snapshot is held here until the row is
// seen, as a slow one is.
TEST_F(FocusAfterActionOnDisplay, AnOpenedResultsRowStaysSeenWhenTheMemoryCardLandsAfterIt) {
  QList<AgentSession> history;
  for (int i = 0; i < 120; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("c%1").arg(i), 2, 2, QStringLiteral("/work/cargo-index"));
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("npm cargo index session %1").arg(i);
    history << s;
  }
  for (int i = 0; i < 3; ++i) {
    AgentSession s =
        storedSession(QStringLiteral("o%1").arg(i), 2, 2, QStringLiteral("/work/other"));
    s.updatedAt = utc(2024, 4, 20);
    history << s;
  }
  // The third result lies among the first rows, in view before the card is.
  const QList<AgentSession> found = {history[1], history[3], history[5]};
  service->search = [found](const QString&) -> ServiceResult<QList<AgentSession>> { return found; };
  open(QStringLiteral("/work/other"), QStringLiteral("codex:o0"), history);
  platform::ManualExecutor cards;
  widget().sessionList()->computeOn(cards);
  QListView* sessions = widget().sessionList()->listView();
  window().focusSessionSearch();
  settle();
  GlobalSearchPanelWidget* panel = widget().globalSearchPanel();
  ASSERT_NE(panel, nullptr);
  QTest::keyClicks(panel->searchField(), QStringLiteral("cargo"));
  clock.advance(std::chrono::seconds(1));
  settle();
  QWidget* result = nullptr;
  for (int step = 0; step < 10 && !result; ++step) {
    press(Qt::Key_Tab);
    QWidget* at = QApplication::focusWidget();
    if (at && at->objectName().startsWith(QLatin1String("global-search-result-"))) result = at;
  }
  ASSERT_NE(result, nullptr) << "Tab never reached a result";
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  const auto seen = [&] {
    executor.runAll();
    return sessions->hasFocus() &&
           sessions->currentIndex().data(SessionListModel::sessionIDRole).toString() ==
               found[2].id &&
           whyRowUnseen(sessions, sessions->currentIndex()).isEmpty();
  };
  ASSERT_TRUE(QTest::qWaitFor(seen, windowSystemPatience))
      << nameOf(QApplication::focusWidget()) << ": "
      << whyRowUnseen(sessions, sessions->currentIndex()).toStdString();
  // The list laid out to its last row, as it is long before a slow snapshot.
  const QModelIndex last = sessions->model()->index(sessions->model()->rowCount() - 1, 0);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !sessions->visualRect(last).isNull(); }, windowSystemPatience));
  settle();
  ASSERT_EQ(whyRowUnseen(sessions, sessions->currentIndex()), QString());
  // Until then the row holds the card of the project left, or none.
  const QPointer<QWidget> earlierCard = sessions->indexWidget(sessions->model()->index(0, 0));
  ASSERT_GT(cards.runAll(), 0) << "no snapshot was asked for";
  QWidget* card = sessions->indexWidget(sessions->model()->index(0, 0));
  ASSERT_NE(card, nullptr) << "the project's memory card does not head the list";
  ASSERT_NE(card, earlierCard.data()) << "the project's own card never came";
  EXPECT_TRUE(QTest::qWaitFor(seen, windowSystemPatience))
      << whyRowUnseen(sessions, sessions->currentIndex()).toStdString();
  settle();
  EXPECT_EQ(whyRowUnseen(sessions, sessions->currentIndex()), QString());
  EXPECT_EQ(whereTheKeyboardIs(), QString());
}

// Archive Session chosen in a session's row menu: the row goes, and the
// keyboard is heard once, on the row in its place; nothing is heard from
// the row that went.
TEST_F(FocusAfterActionOnDisplay, ArchivingFromARowMenuIsHeardOnlyFromARowThatStays) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  QListView* sessions = widget().sessionList()->listView();
  ASSERT_TRUE(focus(sessions));
  settle();
  const int before = sessions->model()->rowCount();
  ASSERT_GE(before, 2);
  QList<HeardEvents::Event> events;
  bool chosen = false;
  {
    HeardEvents heard(true);
    QTimer::singleShot(0, [&chosen] {
      QMenu* menu = nullptr;
      if (!QTest::qWaitFor(
              [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
              windowSystemPatience))
        return;
      for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Archive Session")) {
          menu->setActiveAction(action);
          chosen = true;
          break;
        }
      QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
    });
    QTest::keyClick(sessions, Qt::Key_F10, Qt::ShiftModifier);
    settle();
    ASSERT_TRUE(chosen) << "the row menu has no Archive Session";
    EXPECT_TRUE(QTest::qWaitFor([&] { return sessions->model()->rowCount() == before - 1; },
                                windowSystemPatience));
    settle();
    events = heard.events;
  }
  QStringList moves;
  for (const HeardEvents::Event& e : events)
    if (e.type == QAccessible::Focus) {
      moves << e.name;
      EXPECT_TRUE(e.alive()) << "heard from what is gone: " << e.name.toStdString();
    }
  EXPECT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(whereTheKeyboardIs(), QString());
}

// An action chosen by keys that empties the list it is chosen in (Restore
// Session among the archived sessions, Remove Favorite among the
// favourites) leaves the keyboard in the list's place, on its empty notice,
// which says what emptied (not "No Sessions Yet" over a full library),
// heard once, and no other pane takes the keyboard (it went to the
// sidebar's Insights, which opened). So whichever control chose it: the
// row's menu or the window's shortcut for the mark.
TEST_F(FocusAfterActionOnDisplay, EmptyingAListByKeysLeavesTheKeyboardOnItsNotice) {
  struct Mark {
    const char* name;
    void (FilterController::*mark)(const QString&);
    void (FilterController::*only)(bool);
    const char* rowAction;
    const char* notice;
  };
  enum class Route { rowMenu, shortcut };
  struct Case {
    Mark mark;
    Route route;
    const char* routeName;
  };
  const Mark restore{"Restore Session among the archived", &FilterController::toggleArchive,
                     &FilterController::setShowArchivedOnly, "Restore Session",
                     "No Archived Sessions"};
  const Mark unfavorite{"Remove Favorite among the favourites", &FilterController::toggleFavorite,
                        &FilterController::setShowFavoritesOnly, "Remove Favorite",
                        "No Favorites"};
  QList<Case> cases;
  for (const Mark& mark : {restore, unfavorite})
    for (const auto& [route, name] : {std::pair{Route::rowMenu, "the row's menu"},
                                      std::pair{Route::shortcut, "a shortcut"}})
      cases << Case{mark, route, name};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mark.name) + " by " + c.routeName);
    widget_.reset();
    window_.reset();
    open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
    (window().filters().*c.mark.mark)(QStringLiteral("codex:a1"));
    (window().filters().*c.mark.only)(true);
    settle();
    // A shortcut of the window marks the selected session as the Session
    // menu's does.
    auto* toggle = new QAction(QStringLiteral("Toggle Mark"), &widget());
    toggle->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    toggle->setShortcutContext(Qt::WindowShortcut);
    widget().addAction(toggle);
    QObject::connect(toggle, &QAction::triggered, [&] {
      if (const std::optional<QString> id = window().selectedSessionID())
        (window().filters().*c.mark.mark)(*id);
    });
    QListView* sessions = widget().sessionList()->listView();
    auto* model = qobject_cast<SessionListModel*>(sessions->model());
    ASSERT_NE(model, nullptr);
    // The marked session alone (under the project's card).
    ASSERT_TRUE(QTest::qWaitFor([&] {
      settle();
      return model->rowOf(QStringLiteral("codex:a1")) >= 0 &&
             model->rowOf(QStringLiteral("codex:a2")) < 0 && sessions->isVisible();
    })) << "the list never held the one marked session alone";
    ASSERT_TRUE(focus(sessions));
    sessions->setCurrentIndex(model->index(model->rowOf(QStringLiteral("codex:a1"))));
    settle();
    auto* notice =
        widget().sessionList()->findChild<QLabel*>(QStringLiteral("session-empty-state-title"));
    ASSERT_NE(notice, nullptr);
    QList<HeardEvents::Event> events;
    bool chosen = c.route == Route::shortcut;
    {
      HeardEvents heard(true);
      const QString action = QString::fromLatin1(c.mark.rowAction);
      if (c.route == Route::rowMenu)
        QTimer::singleShot(0, [&chosen, action] {
          QMenu* menu = nullptr;
          if (!QTest::qWaitFor(
                  [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                  windowSystemPatience))
            return;
          for (QAction* item : menu->actions())
            if (item->text() == action) {
              menu->setActiveAction(item);
              chosen = true;
              break;
            }
          QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
        });
      switch (c.route) {
        case Route::rowMenu:
          QTest::keyClick(sessions, Qt::Key_F10, Qt::ShiftModifier);
          break;
        case Route::shortcut:
          QTest::keyClick(sessions, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
          break;
      }
      settle();
      ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, windowSystemPatience))
          << "the menu has no " << action.toStdString();
      EXPECT_TRUE(QTest::qWaitFor(
          [&] {
            settle();
            return !QApplication::activePopupWidget() &&
                   model->rowOf(QStringLiteral("codex:a1")) < 0 && notice->hasFocus();
          },
          windowSystemPatience))
          << nameOf(QApplication::focusWidget());
      settle();
      events = heard.events;
    }
    EXPECT_NE(window().currentRoute().kind(), ContentRoute::Kind::insights)
        << "another pane opened";
    QStringList moves;
    for (const HeardEvents::Event& e : events) {
      if (e.role == QAccessible::MenuItem) {
        moves.clear();
        continue;
      }
      if (e.type == QAccessible::Focus) moves << e.name;
    }
    EXPECT_EQ(notice->text(), QString::fromLatin1(c.mark.notice));
    // The notice alone: the row that went is never heard on the way.
    ASSERT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(moves.last().startsWith(notice->text())) << moves.last().toStdString();
    EXPECT_EQ(whereTheKeyboardIs(), QString());
    (window().filters().*c.mark.only)(false);
    settle();
  }
}

// Page Down and Up, End and Home in every list move the keyboard's row with
// the view: the row is in sight and read as showing after each key, and the
// keyboard stays in the list. Every row, in the lists built of widgets too,
// reads as showing exactly where it shows. In the search panel the page
// keys scrolled the results and left the keyboard above them, read as
// showing; a message above or below the view read as showing.
TEST_F(FocusAfterActionOnDisplay, PageKeysMoveTheKeyboardsRowWithTheView) {
  QList<AgentSession> history;
  for (int i = 0; i < 40; ++i) {
    AgentSession s = storedSession(QStringLiteral("s%1").arg(i), i == 0 ? 60 : 2, i == 0 ? 60 : 2,
                                   QStringLiteral("/work/alpha"));
    s.updatedAt = utc(2024, 4, 28).addSecs(-3600 * i);
    s.title = QStringLiteral("Rotate the deploy key %1").arg(i);
    history << s;
  }
  for (int i = 0; i < 40; ++i) {
    AgentSession s = storedSession(QStringLiteral("p%1").arg(i), 2, 2,
                                   QStringLiteral("/work/b%1").arg(i, 2, 10, QLatin1Char('0')));
    s.updatedAt = utc(2024, 4, 20).addSecs(-60 * i);
    history << s;
  }
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:s0"), history);

  // What is wrong with the keyboard's row of `list` (in sight, read as
  // showing); empty when nothing.
  const auto listRowUnseen = [](QListView* list) {
    QString why = whyRowUnseen(list, list->currentIndex());
    QAccessibleInterface* row =
        QAccessible::queryAccessibleInterface(list)->child(list->currentIndex().row());
    if (why.isEmpty() && (!row || row->state().offscreen))
      why = QStringLiteral("read as not showing");
    return why;
  };
  // Every row built of widgets under `holder` reads as showing where it shows.
  const auto rowsReadAsTheyShow = [](QWidget* holder) {
    QStringList wrong;
    for (QWidget* row : holder->findChildren<QWidget*>()) {
      if (!row->property("tamselListRow").toBool() && !qobject_cast<MessageBubbleView*>(row))
        continue;
      if (!row->isVisible()) continue;
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(row);
      if (i && i->state().offscreen == inSight(row))
        wrong << i->text(QAccessible::Name) + (inSight(row) ? QStringLiteral(" (shows)")
                                                            : QStringLiteral(" (out of sight)"));
    }
    return wrong.join(QStringLiteral(" | "));
  };

  struct List {
    const char* name;
    // Puts the keyboard on the list's first row; the widget that holds the rows.
    std::function<QWidget*()> enter;
    // Where the keyboard's row is, from the top, and what is wrong with it.
    std::function<int()> place;
    std::function<QString()> unseen;
    // The rows a page key moves by, as the eye sees the list before it: the
    // rows wholly in view less one, at least one; -1 where not judged here.
    std::function<int()> page = [] { return -1; };
  };
  // Rows wholly in view, judged by every widget the list lies in.
  const auto pageOf = [](int whole) { return std::max(1, whole - 1); };
  const auto listPage = [pageOf](QListView* list) {
    int whole = 0;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QRect at = list->visualRect(list->model()->index(row, 0));
      if (!at.isEmpty() && a11y::shownPart(list->viewport(), at) == at) ++whole;
    }
    return pageOf(whole);
  };
  QListView* sessions = widget().sessionList()->listView();
  QListView* projects = widget().sidebar()->projectList();
  MessageListView* messages = widget().detail()->messageList();
  GlobalSearchPanelWidget* panel = nullptr;
  const auto resultRows = [&panel] {
    QList<QWidget*> rows;
    if (!panel) return rows;
    for (QWidget* stop : panel->findChildren<QWidget*>())
      if (stop->objectName().startsWith(QLatin1String("global-search-result-")) &&
          stop->property("tamselListRow").toBool() && stop->isVisible())
        rows << stop;
    std::stable_sort(rows.begin(), rows.end(),
                     [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
  };
  const auto messagePlace = [messages] {
    const QString current = messages->currentMessageID();
    return current.isEmpty() ? -1 : current.mid(1).toInt();
  };
  const auto listPlace = [](QListView* list) { return list->currentIndex().row(); };
  const List lists[] = {
      {"messages",
       [&] {
         focus(messages);
         press(Qt::Key_Home);
         return static_cast<QWidget*>(messages);
       },
       messagePlace,
       [&] {
         MessageBubbleView* bubble = messages->bubble(messages->currentMessageID());
         if (!bubble || !inSight(bubble)) return QStringLiteral("the message is out of sight");
         if (QAccessible::queryAccessibleInterface(bubble)->state().offscreen)
           return QStringLiteral("the message reads as not showing");
         return rowsReadAsTheyShow(messages);
       }},
      {"sessions",
       [&] {
         focus(sessions);
         sessions->setCurrentIndex(sessions->model()->index(0, 0));
         return static_cast<QWidget*>(sessions);
       },
       [&] { return listPlace(sessions); }, [&] { return listRowUnseen(sessions); },
       [&] { return listPage(sessions); }},
      {"search results",
       [&] {
         QList<AgentSession> found = history.mid(0, 40) + history.mid(40, 10);
         service->search = [found](const QString&) -> ServiceResult<QList<AgentSession>> {
           return found;
         };
         window().focusSessionSearch();
         settle();
         panel = widget().globalSearchPanel();
         if (!panel) return static_cast<QWidget*>(nullptr);
         panel->searchField()->clear();
         QTest::keyClicks(panel->searchField(), QStringLiteral("deploy"));
         clock.advance(std::chrono::seconds(1));
         settle();
         (void)QTest::qWaitFor([&] {
           settle();
           return resultRows().size() == 50;
         });
         const QList<QWidget*> rows = resultRows();
         if (!rows.isEmpty()) focus(rows.first());
         return static_cast<QWidget*>(panel);
       },
       [&] { return int(resultRows().indexOf(QApplication::focusWidget())); },
       [&] {
         if (!resultRows().contains(QApplication::focusWidget()))
           return QStringLiteral("the keyboard left the results");
         return rowsReadAsTheyShow(panel);
       },
       [&] {
         const QList<QWidget*> rows = resultRows();
         return pageOf(int(std::count_if(rows.cbegin(), rows.cend(), [](QWidget* row) {
           return a11y::shownPart(row, row->rect()) == row->rect();
         })));
       }},
      {"projects",
       [&] {
         focus(projects);
         projects->setCurrentIndex(projects->model()->index(0, 0));
         return static_cast<QWidget*>(projects);
       },
       [&] { return listPlace(projects); }, [&] { return listRowUnseen(projects); },
       [&] { return listPage(projects); }},
  };
  // Roomy, and as short as twice the scale leaves the window on a laptop's
  // screen, three session rows in view: a page there moved one row.
  for (const int height : {800, 440})
    for (const List& list : lists) {
      SCOPED_TRACE(list.name);
      SCOPED_TRACE(height);
      // The messages' own page keys are theirs to keep at any height.
      if (height != 800 && std::string_view(list.name) == "messages") continue;
      widget().resize(1280, height);
      settle();
      QWidget* holder = list.enter();
      ASSERT_NE(holder, nullptr);
      settle();
      ASSERT_EQ(list.place(), 0) << "the keyboard is not on the first row";
      struct Step {
        Qt::Key key;
        // -1: back, 1: on, 0: to the first, 2: to the last.
        int where;
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
      };
      // The messages' Ctrl+Home and Ctrl+End are theirs to keep.
      const bool ctrlEnds = holder != messages;
      int last = 0;
      for (const Step& step :
           {Step{Qt::Key_PageDown, 1}, Step{Qt::Key_PageDown, 1}, Step{Qt::Key_End, 2},
            Step{Qt::Key_PageUp, -1}, Step{Qt::Key_Home, 0},
            Step{Qt::Key_End, ctrlEnds ? 2 : 3, Qt::ControlModifier},
            Step{Qt::Key_Home, ctrlEnds ? 0 : 3, Qt::ControlModifier}}) {
        if (step.where == 3) continue;
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        const int before = list.place();
        const int page = list.page();
        press(step.key, step.modifiers);
        QWidget* keyboard = QApplication::focusWidget();
        EXPECT_TRUE(keyboard == holder || holder->isAncestorOf(keyboard)) << nameOf(keyboard);
        const int now = list.place();
        if (step.where == 1) {
          EXPECT_GT(now, before);
          if (page > 0) {
            EXPECT_EQ(now - before, page);
          }
        } else if (step.where == -1) {
          EXPECT_LT(now, before);
          if (page > 0 && now > 0) {
            EXPECT_EQ(before - now, page);
          }
        } else if (step.where == 0) {
          EXPECT_EQ(now, 0);
        } else {
          if (last > 0) {
            EXPECT_EQ(now, last) << "Ctrl+End and End part ways";
          }
          last = now;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return list.unseen().isEmpty(); }, windowSystemPatience))
            << list.unseen().toStdString();
        EXPECT_EQ(whereTheKeyboardIs(), QString());
      }
      EXPECT_GT(last, 2) << "End never reached the last row";
      if (panel) press(Qt::Key_Escape);
    }
}

// Each mark and copy chosen by keys from a session's row menu: the row the
// keyboard is on afterwards is heard once, by the name it has then. Pin
// Session was heard twice: a focus on the row, its name with "Pinned", then
// a change of the row's name to the same words.
TEST_F(FocusAfterActionOnDisplay, EachRowMenuActionIsHeardOnce) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a2"));
  QListView* sessions = widget().sessionList()->listView();
  auto* model = qobject_cast<SessionListModel*>(sessions->model());
  ASSERT_NE(model, nullptr);
  // The last one takes the row out of the list: the row in its place is heard.
  for (const char* title :
       {"Pin Session", "Unpin Session", "Favorite", "Remove Favorite", "Pin Session", "Favorite",
        "Copy Title", "Copy Session ID", "Unpin Session", "Archive Session"}) {
    SCOPED_TRACE(title);
    ASSERT_TRUE(focus(sessions));
    const int at = model->rowOf(QStringLiteral("codex:a2"));
    ASSERT_GE(at, 0);
    sessions->setCurrentIndex(model->index(at));
    settle();
    QList<HeardEvents::Event> events;
    bool chosen = false;
    {
      HeardEvents heard(true);
      QTimer::singleShot(0, [&chosen, title] {
        QMenu* menu = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
                windowSystemPatience))
          return;
        for (QAction* action : menu->actions())
          if (action->text() == QString::fromUtf8(title)) {
            menu->setActiveAction(action);
            chosen = true;
            break;
          }
        QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
      });
      QTest::keyClick(sessions, Qt::Key_F10, Qt::ShiftModifier);
      settle();
      ASSERT_TRUE(chosen) << "the row menu has no such item";
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return !QApplication::activePopupWidget() && sessions->hasFocus(); },
          windowSystemPatience))
          << nameOf(QApplication::focusWidget());
      settle();
      events = heard.events;
    }
    QStringList heardOfRows;
    for (const HeardEvents::Event& e : events) {
      if (e.role == QAccessible::MenuItem) {
        heardOfRows.clear();
        continue;
      }
      if ((e.type == QAccessible::Focus || e.type == QAccessible::NameChanged) &&
          e.object == sessions)
        heardOfRows << QStringLiteral("%1: %2")
                           .arg(e.type == QAccessible::Focus ? QStringLiteral("focus")
                                                             : QStringLiteral("name"))
                           .arg(e.name);
    }
    EXPECT_EQ(heardOfRows.size(), 1) << heardOfRows.join(QStringLiteral(" | ")).toStdString();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sessions);
    const QString rowNow = list->child(sessions->currentIndex().row())->text(QAccessible::Name);
    if (!heardOfRows.isEmpty()) {
      EXPECT_TRUE(heardOfRows.last().endsWith(rowNow))
          << heardOfRows.last().toStdString() << " for " << rowNow.toStdString();
    }
    EXPECT_EQ(whereTheKeyboardIs(), QString());
  }
}

// A choice made by keys in a box's list closes the list on the box: the box
// is the one thing a reader finds focused, shown or hidden, and stays so as
// Tab moves on: in every box of the window.
TEST_F(FocusAfterActionOnDisplay, AListClosedOnAChoiceLeavesOnlyOneThingFocused) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  QStringList boxes;
  for (QComboBox* box : widget().findChildren<QComboBox*>())
    if (box->isVisible() && box->isEnabled() && box->count() > 1) boxes << box->objectName();
  ASSERT_FALSE(boxes.isEmpty());
  for (const QString& name : boxes) {
    SCOPED_TRACE(name.toStdString());
    auto* box = widget().findChild<QComboBox*>(name);
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(focus(box));
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->view()->isVisible(); }, windowSystemPatience))
        << "the list did not open";
    QTest::keyClick(box->view(),
                    box->currentIndex() + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([box] { return !box->view()->isVisible(); }, windowSystemPatience));
    // The window manager gives the window back its activation a moment after
    // the list's popup goes, on a busy machine after taking it away once more;
    // until then nothing in it holds the keyboard.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          settle();
          return widget().isActiveWindow() && focusedAnywhere(widget()) == QStringList{name};
        },
        windowSystemPatience))
        << focusedAnywhere(widget()).join(u' ').toStdString();
    for (int tab = 0; tab < 2; ++tab) {
      press(Qt::Key_Tab);
      const QStringList focused = focusedAnywhere(widget());
      EXPECT_EQ(focused.size(), 1) << focused.join(u' ').toStdString();
    }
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
  ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->isActiveWindow(); }, windowSystemPatience));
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
  ASSERT_TRUE(
      QTest::qWaitFor([composer] { return composer->isActiveWindow(); }, windowSystemPatience));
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

// Where Tab's round through `window` leaves reading order (top left to
// bottom right: a line above first, then on the same line the one to the
// left), each as "a then b"; empty when it reads in order. The round is
// read from the window's first stop, the one Tab takes first.
QStringList outOfReadingOrder(QWidget* window) {
  QWidget* first = window->nextInFocusChain();
  while (first != window && !((first->focusPolicy() & Qt::TabFocus) && first->isVisible() &&
                              first->isEnabled() && first->window() == window))
    first = first->nextInFocusChain();
  if (first == window) return {QStringLiteral("no control takes the keyboard")};
  first->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  QList<QWidget*> round;
  for (int step = 0; step < 80; ++step) {
    QWidget* at = QApplication::focusWidget();
    if (!at || at->window() != window) return {QStringLiteral("the keyboard left the window")};
    if (round.contains(at)) break;
    round.append(at);
    QTest::keyClick(at, Qt::Key_Tab);
    QCoreApplication::processEvents();
  }
  const auto place = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint()), w->size()); };
  const auto before = [&](QWidget* a, QWidget* b) {
    const QRect ra = place(a), rb = place(b);
    if (ra.center().y() < rb.top()) return true;
    if (rb.center().y() < ra.top()) return false;
    return ra.left() < rb.left();
  };
  QStringList faults;
  for (qsizetype i = 1; i < round.size(); ++i) {
    QWidget* previous = round[i - 1];
    QWidget* next = round[i];
    if (!before(previous, next))
      faults << QString::fromStdString(nameOf(previous) + " then " + nameOf(next));
  }
  return faults;
}

// Every sheet and dialog of the window is tabbed through in the order it
// reads in, its Close at the top right among the first: it was the last
// stop in the context editor and the first in the findings sheet.
TEST_F(FocusAfterActionOnDisplay, EverySheetTabsInReadingOrder) {
  open(QStringLiteral("/work/alpha"), QStringLiteral("codex:a1"));
  auto* card =
      widget().findChild<views::ProjectMemorySection*>(QStringLiteral("projectMemorySection"));
  ASSERT_NE(card, nullptr);
  struct Sheet {
    const char* name;
    std::function<QDialog*()> show;
  };
  const auto shown = [this](QDialog* dialog) -> QDialog* {
    if (!dialog ||
        !QTest::qWaitFor([dialog] { return dialog->isActiveWindow(); }, windowSystemPatience))
      return nullptr;
    settle();
    return dialog;
  };
  const auto editor = [card]() -> views::ProjectContextEditor* {
    for (auto* open : card->findChildren<views::ProjectContextEditor*>())
      if (open->isVisible()) return open;
    return nullptr;
  };
  const Sheet sheets[] = {
      {"context editor",
       [&] {
         card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
         settle();
         return shown(editor());
       }},
      {"section composer",
       [&]() -> QDialog* {
         card->findChild<QPushButton*>(QStringLiteral("projectMemoryContextButton"))->click();
         settle();
         if (!editor()) return nullptr;
         editor()->openSectionComposer();
         settle();
         return shown(editor()->findChild<views::ProjectContextSectionComposer*>());
       }},
      {"export note editor",
       [&] {
         // As the card opens it from a recent export's menu.
         auto* note = new views::ProjectContextExportNoteEditor(
             {QStringLiteral("e1"), 1, QStringLiteral("/tmp/context.md"),
              QStringLiteral("for the handoff")},
             [](const QString&) {}, AppLanguage::english, card);
         note->setAttribute(Qt::WA_DeleteOnClose);
         note->open();
         settle();
         return shown(note);
       }},
      {"findings sheet",
       [&]() -> QDialog* {
         window().setSidebarSelection(QStringLiteral("__tamsel_insights__"));
         settle();
         return shown(openFindingsByKeys());
       }},
      {"welcome sheet",
       [&]() -> QDialog* {
         setPreference(PreferenceKeys::hasCompletedOnboarding, false);
         widget().activateWindow();
         QDialog* sheet = nullptr;
         (void)QTest::qWaitFor(
             [&] {
               settle();
               return (sheet = widget().welcomeSheet()) && sheet->isVisible();
             },
             5000);
         return shown(sheet);
       }},
  };
  for (const Sheet& sheet : sheets) {
    SCOPED_TRACE(sheet.name);
    QList<HeardEvents::Event> events;
    QDialog* dialog = nullptr;
    {
      HeardEvents heard(true);
      dialog = sheet.show();
      events = heard.events;
    }
    ASSERT_NE(dialog, nullptr) << "it never took the keyboard";
    EXPECT_EQ(outOfReadingOrder(dialog), QStringList());
    // It opens with the keyboard on a control of its own, never on the
    // frame its content scrolls in, and is heard there once.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused && dialog->isAncestorOf(focused)) << nameOf(focused);
    EXPECT_TRUE(focused->focusPolicy() & Qt::TabFocus) << nameOf(focused);
    EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focused) &&
                 focused->property("tamselStopWhileCut").toBool())
        << nameOf(focused);
    QStringList heardInIt;
    for (const HeardEvents::Event& e : events)
      if (e.type == QAccessible::Focus && e.object && e.object->isWidgetType() &&
          static_cast<QWidget*>(e.object.data())->window() == dialog)
        heardInIt << e.name;
    EXPECT_EQ(heardInIt.size(), 1) << heardInIt.join(QStringLiteral(" | ")).toStdString();
    auto* under =
        qobject_cast<QDialog*>(dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr);
    dialog->reject();
    if (under) under->reject();
    settle();
  }
}

// Every object a reader finds focused while `menu` is open: in `window`'s
// tree and in the menu's own (a bar's menu lies in both; counted once), an
// item of the menu as "item <text>".
QStringList focusedWithMenuOpen(QWidget& window, QMenu& menu) {
  QStringList focused;
  QSet<QAccessible::Id> seen;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* i, int depth) {
    if (!i || depth > 40 || i->state().invisible) return;
    if (i->state().focused && !seen.contains(QAccessible::uniqueId(i))) {
      seen.insert(QAccessible::uniqueId(i));
      QAccessibleInterface* owner = i->object() ? nullptr : i->parent();
      if (i->role() == QAccessible::MenuItem)
        focused << QStringLiteral("item ") + i->text(QAccessible::Name);
      else
        focused << (owner ? QStringLiteral("%1#%2")
                                .arg(owner->object()->objectName())
                                .arg(owner->indexOfChild(i))
                          : i->object()->objectName());
    }
    for (int c = 0; c < i->childCount(); ++c) walk(i->child(c), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(&window), 0);
  walk(QAccessible::queryAccessibleInterface(&menu), 0);
  return focused;
}

// Waits until exactly one object reads focused while `menu` is open, and
// says what reads focused then: the menu's lit item is the one expected.
QStringList focusedOnceMenuSettles(QWidget& window, QMenu& menu) {
  QStringList focused;
  (void)QTest::qWaitFor(
      [&] {
        focused = focusedWithMenuOpen(window, menu);
        return focused.size() == 1 && menu.activeAction();
      },
      3000);
  return focused;
}

QString litItem(QMenu& menu) {
  QAction* lit = menu.activeAction();
  return lit ? QStringLiteral("item ") + lit->text().remove(u'&') : QString();
}

// The whole app, menus and windows, with a small history of one project.
class FocusInTheAppOnDisplay : public OnDisplayTest {
 protected:
  void SetUp() override {
    OnDisplayTest::SetUp();
    if (IsSkipped()) return;
    QList<AgentSession> sessions;
    for (int i = 0; i < 3; ++i) {
      AgentSession s =
          storedSession(QStringLiteral("s%1").arg(i), 1, 4, QStringLiteral("/work/alpha"));
      s.title = QStringLiteral("Rotate the deploy key %1").arg(i);
      sessions << s;
    }
    service->snapshot = [sessions] { return snapshotOf(sessions); };
    Preferences::standard()->setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
  }

  void TearDown() override {
    if (executor) executor->runAll();
  }

  void start(bool onboarded) {
    Preferences::standard()->setValue(PreferenceKeys::hasCompletedOnboarding, onboarded);
    auto manual = std::make_unique<platform::ManualExecutor>();
    executor = manual.get();
    app = std::make_unique<TamselApp>(Preferences::standard(), service, std::move(manual),
                                      std::make_unique<platform::ManualClock>(utc(2024, 5, 1)));
  }

  void settle() {
    for (int turn = 0; turn < 8; ++turn) {
      executor->runAll();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }

  bool focus(QWidget* target) {
    if (!target) return false;
    target->setFocus(Qt::TabFocusReason);
    return QTest::qWaitFor([target] { return target->hasFocus(); }, windowSystemPatience);
  }

  ScratchPreferences preferences;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  platform::ManualExecutor* executor = nullptr;
  std::unique_ptr<TamselApp> app;
};

// The windows the window system activates while it lives, by name.
class Activations final : public QObject {
 public:
  Activations() { qApp->installEventFilter(this); }
  ~Activations() override { qApp->removeEventFilter(this); }
  QStringList seen;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
      seen << watched->objectName();
    return false;
  }
};

// The menu bar by keys from a session's row, in both languages: a menu
// opened by Alt and its letter, or by F10, opens on an item, heard there;
// the arrows walk along the bar (F10 then Right left the bar holding the
// keyboard); Escape (and Escape again) gives the keyboard back to the row,
// heard once, the one thing focused; nothing heard is the bar itself or
// nameless.
TEST_F(FocusInTheAppOnDisplay, TheMenuBarGivesTheKeyboardBackToTheRowHeardOnce) {
  start(true);
  MainWindow* window = app->openWindow();
  settle();
  window->contentView().setSidebarSelection(QStringLiteral("/work/alpha"));
  settle();
  ASSERT_TRUE(showFocused(*window));
  settle();
  QListView* sessions = window->contentWidget()->sessionList()->listView();
  QMenuBar& bar = *window->menuBar();
  struct Case {
    QString what;
    std::function<void()> open;
    QList<Qt::Key> walk;
    int escapes;
  };
  for (const char* language : {"english", "simplifiedChinese"}) {
    SCOPED_TRACE(language);
    app->preferences().setValue(PreferenceKeys::appLanguage, QString::fromLatin1(language));
    settle();
    const auto byLetter = [](QAction* entry) {
      const QKeyCombination letter = QKeySequence::mnemonic(entry->text())[0];
      return [letter] {
        QTest::keyClick(QApplication::focusWidget(), letter.key(), letter.keyboardModifiers());
      };
    };
    const std::function<void()> f10 = [] {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    };
    QList<Case> cases;
    for (int escapes : {1, 2}) {
      for (QAction* entry : bar.actions())
        cases << Case{
            QStringLiteral("%1 by its letter").arg(entry->text()), byLetter(entry), {}, escapes};
      cases << Case{QStringLiteral("F10"), f10, {}, escapes};
      for (const QList<Qt::Key>& walk :
           {QList<Qt::Key>{Qt::Key_Right}, QList<Qt::Key>{Qt::Key_Left}}) {
        cases << Case{QStringLiteral("F10"), f10, walk, escapes};
        cases << Case{QStringLiteral("the first menu by its letter"),
                      byLetter(bar.actions().first()), walk, escapes};
      }
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(QStringLiteral("%1, %2 arrows, %3 Escape")
                       .arg(c.what)
                       .arg(c.walk.size())
                       .arg(c.escapes)
                       .toStdString());
      ASSERT_TRUE(focus(sessions));
      if (!sessions->currentIndex().isValid())
        sessions->setCurrentIndex(sessions->model()->index(0, 0));
      settle();
      QAccessibleInterface* list = QAccessible::queryAccessibleInterface(sessions);
      const QString row = list->child(sessions->currentIndex().row())->text(QAccessible::Name);
      QList<HeardEvents::Event> events;
      {
        HeardEvents heard(true);
        c.open();
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
            windowSystemPatience))
            << "no menu opened";
        for (Qt::Key arrow : c.walk) {
          QTest::keyClick(menu, arrow);
          QMenu* was = menu;
          ASSERT_TRUE(QTest::qWaitFor(
              [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu && menu != was && menu->isVisible();
              },
              windowSystemPatience))
              << "the arrow opened no other menu";
        }
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return menu->activeAction() != nullptr; }, windowSystemPatience))
            << "the menu opened on no item";
        settle();
        // While it is open the menu's item is the one thing focused.
        const QStringList focusedOpen = focusedOnceMenuSettles(*window, *menu);
        EXPECT_EQ(focusedOpen, QStringList{litItem(*menu)}) << focusedOpen.join(u'|').toStdString();
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); },
                                    windowSystemPatience));
        settle();
        for (int more = 1; more < c.escapes; ++more) {
          ASSERT_NE(QApplication::focusWidget(), nullptr) << "nothing has the keyboard";
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
          settle();
        }
        events = heard.events;
      }
      EXPECT_EQ(QApplication::focusWidget(), sessions) << nameOf(QApplication::focusWidget());
      EXPECT_EQ(whereTheKeyboardIs(), QString());
      EXPECT_EQ(focusedAnywhere(*window).size(), 1)
          << focusedAnywhere(*window).join(u' ').toStdString();
      // What is heard after the menu's last item: the row, once.
      QStringList afterMenu;
      bool itemHeard = false;
      for (const HeardEvents::Event& e : events) {
        if (e.type != QAccessible::Focus) continue;
        EXPECT_FALSE(e.name.trimmed().isEmpty()) << "a nameless focus";
        EXPECT_NE(e.role, QAccessible::MenuBar);
        EXPECT_FALSE(qobject_cast<QMenuBar*>(e.object.data()))
            << "the bar heard: " << e.name.toStdString();
        if (e.role == QAccessible::MenuItem) {
          itemHeard = true;
          afterMenu.clear();
          continue;
        }
        afterMenu << e.name;
      }
      EXPECT_TRUE(itemHeard) << "nothing of the open menu was heard";
      EXPECT_EQ(afterMenu, QStringList{row});
    }
  }
  app->preferences().setValue(PreferenceKeys::appLanguage, QStringLiteral("english"));
}

// What the reader hears of the keyboard's holder after a menu: every focus
// told after the menu's last item (or from the start, were none told), by
// name; a nameless one or the bar itself fails at once.
QStringList heardAfterMenu(const QList<HeardEvents::Event>& events, bool* itemHeard) {
  QStringList after;
  for (const HeardEvents::Event& e : events) {
    if (e.type != QAccessible::Focus) continue;
    EXPECT_FALSE(e.name.trimmed().isEmpty()) << "a nameless focus";
    EXPECT_FALSE(qobject_cast<QMenuBar*>(e.object.data()))
        << "the bar heard: " << e.name.toStdString();
    // A popup is active only in the window it opened from.
    if (e.role != QAccessible::MenuItem) {
      EXPECT_TRUE(e.windowActive) << "heard without the keyboard: " << e.name.toStdString();
    }
    if (e.role == QAccessible::MenuItem) {
      if (itemHeard) *itemHeard = true;
      after.clear();
      continue;
    }
    after << e.name;
  }
  return after;
}

// What a reader hears for `control`: the part it is on (a list's row), or
// the control itself.
QString readAs(QWidget* control) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
  if (QAccessibleInterface* part = read->focusChild(); part && part->isValid()) read = part;
  return read->text(QAccessible::Name);
}

// A menu opened by keys from every pane of the window, the menu bar's by F10
// and Alt with a letter, a list's own by Shift+F10, closed with Escape (and
// Escape again, which the pane's control then has), or left by going to
// another window and back: the keyboard is where it was, heard there once,
// the one object focused, named and in sight.
TEST_F(FocusInTheAppOnDisplay, AMenuOpenedByKeysFromAnyPaneGivesTheKeyboardBackHeardOnce) {
  start(true);
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window));
  QWidget other;
  other.setObjectName(QStringLiteral("other-window"));
  other.resize(300, 200);

  enum class Close { escape, escapeTwice, awayAndBack };
  struct Pane {
    const char* what;
    QString route;
    std::function<QWidget*()> control;
  };
  const auto named = [window](const char* name) {
    return [window, name]() -> QWidget* {
      return window->findChild<QWidget*>(QString::fromLatin1(name));
    };
  };
  const QList<Pane> panes = {
      {"the sidebar's projects", QStringLiteral("/work/alpha"), named("sidebar-projects")},
      {"the session list", QStringLiteral("/work/alpha"), named("session-list-rows")},
      {"the detail's tabs", QStringLiteral("/work/alpha"), named("detail-tab-messages")},
      {"Insights", QStringLiteral("__tamsel_insights__"),
       [window]() -> QWidget* {
         auto* insights = window->findChild<QWidget*>(QStringLiteral("insights-view"));
         if (!insights) return nullptr;
         for (QWidget* w : insights->findChildren<QWidget*>())
           if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) return w;
         return nullptr;
       }},
  };
  struct Opener {
    const char* what;
    QKeyCombination keys;
    bool listsOnly;
  };
  const Opener openers[] = {
      {"F10", QKeyCombination(Qt::Key_F10), false},
      {"Alt+I", QKeyCombination(Qt::AltModifier, Qt::Key_I), false},
      {"Shift+F10", QKeyCombination(Qt::ShiftModifier, Qt::Key_F10), true},
  };
  for (const Pane& pane : panes) {
    window->contentView().setSidebarSelection(pane.route);
    settle();
    QListView* sessions = window->contentWidget()->sessionList()->listView();
    if (sessions->isVisible() && !sessions->currentIndex().isValid()) {
      sessions->setCurrentIndex(sessions->model()->index(0, 0));
      settle();
    }
    for (const Opener& opener : openers)
      for (Close close : {Close::escape, Close::escapeTwice, Close::awayAndBack}) {
        QWidget* control = pane.control();
        if (opener.listsOnly && !qobject_cast<QListView*>(control)) continue;
        SCOPED_TRACE(std::string(pane.what) + ", " + opener.what + ", " +
                     (close == Close::escape        ? "Escape"
                      : close == Close::escapeTwice ? "Escape twice"
                                                    : "another window and back"));
        ASSERT_TRUE(control) << "no control in the pane";
        ASSERT_TRUE(focus(control)) << nameOf(QApplication::focusWidget());
        if (auto* list = qobject_cast<QListView*>(control); list && !list->currentIndex().isValid())
          list->setCurrentIndex(list->model()->index(0, 0));
        settle();
        const QString expected = readAs(control);
        QList<HeardEvents::Event> events;
        bool itemHeard = false;
        {
          HeardEvents heard(true);
          // A list's own menu runs its loop inside the key press: it is
          // closed from within.
          bool closed = false;
          QStringList focusedOpen;
          QString lit;
          QTimer::singleShot(0, [&] {
            QMenu* menu = nullptr;
            if (!QTest::qWaitFor(
                    [&] {
                      return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()));
                    },
                    windowSystemPatience))
              return;
            settle();
            focusedOpen = focusedOnceMenuSettles(*window, *menu);
            lit = litItem(*menu);
            if (close == Close::awayAndBack) {
              other.show();
              other.activateWindow();
              if (!QTest::qWaitFor([&] { return other.isActiveWindow(); }, windowSystemPatience))
                return;
              if (!QTest::qWaitFor([] { return !QApplication::activePopupWidget(); },
                                   windowSystemPatience))
                return;
              other.hide();
              window->activateWindow();
              if (!QTest::qWaitFor([&] { return window->isActiveWindow(); }, windowSystemPatience))
                return;
            } else {
              QTest::keyClick(menu, Qt::Key_Escape);
              if (!QTest::qWaitFor([] { return !QApplication::activePopupWidget(); },
                                   windowSystemPatience))
                return;
            }
            closed = true;
          });
          QTest::keyClick(control, opener.keys.key(), opener.keys.keyboardModifiers());
          ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 10000))
              << "the menu did not open or close";
          // While it was open the menu's item was the one thing focused.
          EXPECT_EQ(focusedOpen, QStringList{lit}) << focusedOpen.join(u'|').toStdString();
          EXPECT_TRUE(
              QTest::qWaitFor([control] { return control->hasFocus(); }, windowSystemPatience))
              << nameOf(QApplication::focusWidget());
          settle();
          if (close == Close::escapeTwice) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            settle();
          }
          events = heard.events;
        }
        // On a loaded machine the window manager's answers to the menu's
        // grab ending may still be on the way, the window briefly inactive.
        (void)QTest::qWaitFor(
            [&] { return window->isActiveWindow() && QApplication::focusWidget() == control; },
            3000);
        EXPECT_EQ(QApplication::focusWidget(), control) << nameOf(QApplication::focusWidget());
        EXPECT_EQ(whereTheKeyboardIs(), QString());
        EXPECT_EQ(focusedAnywhere(*window).size(), 1)
            << focusedAnywhere(*window).join(u' ').toStdString();
        const QStringList after = heardAfterMenu(events, &itemHeard);
        EXPECT_TRUE(itemHeard) << "nothing of the open menu was heard";
        // Back from another window the focus is heard anew, as the window
        // comes back: at least the control, and nothing else.
        if (close == Close::awayAndBack) {
          EXPECT_FALSE(after.isEmpty());
          EXPECT_EQ(QStringList(after).filter(expected).size(), after.size())
              << after.join(u'|').toStdString();
        } else {
          EXPECT_EQ(after, QStringList{expected});
        }
      }
  }
}

// In the app's own Settings, beside its main window, a folder chosen by keys
// in Add History Location's file dialog: once the dialog has gone and the
// form has loaded its sources again on their own thread (the lists built
// anew), the keyboard is on Add History Location, the one object focused in
// the active Settings window. Nothing had the keyboard in two runs of three.
TEST_F(FocusInTheAppOnDisplay, AddHistoryLocationsDialogGivesTheKeyboardBackToAdd) {
  tamsel::testing::TempDir dir;
  start(true);
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window));
  app->showSettings();
  QWidget* settingsWindow = app->settingsWindow();
  ASSERT_NE(settingsWindow, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([settingsWindow] { return settingsWindow->isActiveWindow(); },
                              windowSystemPatience));
  auto* settings = settingsWindow->findChild<SettingsView*>();
  ASSERT_NE(settings, nullptr);
  auto* agent = settings->findChild<QComboBox*>(QStringLiteral("settings-custom-agent"));
  ASSERT_NE(agent, nullptr);
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const QString folder =
        QString::fromStdString(dir.mkdir("history-" + std::to_string(run)).string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->controller().isLoadingSources(); }, 10000));
    ASSERT_TRUE(focus(agent));
    QTest::keyClick(agent, Qt::Key_Down);
    settle();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    settle();
    QWidget* add = QApplication::focusWidget();
    ASSERT_TRUE(add && add->objectName() == QStringLiteral("settings-add-location")) << nameOf(add);
    const qsizetype before = settings->controller().customSources().size();
    QTimer::singleShot(0, [folder] {
      if (!QTest::qWaitFor(
              [] {
                QWidget* dialog = QApplication::activeModalWidget();
                return dialog && dialog->isActiveWindow() && QApplication::focusWidget();
              },
              windowSystemPatience))
        return;
      QTest::keyClicks(QApplication::focusWidget(), folder);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QTest::keyClick(add, Qt::Key_Return);
    ASSERT_EQ(settings->controller().customSources().size(), before + 1) << "nothing was added";
    // The state waited for: the sources loaded again, Settings active, its
    // keyboard on Add.
    const auto back = [&] {
      settle();
      QWidget* keyboard = QApplication::focusWidget();
      return !settings->controller().isLoadingSources() && settingsWindow->isActiveWindow() &&
             keyboard && keyboard->objectName() == QStringLiteral("settings-add-location");
    };
    EXPECT_TRUE(QTest::qWaitFor(back, 10000))
        << nameOf(QApplication::focusWidget()) << " with the window system's focus on "
        << nameOf(QGuiApplication::focusWindow()) << ", popup " << nameOf(QApplication::activePopupWidget())
        << ", active " << nameOf(QApplication::activeWindow());
    EXPECT_EQ(whereTheKeyboardIs(), QString());
    EXPECT_EQ(focusedAnywhere(*settingsWindow).size(), 1)
        << focusedAnywhere(*settingsWindow).join(u' ').toStdString();
  }
}

// Restarted by every key sent: a dialog's deadline below counts from the
// last key, so a slow machine typing a long path is no dialog left open.
QElapsedTimer sinceLastKey;
// Keys as the window system gives them: to the window that has the
// keyboard, and from there to its open popup (a completer's list) if any.
void keyToWindow(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  if (QWindow* window = QGuiApplication::focusWindow()) QTest::keyClick(window, key, modifiers);
  sinceLastKey.start();
}
void typeToWindow(const QString& text) {
  for (const QChar c : text) {
    if (QWindow* window = QGuiApplication::focusWindow()) QTest::keyClick(window, c.toLatin1());
    sinceLastKey.start();
  }
}

// Each way through Qt's own folder dialog, opened from Settings by Add
// History Location and closed again: the keyboard is back on Add, the one
// object focused, in Settings as the active window, whichever way it closed
// and however late the window manager activates Settings again. A route
// that leaves the dialog open fails, the dialog rejected past its deadline:
// its own event loop would otherwise keep the case waiting for good.
TEST_F(FocusInTheAppOnDisplay, EveryWayThroughTheFolderDialogGivesTheKeyboardBackToAdd) {
  struct Route {
    const char* name;
    bool adds;
    std::function<void(QFileDialog&, const QString& folder)> walk;
  };
  const auto nameField = [](QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  };
  const auto typePath = [nameField](QFileDialog& dialog, const QString& path) {
    if (QLineEdit* field = nameField(dialog); field && !field->hasFocus())
      field->setFocus(Qt::TabFocusReason);
    keyToWindow(Qt::Key_A, Qt::ControlModifier);
    typeToWindow(path);
  };
  const auto acceptButton = [](QFileDialog& dialog) -> QPushButton* {
    auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
  };
  const Route routes[] = {
      {"typed path, Return", true,
       [typePath](QFileDialog& dialog, const QString& folder) {
         typePath(dialog, folder);
         keyToWindow(Qt::Key_Return);
       }},
      {"typed start, completer, Return", true,
       [typePath](QFileDialog& dialog, const QString& folder) {
         typePath(dialog, folder.chopped(3));
         if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                              windowSystemPatience))
           return;
         keyToWindow(Qt::Key_Down);
         keyToWindow(Qt::Key_Return);
         // The completion's Return may confirm the dialog too; its list then
         // goes only with the dialog, once its own event loop has ended.
         (void)QTest::qWaitFor(
             [&] { return !dialog.isVisible() || QApplication::activePopupWidget() == nullptr; },
             5000);
         if (dialog.isVisible()) keyToWindow(Qt::Key_Return);
       }},
      {"typed path, Tab to the dialog's button, Space", true,
       [typePath, acceptButton](QFileDialog& dialog, const QString& folder) {
         typePath(dialog, folder);
         QPushButton* accept = acceptButton(dialog);
         for (int step = 0; step < 20 && accept && QApplication::focusWidget() != accept; ++step)
           keyToWindow(Qt::Key_Tab);
         keyToWindow(Qt::Key_Space);
       }},
      {"typed path, the dialog's button clicked", true,
       [typePath, acceptButton](QFileDialog& dialog, const QString& folder) {
         typePath(dialog, folder);
         // The completer's list closed first, as a click beside it does.
         if (QApplication::activePopupWidget()) keyToWindow(Qt::Key_Escape);
         if (QPushButton* accept = acceptButton(dialog)) QTest::mouseClick(accept, Qt::LeftButton);
       }},
      {"Escape", false,
       [typePath](QFileDialog& dialog, const QString& folder) {
         typePath(dialog, folder);
         // An Escape closes the completer's list where one is open, else the
         // dialog; the list may open late, after the Escape meant for it.
         QDeadlineTimer until(10000);
         while (dialog.isVisible() && !until.hasExpired()) {
           const bool listOpen = QApplication::activePopupWidget() != nullptr;
           keyToWindow(Qt::Key_Escape);
           (void)QTest::qWaitFor(
               [&] {
                 return !dialog.isVisible() ||
                        (QApplication::activePopupWidget() != nullptr) != listOpen;
               },
               1000);
         }
       }},
  };
  tamsel::testing::TempDir dir;
  start(true);
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window));
  app->showSettings();
  QWidget* settingsWindow = app->settingsWindow();
  ASSERT_NE(settingsWindow, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([settingsWindow] { return settingsWindow->isActiveWindow(); },
                              windowSystemPatience));
  auto* settings = settingsWindow->findChild<SettingsView*>();
  ASSERT_NE(settings, nullptr);
  int made = 0;
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // A folder name no other starts like, so the completer offers it alone.
    const QString folder = QString::fromStdString(
        dir.mkdir("route" + std::to_string(made++) + "-empty-folder").string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->controller().isLoadingSources(); }, 10000));
    auto* add = settings->findChild<QPushButton*>(QStringLiteral("settings-add-location"));
    ASSERT_TRUE(focus(add));
    settle();
    const qsizetype before = settings->controller().customSources().size();
    bool walked = false;
    QString leftOpen;
    // Ends the timers below with the case, fired or not.
    QObject scope;
    // Whatever left a modal dialog open this long after the last key, it is
    // rejected.
    sinceLastKey.start();
    QTimer deadline;
    deadline.setInterval(100);
    QObject::connect(&deadline, &QTimer::timeout, &scope, [&] {
      auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!modal || sinceLastKey.elapsed() < 40000) return;
      leftOpen = QStringLiteral("a modal dialog was still open 40 s after the last key; rejected");
      modal->reject();
    });
    deadline.start();
    QTimer::singleShot(0, &scope, [&] {
      QPointer<QFileDialog> dialog;
      if (!QTest::qWaitFor(
              [&] {
                dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                return dialog && dialog->isActiveWindow() && QApplication::focusWidget();
              },
              10000)) {
        if (dialog) dialog->reject();
        return;
      }
      walked = true;
      route.walk(*dialog, folder);
      if (QTest::qWaitFor([&] { return !dialog || !dialog->isVisible(); }, 10000)) return;
      leftOpen = QStringLiteral(
                     "the route left the folder dialog open (its keyboard on %1); "
                     "rejected")
                     .arg(QString::fromStdString(nameOf(QApplication::focusWidget())));
      dialog->reject();
    });
    keyToWindow(Qt::Key_Return);
    deadline.stop();
    ASSERT_TRUE(walked) << "the folder dialog never took the keyboard";
    ASSERT_EQ(leftOpen, QString());
    EXPECT_EQ(settings->controller().customSources().size(), before + (route.adds ? 1 : 0));
    const auto back = [&] {
      settle();
      QWidget* keyboard = QApplication::focusWidget();
      return !settings->controller().isLoadingSources() && settingsWindow->isActiveWindow() &&
             keyboard && keyboard->objectName() == QStringLiteral("settings-add-location");
    };
    EXPECT_TRUE(QTest::qWaitFor(back, 10000))
        << nameOf(QApplication::focusWidget()) << " with the window system's focus on "
        << nameOf(QGuiApplication::focusWindow()) << ", popup " << nameOf(QApplication::activePopupWidget())
        << ", active " << nameOf(QApplication::activeWindow());
    EXPECT_EQ(whereTheKeyboardIs(), QString());
    EXPECT_EQ(focusedAnywhere(*settingsWindow).size(), 1)
        << focusedAnywhere(*settingsWindow).join(u' ').toStdString();
  }
}

// Launch over a setup not yet done: the welcome sheet is the one window
// activated before any key, and the first thing heard is its Start
// Indexing; the window under it never takes the keyboard on the way, nor is
// anything of it heard. Activated as the window manager mapped it, the
// window was heard (its Insights) before the sheet, and activated again.
TEST_F(FocusInTheAppOnDisplay, LaunchActivatesTheWelcomeSheetAloneHeardOnStartIndexing) {
  Activations activations;
  QList<HeardEvents::Event> events;
  QWidget* sheet = nullptr;
  {
    HeardEvents heard(true);
    start(false);
    MainWindow* window = app->openWindow();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          settle();
          sheet = window->contentWidget()->welcomeSheet();
          return sheet && sheet->isActiveWindow() && QApplication::focusWidget() &&
                 sheet->isAncestorOf(QApplication::focusWidget());
        },
        windowSystemPatience));
    settle();
    events = heard.events;
  }
  EXPECT_EQ(activations.seen, QStringList{sheet->objectName()});
  EXPECT_TRUE(sheet->isActiveWindow());
  QStringList moves;
  for (const HeardEvents::Event& e : events)
    if (e.type == QAccessible::Focus) moves << e.name;
  ASSERT_FALSE(moves.isEmpty());
  EXPECT_EQ(moves.first(), QStringLiteral("Start Indexing")) << moves.join(u'|').toStdString();
  EXPECT_EQ(moves.size(), 1) << moves.join(u'|').toStdString();
}

// Open Settings on the welcome sheet at launch: Settings takes the keyboard
// and keeps it, the only window activated, heard once on its first control;
// the window under the sheet is never handed it on the way.
TEST_F(FocusInTheAppOnDisplay, OpenSettingsOnTheWelcomeSheetGoesStraightToSettings) {
  start(false);
  MainWindow* window = app->openWindow();
  settle();
  QWidget* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        settle();
        sheet = window->contentWidget()->welcomeSheet();
        return sheet && sheet->isActiveWindow() && QApplication::focusWidget();
      },
      windowSystemPatience));
  auto* openSettings = sheet->findChild<QPushButton*>(QStringLiteral("onboarding-open-settings"));
  ASSERT_NE(openSettings, nullptr);
  ASSERT_TRUE(focus(openSettings));
  settle();
  Activations activations;
  QList<HeardEvents::Event> events;
  {
    HeardEvents heard(true);
    QTest::keyClick(openSettings, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
          QWidget* active = QApplication::activeWindow();
          return active && active->objectName() == QStringLiteral("settings-window") &&
                 QApplication::focusWidget();
        },
        windowSystemPatience))
        << nameOf(QApplication::activeWindow());
    settle();
    events = heard.events;
  }
  EXPECT_EQ(activations.seen, QStringList{QStringLiteral("settings-window")});
  QStringList moves;
  for (const HeardEvents::Event& e : events)
    if (e.type == QAccessible::Focus) {
      moves << e.name;
      EXPECT_TRUE(e.object && e.object->isWidgetType() &&
                  static_cast<QWidget*>(e.object.data())->window()->objectName() ==
                      QStringLiteral("settings-window"))
          << "heard outside Settings: " << e.name.toStdString();
    }
  EXPECT_EQ(moves.size(), 1) << moves.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(whereTheKeyboardIs(), QString());
}


// A menu's action that takes the keyboard's row out of the list, chosen by
// keys from the menu bar's Session menu or the row's own menu: archiving,
// restoring among the archived, unmarking among the favourites. The menu
// hands the keyboard back to the list before its action runs; the row that
// goes is never heard on the way. The keyboard lands on the row in its
// place, or on the emptied list's notice, heard once there.
TEST_F(FocusInTheAppOnDisplay, AMenuActionThatTakesTheRowAwayIsHeardOnlyWhereTheKeyboardLands) {
  start(true);
  MainWindow* window = app->openWindow();
  settle();
  ASSERT_TRUE(showFocused(*window));
  settle();
  FilterController& filters = window->contentView().filters();
  QListView* sessions = window->contentWidget()->sessionList()->listView();
  auto* model = qobject_cast<SessionListModel*>(sessions->model());
  ASSERT_NE(model, nullptr);
  QMenuBar& bar = *window->menuBar();
  QAction* sessionEntry = nullptr;
  for (QAction* entry : bar.actions())
    if (entry->menu() && entry->menu()->findChild<QAction*>(QStringLiteral("toggle-archive")))
      sessionEntry = entry;
  ASSERT_NE(sessionEntry, nullptr);
  window->contentView().setSidebarSelection(QStringLiteral("/work/alpha"));
  QStringList ids;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    settle();
    ids.clear();
    for (int row = 0; row < model->rowCount(); ++row)
      if (const QString id = model->index(row).data(SessionListModel::sessionIDRole).toString();
          !id.isEmpty())
        ids << id;
    return ids.size() == 3;
  })) << "the project's three sessions never showed";

  struct Mark {
    const char* what;
    void (FilterController::*mark)(const QString&);
    void (FilterController::*only)(bool);
    int marked;  // how many rows carry the mark first
    const char* barItem;
    const char* rowItem;
    const char* notice;  // the emptied list's, or none where a row stays
  };
  const Mark marks[] = {
      {"archiving", &FilterController::toggleArchive, nullptr, 0, "toggle-archive",
       "Archive Session", nullptr},
      {"restoring one of two archived", &FilterController::toggleArchive,
       &FilterController::setShowArchivedOnly, 2, "toggle-archive", "Restore Session", nullptr},
      {"restoring the one archived", &FilterController::toggleArchive,
       &FilterController::setShowArchivedOnly, 1, "toggle-archive", "Restore Session",
       "No Archived Sessions"},
      {"unmarking one of two favourites", &FilterController::toggleFavorite,
       &FilterController::setShowFavoritesOnly, 2, "toggle-favorite", "Remove Favorite", nullptr},
      {"unmarking the one favourite", &FilterController::toggleFavorite,
       &FilterController::setShowFavoritesOnly, 1, "toggle-favorite", "Remove Favorite",
       "No Favorites"},
  };
  enum class Route { barLetter, barF10, rowMenu };
  const std::pair<Route, const char*> routes[] = {
      {Route::barLetter, "the Session menu by Alt and its letter"},
      {Route::barF10, "the Session menu by F10 and Right"},
      {Route::rowMenu, "the row's menu"}};
  for (const Mark& mark : marks)
    for (const auto& [route, routeName] : routes) {
      SCOPED_TRACE(std::string(mark.what) + " from " + routeName);
      const bool fromBar = route != Route::rowMenu;
      for (int i = 0; i < mark.marked; ++i) (filters.*mark.mark)(ids[i]);
      if (mark.only) (filters.*mark.only)(true);
      window->contentView().setSidebarSelection(QStringLiteral("/work/alpha"));
      settle();
      const int rows = mark.marked ? mark.marked : int(ids.size());
      ASSERT_TRUE(QTest::qWaitFor([&] {
        settle();
        int shown = 0;
        for (const QString& id : ids) shown += model->rowOf(id) >= 0;
        return shown == rows && sessions->isVisible();
      })) << "the list never showed the marked rows";
      ASSERT_TRUE(focus(sessions));
      // The keyboard on the first session row: the one in its place is below.
      QString gone;
      for (int row = 0; row < model->rowCount() && gone.isEmpty(); ++row)
        if (const QString id = model->index(row).data(SessionListModel::sessionIDRole).toString();
            !id.isEmpty()) {
          sessions->setCurrentIndex(model->index(row));
          gone = id;
        }
      ASSERT_TRUE(QTest::qWaitFor([&] {
        settle();
        return window->contentView().focusedSelectedSessionID() == gone;
      })) << "the row's session was never the one selected";
      auto* notice =
          window->findChild<QLabel*>(QStringLiteral("session-empty-state-title"));
      QList<HeardEvents::Event> events;
      bool chosen = false;
      {
        HeardEvents heard(true);
        const QString barItem = QString::fromLatin1(mark.barItem);
        const QString rowItem = QString::fromLatin1(mark.rowItem);
        const std::function<void()> choose = [&chosen, fromBar, barItem, rowItem,
                                              walk = route == Route::barF10] {
          QMenu* menu = nullptr;
          const auto opened = [&menu](QMenu* was) {
            return QTest::qWaitFor(
                [&] {
                  menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                  return menu && menu != was && menu->isVisible();
                },
                windowSystemPatience);
          };
          if (!opened(nullptr)) return;
          const auto holds = [&] {
            for (QAction* item : menu->actions())
              if (fromBar ? item->objectName() == barItem : item->text() == rowItem) return true;
            return false;
          };
          // F10 opens the first menu; Right goes on to the Session menu.
          for (int step = 0; walk && step < 8 && !holds(); ++step) {
            QTest::keyClick(menu, Qt::Key_Right);
            if (!opened(menu)) return;
          }
          for (QAction* item : menu->actions())
            if (fromBar ? item->objectName() == barItem : item->text() == rowItem) {
              menu->setActiveAction(item);
              chosen = true;
              break;
            }
          QTest::keyClick(menu, chosen ? Qt::Key_Return : Qt::Key_Escape);
        };
        // A row's menu runs its loop inside the key press: the item is chosen
        // from within, and from the event loop for the bar's menus as well,
        // so what the choice posts runs before the test's next step, as it
        // does in the app before the list is drawn again.
        QTimer::singleShot(0, choose);
        switch (route) {
          case Route::barLetter: {
            const QKeyCombination letter = QKeySequence::mnemonic(sessionEntry->text())[0];
            QTest::keyClick(sessions, letter.key(), letter.keyboardModifiers());
            break;
          }
          case Route::barF10:
            QTest::keyClick(sessions, Qt::Key_F10);
            break;
          case Route::rowMenu:
            QTest::keyClick(sessions, Qt::Key_F10, Qt::ShiftModifier);
            break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, windowSystemPatience))
            << "the menu had no such item";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              settle();
              if (QApplication::activePopupWidget() || model->rowOf(gone) >= 0) return false;
              return mark.notice ? notice && notice->hasFocus()
                                 : sessions->hasFocus() && sessions->currentIndex().isValid();
            },
            windowSystemPatience))
            << nameOf(QApplication::focusWidget());
        settle();
        events = heard.events;
      }
      const QStringList after = heardAfterMenu(events, nullptr);
      for (const HeardEvents::Event& e : events)
        if (e.type == QAccessible::Focus && e.role != QAccessible::MenuItem) {
          EXPECT_TRUE(e.alive()) << "heard from what is gone: " << e.name.toStdString();
        }
      EXPECT_EQ(after.size(), 1) << after.join(QStringLiteral(" | ")).toStdString();
      if (mark.notice) {
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), QString::fromLatin1(mark.notice));
        EXPECT_TRUE(!after.isEmpty() && after.last().startsWith(notice->text()))
            << after.join(QStringLiteral(" | ")).toStdString();
      } else {
        EXPECT_EQ(after.value(after.size() - 1), readAs(sessions));
        EXPECT_NE(sessions->currentIndex().data(SessionListModel::sessionIDRole).toString(), gone);
      }
      EXPECT_EQ(whereTheKeyboardIs(), QString());
      // Back to no marks for the next case.
      if (mark.only) (filters.*mark.only)(false);
      for (const QString& id : ids) {
        if (mark.mark == &FilterController::toggleArchive && filters.archivedSessionIDs().contains(id))
          filters.toggleArchive(id);
        if (mark.mark == &FilterController::toggleFavorite && filters.favoriteSessionIDs().contains(id))
          filters.toggleFavorite(id);
      }
      settle();
    }
}

}  // namespace
}  // namespace tamsel::app::testing
