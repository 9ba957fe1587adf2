/*
 * Tests how ProjectMemoryController keeps each project's export history and export path in
 * preferences, keyed by the project path "/work/app". Records are listed newest first. The tests
 * cover record titles, a stored path that has no history, renaming, clearing one or all records,
 * and opening records through the fake workspace. Opening a file whose record points at nothing
 * removes that record, and losing the latest export this way or by clearing also removes the
 * project's export path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/FakePlatform.h"
#include "Views/ProjectContext/ProjectMemoryController.h"
#include "project_context_test_support.h"

namespace tamsel::app {
namespace {
namespace project_context_exports_test {

namespace Keys = ProjectContextKeys;
using Kind = platform::FakeWorkspace::Request::Kind;
using testing::utc;

// Turns a filesystem path into the QString that the card's API takes.
QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class ProjectContextExportsTest : public ::testing::Test, public testing::ProjectContextTestBed {
 protected:
  ProjectContextExportsTest() {
    ProjectMemorySnapshot memory;
    memory.projectPath = "/work/app";
    card = std::make_unique<ProjectMemoryController>(
        memory, nullptr,
        ProjectMemoryServices{Preferences::standard(), clock, platform.clipboard,
                              platform.workspace, platform.fileDialog});
  }

  // Short titles in list order, newest first.
  QStringList titles() const {
    QStringList out;
    for (const auto& r : card->recentExports()) out.append(r.shortTitle());
    return out;
  }
  // Only the message of the card's context status, or nullopt when there is none.
  std::optional<QString> status() const {
    return card->contextStatus() ? std::optional(card->contextStatus()->message) : std::nullopt;
  }

  tamsel::testing::TempDir dir;
  std::unique_ptr<ProjectMemoryController> card;
};

// Record fields are id, export time in ms, path and note. A note that is not blank after trimming
// wins; otherwise the last path part is used, a trailing slash is ignored, and a bare "/" stays
// "/".
TEST(ProjectContextExportRecord, TitlesPreferTheNoteThenTheFileName) {
  const struct {
    ProjectContextExportRecord record;
    QString shortTitle;
  } cases[] = {
      {{"i", 1, "/out/Tamsel Project Context.md", std::nullopt}, "Tamsel Project Context.md"},
      {{"i", 1, "/out/a.md", QString(" \n Handoff \t")}, "Handoff"},
      {{"i", 1, "/out/a.md", QString("   ")}, "a.md"},
      {{"i", 1, "/out/folder/", std::nullopt}, "folder"},
      {{"i", 1, "/", std::nullopt}, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.record.shortTitle(), c.shortTitle);

  // Fixes the locale so the formatted time in the dated title is predictable.
  testing::EnglishLocale english;
  // With an export time of 0 the display title is only the file name, with no time added.
  EXPECT_EQ(ProjectContextExportRecord({"/a.md", 0, "/a.md", std::nullopt}).displayTitle(), "a.md");
  const QString dated =
      ProjectContextExportRecord({"i", utc(2026, 1, 31, 9, 5).toMSecsSinceEpoch(), "/a.md", {}})
          .displayTitle();
  EXPECT_TRUE(dated.startsWith(QString::fromUtf8("a.md · "))) << dated.toStdString();
  EXPECT_TRUE(dated.contains("26")) << dated.toStdString();
}

// A project path with no history is shown as one record whose id is its path, with time 0;
// "/other" belongs to another project and is not listed.
TEST_F(ProjectContextExportsTest, AnExportPathWithoutHistoryIsListedAndRenamedIntoTheHistory) {
  preferences->setString(Keys::exportPaths, R"({"/work/app":"/out/old.md","/other":"/o.md"})");
  const auto exports = card->recentExports();
  ASSERT_EQ(exports.size(), 1);
  EXPECT_EQ(exports[0],
            (ProjectContextExportRecord{"/out/old.md", 0, "/out/old.md", std::nullopt}));
  EXPECT_EQ(exports[0].displayTitle(), "old.md");

  // Renaming that record writes it into the history under this project, with the trimmed note.
  card->saveExportNote("  Old one ", exports[0]);
  EXPECT_EQ(status(), "Export renamed");
  EXPECT_EQ(card->contextExportHistory().value("/work/app"),
            (QList<ProjectContextExportRecord>{{"/out/old.md", 0, "/out/old.md", "Old one"}}));
  EXPECT_EQ(titles(), QStringList{"Old one"});
}

TEST_F(ProjectContextExportsTest, RenamingTouchesOnlyTheChosenExport) {
  card->saveRecentExport("/out/a.md");
  card->saveRecentExport("/out/b.md");
  // Index 1 is a.md, the older export, because the list is newest first.
  card->saveExportNote("First", card->recentExports()[1]);
  card->saveExportNote("Second", card->recentExports()[0]);
  EXPECT_EQ(titles(), (QStringList{"Second", "First"}));
  // A blank note clears the name, reports with "xmark.circle", and the title falls back to "b.md".
  card->saveExportNote(" \n", card->recentExports()[0]);
  EXPECT_EQ(status(), "Export name cleared");
  EXPECT_EQ(card->contextStatus()->systemImage, "xmark.circle");
  EXPECT_EQ(titles(), (QStringList{"b.md", "First"}));
}

// Clearing a.md keeps b.md as the project's path; clearing b.md, the latest, removes this
// project's path entry.
TEST_F(ProjectContextExportsTest, ClearingOneKeepsTheExportPathUnlessItWasTheLatest) {
  card->saveRecentExport("/out/a.md");
  card->saveRecentExport("/out/b.md");
  card->clearRecentExport(card->recentExports()[1]);  // a.md, not the latest
  EXPECT_EQ(status(), "Export cleared");
  EXPECT_EQ(titles(), QStringList{"b.md"});
  EXPECT_EQ(card->contextExportPaths().value("/work/app"), "/out/b.md");

  card->clearRecentExport(card->recentExports()[0]);
  EXPECT_TRUE(card->recentExports().isEmpty());
  EXPECT_FALSE(card->contextExportPaths().contains("/work/app"));
  // The emptied list stays as an empty array.
  EXPECT_TRUE(card->contextExportHistory().contains("/work/app"));
}

// Only this project's history and path go; the "/other" entries stay as they were.
TEST_F(ProjectContextExportsTest, ClearAllRemovesOnlyThisProjectsExports) {
  preferences->setString(Keys::exportPaths, R"({"/other":"/o.md"})");
  preferences->setString(Keys::exportHistory,
                         R"({"/other":[{"id":"X","exportedAtMs":3,"path":"/o.md"}]})");
  card->saveRecentExport("/out/a.md");
  card->clearAllRecentExports();
  EXPECT_EQ(status(), "Exports cleared");
  EXPECT_TRUE(card->recentExports().isEmpty());
  EXPECT_FALSE(card->contextExportHistory().contains("/work/app"));
  EXPECT_EQ(card->contextExportPaths(), (ProjectContextExportPaths{{"/other", "/o.md"}}));
  EXPECT_EQ(card->contextExportHistory().value("/other").size(), 1);
}

// Saved in the order missing, folder, script, markdown, so the newest-first list is reversed. The
// markdown file is opened, while the script and a folder whose name ends in ".md" are revealed.
TEST_F(ProjectContextExportsTest, OpeningOpensMarkdownRevealsOtherItemsAndClearsMissingFiles) {
  const QString markdown = qpath(dir.write("Context.md", "# c\n"));
  const QString script = qpath(dir.write("run.sh", "#!/bin/sh\n"));
  const QString folder = qpath(dir.mkdir("exported.md"));
  const QString missing = qpath(dir.path() / "gone.md");
  for (const QString& path : {missing, folder, script, markdown}) card->saveRecentExport(path);

  const auto exports = card->recentExports();  // newest first
  card->openRecentExport(exports[0]);
  card->openRecentExport(exports[1]);
  card->openRecentExport(exports[2]);
  const QList<platform::FakeWorkspace::Request> expected = {
      {Kind::openDocument, markdown}, {Kind::revealItem, script}, {Kind::revealItem, folder}};
  EXPECT_EQ(platform.workspace->requests, expected);
  EXPECT_EQ(status(), "Export saved");

  // The missing file gives an error, loses its record and sends no workspace request.
  card->openRecentExport(exports[3]);
  EXPECT_EQ(status(), "Export file missing");
  EXPECT_TRUE(card->contextStatus()->isError);
  EXPECT_EQ(card->recentExports().size(), 3);
  EXPECT_EQ(platform.workspace->requests.size(), 3);
}

// When the missing file is the latest export, its project path is dropped as well.
TEST_F(ProjectContextExportsTest, OpeningTheLatestMissingExportAlsoDropsTheExportPath) {
  card->saveRecentExport(qpath(dir.path() / "gone.md"));
  card->openRecentExport(card->recentExports()[0]);
  EXPECT_TRUE(card->recentExports().isEmpty());
  EXPECT_TRUE(card->contextExportPaths().isEmpty());
}

}  // namespace project_context_exports_test
}  // namespace
}  // namespace tamsel::app
