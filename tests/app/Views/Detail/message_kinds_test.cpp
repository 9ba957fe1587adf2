/*
 * Checks how a message is sorted into a kind and how filters, search and day sections build on it.
 * chatKind decides from the role and from markers in the text. includes matches the user and
 * assistant filters by role and the others by kind. filteredMessages applies the filter before the
 * search words, and messageSections splits a list into runs of one local day. Each test runs a
 * table of cases through these free functions.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "Views/Detail/MessageKinds.h"
#include "detail_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::timedMessage;
using F = DetailMessageKindFilter;
using K = ChatMessageKind;

TEST(ChatKind, ClassifiesByRoleAndMarkers) {
  struct Case {
    MessageRole role;
    const char* text;
    K kind;
  };
  // For tools, "$" counts as a command marker after leading whitespace, and bash, shell,
  // exec_command or a local-command tag anywhere in any case do too. "costs 5 $" stays a tool
  // call, and a thinking tag does not make a tool message reasoning. User text starting with "$"
  // stays user, but a thinking marker makes user, assistant and system messages reasoning.
  const Case cases[] = {
      {MessageRole::tool, "  \n$ ls -la", K::command},
      {MessageRole::tool, "ran BASH to list files", K::command},
      {MessageRole::tool, "exec_command {\"cmd\":\"make\"}", K::command},
      {MessageRole::tool, "<local-command-stdout>ok", K::command},
      {MessageRole::tool, "Shell output", K::command},
      {MessageRole::tool, "read_file src/main.cpp", K::tool},
      {MessageRole::tool, "<thinking>not reasoning for tools</thinking>", K::tool},
      {MessageRole::tool, "costs 5 $", K::tool},
      {MessageRole::user, "please run bash", K::user},
      {MessageRole::user, "$ make", K::user},
      {MessageRole::user, "<thinking>hmm", K::reasoning},
      {MessageRole::assistant, "Thinking: the cache is stale", K::reasoning},
      {MessageRole::assistant, "THINKING: loud", K::reasoning},
      {MessageRole::assistant, "<reasoning>steps</reasoning>", K::reasoning},
      {MessageRole::assistant, "Reasoning: because", K::reasoning},
      {MessageRole::assistant, "Done. Nothing to think about", K::assistant},
      {MessageRole::system, "You are a helpful agent", K::system},
      {MessageRole::system, "thinking: enabled", K::reasoning},
  };
  for (const Case& c : cases) EXPECT_EQ(chatKind(message("m", c.role, c.text)), c.kind) << c.text;
}

TEST(DetailMessageKindFilter, IncludesByRoleOrKind) {
  const auto user = message("u", MessageRole::user, "hi");
  const auto userThinking = message("ut", MessageRole::user, "thinking: x");
  const auto assistant = message("a", MessageRole::assistant, "answer");
  const auto assistantThinking = message("at", MessageRole::assistant, "Thinking: plan");
  const auto tool = message("t", MessageRole::tool, "read_file a.txt");
  const auto command = message("c", MessageRole::tool, "$ make");
  const auto system = message("s", MessageRole::system, "rules");
  struct Case {
    F filter;
    ConversationMessage message;
    bool included;
  };
  // user and assistant keep a message by its author, so thinking stays under that author's chip.
  // reasoning, tool and command go by kind, so a command is not a tool call. A system message
  // falls under no filter but all, and text takes none of the messages here.
  const Case cases[] = {
      {F::all, system, true},
      {F::all, command, true},
      {F::user, user, true},
      {F::user, userThinking, true},
      {F::user, assistant, false},
      {F::assistant, assistant, true},
      {F::assistant, assistantThinking, true},
      {F::reasoning, assistantThinking, true},
      {F::reasoning, userThinking, true},
      {F::reasoning, assistant, false},
      {F::tool, tool, true},
      {F::tool, command, false},
      {F::command, command, true},
      {F::command, tool, false},
      {F::user, system, false},
      {F::assistant, system, false},
      {F::text, system, false},
      {F::text, user, false},
      {F::text, assistant, false},
      {F::reasoning, system, false},
      {F::tool, system, false},
      {F::command, system, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(includes(c.filter, c.message), c.included)
        << rawValue(c.filter).toStdString() << " / " << c.message.id.toStdString();
}

// allCases yields the filters in chip order, and the raw values are what fromRawValue reads back.
// "system" has no filter, and a title can differ from its raw value.
TEST(DetailMessageKindFilter, RawValuesInChipOrder) {
  QStringList raw;
  for (F f : allCases<F>()) raw << rawValue(f);
  EXPECT_EQ(raw, QStringList({"all", "user", "assistant", "text", "reasoning", "tool", "command"}));
  EXPECT_FALSE(fromRawValue<F>(u"system").has_value());
  EXPECT_EQ(title(F::tool), "Tool Calls");
  EXPECT_EQ(title(F::reasoning), "Thinking");
}

TEST(FilteredMessages, KindFilterThenSearchInTextOrToolName) {
  const QList<ConversationMessage> messages{
      message("m1", MessageRole::user, "Fix the parser crash"),
      message("m2", MessageRole::assistant, "The tokenizer is fine"),
      message("m3", MessageRole::tool, "ok", QString("apply_patch")),
      message("m4", MessageRole::assistant, "a c b"),
      message("m5", MessageRole::assistant, "see a b here"),
  };
  struct Case {
    F filter;
    const char* query;
    QStringList ids;
  };
  // A blank or whitespace-only query keeps every message the filter allows. For "a b", m4 holds
  // both letters apart and is dropped, while m5 holds them together and is kept. "PATCH" finds m3
  // through its tool name in any case. The user filter drops m2 before the search sees it.
  const Case cases[] = {
      {F::all, "", {"m1", "m2", "m3", "m4", "m5"}},
      {F::all, "  \n ", {"m1", "m2", "m3", "m4", "m5"}},
      {F::assistant, "", {"m2", "m4", "m5"}},
      // Two words: a message holding only the second one is kept.
      {F::all, "parser tokenizer", {"m1", "m2"}},
      // Words of one letter are looked for as a whole.
      {F::all, "a b", {"m5"}},
      {F::all, "PATCH", {"m3"}},
      {F::user, "tokenizer", {}},
  };
  for (const Case& c : cases) {
    QStringList ids;
    for (const auto& m : filteredMessages(messages, c.filter, QString(c.query))) ids << m.id;
    EXPECT_EQ(ids, c.ids) << c.query;
  }
}

TEST(MessageSections, RunsOfOneDayInGivenOrder) {
  const QTimeZone zone("America/New_York");
  ASSERT_TRUE(zone.isValid());
  auto at = [&](const char* id, QDate date, QTime time) {
    return timedMessage(id, MessageRole::user, "x", QDateTime(date, time, zone));
  };
  const QDate monday(2025, 3, 10), tuesday(2025, 3, 11);
  struct Case {
    const char* name;
    QList<ConversationMessage> messages;
    QList<QStringList> sections;
  };
  // Sections follow the given order without sorting, so a Monday message after Tuesday opens a
  // third section instead of joining the first.
  const Case cases[] = {
      {"empty", {}, {}},
      {"monday tuesday monday",
       {at("a", monday, QTime(9, 0)), at("b", tuesday, QTime(9, 0)), at("c", monday, QTime(10, 0))},
       {{"a"}, {"b"}, {"c"}}},
      {"midnight opens the next day",
       {at("a", monday, QTime(23, 59, 59)), at("b", tuesday, QTime(0, 0))},
       {{"a"}, {"b"}}},
      // 9 March 2025 has 23 hours in New York; both ends belong to it.
      {"daylight saving day",
       {at("a", QDate(2025, 3, 9), QTime(0, 30)), at("b", QDate(2025, 3, 9), QTime(23, 30)),
        at("c", monday, QTime(0, 0))},
       {{"a", "b"}, {"c"}}},
  };
  // Each section gives its first index and count in the list, its position among sections, and a
  // day starting at local midnight. The loop checks all three.
  for (const Case& c : cases) {
    const auto sections = messageSections(c.messages, zone);
    QList<QStringList> got;
    for (const auto& s : sections) {
      QStringList ids;
      for (const auto& m : c.messages.mid(s.first, s.count)) ids << m.id;
      got << ids;
      EXPECT_EQ(s.day.toTimeZone(zone).time(), QTime(0, 0)) << c.name;
      EXPECT_EQ(s.position, got.size() - 1) << c.name;
    }
    EXPECT_EQ(got, c.sections) << c.name;
  }
  // The same instant falls on another day in UTC.
  const auto late =
      timedMessage("x", MessageRole::user, "x", QDateTime(monday, QTime(21, 0), zone));
  // Monday 21:00 in New York, four hours behind UTC once daylight saving has begun, is Tuesday
  // 01:00 in UTC.
  EXPECT_EQ(messageSections({late}, QTimeZone("UTC")).first().day.date(), tuesday);
}

// now is ten past midnight, so the 10th reads Today and the 9th, ended minutes ago, Yesterday. Any
// other day, earlier or later such as the 11th, gets the medium date.
TEST(MessageSections, TitlesTodayYesterdayOrMediumDate) {
  const QTimeZone zone("America/New_York");
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QDateTime now(QDate(2025, 3, 10), QTime(0, 10), zone);
  auto section = [&](QDate date) { return MessageDaySection{date.startOfDay(zone), 0, 0, 0}; };
  EXPECT_EQ(section(QDate(2025, 3, 10)).title(now, english, AppLanguage::english), "Today");
  EXPECT_EQ(section(QDate(2025, 3, 9)).title(now, english, AppLanguage::english), "Yesterday");
  EXPECT_EQ(section(QDate(2025, 3, 8)).title(now, english, AppLanguage::english), "Mar 8, 2025");
  EXPECT_EQ(section(QDate(2025, 3, 11)).title(now, english, AppLanguage::english), "Mar 11, 2025");
}

}  // namespace
}  // namespace tamsel::app
