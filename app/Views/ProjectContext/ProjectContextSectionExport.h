#pragma once

// Cutting sections out of a project context by their "## " headings: one
// section on its own, or a chosen list composed into one text. A brief is
// searched only below its "## Project Context Source" heading.

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tamsel::app {

enum class ProjectContextSectionExport {
  recentWork,
  decisions,
  fileActivity,
  openItems,
  recurringErrors
};

namespace ProjectContextSections {
// Every section, in declaration order.
QList<ProjectContextSectionExport> allCases();
QString rawValue(ProjectContextSectionExport s);
std::optional<ProjectContextSectionExport> fromRawValue(QStringView raw);
// What the exports print and the menus show ("Decisions").
QString title(ProjectContextSectionExport s);
// The heading looked up in the context ("Important Decisions").
QString heading(ProjectContextSectionExport s);
QString systemImage(ProjectContextSectionExport s);

// The body under the first line reading "## <name>" (spaces and tabs around
// it ignored), up to the next line starting "## " or "# "; none when missing
// or blank.
std::optional<QString> markdownSection(const QString& name, const QString& text);

QString render(ProjectContextSectionExport s, const QString& context);
QString renderCombined(const QList<ProjectContextSectionExport>& sections, const QString& context);
}  // namespace ProjectContextSections

}  // namespace tamsel::app
