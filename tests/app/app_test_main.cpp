// The app tests run inside one QApplication, as the app does: widgets, the
// clipboard, icons and queued work all need it. Without a display the
// offscreen platform stands in.

#include <gtest/gtest.h>

#include <QApplication>

#include "Platform/Qt/SymbolIcons.h"
#include "Views/Shared/Style/FocusMarkStyle.h"
#include "Views/Shared/Layout/LayoutSettling.h"
#include "Views/Shared/Style/ViewStyle.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Changes show at once; the tests of the motion itself turn it on.
  qputenv("TAMSEL_REDUCE_MOTION", "1");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // As the app does at start, so views and screenshots show the same icons.
  tamsel::app::platform::useFallbackIconTheme();
  tamsel::app::style::useReadableFocusMarks();
  tamsel::app::style::keepFaintTextReadable();
  tamsel::app::settleLayoutsBeforePainting();
  return RUN_ALL_TESTS();
}
