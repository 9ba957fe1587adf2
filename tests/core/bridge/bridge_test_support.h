#pragma once

// Calling the exported C functions the way the app's bindings do: arguments
// made by the core, replies read and handed back exactly once.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tamsel_core_bridge.h"

namespace tamsel::bridge::testing {

inline CoreBuffer argument(std::string_view text) {
  CoreCallStatus status{};
  const CoreBuffer buffer =
      tamsel_core_buffer_from_bytes(CoreByteView{static_cast<int32_t>(text.size()),
                                                 reinterpret_cast<const uint8_t*>(text.data())},
                                    &status);
  EXPECT_EQ(status.code, 0);
  return buffer;
}

// The reply's text; the buffer is released.
inline std::string take_text(CoreBuffer buffer) {
  std::string text = buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data),
                                               static_cast<std::size_t>(buffer.len))
                                 : std::string();
  CoreCallStatus status{};
  tamsel_core_buffer_free(buffer, &status);
  EXPECT_EQ(status.code, 0);
  return text;
}

}  // namespace tamsel::bridge::testing
