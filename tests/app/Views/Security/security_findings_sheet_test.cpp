#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QCoreApplication>
#include <QMouseEvent>

#include "Platform/FakePlatform.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "app_test_support.h"
#include "screenshot.h"
#include "security_fixture.h"

namespace tamsel::app {
namespace {

using testing::threeFindings;

QString labelText(const QWidget& root, const char* name) {
  const auto* label = root.findChild<QLabel*>(QString::fromUtf8(name));
  return label ? label->text() : QStringLiteral("<missing>");
}

const SecurityFindingDetailRow* fact(const QWidget& root, const char* name) {
  return root.findChild<SecurityFindingDetailRow*>(QString::fromUtf8(name));
}

struct Recorded {
  QStringList shown;
  QStringList ignored;
};

std::unique_ptr<SecurityFindingsSheetView> makeSheet(QList<SecurityFinding> findings,
                                                     Recorded& recorded,
                                                     std::shared_ptr<platform::Clipboard> clipboard) {
  SecurityFindingsSheetView::Arguments a;
  a.findings = std::move(findings);
  a.onShowAffectedSession = [&recorded](SecurityFinding f) { recorded.shown.append(f.id); };
  a.onIgnore = [&recorded](SecurityFinding f) { recorded.ignored.append(f.id); };
  return std::make_unique<SecurityFindingsSheetView>(std::move(a), AppLanguage::english,
                                                     std::move(clipboard));
}

class SecurityFindingsSheetTest : public ::testing::Test {
 protected:
  testing::ScratchPreferences preferences_;
  testing::EnglishLocale english_;
  std::shared_ptr<platform::FakeClipboard> clipboard_ = std::make_shared<platform::FakeClipboard>();
  Recorded recorded_;
};

TEST_F(SecurityFindingsSheetTest, ShowsTheFirstFindingAndItsFacts) {
  auto sheet = makeSheet(threeFindings(), recorded_, clipboard_);
  sheet->show();
  // 860×560 where the screen has the room, and never more than the screen.
  const QSize room = sheet->screen()->availableGeometry().size();
  EXPECT_EQ(sheet->size(), QSize(860, 560).boundedTo(room - QSize(24, 48)));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->selectedFindingID(), "f-key");
  EXPECT_EQ(labelText(*sheet, "security-sheet-title"), "Risk Details");
  EXPECT_EQ(labelText(*sheet, "security-sheet-count"), "3 findings");
  EXPECT_EQ(labelText(*sheet, "security-finding-label"), "OpenAI API key");
  EXPECT_EQ(labelText(*sheet, "security-finding-severity"), "High");
  EXPECT_EQ(labelText(*sheet, "security-finding-context"),
            "Claude Code · /home/ada/projects/payments-service");
  // The excerpt keeps its line break and is never read as markup.
  const auto* excerpt = sheet->findChild<QLabel*>("security-finding-excerpt");
  ASSERT_NE(excerpt, nullptr);
  EXPECT_EQ(excerpt->text(), "export OPENAI_API_KEY=[redacted OpenAI API key]\n# then run the tests");
  EXPECT_EQ(excerpt->textFormat(), Qt::PlainText);
  EXPECT_TRUE(excerpt->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(fact(*sheet, "security-fact-source")->isHidden());
  EXPECT_EQ(fact(*sheet, "security-fact-source")->value(),
            "/home/ada/.claude/projects/payments-service/7c1e.jsonl");
  EXPECT_TRUE(sheet->findChild<QWidget*>("security-copied-mark")->isHidden());
  EXPECT_FALSE(testing::saveScreenshot(*sheet, "security-findings-sheet").isEmpty());

  // The blank source path hides the row; the empty message id keeps its row.
  sheet->chooseRow(1);
  EXPECT_TRUE(fact(*sheet, "security-fact-source")->isHidden());
  sheet->chooseRow(2);
  EXPECT_EQ(labelText(*sheet, "security-finding-severity"), "Medium");
  EXPECT_FALSE(fact(*sheet, "security-fact-message")->isHidden());
  EXPECT_EQ(fact(*sheet, "security-fact-message")->title(), "Message");
  EXPECT_EQ(fact(*sheet, "security-fact-message")->value(), "");
}

TEST_F(SecurityFindingsSheetTest, ActionsGoToTheHostWithTheFindingOnDisplay) {
  auto sheet = makeSheet(threeFindings(), recorded_, clipboard_);
  sheet->show();
  // A click on the third row chooses it.
  QListView* list = sheet->findingsList();
  const QRect third = list->visualRect(list->model()->index(2, 0));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, QPointF(third.center()), list->viewport()->mapToGlobal(QPointF(third.center())),
                      Qt::LeftButton, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(list->viewport(), &event);
  }
  EXPECT_EQ(sheet->selectedFindingID(), "f-password");

  sheet->findChild<QPushButton*>("security-copy-details")->click();
  EXPECT_EQ(clipboard_->text(), threeFindings()[2].redactedMarkdownSummary());
  EXPECT_FALSE(sheet->findChild<QWidget*>("security-copied-mark")->isHidden());
  EXPECT_EQ(labelText(*sheet, "security-copied-mark"), "<missing>");

  sheet->findChild<QPushButton*>("security-ignore-finding")->click();
  sheet->findChild<QPushButton*>("security-open-session")->click();
  EXPECT_EQ(recorded_.ignored, QStringList{"f-password"});
  EXPECT_EQ(recorded_.shown, QStringList{"f-password"});
  EXPECT_TRUE(sheet->isVisible());  // the host decides about closing

  // The host's list without the ignored finding: the first is chosen, the
  // mark stays; choosing the chosen row clears it.
  QList<SecurityFinding> rest = threeFindings();
  rest.removeLast();
  sheet->setFindings(rest);
  EXPECT_EQ(sheet->selectedFindingID(), "f-key");
  EXPECT_EQ(labelText(*sheet, "security-sheet-count"), "2 findings");
  EXPECT_FALSE(sheet->findChild<QWidget*>("security-copied-mark")->isHidden());
  sheet->chooseRow(0);
  EXPECT_TRUE(sheet->findChild<QWidget*>("security-copied-mark")->isHidden());
}

TEST_F(SecurityFindingsSheetTest, LastFindingIgnoredLeavesThePlaceholder) {
  auto sheet = makeSheet({threeFindings()[0]}, recorded_, clipboard_);
  sheet->show();
  // One of a thing is singular, in the caption and in the list's name.
  EXPECT_EQ(labelText(*sheet, "security-sheet-count"), "1 finding");
  EXPECT_EQ(sheet->findingsList()->accessibleName(), "1 finding");
  EXPECT_FALSE(sheet->findChild<QWidget*>("security-sheet-placeholder")->isVisible());
  sheet->setFindings({});
  EXPECT_EQ(labelText(*sheet, "security-sheet-count"), "0 findings");
  EXPECT_TRUE(sheet->findChild<QWidget*>("security-sheet-placeholder")->isVisible());
  EXPECT_FALSE(sheet->findingsList()->isVisible());
  EXPECT_FALSE(sheet->selectedFinding().has_value());
  EXPECT_FALSE(testing::saveScreenshot(*sheet, "security-findings-sheet-empty").isEmpty());
}

TEST_F(SecurityFindingsSheetTest, CountIsPlainDigitsAndLabelsArePlainText) {
  QList<SecurityFinding> many;
  for (int i = 0; i < 1200; ++i) many.append(testing::securityFinding(QString::number(i)));
  many[0].label = "<b>bold</b>";
  auto sheet = makeSheet(many, recorded_, clipboard_);
  sheet->show();
  EXPECT_EQ(labelText(*sheet, "security-sheet-count"), "1200 findings");
  const auto* label = sheet->findChild<QLabel*>("security-finding-label");
  EXPECT_EQ(label->text(), "<b>bold</b>");
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

// The dashboard counts every finding of the scan ("29 Risks"); a list that
// holds only the first of them must not read as the whole ("20 findings").
TEST_F(SecurityFindingsSheetTest, CountAgreesWithTheScansTotalWhenTheListIsCut) {
  QList<SecurityFinding> first;
  for (int i = 0; i < 20; ++i) first.append(testing::securityFinding(QString::number(i)));
  SecurityFindingsSheetView::Arguments a;
  a.findings = first;
  a.totalCount = 29;
  SecurityFindingsSheetView sheet(std::move(a), AppLanguage::english, clipboard_);
  EXPECT_EQ(labelText(sheet, "security-sheet-count"),
            QString::fromUtf8("29 findings \u00B7 9 more findings are hidden."));
  sheet.setFindings(first, 20);
  EXPECT_EQ(labelText(sheet, "security-sheet-count"), "20 findings");
  sheet.setFindings(first, 21);
  EXPECT_EQ(labelText(sheet, "security-sheet-count"),
            QString::fromUtf8("21 findings \u00B7 1 more finding is hidden."));
}

}  // namespace
}  // namespace tamsel::app
