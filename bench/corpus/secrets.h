#pragma once

// Fake credentials, one shape per rule of the secret scanner, so that a scan
// over the corpus has something of every kind to find. Each value is plainly
// fake (it spells TAMSEL and FAKE) yet avoids the words the scanner treats
// as placeholders, so it is still reported.

#include <cstdint>
#include <string>

namespace tamsel::bench {

enum class SecretRule : std::uint8_t {
  PrivateKey,
  ApiKey,
  EnvironmentVariable,
  BearerHeader,
  DatabaseUrl,
  CloudAccessKey,
  Webhook,
  JsonWebToken,
};

inline constexpr int kSecretRuleCount = 8;

// The `n`-th fake secret of `rule`, with a little surrounding text as a
// person would paste it (an assignment, a header line, a PEM block).
std::string fake_secret_snippet(SecretRule rule, std::uint64_t n);

}  // namespace tamsel::bench
