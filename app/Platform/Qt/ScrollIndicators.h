#pragma once

// Scrolling areas that show no scroll bars (the insights dashboard, the
// sidebar's projects list): they still scroll by wheel, touchpad and keys.

class QAbstractScrollArea;

namespace tamsel::app::platform {

// With `hidden` true neither scroll bar of `scrollArea` is ever shown; with
// false each shows when the content overflows. A null area is ignored.
void macOSScrollIndicatorsHidden(QAbstractScrollArea* scrollArea, bool hidden);

}  // namespace tamsel::app::platform
