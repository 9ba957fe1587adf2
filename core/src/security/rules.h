#pragma once

// Detection of credentials in one message text: eight rule families
// (private-key blocks, vendor API keys, credential environment variables,
// bearer headers, database URLs, cloud access key ids, chat webhooks, JSON Web
// Tokens), each a literal search plus character-class walks, linear in the
// text. What leaves this module is a redacted excerpt: the secret never does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::security {

enum class SecurityFindingKind : std::uint8_t {
  ApiKey = 0,
  BearerToken = 1,
  PrivateKey = 2,
  EnvironmentSecret = 3,
  DatabaseUrl = 4,
  CloudAccessKey = 5,
  WebhookUrl = 6,
  JwtToken = 7,
};

enum class SecuritySeverity : std::uint8_t { High = 0, Medium = 1 };

// JSON name of a kind ("apiKey", ...).
std::string_view as_str(SecurityFindingKind kind);
// Display label of a kind ("API key", ...).
std::string_view label(SecurityFindingKind kind);
// "high" or "medium".
std::string_view as_str(SecuritySeverity severity);

// One detection, already reduced to its redacted excerpt.
struct Candidate {
  SecuritySeverity severity = SecuritySeverity::High;
  SecurityFindingKind kind = SecurityFindingKind::ApiKey;
  std::string excerpt;
  // A digest of the secret itself, never the secret: two different tokens
  // whose redacted excerpts read the same are still two detections.
  std::uint64_t secret_digest = 0;

  bool operator==(const Candidate&) const = default;
};

// Every detection of one text: family by family (private keys first, JSON Web
// Tokens last), then prefix by prefix, then by position.
// Excerpts are built on demand, so a caller that keeps only a few pays only
// for those. Each excerpt also masks the secrets of the other detections that
// fall inside its context.
class DetectedSecrets {
 public:
  explicit DetectedSecrets(std::string_view text);

  std::size_t size() const { return detections_.size(); }
  SecurityFindingKind kind(std::size_t i) const { return detections_[i].kind; }
  SecuritySeverity severity(std::size_t i) const { return detections_[i].severity; }
  std::string excerpt(std::size_t i) const;
  std::uint64_t secret_digest(std::size_t i) const;

  struct Detection {
    SecurityFindingKind kind;
    SecuritySeverity severity;
    std::size_t start;  // redacted span [start, end)
    std::size_t end;
    std::size_t secret_start;  // where the secret value itself begins within the span
    std::string_view redaction_label;
  };
  // A run of secret text hidden in every excerpt's context.
  struct Mask {
    std::size_t start;
    std::size_t end;
    std::string_view redaction_label;
  };

 private:
  std::string_view text_;
  std::vector<Detection> detections_;
  std::vector<Mask> masks_;  // disjoint, ascending
};

// All candidates of one text (every excerpt built).
std::vector<Candidate> collect_candidates(std::string_view text);

// True at position 0, or when the character ending at `position` may precede
// a secret (white space or one of " ' ( / : < = [ \ ` {).
bool is_secret_prefix_boundary(std::string_view text, std::size_t position);

// First token terminator at or after `position` (white space or one of
// " ' ( ) , ; < > [ ] ` { | }); the text length when there is none.
std::size_t token_end(std::string_view text, std::size_t position);

// True for values such as "<your-key>", "$TOKEN", "sk-example...", "xxxxx".
bool looks_redacted_or_placeholder(std::string_view value);

// The excerpt of [start, end): up to 28 bytes of context each side, the span
// replaced by "[redacted <label>]", white space collapsed to single spaces.
std::string redacted_excerpt(std::string_view text, std::size_t start, std::size_t end,
                             std::string_view label);

// Appends a JSON Web Token candidate when the token-character run
// [start, end) is one.
void scan_jwt_candidate(std::string_view text, std::size_t start, std::size_t end,
                        std::vector<Candidate>& candidates);

}  // namespace tamsel::security
