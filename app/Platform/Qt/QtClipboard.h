#pragma once

// The desktop clipboard (QClipboard).

#include "Platform/Clipboard.h"

namespace tamsel::app::platform {

class QtClipboard final : public Clipboard {
 public:
  void setText(const QString& text) override;
};

}  // namespace tamsel::app::platform
