/*
 * Tests the Insights tool and skill usage functions. On the tool side they cover how one message's
 * tool name, text or summary count picks a category and a count. They also cover how names are
 * pulled from text and normalised, and how sessions add up to ranked points. On the skill side
 * they cover evidence found in explicit triggers and SKILL.md paths, and points that count
 * messages and sessions. Helpers cut each result down to an id and count, or an id, title and
 * source, so whole lists compare with EXPECT_EQ and failures print readably.
 */
#include <gtest/gtest.h>

#include "Views/Insights/ToolUsage.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::session;

// Keeps only the category id and count, so a whole list of events or points compares in one
// EXPECT_EQ; the defaulted == compares both fields.
struct CountedCategory {
  QString id;
  qint64 count;
  friend bool operator==(const CountedCategory&, const CountedCategory&) = default;
};

// gtest finds PrintTo by argument-dependent lookup, so a failed comparison prints "id=count"
// rather than raw bytes.
void PrintTo(const CountedCategory& c, std::ostream* os) {
  *os << c.id.toStdString() << "=" << c.count;
}

// Keeps the events' order, so a test also checks the order toolUsageEvents produces.
QList<CountedCategory> counted(const QList<ToolUsageEvent>& events) {
  QList<CountedCategory> out;
  for (const ToolUsageEvent& e : events) out.append({e.category.id, e.count});
  return out;
}

// The same reduction for points, whose order is the ranking that toolUsagePoints returns.
QList<CountedCategory> counted(const QList<ToolUsagePoint>& points) {
  QList<CountedCategory> out;
  for (const ToolUsagePoint& p : points) out.append({p.category.id, p.count});
  return out;
}

// Only an optionally plus-signed decimal that fits in qint64 and runs to the end of the text is
// taken, and a negative one counts as 0. Anything else, such as spaces, a newline, hex, overflow
// or a missing prefix, falls back to 1.
TEST(ToolUsage, SummaryMessagesCountTheirNumberOrOne) {
  struct Case {
    QString text;
    qint64 count;
  } cases[] = {
      {"toolSummaryCount=7", 7},
      {"toolSummaryCount=-3", 0},
      {"toolSummaryCount=+4", 4},
      {"toolSummaryCount=7 ", 1},
      {"toolSummaryCount= 7", 1},
      {"toolSummaryCount=7\n", 1},
      {"toolSummaryCount=", 1},
      {"toolSummaryCount=-", 1},
      {"toolSummaryCount=0x10", 1},
      {"toolSummaryCount=99999999999999999999", 1},  // does not fit: no number
      {" toolSummaryCount=7", 1},                    // the prefix must start the text
      {"ran 3 commands", 1},
  };
  for (const Case& c : cases) {
    const ConversationMessage m = message("m", MessageRole::tool, c.text);
    // Streaming the text names the failing case, since all cases share one loop.
    EXPECT_EQ(toolUsageCount(m), c.count) << c.text.toStdString();
  }
}

// A summary message carries no tool name, so its count goes to the generic tool-call category.
TEST(ToolUsage, SummaryMessageWithoutToolNameCountsInToolCall) {
  EXPECT_EQ(counted(toolUsageEvents(message("m", MessageRole::tool, "toolSummaryCount=7"))),
            (QList<CountedCategory>{{"tool-call", 7}}));
  // A negative number still creates the category, worth nothing.
  const QList<ToolUsagePoint> points =
      toolUsagePoints({session({message("m", MessageRole::tool, "toolSummaryCount=-3")})});
  EXPECT_EQ(counted(points), (QList<CountedCategory>{{"tool-call", 0}}));
}

// Known names map case-insensitively to fixed groups, and names holding "mcp__" or "MCP" count as
// MCP. Any other name becomes "tool-" plus the name unchanged and is titled by that name; this
// function neither trims nor strips "functions.".
TEST(ToolUsage, ToolNamesMapToCategories) {
  struct Case {
    QString name;
    QString id;
    QString title;
  } cases[] = {
      {"exec_command", "terminal", "Terminal"},
      {"WRITE_STDIN", "terminal", "Terminal"},
      {"apply_patch", "apply-patch", "apply_patch"},
      {"update_plan", "update-plan", "update_plan"},
      {"web.run", "web-search", "Web Search"},
      {"image_query", "web-search", "Web Search"},
      {"view_image", "visual", "Visual"},
      {"imagegen", "visual", "Visual"},
      {"mcp__github__search", "mcp", "MCP"},
      {"ServerMCPTool", "mcp", "MCP"},
      {"Read", "tool-read", "Read"},
      {"functions.exec_command", "tool-functions.exec_command", "functions.exec_command"},
      {" exec_command", "tool- exec_command", " exec_command"},  // not trimmed here
  };
  for (const Case& c : cases) {
    const ToolCategory category = toolCategoryForToolName(c.name);
    EXPECT_EQ(category.id, c.id) << c.name.toStdString();
    EXPECT_EQ(category.titleKey, c.title) << c.name.toStdString();
  }
  // The fallback per-tool categories use a generic wrench symbol.
  EXPECT_EQ(toolCategoryForToolName("Read").systemImage, "wrench.and.screwdriver");
}

// toolCategory trims the message's tool name but maps it without normalising it, unlike names
// pulled from text by a pattern.
TEST(ToolUsage, ToolMessagesTrimTheirNameButDoNotNormaliseIt) {
  EXPECT_EQ(toolCategory(message("m", MessageRole::tool, "", QString("  exec_command \n"))).id,
            "terminal");
  EXPECT_EQ(toolCategory(message("m", MessageRole::tool, "", QString("functions.exec_command"))).id,
            "tool-functions.exec_command");
  // A blank name falls back to the text.
  EXPECT_EQ(toolCategory(message("m", MessageRole::tool, "rg foo", QString("  "))).id,
            "text-search");
  // The same name found in a text by a pattern is normalised.
  EXPECT_EQ(
      counted(toolUsageEvents(message("m", MessageRole::assistant,
                                      R"re({"recipient_name": "functions.exec_command"})re"))),
      (QList<CountedCategory>{{"terminal", 1}}));
}

// Groups are tried in a fixed order and the first hit wins, so "update_plan and apply_patch" lands
// in update-plan. Hits ignore case and need not be whole words, so "Browser" and "reopened" still
// match. Text that matches no group, empty text included, is tool-call.
TEST(ToolUsage, TextGroupsAreTestedInOrder) {
  struct Case {
    QString text;
    QString id;
  } cases[] = {
      {"update_plan and apply_patch", "update-plan"},
      {"functions.apply_patch", "apply-patch"},
      {"  Browser open  ", "web-search"},
      {"grep then bash", "text-search"},
      {"rg pattern", "text-search"},
      {R"re({"pattern": "x"})re", "text-search"},
      {"Search Text in files", "text-search"},
      {"rg\tpattern", "tool-call"},  // "rg " needs a space
      {"cat README", "file-read"},
      {"reopened", "file-read"},
      {"shell: ls", "terminal"},
      {"local-command", "terminal"},
      {"Screenshot taken", "visual"},
      {"recipient_name", "mcp"},
      {"mcp server", "mcp"},
      {"", "tool-call"},
      {"done", "tool-call"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(toolCategoryForText(c.text).id, c.id) << c.text.toStdString();
}

// Results are grouped by pattern, not by position in the text: the recipient_name pattern is tried
// before the name pattern, so "web.run" comes before "Read". Repeats that differ only in case keep
// their first spelling. Keys are case-sensitive, and names that normalise to nothing are dropped.
TEST(ToolUsage, ExplicitNamesComeFromFivePatternsInPatternOrder) {
  struct Case {
    QString text;
    QStringList names;
  } cases[] = {
      {R"re({"tool_name": "apply_patch", "x": {"name": "APPLY_PATCH"}})re", {"apply_patch"}},
      {R"re({"name": "Read"} {"recipient_name": "web.run"})re", {"web.run", "Read"}},
      {R"re(<tool_use id="1" name="Bash">)re", {"Bash"}},
      {R"re(<tool_use
name="Edit">)re",
       {"Edit"}},
      {"tool_name: `grep`", {"grep"}},
      {"toolname=view_image", {"view_image"}},
      {"Tool-Name: x", {}},  // case-sensitive
      {R"re({"name": "functions."})re", {"functions"}},
      {R"re({"name": "functions.update_plan"})re", {"update_plan"}},
      {R"re({"name": " ($x) "})re", {"x"}},
      {R"re({"name": "()"})re", {}},
      {"   \n ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(explicitToolNames(c.text), c.names) << c.text.toStdString();
}

// Surrounding whitespace, backticks, quotes, "$" and brackets are stripped. A name with a
// "functions" segment keeps only its last dot-separated part, while "web.run" stays whole.
TEST(ToolUsage, NormalisedNames) {
  struct Case {
    QString raw;
    QString name;
  } cases[] = {
      {"  `exec_command`  ", "exec_command"},
      {"$['x']", "x"},
      {"functions.exec_command", "exec_command"},
      {"functions.", "functions"},
      {"a.functions.b.c", "c"},
      {"web.run", "web.run"},
      {"\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizedToolName(c.raw), c.name) << c.raw.toStdString();
}

// Only capture group 1 of each match is returned; a match where the optional group took no part
// adds nothing, and so does a pattern that fails to compile or has no group.
TEST(ToolUsage, RegexCapturesSkipsMatchesWithoutTheGroupAndBadPatterns) {
  EXPECT_EQ(regexCaptures("a(b)?", "ab a ab"), (QStringList{"b", "b"}));
  EXPECT_EQ(regexCaptures("(", "anything"), QStringList{});
  EXPECT_EQ(regexCaptures("x", "xx"), QStringList{});
  // A dot does not cross a line break.
  EXPECT_EQ(regexCaptures("a(.)c", "a\nc abc"), QStringList{"b"});
}

TEST(ToolUsage, AssistantMessagesWithoutPatternHitsYieldNothing) {
  EXPECT_TRUE(toolUsageEvents(message("m", MessageRole::assistant, "I ran grep")).isEmpty());
  // A named tool counts whatever the role.
  EXPECT_EQ(
      counted(toolUsageEvents(message("m", MessageRole::assistant, "", QString("apply_patch")))),
      (QList<CountedCategory>{{"apply-patch", 1}}));
}

// Each session adds tool calls that its events do not explain. Here 10 minus 4 explained (1 named,
// 3 summarised) gives 6 to tool-call; the second session explains 12 of 5, which adds nothing. So
// tool-call holds 3 + 6 + 12 = 21.
TEST(ToolUsage, UnexplainedToolCallsGoToToolCall) {
  AgentSession partly = session({message("1", MessageRole::tool, "", QString("exec_command")),
                                 message("2", MessageRole::tool, "toolSummaryCount=3")});
  partly.toolCallCount = 10;  // 4 explained
  AgentSession over = session({message("3", MessageRole::tool, "toolSummaryCount=12")});
  over.id = "codex:s2";
  over.toolCallCount = 5;  // more explained than counted: nothing taken away
  // tool-call: 3 from the summary and 6 unexplained, then 12 from the second summary.
  EXPECT_EQ(counted(toolUsagePoints({partly, over})),
            (QList<CountedCategory>{{"tool-call", 21}, {"terminal", 1}}));

  // A session with no messages loaded adds its whole toolCallCount to tool-call.
  AgentSession unloaded = session();
  unloaded.toolCallCount = 2;
  EXPECT_EQ(counted(toolUsagePoints({unloaded})), (QList<CountedCategory>{{"tool-call", 2}}));
}

// Per-tool ids are lower-cased, so "Grok" and "grok" merge into one point whose title keeps the
// first spelling seen.
TEST(ToolUsage, FirstSpellingTitlesAPerToolPoint) {
  const QList<ToolUsagePoint> points =
      toolUsagePoints({session({message("1", MessageRole::tool, "", QString("Grok")),
                                message("2", MessageRole::tool, "", QString("grok"))})});
  ASSERT_EQ(points.size(), 1);
  EXPECT_EQ(points[0].category.id, "tool-grok");
  EXPECT_EQ(points[0].category.titleKey, "Grok");
  EXPECT_EQ(points[0].count, 2);
}

// Points rank by count, highest first. Equal counts order by English title ignoring case, which
// places apply_patch, Beta and Terminal in that order behind zeta's 2.
TEST(ToolUsage, RankingTiesOrderByEnglishTitleIgnoringCase) {
  testing::EnglishLocale english;
  const QList<ToolUsagePoint> points =
      toolUsagePoints({session({message("1", MessageRole::tool, "", QString("exec_command")),
                                message("2", MessageRole::tool, "", QString("zeta")),
                                message("3", MessageRole::tool, "", QString("zeta")),
                                message("4", MessageRole::tool, "", QString("apply_patch")),
                                message("5", MessageRole::tool, "", QString("Beta"))})});
  EXPECT_EQ(counted(points),
            (QList<CountedCategory>{
                {"tool-zeta", 2}, {"apply-patch", 1}, {"tool-beta", 1}, {"terminal", 1}}));
}

// Sums clamp at the qint64 maximum. Two maximum summaries plus a hugely negative toolCallCount
// still give exactly max, with no wrap-around.
TEST(ToolUsage, SaturatesInsteadOfOverflowing) {
  constexpr qint64 big = std::numeric_limits<qint64>::max();
  AgentSession a =
      session({message("1", MessageRole::tool, "toolSummaryCount=9223372036854775807")});
  AgentSession b = a;
  b.id = "codex:s2";
  b.toolCallCount = -big;  // a corrupt record
  const QList<ToolUsagePoint> points = toolUsagePoints({a, b});
  ASSERT_EQ(points.size(), 1);
  EXPECT_EQ(points[0].count, big);
}

// Skills.

struct Evidence {
  QString id;
  QString title;
  QString source;
  friend bool operator==(const Evidence&, const Evidence&) = default;
};

// Prints id/title/source so a failing evidence list reads in the test log.
void PrintTo(const Evidence& e, std::ostream* os) {
  *os << e.id.toStdString() << "/" << e.title.toStdString() << "/" << e.source.toStdString();
}

// Sorts by id, so the cases do not depend on the order skillEvidences returns.
QList<Evidence> evidence(const QString& text) {
  QList<Evidence> out;
  for (const SkillUsageEvidence& e : skillEvidences(text)) out.append({e.id, e.title, e.sourceKey});
  std::sort(out.begin(), out.end(),
            [](const Evidence& a, const Evidence& b) { return a.id < b.id; });
  return out;
}

// A "[$Name](link)" trigger gives a lower-cased id and the title as written; repeats that differ
// only in case keep the first. A "SKILL.md" path counts only when the text holds a "/skills/"
// segment, and the upper-case file name is required. Spaces or a gap before the link break a
// trigger.
TEST(SkillUsage, EvidenceFromTriggersAndSkillFiles) {
  const QString trigger = "Explicit Trigger";
  const QString file = "Skill File";
  struct Case {
    QString text;
    QList<Evidence> evidence;
  } cases[] = {
      {"Use [$Review-PR](/home/u/.codex/skills/review-pr/SKILL.md) now",
       {{"review-pr", "Review-PR", trigger}}},
      {"[$Foo](a) and later [$foo](b)", {{"foo", "foo", trigger}}},
      {"see docs/pdf/SKILL.md", {}},
      {"see docs/pdf/SKILL.md, found in /skills/", {{"pdf", "pdf", file}}},
      {"~/.agents/skills/pdf/skill.md", {}},
      {"/x/skills/a/SKILL.md /x/skills/A/SKILL.md", {{"a", "a", file}}},
      {"[$x] (y)", {}},  // not a link
      {"[$a b](c)", {}},
      {" \n\t ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(evidence(c.text), c.evidence) << c.text.toStdString();
}

// A point holds id, title, message count, session count and sources. Deploy is hit in messages 1
// and 2 of the first session and 4 of the second, giving 3 messages over 2 sessions, titled by the
// first spelling. Higher counts rank first.
TEST(SkillUsage, PointsCountMessagesAndSessions) {
  AgentSession first =
      session({message("1", MessageRole::user, "[$Deploy](x)"),
               message("2", MessageRole::assistant, "read /s/skills/deploy/SKILL.md"),
               message("3", MessageRole::assistant, "[$beta](x)")});
  AgentSession second = session({message("4", MessageRole::tool, "cat /skills/deploy/SKILL.md")});
  second.id = "codex:s2";
  const QList<SkillUsagePoint> points = skillUsagePoints({first, second});
  ASSERT_EQ(points.size(), 2);
  EXPECT_EQ(points[0],
            (SkillUsagePoint{"deploy", "Deploy", 3, 2, {"Explicit Trigger", "Skill File"}}));
  EXPECT_EQ(points[1], (SkillUsagePoint{"beta", "beta", 1, 1, {"Explicit Trigger"}}));
}

// Equal counts order by title ignoring case, so "Beta" sits between "alpha" and "zed".
TEST(SkillUsage, TiesOrderByTitleIgnoringCase) {
  testing::EnglishLocale english;
  const QList<SkillUsagePoint> points = skillUsagePoints(
      {session({message("1", MessageRole::user, "[$zed](x) [$Beta](x) [$alpha](x)")})});
  QStringList titles;
  for (const SkillUsagePoint& p : points) titles.append(p.title);
  EXPECT_EQ(titles, (QStringList{"alpha", "Beta", "zed"}));
}

}  // namespace
}  // namespace tamsel::app
