#pragma once

// What assistive tools are told while a test runs, as the bridge to a
// screen reader is told it.

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QList>
#include <QMetaEnum>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "Views/Shared/Accessibility/Accessibility.h"
#include "Views/Shared/Accessibility/AccessibleEventGate.h"

namespace tamsel::app::testing {

// The events the app tells assistive tools while it lives: the type, and for
// the ones a reader speaks of, who and what. Qt passes events on only while
// a screen reader listens; `listening` has the app tell what it tells one,
// and each widget taking the keyboard told as Qt tells it (a focus event
// for the widget), all through the app's one gate, so focus moves are heard
// as a reader hears them.
class HeardEvents {
 public:
  struct Event {
    QAccessible::Event type;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    // Gone with its object, as a dialog's controls go when it closes.
    QPointer<QObject> object;
    // Whether the window of the object told of was active then.
    bool windowActive = false;
    // The interface told of, by its id: a row's goes with its row.
    QAccessible::Id id = 0;

    // Whether what was told of is still there to be read, and named as
    // it was told: a reader asks after the event, not with it.
    bool alive() const {
      QAccessibleInterface* i = id ? QAccessible::accessibleInterface(id) : nullptr;
      return i && i->isValid() && i->text(QAccessible::Name) == name;
    }
  };

  explicit HeardEvents(bool listening = false) : listening_(listening) {
    current() = this;
    a11y::installInterfaces();
    a11y::setEventObserver(&record);
    if (listening_) {
      a11y::listenAsReader(true);
      qApp->installEventFilter(&focusTold_);
    }
  }
  ~HeardEvents() {
    if (listening_) {
      qApp->removeEventFilter(&focusTold_);
      a11y::listenAsReader(false);
    }
    a11y::setEventObserver({});
    current() = nullptr;
  }
  HeardEvents(const HeardEvents&) = delete;
  HeardEvents& operator=(const HeardEvents&) = delete;

  QList<Event> events;

  // The statuses said, as "polite: text" or "assertive: text".
  QStringList announcements() const {
    QStringList said;
    for (const Event& e : events)
      if (e.type == QAccessible::ObjectShow &&
          (e.role == QAccessible::Notification || e.role == QAccessible::AlertMessage))
        said << (e.role == QAccessible::AlertMessage ? QStringLiteral("assertive: ")
                                                     : QStringLiteral("polite: ")) +
                    e.name;
    return said;
  }
  // Where the focus was heard to move, as "Role name".
  QStringList focusMoves() const {
    QStringList moves;
    for (const Event& e : events)
      if (e.type == QAccessible::Focus)
        moves << QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(e.role)) +
                     u' ' + e.name;
    return moves;
  }

 private:
  static HeardEvents*& current() {
    static HeardEvents* heard = nullptr;
    return heard;
  }
  static void record(QAccessibleEvent* event) {
    HeardEvents* self = current();
    if (!self) return;
    Event heard{event->type(), QAccessible::NoRole, {}, nullptr};
    const bool spoken = event->type() == QAccessible::Focus ||
                        event->type() == QAccessible::NameChanged ||
                        event->type() == QAccessible::DescriptionChanged ||
                        event->type() == QAccessible::ObjectShow;
    if (QAccessibleInterface* i = spoken ? event->accessibleInterface() : nullptr) {
      if (i->isValid()) {
        heard.role = i->role();
        heard.id = QAccessible::uniqueId(i);
        heard.name = i->text(QAccessible::Name);
        heard.object = i->object() ? i->object() : (i->parent() ? i->parent()->object() : nullptr);
        if (heard.object && heard.object->isWidgetType())
          heard.windowActive = static_cast<QWidget*>(heard.object.data())->isActiveWindow();
      } else {
        heard.name = QStringLiteral("(gone)");
      }
    }
    self->events.append(heard);
  }

  // Qt's focus event as QWidget::setFocus sends it; menus tell their own.
  class FocusTold final : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::FocusIn && watched->isWidgetType() &&
          !watched->inherits("QMenu") && !watched->inherits("QMenuBar")) {
        QAccessibleEvent focus(watched, QAccessible::Focus);
        a11y::tell(&focus);
      }
      return false;
    }
  };

  bool listening_;
  FocusTold focusTold_;
};

}  // namespace tamsel::app::testing
