// A file is what a person would click: one table of texts as people and
// agents write them (Markdown, mentions, addresses, grep and compiler
// output, diffs, JSON, every agent's tool arguments, punctuation of every
// script) and the files the one extractor reads from them.

#include "text/file_mentions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/users_words.h"

namespace tamsel::text {
namespace {

// Each row runs its text through file_paths_in with no tool name and compares the whole result
// vector, so order and repeats count. The diff header row expects src/lib.rs four times: two from
// the diff --git line and one each from the --- and +++ lines, with the a/ and b/ prefixes gone,
// and /dev/null gives nothing. A line number survives only as one :N suffix: grep's
// src/ledger/refunds.py:12:def keeps :12, while a compiler's src/main.rs:3:14: keeps :3 and drops
// the column.
TEST(FileMentions, EveryFormPeopleAndAgentsPointWithGivesTheFileAlone) {
  // One row per form. what labels the row in a failure, text is the input, and files is the exact
  // list expected back, in the order the paths appear. An empty list means the text names no file,
  // as with web addresses, dates, fractions, slash commands and a folder's closing slash.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  } cases[] = {
      // Markdown links and their anchors.
      {"a link", "[totals.py](src/ledger/totals.py)", {"src/ledger/totals.py"}},
      {"a link to a line", "[the function](src/ledger/totals.py#L42)", {"src/ledger/totals.py"}},
      {"a link to lines and a heading",
       "see [a](docs/a.md#L3-L9) and [b](docs/guide.md#usage).",
       {"docs/a.md", "docs/guide.md"}},
      {"a link whose text is the path", "[src/a.rs](src/a.rs)", {"src/a.rs"}},
      {"a link in brackets", "([x](lib/q.rs))", {"lib/q.rs"}},
      {"an image", "![chart](docs/img/chart.png)", {"docs/img/chart.png"}},
      {"a folder named after a language", "C#/x.cs", {"C#/x.cs"}},
      // Mentions and addresses.
      {"an @ mention", "look at @src/ledger/totals.py", {"src/ledger/totals.py"}},
      {"an @ mention in brackets", "(@docs/a.md)", {"docs/a.md"}},
      {"a file address", "file:///home/dev/app.py", {"/home/dev/app.py"}},
      {"a file address with a host and escapes",
       "<file://localhost/home/dev/my%20app.rs>",
       {"/home/dev/my app.rs"}},
      {"a file address to a line",
       "[lock.rs](file:///w/sync/lock.rs#L88) file:///w/a%23b.rs#L3",
       {"/w/sync/lock.rs", "/w/a#b.rs"}},
      {"a web address", "https://example.com/a/b.md http://x.org/c.rs", {}},
      // Grep's and compilers' output.
      {"grep", "src/ledger/refunds.py:12:def refund(x):", {"src/ledger/refunds.py:12"}},
      {"a compiler", "src/main.rs:3:14: error: expected `;`", {"src/main.rs:3"}},
      {"a path and colon ending a sentence", "in a/b.c: the rest", {"a/b.c"}},
      {"a drive's colon", "C:\\src\\x.rs and C:/w/y.rs", {"C:\\src\\x.rs", "C:/w/y.rs"}},
      {"a server and port", "localhost:8080/api/x.json", {}},
      // Slashes between words or numbers.
      {"fractions, dates, and/or", "3/4 to 4/4, and/or open 24/7 since 2025/12/01 or 1/2.5", {}},
      {"read/write", "read/write access", {}},
      {"folders of three", "cmd/server/Dockerfile", {"cmd/server/Dockerfile"}},
      {"a folder's closing slash", "look in src/ledger/", {}},
      {"a rooted path without extension",
       "/usr/bin/env and ./configure",
       {"/usr/bin/env", "./configure"}},
      {"a slash command", "/review and /compact", {}},
      // Punctuation of any script ends a path.
      {"Chinese ellipsis", "请看 src/main.rs……然后改", {"src/main.rs"}},
      {"a Chinese dash", "src/main.rs——然后", {"src/main.rs"}},
      {"a full-width tilde", "src/main.rs～", {"src/main.rs"}},
      {"an ellipsis", "see src/main.rs… then", {"src/main.rs"}},
      {"an emoji", "src/app.py✅ done", {"src/app.py"}},
      {"Chinese comma and full stop",
       "修改src/main.rs，然后看docs/a.md。",
       {"src/main.rs", "docs/a.md"}},
      {"no space around a path",
       "修改src/main.rs然后看 项目/源码/主.rs",
       {"src/main.rs", "项目/源码/主.rs"}},
      {"Japanese brackets", "「x/c.md」と『y/d.md』", {"x/c.md", "y/d.md"}},
      {"guillemets and Russian", "файл «src/запрос.rs» готов", {"src/запрос.rs"}},
      {"a non-breaking space", "src/a.rs\u00a0and", {"src/a.rs"}},
      {"an ideographic space", "src/a.rs\u3000b/c.md", {"src/a.rs", "b/c.md"}},
      {"a zero-width space", "src/a.rs\u200bok", {"src/a.rs"}},
      {"curly quotes", "\u201cdocs/a.md\u201d \u2018b/c.rs\u2019", {"docs/a.md", "b/c.rs"}},
      {"letters and marks of other scripts",
       "看 项目/源码/主.rs 和 डॉक/फ़ाइल.md",
       {"项目/源码/主.rs", "डॉक/फ़ाइल.md"}},
      // Diff headers, only on header lines.
      {"a diff's header",
       "diff --git a/src/lib.rs b/src/lib.rs\n--- a/src/lib.rs\n+++ b/src/lib.rs\n@@ -1 +1 @@",
       {"src/lib.rs", "src/lib.rs", "src/lib.rs", "src/lib.rs"}},
      {"a new file", "--- /dev/null\n+++ b/docs/new.md", {"docs/new.md"}},
      {"a header with a time", "--- a/x.rs\t2025-01-01 10:00\n+++ b/x.rs", {"x.rs", "x.rs"}},
      {"a sentence after dashes", "--- see b/c.rs and a/b.rs first", {"b/c.rs", "a/b.rs"}},
      {"a list after pluses", "+++ also a/b.rs", {"a/b.rs"}},
      // JSON, escaped or not; the folder a tool runs in is no file.
      {"escaped JSON", R"({"file_path":"src\/lib\u002fmod.rs"})", {"src/lib/mod.rs"}},
      {"Codex's shell",
       R"({"command":["bash","-lc","cat app/stock/levels.go"],"workdir":"/home/dev/inventory"})",
       {"app/stock/levels.go"}},
      {"Codex's exec_command",
       R"({"cmd":"go test ./...","workdir":"/home/dev/ledger","yield_time_ms":1000})",
       {}},
      {"a cwd", R"({"command":"make","cwd":"/home/dev/app"})", {}},
      {"a working directory", R"({"working_directory":"/w/a","workingDirectory":"/w/b"})", {}},
      {"a directory listed",
       R"({"directory":"/w/src","target_directory":"/w/lib","dir":"x/y"})",
       {}},
      {"Claude Code's Read", R"({"file_path":"/home/dev/app/main.py"})", {"/home/dev/app/main.py"}},
      {"OpenCode's read",
       R"({"filePath":"/home/dev/app/x.ts","workdir":"/home/dev/app"})",
       {"/home/dev/app/x.ts"}},
      {"a folder key's value holding a path",
       R"({"path":"src/a.rs","cwd":"src/b.rs"})",
       {"src/a.rs"}},
      {"JSON inside words", R"(Calling {"name":"Bash","cwd":"/w/app"} on src/a.rs)", {"src/a.rs"}},
      {"a key named like a folder inside a value", R"({"text":"cwd: src/a.rs"})", {"src/a.rs"}},
      // The agent's wrapping names no file; what the user typed inside does.
      {"a slash command's arguments",
       "<command-message>review</command-message>\n<command-name>/review</command-name>\n"
       "<command-args>src/x.go</command-args>",
       {"src/x.go"}},
      {"an IDE's context",
       "# Context from my IDE setup:\n\n## Active file: src/cart/checkout.ts\n\n## Open tabs:\n"
       "- checkout.ts: src/cart/checkout.ts\n- prices.ts: src/cart/prices.ts\n\n"
       "## My request for Codex:\nthe checkout total ignores the coupon in lib/coupon.ts",
       {"src/cart/checkout.ts", "lib/coupon.ts"}},
      {"files the user mentioned",
       "# Files mentioned by the user:\n\n## a.ts: /Users/maya/site/src/a.ts\n\n"
       "## My request for Codex:\nlook at this one",
       {"/Users/maya/site/src/a.ts"}},
      {"selected text",
       "# Selected text:\n\nimport x from 'lib/y.ts'\n\n## My request for Codex:\nwhy",
       {}},
  };
  // EXPECT_EQ rather than ASSERT_EQ lets every row run after one fails. SCOPED_TRACE tags each
  // failure with the row's label, and the streamed text shows the input that produced the wrong
  // list.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_paths_in(c.text), c.files) << c.text;
  }
}

// What a search matches with, a folder, a package and the text of a link
// are no file, however like a path they read; their neighbours that are
// files stay.
TEST(FileMentions, PatternsFoldersPackagesAndLinkTextsAreNoFiles) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  } cases[] = {
      // Patterns.
      {"a glob of any depth", "ran `**/*.test.ts` then src/a.ts", {"src/a.ts"}},
      {"a glob of names", "match *.test.ts and *.rs", {}},
      {"a glob under a folder", "src/**/*.spec.ts and lib/*", {}},
      {"a glob's class", "lib/[!_]x.rs and src/[a-z]x.rs", {}},
      {"a route's folder in brackets", "app/[id]/page.tsx", {"app/[id]/page.tsx"}},
      {"a grep regex", "rg -n `lock\\(` crates/sync", {}},
      {"a regex's alternation", "src/a.rs|src/b.rs", {}},
      {"a brace list", "src/{api,web}/config.ts", {}},
      {"a shell variable's braces", "${HOME}/notes/x.md", {"${HOME}/notes/x.md"}},
      {"an import's query", "import logo from './logo.svg?raw'", {}},
      {"a question after a path", "did you change src/a.rs?", {"src/a.rs"}},
      {"a path in bold", "**src/a.rs** and *lib/b.rs*", {"src/a.rs", "lib/b.rs"}},
      // Packages.
      {"an npm scope's package", "import x from '@scope/pkg/sub' and @types/node", {}},
      {"an @ mention of a file", "see @src/a.py", {"src/a.py"}},
      // Folders.
      {"a cd target", "cd /home/dev/ledger && cargo test", {}},
      {"a cd target in a command list",
       R"({"command":["bash","-lc","cd build/out/assets.d && ls"]})",
       {}},
      {"a folder with its closing slash", "build/out/assets/", {}},
      {"a folder the text names with its slash", "build/out/assets/ holds build/out/assets", {}},
      {"a folder holding a named file",
       "ls build/out/assets; open build/out/assets/logo.svg",
       {"build/out/assets/logo.svg"}},
      {"a file without extension alone", "cmd/server/Dockerfile", {"cmd/server/Dockerfile"}},
      // Links: the text is no path beside its target.
      {"a link's text naming the file",
       "[lock.rs](crates/sync/src/lock.rs#L88)",
       {"crates/sync/src/lock.rs"}},
      {"a link's text of many words",
       "[see lock.rs here](crates/sync/src/lock.rs) and a.rs",
       {"crates/sync/src/lock.rs", "a.rs"}},
      {"a bracket that is no link", "[see a.rs] and b.rs", {"a.rs", "b.rs"}},
      // A patch's header is one path, blanks and all.
      {"a patch adding a file with a blank",
       "*** Begin Patch\n*** Add File: docs/new file.md\n+# New\n*** End Patch",
       {"docs/new file.md"}},
      {"a patch's file written again in a sentence",
       "*** Add File: docs/new file.md\nAdded docs/new file.md and b.md",
       {"docs/new file.md", "b.md"}},
      {"a patch moving a file",
       "*** Update File: src/old name.rs\n*** Move to: src/new name.rs\n@@\n-a\n+b",
       {"src/old name.rs", "src/new name.rs"}},
  };
  // No tool name is passed here either, so these rows test text read as a message, where patterns,
  // packages and folders must be told from files by their shape and surroundings alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_paths_in(c.text), c.files) << c.text;
  }
}

// Every agent's tools, as their inputs are written: the fields naming a
// file give it whole, a search's folder and pattern give none.
TEST(FileMentions, EachAgentsToolsNameTheirFilesByTheirOwnFields) {
  const struct {
    const char* agent;
    const char* tool;
    // input is the tool's argument text as the agent sends it: usually JSON, but a patch tool's
    // raw patch text too. One patch row holds literal line breaks inside its JSON string and still
    // expects the Update File header's path, spaces and all.
    std::string input;
    // Paths with spaces, such as My Notes/a.md or run 1.ipynb, come back whole when they stand in
    // a file field. In the shell row that runs cd /w/app/build && cat out/a.log, only out/a.log is
    // expected, and it is not joined to the cd folder.
    std::vector<std::string> files;
  } cases[] = {
      {"Claude Code",
       "Read",
       R"({"file_path":"/w/app/My Notes/a.md","limit":20})",
       {"/w/app/My Notes/a.md"}},
      {"Claude Code",
       "Edit",
       R"({"file_path":"/w/app/src/lock.rs","old_string":"a","new_string":"b"})",
       {"/w/app/src/lock.rs"}},
      {"Claude Code",
       "NotebookEdit",
       R"({"notebook_path":"/w/app/nb/run 1.ipynb"})",
       {"/w/app/nb/run 1.ipynb"}},
      {"Claude Code", "Glob", R"({"pattern":"**/*.test.ts","path":"/w/app/src/tests"})", {}},
      {"Claude Code",
       "Read",
       R"({"file\u005fpath":"/w/app/My Notes/a.md"})",
       {"/w/app/My Notes/a.md"}},
      {"Claude Code", "Grep", R"({"p\u0061ttern":"src/a.rs","path":"/w/app/src"})", {}},
      {"Codex", "shell", R"({"command":"make","work\u0064ir":"/w/app/src/a.rs"})", {}},
      {"Claude Code",
       "Grep",
       R"({"pattern":"lock\(","path":"/w/app/crates/sync","glob":"*.rs"})",
       {}},
      {"Claude Code", "Bash", R"({"command":"cd /w/app/build && cat out/a.log"})", {"out/a.log"}},
      {"Codex",
       "apply_patch",
       "*** Begin Patch\n*** Add File: docs/new file.md\n+hi\n*** End Patch",
       {"docs/new file.md"}},
      {"Codex",
       "shell",
       R"({"command":["bash","-lc","cat src/a.rs"],"workdir":"/w/app/build/out"})",
       {"src/a.rs"}},
      {"Codex",
       "read_file",
       R"({"file_path":"/w/app/src/a b.rs","offset":1})",
       {"/w/app/src/a b.rs"}},
      {"Codex", "list_dir", R"({"dir_path":"/w/app/build/out/assets","depth":2})", {}},
      {"OpenCode", "read", R"({"filePath":"/w/app/src/a b.ts"})", {"/w/app/src/a b.ts"}},
      {"OpenCode", "glob", R"({"pattern":"src/**/*.spec.ts","path":"/w/app/src"})", {}},
      {"OpenCode", "grep", R"({"pattern":"x","path":"/w/app/src","include":"*.{ts,tsx}"})", {}},
      {"OpenCode", "list", R"({"path":"/w/app/build/out/assets"})", {}},
      {"OpenCode",
       "patch",
       R"({"patchText":"*** Begin Patch
*** Update File: src/old name.ts
@@
-a
+b"})",
       {"src/old name.ts"}},
      {"Pi", "read", R"({"path":"src/main notes.md"})", {"src/main notes.md"}},
      {"Pi", "edit", R"({"path":"src/lock.rs","oldText":"a","newText":"b"})", {"src/lock.rs"}},
      {"Pi", "find", R"({"pattern":"*.rs","path":"crates/sync/src"})", {}},
      {"Pi", "ls", R"({"path":"build/out/assets"})", {}},
      {"Cursor",
       "read_file",
       R"({"target_file":"src/app/page one.tsx"})",
       {"src/app/page one.tsx"}},
      {"Cursor", "list_dir", R"({"relative_workspace_path":"build/out/assets"})", {}},
      {"Cursor", "grep_search", R"({"query":"lock\(","include_pattern":"src/**/*.rs"})", {}},
      {"Factory",
       "Create",
       R"({"file_path":"/w/app/docs/new file.md","content":"x"})",
       {"/w/app/docs/new file.md"}},
      {"Factory", "LS", R"({"directory_path":"/w/app/build/out/assets"})", {}},
      {"Factory", "Glob", R"({"folder":"/w/app/src","patterns":["**/*.ts"]})", {}},
      {"Amp",
       "edit_file",
       R"({"path":"/w/app/src/a b.rs","old_str":"x","new_str":"y"})",
       {"/w/app/src/a b.rs"}},
      {"Amp", "list_directory", R"({"path":"/w/app/build/out/assets"})", {}},
      {"Amp", "glob", R"({"filePattern":"**/*.ts"})", {}},
  };
  // The trace joins agent and tool, so a failing row reads as agent name then tool name. The input
  // is streamed too, because several rows differ only in a field's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.tool);
    EXPECT_EQ(file_paths_in(c.input, c.tool), c.files) << c.input;
  }
}

// Where a path stands decides whether it is a file, over every agent's
// tools: a tool's own file field (a search's path included, when it names a
// file), a patch's headers however the patch arrives, a shell command's
// arguments and the words of a message are; the code a tool writes or a
// patch changes, a format string or escape a command prints with, a
// pattern, a route and the agent's own temporary files are not.
TEST(FileMentions, WhereAPathStandsInEachAgentsToolsDecidesWhetherItIsAFile) {
  // where names the position a path sits in. An empty tool marks text read as a message rather
  // than as a tool's input. In the search rows a path field counts when it names a file
  // (ledger/summary.py) and not when it names a folder (ledger). The edit_file row shows both
  // sides at once: src/a.ts from target_file and lib/b.ts from the instructions' words are
  // expected, but nothing from code_edit's './lib/c.ts'.
  const struct {
    const char* agent;
    const char* tool;
    const char* where;
    std::string input;
    // Patch rows expect only Add, Update, Delete and Move headers, never paths on -, + or context
    // lines. Text after *** End Patch is read as words again, which is why docs/t.md comes back in
    // the apply_patch row.
    std::vector<std::string> files;
  } cases[] = {
      // A search's path names a file or the folder it searches.
      {"Claude Code", "Grep", "a path naming a file",
       R"({"pattern":"total","path":"ledger/summary.py"})", {"ledger/summary.py"}},
      {"Claude Code", "Grep", "a path naming a folder", R"({"pattern":"total","path":"ledger"})",
       {}},
      {"Codex", "grep_files", "a path naming a file",
       R"({"pattern":"total","path":"/w/app/ledger/summary.py"})", {"/w/app/ledger/summary.py"}},
      {"OpenCode", "grep", "a path naming a file", R"({"pattern":"x","path":"src/a b.ts"})",
       {"src/a b.ts"}},
      {"Pi", "grep", "a path naming a file", R"({"pattern":"x","path":"src/lock.rs"})",
       {"src/lock.rs"}},
      {"Amp", "Grep", "a path naming a file", R"({"pattern":"x","path":"/w/app/src/a.rs"})",
       {"/w/app/src/a.rs"}},
      {"Cursor", "grep", "a path naming a file", R"({"pattern":"x","path":"src/app/page.tsx"})",
       {"src/app/page.tsx"}},
      // The code a tool writes.
      {"Claude Code", "Write", "a file's content",
       R"({"file_path":"/w/app/package.json","content":"{\n  \"main\": \"dist/index.js\"\n}"})",
       {"/w/app/package.json"}},
      {"Claude Code", "Edit", "an edit's strings",
       R"({"file_path":"/w/app/src/a.ts","old_string":"import x from './lib/util.ts'","new_string":"import y from './lib/other.ts'"})",
       {"/w/app/src/a.ts"}},
      {"Claude Code", "MultiEdit", "each edit's strings",
       R"({"file_path":"/w/app/src/a.ts","edits":[{"old_string":"'./lib/util.ts'","new_string":"'./lib/b.ts'"}]})",
       {"/w/app/src/a.ts"}},
      {"Claude Code", "NotebookEdit", "a cell's source",
       R"j({"notebook_path":"/w/app/nb.ipynb","new_source":"open('data/raw.csv')"})j",
       {"/w/app/nb.ipynb"}},
      {"Claude Code", "TodoWrite", "a to-do's words",
       R"({"todos":[{"content":"Fix src/a.rs","status":"pending"}]})", {"src/a.rs"}},
      {"OpenCode", "write", "a file's content",
       R"({"filePath":"/w/app/src/index.ts","content":"export * from './lib/util.ts'"})",
       {"/w/app/src/index.ts"}},
      {"OpenCode", "edit", "an edit's strings",
       R"({"filePath":"/w/app/src/a.ts","oldString":"'./lib/a.ts'","newString":"'./lib/b.ts'"})",
       {"/w/app/src/a.ts"}},
      {"Pi", "write", "a file's content",
       R"({"path":"src/main.rs","content":"mod lib/util.rs;"})", {"src/main.rs"}},
      {"Amp", "create_file", "a file's content",
       R"({"path":"/w/app/package.json","content":"{\"main\":\"dist/index.js\"}"})",
       {"/w/app/package.json"}},
      {"Amp", "edit_file", "an edit's strings",
       R"({"path":"/w/app/a.ts","old_str":"'./lib/a.ts'","new_str":"'./lib/b.ts'"})",
       {"/w/app/a.ts"}},
      {"Factory", "Create", "a file's content",
       R"({"file_path":"/w/app/tsconfig.json","content":"{\"outDir\":\"dist/out.js\"}"})",
       {"/w/app/tsconfig.json"}},
      {"Factory", "Edit", "an edit's strings",
       R"({"file_path":"/w/app/a.ts","old_str":"'./lib/a.ts'","new_str":"'./lib/b.ts'"})",
       {"/w/app/a.ts"}},
      {"Cursor", "edit_file", "a code edit",
       R"({"target_file":"src/a.ts","instructions":"use lib/b.ts","code_edit":"import './lib/c.ts'"})",
       {"src/a.ts", "lib/b.ts"}},
      {"Cursor", "search_replace", "an edit's strings",
       R"({"file_path":"src/a.ts","old_string":"'./lib/a.ts'","new_string":"'./lib/b.ts'"})",
       {"src/a.ts"}},
      {"Cursor", "write", "a file's contents",
       R"({"file_path":"src/a.ts","contents":"import './lib/c.ts'"})", {"src/a.ts"}},
      // A patch, however it arrives: its headers, never its lines.
      {"Codex", "apply_patch", "a patch's lines",
       "*** Begin Patch\n*** Update File: src/a.py\n@@ def total\n-from lib/q.py\n+from "
       "lib/r.py\n context lib/s.py\n*** End Patch\nthen docs/t.md",
       {"src/a.py", "docs/t.md"}},
      {"Codex", "shell", "a patch as the command's argument",
       R"({"command":["apply_patch","*** Begin Patch\n*** Update File: src/a.py\n@@\n-import lib/x.py\n+import lib/y.py\n*** End Patch"]})",
       {"src/a.py"}},
      {"Codex", "exec_command", "a patch in a heredoc",
       R"({"cmd":"apply_patch <<'PATCH'\n*** Begin Patch\n*** Add File: docs/n.md\n+see dist/index.js\n*** End Patch\nPATCH\n","workdir":"/w"})",
       {"docs/n.md"}},
      {"OpenCode", "apply_patch", "a patch's text",
       R"({"patchText":"*** Begin Patch\n*** Delete File: old/x.ts\n*** Update File: src/y.ts\n@@\n-'./lib/a.ts'\n+'./lib/b.ts'\n*** End Patch"})",
       {"old/x.ts", "src/y.ts"}},
      {"Claude Code", "Bash", "a diff the command prints",
       "diff --git a/x.rs b/x.rs\n--- a/x.rs\n+++ b/x.rs\n@@ -1 +1 @@\n-use lib/a.rs\n+use "
       "lib/b.rs\nDone, see docs/c.md",
       {"x.rs", "x.rs", "x.rs", "x.rs", "docs/c.md"}},
      // A heredoc's body is the code a command writes; its command line is not.
      {"Claude Code", "Bash", "a heredoc's body",
       R"({"command":"cat > src/b.py <<'EOF'\nfrom lib.util import x  # lib/util.py\nEOF\nls out/c.log"})",
       {"src/b.py", "out/c.log"}},
      {"Pi", "bash", "a heredoc's body",
       R"({"command":"python3 - <<PY\nopen('data/in.csv')\nPY"})", {}},
      // A format string or an escape sequence, in every agent's shell tool.
      {"Claude Code", "Bash", "printf's format",
       R"({"command":"printf '%s\n' src/a.rs"})", {"src/a.rs"}},
      {"Codex", "shell", "date's format", R"({"command":["bash","-lc","date +%Y/%m/%d"]})", {}},
      {"Codex", "exec_command", "find's -printf",
       R"({"cmd":"find . -name '*.rs' -printf '%p\\n'"})", {}},
      {"OpenCode", "bash", "echo -e's escapes", R"({"command":"echo -e 'a\\tb\\n'"})", {}},
      {"Pi", "bash", "printf's format", R"({"command":"printf '%-20s|%d\\n' a 1"})", {}},
      {"Amp", "Bash", "date's format", R"({"cmd":"date '+%Y/%m/%d %H:%M'"})", {}},
      {"Factory", "Execute", "printf's format", R"({"command":"printf '%s\\n' x"})", {}},
      {"Cursor", "run_terminal_cmd", "echo -e's escapes",
       R"({"command":"echo -e 'a\\tb\\n' > out/c.txt"})", {"out/c.txt"}},
      // Words of a message.
      {"any", "", "an escaped regex in an answer", "tags match `^v\\d+\\.\\d+\\.\\d+$` now", {}},
      {"any", "", "a route", "the endpoint /api/v1/users/:id and GET /api/v1/users", {}},
      {"any", "", "Windows paths",
       "C:\\new\\table.txt and src\\tests\\new.rs",
       {"C:\\new\\table.txt", "src\\tests\\new.rs"}},
      {"any", "", "a URL's escape and a list", "my%20app/a.rs\n- see src/a.rs",
       {"my%20app/a.rs", "src/a.rs"}},
      {"any", "", "a shift in prose", "std::cout << X;\nsee src/a.cpp", {"src/a.cpp"}},
      // The agent's own temporary file.
      {"Claude Code", "", "a finished background task's notice",
       "<task-notification>\n<task-id>b1</task-id>\n<output-file>/tmp/claude-1000/-w-app/tasks/"
       "b1.output</output-file>\n<status>completed</status>\n<summary>Background command "
       "\"x\" completed</summary>\n</task-notification>\nRead the output file to retrieve the "
       "result: /tmp/claude-1000/-w-app/tasks/b1.output",
       {}},
  };
  // The trace adds where after the agent and tool, so a failure names the position under test and
  // not only the tool.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + " " + c.tool + ": " + c.where);
    EXPECT_EQ(file_paths_in(c.input, c.tool), c.files) << c.input;
  }
}

// Texts no case above was written for: long and nested, broken, of mixed
// line ends and scripts. None may crash, hang or name what no one would
// click.
TEST(FileMentions, HostileTextsAreReadWholeAndNeverMisread) {
  // Ten thousand a/ folders followed by x.rs make a path of 20004 characters. Its row expects it
  // back unchanged, so the expectation leaves no room for a length or depth cutoff. The bracket
  // text built next repeats an 11-character run of unclosed link marks until it reaches 1 << 20
  // bytes: 95326 runs, or 1048586 bytes.
  std::string deep_path;
  for (int i = 0; i < 10000; ++i) deep_path += "a/";
  deep_path += "x.rs";
  std::string brackets;
  while (brackets.size() < (1u << 20)) brackets += "[[(](](#L1:";
  // A thousand copies of the request heading, each on its own line, are stacked before the user's
  // one word. users_words must strip every copy, not just the first.
  std::string headings;
  for (int i = 0; i < 1000; ++i) headings += "## My request for Codex:\n";
  // Here an empty list often marks malformed input rather than text without paths. A 0xFF byte
  // inside src/a\xff.rs and a lone high surrogate in a JSON string each expect no path at all, not
  // a truncated or repaired one. JSON cut off inside a workdir value expects nothing either.
  // Parentheses inside a link target stay part of the path, as in src/foo(1).py.
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> files;
  } cases[] = {
      {"a megabyte of brackets", brackets + " src/a.rs", {"src/a.rs"}},
      {"a link inside a link", "[[a](b.md)](src/c.md)", {"b.md", "src/c.md"}},
      {"CRLF line ends",
       "fix src/a.rs\r\nthen b/c.md\r\n--- a/d.rs\r\n",
       {"src/a.rs", "b/c.md", "d.rs"}},
      {"mixed scripts",
       "Исправь src/ошибка.rs и 修复lib/错误.rs。",
       {"src/ошибка.rs", "lib/错误.rs"}},
      {"a path of ten thousand folders", deep_path, {deep_path}},
      {"marks alone", "file:// file:/// @ @@@ #L42 :12: ](  [](", {}},
      {"JSON cut short", R"({"workdir":"/w/app)", {}},
      {"invalid UTF-8 inside a path", "src/a\xff.rs", {}},
      {"an emoji sequence after a path", "src/a.rs\U0001F468\u200D\U0001F469 done", {"src/a.rs"}},
      {"a link to a line and column",
       "[x](src/a.py#L1:5) and src/b.py:7:",
       {"src/a.py", "src/b.py:7"}},
      {"a lone surrogate in JSON", R"({"path":"\ud83d"})", {}},
      {"a web link's target", "[a](http://x/y.py) and https://x/y.py", {}},
      {"parentheses in a linked path", "[f](src/foo(1).py)", {"src/foo(1).py"}},
      {"a Windows file address", "file:///C:/src/a.rs", {"C:/src/a.rs"}},
      {"folders up", "../lib/a.rs and src/../b/c.rs", {"../lib/a.rs", "src/../b/c.rs"}},
      {"grep output with CRLF",
       "src/a.py:12:def x\r\nsrc/b.py:3:y\r\n",
       {"src/a.py:12", "src/b.py:3"}},
      {"a Windows compiler", "C:\\src\\a.rs:12:5: error", {"C:\\src\\a.rs:12"}},
      {"Arabic comma", "\u0631\u0627\u062c\u0639 src/main.rs\u060c \u062b\u0645", {"src/main.rs"}},
      {"Hebrew and a right-to-left mark", "\u05e8\u05d0\u05d4 src/a.rs\u200f.", {"src/a.rs"}},
      {"an emoji sequence before a path", "\U0001F468\u200D\U0001F4BBsrc/a.rs", {"src/a.rs"}},
      {"an emoji with its selector",
       "src/a.rs\u2714\ufe0f \u2705\ufe0fb/c.rs",
       {"src/a.rs", "b/c.rs"}},
      {"a skin tone and a flag", "\U0001F44D\U0001F3FBsrc/a.rs\U0001F1EF\U0001F1F5", {"src/a.rs"}},
  };
  // Unlike the other loops, the input is not streamed on failure. This keeps the megabyte bracket
  // row and the 20004-character path from flooding the test output.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(file_paths_in(c.text), c.files);
  }
  // With a thousand request headings before it, only go is left as the user's words, so the
  // heading is removed however often it repeats.
  EXPECT_EQ(users_words(headings + "go"), "go");
  // Text made only of the IDE context heading and the request heading, with no user words after
  // them, is still recognised as agent wrapping.
  EXPECT_TRUE(is_agents_wrapping("# Context from my IDE setup:\n## My request for Codex:"));
  // The bracket text has no line break and is far longer than the limit. The title drawn from it
  // must be exactly kTitleLimit long: cut to the limit, neither shorter nor the full megabyte.
  EXPECT_EQ(title_line(brackets).size(), kTitleLimit);
}

}  // namespace
}  // namespace tamsel::text
