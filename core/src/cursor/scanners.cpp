#include "cursor/scanners.h"

namespace tamsel::cursor {

std::vector<std::string_view> json_objects_in_array(std::string_view text) {
  std::vector<std::string_view> objects;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '"' && c != '{') {
      ++i;
      continue;
    }
    // Strings are jumped over whole, objects taken whole.
    auto end = json_scan::value_end(text, i);
    if (!end) break;
    if (c == '{') objects.push_back(text.substr(i, *end - i));
    i = *end;
  }
  return objects;
}

std::optional<std::string_view> extract_json_array_field(std::string_view text) {
  auto value = json_scan::member_value(text, "allComposers");
  if (!value || !json_scan::is_array(*value)) return std::nullopt;
  return value;
}

}  // namespace tamsel::cursor
