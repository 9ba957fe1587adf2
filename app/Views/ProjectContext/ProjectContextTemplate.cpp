/*
 * Builds the text of the four briefs. Each template has a fixed block of Markdown lines, and
 * `render` appends a blank line, the "## Project Context Source" heading, a blank line and the
 * source that `projectContextSource` extracts. That extraction drops everything up to and
 * including the first such heading, so rendering an already rendered brief keeps only its source
 * part under the new frame. `rawValue` and `fromRawValue` map templates to stored strings and
 * back, and `title` and `systemImage` give the menu text and symbol name.
 */
#include "Views/ProjectContext/ProjectContextTemplate.h"

#include <QStringList>

namespace tamsel::app {

namespace {

// The one marker that `render` writes and `projectContextSource` searches for; text rendered with
// a different heading would no longer have its frame stripped.
const QString kSourceHeading = QStringLiteral("## Project Context Source");

// The Markdown frame of each template, without the trailing source section. The switch covers
// every enumerator, so the empty list after it is reached only for a value outside the enum.
QStringList fixedLines(ProjectContextTemplate t) {
  switch (t) {
    case ProjectContextTemplate::newSession:
      return {"# New AI Session Brief",
              "",
              "Use this project history before proposing changes.",
              "",
              "## Objective",
              "- Identify the likely current task from the user request.",
              "- Reuse the relevant prior decisions, files, errors, and open items below.",
              "- Before editing, inspect the current repo state and verify assumptions.",
              "",
              "## Expected Output",
              "- A short implementation plan when the task is non-trivial.",
              "- Code changes that follow the existing project patterns.",
              "- Verification commands and exact results."};
    case ProjectContextTemplate::bugFix:
      return {"# Bug Fix Brief",
              "",
              "Use this project history to diagnose and fix a concrete failure.",
              "",
              "## Debug Loop",
              "- Reproduce or narrow the failure first.",
              "- Search the context for related files, commands, and recurring errors.",
              "- Change the smallest code path that explains the failure.",
              "- Add or run a verification that would fail without the fix.",
              "",
              "## Watch Items",
              "- Do not overwrite unrelated user changes.",
              "- Prefer fixing the root cause over masking the symptom."};
    case ProjectContextTemplate::migration:
      return {"# Migration Brief",
              "",
              "Use this project history to move an existing behavior without losing working "
              "pieces.",
              "",
              "## Migration Rules",
              "- Preserve stable behavior unless the user explicitly changes it.",
              "- Map old entry points to new entry points before deleting old code.",
              "- Keep route, storage, and data compatibility risks visible.",
              "- Verify both the migrated path and the unchanged baseline path."};
    case ProjectContextTemplate::releaseReview:
      return {"# Release Review Brief",
              "",
              "Use this project history to decide whether the current work is ready to ship.",
              "",
              "## Review Checklist",
              "- Summarize user-facing changes.",
              "- Identify incomplete blueprint items, regressions, and test gaps.",
              "- Run or recommend the smallest meaningful release gates.",
              "- Produce a go, no-go, or ship-with-known-risks decision."};
  }
  return {};
}

}  // namespace

QString projectContextSource(const QString& context) {
  // `indexOf` is case-sensitive and finds the first occurrence, so a later heading inside the
  // user's own source stays part of the source.
  const qsizetype at = context.indexOf(kSourceHeading);
  // Text without the heading counts as raw source, kept whole apart from trimming.
  if (at < 0) return context.trimmed();
  // Example: "# Bug Fix Brief\n…\n## Project Context Source\n\nnotes\n" yields "notes", because
  // the newlines after the heading are trimmed away.
  return context.mid(at + kSourceHeading.size()).trimmed();
}

namespace ProjectContextTemplates {

// This order is also the order in which `fromRawValue` searches.
QList<ProjectContextTemplate> allCases() {
  return {ProjectContextTemplate::newSession, ProjectContextTemplate::bugFix,
          ProjectContextTemplate::migration, ProjectContextTemplate::releaseReview};
}

QString rawValue(ProjectContextTemplate t) {
  switch (t) {
    case ProjectContextTemplate::newSession:
      return QStringLiteral("newSession");
    case ProjectContextTemplate::bugFix:
      return QStringLiteral("bugFix");
    case ProjectContextTemplate::migration:
      return QStringLiteral("migration");
    case ProjectContextTemplate::releaseReview:
      return QStringLiteral("releaseReview");
  }
  return {};
}

// A linear search comparing exact, case-sensitive strings, so "BugFix" or any unknown value gives
// nullopt.
std::optional<ProjectContextTemplate> fromRawValue(QStringView raw) {
  for (ProjectContextTemplate t : allCases())
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

QString title(ProjectContextTemplate t) {
  switch (t) {
    case ProjectContextTemplate::newSession:
      return QStringLiteral("New Session");
    case ProjectContextTemplate::bugFix:
      return QStringLiteral("Bug Fix");
    case ProjectContextTemplate::migration:
      return QStringLiteral("Migration");
    case ProjectContextTemplate::releaseReview:
      return QStringLiteral("Release Review");
  }
  return {};
}

QString systemImage(ProjectContextTemplate t) {
  switch (t) {
    case ProjectContextTemplate::newSession:
      return QStringLiteral("sparkles");
    case ProjectContextTemplate::bugFix:
      return QStringLiteral("wrench.and.screwdriver");
    case ProjectContextTemplate::migration:
      return QStringLiteral("arrow.triangle.branch");
    case ProjectContextTemplate::releaseReview:
      return QStringLiteral("checklist.checked");
  }
  return {};
}

// Example: render(bugFix, "A") gives the 13 fixed lines, then "", the heading, "" and "A", joined
// by '\n' with no trailing newline. Rendering migration over that output yields the migration
// frame over "A" alone.
QString render(ProjectContextTemplate t, const QString& context) {
  QStringList lines = fixedLines(t);
  lines << QString() << kSourceHeading << QString() << projectContextSource(context);
  return lines.join(u'\n');
}

}  // namespace ProjectContextTemplates

}  // namespace tamsel::app
