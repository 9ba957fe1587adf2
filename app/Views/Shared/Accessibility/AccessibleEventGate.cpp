// The one gate every event for assistive tools passes before the bridge,
// and the app's own events sent through it.

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <utility>

#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"
#include "Views/Shared/Accessibility/AccessibilityInternals.h"

namespace tamsel::app::a11y {

namespace {

std::function<void(QAccessibleEvent*)>& eventObserver() {
  static std::function<void(QAccessibleEvent*)> observer;
  return observer;
}

bool& listeningAsReader() {
  static bool listening = false;
  return listening;
}

// Every event for assistive tools passes here, Qt's and the app's, before
// the bridge: one key is heard as one thing. A focus event for an object
// that has a focused part of its own (a list and the keyboard's row) tells
// of the part, once: the list, then the row, then the row again, was three
// things heard for one key. An event whose object is gone is dropped.
// A focus in a window without the keyboard waits until the window takes
// it, and is told then: heard before, it was heard again once the window
// was active.
// On to the observer and the bridge, as Qt sends an event with no handler.
void pass(QAccessibleEvent* event) {
  if (eventObserver()) eventObserver()(event);
  const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(self);
}

}  // namespace

namespace detail {

Focused& lastFocused() {
  static Focused focused;
  return focused;
}

Windows& windows() {
  static Windows state;
  return state;
}

QWindow* ownerWindow(QWindow* window) {
  QWindow* owner = window;
  while (owner && owner->type() == Qt::Popup) owner = owner->transientParent();
  // A popup with no window over which it opened stands for the window the
  // reader was last told of.
  if (window && !owner) return windows().toldActive;
  return owner;
}

QWindow* keyboardWindow() { return ownerWindow(QGuiApplication::focusWindow()); }

bool blockedByModal(const QWindow* window) {
  const QWindow* modal = QGuiApplication::modalWindow();
  if (!modal || !window || modal == window) return false;
  for (const QWindow* up = window; up; up = up->transientParent())
    if (up == modal) return false;
  if (modal->modality() == Qt::ApplicationModal) return true;
  for (const QWindow* up = modal->transientParent(); up; up = up->transientParent())
    if (up == window) return true;
  return false;
}

namespace {

// A focus is told once the turn that gave it ends, the turn's last only, and
// only if what it tells of is still there, shown, holding the keyboard and
// not kept from it by a modal window:
// a row given the keyboard back as its menu closed, then archived in the
// same turn, was heard first from a row already gone, and a menu bar
// holding the keyboard for a moment between a menu and the control it
// hands it back to was heard as a stop of its own.
struct Due {
  Focused focused;
  QAccessible::Id id = 0;
  bool inPopup = false;
  bool queued = false;
};

Due& due() {
  static Due state;
  return state;
}

// Runs `run` after the events posted before it, and after those posted with
// normal priority since: a focus told at the end of a turn is told after the
// work the turn posted (a menu's action redrawing the row the menu hands the
// keyboard back to), with the names as they are then.
class RunLater final : public QEvent {
 public:
  explicit RunLater(std::function<void()> run) : QEvent(kind()), run(std::move(run)) {}
  static QEvent::Type kind() {
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
  }
  std::function<void()> run;
};

class Runner final : public QObject {
 public:
  using QObject::QObject;
  bool event(QEvent* event) override {
    if (event->type() != RunLater::kind()) return QObject::event(event);
    static_cast<RunLater*>(event)->run();
    return true;
  }
};

void afterPostedWork(std::function<void()> run) {
  static QPointer<Runner> runner;
  if (!runner) runner = new Runner(qApp);
  QCoreApplication::postEvent(runner, new RunLater(std::move(run)), Qt::LowEventPriority);
}

// Whether `holder` still holds the keyboard: the focus widget or one it
// lies in, or a popup's part (a menu's item, an open list's row), which
// has it while the popup is open.
bool holdsKeyboard(QObject* holder) {
  const auto* widget = qobject_cast<const QWidget*>(holder);
  if (!widget) return holder != nullptr;
  if (!widget->isVisible()) return false;
  if (widget->window()->windowType() == Qt::Popup) return true;
  const QWidget* keyboard = QApplication::focusWidget();
  return keyboard && (keyboard == widget || widget->isAncestorOf(keyboard));
}

void tellDue() {
  Due& d = due();
  d.queued = false;
  const Focused was = std::exchange(d.focused, {});
  QAccessibleInterface* told = QAccessible::accessibleInterface(d.id);
  if (!was.holder || !told || !told->isValid() || !holdsKeyboard(was.holder)) return;
  // Nor from a window a modal one opened over within the turn: the window
  // under the welcome sheet, activated as the sheet opens over it.
  if (blockedByModal(told->window())) return;
  Focused now = was;
  // The part as it is at the end of the turn: an action in the turn may
  // have moved the keyboard on within its holder (a list's row archived
  // from its menu hands it to the next row as the menu closes).
  if (was.part >= 0)
    if (QAccessibleInterface* holder = QAccessible::queryAccessibleInterface(was.holder))
      if (QAccessibleInterface* part = holder->focusChild(); part && part->isValid()) {
        told = part;
        now.part = holder->indexOfChild(part);
      }
  now.name = told->text(QAccessible::Name);
  now.told = QAccessible::uniqueId(told);
  if (now == lastFocused()) return;
  lastFocused() = now;
  QAccessibleEvent focus(told, QAccessible::Focus);
  pass(&focus);
}

void tellAtEndOfTurn(const Focused& focused, QAccessible::Id id, bool inPopup) {
  Due& d = due();
  // An open menu's item holds the keyboard over whatever is told from under
  // the menu in the same turn (the menu bar or the row it was opened from,
  // told again as the menu opened): that came last, and the menu went
  // unheard.
  if (d.queued && d.inPopup && !inPopup && QApplication::activePopupWidget()) return;
  d.focused = focused;
  d.id = id;
  d.inPopup = inPopup;
  if (d.queued) return;
  d.queued = true;
  afterPostedWork(&tellDue);
}

// Whether `event` renames what a focus due is about to tell of: that focus
// reads the name as it is then. A row pinned from its menu, which moves it
// and adds "Pinned" to its name, was heard as it took the keyboard back and
// again as renamed, in the same words.
bool renamesDueFocus(QAccessibleEvent* event) {
  const Due& d = due();
  if (!d.queued || !d.focused.holder) return false;
  QAccessibleInterface* renamed = event->accessibleInterface();
  if (!renamed || !renamed->isValid()) return false;
  if (renamed->object()) return renamed->object() == d.focused.holder.data();
  QAccessibleInterface* holder = QAccessible::queryAccessibleInterface(d.focused.holder);
  QAccessibleInterface* part = holder ? holder->focusChild() : nullptr;
  return part && QAccessible::uniqueId(part) == QAccessible::uniqueId(renamed);
}

// The names and descriptions told in this turn, by interface: a control
// renamed twice in one turn to the same name (a button's text, then its name
// made of that text), or told its description may have changed twice (its
// name, then its tooltip), was heard twice for one key.
QHash<std::pair<int, QAccessible::Id>, QString>& toldThisTurn() {
  static QHash<std::pair<int, QAccessible::Id>, QString> told;
  return told;
}

bool toldAlready(QAccessibleEvent* event) {
  QAccessibleInterface* changed = event->accessibleInterface();
  if (!changed || !changed->isValid()) return false;
  const auto key = std::pair{int(event->type()), QAccessible::uniqueId(changed)};
  const QString now = changed->text(event->type() == QAccessible::NameChanged
                                        ? QAccessible::Name
                                        : QAccessible::Description);
  auto& told = toldThisTurn();
  if (const auto it = told.constFind(key); it != told.constEnd() && *it == now) return true;
  if (told.isEmpty()) afterPostedWork([] { toldThisTurn().clear(); });
  told.insert(key, now);
  return false;
}

bool passes(QAccessibleEvent* event) {
  switch (event->type()) {
    case QAccessible::PopupMenuStart:
    case QAccessible::PopupMenuEnd:
    case QAccessible::DialogStart:
    case QAccessible::DialogEnd:
      // A focus after a menu or dialog is heard anew, though it was before.
      lastFocused() = {};
      return true;
    case QAccessible::Focus:
      break;
    case QAccessible::NameChanged:
      return !renamesDueFocus(event) && !toldAlready(event);
    case QAccessible::DescriptionChanged:
      return !toldAlready(event);
    default:
      return true;
  }
  QAccessibleInterface* told = event->accessibleInterface();
  if (!told || !told->isValid()) return false;
  if (QAccessibleInterface* part = told->focusChild(); part && part->isValid()) told = part;
  if (!told->object() && !told->parent()) return false;
  Focused now = told->object()
                    ? Focused{told->object(), -1, {}}
                    : Focused{told->parent()->object(), told->parent()->indexOfChild(told), {}};
  now.name = told->text(QAccessible::Name);
  // What is not shown never holds the keyboard: a closed combo box's list
  // moves its row as a letter is typed on the box, and its row was heard as
  // a second thing and stayed focused beside the box.
  if (const auto* shown = qobject_cast<const QWidget*>(now.holder.data());
      shown && !shown->isVisible())
    return false;
  QWindow* at = told->window();
  // None in a window a modal one keeps from the keyboard (the window under
  // the welcome sheet, which the window manager may activate on the way).
  if (blockedByModal(at)) return false;
  if (at && at->type() != Qt::Popup && at != keyboardWindow()) {
    // Told once the window has the keyboard.
    windows().held = now;
    windows().heldIn = at;
    return false;
  }
  windows().held = {};
  tellAtEndOfTurn(now, QAccessible::uniqueId(told), at && at->type() == Qt::Popup);
  return false;
}

}  // namespace

void afterDueFocus(std::function<void()> then) {
  if (!due().queued) return then();
  // Behind the gate's own call, so it runs after the focus is told.
  afterPostedWork(std::move(then));
}

void gate(QAccessibleEvent* event) {
  if (passes(event)) pass(event);
}

void send(QAccessibleEvent* event, bool qtSends) {
  if (QAccessible::isActive()) {
    if (!qtSends) QAccessible::updateAccessibility(event);
    return;
  }
  if (listeningAsReader()) {
    gate(event);
    return;
  }
  if (eventObserver()) eventObserver()(event);
}

}  // namespace detail

using namespace detail;

void setEventObserver(std::function<void(QAccessibleEvent*)> observer) {
  eventObserver() = std::move(observer);
}

void tell(QAccessibleEvent* event) {
  if (QAccessible::isActive())
    QAccessible::updateAccessibility(event);
  else if (listeningAsReader())
    gate(event);
}

void listenAsReader(bool listening) {
  installInterfaces();
  listeningAsReader() = listening;
  if (!listening) lastFocused() = {};
}

bool readerListens() { return QAccessible::isActive() || listeningAsReader(); }

}  // namespace tamsel::app::a11y
