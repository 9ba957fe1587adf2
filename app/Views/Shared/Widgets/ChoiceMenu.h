#pragma once

// A combo box's choices set again on each render: only what differs changes,
// so a render that changes nothing closes no open list and tells a reader
// nothing, and one that changes the choice tells it once.

#include <QList>
#include <QString>
#include <QVariant>
#include <utility>

class QComboBox;

namespace tamsel::app {

using MenuChoices = QList<std::pair<QString, QVariant>>;

// Makes `menu` hold `choices` (text and data) in order and shows the first
// whose data is `current`, or none.
void setChoices(QComboBox* menu, const MenuChoices& choices, const QVariant& current);

}  // namespace tamsel::app
