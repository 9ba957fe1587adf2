#pragma once

// The files a text points at, in every form people and agents point with:
// a path among words, a Markdown link's target and its anchor
// ("[x](src/a.py#L42)"), an "@" mention, a "file://" address, grep's and a
// compiler's "path:line:col:" output, a diff's header lines, and JSON,
// escaped or not. A file is what a person would click: a path ends at
// punctuation of any script (Unicode's categories, path_end_table.inc), a
// slash between words or numbers ("and/or", "24/7", "2025/12/01") is no
// path, and the folder a tool call runs in ("workdir", "cwd") is none.
// Neither is a pattern (a glob, a regex, a brace list, a query), a folder
// (a closing slash, a "cd" target, a folder the session names or the disk
// holds), a package ("@scope/pkg/sub") or a Markdown link's text, nor a
// format string or escape a command prints with ("%s\n", "+%Y/%m/%d"), a
// regex's anchors and classes, or a route ("/users/:id", "GET /users"). A
// tool's input names its files by its own fields ("file_path", "filePath",
// "notebook_path", "target_file", a file tool's "path", a search's "path"
// that names a file), taken whole; a patch's "*** Add File:" header
// likewise, however the patch arrives. The code a tool writes (a Write's
// "content", an edit's old and new strings) and a patch's or a heredoc's
// lines name none.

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
// "and/or"), a pattern ("*.test.ts", "src/{api,web}/x.ts", "logo.svg?raw",
// "lock\("), a folder's closing slash, a package ("@scope/pkg/sub": an "@"
// mention names a file by its extension), or a word that does not look
// like a path.
std::optional<std::string> file_path_of_word(std::string_view word);

// What a word of a message stands for.
enum class Names {
  nothing,  // the agent's wrapping, a link's text, a pattern a tool searches with
  file,     // a file, when file_path_of_word reads one from it
  folder,   // a folder: a "cd" target, a tool's working or search folder
  // A file by where it stands, whatever its name: a tool's file field, the
  // target a command line writes ("> out.txt", "tee log.txt").
  named_file,
};

// Calls `visit(written, meant, names)` for each word of a message: cut at
// white space, at a transcript's tags (text/markup.h), at double quotes, at
// punctuation of any script past ASCII, between a Markdown link's text and
// its target, and, in JSON, at the escapes of white space. A patch's file
// header ("*** Update File: docs/new file.md") and a tool's file field are
// one word, blanks included. `written` is the word as written; `meant` the
// same, or in JSON (wherever it stands in the text) the word its escapes
// spell ("src\/a.rs" is src/a.rs), or in a diff's header line the path
// without git's "a/" or "b/". `names` is nothing for the words of the
// agent's wrapping (text/users_words.h), a diff's "/dev/null", a Markdown
// link's text, a tool's pattern fields ("pattern", "glob", "include",
// "query"), the code a tool writes ("content" of a tool that writes files,
// "old_string", "newText" …), a patch's or a diff's hunk lines, a heredoc's
// body in a tool's command, and a route after an HTTP method; named_file
// for a tool's file field and, in a tool's input, the targets a command
// line writes (a redirection's "> a.txt", ">> log", "2> err.txt", not
// "2>&1" or "/dev/null"; tee's files); folder for a
// "cd" target and the folders a tool runs or searches in ("cwd",
// "workdir", the "path" of a tool that globs, greps, finds or lists, unless
// its name has an extension). `tool` is the name of the tool whose input
// the text is, or empty. Both views are valid during the call only.
void for_each_word(
    std::string_view text,
    const std::function<void(std::string_view written, std::string_view meant, Names names)>& visit,
    std::string_view tool = {});

// The files and folders a message's words name, in order, repeats kept.
struct Mentions {
  std::vector<std::string> files;
  std::vector<std::string> folders;
};

// Adds what one word of for_each_word names: a file as file_path_of_word
// reads it (a word closing with a slash is a folder), a named file as it is
// written (unless it is a pattern, an address or a device), or a folder.
void add_mention(std::string_view meant, Names names, Mentions& into);

// Every word of for_each_word as add_mention reads it.
Mentions mentions_in(std::string_view text, std::string_view tool = {});

// A file's path as a session's list names it: relative to the session's
// project folder where it lies inside it ("/w/app/src/a.rs" in /w/app is
// "src/a.rs"), without a leading "./"; any other path as written.
std::string path_in_project(std::string_view path, std::string_view project_folder);

// What a session's words show to be no file where they read as one: a
// folder written as a path without an extension ("build/out/assets") that
// the session names as a folder, that holds a file it names, or that is
// its project folder; where the project folder exists on disk, a path that
// is a folder there; and a piece of a file it names whole with blanks
// ("file.md" of "docs/new file.md").
class SessionPaths {
 public:
  explicit SessionPaths(std::string_view project_folder = {});
  void add(const Mentions& mentions);
  // Whether `path`, read as a file, is a folder or a piece of a file.
  bool is_no_file(std::string_view path) const;

 private:
  std::string key(std::string_view path) const;
  void sort() const;

  std::string project_;
  bool project_on_disk_ = false;
  // Sorted when first asked, to find a file by its start or, reversed, its
  // end.
  mutable std::vector<std::string> folders_, files_, reversed_files_;
  mutable bool sorted_ = true;
};

// The files a message's text mentions, in order, repeats kept: the files of
// mentions_in, what it shows itself to be no file (SessionPaths) left out. A
// message wholly the agent's wrapping names none.
std::vector<std::string> file_paths_in(std::string_view text, std::string_view tool = {});

}  // namespace tamsel::text
