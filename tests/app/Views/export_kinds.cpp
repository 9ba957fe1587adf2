/*
 * Runs each of the app's four exports once against a path given by the caller and reports what it
 * showed. Every kind builds its own fake platform services and a manual clock fixed at one
 * instant, primes the fake file dialog to answer with the target path, then triggers the export
 * through its controller. The resulting optional status is turned into an ExportShown by shownIn,
 * which reads its text in English and in Simplified Chinese. Only the project context kind also
 * reports whether the export was recorded anywhere.
 */
#include "Views/export_kinds.h"

#include <optional>

#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "ProjectContext/project_context_test_support.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/SessionOverviewModel.h"
#include "Views/ProjectContext/ProjectContextEditorController.h"
#include "Views/ProjectContext/ProjectMemoryController.h"
#include "Views/SessionList/SessionSummary.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

// An export's status, when it has one, as shown in English and Chinese.
template <class Status>
ExportShown shownIn(const std::optional<Status>& status, bool recorded = false) {
  // With no status, both texts are empty and `recorded` is passed through unchanged.
  if (!status) return {{}, {}, recorded};
  return {status->text(AppLanguage::english), status->text(AppLanguage::simplifiedChinese),
          recorded};
}

ExportShown exportConversation(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  SessionHeaderActions actions(*fakes.clipboard, *fakes.fileDialog, *fakes.workspace, clock);
  // The dialog's answer is set before the export asks for a path, so the save dialog returns
  // `target`.
  fakes.fileDialog->answers = {target};
  actions.exportMarkdown(session({message("m1", MessageRole::user, "hello")}), {});
  return shownIn(actions.exportStatus());
}

ExportShown exportVisibleMessages(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  DetailMessageFilterBar bar(*fakes.clipboard, *fakes.fileDialog, clock);
  DetailMessageFilterBar::Inputs inputs;
  inputs.sessionTitle = "Short";
  inputs.fileName = "Short";
  // One message serves as both the full and the shown list, with every count at 1, so exactly one
  // message is exported.
  inputs.allMessages = inputs.messages = {message("m1", MessageRole::user, "hello")};
  inputs.visibleCount = inputs.matchedCount = inputs.totalCount = 1;
  bar.setInputs(inputs);
  fakes.fileDialog->answers = {target};
  bar.exportVisibleMessages();
  return shownIn(bar.exportStatus());
}

ExportShown exportSummary(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  SessionSummaryFeedback feedback{fakes.clipboard, fakes.fileDialog, clock};
  fakes.fileDialog->answers = {target};
  // The summary text comes from a callback that returns a fixed Markdown string.
  feedback.exportSummary([] { return QString("# Summary\n"); }, AppLanguage::english);
  return shownIn(feedback.exportStatus());
}

ExportShown exportProjectContext(const QString& target) {
  ProjectContextTestBed bed;
  ProjectMemorySnapshot memory;
  memory.projectName = "app";
  memory.projectPath = "/work/app";
  memory.contextPackage = "# Project Context\n";
  ProjectMemoryController card(
      memory, nullptr,
      ProjectMemoryServices{Preferences::standard(), bed.clock, bed.platform.clipboard,
                            bed.platform.workspace, bed.platform.fileDialog});
  bed.platform.fileDialog->answers = {target};
  auto editor = ProjectContextEditorController::presentedBy(card);
  editor->exportContext();
  // Recorded when the card lists the export in either its recent exports or its context export
  // paths.
  return shownIn(editor->status(),
                 !card.recentExports().isEmpty() || !card.contextExportPaths().isEmpty());
}

}  // namespace

const std::vector<ExportKind>& everyExportKind() {
  // A function-local static, built on the first call; later calls return the same vector.
  static const std::vector<ExportKind> kinds = {
      {"conversation", exportConversation},
      {"visible messages", exportVisibleMessages},
      {"summary", exportSummary},
      {"project context", exportProjectContext},
  };
  return kinds;
}

}  // namespace tamsel::app::testing
