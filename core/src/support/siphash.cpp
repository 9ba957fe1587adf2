/*
 * Computes SipHash incrementally. Each full 8-byte block, read little-endian, is compressed into
 * the four state words as it arrives, and fewer than eight pending bytes wait in tail_. finish()
 * works on copies of the state, adding the final block and the finalization rounds, so more writes
 * can follow it. hash() is the one-shot wrapper.
 */
#include "support/siphash.h"

namespace tamsel::siphash {
namespace {

// b is only ever 13, 16, 17, 21 or 32 here, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Holds references, so round() changes whichever four words it was bound to: the hasher's own in
// compress, the local copies in finish.
struct State {
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

}  // namespace

// Mixes the key's halves with four fixed constants: k0 into v0 and v2, k1 into v1 and v3.
Hasher::Hasher(Key key, Rounds rounds)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL),
      rounds_(rounds) {}

void Hasher::compress(std::uint64_t block) {
  State s{v0_, v1_, v2_, v3_};
  s.v3 ^= block;
  for (int i = 0; i < rounds_.compression; ++i) s.round();
  s.v0 ^= block;
}

void Hasher::write_byte(std::uint8_t byte) {
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void Hasher::write(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  // Top up a partial block byte by byte, then take whole blocks directly.
  while (i < n && tail_len_ != 0) write_byte(static_cast<std::uint8_t>(bytes[i++]));
  while (n - i >= 8) {
    std::uint64_t block = 0;
    for (int b = 0; b < 8; ++b)
      block |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[i + b])) << (8 * b);
    compress(block);
    length_ += 8;
    i += 8;
  }
  while (i < n) write_byte(static_cast<std::uint8_t>(bytes[i++]));
}

void Hasher::write_u64_le(std::uint64_t value) {
  for (int b = 0; b < 8; ++b) write_byte(static_cast<std::uint8_t>(value >> (8 * b)));
}

std::uint64_t Hasher::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State s{v0, v1, v2, v3};
  // The last block puts the low byte of the length above the pending bytes: three bytes written
  // give tail bytes 0 to 2 and 3 << 56.
  const std::uint64_t last = tail_ | (length_ << 56);
  s.v3 ^= last;
  for (int i = 0; i < rounds_.compression; ++i) s.round();
  s.v0 ^= last;
  // Marks the start of finalization, so it differs from a compression round.
  s.v2 ^= 0xff;
  for (int i = 0; i < rounds_.finalization; ++i) s.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t hash(std::string_view bytes, Key key, Rounds rounds) {
  Hasher hasher(key, rounds);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace tamsel::siphash
