#pragma once

// The main window's columns shown on a real X server with a window manager,
// over a history a few projects long, with keys sent to whatever holds the
// focus as the window system hands them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QStringList>
#include <QTest>
#include <memory>

#include "Views/Main/ContentViewWidget.h"
#include "Views/Main/content_view_test_support.h"
#include "on_display.h"

namespace tamsel::app::testing {

// Long project paths, one of them Chinese, as a user's are.
inline const QStringList& longProjectPaths() {
  static const QStringList paths = {
      QStringLiteral("/home/ada/src/payments-service"),
      QStringLiteral("/home/ada/项目/一个名字特别长的单体仓库/apps/web"),
      QStringLiteral("/home/ada/src/tamsel-labs-monorepo/packages/indexer-with-a-long-name"),
  };
  return paths;
}

class ContentViewOnDisplayTest : public ContentViewTest {
 protected:
  // Shows `history` in English with the first project's first session
  // selected, in a focused window of `size`; false (the test skipped) where
  // there is no X server.
  bool showOnDisplay(const QList<AgentSession>& history, QSize size) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
    setPreference(PreferenceKeys::hasCompletedOnboarding, true);
    setPreference(PreferenceKeys::appLanguage, QStringLiteral("english"));
    restoreSelection(longProjectPaths()[0], QStringLiteral("codex:p0s0"));
    load(history);
    widget_ = std::make_unique<ContentViewWidget>(window(), clock);
    widget_->resize(size);
    return true;
  }

  ContentViewWidget& widget() { return *widget_; }

  // Runs what the executor holds, the queued redraws and deletions, until
  // nothing is left.
  void settle() {
    for (int turn = 0; turn < 8; ++turn) {
      executor.runAll();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
      if (executor.pendingCount() == 0) break;
    }
    // What those events posted in turn (a layout's request, a deferred focus).
    QCoreApplication::processEvents();
  }

  // A key to whatever holds the keyboard now.
  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "nothing holds the keyboard";
    QTest::keyClick(focused, key, modifiers);
    settle();
  }

  std::unique_ptr<ContentViewWidget> widget_;
};

}  // namespace tamsel::app::testing
