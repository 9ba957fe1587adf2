#include "diff/tool_edits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/diff.h"

namespace tamsel::models {
void PrintTo(const FileEdit& e, std::ostream* os);
}  // namespace tamsel::models

namespace tamsel {
namespace {

using models::FileChangeKind;
using models::FileEdit;
using models::MessageRole;

struct Call {
  const char* tool;  // empty: a message of `role` that is no tool call
  std::string text;
  MessageRole role = MessageRole::Tool;
};

struct Case {
  const char* name;
  std::vector<Call> calls;
  std::vector<FileEdit> edits;  // message ids are "m0", "m1"... by position
};

std::vector<models::ConversationMessage> messages_of(const std::vector<Call>& calls) {
  std::vector<models::ConversationMessage> out;
  for (const auto& call : calls) {
    models::ConversationMessage m;
    m.id = "m" + std::to_string(out.size());
    m.role = call.role;
    if (*call.tool) m.tool_name = call.tool;
    m.text = call.text;
    out.push_back(std::move(m));
  }
  return out;
}

FileEdit edit(const char* id, const char* path, FileChangeKind kind, std::uint32_t added,
              std::uint32_t removed) {
  return {id, path, kind, added, removed};
}

constexpr auto Added = FileChangeKind::Added;
constexpr auto Modified = FileChangeKind::Modified;

// OpenCode's edit, as 1.19.5 stores it: input, output, then the diff of its
// metadata, which names the file by its absolute path.
const std::string kOpenCodeEdit =
    R"j({"filePath":"notes.txt","oldString":"recieve","newString":"receive"})j"
    "\n\nEdit applied successfully.\n\n"
    "Index: /w/p/notes.txt\n"
    "===================================================================\n"
    "--- /w/p/notes.txt\n+++ /w/p/notes.txt\n@@ -1,1 +1,1 @@\n"
    "-The ledger must recieve every entry.\n+The ledger must receive every entry.\n";

// Every agent's edit tools, each as the agent writes its call (Pi's and
// OpenCode's with their output joined after the input).
TEST(ToolEdits, EveryAgentsEditToolsMakeFileEdits) {
  const std::vector<Case> cases{
      {"Claude Code Edit of a file read before",
       {{"Read", R"j({"file_path":"/w/p/notes.txt"})j"},
        {"Edit", R"j({"replace_all":false,"file_path":"/w/p/notes.txt","old_string":"recieve","new_string":"receive"})j"}},
       {edit("m1", "/w/p/notes.txt", Modified, 1, 1)}},
      {"Claude Code Edit: lines both texts share are context",
       {{"Edit", R"j({"file_path":"a.py","old_string":"def f():\n    return 1\n","new_string":"def f():\n    x = 2\n    return x\n"})j"}},
       {edit("m0", "a.py", Modified, 2, 1)}},
      {"Claude Code Edit with an empty old text creates the file",
       {{"Edit", R"j({"file_path":"new.md","old_string":"","new_string":"# New\nbody\n"})j"}},
       {edit("m0", "new.md", Added, 2, 0)}},
      {"Claude Code MultiEdit sums its edits",
       {{"MultiEdit", R"j({"file_path":"b.rs","edits":[{"old_string":"a","new_string":"b"},{"old_string":"c\nd","new_string":"e"}]})j"}},
       {edit("m0", "b.rs", Modified, 2, 3)}},
      {"Claude Code Write of a file the session never met creates it",
       {{"Write", R"j({"file_path":"summary.md","content":"# Summary\nThe notes are right.\n"})j"}},
       {edit("m0", "summary.md", Added, 2, 0)}},
      {"Claude Code Write of a file read before overwrites it",
       {{"Read", R"j({"file_path":"/w/p/CLAUDE.md"})j"},
        {"Write", R"j({"file_path":"CLAUDE.md","content":"one\ntwo\nthree"})j"}},
       {edit("m1", "CLAUDE.md", Modified, 3, 0)}},
      {"Claude Code NotebookEdit",
       {{"NotebookEdit", R"j({"notebook_path":"n.ipynb","cell_id":"c1","new_source":"print(1)\nprint(2)"})j"}},
       {edit("m0", "n.ipynb", Modified, 2, 0)}},
      {"OpenCode edit counts once, by its diff",
       {{"read", R"j({"filePath":"notes.txt"})j"}, {"edit", kOpenCodeEdit}},
       {edit("m1", "/w/p/notes.txt", Modified, 1, 1)}},
      {"OpenCode write of a new file",
       {{"write", "{\"filePath\":\"summary.md\",\"content\":\"# Summary\\nDone.\\n\"}\n\nWrote file successfully."}},
       {edit("m0", "summary.md", Added, 2, 0)}},
      {"OpenCode multiedit",
       {{"multiedit", R"j({"filePath":"c.ts","edits":[{"filePath":"c.ts","oldString":"x","newString":"y\nz"}]})j"}},
       {edit("m0", "c.ts", Modified, 2, 1)}},
      {"Pi 0.73 edit with a list of edits",
       {{"read", R"j({"path":"notes.txt"})j"},
        {"edit", "{\"path\":\"notes.txt\",\"edits\":[{\"oldText\":\"recieve\",\"newText\":\"receive\"}]}\n\nSuccessfully replaced 1 block(s) in notes.txt."}},
       {edit("m1", "notes.txt", Modified, 1, 1)}},
      {"Pi 0.49 edit of one text",
       {{"edit", R"j({"path":"notes.txt","oldText":"recieve","newText":"receive"})j"}},
       {edit("m0", "notes.txt", Modified, 1, 1)}},
      {"Pi write of a new file",
       {{"write", "{\"path\":\"summary.md\",\"content\":\"# Summary\\n\"}\n\nSuccessfully wrote 10 bytes to summary.md"}},
       {edit("m0", "summary.md", Added, 1, 0)}},
      {"Factory Edit, MultiEdit and Create",
       {{"Edit", R"j({"file_path":"/w/a.go","old_str":"x","new_str":"y","change_all":false})j"},
        {"MultiEdit", R"j({"file_path":"/w/a.go","edits":[{"old_str":"y","new_str":"z"}]})j"},
        {"Create", R"j({"file_path":"/w/b.go","content":"package b\n"})j"}},
       {edit("m0", "/w/a.go", Modified, 1, 1), edit("m1", "/w/a.go", Modified, 1, 1),
        edit("m2", "/w/b.go", Added, 1, 0)}},
      {"Amp edit_file and create_file",
       {{"edit_file", R"j({"path":"/w/a.js","old_str":"a","new_str":"b"})j"},
        {"create_file", R"j({"path":"/w/b.js","content":"x\ny\n"})j"}},
       {edit("m0", "/w/a.js", Modified, 1, 1), edit("m1", "/w/b.js", Added, 2, 0)}},
      {"Amp's older read_file and write_file, and its apply_patch's patchText",
       {{"read_file", R"j({"path":"/w/c.js"})j"},
        {"write_file", R"j({"path":"/w/c.js","content":"z\n"})j"},
        {"apply_patch", R"j({"patchText":"*** Begin Patch\n*** Add File: /w/d.js\n+d\n*** End Patch"})j"}},
       {edit("m1", "/w/c.js", Modified, 1, 0), edit("m2", "/w/d.js", Added, 1, 0)}},
      {"a command that ran a patch counts it though the command failed after",
       {{"Bash", "{\"command\":\"apply_patch <<'P'\\n*** Begin Patch\\n*** Add File: e.md\\n+e\\n*** End Patch\\nP\\nmake test\"}"
                 "\n\n<tool_use_error>Exit code 2</tool_use_error>"}},
       {edit("m0", "e.md", Added, 1, 0)}},
      {"Cursor search_replace, edit_file whose sketch counts no lines, and write",
       {{"search_replace", R"j({"file_path":"s.py","old_string":"a","new_string":"b"})j"},
        {"edit_file", R"j({"target_file":"t.py","instructions":"fix","code_edit":"// ... existing code ...\nx = 1"})j"},
        {"write", R"j({"file_path":"w.py","contents":"a\nb\n"})j"}},
       {edit("m0", "s.py", Modified, 1, 1), edit("m1", "t.py", Modified, 0, 0),
        edit("m2", "w.py", Added, 2, 0)}},
      {"Codex apply_patch counts by its patch alone",
       {{"apply_patch", "*** Begin Patch\n*** Add File: s.md\n+one\n*** End Patch\n"}},
       {edit("m0", "s.md", Added, 1, 0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diff::extract_file_edits(messages_of(c.calls)), c.edits);
  }
}

TEST(ToolEdits, WhatIsNoEditToolCallMakesNoEdit) {
  const std::vector<Case> cases{
      {"a read", {{"Read", R"j({"file_path":"a.py"})j"}}, {}},
      {"an edit tool's input without its path field",
       {{"Edit", R"j({"path":"a.py","old_string":"a","new_string":"b"})j"}}, {}},
      {"an edit tool's input cut off", {{"Write", R"j({"file_path":"a.py","content":"x)j"}}, {}},
      {"a tool message whose text is no object", {{"Write", "Write"}}, {}},
      {"a write without its content", {{"write", R"j({"path":"a.py"})j"}}, {}},
      {"an unknown tool with a file field",
       {{"Bash", R"j({"file_path":"a.py","content":"x"})j"}}, {}},
      {"a tool's name in another case", {{"write", R"j({"file_path":"a.py","content":"x"})j"}}, {}},
      {"an edit tool the agent reported failed",
       {{"edit_file", "{\"path\":\"a.js\",\"old_str\":\"a\",\"new_str\":\"b\"}\n\n<tool_use_error>not found</tool_use_error>"}},
       {}},
      {"a patch tool the agent reported failed",
       {{"apply_patch", "{\"patchText\":\"*** Begin Patch\\n*** Add File: f.md\\n+f\\n*** End Patch\"}"
                        "\n\n<tool_use_error>patch did not apply</tool_use_error>"}},
       {}},
      {"an assistant's words quoting an edit's input",
       {{"", R"j({"file_path":"a.py","old_string":"a","new_string":"b"})j", MessageRole::Assistant}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(diff::extract_file_edits(messages_of(c.calls)), c.edits);
  }
}

TEST(ToolEdits, SameFileMatchesAWholePathComponent) {
  struct Pair {
    const char* a;
    const char* b;
    bool same;
  };
  for (const auto& p : std::vector<Pair>{{"notes.txt", "/w/p/notes.txt", true},
                                         {"/w/p/notes.txt", "p/notes.txt", true},
                                         {"otes.txt", "/w/p/notes.txt", false},
                                         {"a.py", "a.py", true},
                                         {"", "/w/", false},
                                         {"C:\\w\\a.py", "a.py", true}}) {
    SCOPED_TRACE(std::string(p.a) + " | " + p.b);
    EXPECT_EQ(diff::same_file(p.a, p.b), p.same);
  }
}

}  // namespace
}  // namespace tamsel
