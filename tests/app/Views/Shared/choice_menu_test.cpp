#include <gtest/gtest.h>

#include <QComboBox>

#include "Views/Shared/Widgets/ChoiceMenu.h"

namespace tamsel::app::testing {
namespace {

// A menu set again from what it holds to `next`: it shows the chosen item,
// and its value passes through nothing else on the way (Qt tells a reader
// the value at each change of the current item and of its text).
TEST(ChoiceMenu, SetAgainShowsTheChoiceWithoutPassingThroughAnother) {
  const MenuChoices english{{"All", 0}, {"Codex", 1}, {"Cursor", 2}};
  struct Case {
    const char* what;
    MenuChoices next;
    QVariant current;
    QString shown;
    bool toldOnce;  // else told nothing
  };
  const QList<Case> cases{
      {"unchanged", english, 1, "Codex", false},
      {"another chosen", english, 2, "Cursor", true},
      {"new language", {{"全部", 0}, {"代码", 1}, {"Cursor", 2}}, 1, "代码", true},
      {"a choice added", english + MenuChoices{{"Amp", 3}}, 3, "Amp", true},
      {"the last ones gone", {{"All", 0}, {"Codex", 1}}, 1, "Codex", false},
      {"the shown one gone", {{"All", 0}}, 0, "All", true},
      {"none chosen", english, 9, "", true},
      {"all replaced",
       {{"Recent 12 Months", QVariant()}, {"2025", 2025}},
       QVariant(),
       "Recent 12 Months",
       true},
      {"a choice added before the shown one",
       {{"All", 0}, {"Amp", 3}, {"Codex", 1}, {"Cursor", 2}},
       1,
       "Codex",
       false},
      {"the order changed", {{"Cursor", 2}, {"Codex", 1}, {"All", 0}}, 1, "Codex", false},
  };
  for (const Case& c : cases) {
    QComboBox menu;
    setChoices(&menu, english, 1);
    // The values told, each as the reader hears it: a same value told
    // again is no new word.
    QStringList told;
    const auto tell = [&] {
      if (told.value(told.size() - 1, QStringLiteral("Codex")) != menu.currentText())
        told << menu.currentText();
    };
    QObject::connect(&menu, &QComboBox::currentIndexChanged, tell);
    QObject::connect(menu.model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                       if (menu.currentIndex() >= from.row() && menu.currentIndex() <= to.row())
                         tell();
                     });
    setChoices(&menu, c.next, c.current);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(menu.count(), c.next.size());
    for (int i = 0; i < menu.count(); ++i) {
      EXPECT_EQ(menu.itemText(i), c.next[i].first);
      EXPECT_EQ(menu.itemData(i), c.next[i].second);
    }
    EXPECT_EQ(menu.currentText(), c.shown);
    EXPECT_EQ(told, c.toldOnce ? QStringList{c.shown} : QStringList{});
  }
}

}  // namespace
}  // namespace tamsel::app::testing
