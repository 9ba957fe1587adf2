#pragma once

// Deterministic randomness for the corpus generator. Every session draws from
// its own stream, derived from the corpus seed and the session's place, so a
// session's bytes never depend on how many draws an earlier one made.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamsel::bench {

// SplitMix64's finaliser: spreads nearby inputs over the whole 64-bit range.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Seed of an independent stream for (seed, a, b).
constexpr std::uint64_t derive_seed(std::uint64_t seed, std::uint64_t a, std::uint64_t b = 0) {
  return mix64(mix64(mix64(seed) ^ a) ^ (b * 0x2545f4914f6cdd1dULL));
}

// xoshiro256**: fast, and its output is fixed by its seed on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [0, n); n must be above 0.
  std::uint64_t below(std::uint64_t n);
  // Uniform in [lo, hi], both included.
  std::int64_t between(std::int64_t lo, std::int64_t hi);
  // Uniform in [0, 1).
  double unit();
  bool chance(double p) { return unit() < p; }

  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  std::uint64_t s_[4];
};

// Lower-case hexadecimal digits, `count` of them.
void append_hex(Rng& rng, std::string& out, std::size_t count);
// Letters and digits of one case set ("A-Z0-9" when upper, else "a-z0-9").
void append_alnum(Rng& rng, std::string& out, std::size_t count, bool upper);
// A version-4 UUID text (8-4-4-4-12 lower-case hex).
void append_uuid(Rng& rng, std::string& out);
std::string uuid(Rng& rng);

}  // namespace tamsel::bench
