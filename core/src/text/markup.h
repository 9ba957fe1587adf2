#pragma once

// Transcript markup: the tags agents wrap text in before it reaches the
// model, kept in their histories as written (Cursor's <user_query> and
// <user_info>, Claude Code's <command-name> and <system-reminder>, Codex's
// <environment_context>). A tag is no word of the conversation: never a file
// path, never part of a task line.
//
// A tag is "<name>", "</name>" or "<name/>", the name an ASCII letter
// followed by ASCII letters, digits, "_" and "-", an opening tag with quoted
// attributes too (<user_query id="1">, id="a>b" as well, on one line). An
// opening tag right after a letter, digit or "_" is a type's parameter
// (vector<int>) unless it closes itself (a.md<br/>, a.md<br>: a break or a
// rule closes itself without its slash too) or its closing tag
// follows (fix<user_query>...</user_query>); right after "/" it is a
// folder's placeholder (src/<name>/x.c), not markup. A closing tag ends
// whatever it follows.

#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// The runs of `text` between its tags, in order, empty runs left out.
std::vector<std::string_view> split_at_markup(std::string_view text);

// `text` with each tag an agent wrapped it in replaced by one space: a tag
// whose name holds "_" or "-", one opening a line and its closing tag, or a
// pair around one path (<file>lib/q.rs</file>) wherever it stands. Any other
// tag inside a line of the user's own words stays as they wrote it
// (why <i>this</i>).
std::string without_markup(std::string_view text);

// ---- The agent's context and the user's words ----------------------------
//
// An agent puts context of its own into a user's turn as blocks of tags it
// names itself (text/agents_wrapping.h): Codex's <environment_context> and
// <skill>, Claude Code's <system-reminder>, <command-name> and
// <local-command-stdout>, Cursor's <user_info>. A block opens a line (or
// follows another block) with such a tag and runs to its own closing tag. A
// block the agent's list says holds the user's words (Cursor's
// <user_query>, Claude Code's <command-args>) is theirs where it holds any,
// and a slash command's <command-name> beside arguments typed with it; every
// other listed block is the agent's. A tag no agent lists is the user's
// (<task_description>, <requirements>), whatever its spelling.

// The parts of `text` that are not the agent's context, in order: the
// insides of the blocks holding the user's words where there are any,
// otherwise everything outside the agent's blocks. Tags outside blocks stay
// (without_markup takes them off).
std::vector<std::string_view> outside_agent_context(std::string_view text);

// Whether `text` is wholly the agent's context: at least one of its blocks,
// none holding the user's words, and beside them only white space.
bool is_agent_context(std::string_view text);

// Whether `text` holds a slash command's name block (<command-name>).
bool holds_command_name(std::string_view text);

// Whether `text` is wholly the agent's answer to a command it ran without
// the model (<local-command-stdout>, <local-command-stderr>).
bool is_local_answer(std::string_view text);

}  // namespace tamsel::text
