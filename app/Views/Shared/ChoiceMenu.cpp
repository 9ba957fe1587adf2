#include "Views/Shared/ChoiceMenu.h"

#include <QComboBox>

namespace tamsel::app {

void setChoices(QComboBox* menu, const MenuChoices& choices, const QVariant& current) {
  // Qt tells a reader the combo box's value at every change of its current
  // item's text and of its current item: emptied and filled again, it was
  // heard as blank, then its first choice, then the one shown.
  const int kept = std::min(menu->count(), int(choices.size()));
  for (int i = 0; i < kept; ++i) {
    if (menu->itemText(i) != choices[i].first) menu->setItemText(i, choices[i].first);
    if (menu->itemData(i) != choices[i].second) menu->setItemData(i, choices[i].second);
  }
  int shown = -1;
  for (int i = 0; i < choices.size() && shown < 0; ++i)
    if (choices[i].second == current) shown = i;
  // The item to show is shown before the rest go, so the value does not
  // pass through another on the way.
  if (shown < kept && menu->currentIndex() != shown) menu->setCurrentIndex(shown);
  while (menu->count() > choices.size()) menu->removeItem(menu->count() - 1);
  for (int i = kept; i < choices.size(); ++i) menu->addItem(choices[i].first, choices[i].second);
  if (menu->currentIndex() != shown) menu->setCurrentIndex(shown);
}

}  // namespace tamsel::app
