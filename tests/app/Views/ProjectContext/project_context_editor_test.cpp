/*
 * Tests the project context editor controller, which opens on a ProjectMemoryController card and
 * sends saving, restoring, exporting and copying through that card while keeping its own edited
 * text and a timed status. The fixture builds one card whose generated context is kGenerated,
 * using the test bed's fake clock, clipboard, workspace and file dialog, and each test opens
 * editors from that card with presentedBy. The tests check that template, extraction and version
 * loading change only the editor text. They also check that storage failures show error statuses,
 * that statuses expire on the fake clock, and how section presets are named, ordered, capped and
 * read back from stored JSON. The last test checks the section selection model without an editor.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "Platform/FakePlatform.h"
#include "Views/ProjectContext/ProjectContextEditorController.h"
#include "project_context_test_support.h"

namespace tamsel::app {
namespace {

using namespace std::chrono_literals;
using Section = ProjectContextSectionExport;
namespace Keys = ProjectContextKeys;
using testing::utc;

// Generated package given to the card; an editor opens on it when no draft is stored, and
// restoreGenerated returns to it.
const QString kGenerated = "# Project Context\n\n## Important Decisions\n- Keep it\n";

class ProjectContextEditorTest : public ::testing::Test, public testing::ProjectContextTestBed {
 protected:
  // The tests write through the test bed's `preferences` and expect the card, built on
  // Preferences::standard(), to read the same values.
  ProjectContextEditorTest() {
    ProjectMemorySnapshot memory;
    memory.projectName = "app";
    memory.projectPath = "/work/app";
    memory.contextPackage = kGenerated;
    card = std::make_unique<ProjectMemoryController>(
        memory, nullptr,
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog});
  }

  // Each call makes a new editor from the same card, so a reopened editor reads whatever the card
  // stores at that moment.
  std::unique_ptr<ProjectContextEditorController> open() {
    return ProjectContextEditorController::presentedBy(*card);
  }
  // Reduces the status to its English text, or nullopt when none shows, so tests can compare plain
  // strings.
  std::optional<QString> status(const ProjectContextEditorController& editor) const {
    return editor.status() ? std::optional(editor.status()->text(AppLanguage::english))
                           : std::nullopt;
  }
  // Keeps the editor's order, which the preset tests expect to be newest first.
  QStringList presetNames(const ProjectContextEditorController& editor) const {
    QStringList names;
    for (const auto& p : editor.sectionPresets()) names.append(p.name);
    return names;
  }

  // Scratch folder that export targets are written into.
  tamsel::testing::TempDir dir;
  std::unique_ptr<ProjectMemoryController> card;
};

// With no draft the editor starts on kGenerated, and restore is offered only once the text differs
// from it.
TEST_F(ProjectContextEditorTest, OpensOnTheSavedDraftOrTheGeneratedContext) {
  auto editor = open();
  EXPECT_EQ(editor->text(), kGenerated);
  EXPECT_FALSE(editor->canRestoreGenerated());
  editor->setText(kGenerated + "x");
  EXPECT_TRUE(editor->canRestoreGenerated());

  // A draft saved through the card gives one saved version, and a reopened editor starts on the
  // draft instead of kGenerated.
  card->saveContextDraft("my draft");
  auto reopened = open();
  EXPECT_EQ(reopened->text(), "my draft");
  EXPECT_TRUE(reopened->inputs().hasSavedDraft);
  EXPECT_EQ(reopened->inputs().savedVersions.size(), 1);
  reopened->setText(kGenerated);
  EXPECT_TRUE(reopened->canRestoreGenerated());  // a saved draft can always be dropped
}

TEST_F(ProjectContextEditorTest, ActionsChangeOnlyTheTextUntilSaved) {
  card->saveContextDraft("stored");
  auto editor = open();
  editor->setText(kGenerated);
  // Pairs each action with the status it must show; the stored draft is checked after every step,
  // so none of them may save.
  const struct {
    std::function<void()> act;
    QString status;
  } steps[] = {
      {[&] { editor->applyTemplate(ProjectContextTemplate::bugFix); }, "Bug Fix template applied"},
      {[&] { editor->extractSection(Section::decisions); }, "Decisions extracted"},
      {[&] { editor->loadVersion(editor->inputs().savedVersions.at(0)); }, "Version loaded"},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(status(*editor), step.status);
    EXPECT_EQ(card->savedContextDraft(), "stored");
  }
  // Loading the only saved version, the stored draft, brings back "stored" after the template and
  // extraction rewrote the text.
  EXPECT_EQ(editor->text(), "stored");
}

// saveDraft writes through the card, and the editor's inputs refresh at once to show the draft and
// its one version.
TEST_F(ProjectContextEditorTest, SaveAndRestoreGoThroughTheCardAndItsInputsFollow) {
  auto editor = open();
  editor->setText("edited");
  editor->saveDraft();
  EXPECT_EQ(status(*editor), "Draft saved");
  EXPECT_EQ(card->savedContextDraft(), "edited");
  EXPECT_TRUE(editor->inputs().hasSavedDraft);
  EXPECT_EQ(editor->inputs().savedVersions.size(), 1);

  // Restoring drops the card's draft but not the version history, which still holds one entry
  // afterwards.
  editor->restoreGenerated();
  EXPECT_EQ(editor->text(), kGenerated);
  EXPECT_EQ(status(*editor), "Generated context restored");
  EXPECT_EQ(card->savedContextDraft(), std::nullopt);
  EXPECT_FALSE(editor->canRestoreGenerated());
  EXPECT_EQ(editor->inputs().savedVersions.size(), 1);
}

// The draft could not be stored, so the editor must not say it was.
TEST_F(ProjectContextEditorTest, AFailedSaveShowsTheFailureNotSuccess) {
  // A drafts value that cannot be parsed makes the store fail, and the status must be an error.
  preferences->setString(Keys::drafts, "unreadable");
  auto editor = open();
  editor->saveDraft();
  ASSERT_TRUE(editor->status());
  EXPECT_EQ(editor->status()->message, "Save failed");
  EXPECT_TRUE(editor->status()->isError);
  // The later restore must not replace the failure with a success message.
  editor->restoreGenerated();
  EXPECT_EQ(status(*editor), "Save failed");
}

// The fake dialog answers in order: nullopt acts as a cancel, then the target path.
TEST_F(ProjectContextEditorTest, ExportWritesTheTextAndRecordsIt) {
  const QString target = QString::fromStdString((dir.path() / "Context.md").string());
  platform.fileDialog->answers = {std::nullopt, target};
  auto editor = open();
  editor->setText("");
  editor->exportContext();  // cancelled
  // A cancelled export sets no status and records nothing.
  EXPECT_EQ(status(*editor), std::nullopt);
  EXPECT_TRUE(card->recentExports().isEmpty());

  editor->exportContext();
  // Both exports asked the dialog; only the second request's title and proposed file name are
  // checked.
  ASSERT_EQ(platform.fileDialog->requests.size(), 2);
  EXPECT_EQ(platform.fileDialog->requests[1].title, "Export Project Context");
  EXPECT_EQ(platform.fileDialog->requests[1].proposedNameOrAcceptLabel,
            "Tamsel Project Context.md");
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  // Empty editor text gives an empty file, so the file holds exactly the text and nothing added.
  EXPECT_EQ(written.readAll(), QByteArray());
  EXPECT_EQ(status(*editor), "Context exported");
  // A successful export is recorded twice: in the recent list and as the project's export path,
  // keyed by "/work/app".
  EXPECT_EQ(card->recentExports().at(0).path, target);
  EXPECT_EQ(card->contextExportPaths().value("/work/app"), target);
}

// The target sits in a folder that does not exist, so the write fails: the status is an error with
// the failure prefix, and no record is added.
TEST_F(ProjectContextEditorTest, AFailedExportShowsTheErrorAndRecordsNothing) {
  platform.fileDialog->answers = {
      QString::fromStdString((dir.path() / "missing-folder" / "x.md").string())};
  auto editor = open();
  editor->exportContext();
  ASSERT_TRUE(editor->status());
  EXPECT_TRUE(status(*editor)->startsWith("Export failed: ")) << status(*editor)->toStdString();
  EXPECT_TRUE(editor->status()->isError);
  EXPECT_TRUE(card->recentExports().isEmpty());
}

// Copying fills the fake clipboard and marks the card as having copied, without an editor status.
TEST_F(ProjectContextEditorTest, CopyHandsTheTextToTheCard) {
  auto editor = open();
  editor->setText("copy me");
  editor->copyContext();
  EXPECT_EQ(platform.clipboard->text(), "copy me");
  EXPECT_TRUE(card->copiedContext());
  EXPECT_EQ(status(*editor), std::nullopt);
}

// Each status lasts two seconds from when it was shown. The second, shown at 1500 ms, is still
// there at 3499 ms and gone at 3500 ms, though the first would have ended at 2000 ms.
TEST_F(ProjectContextEditorTest, StatusesClearTwoSecondsAfterTheirOwnStart) {
  auto editor = open();
  editor->showStatus("first", "checkmark.circle", false);
  clock->advance(1500ms);
  editor->showStatus("second", "checkmark.circle", false);
  clock->advance(499ms);
  EXPECT_EQ(status(*editor), "second");
  clock->advance(1ms);
  EXPECT_EQ(status(*editor), std::nullopt);
}

// Counts what the user sees: "e" plus a combining accent is one, and a thumbs-up with a skin-tone
// modifier is one, so the total is 2; 1234 is shown with a thousands separator.
TEST_F(ProjectContextEditorTest, CharacterCountCountsWhatTheUserSees) {
  auto editor = open();
  const struct {
    QString text;
    const char* shown;
  } cases[] = {{"", "0 characters"},
               {QString::fromUtf8("e\u0301👍🏽"), "2 characters"},
               {QString(1234, u'x'), "1,234 characters"}};
  for (const auto& c : cases) {
    editor->setText(c.text);
    EXPECT_EQ(editor->characterCountText(), c.shown);
  }
}

// Composing renders from the editor's current text, not from kGenerated, so a second identical
// compose renders from the first result.
TEST_F(ProjectContextEditorTest, ComposedSectionsReplaceTheTextFromTheCurrentOne) {
  auto editor = open();
  editor->applyComposedSections({Section::decisions});
  EXPECT_EQ(editor->text(),
            ProjectContextSections::renderCombined({Section::decisions}, kGenerated));
  EXPECT_EQ(status(*editor), "Section bundle composed");
  const QString first = editor->text();
  editor->applyComposedSections({Section::decisions});
  EXPECT_EQ(editor->text(), ProjectContextSections::renderCombined({Section::decisions}, first));
}

// Names are trimmed and matched ignoring case, so "BUG HUNT" replaces "Bug hunt" with a new id,
// new sections and the current time, and moves to the front.
TEST_F(ProjectContextEditorTest, PresetsReplaceNamesIgnoringCaseAndKeepTheEightNewest) {
  auto editor = open();
  editor->saveSectionPreset("  Bug hunt  ", {Section::recentWork, Section::recurringErrors});
  EXPECT_EQ(status(*editor), "Preset saved");
  clock->advance(1s);
  editor->saveSectionPreset("Other", {Section::openItems});
  // Index 1 is the trimmed "Bug hunt" entry, because "Other" was saved later and comes first.
  const QString firstID = editor->sectionPresets().at(1).id;
  clock->advance(1s);
  editor->saveSectionPreset("BUG HUNT", {Section::decisions});
  auto presets = editor->sectionPresets();
  ASSERT_EQ(presets.size(), 2);
  EXPECT_EQ(presets[0].name, "BUG HUNT");
  EXPECT_NE(presets[0].id, firstID);
  EXPECT_EQ(presets[0].sections, QStringList{"decisions"});
  EXPECT_EQ(presets[0].savedAtMs, clock->now().toMSecsSinceEpoch());
  EXPECT_EQ(presets[1].name, "Other");

  // Seven more saves make nine entries; the list keeps the eight newest, so "Other", the oldest,
  // is dropped.
  for (int i = 1; i <= 7; ++i)
    editor->saveSectionPreset(QString("P%1").arg(i), {Section::openItems});
  EXPECT_EQ(presetNames(*editor),
            (QStringList{"P7", "P6", "P5", "P4", "P3", "P2", "P1", "BUG HUNT"}));
}

// A stored preset with no sections is hidden. "Odd" resolves its known names, keeps the duplicate
// and skips "nope", and its extra field does not stop it loading. The next save rewrites the store
// without the hidden entry.
TEST_F(ProjectContextEditorTest, PresetsWithoutSectionsAreHiddenAndDroppedAtTheNextSave) {
  preferences->setString(
      Keys::sectionPresets,
      R"([{"id":"A","name":"Empty","sections":[],"savedAtMs":1},)"
      R"({"id":"B","name":"Odd","sections":["openItems","openItems","nope"],"savedAtMs":2,"x":1}])");
  auto editor = open();
  ASSERT_EQ(presetNames(*editor), QStringList{"Odd"});
  EXPECT_EQ(editor->sectionPresets()[0].resolvedSections(),
            (QList<Section>{Section::openItems, Section::openItems}));
  editor->saveSectionPreset("New", {Section::decisions});
  EXPECT_FALSE(preferences->string(Keys::sectionPresets)->contains("Empty"));
}

TEST_F(ProjectContextEditorTest, PresetSaveFailuresLeaveTheStoredTextAlone) {
  auto editor = open();
  // A name that is only whitespace is refused before anything is written.
  editor->saveSectionPreset(" \n ", {Section::decisions});
  EXPECT_EQ(status(*editor), "Preset name required");
  EXPECT_FALSE(preferences->contains(Keys::sectionPresets));

  // Text that is not JSON and a preset without savedAtMs both read as no presets; saving over
  // either fails with an error and leaves the stored string unchanged.
  for (const QString& unreadable :
       {QString("not json"), QString(R"([{"id":"A","name":"N","sections":["decisions"]}])")}) {
    preferences->setString(Keys::sectionPresets, unreadable);
    EXPECT_TRUE(editor->sectionPresets().isEmpty());
    editor->saveSectionPreset("Mine", {Section::decisions});
    EXPECT_EQ(status(*editor), "Preset save failed");
    EXPECT_TRUE(editor->status()->isError);
    EXPECT_EQ(preferences->string(Keys::sectionPresets), unreadable);
  }
}

// The default selection is three sections, and the caption states the count and the cap of eight.
// A preset can be saved only with a non-blank name and at least one section.
TEST(ProjectContextSectionSelection, TicksPresetsAndButtonsFollowTheSelection) {
  ProjectContextSectionSelection selection;
  EXPECT_EQ(selection.orderedSelectedSections(),
            (QList<Section>{Section::recentWork, Section::fileActivity, Section::openItems}));
  EXPECT_EQ(selection.caption(),
            "3 sections selected \u00B7 Presets keep the latest 8 combinations");
  EXPECT_FALSE(selection.canSavePreset());
  selection.setPresetName("   ");
  EXPECT_FALSE(selection.canSavePreset());
  selection.setPresetName(" x ");
  EXPECT_TRUE(selection.canSavePreset());

  selection.clear();
  EXPECT_FALSE(selection.canApply());
  EXPECT_FALSE(selection.canSavePreset());
  EXPECT_TRUE(selection.caption().startsWith("0 sections selected"));
  selection.setSelected(Section::decisions, true);
  selection.setSelected(Section::recentWork, true);
  // The order is fixed, not tick order: recentWork comes before decisions even though decisions
  // was ticked first.
  EXPECT_EQ(selection.orderedSelectedSections(),
            (QList<Section>{Section::recentWork, Section::decisions}));
  selection.selectAll();
  EXPECT_EQ(selection.orderedSelectedSections(), ProjectContextSections::allCases());

  // Choosing a preset replaces the selection with its known sections, once each, and takes its
  // name.
  selection.choosePreset({"id", "Errors", {"recurringErrors", "bogus", "recurringErrors"}, 1});
  EXPECT_EQ(selection.orderedSelectedSections(), QList<Section>{Section::recurringErrors});
  EXPECT_EQ(selection.presetName(), "Errors");
}

}  // namespace
}  // namespace tamsel::app
