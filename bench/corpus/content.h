#pragma once

// The text of a coding session: prompts, explanations, code, unified diffs,
// shell commands and their output (error lines included), file dumps, JSON
// tool answers with escaped paths, some Chinese and Japanese, and Chinese,
// accented and Cyrillic words inside English sentences. Everything is appended to a caller's buffer
// so that one buffer serves a whole session.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/rng.h"

namespace tamsel::bench {

enum class Language : std::uint8_t { Rust, TypeScript, Swift, Python, Go };

struct Project {
  std::string name;
  std::string path;  // an absolute working folder as an agent records it
  Language language;
};

// The fixed list of projects sessions are spread over.
const std::vector<Project>& projects();
// A project, the first ones much more often than the last (people spend
// most of their time in a few repositories).
const Project& pick_project(Rng& rng);

// The text of one session. A session keeps to a few dozen subject words and
// a few identifiers of its project, as real sessions keep to their task, so
// that a search word matches a share of the sessions rather than all.
class SessionText {
 public:
  // Draws the session's vocabulary from `rng`, which the session then keeps
  // using for everything it writes.
  SessionText(Rng& rng, const Project& project);

  const Project& project() const { return project_; }

  // A file path of the project, relative to it.
  std::string_view file();
  // A function or type name of the code base, one of the session's.
  std::string_view identifier();

  void sentence(std::string& out);
  void paragraph(std::string& out, int sentences);
  // A sentence or two of Chinese or Japanese, with full-width punctuation.
  void cjk_text(std::string& out);
  // A fenced code block of `lines` lines.
  void code_block(std::string& out, int lines);
  // A unified diff of one file with one to three hunks.
  void unified_diff(std::string& out, std::string_view file);
  // A shell command line a coding agent would run in the project.
  void shell_command(std::string& out);
  // What a command printed: about `target_bytes` of output lines, with
  // error lines when `failed`.
  void command_output(std::string& out, bool failed, std::size_t target_bytes);
  // About `target_bytes` of a source file, numbered as a read tool prints it.
  void file_listing(std::string& out, std::size_t target_bytes);
  // A read tool's JSON answer naming `path` with its slashes escaped (as
  // "\/" or "\u002f"), its content about `target_bytes` of code.
  void json_file_read(std::string& out, std::string_view path, std::size_t target_bytes);
  // Search hits in "path:line: text" form.
  void search_hits(std::string& out, std::string_view pattern, int hits);
  // A user's request to the agent.
  void prompt(std::string& out);
  // A short assistant message between tool calls.
  void assistant_note(std::string& out);
  // An assistant's longer answer: explanation, maybe code or a diff.
  void assistant_answer(std::string& out);

 private:
  std::string_view word();
  std::string_view code_line();
  std::string_view error_line();
  void output_line(std::string& out);
  // Copies `pattern` with {file}, {id} and {topic} filled in.
  void expand(std::string& out, std::string_view pattern);

  Rng& rng_;
  const Project& project_;
  std::vector<std::string_view> subject_words_;
  std::vector<std::string_view> identifiers_;
};

}  // namespace tamsel::bench
