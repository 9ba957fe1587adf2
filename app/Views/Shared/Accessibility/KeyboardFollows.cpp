// The keyboard's follow rules: where the keyboard goes as windows come and
// go, what it reaches is brought into view, a list's row heard as the list
// takes it, the arrows of a choice of one, and Return pressing buttons.

#include "Views/Shared/Accessibility/KeyboardFollows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <utility>

#include "Views/Shared/Accessibility/AccessibilityInternals.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"
#include "Views/Shared/Accessibility/InView.h"
#include "Views/Shared/Accessibility/ReadingOrder.h"

namespace tamsel::app::a11y {

using namespace detail;

namespace {

// The keyboard as the windows come and go, for the eye and the ear alike.
// A window that takes the keyboard after the keyboard was elsewhere has its
// focus heard anew, though it is where it was (back from another window,
// another app, a menu); a window a modal one keeps from the keyboard is
// passed over, as the modal one comes back. A dialog or sheet that closes
// with no window of the app taking the keyboard after it gives it to the
// window it was opened over. A control the keyboard reaches, by any key or
// action, is scrolled into view in every scroll area it lies in; a click
// reaches only what shows already.
class KeyboardFollows final : public QObject {
 public:
  explicit KeyboardFollows(QObject* parent) : QObject(parent) {
    // The hand-back is checked as each answer of the window system comes,
    // whenever it comes: a busy machine answers late, in any order, or
    // answers a closed dialog with no window at all.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [](QWindow*) {
      activateAsTold();
      checkHandBack();
    });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    handBackEvent(watched, event);
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched->isWindowType())
          windowTookKeyboard(static_cast<QWindow*>(watched));
        else if (watched->isWidgetType() &&
                 keptFromKeyboard(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event)))
          static_cast<QWidget*>(watched)->clearFocus();
        else if (watched->isWidgetType() && reachedAnew(static_cast<QFocusEvent*>(event)))
          bringIntoView(static_cast<QWidget*>(watched));
        break;
      case QEvent::FocusOut:
        if (watched->isWindowType()) windowLeftKeyboard(static_cast<QWindow*>(watched));
        break;
      case QEvent::Hide:
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
          keyboardBackFromMenu(menu);
          if (QMenuBar* bar = barOf(menu))
            QMetaObject::invokeMethod(
                qApp, [bar = QPointer<QMenuBar>(bar)] { leaveIdleMenuBar(bar); },
                Qt::QueuedConnection);
        } else if (watched->isWidgetType()) {
          auto* closed = static_cast<QWidget*>(watched);
          if (isAppWindow(closed) && closed->parentWidget()) handBackAfter(closed);
          // A popup gone (a completer's list): the window the window system
          // gave the keyboard meanwhile takes it now.
          if (closed->windowType() == Qt::Popup)
            QMetaObject::invokeMethod(
                qApp,
                [] {
                  activateAsTold();
                  checkHandBack();
                },
                Qt::QueuedConnection);
        }
        break;
      case QEvent::Show:
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
          menuOpening(menu);
          QMetaObject::invokeMethod(
              qApp, [shown = QPointer<QMenu>(menu)] { tellLitItem(shown); }, Qt::QueuedConnection);
        } else if (watched->isWidgetType() && isAppWindow(static_cast<QWidget*>(watched)))
          windowShown(static_cast<QWidget*>(watched));
        break;
      case QEvent::Leave:
        // The pointer leaving a menu it never entered is the window system
        // telling late of a grab that ended: the same menu closed a moment
        // ago, reopened by keys since. Qt would put out its lit item, and
        // nothing would be focused while it is open. (Qt unmarks a widget
        // under the pointer only after this filter has seen its Leave.)
        if (auto* menu = qobject_cast<QMenu*>(watched); menu && !menu->underMouse()) return true;
        break;
      case QEvent::KeyPress:
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
          const auto* key = static_cast<QKeyEvent*>(event);
          if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
            return leaveMenuBar(menu);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // A click reaches what shows; the keyboard coming back to a window or
  // from a menu finds its control where the user left the view.
  static bool reachedAnew(const QFocusEvent* event) {
    return event->reason() != Qt::MouseFocusReason &&
           event->reason() != Qt::ActiveWindowFocusReason &&
           event->reason() != Qt::PopupFocusReason;
  }

  // Whether `widget` is handed the keyboard back in a window that let it go
  // on purpose (see letKeyboardGo): by the window taking the keyboard back,
  // or a menu closing. Anything else, the notice it waits for among them,
  // takes it, and the window holds it as usual again.
  static bool keptFromKeyboard(QWidget* widget, const QFocusEvent* event) {
    QPointer<QWidget>& window = letGoIn();
    if (!window) return false;
    if (widget->window() != window) return false;
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
      return true;
    window = nullptr;
    return false;
  }

 public:
  static QPointer<QWidget>& letGoIn() {
    static QPointer<QWidget> window;
    return window;
  }
  static void forgetMenuControl(const QWidget* control) {
    if (underMenu().control == control) underMenu() = {};
  }

 private:
  static void windowTookKeyboard(QWindow* taking) {
    Windows& w = windows();
    if (blockedByModal(taking)) return;
    // A popup taking the keyboard, or the window taking it back from its
    // popup, is no move between windows.
    QWindow* window = ownerWindow(taking);
    if (!window) return;
    if (window != w.toldActive) {
      w.toldActive = window;
      lastFocused() = {};
    }
    // After the window is told active (Qt tells it once this event is
    // handled) and after Qt has put the keyboard back in it.
    QMetaObject::invokeMethod(
        qApp, [window = QPointer<QWindow>(window)] { tellHeld(window); }, Qt::QueuedConnection);
  }

  static void windowLeftKeyboard(QWindow* window) {
    Windows& w = windows();
    // The keyboard went where the reader hears of it: another app, or a
    // window of this one that may take it; not to the window's own popup.
    if (window != w.toldActive || blockedByModal(QGuiApplication::focusWindow()) ||
        keyboardWindow() == window)
      return;
    w.toldActive = nullptr;
  }

  static void tellHeld(const QPointer<QWindow>& window) {
    Windows& w = windows();
    const Focused held = w.held;
    if (!window || window != w.heldIn || !held.holder) return;
    w.held = {};
    // Only where the keyboard still is: a focus told since went elsewhere.
    QWidget* keyboard = QApplication::focusWidget();
    if (!keyboard || held.holder != keyboard) return;
    // Told as it is now: the part the keyboard is on (a list's current row)
    // may have moved since, and the one held may be gone (a row archived
    // from its menu while the window waited for the keyboard).
    QAccessibleEvent focus(held.holder, QAccessible::Focus);
    QAccessibleInterface* holder = QAccessible::queryAccessibleInterface(held.holder);
    QAccessibleInterface* part = holder ? holder->focusChild() : nullptr;
    if (held.part >= 0 && !(part && part->isValid())) focus.setChild(held.part);
    tell(&focus);
  }

  // A menu opened by the keyboard from the menu bar lights its first item
  // without a word: Qt tells an item only as it is moved to. Told as the
  // menu shows, once (a menu that told its item already is not told again).
  // While the menu is open its lit item is the one thing focused: Qt left
  // the keyboard on the control under the menu, whose row a reader then
  // found focused beside the item. The control lets it go as the menu
  // opens and takes it back as the last menu closes (the bar, which is
  // never read focused, keeps it for its own Escape).
  static void tellLitItem(const QPointer<QMenu>& menu) {
    if (!menu || !menu->isVisible()) return;
    QWidget* keyboard = QApplication::focusWidget();
    if (QApplication::activePopupWidget() == menu && keyboard &&
        keyboard->window()->windowType() != Qt::Popup && !qobject_cast<QMenuBar*>(keyboard)) {
      if (underMenu().menu != menu || underMenu().control != keyboard)
        underMenu() = {menu, keyboard, barOf(menu)};
      keyboard->clearFocus();
    }
    QAction* lit = menu->activeAction();
    if (!lit) return;
    QAccessibleEvent focus(menu.data(), QAccessible::Focus);
    focus.setChild(int(menu->actions().indexOf(lit)));
    tell(&focus);
  }

  // The open menu and the control under it that let the keyboard go; for a
  // menu of the menu bar, the bar, whose menus the arrows walk along.
  struct UnderMenu {
    QPointer<QMenu> menu;
    QPointer<QWidget> control;
    QPointer<QMenuBar> bar;
  };
  static UnderMenu& underMenu() {
    static UnderMenu under;
    return under;
  }

  // Every way into a menu passes here as it shows (Alt and a letter, F10, a
  // row's menu, the arrows along the bar), before Qt moves the keyboard:
  // the control that has it is the one it goes back to. Along the bar, the
  // control the walk started from stays.
  static void menuOpening(QMenu* menu) {
    // A submenu: its menu's control stands.
    if (QApplication::activePopupWidget()) return;
    UnderMenu& under = underMenu();
    QMenuBar* bar = barOf(menu);
    if (bar && under.bar == bar && under.control && !under.menu) {
      under.menu = menu;
      return;
    }
    QWidget* keyboard = QApplication::focusWidget();
    if (!keyboard || keyboard->window()->windowType() == Qt::Popup ||
        qobject_cast<QMenuBar*>(keyboard))
      return;
    under = {menu, keyboard, bar};
  }

  static void keyboardBackFromMenu(QMenu* menu) {
    UnderMenu& under = underMenu();
    if (under.menu != menu) return;
    // Moving along the bar (Right, Left), or leaving it by Escape, Qt gives
    // the bar the keyboard as the menu closes: the control waits for the
    // bar's last menu to close (leaveIdleMenuBar).
    if (under.bar && under.control && under.control->window()->focusWidget() == under.bar) {
      under.menu = nullptr;
      return;
    }
    const QPointer<QWidget> control = under.control;
    under = {};
    // Unless something took it since; in a window that lost the keyboard
    // meanwhile, it is where the window gives it back.
    if (!control || control->window()->focusWidget()) return;
    if (QWidget* keyboard = QApplication::focusWidget(); keyboard && keyboard->window() != menu)
      return;
    control->setFocus(Qt::PopupFocusReason);
  }

  static bool isAppWindow(const QWidget* widget) {
    return widget->isWindow() && widget->windowType() != Qt::Popup &&
           widget->windowType() != Qt::ToolTip;
  }

  // Escape on a menu the menu bar opened closes it and leaves the bar: the
  // keyboard goes back to the control it came from, as a row's menu gives it
  // back to the row. Qt left the bar holding it, its entry lit, nameless
  // and unheard, a stop the user never asked for.
  static QMenuBar* barOf(QMenu* menu) {
    for (QObject* holder : menu->menuAction()->associatedObjects())
      if (auto* bar = qobject_cast<QMenuBar*>(holder)) return bar;
    return nullptr;
  }

  static bool leaveMenuBar(QMenu* menu) {
    QMenuBar* bar = barOf(menu);
    if (!bar || !bar->isVisible() || bar->activeAction() != menu->menuAction()) return false;
    menu->hide();
    // Opened by Alt and its letter, the bar holds the keyboard under its
    // menu; its own Escape gives it back to where it came from.
    if (bar->hasFocus()) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(bar, &escape);
    }
    leaveIdleMenuBar(bar);
    return true;
  }

  // A bar menu closed some other way (another window taking the keyboard, a
  // click elsewhere) with no menu of the bar open after it: the bar gives
  // the keyboard back too. Qt kept it on the bar, which the window then
  // handed back on its return, with nothing named or focused.
  // The one place every route out of the bar gives the keyboard back: F10
  // and the arrows along the bar left it on the bar, which Qt's own Escape
  // gives back only to where Alt and a letter came from.
  static void leaveIdleMenuBar(const QPointer<QMenuBar>& bar) {
    if (!bar || !bar->isVisible() || QApplication::activePopupWidget()) return;
    if (QApplication::focusWidget() == bar || bar->window()->focusWidget() == bar) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(bar, &escape);
    }
    UnderMenu& under = underMenu();
    if (under.bar != bar || under.menu) return;
    const QPointer<QWidget> control = under.control;
    under = {};
    if (!control || !control->isVisible() || !control->isEnabled()) return;
    // Unless the user took the keyboard elsewhere meanwhile.
    QWidget* now = bar->window()->focusWidget();
    if (now && now != bar) return;
    control->setFocus(Qt::PopupFocusReason);
  }

  // A dialog or sheet that closed, the window it was opened over, the
  // control the keyboard goes back to there, and how long it is asked back.
  struct HandBack {
    QPointer<QWidget> over;
    QPointer<QWidget> closed;
    QPointer<QWidget> control;
    QString controlName;
    QDeadlineTimer until;
  };
  static HandBack& handBack() {
    static HandBack pending;
    return pending;
  }
  // The app's windows in the order they were last shown. A window shown
  // after a dialog (Settings, opened from the welcome sheet as it closes)
  // takes the keyboard, not the window under the dialog: asked back for
  // that one, the keyboard went Settings, the main window, Settings.
  static QList<QPointer<QWidget>>& shownOrder() {
    static QList<QPointer<QWidget>> shown;
    return shown;
  }
  // Each open dialog's window under it and the control that had the
  // keyboard there as the dialog opened.
  struct OpenedOver {
    QPointer<QWidget> dialog;
    QPointer<QWidget> control;
  };
  static QList<OpenedOver>& openedOver() {
    static QList<OpenedOver> opened;
    return opened;
  }

  static void windowShown(QWidget* window) {
    QList<QPointer<QWidget>>& order = shownOrder();
    order.removeIf([window](const QPointer<QWidget>& w) { return !w || w == window; });
    order << window;
    if (window->parentWidget()) {
      // Every sheet and dialog of the app is tabbed through as it reads,
      // whatever order its controls were made in (the Close at the top
      // right came last in one and first in another). Qt's own dialogs keep
      // the order Qt gave them.
      if (!qobject_cast<QFileDialog*>(window) && !qobject_cast<QMessageBox*>(window))
        tabInReadingOrder(window);
      QList<OpenedOver>& opened = openedOver();
      opened.removeIf([window](const OpenedOver& o) { return !o.dialog || o.dialog == window; });
      opened << OpenedOver{window, window->parentWidget()->window()->focusWidget()};
    }
    HandBack& pending = handBack();
    if (pending.over && window != pending.over && window != pending.closed) pending = {};
  }

  // Where the keyboard goes back to as `closed` closes over `over`: where
  // the window's keyboard is now, when the dialog's action put it there (a
  // row opened from a sheet); else the control that had it as the dialog
  // opened, which Qt let go of meanwhile, disabled or hidden for a moment
  // by the dialog's action (the location added from a file dialog).
  static QWidget* handBackControl(QWidget* closed, QWidget* over) {
    QWidget* before = nullptr;
    for (const OpenedOver& o : openedOver())
      if (o.dialog == closed) before = o.control;
    QWidget* now = over->focusWidget();
    if (!before || before->window() != over) return now;
    if (now && now != before && usable(before)) return now;
    return before;
  }

  static bool usable(const QWidget* control) {
    return control && control->isVisible() && control->isEnabled();
  }

  // Qt passes over the window system giving a window the keyboard while a
  // popup of the app is open (the completer's list of a folder dialog
  // closing): the window then held the window system's keyboard, yet no
  // window was active and nothing focused, and Tab went nowhere. Once no
  // popup is open, the window told is made active, as Qt would have.
  static void activateAsTold() {
    if (QApplication::activePopupWidget()) return;
    QWindow* told = QGuiApplication::focusWindow();
    if (!told) return;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == told && top->isVisible() && isAppWindow(top) &&
          QApplication::activeWindow() != top) {
        QApplication::setActiveWindow(top);
        return;
      }
  }

  // The keyboard is asked back at once, at the end of the turn the dialog
  // closed in, and again at each answer of the window system that leaves it
  // outside the app's windows, until the window has it on its control,
  // another window of the app took it, the user acted, or the time is up.
  static void handBackAfter(QWidget* closed) {
    QWidget* over = closed->parentWidget()->window();
    const QList<QPointer<QWidget>>& order = shownOrder();
    for (qsizetype i = order.indexOf(closed) + 1; i > 0 && i < order.size(); ++i)
      if (order[i] && order[i] != over && order[i]->isVisible()) return;
    QWidget* control = handBackControl(closed, over);
    handBack() = {over, closed, control, control ? control->objectName() : QString(),
                  QDeadlineTimer(handBackLimitMs)};
    openedOver().removeIf(
        [closed](const OpenedOver& o) { return !o.dialog || o.dialog == closed; });
    QMetaObject::invokeMethod(qApp, &checkHandBack, Qt::QueuedConnection);
  }

  static constexpr int handBackLimitMs = 5000;

  // The one place the hand-back is decided, each time the state it waits
  // for may have come: the window active again, its control shown.
  static void checkHandBack() {
    HandBack& pending = handBack();
    if (!pending.over) return;
    if (!pending.over->isVisible() || pending.until.hasExpired()) {
      pending = {};
      return;
    }
    const QWindow* now = QGuiApplication::focusWindow();
    const QWindow* closed = pending.closed ? pending.closed->windowHandle() : nullptr;
    if (now && now == pending.over->windowHandle()) {
      activateAsTold();
      if (keyboardBack(pending)) pending = {};
      return;
    }
    // Another window of the app took it: the user went there.
    if (now && now != closed && now->isVisible() && now->type() != Qt::Popup) {
      pending = {};
      return;
    }
    if (!pending.over->isActiveWindow()) pending.over->activateWindow();
  }

  // The window has the keyboard: on its control once that shows. Whether
  // the hand-back is done.
  static bool keyboardBack(const HandBack& pending) {
    // Not yet active (a popup still open): the focus set now would only be
    // the window's to give later, and might never be given.
    if (!pending.over->isActiveWindow()) return false;
    QWidget* control = pending.control;
    QWidget* keyboard = QApplication::focusWidget();
    // Made anew by the dialog's action (a section built again): the one of
    // its name that shows in its place.
    if (!control && !pending.controlName.isEmpty())
      for (QWidget* named : pending.over->findChildren<QWidget*>(pending.controlName))
        if (usable(named)) control = named;
    if (!control || control->window() != pending.over) {
      // Gone with the dialog's action: the window's first control, until
      // one of its name shows.
      if (!keyboard || keyboard == pending.over) focusFirstIn(pending.over);
      return pending.controlName.isEmpty();
    }
    if (keyboard == control) return true;
    if (!usable(control)) return false;
    control->setFocus(Qt::ActiveWindowFocusReason);
    return true;
  }

  static void focusFirstIn(QWidget* window) {
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
      if ((w->focusPolicy() & Qt::TabFocus) && w->window() == window && usable(w)) {
        w->setFocus(Qt::TabFocusReason);
        return;
      }
  }

  // What may bring the state the hand-back waits for, or end it: its
  // control shown or enabled again, the user acting in the window.
  static void handBackEvent(QObject* watched, const QEvent* event) {
    HandBack& pending = handBack();
    if (!pending.over) return;
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::EnabledChange:
        if (!watched->isWidgetType()) break;
        if (pending.control
                ? (watched == pending.control ||
                   static_cast<QWidget*>(watched)->isAncestorOf(pending.control))
                : (!pending.controlName.isEmpty() && watched->objectName() == pending.controlName))
          QMetaObject::invokeMethod(qApp, &checkHandBack, Qt::QueuedConnection);
        break;
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == pending.over &&
            pending.over->isActiveWindow())
          pending = {};
        break;
      default:
        break;
    }
  }

  // A list is in view where the keyboard's row is.
  static void bringIntoView(QWidget* control) {
    if (auto* view = qobject_cast<QAbstractItemView*>(control);
        view && view->currentIndex().isValid())
      a11y::bringIntoView(view, view->currentIndex());
    else
      a11y::bringIntoView(control);
  }
};

// The arrows of a choice of one: the next or previous button is chosen, then
// takes the keyboard, so a reader told of the focus hears it checked (focused
// first, it was heard "not checked"); the ends hold.
class ChoiceKeys final : public QObject {
 public:
  explicit ChoiceKeys(QButtonGroup* buttons) : QObject(buttons), buttons_(buttons) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    int step = 0;
    const bool rightToLeft = static_cast<QWidget*>(watched)->layoutDirection() == Qt::RightToLeft;
    switch (key->key()) {
      case Qt::Key_Left:
        step = rightToLeft ? 1 : -1;
        break;
      case Qt::Key_Right:
        step = rightToLeft ? -1 : 1;
        break;
      case Qt::Key_Up:
        step = -1;
        break;
      case Qt::Key_Down:
        step = 1;
        break;
      default:
        return false;
    }
    const QList<QAbstractButton*> all = buttons_->buttons();
    for (qsizetype i = all.indexOf(static_cast<QAbstractButton*>(watched)) + step;
         i >= 0 && i < all.size(); i += step) {
      QPointer<QAbstractButton> next = all[i];
      if (!next->isEnabled() || next->isHidden()) continue;
      next->click();
      if (next && next->isVisible())
        next->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
      break;
    }
    return true;
  }

 private:
  QButtonGroup* buttons_;
};

void tabOnlyToChosen(QButtonGroup* buttons) {
  QAbstractButton* chosen = buttons->checkedButton();
  for (QAbstractButton* button : buttons->buttons())
    button->setFocusPolicy(button == chosen || !chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

// Return and Enter on a button press it as Space does, where the button
// itself leaves them (a push button in a dialog, a row that opens what it
// names, keep their own): the button is asked first, and pressed only if it
// ignores the key. A check box or radio button leaves them to its dialog.
class ReturnPresses final : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier))
      return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->hasFocus() || !button->isEnabled() ||
        qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button))
      return false;
    if (auto* push = qobject_cast<QPushButton*>(button);
        push && (push->autoDefault() || push->isDefault()))
      return false;
    key->accept();
    static_cast<QObject*>(button)->event(key);
    if (key->isAccepted()) return true;
    key->accept();
    if (key->isAutoRepeat()) return true;
    if (auto* tool = qobject_cast<QToolButton*>(button);
        tool && tool->menu() && tool->popupMode() != QToolButton::DelayedPopup)
      tool->showMenu();
    else
      button->click();
    return true;
  }
};

}  // namespace

QObject* detail::makeKeyboardFollows(QObject* parent) { return new KeyboardFollows(parent); }

void letKeyboardGo(QWidget* control) {
  if (!control) return;
  KeyboardFollows::letGoIn() = control->window();
  // The menu that closed over it hands it back no more.
  KeyboardFollows::forgetMenuControl(control);
  control->clearFocus();
}

// The reader hears the row the keyboard is on when the list takes the
// keyboard and when its row changes, as Qt's item views tell it, but once
// for a burst (a list replaced under the keyboard moves the row more than
// once in one turn) and by the row's place in the model: Qt names the row by
// its laid-out place, which a batched list has not given it yet, and the
// reader then hears only the list.
void KeyboardRowList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (hasFocus()) announceCurrentRowSoon();
  QAbstractItemView::currentChanged(current, previous);
}

void KeyboardRowList::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  announceCurrentRowSoon();
}

QModelIndex KeyboardRowList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  const QRect shown = a11y::shownPart(viewport(), viewport()->rect());
  if ((action != MovePageUp && action != MovePageDown) || !current.isValid() || !model() ||
      shown.isEmpty())
    return QListView::moveCursor(action, modifiers);
  const int rows = model()->rowCount(rootIndex());
  // The rows that show, from the first one met below the top of what shows.
  QList<QRect> places;
  QModelIndex first;
  for (int y = shown.top(); y <= shown.bottom() && !first.isValid(); y += 1)
    first = indexAt(QPoint(shown.center().x(), y));
  for (int row = first.isValid() ? first.row() : rows; row < rows; ++row) {
    if (isRowHidden(row)) continue;
    const QRect place = visualRect(model()->index(row, 0, rootIndex()));
    if (place.top() > shown.bottom()) break;
    places << place;
  }
  int step = a11y::rowsInAPage(places, shown);
  const int by = action == MovePageDown ? 1 : -1;
  int to = current.row();
  for (int next = to + by; step > 0 && next >= 0 && next < rows; next += by) {
    if (isRowHidden(next)) continue;
    to = next;
    --step;
  }
  return model()->index(to, current.column(), rootIndex());
}

void KeyboardRowList::keyPressEvent(QKeyEvent* event) {
  const QPersistentModelIndex before = currentIndex();
  QListView::keyPressEvent(event);
  if (hasFocus() && currentIndex().isValid() && currentIndex() != before)
    a11y::bringIntoView(this, currentIndex());
}

void KeyboardRowList::announceCurrentRowSoon() {
  if (rowAnnouncePending_ || !readerListens()) return;
  rowAnnouncePending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rowAnnouncePending_ = false;
        const QModelIndex current = currentIndex();
        if (!hasFocus() || !current.isValid()) return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(current.row());
        tell(&focus);
      },
      Qt::QueuedConnection);
}

void enterAtChosen(QButtonGroup* buttons) {
  if (buttons->findChild<ChoiceKeys*>()) return;
  auto* keys = new ChoiceKeys(buttons);
  for (QAbstractButton* button : buttons->buttons()) button->installEventFilter(keys);
  tabOnlyToChosen(buttons);
  QObject::connect(buttons, &QButtonGroup::buttonToggled, keys,
                   [buttons] { tabOnlyToChosen(buttons); });
}

void pressButtonsWithReturn() {
  static QPointer<ReturnPresses> filter;
  if (filter || !qApp) return;
  filter = new ReturnPresses(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace tamsel::app::a11y
