#include <gtest/gtest.h>

#include "Support/PreferenceKeys.h"
#include "Views/ProjectContext/ProjectMemorySnapshot.h"
#include "project_context_test_support.h"

namespace tamsel::app {
namespace {
namespace project_memory_snapshot_test {

using testing::projectSession;
using testing::utc;

QStringList ids(const QList<AgentSession>& sessions) {
  QStringList out;
  for (const auto& s : sessions) out.append(s.rawID);
  return out;
}

QStringList paths(const QList<ProjectFileActivity>& files) {
  QStringList out;
  for (const auto& f : files) out.append(f.path);
  return out;
}

// `count` messages that each mention `path` (several times in one message).
QStringList mentions(const QString& path, int count) {
  QStringList texts;
  for (int i = 0; i < count; ++i) texts.append("open " + path + " and " + path);
  return texts;
}

TEST(ProjectMemorySnapshot, EmptyListGivesNoSnapshot) {
  EXPECT_FALSE(ProjectMemorySnapshot::make({}, std::nullopt).has_value());
}

TEST(ProjectMemorySnapshot, RecentTasksAreTheFiveNewestWithTiesInCallerOrder) {
  const auto one = ProjectMemorySnapshot::make({projectSession("a", utc(2024, 3, 1))}, {});
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(one->recentTasks), QStringList{"a"});
  EXPECT_EQ(one->sessionCount, 1);
  EXPECT_EQ(one->lastUpdatedAt, utc(2024, 3, 1));

  // "old" is oldest; "t1" and "t2" tie and keep the order given.
  const QList<AgentSession> six = {
      projectSession("t1", utc(2024, 3, 5)), projectSession("old", utc(2024, 3, 1)),
      projectSession("n", utc(2024, 3, 9)),  projectSession("t2", utc(2024, 3, 5)),
      projectSession("m", utc(2024, 3, 7)),  projectSession("k", utc(2024, 3, 3)),
  };
  const auto snapshot = ProjectMemorySnapshot::make(six, std::nullopt);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(ids(snapshot->recentTasks), (QStringList{"n", "m", "t1", "t2", "k"}));
  EXPECT_EQ(snapshot->sessionCount, 6);
  EXPECT_EQ(snapshot->lastUpdatedAt, utc(2024, 3, 9));
}

TEST(ProjectMemorySnapshot, NameAndPathComeFromTheProjectOrTheFirstSession) {
  AgentSession s = projectSession("a", utc(2024, 1, 1));
  s.projectID = "codex:/Users/me/app";
  const auto fromSession = ProjectMemorySnapshot::make({s}, std::nullopt);
  EXPECT_EQ(fromSession->projectName, "app");
  EXPECT_EQ(fromSession->projectPath, "/Users/me/app");

  s.projectID = "codex:/Users/me/app/";
  EXPECT_EQ(ProjectMemorySnapshot::make({s}, std::nullopt)->projectName, "app");
  s.projectID = "codex:/";
  EXPECT_EQ(ProjectMemorySnapshot::make({s}, std::nullopt)->projectName, "/");

  AgentProject project;
  project.name = "My App";
  project.path = "/Users/me/App";
  const auto fromProject = ProjectMemorySnapshot::make({s}, project);
  EXPECT_EQ(fromProject->projectName, "My App");
  EXPECT_EQ(fromProject->projectPath, "/Users/me/App");
}

TEST(ProjectMemorySnapshot, FilesRankByMentionsThenPathIgnoringCase) {
  testing::EnglishLocale english;
  const QList<AgentSession> sessions = {
      // beta.md and Alpha.md: 4 mentions each; busy.md: 5 messages of one session.
      projectSession("a", utc(2024, 1, 1), mentions("./beta.md", 4) + mentions("./busy.md", 5)),
      projectSession("b", utc(2024, 1, 2),
                     mentions("./Alpha.md", 2) + QStringList{"see ./wide.md"}),
      projectSession("c", utc(2024, 1, 3),
                     mentions("./Alpha.md", 2) + QStringList{"see ./wide.md"}),
      projectSession("d", utc(2024, 1, 4), {"see ./wide.md", "see ./late.md and ./z.md"}),
      projectSession("e", utc(2024, 1, 5), {"see ./wide.md", "see ./y.md"}),
      // The newest session mentions a seventh-ranked file.
      projectSession("f", utc(2024, 1, 9), {"see ./newest.md"}),
  };
  const auto snapshot = ProjectMemorySnapshot::make(sessions, std::nullopt);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(paths(snapshot->fileActivities),
            (QStringList{"busy.md", "Alpha.md", "beta.md", "wide.md", "late.md", "newest.md"}));
  const ProjectFileActivity& wide = snapshot->fileActivities[3];
  EXPECT_EQ(wide.mentionCount, 4);
  EXPECT_EQ(wide.sessionCount, 4);
  EXPECT_EQ(wide.lastSeenAt, utc(2024, 1, 5));
  EXPECT_EQ(wide.recentSessionID, "codex:e");
  const ProjectFileActivity& busy = snapshot->fileActivities[0];
  EXPECT_EQ(busy.mentionCount, 5);  // a path twice in one message counts once
  EXPECT_EQ(busy.sessionCount, 1);
}

TEST(ProjectMemorySnapshot, SeventhFileIsLeftOutHoweverRecent) {
  QStringList texts;
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    texts += mentions(QString("./%1.md").arg(name), 2);
  const auto snapshot =
      ProjectMemorySnapshot::make({projectSession("new", utc(2024, 2, 1), {"see ./g.md"}),
                                   projectSession("old", utc(2024, 1, 1), texts)},
                                  std::nullopt);
  EXPECT_EQ(paths(snapshot->fileActivities),
            (QStringList{"a.md", "b.md", "c.md", "d.md", "e.md", "f.md"}));
}

TEST(ProjectMemorySnapshot, FileOfAnUntitledSessionIsTitledUntitledInTheStoredLanguage) {
  testing::ScratchPreferences preferences;
  const auto snapshot = [] {
    return ProjectMemorySnapshot::make(
        {projectSession("a", utc(2024, 1, 1), {"see ./x.md"}, "  \n ")}, std::nullopt);
  };
  EXPECT_EQ(snapshot()->fileActivities.at(0).recentSessionTitle, "Untitled");
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_EQ(snapshot()->fileActivities.at(0).recentSessionTitle, QString::fromUtf8("未命名"));
}

TEST(ProjectMemorySnapshot, ErrorsRankBySessionsThatListThem) {
  const QString three = "error: three sessions";
  const QString two = "error: two sessions";
  const QString one = "error: one session";
  const QString alsoOne = "error: also one session";
  const auto snapshot = ProjectMemorySnapshot::make(
      {
          projectSession("a", utc(2024, 1, 1), {two, three + "\n" + three}),
          projectSession("b", utc(2024, 1, 2), {two, three}),
          projectSession("c", utc(2024, 1, 3), {three, one}),
          projectSession("d", utc(2024, 1, 4), {alsoOne}),
      },
      std::nullopt);
  EXPECT_EQ(snapshot->commonErrors, (QStringList{three, two, alsoOne}));

  const auto single =
      ProjectMemorySnapshot::make({projectSession("a", utc(2024, 1, 1), {one})}, std::nullopt);
  EXPECT_EQ(single->commonErrors, QStringList{one});
}

TEST(ProjectMemorySnapshot, PackageIsBuiltFromTheRecentTasksAndRankedLists) {
  const auto snapshot = ProjectMemorySnapshot::make(
      {projectSession("a", utc(2024, 1, 1), {"fix ./a.md", "error: boom"}, "Fix it")},
      std::nullopt);
  EXPECT_EQ(snapshot->contextPackage,
            ProjectMemorySnapshot::makeContextPackage(
                snapshot->projectName, snapshot->projectPath, snapshot->recentTasks,
                snapshot->fileActivities, snapshot->commonErrors));
  EXPECT_TRUE(snapshot->contextPackage.contains("- a.md (1 session, 1 mention)"));
  EXPECT_TRUE(snapshot->contextPackage.contains("## Recurring Errors\n- error: boom"));
}

TEST(UniquePreservingOrder, DropsCaseVariantsKeepingTheFirstSpelling) {
  const struct {
    QStringList in;
    QStringList out;
  } cases[] = {
      {{"Fix A", "fix a", "Fix B"}, {"Fix A", "Fix B"}},
      {{}, {}},
      // Kept as written: no trimming, so spaced variants stay apart.
      {{" x", "x", "X "}, {" x", "x", "X "}},
      {{"ÄRGER", "ärger"}, {"ÄRGER"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(uniquePreservingOrder(c.in), c.out) << c.in.join('|').toStdString();
}

}  // namespace project_memory_snapshot_test
}  // namespace
}  // namespace tamsel::app
