#include "text/markup.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "support/text.h"
#include "text/agents_wrapping.h"

namespace tamsel::text {
namespace {

bool is_name_char(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_void_element(std::string_view name) {
  for (std::string_view known : {"br", "hr", "wbr"}) {
    if (name.size() != known.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && (name[i] | 0x20) == known[i];
    if (same) return true;
  }
  return false;
}

// The end of the quoted attributes starting at `i` (name="value" or
// name='value', each after a blank), or npos when they are not that.
std::size_t after_attributes(std::string_view text, std::size_t i) {
  while (i < text.size() && is_blank(text[i])) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size() || !is_ascii_letter(text[i])) return i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    if (i + 1 >= text.size() || text[i] != '=' || (text[i + 1] != '"' && text[i + 1] != '\''))
      return std::string_view::npos;
    const std::size_t close = text.find(text[i + 1], i + 2);
    if (close == std::string_view::npos) return close;
    // A quoted value may hold brackets (id="a>b"), never a line break.
    const std::string_view value = text.substr(i + 2, close - i - 2);
    if (value.find('\n') != std::string_view::npos) return std::string_view::npos;
    i = close + 1;
  }
  return i;
}

// Where each name's last closing tag ("</name>") stands in one text, found
// in one pass: asking the text again for every name would read it once per
// name, and a text of thousands of names (generated code, an XML dump)
// would not finish.
class LastClosingTags {
 public:
  explicit LastClosingTags(std::string_view text) : text_(text) {}

  // The position of the last "</name>", or npos.
  std::size_t of(std::string_view name) {
    if (!indexed_) index();
    const auto found = last_.find(name);
    return found == last_.end() ? std::string_view::npos : found->second;
  }

 private:
  void index() {
    indexed_ = true;
    for (std::size_t at = text_.find("</"); at != std::string_view::npos;
         at = text_.find("</", at + 1)) {
      std::size_t end = at + 2;
      while (end < text_.size() && is_name_char(text_[end])) ++end;
      if (end == at + 2 || end >= text_.size() || text_[end] != '>') continue;
      last_[text_.substr(at + 2, end - at - 2)] = at;
    }
  }

  std::string_view text_;
  bool indexed_ = false;
  std::map<std::string_view, std::size_t> last_;
};

// Reads the tags of one text. Whether a tag's closing tag follows is
// answered from one index of the closing tags, so a text full of
// vector<int> or vector<T1> ... vector<T9999> stays linear.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text), closing_(text) {}

  // The length of the tag that starts at `at`, or 0.
  std::size_t length_at(std::size_t at) {
    const std::string_view text = text_;
    std::size_t i = at + 1;
    const bool closing = i < text.size() && text[i] == '/';
    if (closing) ++i;
    // A name in brackets between a path's folders stands for a folder:
    // src/<name>/x.c is one path.
    if (!closing && at > 0 && text[at - 1] == '/') return 0;
    if (i >= text.size() || !is_ascii_letter(text[i])) return 0;
    const std::size_t name_start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    if (!closing) {
      i = after_attributes(text, i);
      if (i == std::string_view::npos) return 0;
    }
    const bool slash = !closing && i < text.size() && text[i] == '/';
    if (slash) ++i;
    if (i >= text.size() || text[i] != '>') return 0;
    // A break or a rule is closed with or without its slash (a.md<br>).
    const bool self_closing = slash || (!closing && is_void_element(name));
    // Right after a letter, digit or "_" an opening tag is a type's
    // parameter (vector<int>), unless it closes itself (a.md<br/>) or its
    // closing tag follows (fix<user_query>...</user_query>).
    if (!closing && !self_closing && at > 0 && is_name_char(text[at - 1]) && text[at - 1] != '-' &&
        !closed_after(name, i))
      return 0;
    return i + 1 - at;
  }

  // Whether "</name>" stands anywhere after `at`.
  bool closed_after(std::string_view name, std::size_t at) {
    const std::size_t last = closing_.of(name);
    return last != std::string_view::npos && last > at;
  }

 private:
  std::string_view text_;
  LastClosingTags closing_;
};

template <typename Piece, typename Tag>
void walk(std::string_view text, Piece&& piece, Tag&& tag) {
  TagReader tags(text);
  std::size_t from = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::size_t length = tags.length_at(at);
    if (length == 0) continue;
    if (at > from) piece(text.substr(from, at - from));
    tag();
    from = at + length;
    at = from - 1;
  }
  if (from < text.size()) piece(text.substr(from));
}

}  // namespace

std::vector<std::string_view> split_at_markup(std::string_view text) {
  std::vector<std::string_view> pieces;
  walk(
      text, [&](std::string_view p) { pieces.push_back(p); }, [] {});
  return pieces;
}

namespace {

bool blank(std::string_view run) {
  return run.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The tag's name, or "" where `tag` is none.
std::string_view tag_name(std::string_view tag) {
  std::size_t from = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  std::size_t to = from;
  while (to < tag.size() && is_name_char(tag[to])) ++to;
  return tag.substr(from, to - from);
}

// A file's name: a word holding a folder separator, or a name with an
// extension of letters and digits (q.rs, App.tsx), never a version (v1.2).
bool looks_like_a_path(std::string_view word) {
  if (word.empty()) return false;
  if (word.find_first_of("/\\") != std::string_view::npos) return true;
  const std::size_t dot = word.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || word.size() - dot - 1 > 8) return false;
  bool letter = false;
  for (char c : word.substr(dot + 1)) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9')) return false;
    letter = letter || is_ascii_letter(c);
  }
  return letter;
}

// Whether the tag ending at `from` holds one path and then closes
// (<file>lib/q.rs</file>): a pair an agent put round a file it names, not a
// user's emphasis. Only the one word after the tag is read.
bool wraps_a_path(std::string_view text, std::size_t from, std::string_view name) {
  std::size_t end = from;
  while (end < text.size() && text[end] != '<' && text[end] != ' ' && text[end] != '\t' &&
         text[end] != '\n' && text[end] != '\r')
    ++end;
  const std::string_view rest = text.substr(end);
  if (rest.size() < name.size() + 3 || !rest.starts_with("</") ||
      rest.substr(2, name.size()) != name || rest[name.size() + 2] != '>')
    return false;
  return looks_like_a_path(text.substr(from, end - from));
}

// Only an agent writes a tag whose name holds "_" or "-" (no element of
// HTML does); any other counts where it opens a line (or follows such a
// tag), with its closing tag. A tag inside the user's sentence ("why <i>this</i>?") is their words.
// `line_start` is where the tag's line starts; `open` counts the tags of
// each name taken so far that wait for their closing tag.
bool wraps_agent_text(std::string_view text, std::size_t at, std::size_t length,
                      std::size_t line_start, std::size_t after_last,
                      std::map<std::string_view, std::size_t>& open) {
  const std::string_view tag = text.substr(at, length);
  const std::string_view name = tag_name(tag);
  if (name.find_first_of("_-") != std::string_view::npos) return true;
  if (tag[1] == '/') {
    const auto waiting = open.find(name);
    if (waiting == open.end()) return false;
    if (--waiting->second == 0) open.erase(waiting);
    return true;
  }
  const std::size_t before = std::max(line_start, after_last);
  const bool opens_line = blank(text.substr(before, at - before));
  if (tag[length - 2] == '/') return opens_line;
  if (!opens_line && !wraps_a_path(text, at + length, name)) return false;
  ++open[name];
  return true;
}

}  // namespace

std::string without_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::map<std::string_view, std::size_t> open;
  TagReader tags(text);
  std::size_t from = 0;
  // The start of the line of the tag last looked at, followed along as the
  // tags are: looking back from every tag of a long line would read the
  // line once per tag.
  std::size_t line_start = 0, line_read = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::size_t length = tags.length_at(at);
    if (length == 0) continue;
    if (const std::size_t newline = text.substr(line_read, at - line_read).rfind('\n');
        newline != std::string_view::npos)
      line_start = line_read + newline + 1;
    line_read = at;
    if (!wraps_agent_text(text, at, length, line_start, from, open)) continue;
    out.append(text.substr(from, at - from));
    out.push_back(' ');
    from = at + length;
    at = from - 1;
  }
  out.append(text.substr(from));
  return out;
}

namespace {

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool blank_run(std::string_view run) { return std::all_of(run.begin(), run.end(), is_line_space); }

struct Block {
  std::size_t start = 0, end = 0;          // the block, its tags included
  std::size_t inside = 0, inside_end = 0;  // between its tags
  bool users = false;
  WrappingRole role = WrappingRole::Context;
};

// Where the block whose opening tag is `text[at, at + length)` named `name`
// ends: after its own closing tag, blocks of the same name inside it
// counted; npos when it is never closed.
std::size_t block_end(std::string_view text, std::size_t at, std::size_t length,
                      std::string_view name, std::size_t& inside_end) {
  std::string closing = "</";
  closing.append(name).push_back('>');
  std::string opening = "<";
  opening.append(name);
  std::size_t depth = 1;
  std::size_t from = at + length;
  // The closing tag is looked for from where the last one ended, and an
  // opening tag of the same name only up to that closing tag: each stretch
  // of the text is read once, however many blocks or names it holds.
  std::size_t close = 0;
  bool close_known = false;
  while (depth > 0) {
    if (!close_known || close < from) {
      close = text.find(closing, from);
      close_known = true;
    }
    if (close == std::string_view::npos) return close;
    const std::string_view before_close = text.substr(0, close);
    std::size_t open = before_close.find(opening, from);
    // <name_more> is another name.
    while (open != std::string_view::npos && open + opening.size() < before_close.size() &&
           is_name_char(before_close[open + opening.size()]))
      open = before_close.find(opening, open + 1);
    if (open != std::string_view::npos) {
      ++depth;
      from = open + opening.size();
      continue;
    }
    --depth;
    inside_end = close;
    from = close + closing.size();
  }
  return from;
}

// The blocks of `text`, in order: each opening a line, or the text, or
// right after another block, with nothing but white space before it there.
std::vector<Block> context_blocks(std::string_view text) {
  std::vector<Block> blocks;
  if (text.find('<') == std::string_view::npos) return blocks;
  // Whether a name's closing tag stands anywhere after a place is answered
  // by the reader's one index: a text of many unclosed lines stays linear.
  TagReader tags(text);
  // A name whose block is never closed (more opened than closed after it)
  // makes no block further on either: each is looked for once.
  std::map<std::string_view, bool> unclosed;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_line_space(text[i])) ++i;
    if (i >= text.size()) break;
    std::size_t length = text[i] == '<' ? tags.length_at(i) : 0;
    if (length > 0 && text[i + 1] != '/') {
      const std::string_view tag = text.substr(i, length);
      const std::string_view name = tag_name(tag);
      if (const std::optional<WrappingRole> role = wrapping_role(name)) {
        const bool users = *role == WrappingRole::UsersWords;
        if (tag[length - 2] == '/') {
          blocks.push_back({i, i + length, i + length, i + length, users, *role});
          i += length;
          continue;
        }
        if (tags.closed_after(name, i) && !unclosed[name]) {
          std::size_t inside_end = 0;
          const std::size_t end = block_end(text, i, length, name, inside_end);
          if (end != std::string_view::npos) {
            blocks.push_back({i, end, i + length, inside_end, users, *role});
            i = end;
            continue;
          }
          unclosed[name] = true;
        }
      }
    }
    const std::size_t line_end = text.find('\n', i);
    if (line_end == std::string_view::npos) break;
    i = line_end + 1;
  }
  // A block of the user's words that holds none is wrapping like the rest
  // (an empty <user_query>, a command typed without arguments); a slash
  // command's name is the user's words where its arguments are ("/review
  // src/x.go" as typed).
  bool typed_arguments = false;
  for (Block& block : blocks) {
    if (block.users && blank_run(text.substr(block.inside, block.inside_end - block.inside)))
      block.users = false;
    typed_arguments = typed_arguments || block.users;
  }
  if (typed_arguments)
    for (Block& block : blocks)
      if (block.role == WrappingRole::CommandName) block.users = true;
  return blocks;
}

// The parts of `text` outside `blocks`, empty ones left out.
std::vector<std::string_view> outside(std::string_view text, const std::vector<Block>& blocks) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (const Block& block : blocks) {
    if (block.start > from) parts.push_back(text.substr(from, block.start - from));
    from = block.end;
  }
  if (from < text.size()) parts.push_back(text.substr(from));
  return parts;
}

}  // namespace

std::vector<std::string_view> outside_agent_context(std::string_view text) {
  const std::vector<Block> blocks = context_blocks(text);
  if (blocks.empty()) return {text};
  std::vector<std::string_view> parts;
  for (const Block& block : blocks)
    if (block.users && block.inside_end > block.inside)
      parts.push_back(text.substr(block.inside, block.inside_end - block.inside));
  const bool any_users =
      std::any_of(blocks.begin(), blocks.end(), [](const Block& block) { return block.users; });
  return any_users ? parts : outside(text, blocks);
}

bool is_agent_context(std::string_view text) {
  const std::vector<Block> blocks = context_blocks(text);
  if (blocks.empty()) return false;
  for (const Block& block : blocks)
    if (block.users) return false;
  for (std::string_view part : outside(text, blocks))
    if (!blank_run(part)) return false;
  return true;
}

bool holds_command_name(std::string_view text) {
  for (const Block& block : context_blocks(text))
    if (block.role == WrappingRole::CommandName) return true;
  return false;
}

bool is_local_answer(std::string_view text) {
  const std::vector<Block> blocks = context_blocks(text);
  if (blocks.empty()) return false;
  for (const Block& block : blocks)
    if (block.role != WrappingRole::LocalAnswer) return false;
  for (std::string_view part : outside(text, blocks))
    if (!blank_run(part)) return false;
  return true;
}

}  // namespace tamsel::text
