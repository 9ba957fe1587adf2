/*
 * Golden-file and case tests for the project context briefs and section exports. Templates::render
 * wraps a context in a template frame that ends with a "## Project Context Source" heading, a
 * blank line and the source text. Sections::render and renderCombined find sections by exact "## "
 * headings and print them with a title and a source footer. The tests also show that rendering a
 * brief, or exporting a section, of an existing brief works from the text after its first source
 * heading. The fixture helper reads context.md and the golden brief_<raw value>.md files.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "Views/ProjectContext/ProjectContextSectionExport.h"
#include "Views/ProjectContext/ProjectContextTemplate.h"
#include "project_context_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {

using Template = ProjectContextTemplate;
using Section = ProjectContextSectionExport;
namespace Templates = ProjectContextTemplates;
namespace Sections = ProjectContextSections;

// Reads a fixture as UTF-8. A file that won't open yields a "<missing name>" marker instead of an
// error, so the comparison that uses it fails and names the file.
QString fixture(const QString& name) {
  QFile file(QStringLiteral(TAMSEL_FIXTURES_DIR "/project_context/") + name);
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing %1>").arg(name);
  return QString::fromUtf8(file.readAll());
}

// Each template has one golden file named from its raw value, for example Template::bugFix with
// raw value "bugFix" reads brief_bugFix.md.
TEST(ProjectContextTemplate, EachBriefOfTheFixtureContextEqualsItsGoldenFile) {
  const QString context = fixture("context.md");
  for (Template t : Templates::allCases()) {
    const QString name = "brief_" + Templates::rawValue(t) + ".md";
    EXPECT_EQ(Templates::render(t, context), fixture(name)) << name.toStdString();
  }
}

// Migration over a bug-fix brief must equal migration over the plain context, and bug fix over
// itself must return the same text. So the source is taken from after the earlier frame's heading
// and the frames never nest.
TEST(ProjectContextTemplate, ABriefReplacesAnEarlierFrameInsteadOfNestingIt) {
  const QString context = fixture("context.md");
  const QString bugFix = Templates::render(Template::bugFix, context);
  EXPECT_EQ(Templates::render(Template::migration, bugFix),
            Templates::render(Template::migration, context));
  EXPECT_EQ(Templates::render(Template::bugFix, bugFix), bugFix);
}

TEST(ProjectContextTemplate, SourceIsWhatFollowsTheFirstExactSourceHeading) {
  // Each case pairs a context with the source text expected after the heading.
  const struct {
    QString context;
    QString source;
  } cases[] = {
      {"", ""},
      {"  \n\nbody\n  line two \n\n", "body\n  line two"},
      {"intro\n## Project Context Source\nA\n## Project Context Source\nB",
       "A\n## Project Context Source\nB"},
      // Case matters.
      {"## project context source\nA", "## project context source\nA"},
  };
  for (const auto& c : cases) {
    // The frame ends with "\n## Project Context Source\n\n" followed by the source. With no
    // heading, the whole context is the source, trimmed at both ends but keeping inner
    // indentation: "  \n\nbody\n  line two \n\n" becomes "body\n  line two".
    const QString brief = Templates::render(Template::releaseReview, c.context);
    EXPECT_TRUE(brief.endsWith("\n## Project Context Source\n\n" + c.source))
        << brief.toStdString();
  }
  // An empty context still leaves the heading and its blank line at the end.
  EXPECT_TRUE(
      Templates::render(Template::newSession, "").endsWith("## Project Context Source\n\n"));
  // The context "x" has no newline of its own, so these counts are the frame's alone: 16 for
  // newSession and 12 for migration.
  EXPECT_EQ(Templates::render(Template::newSession, "x").count('\n'), 16);
  EXPECT_EQ(Templates::render(Template::migration, "x").count('\n'), 12);
}

// Parsing matches raw values exactly, and any difference in case gives nullopt.
TEST(ProjectContextTemplate, RawValuesAreCaseSensitive) {
  EXPECT_EQ(Templates::fromRawValue(u"bugFix"), Template::bugFix);
  EXPECT_EQ(Templates::fromRawValue(u"bugfix"), std::nullopt);
  EXPECT_EQ(Sections::fromRawValue(u"recentWork"), Section::recentWork);
  EXPECT_EQ(Sections::fromRawValue(u"RecentWork"), std::nullopt);
}

// markdownSection returns the trimmed body under an exact level-two heading, or nullopt. The
// heading line may carry surrounding spaces or tabs. The body ends at the next "## " or "# " line
// that starts in column 0, while "###" subheadings and indented "##" lines stay inside. A
// whitespace-only body counts as missing, and the first of two equal headings wins.
TEST(ProjectContextSectionExport, SectionBodiesAreFoundByTheirExactHeading) {
  const struct {
    const char* label;
    QString text;
    std::optional<QString> body;
  } cases[] = {
      {"two items", "## Important Decisions\n- a\n- b\n\n## File Activity\n- f", "- a\n- b"},
      {"spaces around the heading", "  ## Important Decisions \t\n- a", "- a"},
      {"lower case", "## important decisions\n- a", std::nullopt},
      {"no space", "##Important Decisions\n- a", std::nullopt},
      {"level three", "### Important Decisions\n- a", std::nullopt},
      {"subheadings stay", "## Important Decisions\n- a\n### Details\n  more\n# Top\n- t",
       "- a\n### Details\n  more"},
      {"indented heading does not end it", "## Important Decisions\n- a\n  ## Open Items\n- b",
       "- a\n  ## Open Items\n- b"},
      {"blank body", "## Important Decisions\n\n  \n## Open Items\n- o", std::nullopt},
      {"first of two", "## Important Decisions\n- one\n## Important Decisions\n- two", "- one"},
      {"carriage returns", "## Important Decisions\r\n- a\r\n- b", "- a\n\n- b"},
      {"missing", "# Project Context", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sections::markdownSection("Important Decisions", c.text), c.body) << c.label;
}

// A single export prints "# <title>", the body, then a Source footer. The title can differ from
// the heading it reads: Decisions comes from "Important Decisions".
TEST(ProjectContextSectionExport, SingleSectionExportsPrintTheTitleOrTheMissingSentence) {
  const QString context = fixture("context.md");
  EXPECT_EQ(Sections::render(Section::decisions, context),
            "# Decisions\n\n- Use the session cookie for the redirect\n"
            "- Keep the old store readable until the next release\n\n## Source\n\n"
            "Extracted from Tamsel project context.");
  const struct {
    Section section;
    const char* sentence;
  } missing[] = {
      {Section::recentWork, "No recent ai work found in the current project context."},
      {Section::decisions, "No important decisions found in the current project context."},
      {Section::fileActivity, "No file activity found in the current project context."},
      {Section::openItems, "No open items found in the current project context."},
      {Section::recurringErrors, "No recurring errors found in the current project context."},
  };
  // "# Project Context\n" has no sections at all, so every export falls back to its own missing
  // sentence under the same title and footer.
  for (const auto& m : missing)
    EXPECT_EQ(Sections::render(m.section, "# Project Context\n"),
              "# " + Sections::title(m.section) + "\n\n" + m.sentence +
                  "\n\n## Source\n\nExtracted from Tamsel project context.");
}

// The decoy adds an "## Open Items" section before the source heading. Since exports read only
// what follows that heading, "only in the frame" must never appear.
TEST(ProjectContextSectionExport, ABriefExportsTheSectionsOfTheContextItWraps) {
  const QString context = fixture("context.md");
  const QString decoy =
      "## Open Items\n- only in the frame\n\n## Project Context Source\n" + context;
  for (Section s : Sections::allCases()) {
    EXPECT_EQ(Sections::render(s, Templates::render(Template::bugFix, context)),
              Sections::render(s, context));
    EXPECT_EQ(Sections::render(s, decoy), Sections::render(s, context));
  }
}

// An empty selection leaves just the header and the footer. Sections keep the given order and
// duplicates, each under a "## " title, and the footer reads "Composed from" where single exports
// read "Extracted from".
TEST(ProjectContextSectionExport, CombinedExportFollowsTheGivenOrder) {
  const QString context = fixture("context.md");
  EXPECT_EQ(Sections::renderCombined({}, context),
            "# Project Context Selection\n\nSelected sections from Tamsel project context.\n\n"
            "## Source\n\nComposed from Tamsel project context.");
  EXPECT_EQ(Sections::renderCombined(
                {Section::recurringErrors, Section::decisions, Section::recurringErrors}, context),
            "# Project Context Selection\n\nSelected sections from Tamsel project context.\n\n"
            "## Recurring Errors\n\n- error: database is locked\n\n"
            "## Decisions\n\n- Use the session cookie for the redirect\n"
            "- Keep the old store readable until the next release\n\n"
            "## Recurring Errors\n\n- error: database is locked\n\n"
            "## Source\n\nComposed from Tamsel project context.");
}

// The trimming marker after the last section counts as part of that section's body. A section cut
// off entirely is nullopt.
TEST(ProjectContextSectionExport, ATrimmedPackageKeepsItsMarkerInTheLastSection) {
  const QString trimmed =
      "# Project Context\n\n## Recent AI Work\n- a\n  Status: Partial\n\n"
      "## Important Decisions\n- cut her\n\n[Trimmed for length]";
  EXPECT_EQ(Sections::markdownSection("Important Decisions", trimmed),
            "- cut her\n\n[Trimmed for length]");
  EXPECT_EQ(Sections::markdownSection("Recurring Errors", trimmed), std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
