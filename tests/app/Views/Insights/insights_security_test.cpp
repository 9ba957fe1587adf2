#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "../Security/security_fixture.h"
#include "Platform/FakePlatform.h"
#include "Views/Insights/InsightWidgets.h"
#include "Views/Insights/InsightsView.h"
#include "Views/Security/SecurityFindingsSheetView.h"
#include "app_test_support.h"
#include "screenshot.h"

namespace tamsel::app {
namespace {

// Counts every finding, each distinct session ID once, and the findings whose severity is exactly
// "high".
SecurityScanSummary summaryOf(QList<SecurityFinding> findings) {
  SecurityScanSummary s;
  s.findings = std::move(findings);
  s.findingCount = s.findings.size();
  QSet<QString> sessions;
  for (const SecurityFinding& f : s.findings) {
    sessions.insert(f.sessionID);
    if (f.severity == u"high") ++s.highRiskCount;
  }
  s.affectedSessionCount = sessions.size();
  return s;
}

// A stand-in for the main window: it records what it is told and what the
// dashboard looked like at that moment, and answers an ignore the way the
// window does, with a new summary without the finding.
struct RecordingWindow {
  // Set after the view is constructed; the callbacks dereference it, so none of them may fire
  // before then.
  InsightsView* view = nullptr;
  SecurityScanSummary summary;
  std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
  QList<QList<SecurityNavigationTarget>> shown;
  QList<bool> sheetPresentedWhenShown;
  QList<bool> sheetVisibleWhenShown;
  // Every ID ignored so far; each ignore filters the current summary with the whole list.
  QStringList ignored;

  InsightsView::Arguments arguments() {
    InsightsView::Arguments a;
    a.securitySummary = summary;
    a.clipboard = clipboard;
    // Logs the targets along with two readings taken at call time, which let the test show the
    // sheet was closed before the window heard of the navigation.
    a.onShowAffectedSessions = [this](QList<SecurityNavigationTarget> targets) {
      shown.append(targets);
      sheetPresentedWhenShown.append(view->isFindingsSheetPresented());
      sheetVisibleWhenShown.append(view->findingsSheet() != nullptr);
    };
    a.onIgnoreSecurityFinding = [this](QString id) {
      ignored.append(id);
      // Calling arguments() again gives the updated view fresh callbacks over the shortened
      // summary.
      summary = summary.filteringIgnored(QSet<QString>(ignored.begin(), ignored.end()));
      view->update(arguments(), AppLanguage::english);
    };
    return a;
  }
};

// Each compact metric as "value title", in child order.
QStringList tiles(const InsightsView& view) {
  QStringList out;
  for (const SecurityCompactMetric* m : view.findChildren<SecurityCompactMetric*>())
    out.append(m->value() + " " + m->title());
  return out;
}

class InsightsSecurityTest : public ::testing::Test {
 protected:
  testing::ScratchPreferences preferences_;
  testing::EnglishLocale english_;
};

TEST_F(InsightsSecurityTest, FollowingAFindingClosesTheSheetBeforeTheWindowIsTold) {
  RecordingWindow window;
  window.summary = summaryOf(testing::threeFindings());
  InsightsView view(window.arguments(), AppLanguage::english);
  window.view = &view;
  view.resize(1000, 900);
  // Three findings in three sessions, one of them high severity, as counted by summaryOf.
  EXPECT_EQ(tiles(view), (QStringList{"3 Risks", "3 Affected Sessions", "1 High Risk"}));
  auto* details = view.findChild<QPushButton*>("insights-security-view-details");
  ASSERT_NE(details, nullptr);
  EXPECT_FALSE(details->isHidden());
  EXPECT_EQ(details->text(), "View Details");
  EXPECT_TRUE(view.findChild<QWidget*>("insights-security-no-findings")->isHidden());
  EXPECT_FALSE(testing::saveScreenshot(view, "insights-security-section").isEmpty());
  view.show();

  details->click();
  ASSERT_TRUE(view.isFindingsSheetPresented());
  SecurityFindingsSheetView* sheet = view.findingsSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // Selects the second finding; opening it must send exactly that finding's navigation target.
  sheet->chooseRow(1);
  sheet->findChild<QPushButton*>("security-open-session")->click();

  ASSERT_EQ(window.shown.size(), 1);
  EXPECT_EQ(window.shown[0], QList<SecurityNavigationTarget>{testing::threeFindings()[1].navigationTarget()});
  // Both readings are false: the sheet was already dismissed and released when the callback ran.
  EXPECT_EQ(window.sheetPresentedWhenShown, QList<bool>{false});
  EXPECT_EQ(window.sheetVisibleWhenShown, QList<bool>{false});
  EXPECT_FALSE(view.isFindingsSheetPresented());
  EXPECT_FALSE(sheet->isVisible());

  // Each presentation starts afresh: the first finding, no mark.
  details->click();
  EXPECT_EQ(view.findingsSheet()->selectedFinding()->id, "f-key");
  EXPECT_FALSE(view.findingsSheet()->didCopy());
}

TEST_F(InsightsSecurityTest, IgnoringKeepsTheSheetOpenOnTheNewList) {
  RecordingWindow window;
  window.summary = summaryOf(testing::threeFindings());
  InsightsView view(window.arguments(), AppLanguage::english);
  window.view = &view;
  view.show();
  // Presented directly rather than through the details button.
  view.presentFindingsSheet();
  SecurityFindingsSheetView* sheet = view.findingsSheet();
  sheet->chooseRow(1);
  sheet->findChild<QPushButton*>("security-copy-details")->click();
  // Copying puts the finding's redacted markdown summary on the fake clipboard.
  EXPECT_EQ(window.clipboard->text(), testing::threeFindings()[1].redactedMarkdownSummary());
  sheet->findChild<QPushButton*>("security-ignore-finding")->click();

  // The ignore goes through RecordingWindow, which updates the view with a two-finding summary
  // while the same sheet object stays open.
  EXPECT_EQ(window.ignored, QStringList{"f-token"});
  EXPECT_TRUE(view.isFindingsSheetPresented());
  EXPECT_EQ(view.findingsSheet(), sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->selection().findings().size(), 2);
  // The selection moves to a remaining finding, and the copy mark survives the refresh.
  EXPECT_EQ(sheet->selectedFindingID(), "f-key");
  EXPECT_TRUE(sheet->didCopy());
  EXPECT_EQ(tiles(view), (QStringList{"2 Risks", "2 Affected Sessions", "1 High Risk"}));

  // Ignoring the rest leaves the sheet open on its placeholder.
  sheet->findChild<QPushButton*>("security-ignore-finding")->click();
  sheet->findChild<QPushButton*>("security-ignore-finding")->click();
  EXPECT_TRUE(view.isFindingsSheetPresented());
  EXPECT_TRUE(sheet->findChild<QWidget*>("security-sheet-placeholder")->isVisible());
  // With no findings left, the section's details button hides even though the sheet is still open.
  EXPECT_TRUE(view.findChild<QPushButton*>("insights-security-view-details")->isHidden());

  // Closing the sheet by its own button lowers the flag.
  auto* close = sheet->findChild<QAbstractButton*>("security-sheet-close");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->accessibleName(), "Close");
  close->click();
  EXPECT_FALSE(view.isFindingsSheetPresented());
  EXPECT_EQ(view.findingsSheet(), nullptr);
}

TEST_F(InsightsSecurityTest, NoFindingsAndNoSummary) {
  RecordingWindow window;
  SecurityScanSummary empty;
  empty.affectedSessionCount = 1234;  // shown as the summary holds it
  window.summary = empty;
  InsightsView view(window.arguments(), AppLanguage::english);
  window.view = &view;
  view.resize(1000, 900);
  // The tiles show the summary's count fields, not counts taken from its empty findings list, so
  // 1234 appears formatted as 1,234.
  EXPECT_EQ(tiles(view), (QStringList{"0 Risks", "1,234 Affected Sessions", "0 High Risk"}));
  EXPECT_TRUE(view.findChild<QPushButton*>("insights-security-view-details")->isHidden());
  auto* line = view.findChild<QWidget*>("insights-security-no-findings");
  EXPECT_FALSE(line->isHidden());
  QStringList lineTexts;
  for (const QLabel* l : line->findChildren<QLabel*>()) lineTexts.append(l->text());
  EXPECT_TRUE(lineTexts.contains("No obvious sensitive values were found in indexed messages."));
  // Asking for the sheet when there are no findings leaves it unpresented.
  view.presentFindingsSheet();
  EXPECT_FALSE(view.isFindingsSheetPresented());
  EXPECT_FALSE(testing::saveScreenshot(view, "insights-security-no-findings").isEmpty());

  InsightsView::Arguments none = window.arguments();
  // reset() clears the optional summary, which hides the whole security section along with its
  // tiles.
  none.securitySummary.reset();
  view.update(none, AppLanguage::english);
  EXPECT_TRUE(view.findChild<InsightSection*>("insights-section-security")->isHidden());
  EXPECT_TRUE(tiles(view).isEmpty());
}

}  // namespace
}  // namespace tamsel::app
