/*
 * Sets both scroll bars of an area together: always off when hidden, shown as needed otherwise. A
 * null area changes nothing.
 */
#include "Platform/Qt/ScrollIndicators.h"

#include <QAbstractScrollArea>

namespace tamsel::app::platform {

void macOSScrollIndicatorsHidden(QAbstractScrollArea* scrollArea, bool hidden) {
  if (scrollArea == nullptr) return;
  const Qt::ScrollBarPolicy policy = hidden ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  scrollArea->setVerticalScrollBarPolicy(policy);
  scrollArea->setHorizontalScrollBarPolicy(policy);
}

}  // namespace tamsel::app::platform
