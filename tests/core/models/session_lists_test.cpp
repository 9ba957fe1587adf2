/*
 * Checks that UnreadHistory stays empty when it only records read sources, and becomes non-empty
 * once a file is skipped.
 */
#include "models/session_lists.h"

#include <gtest/gtest.h>

namespace tamsel::models {
namespace {

TEST(UnreadHistory, EmptyOnlyWhenNothingWasLeftUnseen) {
  EXPECT_TRUE(UnreadHistory{}.empty());
  UnreadHistory unread;
  unread.read_sources = {{AgentKind::Amp, "/h/amp"}};
  EXPECT_TRUE(unread.empty());
  unread.skipped = {"/h/amp/T-1.jsonl"};
  EXPECT_FALSE(unread.empty());
}

}  // namespace
}  // namespace tamsel::models
