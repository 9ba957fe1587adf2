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
// whose name holds "_" or "-", or one opening a line and its closing tag. A
// tag inside a line of the user's own words stays as they wrote it.
std::string without_markup(std::string_view text);

}  // namespace tamsel::text
