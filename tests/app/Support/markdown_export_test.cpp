/*
 * Tests exportMarkdown, which asks a FileDialog for a save path, then calls the given builder for
 * the text and writes it to that path. It returns a MarkdownExportResult with an outcome, the
 * chosen path and a failure message. The tests use either FakeFileDialog, whose queued answers
 * give the user's choice and whose requests log each call, or a hand-written dialog. TempDir
 * provides real files on disk. The cases cover a cancelled dialog, a write that fully replaces an
 * older file, and failed writes whose message starts with a label in the chosen language.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Platform/FakePlatform.h"
#include "Support/MarkdownExport.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {
namespace markdown_export_test {

using Outcome = MarkdownExportResult::Outcome;

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

QByteArray contents(const QString& path) {
  QFile file(path);
  // Returns a marker on open failure, so a missing file cannot match empty expected contents.
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll();
}

TEST(MarkdownExport, CancelledDialogWritesNothingAndBuildsNoDocument) {
  platform::FakeFileDialog dialog;  // no answers: the user cancels
  // With no queued answer the fake returns no path, which counts as a cancel. The builder must
  // then never run.
  bool built = false;
  const auto result = exportMarkdown(
      dialog, "Export Session Summary", "Tamsel Session Summary.md",
      [&] {
        built = true;
        return QString("x");
      },
      AppLanguage::english);
  EXPECT_EQ(result.outcome, Outcome::cancelled);
  EXPECT_TRUE(result.path.isEmpty());
  EXPECT_TRUE(result.failureMessage.isEmpty());
  EXPECT_FALSE(built);
  // Exactly one save request is logged, carrying the title and proposed file name as passed.
  ASSERT_EQ(dialog.requests.size(), 1);
  EXPECT_EQ(dialog.requests[0].kind, platform::FakeFileDialog::Request::Kind::saveMarkdown);
  EXPECT_EQ(dialog.requests[0].title, "Export Session Summary");
  EXPECT_EQ(dialog.requests[0].proposedNameOrAcceptLabel, "Tamsel Session Summary.md");
}

TEST(MarkdownExport, BuildsTheDocumentAfterTheDialogAndWritesUtf8WithoutByteOrderMark) {
  tamsel::testing::TempDir dir;
  // An older, longer file already sits at the target, so a write that did not truncate would leave
  // its tail behind.
  const QString target = qpath(dir.write("out/summary.md", "an older and much longer document\n"));

  // A dialog that notes when it ran, to see the document is built after it.
  struct OrderedDialog final : platform::FileDialog {
    // Shared with the builder lambda, so the order of dialog and build calls lands in one list.
    QStringList* log;
    QString answer;
    std::optional<QString> saveMarkdownFile(const QString&, const QString&) override {
      log->append("dialog");
      return answer;
    }
    // Required by FileDialog; this test never needs a chosen file or folder.
    std::optional<QString> chooseFileOrFolder(const QString&, const QString&) override {
      return std::nullopt;
    }
  };
  QStringList log;
  OrderedDialog dialog;
  dialog.log = &log;
  dialog.answer = target;

  // Accented letters, CJK and an emoji check that the UTF-8 bytes come out unchanged.
  const QString document = QString::fromUtf8("# Überblick\n\n- 项目: tamsel 🚀\n");
  const auto result = exportMarkdown(
      dialog, "Export", "x.md",
      [&] {
        log.append("document");
        return document;
      },
      AppLanguage::english);

  EXPECT_EQ(result.outcome, Outcome::exported);
  EXPECT_EQ(result.path, target);
  EXPECT_EQ(log, QStringList({"dialog", "document"}));
  // Replaced whole: nothing of the longer old file remains, and no BOM.
  EXPECT_EQ(contents(target), document.toUtf8());
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(qpath(dir.path() / "out")).entryList(QDir::Files | QDir::Hidden),
            QStringList({"summary.md"}));
}

TEST(MarkdownExport, ReportsAFailedWriteWithTheLookedUpLabelAndTheErrorText) {
  tamsel::testing::TempDir dir;
  // A regular file, so no file can be created at a path below it.
  const QString notAFolder = qpath(dir.write("plain-file", "keep"));
  const QString aFolder = qpath(dir.mkdir("folder"));
  // The folder has content, so the last check can show that the failed export left it intact.
  dir.write("folder/inside.txt", "keep");

  const struct {
    QString target;
    AppLanguage language;
    const char* prefix;
  } cases[] = {
      // Below a regular file: no folder to write into.
      {notAFolder + "/summary.md", AppLanguage::english, "Export failed: "},
      // An existing folder in place of the file.
      {aFolder, AppLanguage::english, "Export failed: "},
      {notAFolder + "/summary.md", AppLanguage::simplifiedChinese, "导出失败: "},
  };
  for (const auto& c : cases) {
    platform::FakeFileDialog dialog;
    dialog.answers.push_back(c.target);
    const auto result = exportMarkdown(
        dialog, "Export", "x.md", [] { return QString("text"); }, c.language);
    EXPECT_EQ(result.outcome, Outcome::failed) << c.target.toStdString();
    EXPECT_EQ(result.path, c.target);
    const QString prefix = QString::fromUtf8(c.prefix);
    EXPECT_TRUE(result.failureMessage.startsWith(prefix)) << result.failureMessage.toStdString();
    // The message must carry more than the label: the error text has to follow it.
    EXPECT_GT(result.failureMessage.size(), prefix.size()) << "the error text is missing";
  }
  // Nothing was lost on the way.
  EXPECT_EQ(contents(notAFolder), "keep");
  EXPECT_EQ(contents(aFolder + "/inside.txt"), "keep");
}

}  // namespace markdown_export_test
}  // namespace
}  // namespace tamsel::app
