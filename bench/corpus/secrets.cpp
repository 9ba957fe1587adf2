#include "corpus/secrets.h"

#include "corpus/rng.h"

namespace tamsel::bench {

namespace {

// Vendor prefixes, assembled from pieces so that no source line looks like
// a live key to a repository scanner.
const char* const kVendorPrefixes[] = {
    "sk-", "sk-proj-", "sk-svcacct-", "sk-ant-", "ghp_", "gho_",
    "github_pat_", "sk_live_", "rk_live_", "xoxb-", "xoxp-", "AIza",
};

const char* const kEnvNames[] = {
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN", "DATABASE_URL",
    "STRIPE_SECRET_KEY", "HF_TOKEN", "NPM_TOKEN", "VERCEL_TOKEN",
};

std::string body(Rng& rng, std::size_t count, bool upper) {
  std::string s;
  append_alnum(rng, s, count, upper);
  return s;
}

}  // namespace

std::string fake_secret_snippet(SecretRule rule, std::uint64_t n) {
  Rng rng(derive_seed(0x5ec7e75, static_cast<std::uint64_t>(rule), n));
  std::string out;
  switch (rule) {
    case SecretRule::PrivateKey: {
      out += "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAtamselFAKEkey";
      for (int line = 0; line < 6; ++line) {
        out += body(rng, 64, line % 2 == 0);
        out.push_back('\n');
      }
      out += "-----END RSA PRIVATE KEY-----";
      break;
    }
    case SecretRule::ApiKey: {
      const char* prefix = kVendorPrefixes[n % std::size(kVendorPrefixes)];
      out += "api_key = \"";
      out += prefix;
      out += "tamselFAKE";
      out += body(rng, 30, false);
      out += "\"";
      break;
    }
    case SecretRule::EnvironmentVariable: {
      out += kEnvNames[n % std::size(kEnvNames)];
      out += "=tamsel-fake-";
      out += body(rng, 28, false);
      break;
    }
    case SecretRule::BearerHeader:
      out += "curl -H \"Authorization: Bearer tamselfake";
      out += body(rng, 32, false);
      out += "\" https://api.internal.test/v1/sessions";
      break;
    case SecretRule::DatabaseUrl:
      out += "postgres://bench_user:tamselfake";
      out += body(rng, 12, false);
      out += "@db.internal.test:5432/harbor";
      break;
    case SecretRule::CloudAccessKey:
      // 20 characters: the four-letter prefix and sixteen capitals or digits.
      out += "aws_access_key_id = AKIATAMSELFAKE";
      out += body(rng, 6, true);
      break;
    case SecretRule::Webhook:
      if (n % 2 == 0) {
        out += "https://hooks.slack.com/services/TFAKE0000/BFAKE0000/tamselfake";
      } else {
        out += "https://discord.com/api/webhooks/1234567890/tamselfake";
      }
      out += body(rng, 20, false);
      break;
    case SecretRule::JsonWebToken:
      out += "token: eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJ0YW1zZWwtZmFrZSJ9.";
      out += body(rng, 24, false);
      break;
  }
  return out;
}

}  // namespace tamsel::bench
