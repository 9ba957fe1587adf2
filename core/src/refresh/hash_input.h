#pragma once

// How texts enter the refresh's hashes: the bytes, then 0xFF, a byte that
// never occurs in UTF-8, so no two field lists run together the same way.

#include <string_view>

#include "support/siphash.h"

namespace tamsel::refresh {

inline void write_field(siphash::Hasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);
}

}  // namespace tamsel::refresh
