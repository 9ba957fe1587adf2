// Every export onto a full file system: a small document is only buffered
// by the write, so the disk's refusal must be caught before anything is
// renamed over the old file or reported as done.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QDir>
#include <QFile>
#include <fstream>
#include <functional>

#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "ProjectContext/project_context_test_support.h"
#include "Views/Detail/DetailMessageFilterBar.h"
#include "Views/Detail/SessionOverviewModel.h"
#include "Views/ProjectContext/ProjectContextEditorController.h"
#include "Views/ProjectContext/ProjectMemoryController.h"
#include "Views/SessionList/SessionSummary.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::utc;

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A tmpfs of 64 KiB filled to the last byte. Mounting needs CAP_SYS_ADMIN,
// which the CI's root has; elsewhere the test says why it did not run.
class FullDisk {
 public:
  FullDisk() {
    mounted_ = ::mount("tamsel-full", dir_.path().c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    if (!mounted_) return;
    // The old file goes in before the disk fills, as it would in life.
    std::ofstream(dir_.path() / "existing.md") << "# The old export\n";
    std::ofstream filler(dir_.path() / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) filler.flush();
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::filesystem::path path() const { return dir_.path(); }
  QStringList entries() const {
    return QDir(qpath(dir_.path())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }

 private:
  tamsel::testing::TempDir dir_;
  bool mounted_ = false;
};

// What an export left to see: its status in English and Chinese, and
// whether it recorded the file in an export history.
struct Shown {
  QString english;
  QString chinese;
  bool recorded = false;
};

Shown exportConversation(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  SessionHeaderActions actions(*fakes.clipboard, *fakes.fileDialog, *fakes.workspace, clock);
  fakes.fileDialog->answers = {target};
  actions.exportMarkdown(testing::session({message("m1", MessageRole::user, "hello")}), {});
  if (!actions.exportStatus()) return {};
  return {actions.exportStatus()->text(AppLanguage::english),
          actions.exportStatus()->text(AppLanguage::simplifiedChinese)};
}

Shown exportVisibleMessages(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  DetailMessageFilterBar bar(*fakes.clipboard, *fakes.fileDialog, clock);
  DetailMessageFilterBar::Inputs inputs;
  inputs.sessionTitle = "Short";
  inputs.fileName = "Short";
  inputs.allMessages = inputs.messages = {message("m1", MessageRole::user, "hello")};
  inputs.visibleCount = inputs.matchedCount = inputs.totalCount = 1;
  bar.setInputs(inputs);
  fakes.fileDialog->answers = {target};
  bar.exportVisibleMessages();
  if (!bar.exportStatus()) return {};
  return {bar.exportStatus()->text(AppLanguage::english),
          bar.exportStatus()->text(AppLanguage::simplifiedChinese)};
}

Shown exportSummary(const QString& target) {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  SessionSummaryFeedback feedback{fakes.clipboard, fakes.fileDialog, clock};
  fakes.fileDialog->answers = {target};
  feedback.exportSummary([] { return QString("# Summary\n"); }, AppLanguage::english);
  if (!feedback.exportStatus()) return {};
  return {feedback.exportStatus()->text(AppLanguage::english),
          feedback.exportStatus()->text(AppLanguage::simplifiedChinese)};
}

Shown exportProjectContext(const QString& target) {
  testing::ProjectContextTestBed bed;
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
  Shown shown;
  shown.recorded = !card.recentExports().isEmpty() || !card.contextExportPaths().isEmpty();
  if (!editor->status()) return shown;
  shown.english = editor->status()->text(AppLanguage::english);
  shown.chinese = editor->status()->text(AppLanguage::simplifiedChinese);
  return shown;
}

TEST(ExportOnFullDisk, NoExportReportsOrLeavesAWriteItDidNotMake) {
  FullDisk disk;
  if (!disk.mounted())
    GTEST_SKIP() << "mounting a small tmpfs is not permitted here (needs root): not tried";
  const QStringList before = disk.entries();
  ASSERT_EQ(before, QStringList({"existing.md", "filler"}));

  const struct {
    const char* kind;
    std::function<Shown(const QString&)> run;
  } kinds[] = {
      {"conversation", exportConversation},
      {"visible messages", exportVisibleMessages},
      {"summary", exportSummary},
      {"project context", exportProjectContext},
  };
  const char* names[] = {"existing.md", "new.md"};
  for (const auto& kind : kinds) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(kind.kind) + " onto " + name);
      const Shown shown = kind.run(qpath(disk.path() / name));
      EXPECT_EQ(shown.english, "Export failed: No space left on device");
      EXPECT_TRUE(shown.chinese.startsWith(QString::fromUtf8("导出失败: ")))
          << shown.chinese.toStdString();
      EXPECT_FALSE(shown.recorded);
      // The old file as it was; no new or temporary file beside it.
      QFile old(qpath(disk.path() / "existing.md"));
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), "# The old export\n");
      EXPECT_EQ(disk.entries(), before);
    }
  }
}

}  // namespace
}  // namespace tamsel::app
