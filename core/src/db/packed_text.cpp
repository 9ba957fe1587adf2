#include "db/packed_text.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace tamsel::db {
namespace {

constexpr std::size_t kLengthBytes = 4;

}  // namespace

std::optional<std::string> pack_text(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  uLongf room = compressBound(static_cast<uLong>(text.size()));
  std::string out(kLengthBytes + room, '\0');
  const auto size = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    out[i] = static_cast<char>((size >> (8 * i)) & 0xffu);
  // The fastest level: these texts are written by every refresh and are
  // mostly words repeated, which it packs nearly as small as any.
  if (compress2(reinterpret_cast<Bytef*>(out.data() + kLengthBytes), &room,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_BEST_SPEED) != Z_OK)
    return std::nullopt;
  out.resize(kLengthBytes + room);
  return out;
}

std::optional<std::string> unpack_text(std::string_view packed) {
  if (packed.size() < kLengthBytes) return std::nullopt;
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(packed[i])) << (8 * i);
  std::string out(size, '\0');
  uLongf written = size;
  // A zero-length buffer is given a byte of its own: zlib will not write
  // through a null pointer, and an empty text packs to a stream all the same.
  Bytef spare = 0;
  Bytef* into = size == 0 ? &spare : reinterpret_cast<Bytef*>(out.data());
  uLongf room = size == 0 ? 1 : written;
  const int rc = uncompress(into, &room, reinterpret_cast<const Bytef*>(packed.data() + kLengthBytes),
                            static_cast<uLong>(packed.size() - kLengthBytes));
  if (rc != Z_OK || room != size) return std::nullopt;
  return out;
}

}  // namespace tamsel::db
