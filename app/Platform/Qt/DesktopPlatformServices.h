#pragma once

// The desktop's platform services for one window: dialogs and alerts are
// modal over `window`.

#include <QWidget>

#include "Platform/PlatformServices.h"

namespace tamsel::app::platform {

PlatformServices desktopPlatformServices(QWidget* window);

}  // namespace tamsel::app::platform
