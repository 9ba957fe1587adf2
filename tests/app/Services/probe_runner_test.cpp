// The probe runner against a stand-in program: what it returns for each way
// a child can end, floods on both streams, launch failures, arguments passed
// without a shell, and runs in parallel that must not hold each other's pipes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "Services/ConversationServiceError.h"
#include "Services/ProbeConversationService.h"
#include "Services/ProbeRunner.h"
#include "app_test_support.h"
#include "persistent_index/index_file.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {
namespace probe_runner_test {

const QString kChild = QStringLiteral(TAMSEL_PROBE_RUNNER_CHILD);
const QString kLabel = QStringLiteral("History reader failed");

Expected<QByteArray, ProbeRunFailure> run(const QStringList& arguments,
                                          ProbePriority priority = ProbePriority::userInitiated,
                                          const QString& label = kLabel) {
  return runProbeData(kChild, arguments, label, priority);
}

TEST(ProbeRunner, ReturnsStandardOutputOrTheTrimmedErrorOfAFailedRun) {
  struct Case {
    const char* name;
    QStringList arguments;
    QString label;
    std::optional<QByteArray> output;  // the bytes of a successful run
    QString failureText;               // else the text of exitedWithFailure
  };
  const Case cases[] = {
      {"status 0 ignores standard error",
       {"write", "[1,2]", "warning: slow", "0"},
       kLabel,
       QByteArray("[1,2]"),
       {}},
      {"non-UTF-8 output is returned byte for byte",
       {"write", "\\xff\\x00\\x01\\xc3", "", "0"},
       kLabel,
       QByteArray("\xff\x00\x01\xc3", 4),
       {}},
      {"status 0 without output gives empty bytes",
       {"write", "", "", "0"},
       kLabel,
       QByteArray(),
       {}},
      {"status 1 error text trimmed",
       {"write", "partial", "  index is locked\n", "1"},
       kLabel,
       std::nullopt,
       "index is locked"},
      {"status 2 without error text", {"write", "", "", "2"}, kLabel, std::nullopt, ""},
      {"non-UTF-8 error text gives the trimmed label",
       {"write", "", "\\xff\\xfe oops", "1"},
       " Search failed\n",
       std::nullopt,
       "Search failed"},
      {"a signal is a failure", {"kill"}, kLabel, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto result = run(c.arguments, ProbePriority::userInitiated, c.label);
    if (c.output) {
      ASSERT_TRUE(result.hasValue()) << c.name;
      EXPECT_EQ(*result, *c.output) << c.name;
    } else {
      ASSERT_FALSE(result.hasValue()) << c.name;
      EXPECT_EQ(result.error(),
                (ProbeRunFailure{ProbeRunFailure::Kind::exitedWithFailure, c.failureText}))
          << c.name;
    }
  }
}

TEST(ProbeRunner, FailedRunsBecomeConversationServiceErrors) {
  const ServiceError empty = conversationServiceError(run({"write", "", "", "2"}).error());
  EXPECT_EQ(empty.kind, ServiceError::Kind::readerFailed);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.description, kLabel);

  const ServiceError said = conversationServiceError(run({"write", "", "bad flag\n", "2"}).error());
  EXPECT_EQ(said.description, "bad flag");

  const ServiceError launch = conversationServiceError(
      runProbeData("/nonexistent/tamsel_probe", {}, kLabel, ProbePriority::userInitiated).error());
  EXPECT_EQ(launch.kind, ServiceError::Kind::launchFailed);
  EXPECT_TRUE(launch.description.contains(launch.text));
}

TEST(ProbeRunner, DrainsMegabytesOnBothStreamsAtOnce) {
  for (ProbePriority priority : {ProbePriority::userInitiated, ProbePriority::utility}) {
    const auto result = run({"flood", "4"}, priority);
    ASSERT_TRUE(result.hasValue());
    QByteArray expected;
    for (long n = 0; expected.size() < 4 * 1024 * 1024; ++n)
      for (int i = 0; i < 1000; ++i) expected += QByteArray::number(n * 1000 + i) + '\n';
    EXPECT_EQ(result->size(), expected.size());
    EXPECT_TRUE(*result == expected);
  }
}

TEST(ProbeRunner, LaunchFailuresAreReportedAndNothingRuns) {
  tamsel::testing::TempDir home;
  const std::filesystem::path copy = home.path() / "tamsel_probe";
  std::filesystem::copy_file(kChild.toStdString(), copy);
  ::chmod(copy.c_str(), 0644);
  const QString relative = QDir::current().relativeFilePath(kChild);
  ASSERT_FALSE(QDir::isAbsolutePath(relative));

  for (const QString& path :
       {QString::fromStdString(copy.string()), QStringLiteral("/nonexistent/tamsel_probe"),
        relative, QStringLiteral("tamsel_probe_runner_child")}) {
    const auto result =
        runProbeData(path, {"write", "out", "", "0"}, kLabel, ProbePriority::userInitiated);
    ASSERT_FALSE(result.hasValue()) << path.toStdString();
    EXPECT_EQ(result.error().kind, ProbeRunFailure::Kind::launchFailed) << path.toStdString();
    EXPECT_FALSE(result.error().text.isEmpty()) << path.toStdString();
  }
}

TEST(ProbeRunner, PassesArgumentsUnchangedWithoutAShellAndKeepsTheEnvironment) {
  tamsel::testing::TempDir home;
  const std::filesystem::path argsFile = home.path() / "args.txt";
  tamsel::testing::ScopedEnv argsEnv("TAMSEL_FAKE_PROBE_ARGS", argsFile.string());
  const QStringList arguments{"--json", "a b", "$HOME", "'quoted'", "; echo hi", "*", "", "名前"};
  const auto result = run(arguments);
  ASSERT_TRUE(result.hasValue());
  QFile file(QString::fromStdString(argsFile.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), arguments.join(u'\n') + u'\n');
}

// An app started with --index-path hands the index to every probe it starts,
// byte for byte, ahead of what the probe is asked.
TEST(ProbeRunner, HandsTheGivenIndexToEveryRun) {
  tamsel::testing::TempDir home;
  const std::filesystem::path argsFile = home.path() / "args.txt";
  tamsel::testing::ScopedEnv argsEnv("TAMSEL_FAKE_PROBE_ARGS", argsFile.string());
  const std::string index = "/a folder/\xff名前 $HOME/index.sqlite";
  struct Restore {
    ~Restore() { persistent_index::use_given_index_path({}); }
  } restore;
  persistent_index::use_given_index_path(index);
  for (const QStringList& arguments :
       {QStringList{"--json", "--refresh-index"}, QStringList{"--sources"}}) {
    ASSERT_TRUE(run(arguments).hasValue());
    std::ifstream file(argsFile, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
    EXPECT_EQ(written,
              "--index-path\n" + index + "\n" + arguments.join(u'\n').toStdString() + "\n");
  }
}

bool waitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

// A run must end when its own child ends, even while children of other runs,
// started meanwhile from other threads, are still alive: those children must
// not inherit the run's pipes and hold them open. Many short runs race many
// long-lived ones, so one inheriting child would keep a short run waiting.
TEST(ProbeRunner, ParallelRunsDoNotHoldEachOthersPipes) {
  tamsel::testing::TempDir dir;
  const auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
  const std::filesystem::path release = dir.path() / "release";

  auto shortRuns = std::async(std::launch::async, [&] {
    int failures = 0;
    for (int i = 0; i < 100; ++i) {
      const auto result = run({"write", "x", "", "0"});
      if (!result || *result != "x") ++failures;
    }
    return failures;
  });
  std::vector<std::future<Expected<QByteArray, ProbeRunFailure>>> longRuns;
  for (int i = 0; i < 12; ++i) {
    const std::filesystem::path started = dir.path() / ("started-" + std::to_string(i));
    longRuns.push_back(std::async(std::launch::async, [&, started] {
      return run(QStringList{"gated", q(release), q(started)});
    }));
    ASSERT_TRUE(waitForFile(started));
  }

  // Generous: under a sanitizer on a busy machine the short runs take a
  // while, but an inherited pipe keeps one waiting until the release.
  const bool shortEnded =
      shortRuns.wait_for(std::chrono::seconds(300)) == std::future_status::ready;
  std::ofstream(release).put('\n');  // lets everything end either way
  ASSERT_TRUE(shortEnded) << "a short run waited for another run's child";
  EXPECT_EQ(shortRuns.get(), 0);
  for (auto& longRun : longRuns) {
    const auto result = longRun.get();
    ASSERT_TRUE(result.hasValue());
    EXPECT_EQ(*result, "done");
  }
}

TEST(ProbeRunner, ARaisedStopFlagKillsTheChild) {
  tamsel::testing::TempDir dir;
  const auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
  const std::filesystem::path release = dir.path() / "release";
  const std::filesystem::path started = dir.path() / "started";
  std::atomic<bool> stop = false;
  auto stopped = std::async(std::launch::async, [&] {
    return runProbeData(kChild, QStringList{"gated", q(release), q(started)}, kLabel,
                        ProbePriority::userInitiated, &stop);
  });
  ASSERT_TRUE(waitForFile(started));
  stop = true;
  const bool ended = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::ofstream(release).put('\n');  // lets the child end either way
  ASSERT_TRUE(ended) << "the stopped child was left running";
  const auto result = stopped.get();
  ASSERT_FALSE(result.hasValue());
  EXPECT_EQ(result.error().kind, ProbeRunFailure::Kind::exitedWithFailure);
}

// The test program lives in the build's bin/ folder beside the probe, as the
// app does.
TEST(ProbeRunner, LocatesTheProbeBesideTheApplication) {
  const auto probe = locateProbe();
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(QFileInfo(*probe).fileName(), "tamsel_probe");
  EXPECT_EQ(QFileInfo(*probe).absolutePath(), QCoreApplication::applicationDirPath());
}

}  // namespace probe_runner_test
}  // namespace
}  // namespace tamsel::app
