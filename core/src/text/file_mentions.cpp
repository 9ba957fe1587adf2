#include "text/file_mentions.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "support/text.h"
#include "text/markup.h"
#include "text/users_words.h"

namespace tamsel::text {
namespace {

// ASCII punctuation taken off both ends of a word; the hyphen, full stop,
// slash, colon, at sign, backslash and underscore stay, as they belong to
// paths, URLs and identifiers.
constexpr std::string_view kWordEdgePunctuation = "!\"#$%&'()*+,;<=>?[]^`{|}~";

struct PathEndRun {
  char32_t first;
  std::uint32_t count;
};
constexpr PathEndRun kPathEndRuns[] = {
#include "text/path_end_table.inc"
};

bool is_edge(char c) { return kWordEdgePunctuation.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether `text` is JSON, where "\n", "\r" and "\t" stand for white space.
bool looks_like_json(std::string_view text) {
  text = trim_whitespace(text);
  return text.starts_with('{') || text.starts_with('[');
}

// The four hex digits at `at`, or none.
std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// A word of a JSON string as the string means it: "\/" is "/", "\\" one
// backslash, "\"" a quote, "\u002f" "/" (a pair of surrogates one
// character); a backslash alone at the end is dropped. Any other escape
// stays as written.
std::string json_unescaped(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '\\') {
      out.push_back(word[i]);
      continue;
    }
    if (i + 1 == word.size()) break;
    const char e = word[i + 1];
    if (e == '/' || e == '\\' || e == '"') {
      out.push_back(e);
      ++i;
    } else if (auto unit = e == 'u' ? hex4(word, i + 2) : std::nullopt) {
      std::uint32_t c = *unit;
      std::size_t used = 6;
      if (c >= 0xD800 && c <= 0xDBFF && i + 12 <= word.size() && word[i + 6] == '\\' &&
          word[i + 7] == 'u')
        if (auto low = hex4(word, i + 8); low && *low >= 0xDC00 && *low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
          used = 12;
        }
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a surrogate alone names no character
      append_utf8(out, static_cast<char32_t>(c));
      i += used - 1;
    } else {
      out.push_back(word[i]);
    }
  }
  return out;
}

// Where JSON stands among other words: from a "{" or "[" that opens an
// object's key or an array's string or object (white space between) to its
// closing bracket, strings skipped, or to the text's end.
std::vector<std::pair<std::string_view, bool>> json_parts(std::string_view text) {
  std::vector<std::pair<std::string_view, bool>> parts;
  if (looks_like_json(text)) return {{text, true}};
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '{' && c != '[') continue;
    std::size_t next = i + 1;
    while (next < text.size() && is_json_space(text[next])) ++next;
    if (next >= text.size()) break;
    const char n = text[next];
    if (n != '"' && !(c == '[' && (n == '{' || n == '['))) continue;
    std::size_t depth = 0, end = text.size();
    bool in_string = false;
    for (std::size_t k = i; k < text.size(); ++k) {
      const char d = text[k];
      if (in_string) {
        if (d == '\\')
          ++k;
        else if (d == '"')
          in_string = false;
      } else if (d == '"') {
        in_string = true;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        end = k + 1;
        break;
      }
    }
    if (i > from) parts.emplace_back(text.substr(from, i - from), false);
    parts.emplace_back(text.substr(i, end - i), true);
    from = end;
    i = end - 1;
  }
  if (from < text.size()) parts.emplace_back(text.substr(from), false);
  return parts;
}

// A diff's header line names its file on each side under git's "a/" and
// "b/" ("--- a/src/lib.rs", "+++ b/src/lib.rs", "diff --git a/x b/x"), no
// folder of the project; "/dev/null" there stands for no file. A header
// holds one path after "---" or "+++" (a tab and a time may follow) and two
// after "diff --git": "--- see b/c.rs and a/b.rs first" is a sentence.
bool is_diff_header(std::string_view line) {
  line = trim_whitespace(line);
  if (line.starts_with("--- ") || line.starts_with("+++ ")) {
    std::string_view path = line.substr(4);
    path = path.substr(0, path.find('\t'));
    path = trim_whitespace(path);
    return !path.empty() && path.find(' ') == std::string_view::npos;
  }
  if (line.starts_with("diff --git ")) return split_whitespace(line.substr(11)).size() == 2;
  return false;
}

std::string folded_name(std::string_view name) {
  std::string folded;
  for (char c : name)
    if (c != '_' && c != '-') folded.push_back(ascii_lower(c));
  return folded;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A tool that globs, greps, finds or lists (Claude Code's Glob and Grep,
// OpenCode's glob, grep and list, Pi's find and ls, Cursor's grep_search
// and list_dir, Amp's list_directory): its "path" is the folder it looks in.
bool searches_or_lists(std::string_view tool) {
  const std::string folded = folded_name(tool);
  for (std::string_view verb : {"grep", "glob", "search", "find", "list"})
    if (folded.find(verb) != std::string::npos) return true;
  return folded == "ls" || folded.ends_with(".ls") || folded == "rg";
}

// A tool that writes a file whole or in part (Claude Code's Write, Edit,
// MultiEdit and NotebookEdit, OpenCode's and Pi's write and edit, Amp's
// create_file and edit_file, Factory's Create and Edit, Cursor's edit_file,
// search_replace and write): its "content" is the code it writes. A to-do
// list's writer (TodoWrite, todowrite, todo_write) writes the agent's words.
bool writes_files(std::string_view tool) {
  const std::string folded = folded_name(tool);
  if (folded.find("todo") != std::string::npos) return false;
  for (std::string_view verb : {"write", "create", "edit", "replace", "insert"})
    if (folded.find(verb) != std::string::npos) return true;
  return false;
}

// What a JSON member's string value stands for, by its key and the tool
// whose input it is: a file field is a file whatever its blanks, a pattern
// names none, a folder the command runs or searches in is a folder, the
// code a tool writes names none, a search's "path" is a file where it names
// one (Claude Code's Grep takes a file or a folder) and a folder otherwise,
// and any other value is words.
enum class ValueRole { words, file, folder, pattern, code, file_or_folder };

ValueRole value_role(std::string_view key, std::string_view tool) {
  const std::string folded = folded_name(key);
  if (is_one_of(folded,
                {"cwd", "workdir", "workingdir", "workingdirectory", "dir", "directory",
                 "directorypath", "targetdirectory", "targetdirectories", "folder", "folderpath",
                 "currentdir", "rootdir", "basedir", "dirpath", "relativeworkspacepath"}))
    return ValueRole::folder;
  if (is_one_of(folded, {"pattern", "patterns", "glob", "globpattern", "filepattern", "include",
                         "includepattern", "exclude", "excludepattern", "ignore", "ignorepattern",
                         "ignorepatterns", "query", "regex"}))
    return ValueRole::pattern;
  if (is_one_of(folded,
                {"filepath", "notebookpath", "targetfile", "targetnotebook", "absolutepath"}))
    return ValueRole::file;
  // The code an edit replaces and writes: Claude Code's, Cursor's and
  // OpenCode's old and new strings, Amp's and Factory's, Pi's texts, a
  // notebook cell's source, Cursor's code_edit.
  if (is_one_of(folded, {"oldstring", "newstring", "oldstr", "newstr", "oldtext", "newtext",
                         "newsource", "codeedit", "filetext"}))
    return ValueRole::code;
  if (is_one_of(folded, {"content", "contents", "filecontent"}) && writes_files(tool))
    return ValueRole::code;
  // Pi's, Amp's and OpenCode's tools name their file "path", and their
  // search folder too.
  if (folded == "path" && !trim_whitespace(tool).empty())
    return searches_or_lists(tool) ? ValueRole::file_or_folder : ValueRole::file;
  return ValueRole::words;
}

Names names_of(ValueRole role, Names names) {
  if (names == Names::nothing) return names;
  switch (role) {
    case ValueRole::folder:
      return Names::folder;
    case ValueRole::pattern:
    case ValueRole::code:
      return Names::nothing;
    case ValueRole::words:
    case ValueRole::file:
    case ValueRole::file_or_folder:
      break;
  }
  return names;
}

// Codex's and OpenCode's patch names each file on a line of its own, blanks
// and all.
constexpr std::string_view kPatchFileHeaders[] = {
    "*** Add File: ", "*** Update File: ", "*** Delete File: ", "*** Move to: "};

std::optional<std::string_view> patch_file_of(std::string_view line) {
  line = trim_whitespace(line);
  for (std::string_view header : kPatchFileHeaders)
    if (line.starts_with(header)) return trim_whitespace(line.substr(header.size()));
  return std::nullopt;
}

// Whether a word names the folder the word after it changes to.
bool changes_folder(std::string_view word) {
  while (!word.empty() && (word.front() == '(' || word.front() == '`' || word.front() == '\'' ||
                           word.front() == '{' || word.front() == ';' || word.front() == '&'))
    word.remove_prefix(1);
  return word == "cd" || word == "pushd";
}

// Marks that only dress the character before them: a variation selector
// ("✅\uFE0F"), an enclosing keycap, a tag of a flag.
bool dresses_previous(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x20E3 || (c >= 0xE0020 && c <= 0xE007F) ||
         (c >= 0xE0100 && c <= 0xE01EF);
}

// The length of the character at `at` when it ends a path (past ASCII),
// with the marks that dress it, 0 when it does not.
std::size_t path_end_at(std::string_view text, std::size_t at) {
  const DecodedChar decoded = decode_utf8_at(text, at);
  if (!ends_path(decoded.code_point)) return 0;
  std::size_t end = at + decoded.length;
  while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) {
    const DecodedChar next = decode_utf8_at(text, end);
    if (!dresses_previous(next.code_point)) break;
    end += next.length;
  }
  return end - at;
}

// Whether `word` is numbers or words joined by slashes ("3/4", "24/7",
// "2025/12/01", "and/or", "read/write"), not a path: no root, no extension,
// no folder's closing slash, and all numbers or two words.
bool joins_words_or_numbers(std::string_view word) {
  if (word.find('/') == std::string_view::npos) return false;
  if (word.find('\\') != std::string_view::npos) return false;
  const char first = word.front();
  if (first == '/' || first == '.' || first == '~' || first == '$' || word.back() == '/')
    return false;
  std::size_t segments = 0;
  bool all_numbers = true;
  for (std::size_t at = 0; at <= word.size();) {
    std::size_t end = word.find('/', at);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view segment = word.substr(at, end - at);
    ++segments;
    if (!std::all_of(segment.begin(), segment.end(),
                     [](char c) { return is_digit(c) || c == '.' || c == ','; }))
      all_numbers = false;
    at = end + 1;
  }
  if (all_numbers) return true;
  const std::string_view last = word.substr(word.rfind('/') + 1);
  return segments == 2 && last.find('.') == std::string_view::npos;
}

// "~/", "$NAME" and "${NAME}" start a path in a folder the shell names; their
// punctuation is the path's own.
bool opens_in_shell_folder(std::string_view word) {
  if (word.starts_with("~/")) return true;
  if (word.size() < 2 || word.front() != '$') return false;
  const char c = word[1];
  return c == '{' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string_view without_edges(std::string_view word) {
  // A full stop or colon after a path ends the sentence, not the path
  // ("see (docs/a.md).").
  for (std::size_t size = 0; size != word.size();) {
    size = word.size();
    while (!word.empty() && is_edge(word.front()) && !opens_in_shell_folder(word))
      word.remove_prefix(1);
    while (!word.empty() && is_edge(word.back())) word.remove_suffix(1);
    while (!word.empty() && (word.back() == '.' || word.back() == ':')) word.remove_suffix(1);
  }
  return word;
}

// The word without what follows its file's name: a Markdown anchor
// ("a.md#L42", "a.md#usage") and a position after a line number
// ("a.py:12:5:", "a.py:12:def"), the line kept as grep writes it.
std::string_view without_position(std::string_view word) {
  const std::size_t last_separator = word.find_last_of("/\\");
  const std::size_t name = last_separator == std::string_view::npos ? 0 : last_separator + 1;
  if (const std::size_t hash = word.find('#', name);
      hash != std::string_view::npos && word.substr(name, hash - name).find('.') != 0 &&
      word.substr(name, hash - name).find('.') != std::string_view::npos)
    word = word.substr(0, hash);
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] != ':') continue;
    // A drive's colon (C:\x, C:/x) and an address's ("https://") are no
    // position.
    if (i == 1 && is_ascii_letter(word[0]) && i + 1 < word.size() &&
        (word[2] == '\\' || word[2] == '/'))
      continue;
    if (word.substr(i).starts_with("://")) break;
    if (word[i - 1] == '/' || word[i - 1] == '\\') break;
    std::size_t digits = i + 1;
    while (digits < word.size() && is_digit(word[digits])) ++digits;
    return word.substr(0, digits > i + 1 ? digits : i);
  }
  return word;
}

// A "file://" address as the path it spells: its host ("localhost"), query
// and fragment left out and its %XX escapes decoded. None for any other word.
std::optional<std::string> path_of_file_address(std::string_view word) {
  constexpr std::string_view kScheme = "file://";
  if (word.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (ascii_lower(word[i]) != kScheme[i]) return std::nullopt;
  word.remove_prefix(kScheme.size());
  // An address's query and fragment ("#L88") are no part of its path; a "#"
  // or "?" in a file's name is written %23 or %3F.
  word = word.substr(0, word.find_first_of("?#"));
  if (word.starts_with("localhost/")) word.remove_prefix(std::string_view("localhost").size());
  if (!word.starts_with('/')) return std::nullopt;
  // Windows writes its drive after the root: "file:///C:/src/a.rs".
  if (word.size() > 3 && is_ascii_letter(word[1]) && word[2] == ':' && word[3] == '/')
    word.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      const std::string hex = {'0', '0', word[i + 1], word[i + 2]};
      if (auto value = hex4(hex, 0)) {
        out.push_back(static_cast<char>(*value));
        i += 2;
        continue;
      }
    }
    out.push_back(word[i]);
  }
  return out;
}

// Chinese, Japanese and Korean letters: their sentences write no space
// before or after a path.
bool is_wide_letter(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// The word without the words of a sentence written against it in a script
// of no spaces: "修改src/main.rs" and "src/main.rs然后" name src/main.rs. A
// folder or a name wholly in that script (项目/源码/主.rs) is the path's own.
std::string_view without_adjoining_words(std::string_view word) {
  const std::size_t slash = word.find('/');
  if (slash == std::string_view::npos) return word;
  // The first folder: after its last wide letter, where ASCII follows.
  std::size_t start = 0;
  for (std::size_t i = 0; i < slash;) {
    const DecodedChar decoded = decode_utf8_at(word, i);
    i += decoded.length;
    if (is_wide_letter(decoded.code_point) && i < slash &&
        static_cast<unsigned char>(word[i]) < 0x80)
      start = i;
  }
  word.remove_prefix(start);
  // The name: its ASCII extension ends at a wide letter.
  const std::size_t name = word.rfind('/') + 1;
  const std::size_t dot = word.find('.', name);
  if (dot == std::string_view::npos) return word;
  for (std::size_t i = dot + 1; i < word.size();) {
    const DecodedChar decoded = decode_utf8_at(word, i);
    if (is_wide_letter(decoded.code_point)) return word.substr(0, i);
    i += decoded.length;
  }
  return word;
}

// Whether a file's name has an extension: a dot after its first letter and
// before its last.
bool has_extension(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size();
}

// Whether a word is a pattern a search matches files with, not a file: a
// glob ("*.test.ts", "src/**/x", "a.[ch]", "[!x]"), a brace list
// ("src/{api,web}/x.ts"), a query ("logo.svg?raw"), a regex's alternation or
// escape ("a|b", "lock\(", "\{"). Markdown's emphasis ("**src/a.rs**") is
// no glob's star, and "${HOME}" no brace list. A bracket of a name
// ("app/[id]/page.tsx") is a route's folder, not a glob's class.
bool is_pattern(std::string_view word) {
  // A regex's anchors and its classes with their counts ("^v\d+\.\d+$",
  // "\w*"), wherever it is quoted.
  {
    std::string_view bare = word;
    while (!bare.empty() && std::string_view("`'\"(").find(bare.front()) != std::string_view::npos)
      bare.remove_prefix(1);
    while (!bare.empty() && std::string_view("`'\"),.;:").find(bare.back()) != std::string_view::npos)
      bare.remove_suffix(1);
    if (bare.size() > 1 && (bare.front() == '^' || bare.back() == '$')) return true;
    for (std::size_t i = 0; i + 2 < bare.size(); ++i)
      if (bare[i] == '\\' && std::string_view("dDwWsS").find(bare[i + 1]) != std::string_view::npos &&
          std::string_view("+*?{").find(bare[i + 2]) != std::string_view::npos)
        return true;
  }
  // What a line number is followed by is grep's output, no part of the path.
  for (std::size_t i = 0; i + 1 < word.size(); ++i)
    if (word[i] == ':' && is_digit(word[i + 1])) {
      word = word.substr(0, i);
      break;
    }
  constexpr std::string_view kKeptAtStart = "*[{";
  for (std::size_t size = 0; size != word.size();) {
    size = word.size();
    while (!word.empty() && is_edge(word.front()) &&
           kKeptAtStart.find(word.front()) == std::string_view::npos &&
           !opens_in_shell_folder(word))
      word.remove_prefix(1);
    while (!word.empty() && word.back() != '*' &&
           (is_edge(word.back()) || word.back() == '.' || word.back() == ':'))
      word.remove_suffix(1);
    std::size_t lead = 0, trail = 0;
    while (lead < word.size() && word[lead] == '*') ++lead;
    while (trail < word.size() - lead && word[word.size() - 1 - trail] == '*') ++trail;
    const std::size_t emphasis = std::min(lead, trail);
    word = word.substr(emphasis, word.size() - 2 * emphasis);
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '*' || c == '?' || c == '|') return true;
    if (c == '{' && (i == 0 || word[i - 1] != '$')) return true;
    if (c == '[' && i + 1 < word.size()) {
      const char n = word[i + 1];
      if (n == '!' || n == '^') return true;
      if (i + 4 < word.size() && word[i + 2] == '-' && word[i + 4] == ']') return true;
    }
    if (c == '\\' && i + 1 < word.size() &&
        std::string_view("()[]{}+|^$").find(word[i + 1]) != std::string_view::npos)
      return true;
  }
  return false;
}

bool has_path_separator_or_dot(std::string_view word) {
  return word.find_first_of("/\\.") != std::string_view::npos;
}

std::optional<std::string> checked_path(std::string_view word) {
  if (!looks_like_path_or_command(word) || !has_path_separator_or_dot(word)) return std::nullopt;
  // A closing separator names a folder ("build/out/assets/"), or ends an
  // escape ("lock\(" stripped).
  if (word.back() == '/' || word.back() == '\\') return std::nullopt;
  // An address names no file of the machine.
  if (word.find("://") != std::string_view::npos) return std::nullopt;
  // One leading slash and a name is a command (/review, /compact).
  if (word.front() == '/' && word.find_first_of("/\\.", 1) == std::string_view::npos)
    return std::nullopt;
  // An extension alone (".rs", left of a name cut short) names no file.
  if (word.front() == '.' && word.find_first_of("/\\.", 1) == std::string_view::npos)
    return std::nullopt;
  if (joins_words_or_numbers(word)) return std::nullopt;
  // A route's parameter ("/api/v1/users/:id") names no folder of a disk.
  for (std::size_t slash = word.find('/'); slash != std::string_view::npos;
       slash = word.find('/', slash + 1))
    if (slash + 2 < word.size() && word[slash + 1] == ':' && is_ascii_letter(word[slash + 2]))
      return std::nullopt;
  return std::string(word);
}

// HTTP's methods: the word after one is a route ("GET /api/v1/users").
bool is_http_method(std::string_view word) {
  return is_one_of(without_edges(word),
                   {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"});
}

// The word a heredoc's body ends at, where `line` opens one ("cat > a.py
// <<'EOF'", "apply_patch <<PATCH", "<<-EOF", in JSON "<<\"EOF\""): quoted
// or in capitals, as shells' users write it, so "cout << x" opens none.
std::string heredoc_end_word(std::string_view line) {
  for (std::size_t at = line.find("<<"); at != std::string_view::npos;
       at = line.find("<<", at + 2)) {
    std::size_t i = at + 2;
    if (i < line.size() && line[i] == '<') {  // a here-string
      at = i;
      continue;
    }
    if (i < line.size() && line[i] == '-') ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    bool quoted = false;
    if (i < line.size() && line[i] == '\\') ++i;
    if (i < line.size() && (line[i] == '\'' || line[i] == '"')) {
      quoted = true;
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && (is_ascii_letter(line[i]) || is_digit(line[i]) || line[i] == '_'))
      ++i;
    const std::string_view word = line.substr(start, i - start);
    if (word.empty() || is_digit(word.front())) continue;
    const bool capitals = std::all_of(word.begin(), word.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
    });
    if (quoted || capitals) return std::string(word);
  }
  return {};
}

// Whether a word is a format string or an escape sequence a command prints
// with, not a path: a conversion of printf, date or find's -printf
// ("%s\n", "+%Y/%m/%d", "%p"), and words of backslash escapes with no
// file's name at their end ("a\tb\n", "s\n"). A URL's "%20", a Windows
// variable ("%APPDATA%\x") and a Windows path (C:\new\a.rs, .\tools\x,
// src\tests\new.rs) stay paths.
bool is_format_or_escape(std::string_view word) {
  auto is_hex = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') continue;
    std::size_t k = i + 1;
    if (k < word.size() && word[k] == '%') {
      i = k;
      continue;
    }
    if (k + 1 < word.size() && is_hex(word[k]) && is_hex(word[k + 1])) continue;
    std::size_t name_end = k;
    while (name_end < word.size() && (is_ascii_letter(word[name_end]) ||
                                      is_digit(word[name_end]) || word[name_end] == '_'))
      ++name_end;
    if (name_end > k + 1 && name_end < word.size() && word[name_end] == '%') {
      i = name_end;  // %NAME%
      continue;
    }
    while (k < word.size() && std::string_view("-+ #0").find(word[k]) != std::string_view::npos)
      ++k;
    while (k < word.size() && (is_digit(word[k]) || word[k] == '.')) ++k;
    if (k < word.size() && is_ascii_letter(word[k])) return true;
  }
  const std::string_view bare = without_edges(word);
  if (bare.find('\\') == std::string_view::npos || bare.find('/') != std::string_view::npos)
    return false;
  if (bare.size() > 2 && is_ascii_letter(bare[0]) && bare[1] == ':') return false;
  if (bare.starts_with("\\\\") || bare.starts_with(".\\") || bare.starts_with("..\\") ||
      bare.starts_with("~\\"))
    return false;
  if (has_extension(bare.substr(bare.rfind('\\') + 1))) return false;
  for (std::size_t i = 0; i + 1 < bare.size(); ++i)
    if (bare[i] == '\\' && std::string_view("ntr0abefv").find(bare[i + 1]) != std::string_view::npos)
      return true;
  return false;
}

}  // namespace

bool ends_path(char32_t c) {
  if (c < 0x80) return false;
  const auto after = std::upper_bound(std::begin(kPathEndRuns), std::end(kPathEndRuns), c,
                                      [](char32_t v, const PathEndRun& r) { return v < r.first; });
  if (after == std::begin(kPathEndRuns)) return false;
  const PathEndRun& run = *std::prev(after);
  return c - run.first < run.count;
}

bool looks_like_path_or_command(std::string_view word) {
  if (word.size() < 3) return false;
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  // Every extension holds one dot, at its start, so "ends with it" is "the
  // part from the last dot equals it": one search instead of nine compares.
  static constexpr std::string_view kExtensions[] = {".swift", ".rs",   ".ts", ".tsx", ".js",
                                                     ".jsx",   ".json", ".md", ".toml"};
  if (auto dot = word.rfind('.'); dot != std::string_view::npos) {
    std::string_view ext = word.substr(dot);
    for (auto known : kExtensions)
      if (ext == known) return true;
    return false;  // no command name holds a dot
  }
  static constexpr std::string_view kCommands[] = {"npm",  "bun",  "git",   "sed",   "pnpm",
                                                   "yarn", "curl", "cargo", "swift", "xcodebuild"};
  if (word.size() > 10) return false;
  return std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands);
}

std::optional<std::string> file_path_of_word(std::string_view word) {
  if (is_pattern(word) || is_format_or_escape(word)) return std::nullopt;
  word = without_edges(word);
  if (auto address = path_of_file_address(word)) return checked_path(without_edges(*address));
  // Claude Code's and Cursor's mention of a file: "@src/a.py". Without an
  // extension it is a package of a scope ("@scope/pkg/sub") or a folder.
  const bool mention = word.starts_with('@');
  while (word.starts_with('@')) word.remove_prefix(1);
  word = without_edges(without_position(without_adjoining_words(word)));
  if (word.empty() || (mention && !has_extension(word))) return std::nullopt;
  return checked_path(word);
}

namespace {

// The file a tool's field or a command's write target names, taken whole:
// quotes and a line number off, and none for a pattern, an address, a
// device, a folder's closing slash or a word with nothing of a name.
std::optional<std::string> named_file_path(std::string_view word) {
  word = trim_whitespace(word);
  while (!word.empty() && (word.front() == '\'' || word.front() == '"' || word.front() == '`'))
    word.remove_prefix(1);
  while (!word.empty() && (word.back() == '\'' || word.back() == '"' || word.back() == '`' ||
                           word.back() == ';' || word.back() == ')'))
    word.remove_suffix(1);
  while (word.starts_with('@')) word.remove_prefix(1);
  if (word.empty() || word.front() == '&' || word.front() == '-' || word == "." || word == "..")
    return std::nullopt;
  if (word.starts_with("/dev/") || word.find("://") != std::string_view::npos) return std::nullopt;
  if (word.back() == '/' || word.back() == '\\' || is_pattern(word)) return std::nullopt;
  if (word.find('$') != std::string_view::npos && !opens_in_shell_folder(word)) return std::nullopt;
  if (std::none_of(word.begin(), word.end(), [](char c) {
        return is_ascii_letter(c) || is_digit(c) || static_cast<unsigned char>(c) >= 0x80;
      }))
    return std::nullopt;
  return std::string(without_position(word));
}

// A shell's output redirection, and where its target starts: "> a",
// ">> a", "2> a", "&> a", ">| a" stand alone with the target in the next
// word (the result's `rest` empty) or join it (">a.txt", "2>/dev/null").
// None for a word that is no redirection ("a>b" inside a word, "=>", "->").
struct Redirection {
  std::string_view rest;
};
std::optional<Redirection> redirection_of(std::string_view word) {
  std::size_t i = 0;
  if (i < word.size() && (is_digit(word[i]) || word[i] == '&')) ++i;
  if (i >= word.size() || word[i] != '>') return std::nullopt;
  ++i;
  if (i < word.size() && (word[i] == '>' || word[i] == '|')) ++i;
  return Redirection{word.substr(i)};
}

// Whether a word ends one command of a line ("|", ";", "&&", "||").
bool ends_command(std::string_view word) {
  return word == "|" || word == "||" || word == "&&" || word == ";" || word == "&" ||
         word.ends_with(';');
}

}  // namespace

void for_each_word(
    std::string_view text,
    const std::function<void(std::string_view written, std::string_view meant, Names names)>& visit,
    std::string_view tool) {
  std::string storage;
  auto unescaped = [&](std::string_view written, bool json) {
    if (!json || written.find('\\') == std::string_view::npos) return written;
    storage = json_unescaped(written);
    return std::string_view(storage);
  };
  // One word as written: a Markdown link's text and its target ("[a](b)")
  // are two words, and the text names nothing.
  auto word = [&](std::string_view w, bool json, bool header, Names names) {
    for (bool first_piece = true;; first_piece = false) {
      const std::size_t link = w.find("](");
      const std::string_view first = w.substr(0, link);
      std::string_view meant = unescaped(first, json);
      Names piece_names = first_piece && link != std::string_view::npos ? Names::nothing : names;
      if (header) {
        if (meant.starts_with("a/") || meant.starts_with("b/")) meant.remove_prefix(2);
        if (meant == "/dev/null") piece_names = Names::nothing;
      }
      if (!first.empty()) visit(first, meant, piece_names);
      if (link == std::string_view::npos) return;
      w.remove_prefix(link + 2);
    }
  };
  // Where a line stands among the lines before it: in a patch (Codex's
  // "*** Begin Patch", a diff's hunk), whose "+", "-" and " " lines are the
  // code it changes, or in a heredoc's body, the code a shell command
  // writes ("cat > a.py <<'EOF'"). A patch's headers name its files
  // wherever it stands; the code names none.
  enum class Block { none, patch, hunk, heredoc };
  Block block = Block::none;
  std::string heredoc_end;
  bool code_line = false;
  auto starts_line = [&](std::string_view line, bool json) {
    if (line.data() == text.data()) return true;
    const char before = line.data()[-1];
    if (before == '\n' || before == '"' || before == '>') return true;
    return json && before == 'n' && line.data() - text.data() >= 2 && line.data()[-2] == '\\';
  };
  // Whether the words of a line that starts here are code, and what its
  // block is after it.
  auto read_line_start = [&](std::string_view line) {
    const std::string_view trimmed = trim_whitespace(line);
    const bool header = patch_file_of(line).has_value();
    if (block == Block::heredoc) {
      if (trimmed == heredoc_end) block = Block::none;
      return !header;
    }
    if (header) {
      block = Block::patch;
      return false;
    }
    if (trimmed.starts_with("*** Begin Patch") || trimmed.starts_with("*** End of File")) {
      block = Block::patch;
      return true;
    }
    if (trimmed.starts_with("*** End Patch")) {
      block = Block::none;
      return true;
    }
    if (line.starts_with("@@")) {
      if (block != Block::patch) block = Block::hunk;
      return true;
    }
    if (block == Block::none) return false;
    if (block == Block::hunk && is_diff_header(line)) {
      block = Block::none;
      return false;
    }
    if (line.empty() || line.front() == '+' || line.front() == '-' || line.front() == ' ' ||
        line.front() == '\\' || line.front() == '\r')
      return true;
    block = Block::none;
    return false;
  };
  std::vector<bool> link_text;
  auto each = [&](std::string_view run, bool json, Names names) {
    for (std::size_t at = 0; at < run.size();) {
      std::size_t end = run.find('\n', at);
      if (end == std::string_view::npos) end = run.size();
      const std::string_view line = run.substr(at, end - at);
      at = end + 1;
      if (starts_line(line, json)) code_line = read_line_start(line);
      if (auto patched = patch_file_of(line)) {
        if (!patched->empty())
          visit(*patched, unescaped(*patched, json),
                names == Names::nothing ? names : Names::named_file);
        continue;
      }
      const Names line_names = code_line ? Names::nothing : names;
      // A command reading its input from the lines after it: a tool's, in
      // a command a tool runs.
      if (block != Block::heredoc && !code_line && (json || !tool.empty()))
        if (std::string end_word = heredoc_end_word(line); !end_word.empty()) {
          block = Block::heredoc;
          heredoc_end = std::move(end_word);
        }
      const bool header = line.find('/') != std::string_view::npos && is_diff_header(line);
      const std::vector<std::string_view> words = split_whitespace(line);
      // The words from a link's "[" to its "](" are its text, a name the
      // link's target stands beside ("[lock.rs](crates/sync/src/lock.rs)").
      link_text.assign(words.size(), false);
      std::size_t open = std::string_view::npos;
      for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w.find("](") != std::string_view::npos) {
          if (open != std::string_view::npos)
            std::fill(link_text.begin() + static_cast<std::ptrdiff_t>(open),
                      link_text.begin() + static_cast<std::ptrdiff_t>(i), true);
          open = std::string_view::npos;
          continue;
        }
        const std::size_t bracket = w.rfind('[');
        if (bracket != std::string_view::npos && w.find(']', bracket) == std::string_view::npos)
          open = i;
        else if (w.find(']') != std::string_view::npos)
          open = std::string_view::npos;
      }
      // In a tool's command line, what it writes to is a file by where it
      // stands: a redirection's target, tee's arguments.
      const bool command_line = line_names != Names::nothing && (json || !tool.empty());
      bool tee_targets = false;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (command_line) {
          const std::string_view bare = unescaped(words[i], json);
          if (auto redirect = redirection_of(bare)) {
            if (!redirect->rest.empty()) {
              visit(words[i], redirect->rest, Names::named_file);
            } else if (i + 1 < words.size()) {
              ++i;
              visit(words[i], unescaped(words[i], json), Names::named_file);
            }
            continue;
          }
          if (ends_command(bare)) tee_targets = false;
          if (tee_targets && !bare.starts_with('-')) {
            visit(words[i], bare, Names::named_file);
            continue;
          }
          if (bare == "tee") tee_targets = true;
        }
        Names word_names = line_names;
        if (link_text[i]) {
          word_names = Names::nothing;
        } else if (line_names != Names::nothing && i > 0 && changes_folder(words[i - 1])) {
          word_names = Names::folder;
        } else if (i > 0 && is_http_method(words[i - 1]) && words[i].find('/') < 2) {
          word_names = Names::nothing;  // a route
        }
        word(words[i], json, header, word_names);
      }
    }
  };
  auto split = [&](std::string_view piece, bool json, Names names) {
    std::size_t from = 0;
    // In JSON, which string a piece is in and the key it is the value of:
    // the key says whether the value is a file, a pattern or a folder.
    bool in_string = false;
    ValueRole role = ValueRole::words;
    std::size_t string_start = 0;
    std::string_view last_string;
    for (std::size_t i = 0; i <= piece.size(); ++i) {
      std::size_t cut = 0;
      bool quote = false;
      if (i == piece.size() || piece[i] == '"') {
        cut = 1;
        quote = i < piece.size();
      } else if (static_cast<unsigned char>(piece[i]) >= 0x80) {
        cut = path_end_at(piece, i);
        if (cut == 0) {
          // The rest of a character that is a path's own.
          i += decode_utf8_at(piece, i).length - 1;
          continue;
        }
      } else if (json && piece[i] == '\\' && i + 1 < piece.size()) {
        // An escaped backslash is no start of an escape: "C:\\new" is no line.
        if (piece[i + 1] != 'n' && piece[i + 1] != 'r' && piece[i + 1] != 't') {
          ++i;
          continue;
        }
        cut = 2;
      }
      if (cut == 0) continue;
      each(piece.substr(from, i - from), json, json && in_string ? names_of(role, names) : names);
      if (json && quote) {
        if (in_string) {
          last_string = piece.substr(string_start, i - string_start);
          role = ValueRole::words;
          // A patch or a heredoc ends with the string it is written in.
          block = Block::none;
          code_line = false;
        } else {
          role = trim_whitespace(piece.substr(from, i - from)) == ":"
                     ? value_role(json_unescaped(last_string), tool)
                     : ValueRole::words;
          string_start = i + 1;
          std::size_t close = i + 1;
          if (role == ValueRole::file || role == ValueRole::file_or_folder) {
            while (close < piece.size() && piece[close] != '"')
              close += piece[close] == '\\' ? 2 : 1;
            close = std::min(close, piece.size());
          }
          const std::string_view value = piece.substr(i + 1, close - i - 1);
          // A search's path is a file when its name has an extension.
          if (role == ValueRole::file_or_folder)
            role = has_extension(unescaped(value, true)) ? ValueRole::file : ValueRole::folder;
          if (role == ValueRole::file) {
            // A file field is one file, blanks and all, whatever its name.
            if (!trim_whitespace(value).empty())
              visit(value, unescaped(value, true),
                    names == Names::nothing ? names : Names::named_file);
            last_string = value;
            role = ValueRole::words;
            from = close + 1;
            i = close;
            continue;
          }
        }
        in_string = !in_string;
      }
      from = i + cut;
      i = from - 1;
    }
  };
  auto segment = [&](std::string_view part, Names names) {
    if (part.empty()) return;
    for (const auto& [sub, json] : json_parts(part)) {
      if (sub.find('<') == std::string_view::npos) {
        split(sub, json, names);
      } else {
        for (std::string_view piece : split_at_markup(sub)) split(piece, json, names);
      }
    }
  };
  // The user's words name files; the agent's wrapping, read for the
  // search's hints, names none.
  std::size_t from = 0;
  for (std::string_view part : file_naming_parts(text)) {
    const auto at = static_cast<std::size_t>(part.data() - text.data());
    if (at < from) continue;
    segment(text.substr(from, at - from), Names::nothing);
    segment(part, Names::file);
    from = at + part.size();
  }
  segment(text.substr(from), Names::nothing);
}

void add_mention(std::string_view meant, Names names, Mentions& into) {
  if (names == Names::nothing) return;
  if (names == Names::named_file) {
    if (auto path = named_file_path(meant)) into.files.push_back(std::move(*path));
    return;
  }
  if (names == Names::file) {
    // A file's path and a folder's closing slash each hold a separator or
    // a dot: most words hold neither, and are passed over at once.
    if (meant.find_first_of("/\\.") == std::string_view::npos) return;
    if (auto path = file_path_of_word(meant)) {
      into.files.push_back(std::move(*path));
      return;
    }
  }
  const std::string_view folder = without_edges(meant);
  if (folder.empty() || is_pattern(folder) || folder.find("://") != std::string_view::npos) return;
  const bool closed = folder.back() == '/' || folder.back() == '\\';
  // A word read as a file is a folder by its closing slash alone.
  if (names == Names::file && !(closed && looks_like_path_or_command(folder))) return;
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
    trimmed.remove_suffix(1);
  into.folders.emplace_back(trimmed);
}

Mentions mentions_in(std::string_view text, std::string_view tool) {
  Mentions mentions;
  for_each_word(
      text,
      [&](std::string_view, std::string_view meant, Names names) {
        add_mention(meant, names, mentions);
      },
      tool);
  return mentions;
}

std::string path_in_project(std::string_view path, std::string_view project_folder) {
  std::string_view project = trim_whitespace(project_folder);
  while (project.size() > 1 && project.back() == '/') project.remove_suffix(1);
  if (project.size() > 1 && project.front() == '/' && path.size() > project.size() + 1 &&
      path.starts_with(project) && path[project.size()] == '/')
    path.remove_prefix(project.size() + 1);
  while (path.size() > 2 && path.starts_with("./")) path.remove_prefix(2);
  return std::string(path);
}

SessionPaths::SessionPaths(std::string_view project_folder) {
  std::string_view project = trim_whitespace(project_folder);
  while (project.size() > 1 && project.back() == '/') project.remove_suffix(1);
  project_ = std::string(project);
  std::error_code error;
  project_on_disk_ = !project_.empty() && std::filesystem::is_directory(project_, error);
}

std::string SessionPaths::key(std::string_view path) const {
  // The line grep or a compiler writes after a file is no part of it.
  if (const std::size_t colon = path.find(':', 2);
      colon != std::string_view::npos && colon + 1 < path.size() && is_digit(path[colon + 1]))
    path = path.substr(0, colon);
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  while (path.starts_with("./")) path.remove_prefix(2);
  if (!project_.empty() && path.starts_with(project_)) {
    const std::string_view rest = path.substr(project_.size());
    if (rest.empty()) return {};
    if (rest.front() == '/') return std::string(rest.substr(1));
  }
  return std::string(path);
}

void SessionPaths::add(const Mentions& mentions) {
  for (const std::string& folder : mentions.folders) folders_.push_back(key(folder));
  for (const std::string& file : mentions.files) {
    files_.push_back(key(file));
    if (file.find(' ') != std::string::npos)
      reversed_files_.emplace_back(file.rbegin(), file.rend());
  }
  sorted_ = false;
}

void SessionPaths::sort() const {
  if (sorted_) return;
  std::sort(folders_.begin(), folders_.end());
  std::sort(files_.begin(), files_.end());
  std::sort(reversed_files_.begin(), reversed_files_.end());
  sorted_ = true;
}

bool SessionPaths::is_no_file(std::string_view path) const {
  const std::string name = key(path);
  sort();
  // The words of a file named whole read apart: "docs/new file.md" written
  // in a sentence gives "file.md".
  if (!reversed_files_.empty()) {
    std::string tail(path.rbegin(), path.rend());
    tail.push_back(' ');
    const auto next = std::lower_bound(reversed_files_.begin(), reversed_files_.end(), tail);
    if (next != reversed_files_.end() && next->starts_with(tail)) return true;
  }
  if (!has_extension(name)) {
    if (name.empty()) return true;  // the project folder itself
    if (std::binary_search(folders_.begin(), folders_.end(), name)) return true;
    // A folder holding a file the session names.
    const std::string under = name + '/';
    const auto next = std::lower_bound(files_.begin(), files_.end(), under);
    if (next != files_.end() && next->starts_with(under)) return true;
  }
  if (!project_on_disk_) return false;
  std::string local = key(std::string(path));
  if (local.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home) return false;
    local = std::string(home) + local.substr(1);
  } else if (!local.starts_with('/')) {
    local = project_ + '/' + local;
  }
  std::error_code error;
  return std::filesystem::is_directory(local, error);
}

std::vector<std::string> file_paths_in(std::string_view text, std::string_view tool) {
  Mentions mentions = mentions_in(text, tool);
  SessionPaths known;
  known.add(mentions);
  std::vector<std::string> paths;
  for (std::string& path : mentions.files)
    if (!known.is_no_file(path)) paths.push_back(std::move(path));
  return paths;
}

}  // namespace tamsel::text
