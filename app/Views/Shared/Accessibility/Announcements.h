#pragma once

// What the app says to assistive tools without moving the focus: statuses
// told once as they appear or change.

#include <QString>
#include <optional>

class QWidget;

namespace tamsel::app::a11y {

// Says `text` to assistive tools as a status, without moving the focus: a
// polite one waits for the reader to finish, an assertive one (a refused
// save) interrupts. `from` is any widget of the window it concerns.
enum class Urgency { polite, assertive };
void announce(QWidget* from, const QString& text, Urgency urgency = Urgency::polite);

// A status line that shows after an action (a "copied" mark, an export's
// result): its text is said once as it appears or changes, not again while
// it stays; none means it is hidden.
// A status still shown across a change of the app's language is the same
// status in new words, and is not said again.
class StatusVoice {
 public:
  void show(QWidget* from, const std::optional<QString>& text, Urgency urgency = Urgency::polite);

 private:
  std::optional<QString> said_;
  QString language_;
};

}  // namespace tamsel::app::a11y
