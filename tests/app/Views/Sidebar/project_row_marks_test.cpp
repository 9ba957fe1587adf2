/*
 * Checks the marks ProjectRowMarks keeps for each project row, plus the wording of a row's session
 * count. There are two marks: a copied-path mark that lapses a second after a copy, and an
 * open-error mark with no timer. The fixture builds the marks object on a ManualClock and on fake
 * clipboard and workspace services. A test therefore moves time only through clock.advance and
 * reads effects from the fakes' recorded writes and requests. Marks are looked up by project id,
 * so each row keeps its own pair.
 */
#include <gtest/gtest.h>

#include "Platform/FakePlatform.h"
#include "Views/Sidebar/ProjectListModel.h"
#include "Views/Sidebar/ProjectRowMarks.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

using namespace std::chrono_literals;
using Marks = ProjectRowMarks::Marks;
using Kind = platform::FakeWorkspace::Request::Kind;

class ProjectRowMarksTest : public ::testing::Test {
 protected:
  // Uses the id as the name too, so a case's title can serve as its project's id.
  AgentProject project(const QString& id, const QString& path) const {
    AgentProject p;
    p.id = id;
    p.name = id;
    p.path = path;
    return p;
  }
  QString path(const std::filesystem::path& p) const { return QString::fromStdString(p.string()); }

  tamsel::testing::TempDir dir;
  platform::ManualClock clock{utc(2024, 1, 1)};
  platform::FakePlatformServices fakes;
  // Declared after the clock and the fakes it is built on, so those exist first and are destroyed
  // after it.
  ProjectRowMarks marks{clock, fakes.clipboard, fakes.workspace};
};

TEST_F(ProjectRowMarksTest, MarksFollowCopiesAndOpens) {
  const QString folder = path(dir.mkdir("shop"));
  // Never created on disk, so opening it is expected to set the error mark.
  const QString missing = folder + "/gone";
  struct Step {
    enum { copy, open, wait } kind;
    std::chrono::milliseconds by{0};
  };
  struct Case {
    const char* name;
    QString path;
    QList<Step> steps;
    Marks after;
  };
  // Worked case: a copy at 0 ms, a wait to 300 ms, then a failed open gives both marks, since the
  // copied mark still has 700 ms to run. A second copy at 500 ms does not push the lapse past 1000
  // ms.
  const Case cases[] = {
      {"copy", missing, {{Step::copy}}, {true, false}},
      {"the copied mark goes one second later",
       missing,
       {{Step::copy}, {Step::wait, 1s}},
       {false, false}},
      {"two copies half a second apart: gone one second after the first",
       missing,
       {{Step::copy}, {Step::wait, 500ms}, {Step::copy}, {Step::wait, 500ms}},
       {false, false}},
      {"a failed open", missing, {{Step::open}}, {false, true}},
      {"the error mark has no timer", missing, {{Step::open}, {Step::wait, 10s}}, {false, true}},
      {"a copy after a failed open clears the error",
       missing,
       {{Step::open}, {Step::copy}},
       {true, false}},
      {"a failed open within the second after a copy shows both",
       missing,
       {{Step::copy}, {Step::wait, 300ms}, {Step::open}},
       {true, true}},
      {"an open that succeeds clears the error", folder, {{Step::open}}, {false, false}},
  };
  // All cases share one marks object, so each case needs its own id to start from empty marks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentProject p = project(c.name, c.path);
    for (const Step& step : c.steps) {
      if (step.kind == Step::copy) marks.copyPath(p);
      if (step.kind == Step::open) marks.openProject(p);
      // Time moves only through the manual clock the marks were built on.
      if (step.kind == Step::wait) clock.advance(step.by);
    }
    EXPECT_EQ(marks.marks(p.id), c.after);
  }
}

TEST_F(ProjectRowMarksTest, CopiesThePathAsStoredAndOpensThroughTheWorkspaceRule) {
  const QString folder = path(dir.mkdir("shop"));
  const QString file = path(dir.write("notes.txt", "x"));
  // The "~" and the trailing slash reach the clipboard unchanged, with no expansion or
  // normalising.
  marks.copyPath(project("p", "~/gone folder/"));
  EXPECT_EQ(fakes.clipboard->writes, QStringList{"~/gone folder/"});

  marks.openProject(project("folder", folder));
  marks.openProject(project("file", file));
  marks.openProject(project("missing", folder + "/gone"));
  // A folder is opened and a file is revealed in its folder. The missing path sends no request at
  // all, yet still gets the error mark.
  EXPECT_EQ(fakes.workspace->requests, (QList<platform::FakeWorkspace::Request>{
                                           {Kind::openFolder, folder}, {Kind::revealItem, file}}));
  EXPECT_FALSE(marks.marks("file").openError);
  EXPECT_TRUE(marks.marks("missing").openError);

  // With the fake workspace refusing every request, even an existing folder gets the error mark.
  fakes.workspace->accepts = false;
  marks.openProject(project("folder", folder));
  EXPECT_TRUE(marks.marks("folder").openError);
}

TEST_F(ProjectRowMarksTest, ARowThatLeavesTheListComesBackWithoutMarks) {
  const AgentProject p = project("p", "/nowhere");
  marks.openProject(p);
  marks.copyPath(p);
  // An empty keep-list drops the marks of every row.
  marks.retain({});
  EXPECT_EQ(marks.marks("p"), (Marks{false, false}));
  // The old copy's timer does not cut the new row's mark short.
  clock.advance(600ms);
  marks.copyPath(p);
  clock.advance(400ms);
  EXPECT_TRUE(marks.marks("p").copiedPath);
  clock.advance(600ms);
  EXPECT_FALSE(marks.marks("p").copiedPath);
  marks.copyPath(project("q", "/q"));
  // Keeping "q" preserves its mark, which is still within its second.
  marks.retain({"q"});
  EXPECT_TRUE(marks.marks("q").copiedPath);
}


// A row says its count as a person would: one session, not one sessions.
TEST(ProjectRowCount, OneSessionIsSingular) {
  struct Case {
    qint64 count;
    AppLanguage language;
    const char* shown;
  };
  // Zero takes the plural in English. The Chinese form is the same for every count.
  const Case cases[] = {{1, AppLanguage::english, "1 session"},
                        {2, AppLanguage::english, "2 sessions"},
                        {0, AppLanguage::english, "0 sessions"},
                        {1, AppLanguage::simplifiedChinese, "1 个会话"}};
  for (const Case& c : cases)
    EXPECT_EQ(ProjectListModel::sessionCountText(c.count, c.language), QString::fromUtf8(c.shown))
        << c.shown;
}

}  // namespace
}  // namespace tamsel::app::testing
