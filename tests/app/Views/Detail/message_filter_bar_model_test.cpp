/*
 * Checks the text and counts the message filter bar shows: the count summary in both languages,
 * each chip's count over the loaded messages, the Markdown of the visible messages against a
 * stored fixture, and the export name and paging footer. Every test calls free functions with
 * plain values, so no view or window is built.
 */
#include <gtest/gtest.h>

#include "Views/Detail/ConversationMarkdown.h"
#include "Views/Detail/MessageFilterBarModel.h"
#include "detail_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::timedMessage;
using testing::utc;

// Fixed to English (United States) so numbers group with commas, as in "1,234", whatever the
// machine's locale.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// A total is never below what is shown beside it (an index's count of a
// preview can be), and one of a thing reads singular, in either language.
TEST(MessageFilterBar, CountSummaries) {
  struct Case {
    qint64 visible, matched, total;
    const char* english;
    const char* chinese;
  };
  // Each row reads visible, matched, total. When matched equals total the line counts messages,
  // and when total is larger it counts matches and adds the total. A total below matched is raised
  // to it: in {2, 5, 1} the total 1 becomes 5, equals matched, and gives "2 of 5 messages shown".
  // A null Chinese text checks English only.
  const Case cases[] = {
      {12, 12, 12, "12 of 12 messages shown", "显示 12 / 12 条消息"},
      {3, 3, 40, "3 of 3 matches shown \u00B7 40 messages in all",
       "显示 3 / 3 条匹配 \u00B7 共 40 条消息"},
      {80, 80, 200, "80 of 80 matches shown \u00B7 200 messages in all", nullptr},
      {0, 0, 40, "0 of 0 matches shown \u00B7 40 messages in all", nullptr},
      {1234, 1234, 1234, "1,234 of 1,234 messages shown", nullptr},
      // Codex's and OpenCode's previews: the index counted fewer than are loaded.
      {3, 3, 1, "3 of 3 messages shown", "显示 3 / 3 条消息"},
      {2, 5, 1, "2 of 5 messages shown", nullptr},
      {1, 1, 1, "1 of 1 message shown", "显示 1 / 1 条消息"},
      {1, 1, 5, "1 of 1 match shown \u00B7 5 messages in all", nullptr},
      {0, 0, 1, "0 of 0 matches shown \u00B7 1 message in all",
       "显示 0 / 0 条匹配 \u00B7 共 1 条消息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(countSummary(c.visible, c.matched, c.total, english, AppLanguage::english),
              QString::fromUtf8(c.english));
    if (c.chinese) {
      EXPECT_EQ(
          countSummary(c.visible, c.matched, c.total, english, AppLanguage::simplifiedChinese),
          QString::fromUtf8(c.chinese));
    }
  }
}

TEST(MessageFilterBar, ChipCountsCoverLoadedMessagesOnly) {
  const QList<ConversationMessage> all{
      message("1", MessageRole::user, "hi"),
      message("2", MessageRole::assistant, "Thinking: a"),
      message("3", MessageRole::tool, "$ ls"),
      message("4", MessageRole::tool, "read"),
      message("5", MessageRole::system, "rules"),
  };
  using F = DetailMessageKindFilter;
  // The counts are indexed by the filter's enum value. Message 2 counts under both assistant and
  // reasoning, the system message only under all, and "$ ls" under command rather than tool.
  const std::array<int, 7> counts = countPerFilter(all);
  const std::pair<F, int> expected[] = {{F::all, 5},    {F::user, 1},      {F::assistant, 1},
                                        {F::text, 0},   {F::reasoning, 1}, {F::tool, 1},
                                        {F::command, 1}};
  for (const auto& [filter, n] : expected) {
    EXPECT_EQ(counts[static_cast<std::size_t>(filter)], n) << static_cast<int>(filter);
    // The chip's count is what its filter shows.
    int shown = 0;
    // Recounting through includes ties each chip's number to what choosing that filter lists.
    for (const ConversationMessage& m : all) shown += includes(filter, m) ? 1 : 0;
    EXPECT_EQ(shown, n) << static_cast<int>(filter);
  }
}

TEST(MessageFilterBar, VisibleMessagesMarkdownMatchesGolden) {
  const QList<ConversationMessage> messages{
      timedMessage("m1", MessageRole::user, "Why does _build_ fail? `make -j3`",
                   utc(2025, 3, 14, 9, 26).addSecs(53)),
      timedMessage("m2", MessageRole::tool, "# not a heading", utc(2025, 3, 14, 9, 27),
                   QString("shell")),
  };
  // m1 carries 53 seconds in its time and m2 is a tool message with a name, so the fixture covers
  // both. Its text looks like a heading yet must come through unchanged.
  const QString markdown = markdownSummary("Release notes", messages, english);
  EXPECT_EQ(markdown, testing::readFixture("visible_messages.md"));
  // 4 lines of head and 6 per message, the final empty one included.
  EXPECT_EQ(markdown.split(u'\n').size(), 16);
  EXPECT_TRUE(markdown.endsWith("# not a heading\n"));
}

TEST(MessageFilterBar, MarkdownEdgeCases) {
  const auto empty = timedMessage("e", MessageRole::assistant, "", utc(2025, 1, 31, 9, 15));
  // An empty title still gives the "# " line. An empty text leaves the body blank, so the
  // timestamp line is followed by three line breaks.
  const QString markdown = markdownSummary("", {empty}, english);
  EXPECT_TRUE(markdown.startsWith("# \n\n- Visible messages: 1\n\n## Assistant\n\n"));
  EXPECT_TRUE(markdown.endsWith("_2025-01-31T09:15:00Z_\n\n\n"));
}

// A plain title keeps its name, with " Visible Messages.md" appended. The footer raises a total
// below the shown count, so 80 of 3 reads 80 of 80, and one message reads singular.
TEST(MessageFilterBar, ExportFileNameAndFooterLine) {
  EXPECT_EQ(visibleMessagesFileName(safeMarkdownFileName("Release notes")),
            "Release notes Visible Messages.md");
  EXPECT_EQ(pagingFooterLine(80, 200, english, AppLanguage::english), "80 of 200 messages shown");
  EXPECT_EQ(pagingFooterLine(1234, 1234, english, AppLanguage::english),
            "1,234 of 1,234 messages shown");
  EXPECT_EQ(pagingFooterLine(1, 1, english, AppLanguage::english), "1 of 1 message shown");
  EXPECT_EQ(pagingFooterLine(80, 3, english, AppLanguage::english), "80 of 80 messages shown");
}

}  // namespace
}  // namespace tamsel::app
