/*
 * Holds the context editor's text, its inputs (generated text, whether a draft is saved, saved
 * versions) and a passing status. Each action changes the text through setText, which signals only
 * real changes, and then shows a status; show clears that status two seconds later through timers
 * driven by the injected clock. Saving, restoring, recording an export and copying go through
 * callbacks, and presets go through Preferences. presentedBy ties a controller to a
 * ProjectMemoryController and refreshes its inputs whenever that controller's stored data changes.
 */
#include "Views/ProjectContext/ProjectContextEditorController.h"

#include "Platform/Text.h"
#include "Support/Formatting.h"
#include "Support/MarkdownExport.h"
#include "Support/Preferences.h"
#include "Support/L10n.h"

namespace tamsel::app {

namespace {

using namespace std::chrono_literals;

const QString kWarning = QStringLiteral("exclamationmark.triangle");

}  // namespace

ProjectContextEditorController::ProjectContextEditorController(QString text, Inputs inputs,
                                                               Callbacks callbacks,
                                                               Services services, QObject* parent)
    : QObject(parent),
      text_(std::move(text)),
      inputs_(std::move(inputs)),
      callbacks_(std::move(callbacks)),
      services_(std::move(services)),
      timers_(services_.clock) {
  // Only the sectionPresets key matters; the editor forwards the resulting signal to an open
  // composer's refreshPresets.
  connect(services_.preferences.get(), &Preferences::changed, this, [this](const QString& key) {
    if (key == ProjectContextKeys::sectionPresets) emit sectionPresetsChanged();
  });
}

std::unique_ptr<ProjectContextEditorController> ProjectContextEditorController::presentedBy(
    ProjectMemoryController& card) {
  // inputsOf reads the project memory controller afresh on every call, so each refresh sees its
  // current draft and versions.
  const auto inputsOf = [&card] {
    const auto draft = card.savedContextDraft();
    return Inputs{card.memory().contextPackage, draft.has_value(), card.savedVersions()};
  };
  // The starting text is the saved draft when one exists, and otherwise the generated package.
  const auto draft = card.savedContextDraft();
  Callbacks callbacks{
      [&card](const QString& text) { return card.saveContextDraft(text); },
      [&card] { return card.restoreGeneratedContext(); },
      [&card](const QString& path) { card.saveRecentExport(path); },
      [&card](const QString& text) { card.copyContext(text); },
  };
  const ProjectMemoryServices& services = card.services();
  auto editor = std::make_unique<ProjectContextEditorController>(
      draft.value_or(card.memory().contextPackage), inputsOf(), std::move(callbacks),
      Services{services.preferences, services.clock, services.fileDialog});
  // The inputs follow the stored data while the editor is open; the text does not.
  connect(&card, &ProjectMemoryController::storedDataChanged, editor.get(),
          [editor = editor.get(), inputsOf] { editor->setInputs(inputsOf()); });
  return editor;
}

void ProjectContextEditorController::setText(const QString& text) {
  // Ignoring unchanged text stops the editor and the controller from echoing the same text back
  // and forth.
  if (text == text_) return;
  text_ = text;
  emit textChanged();
}

// Unlike setText, this emits on every call, even when nothing changed.
void ProjectContextEditorController::setInputs(Inputs inputs) {
  inputs_ = std::move(inputs);
  emit inputsChanged();
}

QString ProjectContextEditorController::characterCountText() const {
  // The count uses the app's current language (L10n::language()), because the controller keeps no
  // language of its own.
  const qsizetype count = platform::characterCount(text_, text_.size());
  return L10n::text(QStringLiteral("%1 characters"), L10n::language()).arg(groupedInteger(count));
}

bool ProjectContextEditorController::canRestoreGenerated() const {
  // Restore is disabled only when the text equals the generated text and no draft is saved. An
  // edited text, or a saved draft of unchanged text, enables it.
  return !(text_ == inputs_.generatedText && !inputs_.hasSavedDraft);
}

void ProjectContextEditorController::applyTemplate(ProjectContextTemplate t) {
  setText(ProjectContextTemplates::render(t, text_));
  show({QStringLiteral("%1 template applied"), ProjectContextTemplates::systemImage(t), false,
        QStringList{ProjectContextTemplates::title(t)}, QString()});
}

void ProjectContextEditorController::extractSection(ProjectContextSectionExport section) {
  setText(ProjectContextSections::render(section, text_));
  show({QStringLiteral("%1 extracted"), ProjectContextSections::systemImage(section), false,
        QStringList{ProjectContextSections::title(section)}, QString()});
}

void ProjectContextEditorController::loadVersion(const ProjectContextDraftVersion& version) {
  setText(version.text);
  showStatus(QStringLiteral("Version loaded"), QStringLiteral("clock.arrow.circlepath"), false);
}

void ProjectContextEditorController::restoreGenerated() {
  // The text is restored before onReset runs. On failure the text stays restored, and the failure
  // replaces the status through showFailure.
  setText(inputs_.generatedText);
  if (callbacks_.onReset) {
    if (const Failure failure = callbacks_.onReset()) return showFailure(*failure);
  }
  showStatus(QStringLiteral("Generated context restored"), QStringLiteral("arrow.counterclockwise"),
             false);
}

void ProjectContextEditorController::saveDraft() {
  if (callbacks_.onSave) {
    if (const Failure failure = callbacks_.onSave(text_)) return showFailure(*failure);
  }
  showStatus(QStringLiteral("Draft saved"), QStringLiteral("checkmark.circle"), false);
}

void ProjectContextEditorController::exportContext() {
  // The text is copied here, so the export writes the text as it was at the moment of the request.
  const QString text = text_;
  const MarkdownExportResult result = exportMarkdown(
      *services_.fileDialog, L10n::text(QStringLiteral("Export Project Context"), L10n::language()),
      QStringLiteral("Tamsel Project Context.md"), [text] { return text; }, AppLanguage::english);
  // A cancelled export leaves the status as it is.
  switch (result.outcome) {
    case MarkdownExportResult::Outcome::cancelled:
      return;
    case MarkdownExportResult::Outcome::exported:
      if (callbacks_.onExport) callbacks_.onExport(result.path);
      showStatus(QStringLiteral("Context exported"), QStringLiteral("checkmark.circle"), false);
      return;
    case MarkdownExportResult::Outcome::failed:
      show({QStringLiteral("Export failed"), kWarning, true, {}, result.failureReason});
      return;
  }
}

void ProjectContextEditorController::copyContext() {
  // Copying sets no status; the editor closes right after calling this.
  if (callbacks_.onCopy) callbacks_.onCopy(text_);
}

QList<ProjectContextSectionPreset> ProjectContextEditorController::sectionPresets() const {
  return storedSectionPresets(*services_.preferences);
}

void ProjectContextEditorController::saveSectionPreset(
    const QString& name, const QList<ProjectContextSectionExport>& sections) {
  // The current time from the injected clock goes with the preset, and each of the three outcomes
  // shows its own status.
  switch (app::saveSectionPreset(*services_.preferences, name, sections, services_.clock->now())) {
    case SectionPresetSaveResult::saved:
      showStatus(QStringLiteral("Preset saved"), QStringLiteral("checkmark.circle"), false);
      return;
    case SectionPresetSaveResult::nameRequired:
      showStatus(QStringLiteral("Preset name required"), kWarning, true);
      return;
    case SectionPresetSaveResult::failed:
      showStatus(QStringLiteral("Preset save failed"), kWarning, true);
      return;
  }
}

void ProjectContextEditorController::applyComposedSections(
    const QList<ProjectContextSectionExport>& sections) {
  setText(ProjectContextSections::renderCombined(sections, text_));
  showStatus(QStringLiteral("Section bundle composed"), QStringLiteral("checklist"), false);
}

// Unlike show, this starts no timer to clear the status.
void ProjectContextEditorController::showFailure(const ProjectContextStatus& failure) {
  status_ = failure;
  emit statusChanged();
}

void ProjectContextEditorController::showStatus(const QString& message, const QString& systemImage,
                                                bool isError) {
  show(ProjectContextStatus{message, systemImage, isError, {}, {}});
}

// Every status shown here is cleared after two seconds. Both the change and the clearing emit
// statusChanged, so the footer updates each time.
void ProjectContextEditorController::show(ProjectContextStatus status) {
  status_ = std::move(status);
  emit statusChanged();
  timers_.start(2s, [this] {
    status_.reset();
    emit statusChanged();
  });
}

}  // namespace tamsel::app
