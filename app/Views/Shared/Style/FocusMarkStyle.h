#pragma once

// The application's style: the platform's own, with every focus mark it
// draws (push and tool buttons, check boxes, the current row of a plain item
// view) replaced by the ring style::drawFocusRing paints. The style's own
// marks are a faint tint of the accent (Fusion's), about 1.2:1 on a light
// button and under 2:1 beside a dark one: this one stands 3:1 apart from
// the face or fill it is drawn on, in every scheme. A style sheet's button
// reaches it too, through the sheet's fallback to the application's style.

namespace tamsel::app::style {

// Installs it over the style the platform chose. Call once, after the
// QApplication exists and before the palette is mended.
void useReadableFocusMarks();

}  // namespace tamsel::app::style
