#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Platform/FakePlatform.h"
#include "Platform/Paths.h"
#include "Stores/store_test_support.h"
#include "Support/Formatting.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/Settings/SettingsController.h"
#include "sources/location_form.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;
using platform::FakeWorkspace;

class ScriptedSourceService final : public SourceStatusServing {
 public:
  std::function<ServiceResult<QList<SourceStatus>>()> sources = [] {
    return QList<SourceStatus>{};
  };
  std::function<ServiceResult<IndexStatus>()> index = [] { return IndexStatus{}; };

  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override { return sources(); }
  ServiceResult<IndexStatus> loadIndexStatus() const override { return index(); }
};

SourceStatus sourceNamed(const QString& name, const QString& path = QStringLiteral("/h")) {
  SourceStatus s;
  s.agent = CodeAgent::codex;
  s.name = name;
  s.path = path;
  s.exists = true;
  return s;
}

IndexStatus indexAt(const QString& path, qint64 sessions = 1) {
  IndexStatus s;
  s.path = path;
  s.sessionCount = sessions;
  return s;
}

CustomHistorySource location(CodeAgent agent, const QString& path) {
  return {QUuid::createUuid(), agent, path};
}

class SettingsControllerTest : public StoreTest {
 protected:
  QString path(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }

  // Runs one load to its end with the given answers.
  void loadWith(QList<SourceStatus> sources, IndexStatus index) {
    sourceService->sources = [sources] { return sources; };
    sourceService->index = [index] { return index; };
    controller.loadSources();
    executor.runAll();
  }

  QJsonArray storedLocations() const {
    return QJsonDocument::fromJson(
               preferences->string(PreferenceKeys::customHistorySources).value_or("").toUtf8())
        .array();
  }

  tamsel::testing::TempDir dir;
  ScratchPreferences preferences;
  std::shared_ptr<ScriptedSourceService> sourceService = std::make_shared<ScriptedSourceService>();
  platform::FakePlatformServices fakes;
  SettingsController controller{store,    sourceService, Preferences::standard(),
                                executor, clock,         fakes.services()};
};

TEST_F(SettingsControllerTest, FreshInstallShowsDefaultsAndInitialState) {
  EXPECT_EQ(controller.appLanguageRawValue(), "system");
  EXPECT_TRUE(controller.indexOnLaunch());
  EXPECT_TRUE(controller.autoRefreshIndex());
  EXPECT_TRUE(controller.showTokenStats());
  EXPECT_FALSE(controller.hasCompletedOnboarding());
  EXPECT_EQ(controller.ignoredSecurityFindingIDsRawValue(), "[]");
  EXPECT_EQ(controller.customSourcesRawValue(), "[]");
  EXPECT_EQ(controller.selectedCustomSourceAgent(), CodeAgent::claudeCode);
  EXPECT_FALSE(controller.indexStatus());
  EXPECT_FALSE(controller.isLoadingSources());
  // Reading a default writes nothing.
  EXPECT_FALSE(preferences->contains(PreferenceKeys::indexOnLaunch));
  controller.setShowTokenStats(false);
  EXPECT_EQ(preferences->value(PreferenceKeys::showTokenStats), QVariant(false));
}

TEST_F(SettingsControllerTest, IndexActionShowsConfirmationOrStoreError) {
  struct Case {
    const char* name;
    bool refresh;
    bool storeFails;
    bool statusFails;
    std::optional<QString> message;
    std::optional<QString> error;
  };
  const Case cases[] = {
      {"rebuild", true, false, false, "Index rebuilt", std::nullopt},
      {"read existing", false, false, false, "Existing index loaded", std::nullopt},
      {"store error, no confirmation", true, true, false, std::nullopt, "disk full"},
      // The store's error is written after the status load's own.
      {"store error over status error", true, true, true, std::nullopt, "disk full"},
      {"status error stays beside the confirmation", false, false, true, "Existing index loaded",
       "probe failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service->snapshot = [&c]() -> ServiceResult<ConversationSnapshot> {
      if (c.storeFails) return serviceError(QStringLiteral("disk full"));
      return ConversationSnapshot{};
    };
    sourceService->sources = [&c]() -> ServiceResult<QList<SourceStatus>> {
      if (c.statusFails) return serviceError(QStringLiteral("probe failed"));
      return QList<SourceStatus>{};
    };
    bool finished = false;
    controller.runIndexAction(c.refresh, [&] { finished = true; });
    EXPECT_TRUE(controller.isUpdatingIndex());
    // A confirmation from an earlier action is gone at the start.
    EXPECT_FALSE(controller.indexActionMessage());
    executor.runAll();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(controller.isUpdatingIndex());
    EXPECT_EQ(controller.indexActionMessage(), c.message);
    EXPECT_EQ(controller.sourceError(), c.error);
    EXPECT_TRUE(service->calls.contains(QStringLiteral("loadSnapshot(%1)").arg(c.refresh)));
    service->calls.clear();
  }
}

TEST_F(SettingsControllerTest, IndexActionConfirmsInTheLanguageItStartedIn) {
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("simplifiedChinese"));
  controller.runIndexAction(true);
  preferences->setString(PreferenceKeys::appLanguage, QStringLiteral("english"));
  executor.runAll();
  const QString chinese =
      L10n::text(QStringLiteral("Index rebuilt"), AppLanguage::simplifiedChinese);
  ASSERT_NE(chinese, "Index rebuilt");
  EXPECT_EQ(controller.indexActionMessage(), chinese);
}

TEST_F(SettingsControllerTest, StatusLoadOutcomes) {
  const QList<SourceStatus> previousList{sourceNamed("Old")};
  const IndexStatus previousIndex = indexAt("/old/index.sqlite");
  const QList<SourceStatus> newList{sourceNamed("New A"), sourceNamed("New B", "/b")};
  const IndexStatus newIndex = indexAt("/new/index.sqlite", 7);
  struct Case {
    const char* name;
    bool sourcesFail;
    bool indexFails;
    QList<SourceStatus> sources;
    IndexStatus index;
    std::optional<QString> error;
  };
  const Case cases[] = {
      {"both succeed", false, false, newList, newIndex, std::nullopt},
      {"index fails", false, true, newList, previousIndex, "index broke"},
      {"sources fail", true, false, previousList, previousIndex, "sources broke"},
      {"both fail: the source failure is shown", true, true, previousList, previousIndex,
       "sources broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWith(previousList, previousIndex);
    sourceService->sources = [&]() -> ServiceResult<QList<SourceStatus>> {
      if (c.sourcesFail) return serviceError(QStringLiteral("sources broke"));
      return newList;
    };
    sourceService->index = [&]() -> ServiceResult<IndexStatus> {
      if (c.indexFails) return serviceError(QStringLiteral("index broke"));
      return newIndex;
    };
    controller.loadSources();
    EXPECT_TRUE(controller.isLoadingSources());
    executor.runAll();
    EXPECT_FALSE(controller.isLoadingSources());
    EXPECT_EQ(controller.sourceStatuses(), c.sources);
    EXPECT_EQ(controller.indexStatus(), c.index);
    EXPECT_EQ(controller.sourceError(), c.error);
  }
}

TEST_F(SettingsControllerTest, FirstLoadFailingLeavesNoIndexStatus) {
  sourceService->sources = [] { return serviceError(QStringLiteral("no probe")); };
  controller.loadSources();
  executor.runAll();
  EXPECT_FALSE(controller.indexStatus());
  EXPECT_EQ(controller.sourceError(), "no probe");
}

TEST_F(SettingsControllerTest, StatusLoadClearsTheErrorAtItsStartAndShowsSourcesFirst) {
  controller.openIndexLocation(QStringLiteral("/no/such/folder/index.sqlite"));
  ASSERT_TRUE(controller.sourceError());
  sourceService->sources = [] { return QList<SourceStatus>{sourceNamed("A")}; };
  controller.loadSources();
  EXPECT_FALSE(controller.sourceError());
  ASSERT_EQ(executor.pendingCount(), 2);
  // The index answer arriving first changes nothing until the sources are in.
  executor.runAt(1);
  EXPECT_TRUE(controller.sourceStatuses().isEmpty());
  executor.runAt(0);
  EXPECT_EQ(controller.sourceStatuses().size(), 1);
  EXPECT_TRUE(controller.indexStatus());
  EXPECT_FALSE(controller.isLoadingSources());
}

TEST_F(SettingsControllerTest, SourceListShowsWhileTheIndexStatusStillLoads) {
  loadWith({sourceNamed("Old")}, indexAt("/i"));
  sourceService->sources = [] { return QList<SourceStatus>{}; };
  controller.loadSources();
  executor.runAt(0);
  // An empty answer replaces the list; it is not merged with the old one.
  EXPECT_TRUE(controller.sourceStatuses().isEmpty());
  EXPECT_TRUE(controller.isLoadingSources());
  executor.runAll();
  EXPECT_FALSE(controller.isLoadingSources());
  EXPECT_FALSE(controller.sourceError());
}

TEST_F(SettingsControllerTest, OnlyTheNewestOfOverlappingLoadsWrites) {
  int call = 0;
  sourceService->sources = [&] {
    ++call;
    return QList<SourceStatus>{sourceNamed(QStringLiteral("run %1").arg(call))};
  };
  sourceService->index = [&] { return indexAt(QStringLiteral("/run%1").arg(call)); };
  int olderDone = 0;
  int newerDone = 0;

  // The newer run ends first; the older one, ending later, writes nothing.
  controller.loadSources([&] { ++olderDone; });
  controller.loadSources([&] { ++newerDone; });
  executor.runAt(2);
  executor.runAt(2);
  EXPECT_EQ(controller.sourceStatuses().first().name, "run 1");
  EXPECT_FALSE(controller.isLoadingSources());
  executor.runAll();
  EXPECT_EQ(controller.sourceStatuses().first().name, "run 1");
  EXPECT_EQ(controller.indexStatus()->path, "/run1");
  EXPECT_FALSE(controller.isLoadingSources());
  EXPECT_EQ(olderDone, 1);
  EXPECT_EQ(newerDone, 1);

  // The older run ends first: it writes nothing and the flag stays up.
  sourceService->sources = [] { return serviceError(QStringLiteral("old failure")); };
  controller.loadSources();
  sourceService->sources = [] { return QList<SourceStatus>{sourceNamed("fresh")}; };
  controller.loadSources();
  executor.runAt(0);
  executor.runAt(0);
  EXPECT_FALSE(controller.sourceError());
  EXPECT_TRUE(controller.isLoadingSources());
  executor.runAll();
  EXPECT_EQ(controller.sourceStatuses().first().name, "fresh");
  EXPECT_FALSE(controller.sourceError());
  EXPECT_FALSE(controller.isLoadingSources());
}

TEST_F(SettingsControllerTest, ASupersededLoadShowsNothingNotEvenItsEarlySourceList) {
  loadWith({sourceNamed("Old")}, indexAt("/old"));
  int call = 0;
  sourceService->sources = [&] {
    ++call;
    return QList<SourceStatus>{sourceNamed(QStringLiteral("run %1").arg(call))};
  };
  sourceService->index = [] { return indexAt("/new"); };
  controller.loadSources();
  controller.loadSources();
  // The older load's source list arrives while the newer one runs.
  executor.runAt(0);
  EXPECT_EQ(controller.sourceStatuses().first().name, "Old");
  EXPECT_TRUE(controller.isLoadingSources());
  executor.runAll();
  EXPECT_EQ(controller.sourceStatuses().first().name, "run 2");
  EXPECT_EQ(controller.indexStatus()->path, "/new");
  EXPECT_FALSE(controller.isLoadingSources());
}

TEST_F(SettingsControllerTest, ALoadOutlivedByItsControllerEndsSilently) {
  int ended = 0;
  {
    SettingsController shortLived{store,    sourceService, Preferences::standard(),
                                  executor, clock,         fakes.services()};
    shortLived.loadSources([&] { ++ended; });
    executor.runAt(0);
  }
  executor.runAll();
  EXPECT_EQ(ended, 0);
}

TEST_F(SettingsControllerTest, IgnoredFindingCount) {
  struct Case {
    std::optional<QString> stored;
    qsizetype count;
  };
  const Case cases[] = {
      {std::nullopt, 0},     {"[]", 0},         {"[1, 2]", 0},         {"not json", 0},
      {"{\"a\": \"b\"}", 0}, {"[\"a\", 3]", 1}, {"[\"a\", \"a\"]", 2}, {"[\"x\", \"y\", \"z\"]", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>").toStdString());
    if (c.stored)
      preferences->setString(PreferenceKeys::ignoredSecurityFindingIDs, *c.stored);
    else
      preferences->remove(PreferenceKeys::ignoredSecurityFindingIDs);
    EXPECT_EQ(controller.ignoredSecurityFindingCount(), c.count);
  }
  controller.restoreIgnoredFindings();
  EXPECT_EQ(preferences->string(PreferenceKeys::ignoredSecurityFindingIDs), "[]");
  EXPECT_EQ(controller.ignoredSecurityFindingCount(), 0);
}

TEST_F(SettingsControllerTest, ShowSetupGuideAgainStoresFalse) {
  preferences->setValue(PreferenceKeys::hasCompletedOnboarding, true);
  controller.showSetupGuideAgain();
  EXPECT_EQ(preferences->value(PreferenceKeys::hasCompletedOnboarding), QVariant(false));
  EXPECT_FALSE(controller.hasCompletedOnboarding());
}

TEST_F(SettingsControllerTest, EachAgentsLocationHintSaysWhatTheReadersAndTheProbeSay) {
  const struct {
    CodeAgent agent;
    AgentKind kind;
  } agents[] = {
      {CodeAgent::claudeCode, AgentKind::ClaudeCode},
      {CodeAgent::codex, AgentKind::Codex},
      {CodeAgent::cursor, AgentKind::Cursor},
      {CodeAgent::openCode, AgentKind::OpenCode},
      {CodeAgent::amp, AgentKind::Amp},
      {CodeAgent::factory, AgentKind::Factory},
      {CodeAgent::piAgent, AgentKind::PiAgent},
  };
  for (const auto& a : agents) {
    controller.setSelectedCustomSourceAgent(a.agent);
    const QString english = controller.customSourceHint(AppLanguage::english);
    EXPECT_EQ(english.toStdString(), sources::location_form_hint(a.kind));
    EXPECT_NE(controller.customSourceHint(AppLanguage::simplifiedChinese), english)
        << "no Chinese row for " << english.toStdString();
  }
}

TEST_F(SettingsControllerTest, FirstAddStoresOneLocationObject) {
  fakes.fileDialog->answers = {QStringLiteral("/data/claude")};
  controller.addCustomSource();
  ASSERT_EQ(fakes.fileDialog->requests.size(), 1);
  EXPECT_EQ(fakes.fileDialog->requests[0].title, "Add Claude Code History Location");
  EXPECT_EQ(fakes.fileDialog->requests[0].proposedNameOrAcceptLabel, "Add");
  const QJsonArray stored = storedLocations();
  ASSERT_EQ(stored.size(), 1);
  const QJsonObject object = stored[0].toObject();
  EXPECT_EQ(object.keys(), (QStringList{"agent", "id", "path"}));
  EXPECT_EQ(object["agent"].toString(), "claudeCode");
  EXPECT_EQ(object["path"].toString(), "/data/claude");
  const QString id = object["id"].toString();
  EXPECT_EQ(id.size(), 36);
  EXPECT_EQ(id, id.toUpper());
  // The status reload has started.
  EXPECT_EQ(executor.pendingCount(), 2);
}

TEST_F(SettingsControllerTest, AddingReplacesTheSameLocationOfTheSameAgent) {
  const QString home = platform::homeDirectory();
  const auto a = location(CodeAgent::codex, "/x");
  const auto b = location(CodeAgent::codex, "/y");
  const auto tilde = location(CodeAgent::codex, "~/hist");
  using Expected = QList<std::pair<CodeAgent, QString>>;
  struct Case {
    const char* name;
    QList<CustomHistorySource> stored;
    CodeAgent agent;
    QString chosen;
    Expected after;
  };
  const Case cases[] = {
      {"same folder, same agent: one entry, now last",
       {a, b},
       CodeAgent::codex,
       "/x",
       {{CodeAgent::codex, "/y"}, {CodeAgent::codex, "/x"}}},
      {"same folder, two agents",
       {a},
       CodeAgent::cursor,
       "/x",
       {{CodeAgent::codex, "/x"}, {CodeAgent::cursor, "/x"}}},
      {"tilde and absolute are one location",
       {tilde, b},
       CodeAgent::codex,
       home + "/hist",
       {{CodeAgent::codex, "/y"}, {CodeAgent::codex, home + "/hist"}}},
      {"a trailing slash differs",
       {a},
       CodeAgent::codex,
       "/x/",
       {{CodeAgent::codex, "/x"}, {CodeAgent::codex, "/x/"}}},
      {"letter case differs",
       {a},
       CodeAgent::codex,
       "/X",
       {{CodeAgent::codex, "/x"}, {CodeAgent::codex, "/X"}}},
      {"canonically equal texts are one location",
       {location(CodeAgent::amp, QStringLiteral("/caf\u00E9"))},
       CodeAgent::amp,
       QStringLiteral("/cafe\u0301"),
       {{CodeAgent::amp, QStringLiteral("/cafe\u0301")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.saveCustomSources(c.stored);
    controller.setSelectedCustomSourceAgent(c.agent);
    fakes.fileDialog->answers = {c.chosen};
    controller.addCustomSource();
    const QList<CustomHistorySource> after = controller.customSources();
    Expected got;
    for (const auto& s : after) got.append({s.agent, s.path});
    EXPECT_EQ(got, c.after);
    for (const auto& old : c.stored) EXPECT_NE(after.last().id, old.id);
    EXPECT_EQ(controller.selectedCustomSourceAgent(), c.agent);
  }
}

TEST_F(SettingsControllerTest, CancelledOrUnstorablePathStoresNothing) {
  const auto a = location(CodeAgent::codex, "/x");
  struct Case {
    const char* name;
    std::optional<QString> chosen;
    bool error;
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, false},
      {"line feed", QStringLiteral("/a\nb"), true},
      {"carriage return", QStringLiteral("/a\rb"), true},
      {"tab", QStringLiteral("/a\tb"), true},
      {"NUL", QString("/a") + QChar(0) + "b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller.saveCustomSources({a});
    controller.openIndexLocation(QStringLiteral("/no/such/folder/index"));  // an error to clear
    fakes.fileDialog->answers = {c.chosen};
    controller.addCustomSource();
    EXPECT_EQ(controller.customSources(), QList<CustomHistorySource>{a});
    EXPECT_EQ(controller.sourceError().has_value(), c.error);
    EXPECT_EQ(executor.pendingCount(), 0);
  }
}

TEST_F(SettingsControllerTest, RemovingKeepsOrderAndTheLastRemoveStoresEmptyArray) {
  const auto a = location(CodeAgent::codex, "/a");
  const auto b = location(CodeAgent::amp, "/b");
  const auto c = location(CodeAgent::factory, "/c");
  controller.saveCustomSources({a, b, c});
  controller.removeCustomSource(b);
  EXPECT_EQ(controller.customSources(), (QList<CustomHistorySource>{a, c}));
  EXPECT_EQ(executor.pendingCount(), 2);
  controller.removeCustomSource(a);
  controller.removeCustomSource(c);
  EXPECT_EQ(preferences->string(PreferenceKeys::customHistorySources), "[]");
}

TEST_F(SettingsControllerTest, DamagedElementIsSkippedAndTheOthersSurviveAChange) {
  const auto a = location(CodeAgent::codex, "/a");
  const auto c = location(CodeAgent::cursor, "/c");
  QJsonArray stored{a.toJson(),
                    QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"agent", "nobody"},
                                {"path", "/b"}},
                    c.toJson(),
                    QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                {"agent", "amp"},
                                {"path", ""}}};
  preferences->setString(PreferenceKeys::customHistorySources,
                         QString::fromUtf8(QJsonDocument(stored).toJson()));
  const QList<CustomHistorySource> decoded = controller.customSources();
  ASSERT_EQ(decoded.size(), 3);
  EXPECT_EQ(decoded[0], a);
  EXPECT_EQ(decoded[1], c);
  // A blank path is listed (as missing) though the services ignore it.
  EXPECT_EQ(decoded[2].path, "");
  EXPECT_FALSE(SettingsController::customSourceExists(decoded[2]));
  controller.removeCustomSource(a);
  EXPECT_EQ(controller.customSources().first(), c);
  preferences->setString(PreferenceKeys::customHistorySources, QStringLiteral("not json"));
  EXPECT_TRUE(controller.customSources().isEmpty());
}

TEST_F(SettingsControllerTest, DetailLine) {
  EnglishLocale english;
  const QDateTime changed = clock.now().addSecs(-3 * 3600);
  const QString changedPart = "Changed " + relativeTime(changed, clock.now(), AppLanguage::system);
  struct Case {
    const char* name;
    std::optional<QDateTime> lastModifiedAt;
    std::optional<QString> fingerprint;
    std::optional<QString> detail;
  };
  const Case cases[] = {
      {"nothing known", std::nullopt, std::nullopt, std::nullopt},
      {"empty fingerprint", std::nullopt, QString(""), std::nullopt},
      {"fingerprint cut to 8", std::nullopt, "0123456789abcdef", "Fingerprint 01234567"},
      {"short fingerprint whole", std::nullopt, "abc", "Fingerprint abc"},
      {"change only", changed, std::nullopt, changedPart},
      {"both, change first", changed, "0123456789", changedPart + " \u00B7 Fingerprint 01234567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceStatus s = sourceNamed("A");
    s.lastModifiedAt = c.lastModifiedAt;
    s.fingerprint = c.fingerprint;
    EXPECT_EQ(controller.sourceSnapshotDetail(s), c.detail);
  }
}

TEST_F(SettingsControllerTest, CopiedSourceConfirmationBelongsToTheLatestCopy) {
  controller.copySourcePath(sourceNamed("Codex", "/home/u/.codex/sessions"));
  EXPECT_EQ(fakes.clipboard->writes, QStringList{"/home/u/.codex/sessions"});
  EXPECT_EQ(controller.copiedSourceName(), "Codex");
  clock.advance(500ms);
  controller.copySourcePath(sourceNamed("Amp", "/amp"));
  clock.advance(500ms);  // the first copy's reset finds another name
  EXPECT_EQ(controller.copiedSourceName(), "Amp");
  clock.advance(500ms);
  EXPECT_FALSE(controller.copiedSourceName());

  // Two sources of one name: the first reset clears the second confirmation.
  controller.copySourcePath(sourceNamed("Codex", "/one"));
  clock.advance(500ms);
  controller.copySourcePath(sourceNamed("Codex", "/two"));
  clock.advance(500ms);
  EXPECT_FALSE(controller.copiedSourceName());
}

TEST_F(SettingsControllerTest, CopiedIndexPathClearsOneSecondAfterTheFirstCopy) {
  controller.copyIndexPath(QStringLiteral("/idx/index.sqlite"));
  EXPECT_EQ(fakes.clipboard->text(), "/idx/index.sqlite");
  EXPECT_TRUE(controller.copiedIndexPath());
  clock.advance(500ms);
  controller.copyIndexPath(QStringLiteral("/idx/index.sqlite"));
  clock.advance(500ms);
  EXPECT_FALSE(controller.copiedIndexPath());
  clock.advance(1s);
  EXPECT_FALSE(controller.copiedIndexPath());
}

TEST_F(SettingsControllerTest, OpenSourceOpensFoldersRevealsFilesAndReportsMissing) {
  const QString folder = path(dir.mkdir("sessions"));
  const QString file = path(dir.write("history.jsonl", "{}\n"));
  using Kind = FakeWorkspace::Request::Kind;
  struct Case {
    const char* name;
    QString path;
    bool accepts;
    std::optional<FakeWorkspace::Request> request;
    std::optional<QString> error;
  };
  const Case cases[] = {
      {"folder opens", folder, true, FakeWorkspace::Request{Kind::openFolder, folder},
       std::nullopt},
      {"file is revealed", file, true, FakeWorkspace::Request{Kind::revealItem, file},
       std::nullopt},
      {"missing", folder + "/gone", true, std::nullopt, "Src history folder is not available."},
      {"empty path", "", true, std::nullopt, "Src history folder is not available."},
      {"workspace refuses", folder, false, FakeWorkspace::Request{Kind::openFolder, folder},
       "Could not open Src history folder."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.workspace->requests.clear();
    fakes.workspace->accepts = c.accepts;
    controller.openSource(sourceNamed("Src", c.path));
    EXPECT_EQ(fakes.workspace->requests.isEmpty(), !c.request);
    if (c.request) {
      EXPECT_EQ(fakes.workspace->requests.value(0), *c.request);
    }
    EXPECT_EQ(controller.sourceError(), c.error);
  }
}

TEST_F(SettingsControllerTest, OpenIndexLocationOpensTheFolderOfTheIndexFile) {
  const QString folder = path(dir.mkdir("index"));
  using Kind = FakeWorkspace::Request::Kind;
  // The index file itself need not exist.
  controller.openIndexLocation(folder + "/index.sqlite");
  EXPECT_EQ(fakes.workspace->requests, (QList<FakeWorkspace::Request>{{Kind::openFolder, folder}}));
  EXPECT_FALSE(controller.sourceError());

  fakes.workspace->accepts = false;
  controller.openIndexLocation(folder + "/index.sqlite");
  EXPECT_EQ(controller.sourceError(), "Could not open index folder.");

  fakes.workspace->requests.clear();
  controller.openIndexLocation(folder + "/gone/index.sqlite");
  EXPECT_TRUE(fakes.workspace->requests.isEmpty());
  EXPECT_EQ(controller.sourceError(), "Index folder is not available.");
}

}  // namespace
}  // namespace tamsel::app::testing
