#include "App/QuitSignals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QSignalSpy>
#include <cstdio>

namespace tamsel::app {
namespace {

// The first signal asks for the quit, on the object's thread, and ends nothing.
TEST(QuitSignals, TheFirstSignalAsksForTheQuit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool exited = false;
    QuitSignals quitSignals([&] { exited = true; });
    QSignalSpy asked(&quitSignals, &QuitSignals::quitRequested);
    ASSERT_EQ(::raise(signal), 0);
    ASSERT_TRUE(asked.wait(5000));
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(exited);
  }
}

// A second signal ends the process even while its own thread waits for
// something that never ends (work that does not stop): what is pending is
// written first, and the status is 0.
TEST(QuitSignals, ASecondSignalEndsTheAppAtOnceAfterTheWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        QuitSignals quitSignals([] { std::fputs("pending changes written\n", stderr); });
        ::raise(SIGTERM);
        ::raise(SIGINT);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "pending changes written");
}

}  // namespace
}  // namespace tamsel::app
