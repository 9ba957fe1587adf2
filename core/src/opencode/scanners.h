#pragma once

// The JSON scanner variant this reader uses (see support/json_scan.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_scan.h"
#include "support/rfc3339.h"

namespace tamsel::opencode {

// A string member of the object `text`, never one nested deeper.
inline std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key) {
  return json_scan::string_member(text, key, json_scan::UnknownEscape::Fail);
}

}  // namespace tamsel::opencode
