/*
 * Implements the xoshiro256** generator declared in the header and turns its 64-bit draws into
 * bounded integers, doubles and hex, alphanumeric or UUID text; every helper advances the one Rng
 * it is given, so the order of calls fixes the output.
 */
#include "corpus/rng.h"

namespace tamsel::bench {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kLowerAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kUpperAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

// Each state word is mix64 of the seed advanced one more step, so neighbouring seeds give
// unrelated states.
Rng::Rng(std::uint64_t seed) {
  std::uint64_t x = seed;
  for (auto& s : s_) {
    x += 0x9e3779b97f4a7c15ULL;
    s = mix64(x);
  }
}

std::uint64_t Rng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t Rng::below(std::uint64_t n) {
  // The high half of the 128-bit product of a draw and n lands in [0, n); a draw of 2^63 with n =
  // 10 gives 5.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
}

std::int64_t Rng::between(std::int64_t lo, std::int64_t hi) {
  if (hi <= lo) return lo;
  // The span is hi - lo + 1; lo = -2, hi = 3 gives below(6), so results run -2 through 3.
  return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
}

// The top 53 bits scaled by 2^-53 reach at most 1 - 2^-53, never 1.
double Rng::unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

void append_hex(Rng& rng, std::string& out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out.push_back(kHexDigits[rng.below(16)]);
}

void append_alnum(Rng& rng, std::string& out, std::size_t count, bool upper) {
  const char* set = upper ? kUpperAlnum : kLowerAlnum;
  for (std::size_t i = 0; i < count; ++i) out.push_back(set[rng.below(36)]);
}

void append_uuid(Rng& rng, std::string& out) {
  append_hex(rng, out, 8);
  out.push_back('-');
  append_hex(rng, out, 4);
  out += "-4";
  append_hex(rng, out, 3);
  out.push_back('-');
  // The variant digit is one of 8, 9, a or b.
  out.push_back(kHexDigits[8 + rng.below(4)]);
  append_hex(rng, out, 3);
  out.push_back('-');
  append_hex(rng, out, 12);
}

std::string uuid(Rng& rng) {
  std::string s;
  append_uuid(rng, s);
  return s;
}

}  // namespace tamsel::bench
