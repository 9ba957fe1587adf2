/*
 * Builds one window's set of services. The alert and the file dialog take `window` as their
 * parent, while the clipboard and the workspace are made without it.
 */
#include "Platform/Qt/DesktopPlatformServices.h"

#include "Platform/Qt/QtAlert.h"
#include "Platform/Qt/QtClipboard.h"
#include "Platform/Qt/QtFileDialog.h"
#include "Platform/Qt/QtWorkspace.h"

namespace tamsel::app::platform {

PlatformServices desktopPlatformServices(QWidget* window) {
  return {std::make_shared<QtClipboard>(), std::make_shared<QtAlert>(window),
          std::make_shared<QtFileDialog>(window), std::make_shared<QtWorkspace>()};
}

}  // namespace tamsel::app::platform
