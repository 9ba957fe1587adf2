#pragma once

// What a line of a session tells at a glance: a command it runs, an error
// or warning it reports. The session's facts (its commands and errors) are
// these lines, from its messages and from every part of its tools'
// outputs, the middle of a long one included.

#include <string_view>

namespace tamsel::text {

// A trimmed line that starts with a common developer command and a space.
bool looks_like_command_line(std::string_view line);
// A line starting with "$" or "warning:", or mentioning an error word in any
// ASCII case. Callers pass trimmed lines.
bool looks_like_error_or_command_line(std::string_view line);

}  // namespace tamsel::text
