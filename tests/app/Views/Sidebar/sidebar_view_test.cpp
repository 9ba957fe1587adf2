#include <gtest/gtest.h>

#include <QComboBox>

#include "Platform/Clock.h"
#include "Views/Sidebar/SidebarView.h"
#include "app_test_support.h"

namespace tamsel::app::testing {
namespace {

TEST(SidebarViewTest, AFilterChoiceIsWrittenOnceAfterTheDelayAndOnlyWhenItDiffers) {
  platform::ManualClock clock(utc(2024, 5, 1));
  AgentFilter bound = AgentFilter::all;
  int writes = 0;
  SidebarView::Arguments arguments;
  arguments.agentFilter = {[&] { return bound; }, [&](AgentFilter f) {
                             bound = f;
                             ++writes;
                           }};
  SidebarView sidebar(arguments, AppLanguage::english, clock);
  auto* menu = sidebar.findChildren<QComboBox*>().at(0);
  const auto choose = [&](AgentFilter f) {
    const int index = menu->findData(static_cast<int>(f));
    menu->setCurrentIndex(index);
    emit menu->activated(index);
  };

  choose(AgentFilter::cursor);
  clock.advance(std::chrono::milliseconds(100));
  choose(AgentFilter::amp);  // replaces the pending choice
  EXPECT_EQ(sidebar.stagedAgentFilter(), AgentFilter::amp);
  clock.advance(std::chrono::milliseconds(179));
  EXPECT_EQ(writes, 0);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(bound, AgentFilter::amp);

  choose(AgentFilter::amp);  // equal to the bound value
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace tamsel::app::testing
