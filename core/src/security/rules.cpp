#include "security/rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "support/siphash.h"
#include "support/text.h"

namespace tamsel::security {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::size_t kContextBytes = 28;

using Detection = DetectedSecrets::Detection;
using Mask = DetectedSecrets::Mask;

// ---------------------------------------------------------------------------
// Character classes

enum CharClass : std::uint8_t {
  kBoundary = 1,    // may stand right before a secret
  kTerminator = 2,  // ends a token
  kTrim = 4,        // stripped around a value before the placeholder test
  kToken = 8,       // part of a JSON Web Token run
  kBase64 = 16,     // may appear in a PEM body (with its header lines)
};

constexpr std::array<std::uint8_t, 128> make_ascii_classes() {
  std::array<std::uint8_t, 128> t{};
  for (char c : std::string_view("\t\n\v\f\r "))
    t[static_cast<unsigned char>(c)] |= kBoundary | kTerminator | kTrim;
  for (char c : std::string_view("\"'(/:<=[\\`{")) t[static_cast<unsigned char>(c)] |= kBoundary;
  for (char c : std::string_view("\"'(),;<>[]`{|}"))
    t[static_cast<unsigned char>(c)] |= kTerminator;
  for (char c : std::string_view("\"'()<>[]`{}")) t[static_cast<unsigned char>(c)] |= kTrim;
  for (int c = 0; c < 128; ++c) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-' || c == '.' || c == '_') t[c] |= kToken;
    if (alnum) t[c] |= kBase64;
  }
  // Base64 padding and alphabet, white space between lines, the header lines of
  // encrypted keys ("Proc-Type: 4,ENCRYPTED") and escaped line breaks ("\n").
  for (char c : std::string_view("+/=-:,\\\t\n\v\f\r "))
    t[static_cast<unsigned char>(c)] |= kBase64;
  return t;
}

constexpr auto kAsciiClasses = make_ascii_classes();

bool has_class(char32_t cp, CharClass cls) {
  if (cp < 128) return (kAsciiClasses[cp] & cls) != 0;
  // Beyond ASCII only white space belongs to a class, and it belongs to the
  // same ones as ASCII white space.
  return (cls & (kBoundary | kTerminator | kTrim | kBase64)) != 0 &&
         text::is_unicode_whitespace(cp);
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start of the character that ends at `pos` (at most three bytes back).
std::size_t char_start_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(text[start])) --start;
  return start;
}

// Walks forward while characters belong to `cls`; returns the first position
// that does not (or the text length).
std::size_t skip_class(std::string_view text, std::size_t pos, CharClass cls) {
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 128) {
      if ((kAsciiClasses[c] & cls) == 0) return pos;
      ++pos;
      continue;
    }
    const auto d = text::decode_utf8_at(text, pos);
    if (!has_class(d.code_point, cls)) return pos;
    pos += d.length;
  }
  return pos;
}

// Walks back while the characters before `pos` belong to `cls`, not below `floor`.
std::size_t skip_class_back(std::string_view text, std::size_t pos, std::size_t floor,
                            CharClass cls) {
  while (pos > floor) {
    const std::size_t start = std::max(char_start_before(text, pos), floor);
    const auto d = text::decode_utf8_at(text, start);
    if (start + d.length != pos || !has_class(d.code_point, cls)) return pos;
    pos = start;
  }
  return pos;
}

std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return kNone;
  const void* hit = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : kNone;
}

// Remembers the last search of one literal so that repeated searches from
// positions that only move forward cost one pass over the text in total.
class ForwardFinder {
 public:
  explicit ForwardFinder(std::string_view needle) : needle_(needle) {}
  std::size_t find(std::string_view text, std::size_t from) {
    if (searched_ && from >= from_ && (found_ == kNone || found_ >= from)) return found_;
    searched_ = true;
    from_ = from;
    found_ = find_from(text, needle_, from);
    return found_;
  }

 private:
  std::string_view needle_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = kNone;
};

// ---------------------------------------------------------------------------
// Placeholders

constexpr std::string_view kPlaceholderWords[] = {"redacted", "placeholder", "example", "your_",
                                                  "your-",    "dummy",       "sample",  "xxxxx"};
constexpr std::string_view kPlaceholderValues[] = {"password", "secret", "token"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_lowercase(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  return true;
}

// The placeholder test for values that run from `v` to the end of their line
// (environment variables and database URLs). Many matches may share one long
// line; the line's trimmed end and the last place of each placeholder word are
// found once per line, so each further value on it is decided in constant time
// with the same result as the plain test.
class LineValueTest {
 public:
  std::size_t line_end(std::string_view text, std::size_t v) {
    if (line_end_ == kNone || v > line_end_) {
      const void* nl = std::memchr(text.data() + v, '\n', text.size() - v);
      line_end_ =
          nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
      line_from_ = kNone;
    }
    return line_end_;
  }

  // [v, line_end) is the value; `line_end` comes from `line_end(text, v)`.
  bool is_placeholder(std::string_view text, std::size_t v, std::size_t line_end) {
    // Callers pass values that start at a token, never at a trim character;
    // should one do, the plain test decides.
    if (v >= line_end || has_class(text::decode_utf8_at(text, v).code_point, kTrim))
      return looks_redacted_or_placeholder(text.substr(v, line_end - v));
    if (line_from_ == kNone || v < line_from_) index_line(text, v, line_end);
    // The first character is no trim character, so trimming leaves [v, trimmed_end_).
    const std::string_view value = text.substr(v, trimmed_end_ - v);
    if (value.front() == '$') return true;
    for (auto word : kPlaceholderValues)
      if (equals_lowercase(value, word)) return true;
    for (std::size_t w = 0; w < std::size(kPlaceholderWords); ++w)
      if (last_word_start_[w] != kNone && last_word_start_[w] >= v) return true;
    return false;
  }

 private:
  void index_line(std::string_view text, std::size_t from, std::size_t line_end) {
    line_from_ = from;
    trimmed_end_ = skip_class_back(text, line_end, from, kTrim);
    last_word_start_.fill(kNone);
    for (std::size_t i = from; i < trimmed_end_; ++i) {
      for (std::size_t w = 0; w < std::size(kPlaceholderWords); ++w) {
        const auto word = kPlaceholderWords[w];
        if (trimmed_end_ - i >= word.size() && ascii_lower(text[i]) == word[0] &&
            equals_lowercase(text.substr(i, word.size()), word))
          last_word_start_[w] = i;
      }
    }
  }

  std::size_t line_end_ = kNone;
  std::size_t line_from_ = kNone;
  std::size_t trimmed_end_ = 0;
  std::array<std::size_t, std::size(kPlaceholderWords)> last_word_start_{};
};

// ---------------------------------------------------------------------------
// Excerpts

// Copies `text` with every run of white space made one space and none at the ends.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (auto piece : text::split_whitespace(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

void append_redaction(std::string& out, std::string_view label) {
  out.append("[redacted ");
  out.append(label);
  out.push_back(']');
}

// Appends [from, to) with every part covered by a mask replaced by its label.
void append_masked(std::string& out, std::string_view text, std::size_t from, std::size_t to,
                   const std::vector<Mask>& masks) {
  // Masks are disjoint and ascending, so their ends ascend too.
  auto it = std::upper_bound(masks.begin(), masks.end(), from,
                             [](std::size_t pos, const Mask& m) { return pos < m.end; });
  std::size_t pos = from;
  for (; it != masks.end() && it->start < to; ++it) {
    if (it->start > pos) out.append(text.substr(pos, it->start - pos));
    append_redaction(out, it->redaction_label);
    pos = std::min(it->end, to);
  }
  if (pos < to) out.append(text.substr(pos, to - pos));
}

std::string make_excerpt(std::string_view text, std::size_t start, std::size_t end,
                         std::string_view label, const std::vector<Mask>& masks) {
  std::size_t context_start = start < kContextBytes ? 0 : start - kContextBytes;
  for (int i = 0; i < 3 && context_start > 0 && is_continuation(text[context_start]); ++i)
    --context_start;
  std::size_t context_end = std::min(end + kContextBytes, text.size());
  for (int i = 0; i < 3 && context_end < text.size() && is_continuation(text[context_end]); ++i)
    ++context_end;

  std::string joined;
  append_masked(joined, text, context_start, start, masks);
  append_redaction(joined, label);
  append_masked(joined, text, end, context_end, masks);
  return collapse_whitespace(joined);
}

// ---------------------------------------------------------------------------
// Rules

bool is_token_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 128 && (kAsciiClasses[b] & kToken) != 0;
}

// A JSON Web Token: three dot-separated parts of at least 8 bytes, 36 bytes
// or more, starting with "eyJ" (the encoded opening of its JSON header).
bool is_jwt_run(std::string_view text, std::size_t s, std::size_t e) {
  constexpr std::size_t kMinLength = 36;
  constexpr std::size_t kMinPart = 8;
  const auto run = text.substr(s, e - s);
  if (run.size() < kMinLength || !run.starts_with("eyJ")) return false;
  std::size_t parts = 0;
  std::size_t part_start = 0;
  for (std::size_t j = 0; j <= run.size(); ++j) {
    if (j < run.size() && run[j] != '.') continue;
    if (++parts > 3 || j - part_start < kMinPart) return false;
    part_start = j + 1;
  }
  return parts == 3 && is_secret_prefix_boundary(text, s) && !looks_redacted_or_placeholder(run);
}

// ---------------------------------------------------------------------------
// Literals every rule starts from

constexpr std::string_view kPemBegin = "-----BEGIN ";

struct VendorRow {
  std::string_view prefix;
  std::size_t min_length;
};
constexpr VendorRow kVendorRows[] = {
    {"sk-", 24},      {"sk-proj-", 32}, {"sk-svcacct-", 32}, {"sk-ant-", 32},
    {"ghp_", 24},     {"gho_", 24},     {"github_pat_", 32}, {"sk_live_", 24},
    {"rk_live_", 24}, {"xoxb-", 24},    {"xoxp-", 24},       {"AIza", 28},
};

constexpr std::string_view kEnvironmentNames[] = {
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GITHUB_TOKEN",
    "GITHUB_PAT",
    "DATABASE_URL",
    "CURSOR_API_KEY",
    "FACTORY_API_KEY",
    "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY",
    "GOOGLE_API_KEY",
    "GEMINI_API_KEY",
    "SLACK_BOT_TOKEN",
    "SLACK_WEBHOOK_URL",
    "STRIPE_SECRET_KEY",
    "SUPABASE_SERVICE_ROLE_KEY",
    "VERCEL_TOKEN",
    "CLOUDFLARE_API_TOKEN",
    "HF_TOKEN",
    "OPENROUTER_API_KEY",
    "DEEPSEEK_API_KEY",
    "GROQ_API_KEY",
    "XAI_API_KEY",
    "NPM_TOKEN",
    "PINECONE_API_KEY",
};
constexpr char kEnvironmentSeparators[] = {'=', ':'};

// Matched in any letter case.
constexpr std::string_view kBearerHeader = "authorization: bearer ";

constexpr std::string_view kDatabaseSchemes[] = {"postgres://", "postgresql://", "mysql://",
                                                 "mongodb://", "mongodb+srv://"};

constexpr std::string_view kCloudKeyPrefixes[] = {"AKIA", "ASIA"};

constexpr std::string_view kWebhookPrefixes[] = {"https://hooks.slack.com/services/",
                                                 "https://discord.com/api/webhooks/",
                                                 "https://discordapp.com/api/webhooks/"};

// Every JSON Web Token starts with the encoded opening of its header.
constexpr std::string_view kJwtStart = "eyJ";

// ---------------------------------------------------------------------------
// Prefilter
//
// Each rule walks the text from one literal's occurrences; a literal the text
// does not hold yields nothing. Most texts hold none of them, so one pass
// that finds which literals occur spares the dozens of searches (and the
// lowercased copy, and the token walk) that would find nothing.

// Literal numbers, in the order of the tables above.
constexpr std::size_t kPemLiteral = 0;
constexpr std::size_t kVendorLiterals = kPemLiteral + 1;
constexpr std::size_t kEnvironmentLiterals = kVendorLiterals + std::size(kVendorRows);
constexpr std::size_t kBearerLiteral =
    kEnvironmentLiterals + std::size(kEnvironmentNames) * std::size(kEnvironmentSeparators);
constexpr std::size_t kDatabaseLiterals = kBearerLiteral + 1;
constexpr std::size_t kCloudLiterals = kDatabaseLiterals + std::size(kDatabaseSchemes);
constexpr std::size_t kWebhookLiterals = kCloudLiterals + std::size(kCloudKeyPrefixes);
constexpr std::size_t kJwtLiteral = kWebhookLiterals + std::size(kWebhookPrefixes);
constexpr std::size_t kLiteralCount = kJwtLiteral + 1;

constexpr std::size_t environment_literal(std::size_t name, std::size_t separator) {
  return kEnvironmentLiterals + name * std::size(kEnvironmentSeparators) + separator;
}

// Which literals occur in a text.
class LiteralHits {
 public:
  bool has(std::size_t literal) const { return (bits_[literal / 64] >> (literal % 64)) & 1U; }
  void set(std::size_t literal) { bits_[literal / 64] |= std::uint64_t{1} << (literal % 64); }
  bool any() const {
    return std::any_of(bits_.begin(), bits_.end(), [](std::uint64_t b) { return b != 0; });
  }

 private:
  std::array<std::uint64_t, (kLiteralCount + 63) / 64> bits_{};
};

// How common a byte is in prose and code (higher: more common). A literal is
// looked for by its least common pair of adjacent bytes.
int byte_commonness(char c) {
  if ((c >= 'a' && c <= 'z') || c == ' ' || c == '\n') {
    return (c == 'j' || c == 'k' || c == 'q' || c == 'x' || c == 'z') ? 2 : 4;
  }
  if (c >= '0' && c <= '9') return 3;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c == '/' || c == '.' || c == ':' || c == '_' || c == '-' || c == '=' || c == '"') return 3;
  return 2;
}

class LiteralFinder {
 public:
  LiteralFinder() {
    add(kPemLiteral, kPemBegin, false);
    for (std::size_t i = 0; i < std::size(kVendorRows); ++i)
      add(kVendorLiterals + i, kVendorRows[i].prefix, false);
    for (std::size_t n = 0; n < std::size(kEnvironmentNames); ++n) {
      for (std::size_t s = 0; s < std::size(kEnvironmentSeparators); ++s) {
        std::string needle(kEnvironmentNames[n]);
        needle.push_back(kEnvironmentSeparators[s]);
        add(environment_literal(n, s), needle, false);
      }
    }
    add(kBearerLiteral, kBearerHeader, true);
    for (std::size_t i = 0; i < std::size(kDatabaseSchemes); ++i)
      add(kDatabaseLiterals + i, kDatabaseSchemes[i], false);
    for (std::size_t i = 0; i < std::size(kCloudKeyPrefixes); ++i)
      add(kCloudLiterals + i, kCloudKeyPrefixes[i], false);
    for (std::size_t i = 0; i < std::size(kWebhookPrefixes); ++i)
      add(kWebhookLiterals + i, kWebhookPrefixes[i], false);
    add(kJwtLiteral, kJwtStart, false);
  }

  LiteralHits find(std::string_view text) const {
    LiteralHits hits;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const unsigned key = (unsigned{bytes[i]} << 8) | bytes[i + 1];
      if (((pair_bits_[key / 64] >> (key % 64)) & 1U) == 0) continue;
      for (const auto& anchor : anchors_[key]) {
        const auto& literal = literals_[anchor.literal];
        if (hits.has(anchor.literal) || i < anchor.offset) continue;
        const std::size_t start = i - anchor.offset;
        if (n - start < literal.text.size()) continue;
        const auto at = text.substr(start, literal.text.size());
        if (literal.any_case ? text::equal_ignoring_ascii_case(at, literal.text)
                             : at == literal.text)
          hits.set(anchor.literal);
      }
    }
    return hits;
  }

 private:
  struct Literal {
    std::string text;  // lowercase when matched in any case
    bool any_case = false;
  };
  struct Anchor {
    std::size_t literal;
    std::size_t offset;  // of the pair within the literal
  };

  void add(std::size_t number, std::string_view text, bool any_case) {
    if (literals_.size() <= number) literals_.resize(number + 1);
    literals_[number] = Literal{std::string(text), any_case};
    std::size_t best = 0;
    for (std::size_t k = 1; k + 1 < text.size(); ++k)
      if (byte_commonness(text[k]) + byte_commonness(text[k + 1]) <
          byte_commonness(text[best]) + byte_commonness(text[best + 1]))
        best = k;
    const auto variants = [&](char c) {
      std::string out(1, c);
      if (any_case && c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
      return out;
    };
    for (char a : variants(text[best])) {
      for (char b : variants(text[best + 1])) {
        const unsigned key =
            (unsigned{static_cast<unsigned char>(a)} << 8) | static_cast<unsigned char>(b);
        pair_bits_[key / 64] |= std::uint64_t{1} << (key % 64);
        anchors_[key].push_back(Anchor{number, best});
      }
    }
  }

  std::vector<Literal> literals_;
  std::array<std::uint64_t, 65536 / 64> pair_bits_{};
  std::array<std::vector<Anchor>, 65536> anchors_{};
};

LiteralHits find_literals(std::string_view text) {
  static const LiteralFinder finder;
  return finder.find(text);
}

class RuleScan {
 public:
  explicit RuleScan(std::string_view text) : text_(text) {}

  std::vector<Detection> run() {
    if (text_.empty()) return {};
    hits_ = find_literals(text_);
    if (!hits_.any()) return {};
    private_key_blocks();
    vendor_api_keys();
    environment_variables();
    bearer_headers();
    database_urls();
    cloud_access_keys();
    webhooks();
    json_web_tokens();
    return std::move(found_);
  }

 private:
  void add(SecurityFindingKind kind, std::size_t start, std::size_t end, std::size_t secret_start,
           std::string_view label) {
    const auto severity =
        kind == SecurityFindingKind::JwtToken ? SecuritySeverity::Medium : SecuritySeverity::High;
    found_.push_back(Detection{kind, severity, start, end, secret_start, label});
  }

  // The end of a PEM body that has no end boundary: base64 lines, header lines
  // and white space, so that a cut-off key never shows in an excerpt.
  std::size_t unterminated_key_end(std::size_t header_end) const {
    const std::size_t stop = skip_class(text_, header_end, kBase64);
    // White space at the end belongs to the context, not to the key.
    const auto body = text::trim_end_whitespace(text_.substr(header_end, stop - header_end));
    return header_end + body.size();
  }

  void private_key_blocks() {
    if (!hits_.has(kPemLiteral)) return;
    constexpr std::string_view kKeyEnding = " PRIVATE KEY-----";
    constexpr std::string_view kEnd = "-----END ";
    ForwardFinder begin(kPemBegin), key_ending(kKeyEnding), end_marker(kEnd), dashes("-----");
    std::size_t p = 0;
    for (;;) {
      const std::size_t b = begin.find(text_, p);
      if (b == kNone) return;
      const std::size_t k = key_ending.find(text_, b);
      // Later begin markers would find no key ending either.
      if (k == kNone) return;
      const std::size_t h = k + kKeyEnding.size();
      std::size_t end = h;
      bool closed = false;
      const std::size_t e = end_marker.find(text_, b);
      if (e != kNone) {
        const std::size_t d = dashes.find(text_, e + kEnd.size());
        if (d != kNone) {
          end = std::max(d + 5, h);
          closed = e >= h;
        }
      }
      // Without an end boundary after the header the body would follow the
      // excerpt in clear: redact it as well.
      if (!closed) end = std::max(end, unterminated_key_end(h));
      add(SecurityFindingKind::PrivateKey, b, end, b, "private key");
      p = end;
    }
  }

  void vendor_api_keys() {
    for (std::size_t i = 0; i < std::size(kVendorRows); ++i) {
      if (!hits_.has(kVendorLiterals + i)) continue;
      const auto& row = kVendorRows[i];
      std::size_t p = 0;
      std::size_t m;
      while ((m = find_from(text_, row.prefix, p)) != kNone) {
        const std::size_t end = token_end(text_, m);
        if (end - m >= row.min_length && is_secret_prefix_boundary(text_, m) &&
            !looks_redacted_or_placeholder(text_.substr(m, end - m)))
          add(SecurityFindingKind::ApiKey, m, end, m, "API key");
        p = std::max(end, m + row.prefix.size());
      }
    }
  }

  void environment_variables() {
    std::string needle;
    for (std::size_t n = 0; n < std::size(kEnvironmentNames); ++n) {
      const auto name = kEnvironmentNames[n];
      const auto kind = name == "DATABASE_URL" ? SecurityFindingKind::DatabaseUrl
                                               : SecurityFindingKind::EnvironmentSecret;
      for (std::size_t s = 0; s < std::size(kEnvironmentSeparators); ++s) {
        if (!hits_.has(environment_literal(n, s))) continue;
        const char separator = kEnvironmentSeparators[s];
        needle.assign(name);
        needle.push_back(separator);
        LineValueTest line;
        std::size_t p = 0;
        std::size_t m;
        while ((m = find_from(text_, needle, p)) != kNone) {
          const std::size_t v = m + needle.size();
          const std::size_t end = token_end(text_, v);
          if (end > v && !line.is_placeholder(text_, v, line.line_end(text_, v)))
            add(kind, m, end, v, "secret");
          p = std::max(end, v);
        }
      }
    }
  }

  void bearer_headers() {
    if (!hits_.has(kBearerLiteral)) return;
    constexpr std::string_view kHeader = kBearerHeader;
    constexpr std::size_t kMinToken = 16;
    // The header name and scheme are matched in any letter case.
    const std::string lowered = text::ascii_lowercase(text_);
    std::size_t p = 0;
    std::size_t m;
    while ((m = find_from(lowered, kHeader, p)) != kNone) {
      const std::size_t v = m + kHeader.size();
      const std::size_t end = token_end(text_, v);
      if (end - v >= kMinToken && !looks_redacted_or_placeholder(text_.substr(v, end - v)))
        add(SecurityFindingKind::BearerToken, m, end, v, "bearer token");
      p = end;
    }
  }

  void database_urls() {
    for (std::size_t i = 0; i < std::size(kDatabaseSchemes); ++i) {
      if (!hits_.has(kDatabaseLiterals + i)) continue;
      const auto scheme = kDatabaseSchemes[i];
      LineValueTest line;
      std::size_t p = 0;
      std::size_t m;
      while ((m = find_from(text_, scheme, p)) != kNone) {
        const std::size_t end = token_end(text_, m);
        // Only a URL that carries credentials ("user:pass@host") counts.
        if (end > m && text_.substr(m, end - m).find('@') != kNone &&
            !line.is_placeholder(text_, m, line.line_end(text_, m)))
          add(SecurityFindingKind::DatabaseUrl, m, end, m, "database URL");
        p = std::max(end, m + scheme.size());
      }
    }
  }

  void cloud_access_keys() {
    constexpr std::size_t kKeyLength = 20;
    for (std::size_t i = 0; i < std::size(kCloudKeyPrefixes); ++i) {
      if (!hits_.has(kCloudLiterals + i)) continue;
      const auto prefix = kCloudKeyPrefixes[i];
      std::size_t p = 0;
      std::size_t m;
      while ((m = find_from(text_, prefix, p)) != kNone) {
        const std::size_t end = token_end(text_, m);
        if (end - m == kKeyLength && is_secret_prefix_boundary(text_, m)) {
          const auto key = text_.substr(m, kKeyLength);
          const bool upper_alnum = std::all_of(key.begin(), key.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          });
          if (upper_alnum && !looks_redacted_or_placeholder(key))
            add(SecurityFindingKind::CloudAccessKey, m, end, m, "cloud access key");
        }
        p = std::max(end, m + prefix.size());
      }
    }
  }

  void webhooks() {
    constexpr std::size_t kMinPathAfterPrefix = 13;
    for (std::size_t i = 0; i < std::size(kWebhookPrefixes); ++i) {
      if (!hits_.has(kWebhookLiterals + i)) continue;
      const auto prefix = kWebhookPrefixes[i];
      std::size_t p = 0;
      std::size_t m;
      while ((m = find_from(text_, prefix, p)) != kNone) {
        const std::size_t end = token_end(text_, m);
        if (end - m >= prefix.size() + kMinPathAfterPrefix &&
            !looks_redacted_or_placeholder(text_.substr(m, end - m)))
          add(SecurityFindingKind::WebhookUrl, m, end, m, "webhook URL");
        p = std::max(end, m + prefix.size());
      }
    }
  }

  void json_web_tokens() {
    if (!hits_.has(kJwtLiteral)) return;
    // Token characters are ASCII, so a byte walk never starts a run inside a
    // multi-byte character.
    const std::size_t n = text_.size();
    std::size_t i = 0;
    while (i < n) {
      if (!is_token_byte(text_[i])) {
        ++i;
        continue;
      }
      const std::size_t s = i;
      while (i < n && is_token_byte(text_[i])) ++i;
      if (is_jwt_run(text_, s, i)) add(SecurityFindingKind::JwtToken, s, i, s, "JWT");
    }
  }

 private:
  std::string_view text_;
  LiteralHits hits_;
  std::vector<Detection> found_;
};

// The secret values of all detections, merged into disjoint runs; a run takes
// the label of the detection that starts it.
std::vector<Mask> secret_masks(const std::vector<Detection>& detections) {
  std::vector<Mask> masks;
  masks.reserve(detections.size());
  for (const auto& d : detections)
    if (d.end > d.secret_start) masks.push_back(Mask{d.secret_start, d.end, d.redaction_label});
  std::stable_sort(masks.begin(), masks.end(),
                   [](const Mask& a, const Mask& b) { return a.start < b.start; });
  std::vector<Mask> merged;
  for (const auto& m : masks) {
    if (!merged.empty() && m.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, m.end);
    } else {
      merged.push_back(m);
    }
  }
  return merged;
}

}  // namespace

std::string_view as_str(SecurityFindingKind kind) {
  switch (kind) {
    case SecurityFindingKind::ApiKey:
      return "apiKey";
    case SecurityFindingKind::BearerToken:
      return "bearerToken";
    case SecurityFindingKind::PrivateKey:
      return "privateKey";
    case SecurityFindingKind::EnvironmentSecret:
      return "environmentSecret";
    case SecurityFindingKind::DatabaseUrl:
      return "databaseUrl";
    case SecurityFindingKind::CloudAccessKey:
      return "cloudAccessKey";
    case SecurityFindingKind::WebhookUrl:
      return "webhookUrl";
    case SecurityFindingKind::JwtToken:
      return "jwtToken";
  }
  return "apiKey";
}

std::string_view label(SecurityFindingKind kind) {
  switch (kind) {
    case SecurityFindingKind::ApiKey:
      return "API key";
    case SecurityFindingKind::BearerToken:
      return "Bearer token";
    case SecurityFindingKind::PrivateKey:
      return "Private key";
    case SecurityFindingKind::EnvironmentSecret:
      return "Environment secret";
    case SecurityFindingKind::DatabaseUrl:
      return "Database URL";
    case SecurityFindingKind::CloudAccessKey:
      return "Cloud access key";
    case SecurityFindingKind::WebhookUrl:
      return "Webhook URL";
    case SecurityFindingKind::JwtToken:
      return "JWT token";
  }
  return "API key";
}

std::string_view as_str(SecuritySeverity severity) {
  return severity == SecuritySeverity::Medium ? "medium" : "high";
}

bool is_secret_prefix_boundary(std::string_view text, std::size_t position) {
  if (position == 0) return true;
  const std::size_t start = char_start_before(text, position);
  const auto d = text::decode_utf8_at(text, start);
  return start + d.length == position && has_class(d.code_point, kBoundary);
}

std::size_t token_end(std::string_view text, std::size_t position) {
  while (position < text.size()) {
    const auto c = static_cast<unsigned char>(text[position]);
    if (c < 128) {
      if ((kAsciiClasses[c] & kTerminator) != 0) return position;
      ++position;
      continue;
    }
    const auto d = text::decode_utf8_at(text, position);
    if (text::is_unicode_whitespace(d.code_point)) return position;
    position += d.length;
  }
  return text.size();
}

bool looks_redacted_or_placeholder(std::string_view value) {
  const std::size_t front = skip_class(value, 0, kTrim);
  const std::size_t back = skip_class_back(value, value.size(), front, kTrim);
  const std::string lowered = text::ascii_lowercase(value.substr(front, back - front));
  if (lowered.empty() || lowered.front() == '$') return true;
  for (auto word : kPlaceholderWords)
    if (lowered.find(word) != std::string::npos) return true;
  for (auto word : kPlaceholderValues)
    if (lowered == word) return true;
  return false;
}

std::string redacted_excerpt(std::string_view text, std::size_t start, std::size_t end,
                             std::string_view label) {
  return make_excerpt(text, start, end, label, {});
}

void scan_jwt_candidate(std::string_view text, std::size_t start, std::size_t end,
                        std::vector<Candidate>& candidates) {
  if (is_jwt_run(text, start, end))
    candidates.push_back(Candidate{SecuritySeverity::Medium, SecurityFindingKind::JwtToken,
                                   redacted_excerpt(text, start, end, "JWT"),
                                   siphash::hash(text.substr(start, end - start))});
}

DetectedSecrets::DetectedSecrets(std::string_view text)
    : text_(text), detections_(RuleScan(text).run()), masks_(secret_masks(detections_)) {}

std::string DetectedSecrets::excerpt(std::size_t i) const {
  const auto& d = detections_[i];
  return make_excerpt(text_, d.start, d.end, d.redaction_label, masks_);
}

std::uint64_t DetectedSecrets::secret_digest(std::size_t i) const {
  const auto& d = detections_[i];
  return siphash::hash(text_.substr(d.start, d.end - d.start));
}

std::vector<Candidate> collect_candidates(std::string_view text) {
  const DetectedSecrets detected(text);
  std::vector<Candidate> out;
  out.reserve(detected.size());
  for (std::size_t i = 0; i < detected.size(); ++i)
    out.push_back(Candidate{detected.severity(i), detected.kind(i), detected.excerpt(i),
                            detected.secret_digest(i)});
  return out;
}

}  // namespace tamsel::security
