#include "text/tool_lines.h"

#include "support/text.h"

namespace tamsel::text {

bool looks_like_command_line(std::string_view line) {
  line = trim_whitespace(line);
  static constexpr std::string_view kPrefixes[] = {"cargo ", "swift ", "xcodebuild ", "pnpm ",
                                                   "npm ",   "yarn ",  "bun ",        "git ",
                                                   "rg ",    "sed ",   "curl "};
  for (auto prefix : kPrefixes)
    if (line.starts_with(prefix)) return true;
  return false;
}

bool looks_like_error_or_command_line(std::string_view line) {
  if (line.starts_with('$') || line.starts_with("warning:")) return true;
  // One pass: every word starts with one of these letters, so only those
  // positions are compared in full. Lines can be long tool outputs.
  static constexpr std::string_view kWords[] = {"error:", "failed",    "exception",
                                                "panic",  "not found", "permission denied"};
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = ascii_lower(line[i]);
    if (c != 'e' && c != 'f' && c != 'p' && c != 'n') continue;
    for (auto word : kWords) {
      if (word[0] != c || n - i < word.size()) continue;
      std::size_t k = 1;
      while (k < word.size() && ascii_lower(line[i + k]) == word[k]) ++k;
      if (k == word.size()) return true;
    }
  }
  return false;
}

}  // namespace tamsel::text
