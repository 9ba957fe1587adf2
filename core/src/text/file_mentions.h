#pragma once

// The files a text points at, in every form people and agents point with:
// a path among words, a Markdown link's target and its anchor
// ("[x](src/a.py#L42)"), an "@" mention, a "file://" address, grep's and a
// compiler's "path:line:col:" output, a diff's header lines, and JSON,
// escaped or not. A file is what a person would click: a path ends at
// punctuation of any script (Unicode's categories, path_end_table.inc), a
// slash between words or numbers ("and/or", "24/7", "2025/12/01") is no
// path, and the folder a tool call runs in ("workdir", "cwd") is none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::text {

// A word of at least 3 bytes holding "/" or "\", ending in a source-file
// extension, or naming a common developer tool.
bool looks_like_path_or_command(std::string_view word);

// Whether the character ends a path written in running text: Unicode's
// punctuation, symbols, separators, controls, format characters and
// private-use glyphs past ASCII.
bool ends_path(char32_t c);

// The file a word names, or none: the word without its edges' punctuation,
// a closing full stop or colon, a leading "@", a Markdown anchor ("#L42")
// and what follows a line number ("a.py:12:5:" is a.py:12); a "file://"
// address as the path it spells. None for an address of another scheme, a
// slash command ("/review"), numbers or words joined by slashes ("3/4",
// "and/or"), or a word that does not look like a path.
std::optional<std::string> file_path_of_word(std::string_view word);

// Calls `visit(written, meant, names_a_file)` for each word of a message:
// cut at white space, at a transcript's tags (text/markup.h), at double
// quotes, at punctuation of any script past ASCII, between a Markdown
// link's text and its target, and, in JSON, at the escapes of white space.
// `written` is the word as written; `meant` the same, or in JSON (wherever
// it stands in the text) the word its escapes spell ("src\/a.rs" is
// src/a.rs), or in a diff's header line the path without git's "a/" or
// "b/". `names_a_file` is false for the words of the agent's wrapping
// (text/users_words.h), a diff's "/dev/null", and a JSON value naming the
// folder a command runs in. Both views are valid during the call only.
void for_each_word(std::string_view text,
                   const std::function<void(std::string_view written, std::string_view meant,
                                            bool names_a_file)>& visit);

// The files a message's text mentions, in order, repeats kept: each word of
// for_each_word that names a file, as file_path_of_word reads it. A message
// wholly the agent's wrapping names none.
std::vector<std::string> file_paths_in(std::string_view text);

}  // namespace tamsel::text
