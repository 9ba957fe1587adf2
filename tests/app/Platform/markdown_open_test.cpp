#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/FakePlatform.h"
#include "Platform/Workspace.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {
namespace markdown_open_test {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Only a regular Markdown file is handed to its application; anything else a
// stored path may name by now is revealed, never launched.
TEST(OpenMarkdownFile, OpensOnlyRegularMarkdownFiles) {
  tamsel::testing::TempDir dir;
  const auto notes = dir.write("notes.md", "# n\n");
  dir.write("upper.MD", "# n\n");
  dir.write("run.sh", "#!/bin/sh\n");
  dir.mkdir("folder.md");
  std::filesystem::create_symlink(dir.path() / "run.sh", dir.path() / "script-link.md");
  std::filesystem::create_symlink(notes, dir.path() / "notes-link");
  const struct {
    const char* name;
    WorkspaceAction action;
  } cases[] = {
      {"notes.md", WorkspaceAction::openDocument}, {"upper.MD", WorkspaceAction::openDocument},
      {"run.sh", WorkspaceAction::reveal},         {"folder.md", WorkspaceAction::reveal},
      {"script-link.md", WorkspaceAction::reveal}, {"notes-link", WorkspaceAction::openDocument},
      {"missing.md", WorkspaceAction::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(openMarkdownAction(qpath(dir.path() / c.name)), c.action) << c.name;
  EXPECT_EQ(openMarkdownAction(QString()), WorkspaceAction::none);

  FakeWorkspace workspace;
  EXPECT_TRUE(workspace.openMarkdownFile(qpath(dir.path() / "notes-link")));
  EXPECT_TRUE(workspace.openMarkdownFile(qpath(dir.path() / "script-link.md")));
  EXPECT_FALSE(workspace.openMarkdownFile(qpath(dir.path() / "missing.md")));
  const QList<FakeWorkspace::Request> expected = {
      // The file the link points to is opened, so its name is the one checked.
      {FakeWorkspace::Request::Kind::openDocument, qpath(notes)},
      {FakeWorkspace::Request::Kind::revealItem, qpath(dir.path() / "script-link.md")},
  };
  EXPECT_EQ(workspace.requests, expected);
}

}  // namespace markdown_open_test
}  // namespace
}  // namespace tamsel::app::platform
