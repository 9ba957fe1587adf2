#pragma once

// Return and Enter press the focused button, as Space does. Qt lets only a
// dialog's default buttons take Return: elsewhere the key goes nowhere, and
// in a sheet whose buttons are not default (so Return in its list does not
// set one off) it goes nowhere either.

class QAbstractButton;

namespace tamsel::app {

void returnPresses(QAbstractButton* button);

}  // namespace tamsel::app
