/*
 * Checks how the workspace decides what to do with a path a history names, and what it hands on.
 * openAction and revealAction map each kind of item to an action, and FakeWorkspace records each
 * request it passes on, with its kind and path. The fixture builds a folder, a Markdown file, an
 * executable script, links to the folder and the file, a dangling link and an absent name, all
 * under one temporary directory that lasts as long as the test. The tests compare either the
 * chosen action or the recorded request list, and a last test checks withMarkdownSuffix on its
 * own.
 */
#include "Platform/Workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>

#include "Platform/FakePlatform.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {
namespace workspace_test {

using Kind = FakeWorkspace::Request::Kind;

// Every expected path goes through the same std::string conversion, so it compares equal to the
// QString the workspace records for the same item.
QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A folder with one of each kind of item a history can name.
class WorkspaceTest : public ::testing::Test {
 protected:
  // Each item is made inside dir, and the QString members keep the paths for the case tables
  // below.
  WorkspaceTest() {
    folder = qpath(dir.mkdir("project"));
    file = qpath(dir.write("project/notes.md", "# notes\n"));
    script = qpath(dir.write("project/run.sh", "#!/bin/sh\necho launched\n"));
    // owner_all gives the owner read, write and execute, so run.sh is a real executable; the cases
    // still expect it to be revealed, never opened.
    std::filesystem::permissions(dir.path() / "project/run.sh", std::filesystem::perms::owner_all);
    // folder-link points at project, so opening it gives openFolder just as opening project does.
    std::filesystem::create_directory_symlink(dir.path() / "project", dir.path() / "folder-link");
    folderLink = qpath(dir.path() / "folder-link");
    std::filesystem::create_symlink(dir.path() / "project/notes.md", dir.path() / "file-link");
    fileLink = qpath(dir.path() / "file-link");
    // gone is never created, so broken-link dangles: the link exists but its target does not, and
    // both actions give none for it.
    std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "broken-link");
    brokenLink = qpath(dir.path() / "broken-link");
    // Only the name is formed; nothing is ever written at missing.
    missing = qpath(dir.path() / "missing");
  }

  tamsel::testing::TempDir dir;
  QString folder, file, script, folderLink, fileLink, brokenLink, missing;
};

// Each path is checked against both actions: a trailing slash on the folder changes nothing, and
// only folders, directly or through a link, get openFolder from open.
TEST_F(WorkspaceTest, OpenShowsFoldersAndOnlyRevealsEveryOtherExistingItem) {
  const struct {
    QString path;
    WorkspaceAction open;
    WorkspaceAction reveal;
  } cases[] = {
      {folder, WorkspaceAction::openFolder, WorkspaceAction::reveal},
      {folder + "/", WorkspaceAction::openFolder, WorkspaceAction::reveal},
      {file, WorkspaceAction::reveal, WorkspaceAction::reveal},
      // An executable named by a history is never started.
      {script, WorkspaceAction::reveal, WorkspaceAction::reveal},
      {folderLink, WorkspaceAction::openFolder, WorkspaceAction::reveal},
      {fileLink, WorkspaceAction::reveal, WorkspaceAction::reveal},
      {brokenLink, WorkspaceAction::none, WorkspaceAction::none},
      {missing, WorkspaceAction::none, WorkspaceAction::none},
      {QString(), WorkspaceAction::none, WorkspaceAction::none},
      // "~" is taken literally, as the path stands.
      {"~", WorkspaceAction::none, WorkspaceAction::none},
  };
  // The streamed path names the failing case, since the table rows carry no name of their own.
  for (const auto& c : cases) {
    EXPECT_EQ(openAction(c.path), c.open) << c.path.toStdString();
    EXPECT_EQ(revealAction(c.path), c.reveal) << c.path.toStdString();
  }
}

// Open on the script records a reveal, and the file link is recorded as itself. The three failing
// calls return false and add no request, which is why exactly four requests are expected.
TEST_F(WorkspaceTest, OpenAndRevealHandTheDesktopOneAbsolutePathOrNothing) {
  FakeWorkspace workspace;
  EXPECT_TRUE(workspace.open(folder));
  EXPECT_TRUE(workspace.open(script));
  EXPECT_TRUE(workspace.reveal(folder));
  EXPECT_TRUE(workspace.open(fileLink));
  EXPECT_FALSE(workspace.open(missing));
  EXPECT_FALSE(workspace.reveal(brokenLink));
  EXPECT_FALSE(workspace.reveal(QString()));
  const QList<FakeWorkspace::Request> expected = {
      {Kind::openFolder, folder},
      {Kind::revealItem, script},
      {Kind::revealItem, folder},
      // The link itself is revealed, not the file it points to.
      {Kind::revealItem, fileLink},
  };
  EXPECT_EQ(workspace.requests, expected);
}

// Relative paths are resolved against the process's working directory, so it is moved into dir
// here; the recorded paths must equal the absolute folder and file, with the ".." resolved away.
TEST_F(WorkspaceTest, RelativePathsReachTheDesktopAbsolute) {
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(qpath(dir.path())));
  FakeWorkspace workspace;
  EXPECT_TRUE(workspace.open("project"));
  EXPECT_TRUE(workspace.reveal("project/../project/notes.md"));
  // Restored before the assertions, because a failing ASSERT returns at once and would leave the
  // working directory changed for later tests.
  QDir::setCurrent(previous);
  ASSERT_EQ(workspace.requests.size(), 2);
  EXPECT_EQ(workspace.requests[0].path, folder);
  EXPECT_EQ(workspace.requests[1].path, file);
}

// With accepts false both requests still reach the fake and are recorded, yet each call returns
// false: the result follows the desktop's reply.
TEST_F(WorkspaceTest, ARefusalOfTheDesktopIsReported) {
  FakeWorkspace workspace;
  workspace.accepts = false;
  EXPECT_FALSE(workspace.open(folder));
  EXPECT_FALSE(workspace.reveal(file));
  EXPECT_EQ(workspace.requests.size(), 2);
}

// Only a final name without a dot gets .md: a dot in a directory (v1.2) does not count, a name
// starting with a dot is left as it is, and the empty path stays empty.
TEST(MarkdownSuffix, IsAddedOnlyToANameWithoutAnExtension) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/tmp/summary", "/tmp/summary.md"},      {"/tmp/summary.md", "/tmp/summary.md"},
      {"/tmp/summary.txt", "/tmp/summary.txt"}, {"/tmp/v1.2/summary", "/tmp/v1.2/summary.md"},
      {"/tmp/.notes", "/tmp/.notes"},           {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withMarkdownSuffix(c.path), c.expected) << c.path;
}

}  // namespace workspace_test
}  // namespace
}  // namespace tamsel::app::platform
