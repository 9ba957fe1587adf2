#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>

#include "Platform/Qt/QtFileDialog.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Acts on the modal dialog once it is up, as the user would. A dialog that
// refuses the act is cancelled a little later, so the test fails instead of
// waiting forever.
void whenDialogOpens(std::function<void(QFileDialog&)> act) {
  QTimer::singleShot(0, [act = std::move(act)] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    QTimer::singleShot(2000, dialog, &QDialog::reject);
    act(*dialog);
  });
}

TEST(QtFileDialog, MarkdownSaveOffersMarkdownFilesUnderTheProposedName) {
  QFileDialog dialog;
  QtFileDialog::configureMarkdownSave(dialog, "Export Session Summary",
                                      "Tamsel Session Summary.md");
  EXPECT_EQ(dialog.windowTitle(), "Export Session Summary");
  EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog.nameFilters(), QStringList({"Markdown (*.md)"}));
  EXPECT_EQ(dialog.defaultSuffix(), "md");
  EXPECT_FALSE(dialog.testOption(QFileDialog::ReadOnly));
  ASSERT_FALSE(dialog.selectedFiles().isEmpty());
  EXPECT_TRUE(dialog.selectedFiles().first().endsWith("/Tamsel Session Summary.md"));
}

TEST(QtFileDialog, MarkdownSaveAddsTheSuffixAndCancelGivesNothing) {
  tamsel::testing::TempDir dir;
  const QString folder = qpath(dir.path());
  QtFileDialog dialogs;

  // The name typed into the name field, as the user does: selectFile()
  // leaves that field alone once it has the keyboard, which a slow machine
  // gives it before the act.
  whenDialogOpens([&](QFileDialog& dialog) {
    dialog.setDirectory(folder);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("notes"));
    static_cast<QDialog&>(dialog).accept();  // the Save or Open button
  });
  EXPECT_EQ(dialogs.saveMarkdownFile("Export", "x.md").value_or("<cancelled>"),
            folder + "/notes.md");

  whenDialogOpens([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_EQ(dialogs.saveMarkdownFile("Export", "x.md"), std::nullopt);
}

TEST(QtFileDialog, FileOrFolderChoiceTakesEitherKindOfItem) {
  tamsel::testing::TempDir dir;
  const QString folder = qpath(dir.mkdir("sessions"));
  const QString file = qpath(dir.write("history.jsonl", "{}\n"));
  QtFileDialog dialogs;

  for (const QString& item : {folder, file}) {
    whenDialogOpens([&](QFileDialog& dialog) {
      EXPECT_EQ(dialog.windowTitle(), "Add Codex History Location");
      EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Add");
      dialog.setDirectory(qpath(dir.path()));
      dialog.selectFile(item);
      emit dialog.currentChanged(item);
      static_cast<QDialog&>(dialog).accept();  // the Save or Open button
    });
    EXPECT_EQ(
        dialogs.chooseFileOrFolder("Add Codex History Location", "Add").value_or("<cancelled>"),
        item);
  }
}

TEST(QtFileDialogOnDisplay, AFolderPathTypedAndConfirmedIsTheChoice) {
  tamsel::testing::TempDir dir;
  const QString nested = qpath(dir.mkdir("histories/codex"));
  const QString file = qpath(dir.write("histories/codex/session.jsonl", "{}\n"));
  QtFileDialog dialogs;

  // Written into the name field from a folder elsewhere, then Return (set at
  // once, so no completion list sits over the field).
  for (const QString& item : {nested, file}) {
    whenDialogOpens([&](QFileDialog& dialog) {
      dialog.setDirectory(qpath(dir.path()));
      auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setFocus();
      name->setText(item);
      QTest::keyClick(name, Qt::Key_Return);
    });
    EXPECT_EQ(
        dialogs.chooseFileOrFolder("Add Codex History Location", "Add").value_or("<cancelled>"),
        item);
  }
}

}  // namespace
}  // namespace tamsel::app::platform
