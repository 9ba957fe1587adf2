#include "support/siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsel {
namespace {

// The reference key 00 01 .. 0f and message 00 01 .. (n-1) of the published
// SipHash test vectors.
constexpr siphash::Key kReferenceKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

std::string counting_message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

struct Vector {
  std::size_t length;
  std::uint64_t digest;
};

// From the SipHash authors' 64-bit vectors: every tail length, one and two
// whole blocks, and the longest message.
TEST(SipHash, TwoFourMatchesPublishedVectors) {
  const Vector vectors[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL},  {4, 0xcf2794e0277187b7ULL},  {5, 0x18765564cd99a68dULL},
      {6, 0xcbc9466e58fee3ceULL},  {7, 0xab0200f58b01d137ULL},  {8, 0x93f5f5799a932462ULL},
      {9, 0x9e0082df0ba9e4b0ULL},  {10, 0x7a5dbbc594ddb9f3ULL}, {11, 0xf4b32f46226bada7ULL},
      {12, 0x751e8fbc860ee5fbULL}, {13, 0x14ea5627c0843d90ULL}, {14, 0xf723ca908e7af2eeULL},
      {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL}, {63, 0x958a324ceb064572ULL},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(siphash::hash(counting_message(v.length), kReferenceKey, siphash::kSipHash24),
              v.digest)
        << "length " << v.length;
}

// No vectors are published for 1-3; these were computed with two independent
// implementations (OpenSSL's SIPHASH MAC with c-rounds 1 and d-rounds 3, and
// the string hash of CPython 3.11 with its hash seed set to 0, which is
// SipHash-1-3 under the zero key).
TEST(SipHash, OneThreeMatchesIndependentImplementations) {
  const Vector reference_key[] = {
      {0, 0xabac0158050fc4dcULL},  {1, 0xc9f49bf37d57ca93ULL},  {7, 0xd3927d989bb11140ULL},
      {8, 0x369095118d299a8eULL},  {9, 0x25a48eb36c063de4ULL},  {15, 0xd320d86d2a519956ULL},
      {16, 0xcc4fdd1a7d908b66ULL}, {63, 0x9d199062b7bbb3a8ULL},
  };
  for (const auto& v : reference_key)
    EXPECT_EQ(siphash::hash(counting_message(v.length), kReferenceKey, siphash::kSipHash13),
              v.digest)
        << "length " << v.length;

  const Vector zero_key[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
      {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},
      {16, 0x8972188433a5c5b7ULL}, {63, 0x385d3e39e5f37359ULL},
  };
  for (const auto& v : zero_key)
    EXPECT_EQ(siphash::hash(counting_message(v.length)), v.digest) << "length " << v.length;
}

TEST(SipHash, AnySplitOfTheInputGivesTheSameDigest) {
  const std::string message = counting_message(63);
  const std::uint64_t whole = siphash::hash(message);
  for (std::size_t first = 0; first <= message.size(); ++first) {
    for (std::size_t second = first; second <= message.size(); second += 5) {
      siphash::Hasher h;
      h.write(std::string_view(message).substr(0, first));
      h.write(std::string_view(message).substr(first, second - first));
      for (std::size_t i = second; i < message.size(); ++i)
        h.write_byte(static_cast<std::uint8_t>(message[i]));
      ASSERT_EQ(h.finish(), whole) << "split at " << first << " and " << second;
    }
  }
}

TEST(SipHash, U64IsWrittenLeastSignificantByteFirst) {
  siphash::Hasher h;
  h.write("a");
  h.write_u64_le(0x0807060504030201ULL);
  EXPECT_EQ(h.finish(), siphash::hash(std::string_view("a\x01\x02\x03\x04\x05\x06\x07\x08", 9)));
}

TEST(SipHash, FinishLeavesTheHasherUsable) {
  siphash::Hasher h;
  h.write("abc");
  EXPECT_EQ(h.finish(), siphash::hash("abc"));
  h.write("defghijk");
  EXPECT_EQ(h.finish(), siphash::hash("abcdefghijk"));
}

}  // namespace
}  // namespace tamsel
