#pragma once

// The two RFC 3339 rule sets the agents' timestamps are read with. Neither
// applies a time-zone offset: clock times are taken as UTC. Arithmetic is
// checked, so an instant that cannot be represented is absent.

#include <cstdint>
#include <optional>
#include <string_view>

#include "models/models.h"

namespace tamsel::rfc3339 {

// Days since 1970-01-01 of a proleptic Gregorian date; the day is not checked
// against the month's length. Month outside 1..12 or day outside 1..31 gives
// none.
std::optional<std::int64_t> days_from_civil(std::int32_t year, std::uint32_t month,
                                            std::uint32_t day);

// Requires a trailing "Z"; a fraction shorter than three digits gives 0 ms;
// dates before 1970 give none.
std::optional<models::Instant> parse_strict(std::string_view text);

// Trailing "Z"s optional; fractions padded to milliseconds; an offset after a
// fraction is ignored, directly after the seconds it makes the time absent.
std::optional<models::Instant> parse_lenient(std::string_view text);

}  // namespace tamsel::rfc3339
