/*
 * Gives each section its stored name, printed title, searched heading and symbol, finds a
 * section's body in a context by its "## " heading, and renders one section or a list as a
 * standalone markdown text. body joins the parts: it searches heading(s) within
 * projectContextSource(context) and otherwise prints a sentence, so both renderers always print
 * something for every section. Titles label the output while headings are what the context must
 * contain, so recentWork prints "Recent Work" but is searched as "Recent AI Work".
 */
#include "Views/ProjectContext/ProjectContextSectionExport.h"

#include <QStringList>

#include "Platform/Text.h"
#include "Views/ProjectContext/ProjectContextTemplate.h"

namespace tamsel::app::ProjectContextSections {

namespace {

// The section's body in the context, or the sentence saying it is missing.
QString body(ProjectContextSectionExport s, const QString& context) {
  // The search runs on what projectContextSource gives back for the context, not on the raw text.
  if (auto found = markdownSection(heading(s), projectContextSource(context))) return *found;
  // The whole heading is lower-cased: a missing recentWork reads "No recent ai work found in the
  // current project context."
  return QStringLiteral("No ") + heading(s).toLower() +
         QStringLiteral(" found in the current project context.");
}

}  // namespace

// This order sets the order of composed selections and of fromRawValue's scan.
QList<ProjectContextSectionExport> allCases() {
  return {ProjectContextSectionExport::recentWork, ProjectContextSectionExport::decisions,
          ProjectContextSectionExport::fileActivity, ProjectContextSectionExport::openItems,
          ProjectContextSectionExport::recurringErrors};
}

// These strings are what presets store; renaming one makes stored presets drop that section, since
// resolvedSections skips unknown names.
QString rawValue(ProjectContextSectionExport s) {
  switch (s) {
    case ProjectContextSectionExport::recentWork:
      return QStringLiteral("recentWork");
    case ProjectContextSectionExport::decisions:
      return QStringLiteral("decisions");
    case ProjectContextSectionExport::fileActivity:
      return QStringLiteral("fileActivity");
    case ProjectContextSectionExport::openItems:
      return QStringLiteral("openItems");
    case ProjectContextSectionExport::recurringErrors:
      return QStringLiteral("recurringErrors");
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::optional<ProjectContextSectionExport> fromRawValue(QStringView raw) {
  // Exact, case-sensitive match: "RecentWork" gives none.
  for (ProjectContextSectionExport s : allCases())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

QString title(ProjectContextSectionExport s) {
  switch (s) {
    case ProjectContextSectionExport::recentWork:
      return QStringLiteral("Recent Work");
    case ProjectContextSectionExport::decisions:
      return QStringLiteral("Decisions");
    case ProjectContextSectionExport::fileActivity:
      return QStringLiteral("File Activity");
    case ProjectContextSectionExport::openItems:
      return QStringLiteral("Open Items");
    case ProjectContextSectionExport::recurringErrors:
      return QStringLiteral("Recurring Errors");
  }
  return {};
}

// Only these two differ from the title; every other section is searched under its title.
QString heading(ProjectContextSectionExport s) {
  switch (s) {
    case ProjectContextSectionExport::recentWork:
      return QStringLiteral("Recent AI Work");
    case ProjectContextSectionExport::decisions:
      return QStringLiteral("Important Decisions");
    default:
      return title(s);
  }
}

QString systemImage(ProjectContextSectionExport s) {
  switch (s) {
    case ProjectContextSectionExport::recentWork:
      return QStringLiteral("clock.arrow.circlepath");
    case ProjectContextSectionExport::decisions:
      return QStringLiteral("checkmark.seal");
    case ProjectContextSectionExport::fileActivity:
      return QStringLiteral("doc.text.magnifyingglass");
    case ProjectContextSectionExport::openItems:
      return QStringLiteral("list.bullet.clipboard");
    case ProjectContextSectionExport::recurringErrors:
      return QStringLiteral("exclamationmark.triangle");
  }
  return {};
}

std::optional<QString> markdownSection(const QString& name, const QString& text) {
  const QList<QStringView> lines = platform::lines(text);
  const QString wanted = QStringLiteral("## ") + name;
  qsizetype start = -1;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Only spaces and tabs around the heading line are ignored, so "  ## Decisions\t" matches but
    // "##Decisions" and "## Decisions:" do not.
    if (platform::trimmedOf(lines[i], u" \t") == wanted) {
      // The first matching heading wins; later duplicates are never read.
      start = i + 1;
      break;
    }
  }
  if (start < 0) return std::nullopt;
  QStringList section;
  for (qsizetype i = start; i < lines.size(); ++i) {
    // End lines are tested untrimmed, so an indented "  ## Next" stays in the body, and "### Sub"
    // does not end it because its third character is not a space.
    if (lines[i].startsWith(u"## ") || lines[i].startsWith(u"# ")) break;
    section.append(lines[i].toString());
  }
  // A heading followed only by blank lines gives none, so body prints the missing sentence
  // instead.
  const QString joined = section.join(u'\n').trimmed();
  if (joined.isEmpty()) return std::nullopt;
  return joined;
}

// Lines are joined with "\n" and the result has no trailing newline.
QString render(ProjectContextSectionExport s, const QString& context) {
  return QStringList{QStringLiteral("# ") + title(s),
                     QString(),
                     body(s, context),
                     QString(),
                     QStringLiteral("## Source"),
                     QString(),
                     QStringLiteral("Extracted from Tamsel project context.")}
      .join(u'\n');
}

// Sections print in the order given, so a repeated section prints twice; an empty list gives just
// the introduction and the Source part.
QString renderCombined(const QList<ProjectContextSectionExport>& sections, const QString& context) {
  QStringList lines = {QStringLiteral("# Project Context Selection"), QString(),
                       QStringLiteral("Selected sections from Tamsel project context."), QString()};
  for (ProjectContextSectionExport s : sections)
    lines << QStringLiteral("## ") + title(s) << QString() << body(s, context) << QString();
  lines << QStringLiteral("## Source") << QString()
        << QStringLiteral("Composed from Tamsel project context.");
  return lines.join(u'\n');
}

}  // namespace tamsel::app::ProjectContextSections
