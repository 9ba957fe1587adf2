#include "cursor/scanners.h"

namespace tamsel::cursor {
namespace {

// Tracks whether the walk is inside a JSON string literal. Fed one byte at a
// time; answers whether the byte was structural (outside any string and not
// the quote that opened or closed one).
class StringState {
 public:
  bool structural(char c) {
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      return false;
    }
    if (c == '"') {
      in_string_ = true;
      return false;
    }
    return true;
  }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace

std::vector<std::string_view> json_objects_in_array(std::string_view text) {
  std::vector<std::string_view> objects;
  StringState state;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!state.structural(c)) continue;
    if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}' && depth > 0) {
      if (--depth == 0) objects.push_back(text.substr(start, i - start + 1));
    }
  }
  return objects;
}

std::optional<std::string_view> extract_json_array_field(std::string_view text) {
  auto start = json_field_value_start(text, "allComposers");
  if (!start || *start >= text.size() || text[*start] != '[') return std::nullopt;
  StringState state;
  std::size_t depth = 0;
  for (std::size_t i = *start; i < text.size(); ++i) {
    const char c = text[i];
    if (!state.structural(c)) continue;
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      if (--depth == 0) return text.substr(*start, i - *start + 1);
    }
  }
  return std::nullopt;
}

}  // namespace tamsel::cursor
