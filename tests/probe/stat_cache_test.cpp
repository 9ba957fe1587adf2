#include "stat_cache.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tamsel::tamsel_probe {
namespace {

TEST(StatCache, ReadsEachPathOnceWhileAScopeIsAlive) {
  testing::TempDir dir;
  const auto file = dir.write("a.jsonl", "x");
  struct stat st {};
  {
    ScopedStatCache cache;
    ASSERT_TRUE(stat_following_links(file, st));
    EXPECT_EQ(st.st_size, 1);
    dir.write("a.jsonl", "longer");
    ASSERT_TRUE(stat_following_links(file, st));
    EXPECT_EQ(st.st_size, 1);  // the first reading stands for the whole scope
    EXPECT_FALSE(stat_following_links(dir.path() / "missing", st));
    {
      ScopedStatCache inner;  // an inner scope keeps using the outer cache
      ASSERT_TRUE(stat_following_links(file, st));
      EXPECT_EQ(st.st_size, 1);
    }
    ASSERT_TRUE(stat_following_links(file, st));
    EXPECT_EQ(st.st_size, 1);
  }
  ASSERT_TRUE(stat_following_links(file, st));
  EXPECT_EQ(st.st_size, 6);  // outside any scope every call reads afresh
}

}  // namespace
}  // namespace tamsel::tamsel_probe
