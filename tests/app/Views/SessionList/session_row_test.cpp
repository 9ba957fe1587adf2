/*
 * Checks the functions that turn an AgentSession and a SessionRowContext into what a session list
 * row shows. They cover duplicate-title keys, search snippets and match reasons, the trimming of
 * notes, source paths and project paths, the row presentation with its metadata labels and
 * toggles, and the context menu. They also cover how menu actions reach callbacks, a fake
 * clipboard and a fake workspace. Sessions start from the shared session() and message() helpers,
 * and each test changes only the fields it is checking. Rows are compared across plain,
 * list-searched and globally searched contexts to show which parts follow the search and which
 * follow stored figures.
 */
#include <gtest/gtest.h>

#include <QDir>

#include "Platform/FakePlatform.h"
#include "Services/SessionFigures.h"
#include "Support/L10n.h"
#include "Views/SessionList/SessionRow.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

using testing::message;
using testing::session;

// Only these four fields differ from the default helper session, because the duplicate-title key
// is built from agent, project and title, and the cases below change them one at a time.
AgentSession titled(QString id, CodeAgent agent, QString projectID, QString title) {
  AgentSession s = session();
  s.id = std::move(id);
  s.agent = agent;
  s.projectID = std::move(projectID);
  s.title = std::move(title);
  return s;
}

TEST(SessionRow, DuplicateTitleKeysNeedSameAgentProjectAndTitleIgnoringCaseAndSpacing) {
  // A blank title stands in as the localized "Untitled" in lower case, so the expected key follows
  // whatever language L10n::language() reports.
  const QString untitled = L10n::text("Untitled", L10n::language()).toLower();
  // Worked example: "  Fix  THE bug " is lowercased, trimmed and has its inner run of spaces
  // collapsed to "fix the bug", then joined to the agent and project ID with "|".
  EXPECT_EQ(duplicateTitleKey(titled("a", CodeAgent::piAgent, "piAgent:/w", "  Fix  THE bug ")),
            "piAgent|piAgent:/w|fix the bug");
  EXPECT_EQ(duplicateTitleKey(titled("a", CodeAgent::codex, "codex:/w", " \n ")),
            "codex|codex:/w|" + untitled);

  // In the last case both titles are cut to 120 characters before comparison, so 125 'a's followed
  // by "x" or by "y" give the same key.
  const struct {
    const char* name;
    AgentSession first, second;
    bool duplicates;
  } cases[] = {
      {"case and spacing", titled("1", CodeAgent::codex, "codex:/w", "Fix the  bug"),
       titled("2", CodeAgent::codex, "codex:/w", "fix THE bug"), true},
      {"other project", titled("1", CodeAgent::codex, "codex:/w", "Fix"),
       titled("2", CodeAgent::codex, "codex:/v", "Fix"), false},
      {"other agent", titled("1", CodeAgent::codex, "codex:/w", "Fix"),
       titled("2", CodeAgent::amp, "codex:/w", "Fix"), false},
      {"both untitled", titled("1", CodeAgent::codex, "codex:/w", ""),
       titled("2", CodeAgent::codex, "codex:/w", "  "), true},
      {"same after the 120-character cut",
       titled("1", CodeAgent::codex, "codex:/w", QString(125, 'a') + "x"),
       titled("2", CodeAgent::codex, "codex:/w", QString(125, 'a') + "y"), true},
  };
  // Each case adds a third session from another agent and project, which checks that a key held by
  // a single session is not returned.
  for (const auto& c : cases) {
    const AgentSession third = titled("3", CodeAgent::claudeCode, "claudeCode:/z", "Other");
    // The returned set holds only keys that more than one of the given sessions share.
    const QSet<QString> keys = duplicateTitleKeys({c.first, c.second, third});
    EXPECT_EQ(keys.contains(duplicateTitleKey(c.first)), c.duplicates) << c.name;
    EXPECT_EQ(keys.contains(duplicateTitleKey(c.second)), c.duplicates) << c.name;
    EXPECT_FALSE(keys.contains(duplicateTitleKey(third))) << c.name;
  }
}

TEST(SessionRow, SnippetTakesTheIndexSnippetThenNoteFileSourceAndProject) {
  // One assistant message, a project ID and a padded source path give the file, source and project
  // fallbacks something to match.
  const auto withMessages = [](QString text) {
    AgentSession s = session({message("m1", MessageRole::assistant, std::move(text))});
    s.projectID = "codex:/work/app";
    s.sourcePath = "  /logs/rollout-7.jsonl \n";
    return s;
  };
  // The cases follow the priority order. A non-blank index snippet beats a matching note, the note
  // beats a referenced file, then comes the source path and then the project path. A note matches
  // only if the query's words appear together, and a blank query gives no snippet.
  const struct {
    const char* name;
    AgentSession session;
    QString note;
    QString query;
    std::optional<QString> snippet;
  } cases[] = {
      {"index snippet wins over a matching note",
       [] {
         AgentSession s = session();
         // The padding shows that the index snippet is trimmed before the "Matched: " prefix is
         // added.
         s.searchSnippet = "  the parser failed  ";
         return s;
       }(),
       "parser", "parser", "Matched: the parser failed"},
      {"blank index snippet, whole trimmed note",
       [] {
         // A whitespace-only index snippet counts as absent, so the note is used instead. It is
         // trimmed at both ends but keeps its inner newline, and the match ignores case ("Parser"
         // for "parser").
         AgentSession s = session();
         s.searchSnippet = " \n ";
         return s;
       }(),
       "  first line\nthe Parser note  ", "parser", "Matched note: first line\nthe Parser note"},
      {"words of the query must stand together in the note", session(), "parser broke badly",
       "parser badly", std::nullopt},
      {"referenced path in other case, suffix kept",
       withMessages("see Sources/Parser.swift:12:4 and docs/a.md"), "", "parser.SWIFT",
       "Matched file: Sources/Parser.swift:12"},
      {"source path only", withMessages("nothing here"), "", "ROLLOUT-7",
       "Matched file: /logs/rollout-7.jsonl"},
      {"project path", withMessages("nothing here"), "", "work/APP", "Matched project: /work/app"},
      {"no field holds the query", withMessages("nothing here"), "unrelated", "zebra",
       std::nullopt},
      {"blank query", withMessages("a/b.md"), "a", "   ", std::nullopt},
  };
  // Each case gets a fresh context, so a note from one case cannot leak into the next. An empty
  // note is never inserted, which stands for a session with no note.
  for (const auto& c : cases) {
    SessionRowContext context;
    context.appLanguage = AppLanguage::english;
    context.activeSearchQuery = c.query;
    if (!c.note.isEmpty()) context.sessionNotes.insert(c.session.id, c.note);
    EXPECT_EQ(searchSnippet(c.session, context), c.snippet) << c.name;
  }

  // The "Matched note" label is taken from the context's language rather than the process
  // language, so the Chinese prefix is expected here.
  SessionRowContext chinese;
  chinese.appLanguage = AppLanguage::simplifiedChinese;
  chinese.activeSearchQuery = "plan";
  // The note is keyed by the default helper session's ID, and it is found only because the two IDs
  // match.
  chinese.sessionNotes.insert("codex:s1", "the plan");
  EXPECT_EQ(searchSnippet(session(), chinese),
            L10n::text("Matched note", AppLanguage::simplifiedChinese) + ": the plan");
}

TEST(SessionRow, NoteSourceAndProjectPathRules) {
  // Note "a" trims to "keep\ninner", with its ends trimmed and its inner newline kept. Note "b" is
  // only whitespace and "c" has no entry, and both give nullopt.
  const QHash<QString, QString> notes{{"a", "  keep\ninner  \n"}, {"b", " \n\t "}};
  EXPECT_EQ(notePreview("a", notes), "keep\ninner");
  EXPECT_EQ(notePreview("b", notes), std::nullopt);
  EXPECT_EQ(notePreview("c", notes), std::nullopt);

  const struct {
    std::optional<QString> source;
    std::optional<QString> expected;
  } sources[] = {
      {std::nullopt, std::nullopt}, {" \n", std::nullopt}, {" /a/b.jsonl\n", "/a/b.jsonl"}};
  for (const auto& c : sources) {
    AgentSession s = session();
    s.sourcePath = c.source;
    EXPECT_EQ(sourcePath(s), c.expected);
  }

  // Projects are keyed by path without the agent prefix. The "/blank" project's stored path is
  // only whitespace.
  const QHash<QString, AgentProject> projects{
      {"/known", AgentProject{"/known", "Known", "  /known/root ", CodeAgent::codex, {}, 1}},
      {"/blank", AgentProject{"/blank", "Blank", "  ", CodeAgent::codex, {}, 1}},
  };
  // The path after the first colon of the project ID is used to find the project. A known
  // project's own trimmed path wins, and a blank one gives nullopt instead of falling back. An
  // unknown project gives the text after the prefix, trimmed.
  const struct {
    QString projectID;
    std::optional<QString> expected;
  } paths[] = {
      {"codex:/known", "/known/root"},       // the project's own path wins
      {"codex:/known/./", "/known/root"},    // found through the canonical key
      {"codex:/blank", std::nullopt},        // a known blank path has no fallback
      {"codex: /elsewhere ", "/elsewhere"},  // unknown: the session's path, trimmed
      {"codex:/a:b", "/a:b"},                // colons inside the path stay
      {"codex:", "codex:"},                  // nothing after the prefix: the whole ID
  };
  for (const auto& c : paths) {
    AgentSession s = session();
    s.projectID = c.projectID;
    EXPECT_EQ(projectPath(s, projects), c.expected) << c.projectID.toStdString();
  }
}

// One session is rendered twice, first plain and then while searching globally with token stats
// on, to show which lines appear only in a global search.
TEST(SessionRow, PresentationShowsSearchLinesOnlyWhileSearchingGlobally) {
  AgentSession s = session({message("m1", MessageRole::user, "look at src/a.cpp and src/b.h")});
  s.agent = CodeAgent::codex;
  s.projectID = "codex:/work/app";
  s.searchSnippet = "parser ran fine";
  // The 130-character title shows the cut to 120 characters plus "...".
  s.title = QString(130, 'T');
  // An empty summary falls back to the localized "No preview available".
  s.summary = "";
  // The expected message-count text "12345" has no thousands separator.
  s.messageCount = 12345;

  SessionRowContext context;
  context.appLanguage = AppLanguage::english;
  context.activeSearchQuery = "parser";
  context.sessionNotes.insert(s.id, "  my note ");
  // The project's agent (claudeCode) differs from the session's (codex), so the project line must
  // name the session's agent.
  context.projectsByID.insert(
      "/work/app", AgentProject{"/work/app", "App", "/work/app", CodeAgent::claudeCode, {}, 1});
  // "now" is 300 seconds after updatedAt, which gives "5 min ago".
  context.now = s.updatedAt.addSecs(300);

  // The core counts a session's files when it reads it; a summary of none
  // stands for one it has not counted here.
  s.mentions.fileCount = 2;
  const SessionRowPresentation plainRow = sessionRowPresentation(s, SessionRowFlags{}, context);
  EXPECT_EQ(plainRow.title, QString(120, 'T') + "...");
  EXPECT_EQ(plainRow.summary, L10n::text("No preview available", L10n::language()));
  EXPECT_EQ(plainRow.relativeTime, "5 min ago");
  // While not searching globally, no project, match reason or snippet is shown, even though the
  // query matches the index snippet.
  EXPECT_FALSE(plainRow.project || plainRow.matchReason || plainRow.snippet);
  EXPECT_FALSE(plainRow.absoluteDate || plainRow.pinnedMark);
  ASSERT_TRUE(plainRow.note);
  EXPECT_EQ(plainRow.note->text, "my note");
  ASSERT_EQ(plainRow.metadata.size(), 3);  // messages, model, referenced files; no tokens
  EXPECT_EQ(plainRow.metadata[0].text, "12345");
  EXPECT_EQ(plainRow.metadata[1].text, "gpt-5");
  EXPECT_EQ(plainRow.metadata[2].text, "2");

  context.isSearchingGlobally = true;
  context.showsTokenStats = true;
  // The first two flags mark the session pinned and favorite (pin.fill in accent, a yellow
  // favorite toggle). The third is off, so the archive toggle still offers "Archive Session".
  const SessionRowPresentation searchRow =
      sessionRowPresentation(s, SessionRowFlags{true, true, false, true}, context);
  ASSERT_TRUE(searchRow.project);
  // The session's own agent: the project's leading one is another.
  EXPECT_EQ(searchRow.project->text, "App \u00B7 Codex");
  EXPECT_EQ(searchRow.project->symbol, "terminal");
  ASSERT_TRUE(searchRow.matchReason);
  EXPECT_EQ(searchRow.matchReason->color, RowColor::secondary);
  ASSERT_TRUE(searchRow.snippet);
  EXPECT_EQ(searchRow.snippet->text, "Matched: parser ran fine");
  EXPECT_EQ(searchRow.snippet->query, "parser");
  ASSERT_TRUE(searchRow.pinnedMark);
  EXPECT_EQ(searchRow.pinnedMark->text, "Pinned");
  EXPECT_TRUE(searchRow.absoluteDate);
  // With showsTokenStats on, a fourth label is added. This session carries no token counts, so it
  // reads "Unavailable" with the "Token count" tooltip.
  ASSERT_EQ(searchRow.metadata.size(), 4);
  EXPECT_EQ(searchRow.metadata[3].text, L10n::text("Unavailable", L10n::language()));
  EXPECT_EQ(searchRow.metadata[3].toolTip, "Token count");
  // A reader hears what the symbols beside the figures say.
  const QStringList heard = shownTexts(searchRow);
  for (const QString& spoken : QStringList{"12345 messages", "gpt-5", "2 files",
                                           "Unavailable (Token count)"})
    EXPECT_TRUE(heard.contains(spoken)) << spoken.toStdString() << " in "
                                        << heard.join(u" | ").toStdString();
  EXPECT_EQ(searchRow.toggles[0].symbol, "pin.fill");
  EXPECT_EQ(searchRow.toggles[0].color, RowColor::accent);
  EXPECT_EQ(searchRow.toggles[1].color, RowColor::yellow);
  EXPECT_EQ(searchRow.toggles[2].title, "Archive Session");
  EXPECT_EQ(plainRow.toggles[0].symbol, "pin");
  EXPECT_EQ(plainRow.toggles[0].color, RowColor::secondary);

  // A match in an error line is drawn in orange.
  AgentSession failing = session({message("m1", MessageRole::tool, "fatal: parser crashed")});
  // Copying the context keeps isSearchingGlobally on, and the match reason is only shown in that
  // mode.
  SessionRowContext errorContext = context;
  errorContext.activeSearchQuery = "crashed";
  failing.searchMatchKind = SearchMatchKind::error;
  failing.searchMatchDetail = "fatal: parser crashed";
  const auto errorRow = sessionRowPresentation(failing, SessionRowFlags{}, errorContext);
  ASSERT_TRUE(errorRow.matchReason);
  EXPECT_EQ(errorRow.matchReason->text, "Matched error: fatal: parser crashed");
  // An error match kind switches the reason's prefix to "Matched error" and its color to orange,
  // where the snippet match above used secondary.
  EXPECT_EQ(errorRow.matchReason->color, RowColor::orange);
}

// A row (its size hint and its paint alike) is made of what the core worked
// out when it read the session, never of its messages: the same session
// holding its whole conversation, none of it, or a far bigger one gives the
// same row, plain, searched in the list and searched globally.
TEST(SessionRow, TheRowNeverReadsTheSessionsMessages) {
  // Builds a conversation of a user line, eight Read calls on distinct files, a bash error and an
  // assistant line containing "zebra".
  QList<ConversationMessage> whole{message("0", MessageRole::user, "read the ledger")};
  for (int i = 1; i <= 8; ++i)
    whole.append(message(QString::number(i), MessageRole::tool,
                         QStringLiteral("{\"file_path\":\"src/f%1.rs\"}").arg(i),
                         QStringLiteral("Read")));
  whole.append(message("9", MessageRole::tool, "$ npm run deploy\nError: quota exceeded", "bash"));
  whole.append(message("10", MessageRole::assistant, "the zebra crossing is done"));
  // withWholeConversation stores the messages together with figures computed from them, which
  // gives a file count of 8 (one per Read path).
  AgentSession opened = withWholeConversation(
      session(), whole, wholeConversationFigures(whole, session().projectPath()));
  ASSERT_EQ(opened.mentions.fileCount, 8);
  // Above every list below: the count shown is the stored one (no message
  // is read for it, only how many are held).
  opened.messageCount = 1000000;

  // These 2000 messages contain every query word and other paths. A row that read messages would
  // then show a different snippet, match or file count.
  QList<ConversationMessage> huge;
  for (int i = 0; i < 2000; ++i)
    huge.append(
        message(QString::number(i), MessageRole::tool,
                QStringLiteral("{\"file_path\":\"other/g%1.rs\"} zebra f3 npm quota").arg(i),
                QStringLiteral("Read")));
  // The two variants are no messages at all and the huge list, and each is compared with the row
  // of the session as opened.
  const QList<QList<ConversationMessage>> held{{}, huge};

  struct Search {
    const char* query;
    bool globally;
  };
  for (const Search& search :
       {Search{"", false}, Search{"f3.rs", false}, Search{"f3.rs", true}, Search{"deploy", true},
        Search{"quota", true}, Search{"zebra", true}, Search{"ledger", true}}) {
    SCOPED_TRACE(search.query);
    SessionRowContext context;
    context.appLanguage = AppLanguage::english;
    context.activeSearchQuery = search.query;
    context.isSearchingGlobally = search.globally;
    const SessionRowPresentation row = sessionRowPresentation(opened, SessionRowFlags{}, context);
    for (const auto& messages : held) {
      AgentSession other = opened;
      other.messages = messages;
      const SessionRowPresentation same = sessionRowPresentation(other, SessionRowFlags{}, context);
      EXPECT_EQ(same.metadata, row.metadata);
      EXPECT_EQ(same.summary, row.summary);
      EXPECT_EQ(same.matchReason, row.matchReason);
      EXPECT_EQ(same.snippet.has_value(), row.snippet.has_value());
      if (same.snippet && row.snippet) {
        EXPECT_EQ(same.snippet->text, row.snippet->text);
      }
    }
    // A global "f3.rs" search names "src/f3.rs" from the stored mentions, not from the huge list's
    // "other/g3.rs".
    if (search.globally && QByteArray(search.query) == "f3.rs") {
      ASSERT_TRUE(row.matchReason);
      EXPECT_EQ(row.matchReason->text, "Matched file: src/f3.rs");
    }
  }
  // With no search, the files label is spoken as "8 files", the stored count, while the message
  // count stays at one million.
  SessionRowContext plain;
  plain.appLanguage = AppLanguage::english;
  EXPECT_TRUE(shownTexts(sessionRowPresentation(opened, SessionRowFlags{}, plain))
                  .contains(QStringLiteral("8 files")));
}

// The row counts what the detail lists: a preview's stored 1 gives way to
// the messages loaded; a conversation paged in part keeps its stored total;
// the index's stand-ins (its summary, a line per tool) are no messages.
TEST(SessionRow, TheMessageCountIsTheConversationsNotThePreviews) {
  const ConversationMessage user = message("m1", MessageRole::user, "fix it");
  const ConversationMessage reply = message("m2", MessageRole::assistant, "done");
  const ConversationMessage tools = message("m3", MessageRole::tool, "toolSummaryCount=4", "shell");
  struct Case {
    const char* name;
    qint64 stored;
    QList<ConversationMessage> loaded;
    const char* spoken;
  };
  // Stored 1 with three loaded shows 3. Stored 40 with three loaded keeps 40. The two messages
  // with ":summary" and ":tool-summary:" IDs are not counted, which leaves the stored 1. Nothing
  // loaded shows the stored 12.
  const Case cases[] = {
      {"a preview loaded whole", 1, {user, reply, tools}, "3 messages"},
      {"a conversation paged in part", 40, {user, reply, tools}, "40 messages"},
      {"the index's stand-ins only",
       1,
       {message("s1:summary", MessageRole::user, "Task: fix it"),
        message("s1:tool-summary:shell", MessageRole::tool, "toolSummaryCount=4", "shell")},
       "1 message"},
      {"nothing loaded", 12, {}, "12 messages"},
  };
  SessionRowContext context;
  context.appLanguage = AppLanguage::english;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentSession s = session(c.loaded);
    s.messageCount = c.stored;
    const SessionRowPresentation row = sessionRowPresentation(s, SessionRowFlags{}, context);
    ASSERT_FALSE(row.metadata.isEmpty());
    EXPECT_EQ(row.metadata[0].spoken, QString::fromUtf8(c.spoken));
    // The visible text is the spoken form's first word, for example "40" from "40 messages".
    EXPECT_EQ(row.metadata[0].text, QString::fromUtf8(c.spoken).section(u' ', 0, 0));
  }
}

TEST(SessionRow, ContextMenuOffersPathsOnlyWhenTheyExistAndCopiesRawValues) {
  using Action = SessionMenuItem::Action;
  AgentSession s = session();
  // The padding checks that the copied title keeps the stored spaces while the source path is
  // trimmed.
  s.title = "  Stored title ";
  s.sourcePath = " /logs/s1.jsonl ";
  s.projectID = "codex:/work/app";

  SessionRowContext context;
  context.appLanguage = AppLanguage::english;
  const auto actions = [](const QList<SessionMenuItem>& items) {
    QList<Action> out;
    for (const auto& item : items) out.append(item.action);
    return out;
  };

  // The pinned and archived flags turn the first and third items into "Unpin Session" and "Restore
  // Session", and favorite stays off.
  const auto full = sessionContextMenu(s, SessionRowFlags{true, false, true, false}, context);
  EXPECT_EQ(actions(full),
            (QList<Action>{Action::togglePinned, Action::toggleFavorite, Action::toggleArchive,
                           Action::divider, Action::copyTitle, Action::copySessionID,
                           Action::copySourcePath, Action::revealSource, Action::copyProjectPath,
                           Action::openProject}));
  EXPECT_EQ(full[0].title, "Unpin Session");
  EXPECT_EQ(full[0].symbol, "pin.slash");
  EXPECT_EQ(full[1].title, "Favorite");
  EXPECT_EQ(full[2].title, "Restore Session");
  EXPECT_EQ(full[4].value, "  Stored title ");  // as stored, not the preview
  EXPECT_EQ(full[5].value, "s1");               // the agent's own ID
  EXPECT_EQ(full[6].value, "/logs/s1.jsonl");

  // A blank source path and a known project whose path is blank remove every path item, because a
  // known blank project path has no fallback.
  AgentSession bare = s;
  bare.sourcePath = " ";
  context.projectsByID.insert("/work/app",
                              AgentProject{"/work/app", "App", " ", CodeAgent::codex, {}, 1});
  EXPECT_EQ(actions(sessionContextMenu(bare, SessionRowFlags{}, context)),
            (QList<Action>{Action::togglePinned, Action::toggleFavorite, Action::toggleArchive,
                           Action::divider, Action::copyTitle, Action::copySessionID}));
}

TEST(SessionRow, MenuActionsReachCallbacksClipboardAndTheWorkspaceRule) {
  using Action = SessionMenuItem::Action;
  using Kind = platform::FakeWorkspace::Request::Kind;
  // A real temporary folder is used because the workspace rule depends on what actually exists at
  // each path.
  tamsel::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.mkdir("project").string());
  const QString file = QString::fromStdString(dir.write("project/run.sh", "#!/bin/sh\n").string());
  const QString missing = folder + "/gone.jsonl";

  QStringList calls;
  // The callbacks record each call with its ID, so both the order and the session they reached can
  // be checked.
  SessionRowCallbacks callbacks{[&](const QString& id) { calls.append("pin " + id); },
                                [&](const QString& id) { calls.append("favorite " + id); },
                                [&](const QString& id) { calls.append("archive " + id); }};
  platform::FakeClipboard clipboard;
  platform::FakeWorkspace workspace;
  // Every menu item is run for "codex:s1". The item's value carries the text or path the action
  // works on.
  const auto run = [&](Action action, QString value = {}) {
    performSessionMenuItem(SessionMenuItem{action, {}, {}, std::move(value)}, "codex:s1", callbacks,
                           clipboard, workspace);
  };

  run(Action::togglePinned);
  run(Action::toggleFavorite);
  run(Action::toggleArchive);
  // performRowToggle reaches the same callbacks using the ID it is given.
  performRowToggle(RowToggle::Kind::favorite, "codex:s2", callbacks);
  EXPECT_EQ(calls, (QStringList{"pin codex:s1", "favorite codex:s1", "archive codex:s1",
                                "favorite codex:s2"}));

  // The raw ID passed as the value is written to the clipboard unchanged.
  run(Action::copySessionID, "s1");
  EXPECT_EQ(clipboard.writes, QStringList{"s1"});

  run(Action::openProject, folder);   // a folder opens
  run(Action::openProject, file);     // a file is only revealed, never launched
  run(Action::openProject, missing);  // nothing at the path: nothing happens
  run(Action::revealSource, missing);
  run(Action::revealSource, file);
  // Only the folder is opened. The file is revealed twice (once via openProject and once via
  // revealSource), and the missing path produces no request at all.
  EXPECT_EQ(workspace.requests,
            (QList<platform::FakeWorkspace::Request>{
                {Kind::openFolder, folder}, {Kind::revealItem, file}, {Kind::revealItem, file}}));
}

}  // namespace
}  // namespace tamsel::app
