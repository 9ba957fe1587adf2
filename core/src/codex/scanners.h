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

namespace tamsel::codex {

inline std::optional<models::Instant> parse_rfc3339_millis(std::string_view text) {
  return rfc3339::parse_strict(text);
}

inline std::optional<std::int64_t> days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  return rfc3339::days_from_civil(year, month, day);
}

}  // namespace tamsel::codex
