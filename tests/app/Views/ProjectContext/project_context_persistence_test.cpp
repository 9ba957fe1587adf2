/*
 * Tests how ProjectMemoryController stores a project's context draft, its saved versions and its
 * recent exports in preferences, and how it reports each outcome through a status that clears on a
 * timer. The fixture builds one controller over scratch preferences, a manual clock and fake
 * desktop services. Helpers read back version texts, export paths, the raw stored string under a
 * key and the current status message. Tests act only through the controller's public calls. They
 * then check both its accessors and the raw JSON, which pins the stored format, the five-entry
 * limits, the rule that unreadable text is never overwritten, and when statuses and the copy mark
 * clear. The last test shares one settings file between two preference objects.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "Platform/FakePlatform.h"
#include "Views/ProjectContext/ProjectMemoryController.h"
#include "project_context_test_support.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
namespace Keys = ProjectContextKeys;
using testing::utc;

// Stored maps are keyed by this exact string, so it appears verbatim in the expected JSON below.
const QString kProject = "/work/app";

// One card over scratch preferences, a manual clock and fake desktop services.
class ProjectContextPersistenceTest : public ::testing::Test {
 protected:
  // This runs in the constructor body, so preferences, clock and platform are already built when
  // the controller receives them, because they are declared before card.
  ProjectContextPersistenceTest() { card = makeCard(kProject); }

  // Cards made here share the fixture's clock and fake platform, so a second card for another path
  // writes to the same storage and sees the same time. Writes are checked through the preferences
  // member, so the tests rely on Preferences::standard() reaching that scratch store.
  std::unique_ptr<ProjectMemoryController> makeCard(const QString& projectPath) {
    ProjectMemorySnapshot memory;
    memory.projectName = "app";
    memory.projectPath = projectPath;
    return std::make_unique<ProjectMemoryController>(
        memory, nullptr,
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog});
  }

  // The list keeps the order savedVersions returns, which the cases below expect to be newest
  // first.
  QStringList versionTexts() const {
    QStringList texts;
    for (const auto& v : card->savedVersions()) texts.append(v.text);
    return texts;
  }
  QStringList exportPaths() const {
    QStringList paths;
    for (const auto& r : card->recentExports()) paths.append(r.path);
    return paths;
  }
  // A missing key reads as "<unset>", so an absent value never compares equal to any stored text.
  QString stored(QStringView key) const { return preferences->string(key).value_or("<unset>"); }
  // Reduces the optional status to its message, so expectations can compare against a string or
  // nullopt.
  std::optional<QString> status() const {
    return card->contextStatus() ? std::optional(card->contextStatus()->message) : std::nullopt;
  }

  testing::ScratchPreferences preferences;
  // The clock never moves by itself; tests advance it to fire the timed clearings.
  std::shared_ptr<platform::ManualClock> clock =
      std::make_shared<platform::ManualClock>(utc(2026, 1, 31, 9, 5));
  platform::FakePlatformServices platform;
  std::unique_ptr<ProjectMemoryController> card;
};

// Whitespace-only text deletes the stored draft instead of saving it and adds no version, yet it
// still reports the normal success status.
TEST_F(ProjectContextPersistenceTest, BlankSaveRemovesTheDraftAddsNoVersionAndStillReportsSaved) {
  card->saveContextDraft("draft");
  ASSERT_EQ(card->savedContextDraft(), "draft");
  card->saveContextDraft("  \n\t ");
  EXPECT_EQ(card->savedContextDraft(), std::nullopt);
  EXPECT_EQ(versionTexts(), QStringList{"draft"});
  EXPECT_EQ(status(), "Draft saved");
  EXPECT_EQ(card->contextStatus()->systemImage, "checkmark.circle");
  EXPECT_FALSE(card->contextStatus()->isError);
}

// Text is stored byte for byte; whitespace only decides whether a save counts as blank.
TEST_F(ProjectContextPersistenceTest, DraftsAndVersionsKeepTheTextAsGiven) {
  card->saveContextDraft("\n\nbody\n  ");
  EXPECT_EQ(card->savedContextDraft(), "\n\nbody\n  ");
  EXPECT_EQ(versionTexts(), QStringList{"\n\nbody\n  "});
}

// A save adds a version only when its text differs from the newest one, so A,A gives one version
// while A,B,A keeps all three. At most five are kept: saving 1 to 6 drops 1 and leaves 6,5,4,3,2.
TEST_F(ProjectContextPersistenceTest, VersionsAreAddedOnlyWhenTheNewestDiffersAndFiveAreKept) {
  const struct {
    QStringList saves;
    QStringList versions;  // newest first
  } cases[] = {
      {{"A", "A"}, {"A"}},
      {{"A", "B", "A"}, {"A", "B", "A"}},
      {{"1", "2", "3", "4", "5", "6"}, {"6", "5", "4", "3", "2"}},
  };
  for (const auto& c : cases) {
    // Only the history is reset between cases. The draft left over from the previous case does not
    // matter, because a save compares against the newest version, and there is none after the
    // removal.
    preferences->remove(Keys::draftHistory);
    for (const QString& text : c.saves) card->saveContextDraft(text);
    EXPECT_EQ(versionTexts(), c.versions) << c.saves.join(',').toStdString();
  }
}

// Each version gets an upper-case, hyphenated 8-4-4-4-12 hex id and the clock's current time in
// milliseconds.
TEST_F(ProjectContextPersistenceTest, VersionRecordsCarryAnUpperCaseIdAndTheClockTime) {
  card->saveContextDraft("A");
  const auto version = card->savedVersions().at(0);
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(version.id)
                  .hasMatch())
      << version.id.toStdString();
  EXPECT_EQ(version.savedAtMs, utc(2026, 1, 31, 9, 5).toMSecsSinceEpoch());
  // Compact JSON with exactly the record's members.
  EXPECT_EQ(stored(Keys::draftHistory),
            QString(R"({"/work/app":[{"id":"%1","savedAtMs":%2,"text":"A"}]})")
                .arg(version.id)
                .arg(version.savedAtMs));
}

// Restoring removes only the draft. Saving "A" again stores the draft but adds no version, because
// "A" is still the newest version.
TEST_F(ProjectContextPersistenceTest, RestoringKeepsTheVersionsAndASaveOfTheNewestAddsNone) {
  card->saveContextDraft("A");
  card->restoreGeneratedContext();
  EXPECT_EQ(card->savedContextDraft(), std::nullopt);
  EXPECT_EQ(status(), "Generated context restored");
  EXPECT_EQ(card->contextStatus()->systemImage, "arrow.counterclockwise");
  card->saveContextDraft("A");
  EXPECT_EQ(versionTexts(), QStringList{"A"});
  EXPECT_EQ(card->savedContextDraft(), "A");
}

// Exports keep the five newest, newest first, and contextExportPaths maps the project to the
// latest path. Re-exporting a listed path moves it to the front with a new id and time, and it
// keeps its note, trimmed here from "  Handoff  " to "Handoff".
TEST_F(ProjectContextPersistenceTest, ExportsKeepTheFiveNewestAndAReExportKeepsItsNote) {
  for (int i = 1; i <= 6; ++i) card->saveRecentExport(QString("/out/%1.md").arg(i));
  EXPECT_EQ(exportPaths(),
            (QStringList{"/out/6.md", "/out/5.md", "/out/4.md", "/out/3.md", "/out/2.md"}));
  EXPECT_EQ(card->contextExportPaths().value(kProject), "/out/6.md");
  EXPECT_EQ(status(), "Export saved");

  const auto named = card->recentExports().at(2);  // /out/4.md
  card->saveExportNote("  Handoff  ", named);
  // Moving the clock makes the re-export's time differ from the first export's, so the check at
  // the end shows that the time was renewed.
  clock->advance(5s);
  card->saveRecentExport("/out/4.md");
  const auto exports = card->recentExports();
  EXPECT_EQ(exportPaths(),
            (QStringList{"/out/4.md", "/out/6.md", "/out/5.md", "/out/3.md", "/out/2.md"}));
  EXPECT_EQ(exports[0].note, "Handoff");
  EXPECT_NE(exports[0].id, named.id);
  EXPECT_EQ(exports[0].exportedAtMs, clock->now().toMSecsSinceEpoch());
}

// Reading a key fails as a whole: one bad record, even under another project, makes the entire map
// read as empty. The bad records here include a missing member, a fractional time, an object where
// an array belongs, a non-string draft, text that is not JSON, a note or time of the wrong type,
// and an array at the top level.
TEST_F(ProjectContextPersistenceTest, OneMalformedEntryMakesTheWholeTextReadAsEmpty) {
  // Maps each key to the accessor that parses it; any other key falls through to the export
  // history.
  const auto entries = [this](QStringView key) -> qsizetype {
    if (key == Keys::drafts) return card->contextDrafts().size();
    if (key == Keys::draftHistory) return card->contextDraftHistory().size();
    if (key == Keys::exportPaths) return card->contextExportPaths().size();
    return card->contextExportHistory().size();
  };
  const struct {
    QStringView key;
    QString text;
  } cases[] = {
      // One version of another project lacks "savedAtMs".
      {Keys::draftHistory,
       R"({"/work/app":[{"id":"x","savedAtMs":1,"text":"a"}],"/other":[{"id":"y","text":"b"}]})"},
      {Keys::draftHistory, R"({"/work/app":[{"id":"x","savedAtMs":1.5,"text":"a"}]})"},
      {Keys::draftHistory, R"({"/work/app":{"id":"x","savedAtMs":1,"text":"a"}})"},
      {Keys::drafts, R"({"/work/app":"a","/other":3})"},
      {Keys::drafts, "not json"},
      {Keys::exportHistory, R"({"/work/app":[{"id":"x","exportedAtMs":1,"path":"/a","note":7}]})"},
      {Keys::exportHistory, R"({"/work/app":[{"id":"x","exportedAtMs":"1","path":"/a"}]})"},
      {Keys::exportPaths, "[]"},
  };
  // Seeds one valid entry under every key, so the check before each case starts from 1 and a drop
  // to 0 is meaningful.
  card->saveContextDraft("draft");
  card->saveRecentExport("/out/a.md");
  for (const auto& c : cases) {
    // The valid text is saved here and written back after the case, so the next case again starts
    // from one readable entry.
    const QString before = stored(c.key);
    ASSERT_EQ(entries(c.key), 1) << c.text.toStdString();
    preferences->setString(c.key, c.text);
    EXPECT_EQ(entries(c.key), 0) << c.text.toStdString();
    preferences->setString(c.key, before);
  }
}

// A null note and a missing note both read as none, and an unknown member is ignored.
TEST_F(ProjectContextPersistenceTest, MissingOrNullNoteReadsAsNoneAndIsNotWritten) {
  preferences->setString(
      Keys::exportHistory,
      R"({"/work/app":[{"id":"a","exportedAtMs":5,"path":"/x.md","note":null},{"id":"b","exportedAtMs":4,"path":"/y.md","extra":true}]})");
  const auto exports = card->recentExports();
  ASSERT_EQ(exports.size(), 2);
  EXPECT_EQ(exports[0].note, std::nullopt);
  EXPECT_EQ(exports[1].note, std::nullopt);
  // Saving an empty note rewrites the whole history, and neither record gets a "note" member,
  // including the second one, which was not the record being edited.
  card->saveExportNote("", exports[0]);
  EXPECT_FALSE(stored(Keys::exportHistory).contains("note"))
      << stored(Keys::exportHistory).toStdString();
}

// No path normalization is done: a trailing slash or a change of case gives a separate entry, so
// one map ends up with three drafts.
TEST_F(ProjectContextPersistenceTest, ProjectPathsAreKeysExactlyAsGiven) {
  const auto slash = makeCard(kProject + "/");
  const auto upper = makeCard("/WORK/app");
  card->saveContextDraft("plain");
  slash->saveContextDraft("slash");
  upper->saveContextDraft("upper");
  EXPECT_EQ(card->savedContextDraft(), "plain");
  EXPECT_EQ(slash->savedContextDraft(), "slash");
  EXPECT_EQ(upper->savedContextDraft(), "upper");
  EXPECT_EQ(card->contextDrafts().size(), 3);
}

// Writing back a map read from an unreadable text would erase every other
// project's entries: the text stays, and the key's failure is shown instead.
TEST_F(ProjectContextPersistenceTest, UnreadableTextIsNeverOverwritten) {
  // This text parses as JSON but fails the record shape under every key, so each case starts from
  // an unreadable key.
  const QString unreadable = R"({"/other":[{"id":"lost-if-written"}]})";
  // Each row gives an operation, the key it writes, and the failure message it must report when
  // that key cannot be read.
  const struct {
    const char* operation;
    QStringView key;
    std::function<void(ProjectMemoryController&)> run;
    QString failure;
  } cases[] = {
      {"save draft", Keys::drafts, [](auto& c) { c.saveContextDraft("A"); }, "Save failed"},
      {"restore", Keys::drafts, [](auto& c) { c.restoreGeneratedContext(); }, "Save failed"},
      {"save version", Keys::draftHistory, [](auto& c) { c.saveContextDraft("A"); },
       "Version save failed"},
      {"export path", Keys::exportPaths, [](auto& c) { c.saveRecentExport("/o.md"); },
       "Export path save failed"},
      {"export history", Keys::exportHistory, [](auto& c) { c.saveRecentExport("/o.md"); },
       "Export history save failed"},
      {"clear", Keys::exportPaths,
       [](auto& c) {
         c.clearRecentExport({"i", 1, "/o.md", std::nullopt});
       },
       "Clear failed"},
      {"clear all", Keys::exportPaths, [](auto& c) { c.clearAllRecentExports(); }, "Clear failed"},
      {"clear all history", Keys::exportHistory, [](auto& c) { c.clearAllRecentExports(); },
       "Export history save failed"},
      {"rename", Keys::exportHistory,
       [](auto& c) {
         c.saveExportNote("n", {"i", 1, "/o.md", std::nullopt});
       },
       "Export history save failed"},
  };
  // For each case the text must stay untouched, and the failure must show as an error with the
  // warning image.
  for (const auto& c : cases) {
    preferences->setString(c.key, unreadable);
    c.run(*card);
    EXPECT_EQ(stored(c.key), unreadable) << c.operation;
    ASSERT_TRUE(card->contextStatus()) << c.operation;
    EXPECT_EQ(card->contextStatus()->message, c.failure) << c.operation;
    EXPECT_TRUE(card->contextStatus()->isError) << c.operation;
    EXPECT_EQ(card->contextStatus()->systemImage, "exclamationmark.triangle") << c.operation;
    // A failure starts no clearing of its own.
    clock->advance(10s);
    // Removing the key keeps it from leaking into the next case. For example, "save version" also
    // writes drafts, and a drafts key left unreadable by "restore" would make it report "Save
    // failed" instead.
    preferences->remove(c.key);
  }
}

// The draft and the versions live under separate keys: a bad history still lets the draft be
// stored, and the status names the version failure.
TEST_F(ProjectContextPersistenceTest, AFailedVersionWriteStillStoresTheDraft) {
  preferences->setString(Keys::draftHistory, "garbage");
  card->saveContextDraft("A");
  EXPECT_EQ(card->savedContextDraft(), "A");
  EXPECT_EQ(status(), "Version save failed");
}

// Trace: the success at 0 s schedules a clearing at 2 s, and the failure at 1 s schedules none. So
// the failure is still shown at 1.999 s and disappears at exactly 2 s.
TEST_F(ProjectContextPersistenceTest, FailureStaysUntilAnEarlierClearingFires) {
  card->saveContextDraft("A");  // "Draft saved", cleared at 2 s
  clock->advance(1s);
  preferences->setString(Keys::drafts, "garbage");
  card->saveContextDraft("B");
  EXPECT_EQ(status(), "Save failed");
  clock->advance(999ms);
  EXPECT_EQ(status(), "Save failed");
  clock->advance(1ms);
  EXPECT_EQ(status(), std::nullopt);
}

// Each status clears 2 s after it was shown, and a newer status does not cancel an older timer.
// "first" at 0 clears at 2000 ms, removing "second". "third" is shown at 2000 ms and is removed at
// 3500 ms by the clearing that "second" scheduled at 1500 ms.
TEST_F(ProjectContextPersistenceTest, StatusesClearTwoSecondsAfterTheirOwnStartWithoutCancelling) {
  card->showContextStatus("first", "checkmark.circle", false);
  clock->advance(1500ms);
  card->showContextStatus("second", "checkmark.circle", true);
  EXPECT_EQ(status(), "second");
  clock->advance(499ms);
  EXPECT_EQ(status(), "second");
  clock->advance(1ms);  // the first status's clearing fires
  EXPECT_EQ(status(), std::nullopt);
  card->showContextStatus("third", "checkmark.circle", false);
  clock->advance(1500ms);  // the second's clearing fires too
  EXPECT_EQ(status(), std::nullopt);
}

// Even an empty text is written to the clipboard. The copied mark lasts exactly one second, and
// feedbackChanged fires once when it is set and once when it clears.
TEST_F(ProjectContextPersistenceTest, CopyReplacesTheClipboardAndShowsTheMarkForOneSecond) {
  int changes = 0;
  QObject::connect(card.get(), &ProjectMemoryController::feedbackChanged, [&] { ++changes; });
  card->copyContext("");
  EXPECT_EQ(platform.clipboard->writes, QStringList{""});
  EXPECT_TRUE(card->copiedContext());
  clock->advance(999ms);
  EXPECT_TRUE(card->copiedContext());
  clock->advance(1ms);
  EXPECT_FALSE(card->copiedContext());
  EXPECT_EQ(changes, 2);
}

// Another card writing the same preferences triggers this card's storedDataChanged once per key
// written: the draft plus its version give 2. An unrelated key triggers nothing.
TEST_F(ProjectContextPersistenceTest, AChangeFromAnotherCardIsAnnounced) {
  int changes = 0;
  QObject::connect(card.get(), &ProjectMemoryController::storedDataChanged, [&] { ++changes; });
  makeCard("/other")->saveContextDraft("x");
  EXPECT_EQ(changes, 2);  // the draft and its version
  preferences->setString(u"appLanguage", "english");
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace tamsel::app

namespace tamsel::app {
namespace {

// Two running apps, each with the card of its own project, on one settings
// file: each save lands on what the other wrote.
TEST(ProjectContextTwoStores, EachProjectsDraftsAndExportsSurviveTheOthersSaves) {
  // Both preference objects point at one file, so each sync must merge with what the other has
  // already written rather than replace it.
  tamsel::testing::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "Tamsel.conf").string());
  auto clock = std::make_shared<platform::ManualClock>(testing::utc(2026, 1, 31, 9, 5));
  platform::FakePlatformServices platform;
  const auto card = [&](std::shared_ptr<Preferences> preferences, const QString& project) {
    ProjectMemorySnapshot memory;
    memory.projectPath = project;
    return std::make_unique<ProjectMemoryController>(
        memory, nullptr,
        ProjectMemoryServices{std::move(preferences), clock, platform.clipboard, platform.workspace,
                              platform.fileDialog});
  };
  auto firstPreferences = std::make_shared<Preferences>(path);
  auto secondPreferences = std::make_shared<Preferences>(path);
  auto first = card(firstPreferences, "/work/one");
  auto second = card(secondPreferences, "/work/two");

  first->saveContextDraft("one's draft");
  first->saveRecentExport("/tmp/one.md");
  ASSERT_TRUE(firstPreferences->sync());
  // second has not reloaded since first synced, so its write must not erase /work/one's entries.
  second->saveContextDraft("two's draft");  // has not seen one's draft
  second->saveRecentExport("/tmp/two.md");
  ASSERT_TRUE(secondPreferences->sync());

  // A fresh Preferences reads the file as both syncs left it.
  auto reopened = std::make_shared<Preferences>(path);
  EXPECT_EQ(card(reopened, "/work/one")->savedContextDraft(), "one's draft");
  EXPECT_EQ(card(reopened, "/work/two")->savedContextDraft(), "two's draft");
  // Each project keeps exactly its one version and one export; none were duplicated or lost in the
  // merge.
  EXPECT_EQ(card(reopened, "/work/one")->savedVersions().size(), 1);
  EXPECT_EQ(card(reopened, "/work/one")->recentExports().size(), 1);
  EXPECT_EQ(card(reopened, "/work/two")->recentExports().size(), 1);
}

}  // namespace
}  // namespace tamsel::app
