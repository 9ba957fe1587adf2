#include "Views/Shared/Widgets/ChoiceMenu.h"

#include <QComboBox>

namespace tamsel::app {

namespace {

int indexOf(const MenuChoices& choices, const QVariant& data) {
  for (int i = 0; i < choices.size(); ++i)
    if (choices[i].second == data) return i;
  return -1;
}

int heldAt(const QComboBox* menu, const QVariant& data, int from = 0) {
  for (int i = from; i < menu->count(); ++i)
    if (menu->itemData(i) == data) return i;
  return -1;
}

}  // namespace

void setChoices(QComboBox* menu, const MenuChoices& choices, const QVariant& current) {
  // Qt tells a reader the combo box's value at every change of its current
  // item and of that item's text. Emptied and filled again, it was heard as
  // blank, then its first choice, then the one shown. So the item to show
  // is there, in its final words, before it becomes current, and the
  // current item is never removed or rewritten into another: new items come
  // in first, the current one moves to the one shown, and only then do the
  // others go and take their places.
  for (const auto& [text, data] : choices) {
    const int held = heldAt(menu, data);
    if (held < 0)
      menu->addItem(text, data);
    else if (held != menu->currentIndex() && menu->itemText(held) != text)
      menu->setItemText(held, text);
  }
  const int shown = indexOf(choices, current);
  const int shownHeld = shown < 0 ? -1 : heldAt(menu, choices[shown].second);
  if (menu->currentIndex() != shownHeld) menu->setCurrentIndex(shownHeld);
  if (shown >= 0 && menu->itemText(shownHeld) != choices[shown].first)
    menu->setItemText(shownHeld, choices[shown].first);
  for (int i = menu->count() - 1; i >= 0; --i)
    if (indexOf(choices, menu->itemData(i)) < 0) menu->removeItem(i);
  // Into order, moving every item but the current one.
  for (int i = 0, moves = 0; i < choices.size() && moves <= 3 * choices.size(); ++moves) {
    const int held = heldAt(menu, choices[i].second, i);
    if (held == i) {
      ++i;
    } else if (held != menu->currentIndex()) {
      const QString text = menu->itemText(held);
      menu->removeItem(held);
      menu->insertItem(i, text, choices[i].second);
      ++i;
    } else {
      // The current item belongs further on: what stands here moves to the end.
      const auto [text, data] = std::pair(menu->itemText(i), menu->itemData(i));
      menu->removeItem(i);
      menu->addItem(text, data);
    }
  }
}

}  // namespace tamsel::app
