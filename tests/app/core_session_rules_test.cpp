// The app shows a session's files, its task line and the messages a search
// finds by asking the core; each table holds the answer the core's own
// rule gives (the index's summary, the index's word compare) beside what
// the app shows, over words in several scripts and paths wrapped in tags
// and JSON.

#include <gtest/gtest.h>

#include "Models/AgentSession.h"
#include "Models/CoreSessionRules.h"
#include "Models/LocalSessionSummary.h"
#include "Services/SessionFigures.h"
#include "Views/Detail/MessageKinds.h"
#include "app_test_support.h"
#include "persistent_index/rows.h"
#include "persistent_index/term_match.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::session;

std::string utf8(const QString& text) { return text.toStdString(); }

// The index's summary of one session holding `texts` (the first
// `userMessages` from the user, the rest from tools).
std::string indexSummary(const QStringList& texts, qsizetype userMessages = 1) {
  models::AgentSession s;
  s.id = "s";
  for (qsizetype i = 0; i < texts.size(); ++i)
    s.messages.push_back({std::to_string(i),
                          i < userMessages ? models::MessageRole::User : models::MessageRole::Tool,
                          std::nullopt,
                          utf8(texts[i]),
                          {}});
  return persistent_index::session_summary(s);
}

// The summary's line starting with `label`, without it; "" when none.
QString summaryLine(const std::string& summary, std::string_view label) {
  std::size_t at = summary.starts_with(label) ? 0 : summary.find("\n" + std::string(label));
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  const std::size_t end = summary.find('\n', at);
  return QString::fromStdString(summary.substr(at + label.size(), end - at - label.size()));
}

TEST(CoreSessionRules, MessageSearchComparesWordsAsTheIndexDoes) {
  const struct {
    const char* query;
    const char* text;
    bool found;
  } cases[] = {
      {"cafe", "Un café noir", true},
      {"CAFÉ", "the cafe menu", true},
      {"resume", "Mon résumé", true},
      {"résumé", "RESUME.md", true},
      {"tieng viet", "Học Tiếng Việt", true},
      {"istanbul", "İstanbul'da", true},
      {"İSTANBUL", "istanbul", true},
      {"ошибка", "Ошибка сборки", true},
      {"foo.bar", "call foo:bar now", true},
      {"foo:bar", "see foo.bar", true},
      {"缓存", "修复缓存失效问题", true},
      {"Straße", "strasse", false},  // the index folds ß to itself
      {"мой", "мои", false},
      {"foo.bar", "foobar", false},
      {"cafe", "caffè", false},
      // A word without a letter or digit asks for nothing, as in the index's
      // query, also one its tokenizer keeps as a word.
      {"deploy 🤔", "deploy now", true},
      {"👍🏽👍🏽 deploy", "deploy now", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in " + c.text);
    const QString query = QString::fromUtf8(c.query), text = QString::fromUtf8(c.text);
    // The index's own compare of the query's words.
    std::vector<std::string> words;
    for (const QString& word : query.split(u' ')) words.push_back(utf8(word));
    const persistent_index::TermMatcher index(words,
                                              persistent_index::TermMatcher::Compare::FoldedWords);
    EXPECT_EQ(index.any_in(c.text), c.found);
    // What the message search shows, and where the session opens.
    const QList<ConversationMessage> messages{message("m", MessageRole::user, text)};
    EXPECT_EQ(filteredMessages(messages, DetailMessageKindFilter::all, query).size(),
              c.found ? 1 : 0);
    EXPECT_EQ(session(messages).firstMessageID(query).has_value(), c.found);
    EXPECT_EQ(MessageSearchQuery(query).ranges(text).isEmpty(), !c.found);
  }
}

TEST(CoreSessionRules, HighlightCoversTheWordsTheSearchFound) {
  const struct {
    const char* query;
    const char* text;
    QStringList marked;
  } cases[] = {
      {"cafe", "Un café, deux CAFÉS", {"café", "CAFÉ"}},
      {"foo.bar baz", "call foo:bar then baz", {"foo:bar", "baz"}},
      {"tieng viet", "Học Tiếng Việt", {"Tiếng", "Việt"}},
      {"istanbul", "İstanbul", {"İstanbul"}},
      {"缓存", "修复缓存失效", {"缓存"}},
      {"x.", "ax. x.y xa", {"x", "x"}},  // a full stop after a word asks for its end
      {"e\u0301te\u0301", "un e\u0301te\u0301 chaud", {"e\u0301te\u0301"}},
      {"🙂 ok", "🙂 ok", {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const QString text = QString::fromUtf8(c.text);
    QStringList marked;
    for (const auto& range : MessageSearchQuery(QString::fromUtf8(c.query)).ranges(text))
      marked.append(text.mid(range.start, range.length));
    QStringList expected;
    for (const QString& m : c.marked) expected.append(m);
    EXPECT_EQ(marked, expected);
  }
}

TEST(CoreSessionRules, FilesAreThePathsTheIndexListsWithoutMarkupOrJson) {
  const struct {
    const char* text;
    QStringList files;
  } cases[] = {
      {"edit src/<name>/x.c", {"src/<name>/x.c"}},
      {"fix<user_query>src/main.rs</user_query>", {"src/main.rs"}},
      {"<user_query id=\"a>b\">see src/a.rs</user_query>", {"src/a.rs"}},
      {"docs/a.md<br/>and", {"docs/a.md"}},
      {"<command-name>/review</command-name>", {}},
      {"{\"name\":\"Read\",\"file\":\"src/lib/mod.rs\"}", {"src/lib/mod.rs"}},
      {"{\"text\":\"see src/a.rs\\nthen b/c.md\\tdone\"}", {"b/c.md", "src/a.rs"}},
      {"[{\"path\":\"/w/app/x.ts\"},{\"path\":\"/w/app/y.ts\"}]", {"/w/app/x.ts", "/w/app/y.ts"}},
      {"See src/app.js:42:7, then (docs/Guide.md).", {"docs/Guide.md", "src/app.js:42"}},
      {"in a/b.c: the rest", {"a/b.c"}},
      {"read main.rs. Then lib.rs:", {"lib.rs", "main.rs"}},
      {"https://example.com/a/b.html and C:\\src\\x.rs", {"C:\\src\\x.rs"}},
      {"路径 src/中文.md `m/n.o`", {"m/n.o", "src/中文.md"}},
      {"use std::vector<int> in a/b.rs", {"a/b.rs"}},
      {"why <i>this</i> fails", {}},
      {"docs/a.md<br>and", {"docs/a.md"}},
      {"open ~/notes/a.md", {"~/notes/a.md"}},
      {"{\"file\":\"src\\/lib\\u002fmod.rs\"}", {"src/lib/mod.rs"}},
      {"{\"path\":\"C:\\\\new\\\\x.rs\"}", {"C:\\new\\x.rs"}},
      // Links, mentions, addresses and punctuation of any script end a path;
      // slashes between words or numbers and the folder a command runs in
      // are none.
      {"[the function](src/ledger/totals.py#L42)", {"src/ledger/totals.py"}},
      {"look at @src/ledger/totals.py", {"src/ledger/totals.py"}},
      {"file:///home/dev/app.py; src/app.py✅", {"/home/dev/app.py", "src/app.py"}},
      {"请看 src/main.rs……然后改", {"src/main.rs"}},
      {"3/4 to 4/4, and/or 24/7 2025/12/01", {}},
      {"--- see b/c.rs and a/b.rs first", {"a/b.rs", "b/c.rs"}},
      {"{\"command\":[\"ls\"],\"workdir\":\"/home/dev/inventory\"}", {}},
      {"# Context from my IDE setup:\n\n## Open tabs:\n- checkout.ts: src/checkout.ts\n\n"
       "## My request for Codex:\nfix src/coupon.ts",
       {"src/coupon.ts"}},
      {"<command-name>/review</command-name>\n<command-args>src/x.go</command-args>", {"src/x.go"}},
      // The agent's context names no file; a diff's sides are no folders;
      // JSON among other words names the path its escapes spell.
      {"<environment_context>\n  <cwd>/w/app</cwd>\n</environment_context>", {}},
      {"<system-reminder>\nsee /w/CLAUDE.md\n</system-reminder>\nfix src/a.rs", {"src/a.rs"}},
      {"diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs", {"src/lib.rs"}},
      {"Read {\"name\":\"Read\",\"file\":\"src\\/lib\\u002fmod.rs\"} done", {"src/lib/mod.rs"}},
      // Patterns, folders, packages and a link's text are no files; a
      // patch's header is one file, blanks and all.
      {"[lock.rs](crates/sync/src/lock.rs#L88) not `src/**/*.spec.ts`, cd /w/ledger && "
       "@scope/pkg/sub build/out/assets/",
       {"crates/sync/src/lock.rs"}},
      {"*** Begin Patch\n*** Add File: docs/new file.md\n+x\n*** End Patch", {"docs/new file.md"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromUtf8(c.text);
    const QStringList texts{"look", text};
    QList<ConversationMessage> messages;
    for (const QString& t : texts)
      messages.append(message(QString::number(messages.size()), MessageRole::tool, t));
    QStringList shown;
    for (const auto& reference : wholeConversationFigures(messages).mentions.files)
      shown.append(reference.path);
    EXPECT_EQ(shown, c.files);
    QStringList summarised;
    for (const auto& file : LocalSessionSummary(session(messages)).files)
      summarised.append(file.path);
    EXPECT_EQ(summarised, c.files);
    QString indexed = summaryLine(indexSummary(texts), "Files (");
    indexed = indexed.mid(indexed.indexOf(QStringLiteral("): ")) + 3);
    EXPECT_EQ(indexed.isEmpty() ? QStringList() : indexed.split(QStringLiteral(", ")), c.files);
  }
}

// A session that read nine files counts nine in its row before it is
// opened (the index's summary names six and counts all), once opened and
// in its Files tab: the core's facts, made when it read the session.
TEST(CoreSessionRules, ARowCountsTheFilesOfItsFilesTabBeforeAndAfterOpening) {
  QList<ConversationMessage> whole{message("0", MessageRole::user, "read the ledger")};
  for (int i = 1; i <= 9; ++i)
    whole.append(message(QString::number(i), MessageRole::tool,
                         QStringLiteral("{\"file_path\":\"src/f%1.rs\"}").arg(i),
                         QStringLiteral("Read")));
  QStringList texts;
  for (const auto& m : whole) texts.append(m.text);

  const SessionFigures figures = wholeConversationFigures(whole, u"/w/app"_qs);
  AgentSession listed = session({message("s1:summary", MessageRole::user, "")});
  listed.summary = QString::fromStdString(indexSummary(texts, 1));
  listed.messages.front().text = listed.summary;
  // As the row hands it over: what the core stored when it read the session.
  listed.mentions = figures.mentions;
  EXPECT_EQ(listed.mentions.fileCount, 9);
  EXPECT_EQ(listed.mentions.files.size(), 9);

  const AgentSession opened = withWholeConversation(listed, whole, figures);
  EXPECT_EQ(opened.summary, listed.summary);
  EXPECT_EQ(opened.mentions, listed.mentions);
}

// A private note and a project's name or path hold a search's words as the
// index's search compares them.
TEST(CoreSessionRules, ANoteHoldsTheSearchsWordsAsTheIndexComparesThem) {
  const struct {
    const char* note;
    const char* query;
    bool found;
  } cases[] = {
      {"Un café noir", "CAFE", true},
      {"call foo:bar", "foo.bar", true},
      {"Straße", "strasse", false},
      // A word without a letter or digit is no word of the query.
      {"deploy now", "deploy 🤔", true},
      {"deploy now", "deploy —", true},
      {"deploy now", "🤔", false},
      {"deploy now", "—", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " in " + c.note);
    EXPECT_EQ(containsWords(QString::fromUtf8(c.note), QString::fromUtf8(c.query)), c.found);
  }
}

TEST(CoreSessionRules, FilesCountMessagesNotMentionsMostMentionedFirst) {
  const QList<ConversationMessage> messages{
      message("1", MessageRole::assistant, "src/b.md src/b.md src/b.md and src/A.md"),
      message("2", MessageRole::user, "src/b.md, src/c.md, src/a.md"),
      message("3", MessageRole::tool, "nothing here"),
  };
  // Paths that differ only in case are two files; equal counts in path order.
  EXPECT_EQ(wholeConversationFigures(messages).mentions.files,
            (QList<SessionFileReference>{
                {"src/b.md", 2}, {"src/A.md", 1}, {"src/a.md", 1}, {"src/c.md", 1}}));
  EXPECT_TRUE(wholeConversationFigures({}).mentions.files.isEmpty());
}

TEST(CoreSessionRules, TaskLineIsTheIndexsOwn) {
  const std::string long_task(300, 'w');
  const struct {
    std::string text;
    QString task;
  } cases[] = {
      {"fix<user_query>src/main.rs</user_query>", "fix src/main.rs"},
      {"<user_query id=\"a>b\">\nFix the login\n</user_query>", "Fix the login"},
      {"<command-message>review</command-message>\n<command-name>/review</command-name>", ""},
      {"<user_info>macOS</user_info>\n<user_query>Fix the login</user_query>", "Fix the login"},
      {"please update <file>lib/q.rs</file> today", "please update lib/q.rs today"},
      {"why <i>this</i> fails", "why <i>this</i> fails"},
      {"edit src/<name>/x.c", "edit src/<name>/x.c"},
      {"docs/a.md<br/>and", "docs/a.md<br/>and"},
      {long_task, QString::fromStdString(long_task.substr(0, 180)) + "..."},
      {"<system-reminder>\n</system-reminder>", ""},
      {"# Context from my IDE setup:\n## Active file: a.ts\n## My request for Codex:\nfix the "
       "coupon",
       "fix the coupon"},
      {"<command-name>/review</command-name>\n<command-args>src/x.go</command-args>",
       "/review src/x.go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString text = QString::fromStdString(c.text);
    const QList<ConversationMessage> messages{message("1", MessageRole::user, text)};
    EXPECT_EQ(LocalSessionSummary(session(messages)).task.value_or(QString()), c.task);
    EXPECT_EQ(summaryLine(indexSummary({text}), "Task: "), c.task);
  }
}

// The task is the user's first request, the agent's context put before it
// passed over, as the index's summary picks it.
TEST(CoreSessionRules, TaskIsTheFirstRequestAfterTheAgentsContext) {
  const struct {
    QStringList texts;  // the user's messages, in order
    QString task;
  } cases[] = {
      {{"<environment_context>\n  <cwd>/w/app</cwd>\n</environment_context>",
        "Can you fix src/parser/scanner.rs?"},
       "Can you fix src/parser/scanner.rs?"},
      {{"# AGENTS.md instructions for /w/app\n\n<INSTRUCTIONS>\nbe brief\n</INSTRUCTIONS>",
        "<user_instructions>x</user_instructions>", "go"},
       "go"},
      {{"<local-command-caveat>Caveat</local-command-caveat>",
        "<command-name>/clear</command-name>", "<system-reminder>x</system-reminder>", "hi"},
       "hi"},
      {{"<system-reminder>x</system-reminder>"}, ""},
      {{"Caveat: The messages below were generated by the user while running local commands. "
        "DO NOT respond to these messages.",
        "<bash-input>make test</bash-input>", "<bash-stdout>ok</bash-stdout>", "why slow"},
       "why slow"},
      // A blank request is the request: no later message is tried.
      {{" ", "later"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.join(u'|').toStdString());
    QList<ConversationMessage> messages;
    for (const QString& text : c.texts)
      messages.append(message(QString::number(messages.size()), MessageRole::user, text));
    EXPECT_EQ(sessionTaskLine(messages).value_or(QString()), c.task);
    EXPECT_EQ(LocalSessionSummary(session(messages)).task.value_or(QString()), c.task);
    EXPECT_EQ(summaryLine(indexSummary(c.texts, c.texts.size()), "Task: "), c.task);
  }
}

}  // namespace
}  // namespace tamsel::app
