#pragma once

// A multi-line field of prose (a note, a project's context) that Tab leaves,
// as a field of a KDE form does: Tab and Shift+Tab move the keyboard on and
// back, and so do Ctrl+Tab and Ctrl+Shift+Tab, where an editor of code would
// type the Tab. A tab character still comes in by pasting.

class QPlainTextEdit;

namespace tamsel::app {

void tabLeavesField(QPlainTextEdit* field);

}  // namespace tamsel::app
