#pragma once

// The text of a coding session: prompts, explanations, code, unified diffs,
// shell commands and their output (error lines included), file dumps, some
// Chinese and Japanese. Everything is appended to a caller's buffer so that
// one buffer serves a whole session.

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

// A file path of the project's language, relative to the project.
std::string_view pick_file(Rng& rng, Language language);
// A function or type name of the code base.
std::string_view pick_identifier(Rng& rng);

void append_sentence(Rng& rng, std::string& out);
void append_paragraph(Rng& rng, std::string& out, int sentences);
// A sentence or two of Chinese or Japanese, with full-width punctuation.
void append_cjk_text(Rng& rng, std::string& out);
// A fenced code block of `lines` lines.
void append_code_block(Rng& rng, std::string& out, Language language, int lines);
// A unified diff of one file with one to three hunks.
void append_unified_diff(Rng& rng, std::string& out, Language language, std::string_view file);
// A shell command line a coding agent would run in the project.
void append_shell_command(Rng& rng, std::string& out, Language language);
// What the command printed: about `target_bytes` of output lines, with
// error lines when `failed`.
void append_command_output(Rng& rng, std::string& out, Language language, bool failed,
                           std::size_t target_bytes);
// About `target_bytes` of a source file's text, numbered like an agent's
// read tool prints it.
void append_file_listing(Rng& rng, std::string& out, Language language, std::size_t target_bytes);
// Search hits in "path:line: text" form.
void append_search_hits(Rng& rng, std::string& out, Language language, std::string_view pattern,
                        int hits);
// A user's request to the agent.
void append_prompt(Rng& rng, std::string& out, const Project& project);
// A short assistant message between tool calls.
void append_assistant_note(Rng& rng, std::string& out, const Project& project);
// An assistant's longer answer: explanation, maybe code or a diff.
void append_assistant_answer(Rng& rng, std::string& out, const Project& project);

}  // namespace tamsel::bench
