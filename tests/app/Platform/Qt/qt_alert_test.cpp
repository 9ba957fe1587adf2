/*
 * Tests QtAlert's message box. makeMessageBox sets every label to plain text, tags buttons with a
 * buttonIndex property in the caller's order, makes the first button the default and the last the
 * escape button, and supplies a localized Close when given none. show runs the box modally and
 * returns the index taken, with Escape giving the last index. The on-display test shows real
 * dialogs in both languages and saves screenshots, one of them with the window frame included.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "Platform/Qt/QtAlert.h"
#include "Support/L10n.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "app_test_support.h"
#include "on_display.h"
#include "screenshot.h"

namespace tamsel::app::platform {
namespace {

// The box may lay out buttons in its own order by role, so titles are sorted by the buttonIndex
// property makeMessageBox sets.
QStringList buttonTitles(QMessageBox& box) {
  QList<QAbstractButton*> buttons = box.buttons();
  std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
    return a->property("buttonIndex").toInt() < b->property("buttonIndex").toInt();
  });
  QStringList titles;
  for (QAbstractButton* b : buttons) titles.append(b->text());
  return titles;
}

TEST(QtAlert, ShowsOutsideTextAsPlainTextWithTheButtonsInOrder) {
  // Markup from outside must show as typed: plain-text labels keep the tags visible and the link
  // inactive.
  const QString notes = "<b>bold</b> <a href='https://example.com'>link</a>";
  const auto box = QtAlert::makeMessageBox(nullptr, "Update <i>Available</i>", notes,
                                           {"Install Update", "Open Download Page", "Close"});
  EXPECT_EQ(box->text(), "Update <i>Available</i>");
  EXPECT_EQ(box->informativeText(), notes);
  const QList<QLabel*> labels = box->findChildren<QLabel*>();
  bool sawNotes = false;
  for (QLabel* label : labels) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    if (label->text() == notes) sawNotes = true;
  }
  EXPECT_TRUE(sawNotes);
  EXPECT_EQ(buttonTitles(*box), QStringList({"Install Update", "Open Download Page", "Close"}));
  ASSERT_NE(box->defaultButton(), nullptr);
  EXPECT_EQ(box->defaultButton()->text(), "Install Update");
  ASSERT_NE(box->escapeButton(), nullptr);
  EXPECT_EQ(box->escapeButton()->text(), "Close");
}

TEST(QtAlert, WithoutButtonsOffersCloseInTheStoredLanguage) {
  // Default preferences give the English title; ScratchPreferences then stores simplified Chinese
  // for the second box.
  EXPECT_EQ(buttonTitles(*QtAlert::makeMessageBox(nullptr, "t", "m", {})), QStringList({"Close"}));
  testing::ScratchPreferences preferences;
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_EQ(buttonTitles(*QtAlert::makeMessageBox(nullptr, "t", "m", {})),
            QStringList({QString::fromUtf8("关闭")}));
}

TEST(QtAlert, ShowReturnsTheIndexOfTheButtonTaken) {
  const QStringList buttons = {"Install Update", "Open Download Page", "Close"};
  // -1 presses Escape instead of a button.
  const struct {
    int press;
    int expected;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 2}};
  for (const auto& c : cases) {
    // Fires on the next event-loop turn, once show's modal loop is running, so the active modal
    // widget is the box.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      if (c.press < 0) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
        return;
      }
      for (QAbstractButton* b : box->buttons())
        if (b->property("buttonIndex").toInt() == c.press) b->click();
    });
    QtAlert alert;
    EXPECT_EQ(alert.show("Update Available", "notes", buttons), c.expected) << c.press;
  }
}

class QtAlertOnDisplay : public testing::OnDisplayTest {};

// The window manager shortens a title longer than the title bar: the "not
// configured" answer of the update check, in both languages, is wide enough
// for its whole title beside the bar's buttons, as the screen shows it.
TEST_F(QtAlertOnDisplay, TheUpdateDialogHasRoomForItsWholeTitle) {
  for (AppLanguage language : {AppLanguage::english, AppLanguage::simplifiedChinese}) {
    SCOPED_TRACE(rawValue(language).toStdString());
    const QString title = L10n::text(QStringLiteral("Update Check Not Configured"), language);
    const auto box = QtAlert::makeMessageBox(
        nullptr, title,
        L10n::text(QStringLiteral("Tamsel does not have an update feed configured yet."), language),
        {L10n::text(QStringLiteral("Close"), language)});
    // Made non-modal before showing, so the test keeps control while waiting for the window to
    // appear.
    box->setWindowModality(Qt::NonModal);
    ASSERT_TRUE(testing::showFocused(*box));
    ASSERT_TRUE(testing::waitForFrame(*box));
    EXPECT_EQ(box->windowTitle(), title);
    // titleRoom gives the width the whole title needs; the box must be at least that wide and lie
    // fully inside the screen's available area.
    EXPECT_GE(box->width(), QtAlert::titleRoom(title, box->font()));
    EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
    const QString name = QStringLiteral("update-dialog-") + rawValue(language);
    EXPECT_FALSE(testing::saveScreenshot(*box, name).isEmpty());
    // With the window manager's title bar, for a person to read the title.
    const QRect frame = box->frameGeometry();
    // Framed screenshots are saved in a test-screenshots directory next to the parent of the test
    // binary's directory, grabbed from the screen over frameGeometry.
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../test-screenshots"));
    EXPECT_TRUE(box->screen()
                    ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                    .save(dir.filePath(name + QStringLiteral("-framed.png"))));
    box->close();
  }
}

}  // namespace
}  // namespace tamsel::app::platform
