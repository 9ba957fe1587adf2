#pragma once

// SipHash, the keyed 64-bit hash of Aumasson and Bernstein. Fingerprints and
// source signatures use SipHash-1-3 under an all-zero key, so that value is
// stable across runs and machines and can be stored in the index.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel::siphash {

struct Key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// Compression rounds per 8-byte block and finalisation rounds.
struct Rounds {
  int compression = 1;
  int finalization = 3;
};

inline constexpr Rounds kSipHash13{1, 3};
inline constexpr Rounds kSipHash24{2, 4};

// Incremental hasher: any split of the input into write() calls gives the
// same digest as hashing the concatenation at once.
class Hasher {
 public:
  explicit Hasher(Key key = {}, Rounds rounds = kSipHash13);

  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // Eight bytes, least significant first.
  void write_u64_le(std::uint64_t value);

  // The digest of everything written so far; the hasher can keep going.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  Rounds rounds_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian packed
  std::size_t tail_len_ = 0;  // 0..7
  std::uint64_t length_ = 0;  // total bytes written (only the low byte is used)
};

// One-shot digest.
std::uint64_t hash(std::string_view bytes, Key key = {}, Rounds rounds = kSipHash13);

}  // namespace tamsel::siphash
