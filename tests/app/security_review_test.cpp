/*
 * Checks the security review models. A scan summary drops ignored findings and recounts, and a
 * finding renders as a redacted Markdown summary in the chosen language. A navigation target turns
 * a finding's excerpt into a message query and matches messages, and the detail view's navigation
 * state picks the message to focus and scroll to. The helpers build a fixed finding and a summary
 * whose reported counts disagree with its findings, so a recount is visible.
 */
#include <gtest/gtest.h>

#include "Models/DetailMessageNavigation.h"
#include "Models/SecurityReview.h"
#include "Support/PreferenceKeys.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;

// Every field other than id, session and severity gets a fixed value that the Markdown test
// expects word for word. sourcePath is left at its default, which prints no Source line.
SecurityFinding finding(QString id, QString sessionID, QString severity) {
  SecurityFinding f;
  f.id = std::move(id);
  f.sessionID = std::move(sessionID);
  f.agent = CodeAgent::claudeCode;
  f.projectPath = "/work/app";
  f.messageID = "m1";
  f.kind = "api_key";
  f.label = "API key";
  f.severity = std::move(severity);
  f.excerpt = "key = [redacted api key]";
  return f;
}

SecurityScanSummary reportedSummary() {
  SecurityScanSummary s;
  // Counts as the core library sent them, deliberately out of step.
  s.findingCount = 99;
  s.affectedSessionCount = 42;
  s.highRiskCount = 7;
  s.affectedSessionIDs = {"z"};
  // Three findings over two sessions, with only one severity spelled exactly "high". A recount
  // therefore gives 3, 2 and 1 in place of 99, 42 and 7.
  s.findings = {finding("f1", "codex:b", "high"), finding("f2", "codex:a", "High"),
                finding("f3", "codex:b", "medium")};
  return s;
}

// An empty ignore set returns the summary untouched, reported counts included. Any other set, even
// one that matches no finding, recounts from the findings. The session ids come back deduplicated
// and sorted. Ignoring every finding yields a default summary.
TEST(SecurityScanSummary, FilteringIgnoredRecomputesOnlyWhenSomethingIsIgnored) {
  const SecurityScanSummary reported = reportedSummary();
  EXPECT_EQ(reported.filteringIgnored({}), reported);

  const SecurityScanSummary none = reported.filteringIgnored({"not-a-finding"});
  EXPECT_EQ(none.findingCount, 3);
  EXPECT_EQ(none.affectedSessionCount, 2);
  EXPECT_EQ(none.highRiskCount, 1);  // "High" is not "high"
  EXPECT_EQ(none.affectedSessionIDs, (QStringList{"codex:a", "codex:b"}));

  const SecurityScanSummary some = reported.filteringIgnored({"f1", "f2"});
  EXPECT_EQ(some.findingCount, 1);
  EXPECT_EQ(some.highRiskCount, 0);
  EXPECT_EQ(some.affectedSessionIDs, QStringList{"codex:b"});
  ASSERT_EQ(some.findings.size(), 1);
  EXPECT_EQ(some.findings[0].id, "f3");

  const SecurityScanSummary all = reported.filteringIgnored({"f1", "f2", "f3"});
  EXPECT_EQ(all, SecurityScanSummary{});
}

// Upper case sorts before lower case. U+FF21 sorts before U+1F600 by scalar value, although in
// UTF-16 the emoji's leading surrogate, 0xD83D, would come first. The ignore set {"x"} only forces
// the recount.
TEST(SecurityScanSummary, AffectedSessionsSortByUnicodeScalarsNotLocale) {
  SecurityScanSummary s;
  s.findings = {finding("1", "b", "high"), finding("2", "B", "high"), finding("3", "a", "high"),
                finding("4", "\U0001F600", "high"), finding("5", "\uFF21", "high")};
  EXPECT_EQ(s.filteringIgnored({"x"}).affectedSessionIDs,
            (QStringList{"B", "a", "b", "\uFF21", "\U0001F600"}));
}

// The language preference is changed through this object at the end. The earlier outputs are in
// English.
TEST(SecurityFinding, RedactedMarkdownSummary) {
  testing::ScratchPreferences preferences;
  SecurityFinding f = finding("f1", "codex:s1", "high");
  EXPECT_EQ(f.redactedMarkdownSummary(),
            "# Security Finding\n\n- Type: API key\n- Severity: High\n- Agent: Claude Code\n"
            "- Project: /work/app\n- Session ID: codex:s1\n- Message ID: m1\n\n"
            "## Redacted Excerpt\n\nkey = [redacted api key]");
  EXPECT_EQ(f.redactedMarkdownSummary().split(u'\n').size(), 12);

  // Setting sourcePath, even to an empty string, adds a Source line and takes the count from 12 to
  // 13. An empty messageID still prints its line. Only "high" renders as High, so "High" shows as
  // Medium.
  f.sourcePath = "";
  f.severity = "High";
  f.messageID = "";
  const QStringList lines = f.redactedMarkdownSummary().split(u'\n');
  ASSERT_EQ(lines.size(), 13);
  EXPECT_EQ(lines[3], "- Severity: Medium");
  EXPECT_EQ(lines[6], "- Source: ");
  EXPECT_EQ(lines[8], "- Message ID: ");

  // Switching the app language changes the severity label in the output.
  preferences->setString(PreferenceKeys::appLanguage, "simplifiedChinese");
  EXPECT_EQ(f.redactedMarkdownSummary().split(u'\n')[3], "- Severity: 中");
}

// The hint is trimmed and cut at the first exact "[redacted" marker. When the marker starts the
// hint, cutting would leave nothing, so the whole trimmed hint is kept. A blank or absent hint
// gives an empty query.
TEST(SecurityNavigationTarget, QueryIsTheHintBeforeTheRedactionMarker) {
  const struct {
    std::optional<QString> hint;
    const char* expected;
  } cases[] = {
      {"  token = [redacted api key] rest ", "token ="},
      {"[redacted api key] rest", "[redacted api key] rest"},
      {" plain hint ", "plain hint"},
      {"  ", ""},
      {std::nullopt, ""},
      {"x [REDACTED] y", "x [REDACTED] y"},  // the marker is case-sensitive
  };
  for (const auto& c : cases) {
    const SecurityNavigationTarget target{"codex:s1", std::nullopt, c.hint};
    EXPECT_EQ(target.messageSearchQuery(), c.expected) << c.hint.value_or("<absent>").toStdString();
  }
}

// A matching message id wins whatever the hint says. Otherwise the hint's part before the marker
// is found in the text without regard to case. A target with neither id nor hint, or with a blank
// hint, matches nothing, even a message whose own id is empty.
TEST(SecurityNavigationTarget, MatchesByIdFirstThenByQuery) {
  const auto m = message("m7", MessageRole::assistant, "Retry With the key");
  EXPECT_TRUE((SecurityNavigationTarget{"s", QString("m7"), QString("unrelated")}.matches(m)));
  EXPECT_TRUE((
      SecurityNavigationTarget{"s", QString("m1"), QString("retry with [redacted x]")}.matches(m)));
  EXPECT_FALSE((SecurityNavigationTarget{"s", std::nullopt, std::nullopt}.matches(m)));
  EXPECT_FALSE((SecurityNavigationTarget{"s", std::nullopt, QString("  ")}.matches(
      message("", MessageRole::user, "anything"))));

  // An empty message id or excerpt becomes an absent value in the target, not an empty string.
  SecurityFinding f = finding("f1", "codex:s1", "high");
  f.messageID = "";
  f.excerpt = "";
  EXPECT_EQ(f.navigationTarget(),
            (SecurityNavigationTarget{"codex:s1", std::nullopt, std::nullopt}));
}

// The query keeps the hint's own case. Focus goes to the target's id, or else to the first message
// that the query matches without regard to case. An id that the session lacks, with no hint,
// focuses nothing. In every case the messages tab opens.
TEST(DetailMessageNavigationState, MakeFocusesTheTargetMessage) {
  const AgentSession s = testing::session({
      message("m1", MessageRole::user, "please retry with the key"),
      message("m2", MessageRole::assistant, "retry with backoff"),
      message("m3", MessageRole::tool, "done"),
  });
  const struct {
    const char* name;
    SecurityNavigationTarget target;
    const char* query;
    std::optional<QString> focused;
  } cases[] = {
      {"id wins over an earlier text hit",
       {"s", QString("m2"), QString("retry with")},
       "retry with",
       QString("m2")},
      {"hint before the marker, ignoring case",
       {"s", std::nullopt, QString("Retry With [redacted label] later")},
       "Retry With",
       QString("m1")},
      {"neither id nor hint", {"s", std::nullopt, std::nullopt}, "", std::nullopt},
      {"unknown id and no hint", {"s", QString("m9"), std::nullopt}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto state = DetailMessageNavigationState::make(s, c.target);
    EXPECT_EQ(state.query, c.query) << c.name;
    EXPECT_EQ(state.focusedMessageID, c.focused) << c.name;
    EXPECT_TRUE(state.opensMessagesTab) << c.name;
  }
}

// The best match is chosen over the whole session, and the visible list then decides whether to
// use it. An empty query gives the first visible message, and an empty visible list gives no id.
TEST(DetailMessageNavigationState, ScrollTargetIsTheVisibleBestMatchOrTheFirstVisible) {
  const AgentSession s = testing::session({
      message("m1", MessageRole::user, "all fine"),
      message("m2", MessageRole::tool, "deploy script", "bash"),
      message("m3", MessageRole::assistant, "deploy"),
  });
  const QList<ConversationMessage> all = s.messages;
  const QList<ConversationMessage> withoutTools{s.messages[0], s.messages[2]};
  using State = DetailMessageNavigationState;
  EXPECT_EQ(State::scrollTargetMessageID(s, all, u"deploy script"), "m2");
  // The best match is filtered out: the first visible message, not the
  // next-best visible one (m3).
  EXPECT_EQ(State::scrollTargetMessageID(s, withoutTools, u"deploy script"), "m1");
  EXPECT_EQ(State::scrollTargetMessageID(s, withoutTools, u""), "m1");
  EXPECT_EQ(State::scrollTargetMessageID(s, {}, u"deploy"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
