#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "Platform/Qt/QtAlert.h"
#include "Support/PreferenceKeys.h"
#include "Support/Preferences.h"
#include "app_test_support.h"

namespace tamsel::app::platform {
namespace {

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

}  // namespace
}  // namespace tamsel::app::platform
