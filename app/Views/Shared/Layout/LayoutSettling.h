#pragma once

// Layouts settle before a window paints. A widget whose content grows asks
// its parent for room by a request posted for the next pass of the event
// loop, and that parent asks its own the same way: a change deep in nested
// layouts (a card added to a scrolled dashboard) takes a pass per level to
// reach the scroll area that makes room. A paint between two passes showed
// the content squeezed into the old room, a heatmap's weekdays drawn below
// its grid, for a frame.

namespace tamsel::app {

// Delivers the layouts' posted requests, pass after pass, until a pass
// delivers none; bounded, so layouts that keep asking still end.
void settleLayouts();

// Lets every window's layouts settle (as `settleLayouts`) before it paints.
// Installed once for the whole application; later calls do nothing.
void settleLayoutsBeforePainting();

}  // namespace tamsel::app
