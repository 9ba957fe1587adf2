#pragma once

// Modal alerts: a title, a message and a row of buttons. Titles and messages
// may carry outside text (release notes, error descriptions), so they are
// always shown as plain text, never as markup.

#include <QString>
#include <QStringList>

namespace tamsel::app::platform {

class Alert {
 public:
  virtual ~Alert() = default;

  // Shows the alert and waits until the user closes it. `buttons` are the
  // button titles in order, the first being the default; an empty list shows
  // one "Close" button. Returns the index of the button taken, or -1 when the
  // alert was closed some other way.
  virtual int show(const QString& title, const QString& message, const QStringList& buttons) = 0;
};

}  // namespace tamsel::app::platform
