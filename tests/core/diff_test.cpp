#include "diff/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "tamsel_test_paths.h"

namespace tamsel::models {
// Readable failure output.
void PrintTo(const FileEdit& e, std::ostream* os) {
  *os << "{" << e.message_id << ", " << e.file_path << ", " << change_kind_name(e.change_kind)
      << ", +" << e.added_lines << ", -" << e.removed_lines << "}";
}
}  // namespace tamsel::models

namespace tamsel {
namespace {

using models::FileChangeKind;
using models::FileEdit;
using Edits = std::vector<FileEdit>;

models::ConversationMessage message(std::string id, std::string text) {
  models::ConversationMessage m;
  m.id = std::move(id);
  m.role = models::MessageRole::Tool;
  m.text = std::move(text);
  return m;
}

std::string fixture(const std::string& name) {
  auto text = files::read_file_utf8(std::string(TAMSEL_FIXTURES_DIR) + "/diff/" + name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? *text : std::string();
}

Edits edits_of(const std::string& text) {
  return diff::extract_message_file_edits(message("m", text));
}

TEST(DiffEdits, FixturesYieldOneEditPerSectionWithAHunk) {
  struct Case {
    std::string file;
    Edits expected;
  };
  const Case cases[] = {
      {"added.diff", {{"m", "new.txt", FileChangeKind::Added, 3, 0}}},
      {"deleted.diff", {{"m", "old.txt", FileChangeKind::Deleted, 0, 2}}},
      // A rename reports its new path; a pure rename or mode change has no hunk.
      {"renamed.diff", {{"m", "y.rs", FileChangeKind::Modified, 1, 1}}},
      {"quoted_paths.diff",
       {{"m", "my notes.txt", FileChangeKind::Modified, 1, 1},
        {"m", "src/lib.rs", FileChangeKind::Modified, 1, 0}}},
      // Two hunks count into one section; a binary change has no hunk.
      {"several_files.diff",
       {{"m", "src/main.rs", FileChangeKind::Modified, 3, 2},
        {"m", "README.md", FileChangeKind::Modified, 1, 1}}},
      // The closing code fence ends each section.
      {"two_diffs_message.md",
       {{"m", "config.toml", FileChangeKind::Modified, 1, 1},
        {"m", "scripts/build.sh", FileChangeKind::Modified, 2, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(edits_of(fixture(c.file)), c.expected) << c.file;
}

TEST(DiffEdits, LineRulesInsideAndOutsideHunks) {
  struct Case {
    const char* name;
    std::string text;
    Edits expected;
  };
  const Case cases[] = {
      {"header lines inside a hunk are not counted; '++' is an added line",
       "--- a/f\n+++ b/f\n@@ -1 +1 @@\n+++x\n---\n++\n",
       {{"m", "f", FileChangeKind::Modified, 1, 0}}},
      {"a '--- ' line inside a hunk renames the open section without closing it",
       "--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n--- a/g\n-y\n",
       {{"m", "g", FileChangeKind::Deleted, 0, 2}}},
      {"a hunk without header lines has no path", "@@ -1 +1 @@\n+x\n-y\n", {}},
      {"headers with an empty hunk give zero counts",
       "--- a/f\n+++ b/f\n@@ -0,0 +0,0 @@\n",
       {{"m", "f", FileChangeKind::Modified, 0, 0}}},
      {"CRLF line ends read like LF",
       "--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n",
       {{"m", "f", FileChangeKind::Modified, 1, 1}}},
      {"only the old side known is a modification",
       "--- a/only\n@@ -1 +1 @@\n+x\n",
       {{"m", "only", FileChangeKind::Modified, 1, 0}}},
      {"both sides /dev/null give nothing",
       "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n",
       {}},
      {"prose ends the section; later +/- lines are outside any hunk",
       "--- a/f\n+++ b/f\n@@ -1 +1 @@\n+x\nthat was it\n+not counted\n",
       {{"m", "f", FileChangeKind::Modified, 1, 0}}},
      {"a text without diffs", "just +words and -dashes\n", {}},
      {"an empty text", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(edits_of(c.text), c.expected) << c.name;
}

TEST(DiffEdits, EditsOfAllMessagesInMessageOrder) {
  const std::string section = "--- a/f\n+++ b/f\n@@ -1 +1 @@\n+x\n";
  auto user = message("u1", section);
  user.role = models::MessageRole::User;
  const auto edits =
      diff::extract_file_edits({user, message("t1", "no diff"), message("t2", section + section)});
  // In t2 the second "---"/"+++" pair falls inside the open hunk and does not
  // split it: one section with both added lines.
  EXPECT_EQ(edits, (Edits{{"u1", "f", FileChangeKind::Modified, 1, 0},
                          {"t2", "f", FileChangeKind::Modified, 2, 0}}));
}

TEST(DiffEdits, PathCleaning) {
  struct Case {
    std::string raw;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {"\"b/src/main.rs\"", "src/main.rs"},
      {"`lib/x.c`", "lib/x.c"},
      {"  a/lib.rs \u00a0", "lib.rs"},
      {"a/", ""},
      {"a", "a"},
      {"c/x", "c/x"},
      {"./a/x", "./a/x"},
      {"/dev/null", "/dev/null"},
      {"\"/dev/null\"", "/dev/null"},
      {"a/b/c", "b/c"},  // one prefix only
      {"a/x.txt\t2024-05-01 10:00:00", "x.txt\t2024-05-01 10:00:00"},
      {"x\r\r", "x"},
      {"", std::nullopt},
      {" \"\" ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(diff::normalize_diff_path(c.raw), c.cleaned) << c.raw;
}

// A patch counts its edits however it reaches apply_patch: as the tool's
// own input, as a shell's argument, or as a heredoc of a shell command, in
// the text each agent's reader makes of the call (its input as JSON, the
// output joined after it). Code the agent writes that merely holds a patch
// is no edit.
TEST(DiffEdits, APatchHandedToApplyPatchCountsHoweverItArrives) {
  const std::string patch =
      "*** Begin Patch\n*** Update File: notes.txt\n@@\n-recieve\n+receive\n*** Add File: "
      "summary.md\n+# Summary\n*** End Patch";
  // The patch as a JSON string's contents.
  std::string escaped;
  for (char c : patch) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  const Edits both = {{"m", "notes.txt", FileChangeKind::Modified, 1, 1},
                      {"m", "summary.md", FileChangeKind::Added, 1, 0}};
  struct Case {
    const char* arrival;
    std::string text;
    Edits expected;
  };
  const Case cases[] = {
      {"its own tool (Codex's freeform apply_patch, OpenCode's apply_patch)", patch, both},
      {"Codex shell, an argument", R"({"command":["apply_patch",")" + escaped + R"("]})", both},
      {"Codex shell, bash -lc heredoc",
       R"({"command":["bash","-lc","apply_patch <<'PATCH'\n)" + escaped + R"(\nPATCH"],"workdir":"/w"})",
       both},
      {"Codex exec_command heredoc, its output joined",
       R"({"cmd":"apply_patch <<'PATCH'\n)" + escaped +
           R"(\nPATCH"})" "\n\nSuccess. Updated the following files:\nM notes.txt\nA summary.md",
       both},
      {"Codex local_shell, its argv joined", "apply_patch " + patch, both},
      {"Claude Code Bash heredoc",
       R"({"command":"cd /w && apply_patch <<'EOF'\n)" + escaped + R"(\nEOF","description":"Fix"})",
       both},
      {"OpenCode bash, spaced JSON", "{\n  \"command\": \"apply_patch <<'EOF'\\n" + escaped + "\\nEOF\"\n}",
       both},
      {"Pi bash heredoc", R"({"command":"apply_patch <<EOF\n)" + escaped + R"(\nEOF","timeout":30})",
       both},
      // A file's content that holds a patch, and prose that quotes one.
      {"a Write's content", R"({"file_path":"doc.md","content":"Example:\n)" + escaped + R"("})",
       {}},
      {"an echo of the patch", R"({"cmd":"echo ')" + escaped + R"(' > p.txt"})", {}},
      // What a shell printed, joined after its call: a diff it shows is
      // what a commit or the worktree holds, not an edit of the session's.
      {"Claude Code Bash, git show's output joined",
       R"({"command":"git show HEAD"})"
       "\n\ncommit abc\n\n    fix\n\ndiff --git a/src/app.py b/src/app.py\n--- a/src/app.py\n+++ "
       "b/src/app.py\n@@ -1 +1 @@\n-old\n+new\n",
       {}},
      {"Codex exec_command, git diff's output joined",
       R"({"cmd":"git diff"})"
       "\n\nChunk ID: 1\nOutput:\n--- a/src/app.py\n+++ b/src/app.py\n@@ -1 +1 @@\n-old\n+new\n",
       {}},
      {"an apply_patch heredoc whose output shows a diff too",
       R"({"cmd":"apply_patch <<'PATCH'\n)" + escaped + R"(\nPATCH"})"
       "\n\n--- a/other.py\n+++ b/other.py\n@@ -1 +1 @@\n-a\n+b\n",
       both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arrival);
    EXPECT_EQ(edits_of(c.text), c.expected);
  }
}

}  // namespace
}  // namespace tamsel
