#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QSignalSpy>
#include <cstdio>

#include "App/QuitSignals.h"

namespace tamsel::app {
namespace {

// The first signal asks for the quit, on the object's thread, and ends nothing.
TEST(QuitSignals, TheFirstSignalAsksForTheQuit) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool exited = false;
    QuitSignals quitSignals([&] {
      exited = true;
      return 0;
    });
    QSignalSpy asked(&quitSignals, &QuitSignals::quitRequested);
    ASSERT_EQ(::raise(signal), 0);
    ASSERT_TRUE(asked.wait(5000));
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(exited);
  }
}

// A second signal ends the process even while its own thread waits for
// something that never ends (work that does not stop): what is pending is
// written first, and the status is the write's.
TEST(QuitSignals, ASecondSignalEndsTheAppAtOnceAfterTheWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int status : {0, 1}) {
    EXPECT_EXIT(
        {
          QuitSignals quitSignals([status] {
            std::fputs("pending changes written\n", stderr);
            return status;
          });
          ::raise(SIGTERM);
          ::raise(SIGINT);
          for (;;) ::pause();
        },
        ::testing::ExitedWithCode(status), "pending changes written");
  }
}

}  // namespace
}  // namespace tamsel::app
