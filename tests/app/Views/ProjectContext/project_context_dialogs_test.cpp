/*
 * Tests the project context editor, the section composer and the export note editor, all working
 * from a ProjectMemorySection card built over a two-session memory snapshot. Dialogs are either
 * made directly from the card's controller through presentedBy, or opened by the card's own
 * buttons and menus as its children. The tests find widgets by object name, click them, and read
 * the results back through the card's controller, the fake platform's clipboard and the callbacks
 * given to the composer and note editor. The language test switches the stored preference and the
 * card together, and checks that every shown text of the open dialogs and the status lines
 * follows, then comes back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "Platform/FakePlatform.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Views/ProjectContext/ProjectContextDialogs.h"
#include "Views/ProjectContext/ProjectMemorySection.h"
#include "project_context_test_support.h"

namespace tamsel::app::views {
namespace {

using Section = ProjectContextSectionExport;
using testing::projectSession;
using testing::utc;

// The test bed supplies the clock, the fake platform and the preferences used by these tests.
class ProjectContextDialogsTest : public ::testing::Test, public testing::ProjectContextTestBed {
 protected:
  ProjectContextDialogsTest() {
    AgentProject project;
    project.name = "tamsel-web";
    project.path = "/home/me/src/tamsel-web";
    // Two sessions of one project, with messages that carry a file path, a decision sentence, an
    // "error:" line and a partly finished step, give the card varied content to show.
    const auto memory = ProjectMemorySnapshot::make(
        {projectSession("login", utc(2026, 1, 31, 8, 40),
                        {"Users land on a blank page after login; see app/login.html",
                         "Fixed the redirect in app/login.html. Use the session cookie for the "
                         "redirect because the token expires.\nerror: redirect loop"},
                        "Fix login redirect"),
         projectSession("store", utc(2026, 1, 30, 17, 0),
                        {"Move the session store to SQLite (src/store.ts)",
                         "Partially done; next step: migrate app/session.ts"},
                        "Migrate session store")},
        project);
    // Held in a unique_ptr so one test can destroy the card, and the dialogs it owns, partway
    // through.
    card = std::make_unique<ProjectMemorySection>(
        *memory, nullptr,
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog},
        AppLanguage::english);
  }

  // Turns a button's menu into strings, with separators as "-", so a whole menu layout compares in
  // one EXPECT_EQ.
  QStringList menuTexts(QToolButton* button) {
    QStringList out;
    for (QAction* a : button->menu()->actions())
      out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }

  std::unique_ptr<ProjectMemorySection> card;
};

// Before any draft is saved, the versions menu is hidden and Restore Generated is disabled.
// Editing the text enables Restore, and saving the draft shows the versions menu with one entry.
TEST_F(ProjectContextDialogsTest, EditorOffersItsMenusAndFollowsTheStoredDrafts) {
  ProjectContextEditor editor(ProjectContextEditorController::presentedBy(card->controller()),
                              AppLanguage::english);
  auto* versions = editor.findChild<QToolButton*>("versionsMenu");
  auto* restore = editor.findChild<QPushButton*>("restoreGeneratedButton");
  // isVisibleTo judges visibility relative to the editor, so the test works without showing the
  // dialog.
  EXPECT_FALSE(versions->isVisibleTo(&editor));
  EXPECT_FALSE(restore->isEnabled());
  EXPECT_EQ(menuTexts(editor.findChild<QToolButton*>("templatesMenu")),
            (QStringList{"New Session", "Bug Fix", "Migration", "Release Review"}));
  EXPECT_EQ(menuTexts(editor.findChild<QToolButton*>("sectionsMenu")),
            (QStringList{"Compose Sections...", "-", "Recent Work", "Decisions", "File Activity",
                         "Open Items", "Recurring Errors"}));

  auto* text = editor.findChild<QPlainTextEdit*>("projectContextText");
  // Text that differs from the generated package is what enables restoring it.
  text->setPlainText("typed");
  EXPECT_TRUE(restore->isEnabled());
  editor.findChild<QPushButton*>("saveDraftButton")->click();
  EXPECT_TRUE(versions->isVisibleTo(&editor));
  EXPECT_EQ(menuTexts(versions).size(), 1);
  // The count label reads "1 saved version" after a single save.
  EXPECT_EQ(editor.findChild<QWidget*>("savedVersions")->findChild<QLabel*>("text")->text(),
            "1 saved version");
  EXPECT_EQ(card->controller().savedContextDraft(), "typed");
}

// Copy accepts and hides the dialog, puts the memory's context package on the fake clipboard, and
// marks the card's controller as copied.
TEST_F(ProjectContextDialogsTest, CopyClosesTheEditorAndMarksTheCard) {
  ProjectContextEditor editor(ProjectContextEditorController::presentedBy(card->controller()),
                              AppLanguage::english);
  editor.show();
  editor.findChild<QPushButton*>("copyContextButton")->click();
  EXPECT_FALSE(editor.isVisible());
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  EXPECT_TRUE(card->controller().copiedContext());
  EXPECT_EQ(platform.clipboard->text(), card->controller().memory().contextPackage);
}

// The first callback supplies the presets, the second receives an applied selection and the third
// receives a save. This save callback also stores the preset in the controller, so the presets
// callback returns it afterwards.
TEST_F(ProjectContextDialogsTest, ComposerAppliesTheOrderedSelectionAndSavesPresets) {
  ProjectContextEditor editor(ProjectContextEditorController::presentedBy(card->controller()),
                              AppLanguage::english);
  QList<Section> applied;
  QList<std::pair<QString, QList<Section>>> saved;
  ProjectContextSectionComposer composer([&] { return editor.controller().sectionPresets(); },
                                         [&](const QList<Section>& s) { applied = s; },
                                         [&](const QString& name, const QList<Section>& s) {
                                           saved.append({name, s});
                                           editor.controller().saveSectionPreset(name, s);
                                         },
                                         AppLanguage::english);
  EXPECT_FALSE(composer.findChild<QToolButton*>("presetsMenu")->isVisibleTo(&composer));
  auto* savePreset = composer.findChild<QPushButton*>("savePresetButton");
  EXPECT_FALSE(savePreset->isEnabled());
  // With the selection cleared, Apply is disabled.
  composer.findChild<QPushButton*>("clearButton")->click();
  EXPECT_FALSE(composer.findChild<QPushButton*>("applyButton")->isEnabled());
  // Decisions is clicked before Recent Work, yet both the saved and the applied lists have
  // recentWork first. The selection follows the section order, not the order of clicks.
  composer.findChild<QCheckBox*>("section_decisions")->click();
  composer.findChild<QCheckBox*>("section_recentWork")->click();
  auto* name = composer.findChild<QLineEdit*>("presetName");
  name->setText("  Handoff ");
  ASSERT_TRUE(savePreset->isEnabled());
  savePreset->click();
  ASSERT_EQ(saved.size(), 1);
  // The name reaches the callback untrimmed, while the presets menu below shows "Handoff".
  EXPECT_EQ(saved[0].first, "  Handoff ");
  EXPECT_EQ(saved[0].second, (QList<Section>{Section::recentWork, Section::decisions}));
  // The new preset shows at once; the selection and the name stay.
  composer.refreshPresets();
  EXPECT_TRUE(composer.findChild<QToolButton*>("presetsMenu")->isVisibleTo(&composer));
  EXPECT_EQ(menuTexts(composer.findChild<QToolButton*>("presetsMenu")), QStringList{"Handoff"});
  EXPECT_EQ(name->text(), "  Handoff ");
  composer.findChild<QPushButton*>("applyButton")->click();
  EXPECT_EQ(applied, (QList<Section>{Section::recentWork, Section::decisions}));
}

// The record's fields are the id, a number, the path and an optional note. With no note, Clear
// Name is disabled until the field holds more than whitespace, and Save passes the text untrimmed.
TEST_F(ProjectContextDialogsTest, NoteEditorClearNameFollowsTheRecordAndTheField) {
  QStringList saves;
  ProjectContextExportNoteEditor unnamed(
      {"i", 1, "/out/a.md", std::nullopt}, [&](const QString& n) { saves.append(n); },
      AppLanguage::english);
  auto* clear = unnamed.findChild<QPushButton*>("clearNameButton");
  auto* note = unnamed.findChild<QLineEdit*>("exportNote");
  EXPECT_FALSE(clear->isEnabled());
  note->setText("  ");
  EXPECT_FALSE(clear->isEnabled());
  note->setText(" x");
  EXPECT_TRUE(clear->isEnabled());
  unnamed.findChild<QPushButton*>("saveButton")->click();

  // A stored note of only spaces still counts as a name, so Clear Name is enabled. Clearing it
  // saves an empty string.
  ProjectContextExportNoteEditor blankNote(
      {"i", 1, "/out/a.md", QString("  ")}, [&](const QString& n) { saves.append(n); },
      AppLanguage::english);
  EXPECT_TRUE(blankNote.findChild<QPushButton*>("clearNameButton")->isEnabled());
  blankNote.findChild<QPushButton*>("clearNameButton")->click();
  EXPECT_EQ(saves, (QStringList{" x", ""}));
  // Plain text format shows the path literally and never as rich text.
  EXPECT_EQ(blankNote.findChild<QLabel*>("exportPath")->textFormat(), Qt::PlainText);
}

// The exports menu lists the file, then Rename and Clear entries for it, then Clear All, separated
// by "-".
TEST_F(ProjectContextDialogsTest, RenameFromTheExportsMenuOpensTheNoteEditor) {
  card->controller().saveRecentExport("/home/me/Tamsel Project Context.md");
  auto* menu = card->findChild<QToolButton*>("projectMemoryExportsMenu")->menu();
  QStringList texts;
  QAction* rename = nullptr;
  for (QAction* a : menu->actions()) {
    // Each text is cut at " · " so that only the part before it is compared.
    texts.append(a->isSeparator() ? "-" : a->text().section(QString::fromUtf8(" · "), 0, 0));
    if (a->text().startsWith("Rename ")) rename = a;
  }
  EXPECT_EQ(texts,
            (QStringList{"Tamsel Project Context.md", "-", "Rename Tamsel Project Context.md", "-",
                         "Clear Tamsel Project Context.md", "-", "Clear All Exports"}));
  ASSERT_TRUE(rename);
  rename->trigger();
  // Triggering Rename opens the note editor as a child of the card.
  auto* noteEditor = card->findChild<ProjectContextExportNoteEditor*>();
  ASSERT_TRUE(noteEditor);
  noteEditor->findChild<QLineEdit*>("exportNote")->setText("Handoff");
  noteEditor->findChild<QPushButton*>("saveButton")->click();
  // Saving writes the note to the first recent export.
  EXPECT_EQ(card->controller().recentExports().at(0).note, "Handoff");
}

// What a person reads on an open dialog: its title, labels, buttons, field
// hints, the names of its symbol buttons and its buttons' menus.
QStringList shownTexts(QDialog& dialog) {
  // The window title always comes first, which the language test relies on.
  QStringList out{dialog.windowTitle()};
  for (QWidget* w : dialog.findChildren<QWidget*>()) {
    // Skips hidden widgets and widgets inside nested dialogs. The composer is a child of the
    // editor, so without the window check the editor's list would also hold the composer's texts.
    if (!w->isVisibleTo(&dialog) || qobject_cast<QDialog*>(w->window()) != &dialog) continue;
    out << w->accessibleName();
    if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
    if (auto* field = qobject_cast<QLineEdit*>(w)) out << field->placeholderText();
    if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->menu())
      for (QAction* action : tool->menu()->actions()) out << action->text();
  }
  // Labels and hints with no text are dropped, so only readable strings are compared.
  out.removeAll(QString());
  return out;
}

// Dialogs open over the card when the language is switched show every text
// in the new language at once, and again after switching back; so do the
// status lines showing then, the card's and the editor's.
TEST_F(ProjectContextDialogsTest, OpenDialogsFollowALiveSwitchOfLanguageBothWays) {
  // The saved export feeds the Rename action, and the saved draft gives the card its "Draft saved"
  // status line.
  card->controller().saveRecentExport("/home/me/Tamsel Project Context.md");
  card->controller().saveContextDraft("edited context");
  card->findChild<QPushButton*>("projectMemoryContextButton")->click();
  auto* editor = card->findChild<ProjectContextEditor*>();
  ASSERT_TRUE(editor);
  // Applying a template gives the editor its own status line.
  editor->controller().applyTemplate(ProjectContextTemplate::bugFix);
  QApplication::processEvents();  // the footer rebuilt shows its lines
  // Collects non-empty label texts from the card's status line ("projectMemoryStatus") and the
  // editor's ("status"), keeping only lines visible within their own window.
  const auto statusLines = [&] {
    QStringList out;
    for (const char* name : {"projectMemoryStatus", "status"})
      for (QWidget* line : card->findChildren<QWidget*>(name))
        if (line->isVisibleTo(line->window()))
          for (QLabel* label : line->findChildren<QLabel*>())
            if (!label->text().isEmpty()) out << label->text();
    return out;
  };
  const QStringList englishStatus{"Draft saved", "Bug Fix template applied"};
  EXPECT_EQ(statusLines(), englishStatus);
  // The composer opens as a child of the editor, which is how findChild reaches it on the next
  // line.
  editor->openSectionComposer();
  auto* composer = editor->findChild<ProjectContextSectionComposer*>();
  ASSERT_TRUE(composer);
  // Renaming the first export opens the third dialog, the note editor, from the card's menu.
  for (QAction* a : card->findChild<QToolButton*>("projectMemoryExportsMenu")->menu()->actions())
    if (a->text().startsWith("Rename ")) a->trigger();
  auto* note = card->findChild<ProjectContextExportNoteEditor*>();
  ASSERT_TRUE(note);
  const QList<QDialog*> dialogs{editor, composer, note};
  QList<QStringList> english;
  // The English texts are recorded per dialog, in order, for both later comparisons.
  for (QDialog* dialog : dialogs) english << shownTexts(*dialog);

  // Matches any Han character, so the check below needs at least one Chinese text in the editor.
  static const QRegularExpression han(QStringLiteral("\\p{Han}"));
  // The stored preference and the card are switched together.
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  card->setLanguage(AppLanguage::simplifiedChinese);
  QApplication::processEvents();  // the footer rebuilt shows its lines
  for (qsizetype i = 0; i < dialogs.size(); ++i) {
    SCOPED_TRACE(dialogs[i]->objectName().toStdString());
    const QStringList shown = shownTexts(*dialogs[i]);
    // Every English text with a different translation must be gone. A text that L10n returns
    // unchanged is a name or path and stays.
    for (const QString& text : english[i]) {
      const QString chinese = L10n::text(text, AppLanguage::simplifiedChinese);
      if (chinese == text) continue;  // a name or path, shown as it is
      EXPECT_FALSE(shown.contains(text)) << "\"" << text.toStdString() << "\" stayed English";
    }
    // The title is the first entry of each recorded list, so it is compared with its translation.
    EXPECT_EQ(dialogs[i]->windowTitle(),
              L10n::text(english[i].first(), AppLanguage::simplifiedChinese));
  }
  EXPECT_FALSE(shownTexts(*editor).filter(han).isEmpty());
  EXPECT_EQ(statusLines(), (QStringList{QString::fromUtf8("草稿已保存"),
                                        QString::fromUtf8("已应用缺陷修复模板")}));
  for (QDialog* dialog : dialogs)
    EXPECT_FALSE(
        testing::saveScreenshot(*dialog, "live-switch-zh-" + dialog->objectName()).isEmpty());

  // Switching back must restore exactly the English lists, order included.
  preferences->setString(PreferenceKeys::appLanguage, "english");
  card->setLanguage(AppLanguage::english);
  QApplication::processEvents();  // the footer rebuilt shows its lines
  for (qsizetype i = 0; i < dialogs.size(); ++i) {
    SCOPED_TRACE(dialogs[i]->objectName().toStdString());
    EXPECT_EQ(shownTexts(*dialogs[i]), english[i]);
  }
  EXPECT_EQ(statusLines(), englishStatus);
}

// Each dialog, once shown and its events processed, has its text field as the focus widget: the
// editor's text, the composer's preset name and the note field.
TEST_F(ProjectContextDialogsTest, EachDialogOpensWithTheFocusOnItsText) {
  ProjectContextEditor editor(ProjectContextEditorController::presentedBy(card->controller()),
                              AppLanguage::english);
  ProjectContextSectionComposer composer(
      [] { return QList<ProjectContextSectionPreset>{}; }, [](const QList<Section>&) {},
      [](const QString&, const QList<Section>&) {}, AppLanguage::english);
  ProjectContextExportNoteEditor noteEditor(
      {"i", 1, "/out/a.md", std::nullopt}, [](const QString&) {}, AppLanguage::english);
  const std::pair<QDialog*, QWidget*> cases[] = {
      {&editor, editor.findChild<QPlainTextEdit*>("projectContextText")},
      {&composer, composer.findChild<QLineEdit*>("presetName")},
      {&noteEditor, noteEditor.findChild<QLineEdit*>("exportNote")},
  };
  for (const auto& [dialog, text] : cases) {
    SCOPED_TRACE(dialog->objectName().toStdString());
    ASSERT_TRUE(text);
    dialog->show();
    QApplication::processEvents();
    EXPECT_EQ(dialog->focusWidget(), text);
    dialog->hide();
  }
}

// The card opens its editor as a window-modal child, loaded with the memory's context package.
TEST_F(ProjectContextDialogsTest, TheCardOpensItsEditorAndTakesItAlongWhenRemoved) {
  card->findChild<QPushButton*>("projectMemoryContextButton")->click();
  auto* editor = card->findChild<ProjectContextEditor*>();
  ASSERT_TRUE(editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
  EXPECT_EQ(editor->controller().text(), card->controller().memory().contextPackage);
  editor->controller().showStatus("pending", "checkmark.circle", false);
  // Destroys the card and the editor it owns while a status is still showing, then advances the
  // test clock past that moment with neither of them left.
  card.reset();
  clock->advance(std::chrono::seconds(3));
}

TEST_F(ProjectContextDialogsTest, ScreenshotsOfTheEditorWithABriefAndOfTheComposer) {
  // A draft equal to the package is saved first, so the editor opens from a saved draft before the
  // template is applied.
  card->controller().saveContextDraft(card->controller().memory().contextPackage);
  ProjectContextEditor editor(ProjectContextEditorController::presentedBy(card->controller()),
                              AppLanguage::english);
  editor.controller().applyTemplate(ProjectContextTemplate::bugFix);
  editor.resize(980, 620);
  editor.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(testing::saveScreenshot(editor, "project_context_editor_bug_fix").isEmpty());
  // After applying the bug-fix template, the text starts with the brief's title line.
  EXPECT_TRUE(editor.findChild<QPlainTextEdit*>("projectContextText")
                  ->toPlainText()
                  .startsWith("# Bug Fix Brief\n"));

  // The preset is saved through the editor's controller, and the composer reads it back so its
  // presets menu shows in the screenshot.
  editor.controller().saveSectionPreset("Bug hunt",
                                        {Section::recentWork, Section::recurringErrors});
  ProjectContextSectionComposer composer([&] { return editor.controller().sectionPresets(); },
                                         [](const auto&) {}, [](const QString&, const auto&) {},
                                         AppLanguage::english);
  composer.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(testing::saveScreenshot(composer, "project_context_section_composer").isEmpty());

  ProjectContextExportNoteEditor note(
      {"i", 1, "/home/me/exports/Tamsel Project Context.md", QString("Handoff")},
      [](const QString&) {}, AppLanguage::english);
  note.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(testing::saveScreenshot(note, "project_context_export_note").isEmpty());
}

}  // namespace
}  // namespace tamsel::app::views
