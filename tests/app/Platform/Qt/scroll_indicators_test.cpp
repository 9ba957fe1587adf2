/*
 * Checks that macOSScrollIndicatorsHidden switches both scroll bar policies of the given area
 * between always off and as needed. It must leave a list view nested in the area's content at its
 * default policy, and it ignores a null area.
 */
#include <gtest/gtest.h>

#include <QListView>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Platform/Qt/ScrollIndicators.h"

namespace tamsel::app::platform {
namespace {

TEST(ScrollIndicators, SetTheCallersAreaAndNoOther) {
  QScrollArea outer;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  auto* inner = new QListView;
  layout->addWidget(inner);
  outer.setWidget(content);

  macOSScrollIndicatorsHidden(&outer, true);
  EXPECT_EQ(outer.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(outer.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(inner->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

  macOSScrollIndicatorsHidden(&outer, false);
  EXPECT_EQ(outer.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_EQ(outer.horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

  macOSScrollIndicatorsHidden(nullptr, true);  // ignored
}

}  // namespace
}  // namespace tamsel::app::platform
