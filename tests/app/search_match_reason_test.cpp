/*
 * Checks how the app explains why a session matched a search. It covers how a query splits into
 * terms and word parts, how terms match text once both are composed, and which kind a bare snippet
 * is given. It also checks the order in which AgentSession::searchMatchReason tries its sources,
 * the whole-query local match, the choice of the first matching message by score, and how project
 * paths become canonical ids. Every test loops over a table of cases and names the failing case in
 * its message.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Models/AgentSession.h"
#include "Models/CoreSessionRules.h"
#include "Models/SearchMatchReason.h"
#include "Services/SessionFigures.h"
#include "app_test_support.h"
#include "persistent_index/search_query.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::session;

// searchTerms gives the trimmed whole query and then its distinct words, and searchTermParts gives
// only the words. When the query has no word, as with "a b" or "x", both fall back to the whole.
// Repeated words collapse without regard to case and keep their first spelling ("go"). A whole
// equal to its only word appears once. Newlines, tabs and the ideographic space all split words,
// and a blank query gives empty lists.
TEST(SearchMatchReason, TermsAndParts) {
  const struct {
    QString query;
    QStringList terms, parts;
  } cases[] = {
      {"Auth flow", {"Auth flow", "Auth", "flow"}, {"Auth", "flow"}},
      {"a b", {"a b"}, {"a b"}},  // no word of two characters
      {"x", {"x"}, {"x"}},
      {" \n\t ", {}, {}},
      {"  Auth  ", {"Auth"}, {"Auth"}},
      {"go Go x GO", {"go Go x GO", "go"}, {"go"}},
      {"fix\nlogin\u3000bug",
       {"fix\nlogin\u3000bug", "fix", "login", "bug"},
       {"fix", "login", "bug"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SearchMatchReason::searchTerms(c.query), c.terms) << c.query.toStdString();
    EXPECT_EQ(SearchMatchReason::searchTermParts(c.query), c.parts) << c.query.toStdString();
  }
  // An empty term list matches nothing, and a term matches without regard to case.
  EXPECT_FALSE(SearchMatchReason::matchesAnyTerm(u"anything", {}));
  EXPECT_TRUE(SearchMatchReason::matchesAnyTerm(u"Fix AUTH", {"nope", "auth"}));
}

// Text and term are compared composed, whichever form either is in: a
// decomposed letter's base or accent alone is not found in it.
TEST(SearchMatchReason, TermsMatchComposedTextOnly) {
  const struct {
    const char* text;
    const char* term;
    bool found;
  } cases[] = {
      {"r\xC3\xA9sum\xC3\xA9", "re\xCC\x81sume\xCC\x81", true},  // résumé, term decomposed
      {"re\xCC\x81sume\xCC\x81", "R\xC3\x89SUM\xC3\x89", true},  // text decomposed
      {"\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86", "\xD0\xBC\xD0\xBE\xD0\xB8", false},  // мой is not мои
      {"\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86", "\xD0\xBC\xD0\xBE\xD0\xB9", true},
      {"re\xCC\x81sume\xCC\x81", "\xCC\x81", false},  // a lone accent
      {"/w/q\xCC\x81", "\xCC\x81", false},            // a mark alone is no word, as in the index
      {"plain ascii", "ASCII", true},
  };
  // Both sides go through QString::fromUtf8, so the byte escapes in the table are read as UTF-8.
  // Each term is passed as a one-element list.
  for (const auto& c : cases)
    EXPECT_EQ(
        SearchMatchReason::matchesAnyTerm(QString::fromUtf8(c.text), {QString::fromUtf8(c.term)}),
        c.found)
        << c.text << " / " << c.term;
}

// The app hands the message search what the core's parser says the query
// asks of the messages (its table: MessageSearchWords in the core's tests).
TEST(SearchMatchReason, MessageSearchQueryIsTheCoresFreeWords) {
  // The queries mix filters with empty values, emoji, a combining accent, CJK text and blanks, so
  // both parsers must agree on the same awkward input.
  for (const char* query :
       {"file:src/App.md tool:bash  retry", "agent:codex", "model:gpt", "project: fix model:",
        "🤔 tool:git stat 👍🏽", "agent:amp cafe\u0301 缓存", "   "}) {
    const QString words = SearchMatchReason::messageSearchQuery(QString::fromUtf8(query));
    EXPECT_EQ(words.toStdString(), persistent_index::message_search_words(query)) << query;
  }
  // A query made only of a filter leaves no words, and a tool filter's value is dropped along with
  // its key.
  EXPECT_EQ(SearchMatchReason::messageSearchQuery(u"agent:codex"), QString());
  EXPECT_EQ(SearchMatchReason::messageSearchQuery(u"tool:exec_command git"), QStringLiteral("git"));
}

// Keyword matching ignores case, as "GIT status" shows. A Python traceback header also counts as
// an error.
TEST(SearchMatchReason, InferredKindFromKeywords) {
  const struct {
    const char* text;
    SearchMatchKind kind;
  } cases[] = {
      {"error: cannot find module", SearchMatchKind::error},
      {"Traceback (most recent call last)", SearchMatchKind::error},
      {"ran npm install", SearchMatchKind::command},
      {"GIT status", SearchMatchKind::command},
      {"npm failed", SearchMatchKind::error},  // errors are tested first
      {"npm", SearchMatchKind::message},       // command words need their space
      {"all good", SearchMatchKind::message},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SearchMatchReason::inferredKind(QString(c.text)), c.kind) << c.text;
}

// Each case sets up one source and leaves the others empty, so the expected kind shows which
// source won. Cases that set nothing rely on the session that testing::session builds; the
// expected details show its title, project path and summary. A core kind whose detail is blank
// does not stop the search, which falls through to the title. Text found only in the messages
// gives no reason.
TEST(AgentSession, SearchMatchReasonTriesEachSourceInOrder) {
  struct Case {
    const char* name;
    QString query;
    std::function<void(AgentSession&)> setUp;
    // This is the session's note, passed separately to searchMatchReason. Its line breaks and
    // outer spaces are collapsed, as the note case shows.
    std::optional<QString> note;
    std::optional<SearchMatchReason> expected;
  };
  const Case cases[] = {
      {"blank query gives nothing, even with a core match", "  ",
       [](AgentSession& s) {
         s.searchMatchKind = SearchMatchKind::title;
         s.searchMatchDetail = "Session title";
       },
       std::nullopt, std::nullopt},
      {"core match first, on one line", "title",
       [](AgentSession& s) {
         s.searchMatchKind = SearchMatchKind::error;
         s.searchMatchDetail = "  build failed\n  at step 3 ";
       },
       std::nullopt, SearchMatchReason{SearchMatchKind::error, "build failed at step 3"}},
      {"core kind with blank detail falls through", "title",
       [](AgentSession& s) {
         s.searchMatchKind = SearchMatchKind::error;
         s.searchMatchDetail = " ";
       },
       std::nullopt, SearchMatchReason{SearchMatchKind::title, "Session title"}},
      {"title through one word of the query", "Auth flow",
       [](AgentSession& s) { s.title = "Fix auth"; }, std::nullopt,
       SearchMatchReason{SearchMatchKind::title, "Fix auth"}},
      {"note", "reminder", [](AgentSession&) {}, QString("  my\nreminder  "),
       SearchMatchReason{SearchMatchKind::note, "my reminder"}},
      {"file by its name, shown as written", "login.md",
       [](AgentSession& s) {
         s.messages = {message("m1", MessageRole::assistant, "Edited Sources/Login.md:12 now")};
       },
       std::nullopt, SearchMatchReason{SearchMatchKind::file, "Sources/Login.md:12"}},
      {"source path", "rollout",
       [](AgentSession& s) { s.sourcePath = " /h/.codex/rollout-1.jsonl "; }, std::nullopt,
       SearchMatchReason{SearchMatchKind::source, "/h/.codex/rollout-1.jsonl"}},
      {"project path", "work", [](AgentSession&) {}, std::nullopt,
       SearchMatchReason{SearchMatchKind::project, "/work/app"}},
      {"command from the local summary", "deploy",
       [](AgentSession& s) {
         s.messages = {message("m1", MessageRole::tool, "$ npm run deploy", "bash")};
       },
       std::nullopt, SearchMatchReason{SearchMatchKind::command, "npm run deploy"}},
      {"error line from the local summary", "quota",
       [](AgentSession& s) {
         s.messages = {message("m1", MessageRole::tool, "upload\nError: quota exceeded")};
       },
       std::nullopt, SearchMatchReason{SearchMatchKind::error, "Error: quota exceeded"}},
      {"core snippet without a term hit gives its inferred kind", "zzz",
       [](AgentSession& s) { s.searchSnippet = " error: cannot find module "; }, std::nullopt,
       SearchMatchReason{SearchMatchKind::error, "error: cannot find module"}},
      {"command snippet", "zzz", [](AgentSession& s) { s.searchSnippet = "ran npm install"; },
       std::nullopt, SearchMatchReason{SearchMatchKind::command, "ran npm install"}},
      {"summary", "summary", [](AgentSession&) {}, std::nullopt,
       SearchMatchReason{SearchMatchKind::summary, "Session summary"}},
      // The messages are the core's to search; its snippet says where.
      {"words only a message holds", "quux",
       [](AgentSession& s) {
         s.messages = {message("m1", MessageRole::user, "hello"),
                       message("m2", MessageRole::tool, "quux\nout", "bash"),
                       message("m3", MessageRole::assistant, "QUUX")};
       },
       std::nullopt, std::nullopt},
      {"nothing applies", "zzz", [](AgentSession&) {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    AgentSession s = session();
    c.setUp(s);
    // Mentions are computed after setUp, so they reflect the messages that each case put in. The
    // file, command and error cases find their details through them.
    s.mentions = wholeConversationFigures(s.messages, s.projectPath())
                     .mentions;  // as the service hands the session over
    const auto reason = s.searchMatchReason(c.query, c.note);
    // Presence is compared first. Kind and detail are read only when both sides have a reason, so
    // a missing reason fails without dereferencing an empty optional.
    EXPECT_EQ(reason.has_value(), c.expected.has_value()) << c.name;
    if (reason && c.expected) {
      EXPECT_EQ(reason->kind, c.expected->kind) << c.name;
      EXPECT_EQ(reason->detail, c.expected->detail) << c.name;
    }
  }
}

// The query is trimmed and searched for as one substring, without regard to case. The search
// covers the title, summary, project path, source path and file mentions, including a mention's
// line suffix. "fix login" fails because the title holds "the" between the two words.
TEST(AgentSession, MatchesLocalSearchUsesTheWholeQueryAsOneNeedle) {
  AgentSession s = session({message("m1", MessageRole::assistant, "see docs/Guide.md:4")});
  s.title = "Fix the login";
  s.sourcePath = "/h/.claude/x.jsonl";
  const struct {
    const char* query;
    bool expected;
  } cases[] = {
      {"LOGIN", true},           {"fix login", false},  // not split into terms
      {"summary", true},         {"/work/app", true},  {".claude", true}, {"guide.md", true},
      {"docs/guide.md:4", true}, {"  ", false},        {"absent", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.matchesLocalSearch(QString(c.query)), c.expected) << c.query;
}

// Both m2 and m3 hold both words, and m1 holds only "deploy". The earliest of the best-scoring
// messages, m2, is chosen. A blank or absent query gives no id.
TEST(AgentSession, FirstMessageIdPrefersTheEarliestHighestScore) {
  const AgentSession s = session({
      message("m1", MessageRole::user, "run the deploy"),
      message("m2", MessageRole::assistant, "deploy script ready"),
      message("m3", MessageRole::assistant, "the deploy script again"),
      message("m4", MessageRole::tool, "ok", "script-runner"),
  });
  EXPECT_EQ(s.firstMessageID(u"deploy script"), "m2");
  EXPECT_EQ(s.firstMessageID(u"RUNNER"), "m4");  // the tool name is scored too
  EXPECT_EQ(s.firstMessageID(u"absent"), std::nullopt);
  EXPECT_EQ(s.firstMessageID(u"  "), std::nullopt);
  EXPECT_EQ(SearchMatchReason::messageSearchScore(u"deploy", u"script", u"deploy script deploy"),
            2);
}

// The expected values show that "~" resolves to the TempHome path and that ".." is then resolved.
TEST(AgentSession, CanonicalProjectIdExpandsAndStandardisesAbsolutePaths) {
  tamsel::testing::TempHome home;
  const QString homePath = QString::fromStdString(home.path().string());
  const struct {
    const char* path;
    QString expected;
  } cases[] = {
      {"  ", "unknown"},
      {"~/app/../lib", homePath + "/lib"},
      {"relative/dir", "relative/dir"},
      {"relative/../dir", "relative/../dir"},  // only absolute paths are standardised
      {" /a/./b/ ", "/a/b"},
      {"/a//b", "/a/b"},
  };
  // Blank input becomes "unknown". Absolute paths are trimmed and lose ".", doubled slashes and a
  // trailing slash. Relative paths are left as written.
  for (const auto& c : cases)
    EXPECT_EQ(AgentSession::canonicalProjectID(QString(c.path)), c.expected) << c.path;
}

}  // namespace
}  // namespace tamsel::app
