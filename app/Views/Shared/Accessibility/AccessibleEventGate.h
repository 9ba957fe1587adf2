#pragma once

// The one gate every accessibility event the app tells passes through, and
// the observer a test listens with.

#include <QAccessible>
#include <functional>

class QAccessibleEvent;

namespace tamsel::app::a11y {

// What the app itself tells assistive tools (statuses, a renamed row) is
// also handed to `observer` while one is set: Qt passes events on only
// while a screen reader listens, and a test listens here.
void setEventObserver(std::function<void(QAccessibleEvent*)> observer);

// Tells assistive tools `event` through the one gate every event passes
// (a focus told once, as the part focused within its object).
void tell(QAccessibleEvent* event);
// Whether a reader listens, or a test listens as one would: the app then
// tells what it tells a reader, through the gate, to the observer.
bool readerListens();
void listenAsReader(bool listening);

}  // namespace tamsel::app::a11y
