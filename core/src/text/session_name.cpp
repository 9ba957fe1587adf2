#include "text/session_name.h"

#include <array>

#include "support/rfc3339.h"
#include "support/text.h"
#include "text/users_words.h"

namespace tamsel::text {
namespace {

// OpenCode titles a session it has not named yet by the time it began.
bool is_timed_placeholder(std::string_view name) {
  constexpr std::array<std::string_view, 2> kStems = {"New session - ", "Child session - "};
  for (std::string_view stem : kStems) {
    if (!name.starts_with(stem)) continue;
    const std::string_view time = name.substr(stem.size());
    if (rfc3339::parse_lenient(time)) return true;
  }
  return false;
}

std::string one_line(std::string_view name) {
  std::string out;
  for (std::string_view word : split_whitespace(name)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

bool is_given_name(std::string_view name) {
  const std::string_view trimmed = trim_whitespace(name);
  if (trimmed.empty()) return false;
  if (equal_ignoring_ascii_case(trimmed, "Untitled")) return false;
  return !is_timed_placeholder(trimmed);
}

std::string named_session_title(std::optional<std::string_view> name,
                                const std::vector<models::ConversationMessage>& messages) {
  if (name && is_given_name(*name)) return one_line(*name);
  return session_title(messages);
}

}  // namespace tamsel::text
