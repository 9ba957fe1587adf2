/*
 * Tests the services that report where agent histories live and how the index stands, all against
 * a fake core and fake probes. StoredLocations writes custom locations into the standard
 * preferences for one scope. From them the helpers build three things: the core's tab-and-newline
 * payload, the probe's argument list and one placeholder status per location. The in-process
 * service asks the fake core and turns to its fallback only when a reply is unusable. The probe
 * service runs an executable that a locator finds, and it uses its fallback only when no probe is
 * found. The last test chains core, probe and preview services.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <memory>

#include "Generated/fake_core.h"
#include "Models/CustomHistorySource.h"
#include "Services/SourceStatusServices.h"
#include "Services/counting_services.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {
namespace source_status_services_test {

using testing::CoreApi;
using testing::CountingSourceStatusService;
using testing::kFallbackMarker;
using testing::ScopedFakeCore;

// Builds expected paths from the temporary home through the path's narrow string form.
QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Stores `sources` as the custom locations for the scope.
class StoredLocations {
 public:
  // Each location gets a fresh UUID, and saving replaces the whole stored list, so only these
  // sources are present while the object lives.
  explicit StoredLocations(const QList<std::pair<CodeAgent, QString>>& sources) {
    QList<CustomHistorySource> list;
    for (const auto& [agent, path] : sources) list.append({QUuid::createUuid(), agent, path});
    CustomHistorySourceStore::save(list, *Preferences::standard());
  }
  // Saving an empty list on destruction keeps custom locations from leaking into later cases and
  // tests.
  ~StoredLocations() { CustomHistorySourceStore::save({}, *Preferences::standard()); }
};

// For each case the payload has one "agent<TAB>path" line per usable location, joined by newlines.
// A leading "~" expands against the home, so "~/pi-logs" becomes home + "/pi-logs", and
// "/nowhere/oc" is kept as written.
TEST(CustomSources, EachLevelGetsTheStoredLocationsInItsOwnForm) {
  tamsel::testing::TempHome home;
  const QString h = text(home.path());
  // Creating pi-logs makes the first case's custom status report exists = true. "~" alone names
  // the home itself, which also exists, while /nowhere/oc does not.
  home.mkdir("pi-logs");
  const struct {
    const char* name;
    QList<std::pair<CodeAgent, QString>> stored;
    QString payload;
    QStringList arguments;
    QStringList statusNames;
    QList<bool> exists;
  } cases[] = {
      {"none", {}, u""_qs, {}, {}, {}},
      {"a Pi Agent folder under home",
       {{CodeAgent::piAgent, u"~/pi-logs"_qs}},
       u"piAgent\t"_qs + h + u"/pi-logs"_qs,
       {u"--source"_qs, u"piAgent"_qs, h + u"/pi-logs"_qs},
       {u"Pi Agent Custom"_qs},
       {true}},
      {"two, in stored order",
       {{CodeAgent::openCode, u"/nowhere/oc"_qs}, {CodeAgent::claudeCode, u"~"_qs}},
       u"openCode\t/nowhere/oc\nclaude\t"_qs + h,
       {u"--source"_qs, u"openCode"_qs, u"/nowhere/oc"_qs, u"--source"_qs, u"claude"_qs, h},
       {u"OpenCode Custom"_qs, u"Claude Code Custom"_qs},
       {false, true}},
      // A line break in a path would make the core read another line; the
      // probe takes each argument whole.
      {"paths with line breaks are kept from the payload only",
       {{CodeAgent::amp, u"/a\nb"_qs},
        {CodeAgent::cursor, u"/c\rd"_qs},
        {CodeAgent::factory, u"/f"_qs}},
       u"factory\t/f"_qs,
       {u"--source"_qs, u"amp"_qs, u"/a\nb"_qs, u"--source"_qs, u"cursor"_qs, u"/c\rd"_qs,
        u"--source"_qs, u"factory"_qs, u"/f"_qs},
       {u"Amp Custom"_qs, u"Cursor Custom"_qs, u"Factory Custom"_qs},
       {false, false, false}},
      {"a path with NUL is left out of payload and arguments",
       {{CodeAgent::codex, u"/x\0y"_qs}, {CodeAgent::codex, u"/z"_qs}},
       u"codex\t/z"_qs,
       {u"--source"_qs, u"codex"_qs, u"/z"_qs},
       {u"Codex Custom"_qs, u"Codex Custom"_qs},
       {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoredLocations stored(c.stored);
    EXPECT_EQ(customSourcePayload(), c.payload);
    EXPECT_EQ(customSourceArguments(), c.arguments);
    // There is one status per stored location in stored order, including locations left out of the
    // payload, with no fingerprint or modification time yet.
    const QList<SourceStatus> statuses = customSourceStatuses();
    ASSERT_EQ(statuses.size(), c.statusNames.size());
    for (qsizetype i = 0; i < statuses.size(); ++i) {
      EXPECT_EQ(statuses[i].name, c.statusNames[i]);
      // Indexing c.stored works because the statuses keep the stored count and order.
      EXPECT_EQ(statuses[i].agent, c.stored[i].first);
      EXPECT_EQ(statuses[i].exists, c.exists[i]);
      EXPECT_EQ(statuses[i].fingerprint, std::nullopt);
      EXPECT_EQ(statuses[i].lastModifiedAt, std::nullopt);
    }
  }
}

// These are minimal valid replies, one source record and one index status. Later tests reuse them
// as probe output.
constexpr char kOneSource[] = R"([{"agent":"amp","name":"Amp","path":"/h/amp","exists":true}])";
constexpr char kIndexStatus[] =
    R"({"path":"/h/index.sqlite","sessionCount":1,"messageCount":2,"agents":[]})";

// A usable answer is returned as is, and an empty array gives zero statuses without the fallback.
// JSON of the wrong shape, a non-zero status code, an error object or a missing reply all send the
// call to the fallback. The fallback's results carry kFallbackMarker as their path.
TEST(InProcessSourceStatusService, AsksTheFallbackOnlyForUnusableAnswers) {
  const struct {
    const char* name;
    CoreApi api;
    std::optional<std::string> reply;
    // A non-zero code marks the core call as failed, as in the panic case with 2, even when the
    // reply text itself is valid.
    std::int8_t statusCode;
    QString expectedPath;  // of the first status, or of the index
    int expectedCount;     // statuses; -1 for the index status
    QStringList fallbackCalls;
  } cases[] = {
      {"sources", CoreApi::loadCurrentSourceSnapshotsJson, kOneSource, 0, u"/h/amp"_qs, 1, {}},
      {"no sources", CoreApi::loadCurrentSourceSnapshotsJson, "[]", 0, {}, 0, {}},
      {"sources of the wrong shape",
       CoreApi::loadCurrentSourceSnapshotsJson,
       "{}",
       0,
       kFallbackMarker,
       1,
       {u"loadSourceStatuses()"_qs}},
      {"sources call that panicked",
       CoreApi::loadCurrentSourceSnapshotsJson,
       kOneSource,
       2,
       kFallbackMarker,
       1,
       {u"loadSourceStatuses()"_qs}},
      {"index status",
       CoreApi::loadIndexStatusJson,
       kIndexStatus,
       0,
       u"/h/index.sqlite"_qs,
       -1,
       {}},
      {"index error object",
       CoreApi::loadIndexStatusJson,
       R"({"error":"unable to open"})",
       0,
       kFallbackMarker,
       -1,
       {u"loadIndexStatus()"_qs}},
      {"index reply without data",
       CoreApi::loadIndexStatusJson,
       std::nullopt,
       0,
       kFallbackMarker,
       -1,
       {u"loadIndexStatus()"_qs}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFakeCore core;
    // Only the API under test gets a canned reply.
    core->replies[c.api] = testing::FakeCoreReply{c.reply, c.statusCode, "panic", 0};
    auto fallback = std::make_shared<CountingSourceStatusService>();
    const InProcessSourceStatusService service(fallback);
    // An expectedCount of -1 routes the case to the index call instead of the sources call.
    if (c.expectedCount >= 0) {
      const auto statuses = service.loadSourceStatuses();
      ASSERT_TRUE(statuses);
      ASSERT_EQ(statuses->size(), c.expectedCount);
      if (c.expectedCount > 0) {
        EXPECT_EQ(statuses->at(0).path, c.expectedPath);
      }
    } else {
      const auto status = service.loadIndexStatus();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->path, c.expectedPath);
    }
    EXPECT_EQ(fallback->calls, c.fallbackCalls);
    // The core is called exactly once even when the fallback answers, so a failed call is not
    // retried.
    EXPECT_EQ(core->callCount(c.api), 1);
    // Every buffer the core returned must be released exactly once, on the fallback paths too.
    EXPECT_TRUE(core->everyBufferFreedOnce());
  }
}

// The sources call passes the custom-source payload as its only text, here "amp\t/a". The index
// call passes no texts at all.
TEST(InProcessSourceStatusService, PassesThePayloadForSourcesAndNothingForTheIndex) {
  const StoredLocations stored({{CodeAgent::amp, u"/a"_qs}});
  ScopedFakeCore core;
  const InProcessSourceStatusService service(std::make_shared<CountingSourceStatusService>());
  (void)service.loadSourceStatuses();
  (void)service.loadIndexStatus();
  EXPECT_EQ(core->calls[CoreApi::loadCurrentSourceSnapshotsJson].at(0).texts,
            std::vector<std::string>{"amp\t/a"});
  EXPECT_TRUE(core->calls[CoreApi::loadIndexStatusJson].at(0).texts.empty());
}

// For every agent value, the reply entry whose path matches a stored location is described as
// Custom, even with a trailing slash ("/added/place/" against "/added/place") and a name that does
// not say custom. The other entry stays Default.
TEST(InProcessSourceStatusService, ALocationTheUserAddedReadsAsCustomWhateverItsAgent) {
  for (const auto& [agent, raw] : EnumRawValues<CodeAgent>::cases) {
    SCOPED_TRACE(raw.toString().toStdString());
    const StoredLocations stored({{agent, u"/added/place"_qs}});
    ScopedFakeCore core;
    const std::string slug = raw.toString().toStdString();
    const std::string reply = "[{\"agent\":\"" + slug + "\",\"name\":\"x\",\"path\":\"/h/default\",\"exists\":true}," +
                              "{\"agent\":\"" + slug + "\",\"name\":\"x\",\"path\":\"/added/place/\",\"exists\":true}]";
    core->replies[CoreApi::loadCurrentSourceSnapshotsJson] = testing::FakeCoreReply{reply, 0, "", 0};
    const auto statuses =
        InProcessSourceStatusService(std::make_shared<CountingSourceStatusService>())
            .loadSourceStatuses();
    ASSERT_TRUE(statuses);
    ASSERT_EQ(statuses->size(), 2);
    EXPECT_EQ(statuses->at(0).sourceKindDescription(), u"Default"_qs);
    EXPECT_EQ(statuses->at(1).sourceKindDescription(), u"Custom"_qs);
  }
}

// When the core reports an error and the fallback fails too, the caller gets the fallback's error
// "second", not the core's "first".
TEST(InProcessSourceStatusService, FallbackErrorReachesTheCaller) {
  ScopedFakeCore core;
  core->replies[CoreApi::loadIndexStatusJson].text = R"({"error":"first"})";
  auto fallback = std::make_shared<CountingSourceStatusService>();
  fallback->failWith = SourceStatusServiceError{u"second"_qs}.toServiceError();
  const auto status = InProcessSourceStatusService(fallback).loadIndexStatus();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().description, u"second"_qs);
}

// A stand-in probe: a shell script that records its arguments, prints
// `out`, writes `err` to standard error and exits with `status`.
class FakeProbe {
 public:
  // The script writes each argument on its own line to dir_/args and prints `out` inside single
  // quotes, so `out` must not contain a single quote. `err` is used as a printf format, so escapes
  // such as \n in it become real characters.
  FakeProbe(const std::string& out, const std::string& err, int status) {
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                               (dir_.path() / "args").string() + "'\nprintf '%s' '" + out +
                               "'\nprintf '" + err + "' >&2\nexit " + std::to_string(status) + "\n";
    path_ = dir_.write("tamsel_probe", script);
    ::chmod(path_.c_str(), 0755);
  }
  // The locator always reports the script's path, so the service treats the probe as found.
  ProbeLocator locator() const {
    return [p = text(path_)] { return std::optional<QString>(p); };
  }
  // "<not run>" marks a probe that never wrote its args file. Splitting on newlines and skipping
  // empty parts means empty arguments and arguments containing line breaks do not read back
  // faithfully.
  QStringList arguments() const {
    QFile file(text(dir_.path() / "args"));
    if (!file.open(QIODevice::ReadOnly)) return {u"<not run>"_qs};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Removing the execute bits leaves the file present but not launchable.
  void makeUnexecutable() const { ::chmod(path_.c_str(), 0644); }

 private:
  tamsel::testing::TempDir dir_;
  std::filesystem::path path_;
};

// Sources mode passes "--json --source-snapshots" followed by one "--source agent path" triple per
// custom location, in stored order. Index mode starts with "--json --index-status" and then the
// sources, of which only the first flag is checked.
TEST(ProbeSourceStatusService, RunsTheProbeWithTheModeAndCustomSources) {
  const StoredLocations stored({{CodeAgent::cursor, u"/c"_qs}, {CodeAgent::amp, u"/a"_qs}});
  // The statuses come from the probe's output, kOneSource with one amp record, not from the custom
  // locations passed to it.
  FakeProbe probe(kOneSource, "", 0);
  auto fallback = std::make_shared<CountingSourceStatusService>();
  const ProbeSourceStatusService service(fallback, probe.locator());

  const auto statuses = service.loadSourceStatuses();
  ASSERT_TRUE(statuses) << statuses.error().description.toStdString();
  ASSERT_EQ(statuses->size(), 1);
  EXPECT_EQ(statuses->at(0).agent, CodeAgent::amp);
  EXPECT_EQ(probe.arguments(),
            (QStringList{u"--json"_qs, u"--source-snapshots"_qs, u"--source"_qs, u"cursor"_qs,
                         u"/c"_qs, u"--source"_qs, u"amp"_qs, u"/a"_qs}));

  FakeProbe indexProbe(kIndexStatus, "", 0);
  const auto status = ProbeSourceStatusService(fallback, indexProbe.locator()).loadIndexStatus();
  ASSERT_TRUE(status) << status.error().description.toStdString();
  EXPECT_EQ(status->path, u"/h/index.sqlite"_qs);
  EXPECT_EQ(indexProbe.arguments().mid(0, 3),
            (QStringList{u"--json"_qs, u"--index-status"_qs, u"--source"_qs}));
  // Two successful probe runs leave the fallback untouched.
  EXPECT_TRUE(fallback->calls.isEmpty());
}

// Once a probe is found, its failures reach the caller and the fallback is never asked. A non-zero
// exit gives readerFailed, with the standard error text as the description when there is one.
// Output that parses but lacks required members gives decodingFailed.
TEST(ProbeSourceStatusService, FailuresOfAFoundProbeGoToTheCaller) {
  const struct {
    const char* name;
    std::string out;
    std::string err;
    int status;
    bool indexStatus;
    ServiceError::Kind kind;
    QString description;
  } cases[] = {
      {"one word on standard error", "", "denied\\n", 1, false, ServiceError::Kind::readerFailed,
       u"denied"_qs},
      // The index status has its own label, but an empty reason still
      // describes itself as source discovery.
      {"nothing on standard error", "", "", 2, true, ServiceError::Kind::readerFailed,
       u"Source discovery failed"_qs},
      {"error text that is not UTF-8", "", "\\377\\376", 1, true, ServiceError::Kind::readerFailed,
       u"Index status failed"_qs},
      {"output that does not decode", "[{}]", "", 0, false, ServiceError::Kind::decodingFailed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProbe probe(c.out, c.err, c.status);
    auto fallback = std::make_shared<CountingSourceStatusService>();
    const ProbeSourceStatusService service(fallback, probe.locator());
    const ServiceError error =
        c.indexStatus ? service.loadIndexStatus().error() : service.loadSourceStatuses().error();
    EXPECT_EQ(error.kind, c.kind);
    // An empty expected description means the case does not check the description.
    if (!c.description.isEmpty()) {
      EXPECT_EQ(error.description, c.description);
    }
    EXPECT_TRUE(fallback->calls.isEmpty());
  }

  // A probe that is found but cannot be executed reports launchFailed rather than falling back.
  FakeProbe unexecutable("[]", "", 0);
  unexecutable.makeUnexecutable();
  const auto launch = ProbeSourceStatusService(std::make_shared<CountingSourceStatusService>(),
                                               unexecutable.locator())
                          .loadSourceStatuses();
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().kind, ServiceError::Kind::launchFailed);
}

// With no probe located, both calls go to the fallback, in call order.
TEST(ProbeSourceStatusService, WithoutAProbeTheFallbackAnswers) {
  auto fallback = std::make_shared<CountingSourceStatusService>();
  const ProbeSourceStatusService service(fallback, [] { return std::optional<QString>(); });
  EXPECT_EQ(service.loadSourceStatuses()->at(0).path, kFallbackMarker);
  EXPECT_EQ(service.loadIndexStatus()->path, kFallbackMarker);
  EXPECT_EQ(fallback->calls, (QStringList{u"loadSourceStatuses()"_qs, u"loadIndexStatus()"_qs}));
}

// The core returns errors and the probe service has no probe, so the preview service answers. It
// gives five sample statuses followed by the custom location, whose "~/missing" expands against
// the temporary home and does not exist.
TEST(SourceStatusChain, FailingCoreWithoutProbeShowsThePreview) {
  tamsel::testing::TempHome home;
  const StoredLocations stored({{CodeAgent::piAgent, u"~/missing"_qs}});
  ScopedFakeCore core;
  core->replies[CoreApi::loadCurrentSourceSnapshotsJson].text = R"({"error":"x"})";
  core->replies[CoreApi::loadIndexStatusJson].text = R"({"error":"x"})";
  const InProcessSourceStatusService chain(std::make_shared<ProbeSourceStatusService>(
      std::make_shared<PreviewSourceStatusService>(), [] { return std::optional<QString>(); }));

  // The first preview status must be modified no earlier than 121 seconds before the call. That
  // allows the preview's two minutes plus one second of slack.
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const auto statuses = chain.loadSourceStatuses();
  ASSERT_TRUE(statuses);
  ASSERT_EQ(statuses->size(), 6);
  EXPECT_EQ(statuses->at(0).name, u"Codex"_qs);
  EXPECT_EQ(statuses->at(1).isStale, true);
  EXPECT_EQ(statuses->at(2).lastModifiedAt, std::nullopt);
  // This sample path is fixed and does not depend on the temporary home.
  EXPECT_EQ(statuses->at(4).path, u"/Users/example/.pi/agent/sessions"_qs);
  EXPECT_GE(*statuses->at(0).lastModifiedAt, before.addSecs(-121));
  const SourceStatus& custom = statuses->at(5);
  EXPECT_EQ(custom.name, u"Pi Agent Custom"_qs);
  EXPECT_EQ(custom.path, text(home.path()) + u"/missing"_qs);
  EXPECT_FALSE(custom.exists);

  const auto index = chain.loadIndexStatus();
  ASSERT_TRUE(index);
  // The preview index has sample counts: 128 sessions, six agents and a single issue that points
  // at the index's own path.
  EXPECT_EQ(index->sessionCount, 128);
  EXPECT_EQ(index->agents.size(), 6);
  EXPECT_EQ(index->refreshStrategy, IndexRefreshStrategy::sourceLevel);
  ASSERT_EQ(index->issues.size(), 1);
  EXPECT_EQ(index->issues[0].path, index->path);
}

}  // namespace source_status_services_test
}  // namespace
}  // namespace tamsel::app
