#pragma once

#include <functional>

// What the accessibility files share among themselves and with no one else:
// the event gate's state, the marks a widget carries for the interface
// factory, and the helpers the interfaces and the keyboard rules both use.

#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QWindow>

class QObject;
class QWidget;

namespace tamsel::app::a11y::detail {

// The object a focus event tells of, as who holds it and which of its parts
// (-1 for the object itself), with the name it was told by.
struct Focused {
  QPointer<QObject> holder;
  int part = -1;
  QString name;
  // The interface told of, once told: a list's row keeps its interface as
  // it moves (a row pinned from its menu goes to the top), and was told
  // again from its new place in the same words.
  QAccessible::Id told = 0;
  bool operator==(const Focused& other) const {
    return holder && holder == other.holder && name == other.name &&
           (part == other.part || (told != 0 && told == other.told));
  }
};

// The focus last told; a focus like it is not told again.
Focused& lastFocused();

// Where the windows stand for a reader: the one whose focus it was last
// told, and a focus told in a window that did not have the keyboard yet (a
// row taking it back as its menu closes, before the window is active again).
struct Windows {
  QPointer<QWindow> toldActive;
  Focused held;
  QPointer<QWindow> heldIn;
};

Windows& windows();

// The window a popup (a menu, an open list) opened from, or `window` itself:
// a popup is part of that window for a reader. The window system tells the
// keyboard going to a popup and back as it gets round to it, on a busy
// machine after the popup has closed, and a focus told in between was held
// for a window that was never away, or told again as it "came back".
QWindow* ownerWindow(QWindow* window);

// The window that has the keyboard as a reader knows it: the focus window,
// or the one its popup opened from.
QWindow* keyboardWindow();

// Whether a modal window keeps `window` from the keyboard: the one it opened
// over, or every other window for one modal to the whole app. A window over
// the modal one (its own dialog, a popup) is not kept.
bool blockedByModal(const QWindow* window);

// The update handler every event for assistive tools passes through.
void gate(QAccessibleEvent* event);

// Runs `then` once the focus the gate holds for the end of this turn is
// told (at once when none is due), so what an action says follows the move
// it made.
void afterDueFocus(std::function<void()> then);

// An event of the app's own: to Qt unless Qt sends it itself (`qtSends`, a
// widget shown), and through the gate to the observer; with no reader
// listening Qt sends nothing, and the observer has it here.
void send(QAccessibleEvent* event, bool qtSends = false);

// The marks the factory reads to choose a widget's interface.
inline constexpr const char* pageTabProperty = "tamselPageTab";
inline constexpr const char* choiceItemProperty = "tamselChoiceItem";
inline constexpr const char* choiceGroupProperty = "tamselChoiceGroup";
inline constexpr const char* rowProperty = "tamselListRow";
inline constexpr const char* rowListProperty = "tamselRowList";

// Makes the interfaces of the app's own widgets; Qt's for the rest.
QAccessibleInterface* factory(const QString& className, QObject* object);

// The interface of the window's spoken status, or none for another object.
QAccessibleInterface* announcementInterface(QObject* object);

// The filter that keeps the keyboard in sight and hands it back as windows
// come and go, made once for the application.
QObject* makeKeyboardFollows(QObject* parent);

// `name` ended by its place in a list of `count`, "2 of 5".
QString withPlace(const QString& name, int place, int count);
QString withoutMnemonic(QString text);

// Forgets an interface made before the widget was marked: it keeps the role
// it was made with, and the next one asked for is made anew.
void forgetInterface(QWidget* widget);

}  // namespace tamsel::app::a11y::detail
