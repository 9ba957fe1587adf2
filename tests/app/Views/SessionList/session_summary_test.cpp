/*
 * Checks the markdown session summary against golden files, the narrower summary match text, the
 * token-total and sort-menu texts, and SessionSummaryFeedback. That class copies the summary to a
 * clipboard with a flag that clears on a timer, and exports it through a file dialog, reporting a
 * status for each outcome. Fake platform services and a manual clock let the test choose the
 * dialog's answers and decide when scheduled work runs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <filesystem>

#include "Models/CoreSessionRules.h"
#include "Platform/Clock.h"
#include "Platform/FakePlatform.h"
#include "Services/SessionFigures.h"
#include "Support/L10n.h"
#include "Views/SessionList/SessionSummary.h"
#include "app_test_support.h"
#include "tamsel_test_paths.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::utc;

QString fixture(const char* name) {
  QFile file(QStringLiteral(TAMSEL_FIXTURES_DIR "/session_list/") + QString::fromUtf8(name));
  // A missing fixture returns placeholder text instead of failing, so the golden comparison
  // reports a mismatch.
  if (!file.open(QIODevice::ReadOnly)) return "<missing fixture " + QString(name) + ">";
  return QString::fromUtf8(file.readAll());
}

// Three sessions: one with eleven referenced files and a known project, one
// with a backend snippet and a note that both match, one in an unknown
// project whose note alone matches.
SessionSummaryInput threeSessions() {
  AgentSession refactor;
  refactor.id = "claudeCode:r1";
  refactor.rawID = "r1";
  refactor.agent = CodeAgent::claudeCode;
  refactor.projectID = "claudeCode:/work/app";
  refactor.sourcePath = "  /logs/r1.jsonl \n";
  refactor.title = "Refactor the *parser*";
  refactor.summary = "Split the parser into a lexer and a reader.";
  refactor.model = "claude-sonnet-4";
  refactor.updatedAt = utc(2026, 1, 31, 9, 5);
  refactor.messageCount = 1234;
  refactor.inputTokens = 12000;
  refactor.outputTokens = 345;
  refactor.messages = {
      message("m1", MessageRole::user,
              "Edit src/lexer.cpp, src/reader.cpp and src/parser.cpp:12 please."),
      message("m2", MessageRole::assistant,
              "Touched src/parser.cpp:12, src/lexer.cpp, src/a.h, src/b.h, src/c.h, src/d.h, "
              "src/e.h, src/f.h, src/g.h and docs/notes.md."),
  };
  // What the core worked out when it read the session whole: its files,
  // all of them counted.
  refactor.mentions = wholeConversationFigures(refactor.messages, refactor.projectPath()).mentions;
  // The count is set to the length of the files list, so every referenced file counts.
  refactor.mentions.fileCount = refactor.mentions.files.size();

  AgentSession auth;
  auth.id = "codex:c2";
  auth.rawID = "c2";
  auth.agent = CodeAgent::codex;
  auth.projectID = "codex:/work/api";
  // The padded snippet is expected trimmed in the summary match text.
  auth.searchSnippet = "  token refresh in the auth middleware \n";
  auth.title = "Auth middleware";
  auth.summary = "Line one of the summary.\nLine two stays.";
  auth.model = "gpt-5";
  auth.updatedAt = utc(2025, 12, 1, 23, 59);
  auth.messageCount = 8;

  AgentSession cursor;
  cursor.id = "cursor:u3";
  cursor.rawID = "u3";
  cursor.agent = CodeAgent::cursor;
  cursor.projectID = "cursor:/somewhere/unknown";
  // A whitespace-only source path, empty title, summary and model, and zero messages exercise the
  // summary's blank fallbacks.
  cursor.sourcePath = "   ";
  cursor.title = "";
  cursor.summary = "";
  cursor.model = "";
  cursor.updatedAt = utc(2024, 2, 29, 0, 0);
  cursor.messageCount = 0;
  cursor.inputTokens = 500;

  SessionSummaryInput input;
  input.sessions = {refactor, auth, cursor};
  // The third and fourth fields are input and output tokens (12000 + 345 = 12345, as the
  // token-total test below shows). The agent list splits them per agent.
  input.stats = ConversationStats{
      3,
      3,
      12500,
      345,
      {AgentStats{CodeAgent::claudeCode, 1, 12000, 345}, AgentStats{CodeAgent::codex, 1, 0, 0},
       AgentStats{CodeAgent::cursor, 1, 500, 0}}};
  // Only the app project is known, so the api and cursor sessions' projects are unknown.
  input.projectsByID.insert(
      "/work/app", AgentProject{"/work/app", "app", "/work/app", CodeAgent::claudeCode, {}, 1});
  input.sessionNotes.insert("codex:c2", "  Ask about AUTH scopes  ");
  input.sessionNotes.insert("cursor:u3", "auth retry idea");
  // A whitespace-only note counts as no note, so the refactor session has nothing to match with.
  input.sessionNotes.insert("claudeCode:r1", " \n ");
  // The padded query is trimmed before matching, so "auth" matches "AUTH" in the note, ignoring
  // case.
  input.activeSearchQuery = "  auth ";
  return input;
}

// EnglishLocale fixes number formatting so the output can match the golden files byte for byte.
TEST(SessionSummary, ThreeSessionsMatchTheGoldenFilesWithAndWithoutTokenStats) {
  testing::EnglishLocale english;
  SessionSummaryInput input = threeSessions();
  input.showsTokenStats = true;
  EXPECT_EQ(markdownSummary(input, AppLanguage::english), fixture("summary_with_tokens.md"));
  input.showsTokenStats = false;
  EXPECT_EQ(markdownSummary(input, AppLanguage::english), fixture("summary_without_tokens.md"));
}

// With no sessions only the header is written. 12345 sessions is grouped as "12,345", and a
// whitespace-only query adds no search line.
TEST(SessionSummary, HeaderOnlyWithoutSessionsAndNoSearchLineForABlankQuery) {
  testing::EnglishLocale english;
  SessionSummaryInput input;
  input.activeSearchQuery = " \n ";
  input.stats.sessionCount = 12345;
  EXPECT_EQ(markdownSummary(input, AppLanguage::english),
            "# Tamsel Session Summary\n\n- Sessions: 12,345\n- Projects: 0\n");
}

// The summary match text uses the index snippet and then the note with a "Note: " prefix, but
// unlike the row snippet it never uses referenced files.
TEST(SessionSummary, MatchTextIsNarrowerThanTheRowSnippet) {
  const SessionSummaryInput input = threeSessions();
  const auto en = AppLanguage::english;
  EXPECT_EQ(summaryMatchText(input.sessions[1], input, en), "token refresh in the auth middleware");
  EXPECT_EQ(summaryMatchText(input.sessions[2], input, en), "Note: auth retry idea");
  EXPECT_EQ(summaryMatchText(input.sessions[0], input, en), std::nullopt);  // files do not count
  EXPECT_EQ(summaryMatchText(input.sessions[2], input, AppLanguage::simplifiedChinese),
            L10n::text("Note", AppLanguage::simplifiedChinese) + ": auth retry idea");
}

TEST(SessionSummary, BarTextsGroupTokensAndOfferEveryOrder) {
  testing::EnglishLocale english;
  // Zero tokens give "Unavailable". Otherwise input plus output is shown with grouping, for
  // example 12000 + 345 = "12,345".
  EXPECT_EQ(tokenTotalText(ConversationStats{0, 0, 0, 0, {}}, AppLanguage::english), "Unavailable");
  EXPECT_EQ(tokenTotalText(ConversationStats{0, 0, 1, 0, {}}, AppLanguage::english), "1");
  EXPECT_EQ(tokenTotalText(ConversationStats{0, 0, 12000, 345, {}}, AppLanguage::english),
            "12,345");
  // The maximum plus one would overflow qint64. The expected text is the maximum itself, so the
  // total stops there instead of wrapping.
  EXPECT_EQ(tokenTotalText(ConversationStats{0, 0, std::numeric_limits<qint64>::max(), 1, {}},
                           AppLanguage::english),
            QLocale(QLocale::English, QLocale::UnitedStates)
                .toString(std::numeric_limits<qint64>::max()));
  EXPECT_EQ(
      tokenTotalToolTip(ConversationStats{0, 0, 5, 0, {AgentStats{CodeAgent::codex, 1, 5, 0}}},
                        AppLanguage::english),
      "Token count");
  const ConversationStats withCursor{0, 0, 5, 0, {AgentStats{CodeAgent::cursor, 1, 5, 0}}};
  // When the stats include a Cursor entry, the tooltip is the stats' token-source note instead of
  // "Token count".
  EXPECT_EQ(tokenTotalToolTip(withCursor, AppLanguage::english),
            *withCursor.tokenSourceNote(AppLanguage::english));

  QStringList titles;
  QList<SessionSortOrder> orders;
  for (const auto& item : sortMenuItems(AppLanguage::english)) {
    titles.append(item.title);
    orders.append(item.order);
  }
  // The sort menu lists all five orders in this fixed sequence.
  EXPECT_EQ(titles, (QStringList{"Newest", "Oldest", "Title", "Messages", "Tokens"}));
  EXPECT_EQ(orders, (QList<SessionSortOrder>{
                        SessionSortOrder::newest, SessionSortOrder::oldest, SessionSortOrder::title,
                        SessionSortOrder::messageCount, SessionSortOrder::tokenCount}));
}

struct FeedbackFixture {
  platform::FakePlatformServices fakes;
  platform::ManualClock clock{utc(2026, 1, 1)};
  // The feedback shares the fake clipboard and file dialog and the manual clock, so timers fire
  // only when the test advances the clock.
  SessionSummaryFeedback feedback{fakes.clipboard, fakes.fileDialog, clock};
};

TEST(SessionSummaryFeedback, CopyPutsTheSummaryOnTheClipboardAndClearsOneSecondAfterTheFirstCopy) {
  FeedbackFixture f;
  const QString summary = markdownSummary(threeSessions(), AppLanguage::english);
  int changes = 0;
  QObject::connect(&f.feedback, &SessionSummaryFeedback::didCopySummaryChanged, [&] { ++changes; });

  f.feedback.copySummary(summary);
  EXPECT_EQ(f.fakes.clipboard->text(), summary);
  EXPECT_TRUE(f.feedback.didCopySummary());
  // Timeline: copies at 0 ms and 500 ms. The flag clears at 1000 ms, and the second timer's firing
  // at 1500 ms does not set it again.
  f.clock.advance(std::chrono::milliseconds(500));
  f.feedback.copySummary(summary);  // a second copy starts its own timer; nothing cancels the first
  EXPECT_TRUE(f.feedback.didCopySummary());
  f.clock.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(f.feedback.didCopySummary());
  f.clock.advance(std::chrono::milliseconds(1));  // one second after the first copy
  EXPECT_FALSE(f.feedback.didCopySummary());
  f.clock.advance(std::chrono::milliseconds(500));
  EXPECT_FALSE(f.feedback.didCopySummary());
  // Two changes (true, then false) even though there were two copies. No timer is left pending
  // once both have fired.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(f.fakes.clipboard->writes.size(), 2);
  EXPECT_EQ(f.clock.scheduledCount(), 0u);
}

TEST(SessionSummaryFeedback, ExportWritesTheSummaryAndReportsEachOutcome) {
  FeedbackFixture f;
  tamsel::testing::TempDir dir;
  const QString target = QString::fromStdString((dir.path() / "summary.md").string());
  // A folder nobody can write into, not even an administrator: its parent is a file.
  const QString blocked =
      QString::fromStdString((dir.write("plain-file", "x").string())) + "/summary.md";
  const QString summary = markdownSummary(threeSessions(), AppLanguage::english);

  // The dialog answers are taken in order, one per export: the target path, a cancel, then a path
  // inside a file.
  f.fakes.fileDialog->answers = {target, std::nullopt, blocked};
  f.feedback.exportSummary([&] { return summary; }, AppLanguage::english);
  ASSERT_TRUE(f.feedback.exportStatus());
  EXPECT_EQ(f.feedback.exportStatus()->message, "Summary exported");
  EXPECT_EQ(f.feedback.exportStatus()->systemImage, "checkmark.circle");
  EXPECT_FALSE(f.feedback.exportStatus()->isError);
  QFile written(target);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(written.readAll()), summary);
  EXPECT_EQ(f.fakes.fileDialog->requests[0].title, "Export Session Summary");
  EXPECT_EQ(f.fakes.fileDialog->requests[0].proposedNameOrAcceptLabel, "Tamsel Session Summary.md");

  // A cancelled dialog takes the earlier status away and leaves none.
  f.feedback.exportSummary([&] { return summary; }, AppLanguage::english);
  EXPECT_FALSE(f.feedback.exportStatus());

  f.feedback.exportSummary([&] { return summary; }, AppLanguage::english);
  ASSERT_TRUE(f.feedback.exportStatus());
  EXPECT_TRUE(f.feedback.exportStatus()->isError);
  EXPECT_EQ(f.feedback.exportStatus()->systemImage, "exclamationmark.triangle");
  EXPECT_EQ(f.feedback.exportStatus()->message, "Export failed");
  EXPECT_FALSE(f.feedback.exportStatus()->reason.isEmpty());
  // text() joins the message and the reason with ": ".
  EXPECT_EQ(f.feedback.exportStatus()->text(AppLanguage::english),
            "Export failed: " + f.feedback.exportStatus()->reason);
  // No timer clears an export status.
  f.clock.advance(std::chrono::seconds(10));
  EXPECT_TRUE(f.feedback.exportStatus());

  // A folder without write permission; an administrator may write anywhere,
  // so only an ordinary user sees the refusal.
  const auto readOnly = dir.mkdir("read-only");
  // With owner read and execute but no write, creating a file inside the folder is refused.
  std::filesystem::permissions(
      readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  f.fakes.fileDialog->answers = {QString::fromStdString((readOnly / "summary.md").string())};
  f.feedback.exportSummary([&] { return summary; }, AppLanguage::english);
  ASSERT_TRUE(f.feedback.exportStatus());
  // geteuid() 0 is the superuser, who may write regardless of the permission bits, so the refusal
  // is only asserted for others.
  if (::geteuid() != 0) {
    EXPECT_TRUE(f.feedback.exportStatus()->isError);
    EXPECT_FALSE(std::filesystem::exists(readOnly / "summary.md"));
  }
  // Write access is restored so the temporary directory can be removed afterwards.
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace tamsel::app
