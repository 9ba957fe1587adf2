#pragma once

// The platform services of one window, handed to each of its views. The
// window owns them; a view keeps the pointers it was given.

#include <memory>

#include "Platform/Alert.h"
#include "Platform/Clipboard.h"
#include "Platform/FileDialog.h"
#include "Platform/Workspace.h"

namespace tamsel::app::platform {

struct PlatformServices {
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<Alert> alert;
  std::shared_ptr<FileDialog> fileDialog;
  std::shared_ptr<Workspace> workspace;
};

}  // namespace tamsel::app::platform
