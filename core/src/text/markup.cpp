#include "text/markup.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace tamsel::text {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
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

// Reads the tags of one text. Whether a tag's closing tag follows is
// answered once per name, so a text full of vector<int> stays linear.
class TagReader {
 public:
  explicit TagReader(std::string_view text) : text_(text) {}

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

 private:
  bool closed_after(std::string_view name, std::size_t at) {
    auto found = last_closing_.find(name);
    if (found == last_closing_.end()) {
      std::string closing = "</";
      closing.append(name).push_back('>');
      found = last_closing_.emplace(name, text_.rfind(closing)).first;
    }
    return found->second != std::string_view::npos && found->second > at;
  }

  std::string_view text_;
  std::map<std::string_view, std::size_t> last_closing_;
};

template <typename Piece, typename Tag>
void walk(std::string_view text, Piece&& piece, Tag&& tag) {
  TagReader tags(text);
  std::size_t from = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos;
       at = text.find('<', at + 1)) {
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

bool blank(std::string_view run) { return run.find_first_not_of(" \t\r") == std::string_view::npos; }

// The tag's name, or "" where `tag` is none.
std::string_view tag_name(std::string_view tag) {
  std::size_t from = tag.size() > 1 && tag[1] == '/' ? 2 : 1;
  std::size_t to = from;
  while (to < tag.size() && is_name_char(tag[to])) ++to;
  return tag.substr(from, to - from);
}

// Only an agent writes a tag whose name holds "_" or "-" (no element of
// HTML does); any other counts where it opens a line (or follows such a
// tag), with its closing tag. A tag inside the user's sentence ("why <i>this</i>?") is their words.
bool wraps_agent_text(std::string_view text, std::size_t at, std::size_t length,
                      std::size_t after_last, std::vector<std::string_view>& open) {
  const std::string_view tag = text.substr(at, length);
  const std::string_view name = tag_name(tag);
  if (name.find_first_of("_-") != std::string_view::npos) return true;
  if (tag[1] == '/') {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if (*it == name) {
        open.erase(std::next(it).base());
        return true;
      }
    return false;
  }
  const std::size_t line_start = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  const std::size_t before =
      std::max(line_start == std::string_view::npos ? 0 : line_start + 1, after_last);
  if (!blank(text.substr(before, at - before))) return false;
  if (tag[length - 2] != '/') open.push_back(name);
  return true;
}

}  // namespace

std::string without_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<std::string_view> open;
  TagReader tags(text);
  std::size_t from = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos;
       at = text.find('<', at + 1)) {
    const std::size_t length = tags.length_at(at);
    if (length == 0 || !wraps_agent_text(text, at, length, from, open)) continue;
    out.append(text.substr(from, at - from));
    out.push_back(' ');
    from = at + length;
    at = from - 1;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace tamsel::text
