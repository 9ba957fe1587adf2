#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "Views/Detail/DetailView.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

TEST(DetailViewTest, MarkButtonsAndTheNoteReportTheShownSession) {
  QStringList calls;
  DetailView::Arguments arguments;
  arguments.session = session({message("m0", MessageRole::user, "hello")});
  arguments.note = QStringLiteral("old");
  arguments.onTogglePinned = [&](QString id) { calls.append("pin " + id); };
  arguments.onToggleFavorite = [&](QString id) { calls.append("favorite " + id); };
  arguments.onToggleArchive = [&](QString id) { calls.append("archive " + id); };
  arguments.onUpdateNote = [&](QString id, QString note) {
    calls.append("note " + id + " " + note);
  };
  DetailView view(arguments, AppLanguage::english);

  for (QPushButton* button : view.findChildren<QPushButton*>())
    if (button->text() == "Pin" || button->text() == "Favorite" ||
        button->text() == "Archive Session" || button->text() == "Clear")
      button->click();
  view.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("new note"));
  EXPECT_EQ(calls, (QStringList{"pin codex:s1", "favorite codex:s1", "archive codex:s1",
                                "note codex:s1 ", "note codex:s1 new note"}));
}

TEST(DetailViewTest, TheSuggestedQueryReplacesTheSearchOnlyWhenItChanges) {
  DetailView::Arguments arguments;
  arguments.session = session();
  arguments.suggestedMessageSearchQuery = QStringLiteral("token");
  DetailView view(arguments, AppLanguage::english);
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("token"));
  auto* field = view.findChild<QLineEdit*>(QStringLiteral("detail-message-search-field"));
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("typed"));
  view.update(arguments, AppLanguage::english);  // same suggestion: the typed text stays
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("typed"));
  arguments.suggestedMessageSearchQuery = QStringLiteral("other");
  view.update(arguments, AppLanguage::english);
  EXPECT_EQ(view.messageSearchText(), QStringLiteral("other"));
}

}  // namespace
}  // namespace tamsel::app::testing
