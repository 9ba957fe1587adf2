#pragma once

// The system clipboard as the views use it: every copy replaces whatever the
// clipboard held with one plain text.

#include <QString>

namespace tamsel::app::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // Clears the clipboard, then puts `text` on it as plain text. Whether the
  // system accepted it is not reported: no caller acts on it.
  virtual void setText(const QString& text) = 0;
};

}  // namespace tamsel::app::platform
