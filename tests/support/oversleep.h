#pragma once

#include <chrono>

namespace tamsel::testing {

// How much later than its deadline a wait may end on a loaded machine. The
// faults these bounds catch wait out a minute's patience or never end, so the
// bound sits well below both and well above what a busy scheduler oversleeps
// (seen: 430 ms at load 29 on 8 cores).
inline constexpr std::chrono::milliseconds kOversleep{10000};

}  // namespace tamsel::testing
