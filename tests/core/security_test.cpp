#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/rules.h"
#include "security/scanner.h"

namespace tamsel {
namespace {
namespace security_test {

using security::SecurityFindingKind;
using security::SecuritySeverity;

// Made-up key material of any length: mixed case and digits, no placeholder words.
std::string filler(std::size_t n) {
  static constexpr std::string_view kChars = "Q7wErT9yU2iOp4AsDf6GhJk8LzC1vBnM3";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kChars[i % kChars.size()]);
  return out;
}

std::string upper_filler(std::size_t n) {
  std::string out = filler(n);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

const std::string kJwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + filler(43);

struct RuleCase {
  std::string name;
  std::string text;
  std::vector<std::string> excerpts;  // of the rule's kind, in order
  std::string secret = {};            // must appear in no excerpt
};

std::vector<std::string> excerpts_of(std::string_view text, SecurityFindingKind kind) {
  std::vector<std::string> out;
  for (const auto& c : security::collect_candidates(text))
    if (c.kind == kind) out.push_back(c.excerpt);
  return out;
}

void check_rule(SecurityFindingKind kind, const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(excerpts_of(c.text, kind), c.excerpts) << c.name;
    if (c.secret.empty()) continue;
    for (const auto& candidate : security::collect_candidates(c.text))
      EXPECT_EQ(candidate.excerpt.find(c.secret), std::string::npos)
          << c.name << ": " << candidate.excerpt;
  }
}

TEST(SecretRules, PrivateKeyBlocks) {
  const std::string body = filler(40) + "\n" + filler(30) + "==";
  check_rule(
      SecurityFindingKind::PrivateKey,
      {
          {"whole block from begin marker to closing dashes",
           "key:\n-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----\nok",
           {"key: [redacted private key] ok"},
           filler(30)},
          {"label of the private-key words alone",
           "-----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PRIVATE KEY-----",
           {"[redacted private key]"},
           filler(30)},
          {"unterminated block is redacted through its body",
           "cat id_ed25519\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + body + "\n(output truncated)",
           {"cat id_ed25519 [redacted private key] (output truncated)"},
           filler(30)},
          {"unterminated encrypted block with header lines",
           "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,"
           "0A1B2C3D\n\n" +
               body + "\n... [cut]",
           {"[redacted private key] ... [cut]"},
           filler(30)},
          {"unterminated block with escaped line breaks inside a JSON string",
           "{\"k\":\"-----BEGIN EC PRIVATE KEY-----\\n" + filler(50) + "\\n" + filler(20) + "\"}",
           {"{\"k\":\"[redacted private key]\"}"},
           filler(20)},
          {"two blocks",
           "-----BEGIN PRIVATE KEY-----\nA\n-----END PRIVATE KEY----- and "
           "-----BEGIN DSA PRIVATE KEY-----\nB\n-----END DSA PRIVATE KEY-----",
           {"[redacted private key] and [redacted private key]",
            "[redacted private key] and [redacted private key]"}},
          {"public key is no private key",
           "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----",
           {}},
          {"certificate", "-----BEGIN CERTIFICATE-----\n" + body, {}},
      });
}

TEST(SecretRules, VendorApiKeysEveryPrefixAtItsMinimumLength) {
  struct Row {
    std::string prefix;
    std::size_t min_length;
    std::size_t candidates;  // the OpenAI sub-prefixes also match the general one
  };
  const Row rows[] = {
      {"sk-", 24, 1},      {"sk-proj-", 32, 2}, {"sk-svcacct-", 32, 2}, {"sk-ant-", 32, 2},
      {"ghp_", 24, 1},     {"gho_", 24, 1},     {"github_pat_", 32, 1}, {"sk_live_", 24, 1},
      {"rk_live_", 24, 1}, {"xoxb-", 24, 1},    {"xoxp-", 24, 1},       {"AIza", 28, 1},
  };
  for (const auto& row : rows) {
    const std::string key = row.prefix + filler(row.min_length - row.prefix.size());
    const auto hits = excerpts_of("key=" + key + " end", SecurityFindingKind::ApiKey);
    EXPECT_EQ(hits, std::vector<std::string>(row.candidates, "key=[redacted API key] end"))
        << row.prefix;
    // One character short: no row of this prefix accepts it.
    const std::string short_key = key.substr(0, key.size() - 1);
    const std::size_t general = row.prefix.starts_with("sk-") && short_key.size() >= 24 ? 1 : 0;
    EXPECT_EQ(excerpts_of("key=" + short_key, SecurityFindingKind::ApiKey).size(), general)
        << row.prefix;
  }
}

TEST(SecretRules, VendorApiKeyBoundariesAndPlaceholders) {
  const std::string key = "ghp_" + filler(32);
  std::vector<RuleCase> cases;
  for (std::string before : {"=", ":", "/", "\"", "(", "[", "{", "<"})
    cases.push_back(
        {"after " + before, "x" + before + key, {"x" + before + "[redacted API key]"}, key});
  for (std::string space : {" ", "\t", "\u3000"})
    cases.push_back({"after white space", "x" + space + key, {"x [redacted API key]"}, key});
  cases.push_back({"at the start", key + ";", {"[redacted API key];"}, key});
  cases.push_back({"inside a word", "x" + key, {}});
  cases.push_back({"after a full stop", "." + key, {}});
  cases.push_back({"example in any case", "ghp_" + filler(20) + "ExAmPlE", {}});
  cases.push_back({"xxxxx run", "ghp_XXXXX" + filler(20), {}});
  cases.push_back({"wrapped placeholder", "<ghp_your_token_goes_here_1234>", {}});
  check_rule(SecurityFindingKind::ApiKey, cases);

  // 40 characters of a project key: rows 1 and 2 give the same candidate;
  // 28 characters only reach row 1.
  EXPECT_EQ(excerpts_of("=sk-proj-" + filler(32), SecurityFindingKind::ApiKey).size(), 2u);
  EXPECT_EQ(excerpts_of("=sk-proj-" + filler(20), SecurityFindingKind::ApiKey).size(), 1u);
}

TEST(SecretRules, CredentialEnvironmentVariables) {
  const std::string value = filler(24);
  check_rule(
      SecurityFindingKind::EnvironmentSecret,
      {
          {"assignment",
           "export OPENAI_API_KEY=" + value + "\nnext",
           {"export [redacted secret] next"},
           value},
          {"colon form", "GITHUB_TOKEN:" + value, {"[redacted secret]"}, value},
          {"name ending a longer name", "MY_HF_TOKEN=" + value, {"MY_[redacted secret]"}, value},
          {"placeholder on the next line does not count",
           "NPM_TOKEN=" + value + "\n# example",
           {"[redacted secret] # example"},
           value},
          {"tokens is no placeholder", "HF_TOKEN=tokens", {"[redacted secret]"}},
          {"quoted value", "OPENAI_API_KEY=\"" + value + "\"", {}},
          {"space after the separator", "OPENAI_API_KEY= " + value, {}},
          {"space before the separator", "OPENAI_API_KEY =" + value, {}},
          {"lower-case name", "openai_api_key=" + value, {}},
          {"reference to a variable", "HF_TOKEN=$HF_TOKEN", {}},
          {"placeholder word", "OPENAI_API_KEY=your_key_here", {}},
          {"bare word secret", "GROQ_API_KEY=Secret", {}},
          {"comment on the same line", "HF_TOKEN=" + value + " # dummy value", {}},
          // The value runs to the end of its line: what comes before it on
          // the line does not matter, what comes after does.
          {"placeholder word earlier on the line",
           "example: HF_TOKEN=" + value,
           {"example: [redacted secret]"},
           value},
          {"placeholder in a later assignment on the line",
           "HF_TOKEN=" + value + " HF_TOKEN=dummy",
           {}},
          {"earlier placeholder assignment on the line",
           "HF_TOKEN=dummy HF_TOKEN=" + value,
           {"HF_TOKEN=dummy [redacted secret]"},
           value},
          {"bare word after trimming the line end", "HF_TOKEN=token)", {}},
      });

  // DATABASE_URL gives a database URL from both rules, with different excerpts.
  EXPECT_EQ(
      excerpts_of("DATABASE_URL=postgres://app:" + value + "@db/app",
                  SecurityFindingKind::DatabaseUrl),
      (std::vector<std::string>{"[redacted secret]", "DATABASE_URL=[redacted database URL]"}));
  // A quoted key gives no variable, but the key itself still counts.
  EXPECT_EQ(excerpts_of("OPENAI_API_KEY=\"sk-" + value + "\"", SecurityFindingKind::ApiKey),
            (std::vector<std::string>{"OPENAI_API_KEY=\"[redacted API key]\""}));
}

TEST(SecretRules, BearerAuthorizationHeaders) {
  const std::string token = filler(16);
  check_rule(
      SecurityFindingKind::BearerToken,
      {
          {"as clients write it",
           "curl -H 'Authorization: Bearer " + token + "' https://api",
           {"curl -H '[redacted bearer token]' https://api"},
           token},
          {"any letter case", "AUTHORIZATION: bearer " + token, {"[redacted bearer token]"}, token},
          {"15 characters", "Authorization: Bearer " + token.substr(1), {}},
          {"no space after the colon", "Authorization:Bearer " + token, {}},
          {"placeholder", "Authorization: Bearer YOUR_TOKEN_1234567890", {}},
          {"angle-bracket placeholder", "Authorization: Bearer <token-goes-here>", {}},
      });
}

TEST(SecretRules, DatabaseUrls) {
  const std::string password = filler(12);
  check_rule(SecurityFindingKind::DatabaseUrl,
             {
                 {"postgres with credentials",
                  "psql postgres://app:" + password + "@db:5432/app -c",
                  {"psql [redacted database URL] -c"},
                  password},
                 {"postgresql", "postgresql://a:" + password + "@h", {"[redacted database URL]"}},
                 {"mysql", "mysql://a:" + password + "@h", {"[redacted database URL]"}},
                 {"mongodb", "mongodb://a:" + password + "@h", {"[redacted database URL]"}},
                 {"mongodb+srv", "mongodb+srv://a:" + password + "@h", {"[redacted database URL]"}},
                 {"inside a longer word",
                  "xpostgres://a:" + password + "@h",
                  {"x[redacted database URL]"}},
                 {"no credentials", "postgres://db.local:5432/app", {}},
                 {"placeholder later on the line",
                  "postgres://a:" + password + "@h/app   # sample config",
                  {}},
                 {"upper-case scheme", "POSTGRES://a:" + password + "@h", {}},
             });
}

TEST(SecretRules, CloudAccessKeyIds) {
  const std::string id = "AKIA" + upper_filler(16);
  check_rule(
      SecurityFindingKind::CloudAccessKey,
      {
          {"at the start of a line", "x\n" + id + "\n", {"x [redacted cloud access key]"}, id},
          {"session key", "key=ASIA" + upper_filler(16), {"key=[redacted cloud access key]"}},
          {"19 characters", id.substr(0, 19), {}},
          {"21 characters", id + "A", {}},
          {"a lower-case letter", id.substr(0, 19) + "a", {}},
          {"inside a word", "X" + id, {}},
          {"documentation example", "AKIAIOSFODNN7EXAMPLE", {}},
      });
}

TEST(SecretRules, ChatWebhooks) {
  const std::string slack = "https://hooks.slack.com/services/";
  check_rule(
      SecurityFindingKind::WebhookUrl,
      {
          {"13 characters after the prefix",
           "post to " + slack + filler(13) + " now",
           {"post to [redacted webhook URL] now"},
           filler(13)},
          {"12 characters", slack + filler(12), {}},
          {"discord", "https://discord.com/api/webhooks/" + filler(20), {"[redacted webhook URL]"}},
          {"older discord host",
           "(https://discordapp.com/api/webhooks/" + filler(20) + ")",
           {"([redacted webhook URL])"}},
          {"placeholder", slack + "T000/B000/XXXXXXXXXXXXXXXX", {}},
      });
}

TEST(SecretRules, JsonWebTokens) {
  const auto parts = [](std::size_t a, std::size_t b, std::size_t c) {
    return "eyJ" + filler(a - 3) + "." + filler(b) + "." + filler(c);
  };
  check_rule(SecurityFindingKind::JwtToken,
             {
                 {"three parts", "token " + kJwt + " used", {"token [redacted JWT] used"}, kJwt},
                 {"after a slash", "/" + kJwt, {"/[redacted JWT]"}},
                 {"shortest parts and length", parts(12, 12, 10), {"[redacted JWT]"}},
                 {"35 bytes", parts(12, 12, 9), {}},
                 {"a part of 7 bytes", parts(20, 7, 20), {}},
                 {"two parts", "eyJ" + filler(30) + "." + filler(30), {}},
                 {"four parts", parts(10, 10, 10) + "." + filler(10), {}},
                 {"after a letter", "x" + kJwt, {}},
                 {"after a hyphen", "-" + kJwt, {}},
                 {"not starting with eyJ", "eyj" + kJwt.substr(3), {}},
                 {"placeholder", parts(12, 12, 4) + "Sample", {}},
             });
  // Behind a bearer header the token is found by both rules.
  const auto all = security::collect_candidates("Authorization: Bearer " + kJwt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, SecurityFindingKind::BearerToken);
  EXPECT_EQ(all[1].kind, SecurityFindingKind::JwtToken);
  EXPECT_EQ(all[1].severity, SecuritySeverity::Medium);
}

TEST(SecretRules, ExcerptsMaskOtherSecretsInTheirContext) {
  const std::string key = "ghp_" + filler(30);
  const std::string id = "AKIA" + upper_filler(16);
  // The bearer token runs on past the JWT's last character: that tail is
  // secret too and must not show after the JWT's redaction.
  const std::string tail = "/" + filler(10) + "=";
  const std::string text = key + " " + id + "\nAuthorization: Bearer " + kJwt + tail;
  const auto all = security::collect_candidates(text);
  std::vector<std::string> excerpts;
  for (const auto& c : all) {
    excerpts.push_back(c.excerpt);
    for (const std::string& secret : {key, id, kJwt, tail})
      EXPECT_EQ(c.excerpt.find(secret), std::string::npos) << c.excerpt;
  }
  EXPECT_EQ(excerpts, (std::vector<std::string>{
                          "[redacted API key] [redacted cloud access key] Author",
                          "[redacted API key] [redacted cloud access key] [redacted bearer token]",
                          "[redacted API key] [redacted cloud access key] Authorization: Bearer "
                          "[redacted bearer token]",
                          "[redacted cloud access key] Authorization: Bearer [redacted JWT]"
                          "[redacted bearer token]",
                      }));
}

TEST(SecretRules, ExcerptContextAndWhiteSpace) {
  struct Case {
    std::string text;
    std::size_t start, end;
    std::string excerpt;
  };
  const std::string far = std::string(40, 'a');
  const Case cases[] = {
      {"SECRET tail", 0, 6, "[redacted L] tail"},
      {"line one\n\n\tSECRET\r\n  next line", 11, 17, "line one [redacted L] next line"},
      // 28 bytes each side, no more.
      {far + "SECRET" + far, 40, 46, std::string(28, 'a') + "[redacted L]" + std::string(28, 'a')},
      // A context edge inside "é" widens to the character's boundary.
      {"\xC3\xA9" + std::string(27, 'b') + "SECRET", 29, 35,
       "\xC3\xA9" + std::string(27, 'b') + "[redacted L]"},
      {"SECRET" + std::string(27, 'c') + "\xC3\xA9!", 0, 6,
       "[redacted L]" + std::string(27, 'c') + "\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(security::redacted_excerpt(c.text, c.start, c.end, "L"), c.excerpt) << c.text;
}

TEST(SecretRules, SharedCharacterTests) {
  EXPECT_TRUE(security::is_secret_prefix_boundary("abc", 0));
  EXPECT_TRUE(security::is_secret_prefix_boundary("a=b", 2));
  EXPECT_TRUE(security::is_secret_prefix_boundary("a\u00a0b", 3));
  EXPECT_FALSE(security::is_secret_prefix_boundary("a)b", 2));
  EXPECT_FALSE(
      security::is_secret_prefix_boundary("\xC3\xA9"
                                          "b",
                                          2));

  EXPECT_EQ(security::token_end("abc,def", 0), 3u);
  EXPECT_EQ(security::token_end("a/b:c=d", 0), 7u);  // slash, colon, equals do not end a token
  EXPECT_EQ(security::token_end("ab\u2003c", 0), 2u);
  EXPECT_EQ(security::token_end("ab", 2), 2u);
  EXPECT_EQ(security::token_end("a|b", 1), 1u);

  struct Case {
    std::string value;
    bool placeholder;
  };
  const Case cases[] = {
      {"", true},           {"<>", true},         {"`Password`", true},     {"[TOKEN]", true},
      {"$API_KEY", true},   {"REDACTED-1", true}, {"my-Placeholder", true}, {"your-key", true},
      {"YOUR_KEY", true},   {"xXxXx", true},      {"dummy1", true},         {"a sample", true},
      {"passwords", false}, {"xxxx-1", false},    {"a$b", false},           {"s3cr3t", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(security::looks_redacted_or_placeholder(c.value), c.placeholder) << c.value;
}

TEST(SecretRules, KindNamesLabelsAndSeverities) {
  EXPECT_EQ(security::as_str(SecurityFindingKind::EnvironmentSecret), "environmentSecret");
  EXPECT_EQ(security::label(SecurityFindingKind::EnvironmentSecret), "Environment secret");
  EXPECT_EQ(security::as_str(SecurityFindingKind::CloudAccessKey), "cloudAccessKey");
  EXPECT_EQ(security::label(SecurityFindingKind::JwtToken), "JWT token");
  EXPECT_EQ(security::as_str(SecuritySeverity::High), "high");
  EXPECT_EQ(security::as_str(SecuritySeverity::Medium), "medium");
}

TEST(SecretRules, LongTextsStayLinear) {
  // Many matches on one long line: each is decided without rescanning the line.
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "HF_TOKEN=v" + std::to_string(i) + " ";
  line += "# example";
  EXPECT_TRUE(excerpts_of(line, SecurityFindingKind::EnvironmentSecret).empty());
  std::string begins;
  for (int i = 0; i < 20000; ++i) begins += "-----BEGIN X ";
  EXPECT_TRUE(security::collect_candidates(begins).empty());
}

TEST(SecretRules, EveryRuleLiteralIsFoundWhereverItStands) {
  // Each rule starts from a literal that is looked for once up front; a
  // literal missed there (at the text's very start or end, in another letter
  // case) would silently lose its findings.
  struct Case {
    std::string text;
    SecurityFindingKind kind;
    std::size_t count = 1;
  };
  std::vector<Case> cases = {
      {"-----BEGIN RSA PRIVATE KEY-----\n" + filler(40) + "\n-----END RSA PRIVATE KEY-----",
       SecurityFindingKind::PrivateKey},
      {kJwt, SecurityFindingKind::JwtToken},
  };
  const std::pair<std::string, std::size_t> vendor[] = {
      {"sk-", 24},      {"sk-proj-", 32}, {"sk-svcacct-", 32}, {"sk-ant-", 32},
      {"ghp_", 24},     {"gho_", 24},     {"github_pat_", 32}, {"sk_live_", 24},
      {"rk_live_", 24}, {"xoxb-", 24},    {"xoxp-", 24},       {"AIza", 28},
  };
  for (const auto& [prefix, length] : vendor)
    cases.push_back({prefix + filler(length - prefix.size()), SecurityFindingKind::ApiKey,
                     prefix.starts_with("sk-") && prefix != "sk-" ? 2u : 1u});
  for (std::string name :
       {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GITHUB_TOKEN", "GITHUB_PAT", "DATABASE_URL",
        "CURSOR_API_KEY", "FACTORY_API_KEY", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
        "GOOGLE_API_KEY", "GEMINI_API_KEY", "SLACK_BOT_TOKEN", "SLACK_WEBHOOK_URL",
        "STRIPE_SECRET_KEY", "SUPABASE_SERVICE_ROLE_KEY", "VERCEL_TOKEN", "CLOUDFLARE_API_TOKEN",
        "HF_TOKEN", "OPENROUTER_API_KEY", "DEEPSEEK_API_KEY", "GROQ_API_KEY", "XAI_API_KEY",
        "NPM_TOKEN", "PINECONE_API_KEY"}) {
    const auto kind = name == "DATABASE_URL" ? SecurityFindingKind::DatabaseUrl
                                             : SecurityFindingKind::EnvironmentSecret;
    for (char separator : {'=', ':'}) cases.push_back({name + separator + filler(24), kind});
  }
  for (std::string header : {"Authorization: Bearer ", "authorization: bearer ",
                             "AUTHORIZATION: BEARER ", "aUtHoRiZaTiOn: BeArEr "})
    cases.push_back({header + filler(16), SecurityFindingKind::BearerToken});
  for (std::string scheme :
       {"postgres://", "postgresql://", "mysql://", "mongodb://", "mongodb+srv://"})
    cases.push_back({scheme + "app:" + filler(12) + "@db/app", SecurityFindingKind::DatabaseUrl});
  for (std::string prefix : {"AKIA", "ASIA"})
    cases.push_back({prefix + upper_filler(16), SecurityFindingKind::CloudAccessKey});
  for (std::string prefix : {"https://hooks.slack.com/services/",
                             "https://discord.com/api/webhooks/",
                             "https://discordapp.com/api/webhooks/"})
    cases.push_back({prefix + "T01/B02/" + filler(24), SecurityFindingKind::WebhookUrl});

  for (const auto& c : cases) {
    for (const std::string& placed :
         {c.text, "said: " + c.text, c.text + " done", "\xC3\xA9 " + c.text + "\n"}) {
      EXPECT_EQ(excerpts_of(placed, c.kind).size(), c.count) << placed;
    }
  }
}

// ---------------------------------------------------------------------------
// Scanner

models::AgentSession session(std::string id, AgentKind agent, std::vector<std::string> texts) {
  models::AgentSession s;
  s.id = std::move(id);
  s.agent = agent;
  s.project_path = "/p/" + s.id;
  int n = 0;
  for (auto& t : texts) {
    models::ConversationMessage m;
    m.id = s.id + "-m" + std::to_string(n++);
    m.text = std::move(t);
    s.messages.push_back(std::move(m));
  }
  return s;
}

std::vector<std::string> ids_of(const security::SecurityScanSummary& s) {
  std::vector<std::string> out;
  for (const auto& f : s.findings) out.push_back(f.id);
  return out;
}

const std::string kKey = "ghp_" + filler(30);

TEST(SecretScan, NothingToFind) {
  const security::SecurityScanSummary empty;
  EXPECT_EQ(security::scan_sessions_for_security_findings({}), empty);
  EXPECT_EQ(security::scan_sessions_for_security_findings(
                {session("a", AgentKind::Amp, {}), session("b", AgentKind::Amp, {"", "hello"})}),
            empty);
}

TEST(SecretScan, MessageCandidatesAreDeduplicatedThenCappedAtSix) {
  // Nine candidates; the project key is matched twice with one excerpt.
  const std::string text = "key=sk-proj-" + filler(32) + "\n\n\n" + std::string(30, '.') + "\n" +
                           kKey + "\n" + std::string(30, '.') + "\nHF_TOKEN=abc123\n" +
                           std::string(30, '.') + "\nAuthorization: Bearer " + filler(20) + "\n" +
                           std::string(30, '.') + "\npostgres://u:" + filler(8) + "@h/db\n" +
                           std::string(30, '.') + "\nAKIA" + upper_filler(16) + "\n" +
                           std::string(30, '.') + "\nhttps://hooks.slack.com/services/" +
                           filler(20) + "\n" + std::string(30, '.') + "\n" + kJwt;
  ASSERT_EQ(security::collect_candidates(text).size(), 9u);
  const auto summary =
      security::scan_sessions_for_security_findings({session("s", AgentKind::Codex, {text})});
  std::vector<SecurityFindingKind> kinds;
  for (const auto& f : summary.findings) kinds.push_back(f.kind);
  EXPECT_EQ(kinds, (std::vector<SecurityFindingKind>{
                       SecurityFindingKind::ApiKey, SecurityFindingKind::ApiKey,
                       SecurityFindingKind::EnvironmentSecret, SecurityFindingKind::BearerToken,
                       SecurityFindingKind::DatabaseUrl, SecurityFindingKind::CloudAccessKey}));
  EXPECT_EQ(summary.finding_count, 6u);
  EXPECT_EQ(summary.high_risk_count, 6u);
}

TEST(SecretScan, DistinctSecretsWithEqualExcerptsAreDistinctFindings) {
  // Tokens that differ only past the excerpt's context read the same once
  // redacted; a secret repeated in the same context is still one finding.
  const auto token = [](char last) { return "ghp_" + filler(31) + last; };
  struct Case {
    const char* name;
    std::string text;
    std::size_t findings;
  };
  std::string seven;
  for (char c : std::string("abcdefg")) seven += token(c) + "\n";
  // Longer than an excerpt's context, so both copies read the same.
  const std::string padding = "\n" + std::string(40, '.') + "\n";
  const Case cases[] = {
      {"seven tokens, one a line (capped at six)", seven, 6},
      {"two adjacent keys", "keys " + token('a') + " " + token('b'), 2},
      {"one key twice in equal contexts", padding + token('a') + padding + token('a') + padding,
       1},
  };
  for (const auto& c : cases) {
    const auto summary =
        security::scan_sessions_for_security_findings({session("s", AgentKind::Codex, {c.text})});
    EXPECT_EQ(summary.finding_count, c.findings) << c.name;
    // The secret itself never leaves the scan.
    for (const auto& f : summary.findings)
      EXPECT_EQ(f.excerpt.find("ghp_"), std::string::npos) << c.name << ": " << f.excerpt;
  }
}

TEST(SecretScan, FindingIdsCountWithinTheirSessionAndSurviveOtherSessionsLeaving) {
  const auto a = session("s1", AgentKind::ClaudeCode, {kKey, "none", "x " + kKey});
  const auto b = session("s2", AgentKind::Codex, {"HF_TOKEN=abc123"});
  const auto both = security::scan_sessions_for_security_findings({a, b});
  EXPECT_EQ(ids_of(both),
            (std::vector<std::string>{"Claude Code:s1:0", "Claude Code:s1:1", "Codex:s2:0"}));
  // The same secret in two messages: two findings with their own message ids.
  EXPECT_EQ(both.findings[0].message_id, "s1-m0");
  EXPECT_EQ(both.findings[1].message_id, "s1-m2");
  // Dropping the first session leaves the other session's id unchanged.
  EXPECT_EQ(ids_of(security::scan_sessions_for_security_findings({b})),
            (std::vector<std::string>{"Codex:s2:0"}));
}

TEST(SecretScan, FindingCarriesSessionFieldsAndOnlyTheExcerpt) {
  auto s = session("s1", AgentKind::Factory, {"export GITHUB_TOKEN=" + kKey});
  s.source_path = "/logs/s1.jsonl";
  auto without_source = session("s2", AgentKind::Factory, {kKey});
  const auto summary = security::scan_sessions_for_security_findings({s, without_source});
  ASSERT_EQ(summary.findings.size(), 3u);
  const auto& f = summary.findings[0];
  EXPECT_EQ(f.id, "Factory:s1:0");
  EXPECT_EQ(f.session_id, "s1");
  EXPECT_EQ(f.agent, AgentKind::Factory);
  EXPECT_EQ(f.project_path, "/p/s1");
  EXPECT_EQ(f.source_path, std::optional<std::filesystem::path>("/logs/s1.jsonl"));
  EXPECT_EQ(f.message_id, "s1-m0");
  EXPECT_EQ(f.kind, SecurityFindingKind::ApiKey);
  EXPECT_EQ(f.excerpt, "export GITHUB_TOKEN=[redacted API key]");
  EXPECT_EQ(summary.findings[1].kind, SecurityFindingKind::EnvironmentSecret);
  EXPECT_EQ(summary.findings[1].excerpt, "export [redacted secret]");
  EXPECT_EQ(summary.findings[2].source_path, std::nullopt);
}

TEST(SecretScan, AffectedSessionsAreDistinctIdsInByteOrder) {
  const auto summary = security::scan_sessions_for_security_findings({
      session("abc", AgentKind::Amp, {kKey, kKey}),
      session("Zed", AgentKind::Amp, {"token: " + kJwt}),
      session("abc", AgentKind::Cursor, {kKey}),  // another agent, same id
  });
  EXPECT_EQ(summary.affected_session_ids, (std::vector<std::string>{"Zed", "abc"}));
  EXPECT_EQ(summary.affected_session_count, 2u);
  EXPECT_EQ(summary.finding_count, 4u);
  EXPECT_EQ(summary.high_risk_count, 3u);  // the JWT is medium
  EXPECT_EQ(ids_of(summary),
            (std::vector<std::string>{"Amp:abc:0", "Amp:abc:1", "Amp:Zed:0", "Cursor:abc:0"}));
}

}  // namespace security_test
}  // namespace
}  // namespace tamsel
