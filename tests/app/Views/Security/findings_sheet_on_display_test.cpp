// The findings sheet worked with keys alone on a real X server: Tab into the
// list, the arrow, Home, End and page keys through the findings, each one
// shown in the detail, the focus visible wherever it is, and an action taken
// from the keyboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "Platform/FakePlatform.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "app_test_support.h"
#include "on_display.h"
#include "screenshot.h"
#include "security_fixture.h"

namespace tamsel::app::testing {
namespace {

// More findings than the list shows at once, so a page key has a page to
// move by.
QList<SecurityFinding> manyFindings() {
  QList<SecurityFinding> findings = threeFindings();
  for (int i = 0; i < 9; ++i) {
    SecurityFinding f = securityFinding(QStringLiteral("f-more-%1").arg(i));
    f.label = QStringLiteral("Access token %1").arg(i);
    findings.append(f);
  }
  return findings;
}

class FindingsSheetOnDisplay : public OnDisplayTest {
 protected:
  ScratchPreferences preferences_;
  EnglishLocale english_;
};

// The list's picture where its current row is painted.
QImage currentRowPicture(QListView& list) {
  const QRect row = list.visualRect(list.currentIndex());
  return list.viewport()->grab(row).toImage();
}

TEST_F(FindingsSheetOnDisplay, TheListAndTheDetailWorkFromTheKeyboard) {
  QStringList shown;
  SecurityFindingsSheetView::Arguments arguments;
  arguments.findings = manyFindings();
  arguments.onShowAffectedSession = [&shown](SecurityFinding f) { shown.append(f.id); };
  SecurityFindingsSheetView sheet(std::move(arguments), AppLanguage::english,
                                  std::make_shared<platform::FakeClipboard>());
  ASSERT_TRUE(showFocused(sheet)) << "the sheet never took the focus";
  QListView* list = sheet.findingsList();
  const auto key = [](Qt::Key k) { QTest::keyClick(QApplication::focusWidget(), k); };

  for (int i = 0; i < 8 && QApplication::focusWidget() != list; ++i) key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), list) << "Tab never reached the list";
  EXPECT_EQ(sheet.selectedFindingID(), "f-key");
  EXPECT_EQ(list->currentIndex().row(), 0);
  const QImage focused = currentRowPicture(*list);
  EXPECT_FALSE(saveScreenshot(sheet, "findings-sheet-keyboard-list").isEmpty());

  const auto label = [&sheet] {
    return sheet.findChild<QLabel*>(QStringLiteral("security-finding-label"))->text();
  };
  struct Step {
    Qt::Key key;
    const char* finding;  // null: any finding past the first page's top
  };
  for (const Step& step :
       {Step{Qt::Key_Down, "f-token"}, Step{Qt::Key_Down, "f-password"},
        Step{Qt::Key_Up, "f-token"}, Step{Qt::Key_End, "f-more-8"}, Step{Qt::Key_Home, "f-key"},
        Step{Qt::Key_PageDown, nullptr}, Step{Qt::Key_PageUp, "f-key"},
        Step{Qt::Key_Space, "f-key"}, Step{Qt::Key_Return, "f-key"}}) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    key(step.key);
    const std::optional<SecurityFinding> chosen = sheet.selectedFinding();
    ASSERT_TRUE(chosen);
    if (step.finding)
      EXPECT_EQ(chosen->id, QString::fromLatin1(step.finding));
    else
      EXPECT_GT(list->currentIndex().row(), 2);
    EXPECT_EQ(chosen->id,
              list->currentIndex().data(SecurityFindingListModel::findingIDRole).toString());
    EXPECT_EQ(label(), chosen->label);
    ASSERT_TRUE(sheet.isVisible()) << "the key closed the sheet";
  }

  // On to the detail: the list's row no longer shows the keyboard, the
  // detail does.
  key(Qt::Key_Tab);
  auto* detail = sheet.findChild<QScrollArea*>(QStringLiteral("security-finding-detail"));
  ASSERT_NE(detail, nullptr);
  ASSERT_EQ(QApplication::focusWidget(), detail);
  EXPECT_NE(currentRowPicture(*list), focused) << "the list's row looks the same without focus";
  auto* ring = detail->findChild<QWidget*>(QStringLiteral("security-finding-detail-focus-ring"));
  ASSERT_NE(ring, nullptr);
  EXPECT_TRUE(ring->isVisible()) << "the detail has the keyboard but shows no focus";
  EXPECT_FALSE(saveScreenshot(sheet, "findings-sheet-keyboard-detail").isEmpty());
  key(Qt::Key_Tab);
  EXPECT_FALSE(ring->isVisible());
  auto* open = sheet.findChild<QPushButton*>(QStringLiteral("security-open-session"));
  ASSERT_EQ(QApplication::focusWidget(), open) << "Tab went past the finding's first action";
  key(Qt::Key_Space);
  EXPECT_EQ(shown, QStringList{"f-key"});
}

}  // namespace
}  // namespace tamsel::app::testing
