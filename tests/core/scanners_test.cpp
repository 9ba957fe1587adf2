#include "amp/scanners.h"

#include <gtest/gtest.h>

#include "claude/scanners.h"
#include "codex/scanners.h"
#include "cursor/scanners.h"
#include "factory/scanners.h"
#include "opencode/scanners.h"
#include "pi/scanners.h"
#include "support/json_scan.h"

namespace tamsel {
namespace {

using U64 = std::optional<std::uint64_t>;

TEST(Scanners, NumbersFollowEachModulesWhiteSpaceAndWidthRules) {
  struct Case {
    const char* name;
    std::string text;
    U64 pi, factory, cursor, amp, claude;
  };
  const U64 none;
  const Case cases[] = {
      {"direct", R"({"n":42})", 42, 42, 42, 42, 42},
      {"space after colon", R"({"n": 42})", 42, 42, 42, none, none},
      {"unicode space", "{\"n\":\u00a042}", none, none, 42, none, none},
      {"vertical tab", "{\"n\":\v42}", none, none, 42, none, none},
      {"above u32", R"({"n":4294967296})", 4294967296ULL, 4294967296ULL, 4294967296ULL,
       4294967296ULL, none},
      {"u32 max", R"({"n":4294967295})", 4294967295ULL, 4294967295ULL, 4294967295ULL,
       4294967295ULL, 4294967295ULL},
      {"above u64", R"({"n":18446744073709551616})", none, none, none, none, none},
      {"quoted", R"({"n":"42"})", none, none, none, none, none},
      {"negative", R"({"n":-1})", none, none, none, none, none},
      {"fraction", R"({"n":12.5})", 12, 12, 12, 12, 12},
      {"exponent", R"({"n":1e3})", 1, 1, 1, 1, 1},
      {"first occurrence only", R"({"n":"x","m":{"n":7}})", none, none, none, none, none},
      {"colon found further on", R"({"n" , "a": 9})", 9, 9, 9, none, none},
      {"missing", R"({"m":1})", none, none, none, none, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pi::extract_json_u64_field(c.text, "n"), c.pi);
    EXPECT_EQ(factory::extract_json_u64_field(c.text, "n"), c.factory);
    EXPECT_EQ(cursor::extract_json_u64_field(c.text, "n"), c.cursor);
    EXPECT_EQ(amp::extract_json_u64_field(c.text, "n"), c.amp);
    auto claude_value = claude::extract_json_u32_field(c.text, "n");
    EXPECT_EQ(claude_value ? U64(*claude_value) : none, c.claude);
  }
}

TEST(Scanners, StringLiteralDecodingPerEscapeMode) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    std::string literal;  // starts at the opening quote
    Opt strict, lenient;
  };
  const Opt none;
  const Case cases[] = {
      {"plain", R"("abc")", "abc", "abc"},
      {"escapes", R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t", "a\"b\\c/d\b\f\n\r\t"},
      {"unicode escape", R"("\u00e9")", "\xC3\xA9", "\xC3\xA9"},
      {"raw non-ascii", "\"\xC3\xA9\"", "\xC3\xA9", "\xC3\xA9"},
      {"surrogate pair", R"("a\ud83d\ude80b")", "a\xF0\x9F\x9A\x80" "b", "a\xF0\x9F\x9A\x80" "b"},
      {"upper-case pair", R"("\uD83D\uDE80")", "\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},
      {"lone high", R"("a\ud83db")", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
      {"lone low", R"("a\ude80b")", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
      {"high then a non-low escape", R"("\ud83d\u00e9")", "\xEF\xBF\xBD\xC3\xA9",
       "\xEF\xBF\xBD\xC3\xA9"},
      {"two highs then a low", R"("\ud83d\ud83d\ude80")", "\xEF\xBF\xBD\xF0\x9F\x9A\x80",
       "\xEF\xBF\xBD\xF0\x9F\x9A\x80"},
      {"high then another escape", R"("\ud83d\n")", "\xEF\xBF\xBD\n", "\xEF\xBF\xBD\n"},
      {"high cut at the end", R"("x\ud83d")", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
      {"high then a short escape", R"("\ud83d\ude8")", none, none},
      {"unknown escape", R"("a\qb")", none, "aqb"},
      {"short unicode", R"("\u00e")", none, none},
      {"unterminated", R"("abc)", none, none},
      {"trailing backslash", "\"abc\\", none, none},
      {"lone quote", "\"", none, none},
      {"empty", R"("")", "", ""},
      {"raw control kept", "\"a\tb\"", "a\tb", "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = claude::parse_json_string(c.literal, 0);
    auto lenient = pi::parse_json_string(c.literal, 0);
    EXPECT_EQ(strict ? Opt(strict->first) : none, c.strict);
    EXPECT_EQ(lenient ? Opt(lenient->first) : none, c.lenient);
    auto factory_value = factory::parse_json_string(c.literal, 0);
    EXPECT_EQ(factory_value ? Opt(factory_value->first) : none, c.lenient);
    if (strict) {
      EXPECT_EQ(strict->second, c.literal.size());
    }
  }
}

TEST(Scanners, StringListsGatherDirectValuesAndStopAtFailure) {
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string text;
    List expected;
  };
  const Case cases[] = {
      {"skips non-strings", R"({"text":"a","x":{"text":5},"y":{"text":"b"}})", {"a", "b"}},
      {"no space allowed", R"({"text": "a","text":"b"})", {"b"}},
      {"stops at a bad literal", R"({"text":"a","text":"\q","text":"c"})", {"a"}},
      {"escaped quotes do not form the pattern", R"({"other":"{\"text\":\"inner\"}"})", {}},
      {"none", R"({"x":"y"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codex::extract_json_string_fields(c.text, "text"), c.expected);
    EXPECT_EQ(amp::extract_json_string_fields(c.text, "text"), c.expected);
    EXPECT_EQ(claude::extract_json_string_fields(c.text, "text"), c.expected);
  }
  // An occurrence in a nested object counts like a top-level one.
  EXPECT_EQ(codex::extract_json_string_fields(R"({"o":{"text":"v"}})", "text"), List{"v"});
}

TEST(Scanners, SingleStringForms) {
  using Opt = std::optional<std::string>;
  // Cursor skips Unicode white space after the first colon; OpenCode needs the
  // quote directly after the colon of the first occurrence.
  EXPECT_EQ(cursor::extract_json_string_field("{\"k\" :\u3000\"v\"}", "k"), Opt("v"));
  EXPECT_EQ(opencode::extract_json_string_field(R"({"k": "v"})", "k"), std::nullopt);
  EXPECT_EQ(opencode::extract_json_string_field(R"({"k":"v","k":"w"})", "k"), Opt("v"));
  EXPECT_EQ(opencode::extract_json_string_field(R"({"k":1,"k":"w"})", "k"), std::nullopt);
  EXPECT_EQ(cursor::extract_json_string_field(R"({"k":"\q"})", "k"), std::nullopt);
  EXPECT_EQ(cursor::json_field_value_start(R"({"k":  7})", "k"), std::optional<std::size_t>(7));
}

TEST(Scanners, ObjectStartsAndNestedUsage) {
  const std::string line =
      R"({"type":"message","message":{"role":"assistant","usage":{"input":12,"output":34}}})";
  EXPECT_EQ(pi::extract_nested_usage_u64_field(line, "input"), U64(12));
  EXPECT_EQ(pi::extract_nested_usage_u64_field(line, "output"), U64(34));
  // Not confined to the usage object: a later occurrence still counts.
  EXPECT_EQ(pi::extract_nested_usage_u64_field(
                R"({"message":{"usage":{"input":1},"x":{"output":9}}})", "output"),
            U64(9));
  // White space before "{" is not allowed.
  EXPECT_EQ(pi::find_object_field_start(R"({"message": {}})", "message"), std::nullopt);
  EXPECT_EQ(factory::find_object_field_start(R"({"message":{}})"), std::optional<std::size_t>(11));
  EXPECT_EQ(pi::extract_nested_usage_u64_field(R"({"message":{"role":"user"}})", "input"),
            std::nullopt);
}

std::int64_t ms_of(std::optional<models::Instant> t) {
  return t ? static_cast<std::int64_t>(models::to_millis(*t)) : -1;
}

TEST(Scanners, StructuralReadingTakesTopLevelMembersAndSkipsStringsWhole) {
  // A block's own "type" decides what it is, never one inside its input.
  const std::string_view block =
      R"({"input":{"type":"text","note":"a } or ] in a string"},"type" : "tool_use","n":-1.5})";
  EXPECT_EQ(json_scan::member_value(block, "type"), R"("tool_use")");
  EXPECT_EQ(json_scan::member_value(block, "input"),
            R"({"type":"text","note":"a } or ] in a string"})");
  EXPECT_EQ(json_scan::member_value(block, "n"), "-1.5");
  EXPECT_EQ(json_scan::member_value(block, "note"), std::nullopt);
  EXPECT_EQ(json_scan::member_value(R"({"a":"never closes)", "a"), std::nullopt);
  EXPECT_EQ(json_scan::member_value("[1]", "a"), std::nullopt);

  const auto elements = json_scan::array_elements(R"( [ {"t":"]"} , "s\"]" ,3,[4] ] )");
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0], R"({"t":"]"})");
  EXPECT_EQ(elements[1], R"("s\"]")");
  EXPECT_EQ(elements[2], "3");
  EXPECT_EQ(elements[3], "[4]");
  EXPECT_TRUE(json_scan::array_elements(R"({"a":1})").empty());
  // An element that never closes ends the list.
  EXPECT_EQ(json_scan::array_elements(R"([1,{"a":)").size(), 1u);

  EXPECT_EQ(json_scan::string_value(R"("a\u00e9")"), "a\xc3\xa9");
  EXPECT_EQ(json_scan::string_value("12"), std::nullopt);
}

TEST(TimeParsing, StrictAndLenientRuleSets) {
  constexpr std::int64_t absent = -1;
  constexpr std::int64_t day = 1740787200000;  // 2025-03-01T00:00:00Z
  constexpr std::int64_t clock = (12 * 3600 + 30 * 60 + 45) * 1000LL;
  struct Case {
    const char* text;
    std::int64_t strict, lenient;
  };
  const Case cases[] = {
      {"2025-03-01T12:30:45.678Z", day + clock + 678, day + clock + 678},
      {"2025-03-01T12:30:45.6Z", day + clock, day + clock + 600},
      {"2025-03-01T12:30:45.12Z", day + clock, day + clock + 120},
      {"2025-03-01T12:30:45.123456Z", day + clock + 123, day + clock + 123},
      {"2025-03-01T12:30:45Z", day + clock, day + clock},
      {"2025-03-01T12:30:45", absent, day + clock},
      {"2025-03-01T12:30:45+00:00", absent, absent},
      {"2025-03-01T12:30:45-05:00", absent, absent},
      {"2025-03-01T12:30:45.250-05:00", absent, day + clock + 250},
      {"2025-03-01T12:30:45.250ZZ", day + clock + 250, day + clock + 250},
      {"1969-12-31T23:59:59Z", absent, absent},
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2025-03-01T25:00:00Z", day + 25 * 3600000LL, day + 25 * 3600000LL},
      {"2025-02-31T00:00:00Z", day + 2 * 86400000LL, day + 2 * 86400000LL},
      {"2025-13-01T00:00:00Z", absent, absent},
      {"2025-03-32T00:00:00Z", absent, absent},
      {"2025-03-01", absent, absent},
      {"2025-03T00:00:00Z", absent, absent},
      {"2025-03-01T12:30Z", absent, absent},
      {"x025-03-01T12:30:45Z", absent, absent},
      {"", absent, absent},
      {"Z", absent, absent},
      // Attacker-shaped values must not overflow; they are simply absent.
      {"2147483647-12-31T00:00:00Z", absent, absent},
      {"2025-03-01T18446744073709551615:00:00Z", absent, absent},
      {"2025-03-01T4294967295:4294967295:4294967295Z", absent, absent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ms_of(codex::parse_rfc3339_millis(c.text)), c.strict);
    EXPECT_EQ(ms_of(pi::parse_rfc3339_millis(c.text)), c.lenient);
    EXPECT_EQ(ms_of(factory::parse_rfc3339_millis(c.text)), c.lenient);
  }
}

TEST(TimeParsing, DaysFromCivil) {
  using D = std::optional<std::int64_t>;
  EXPECT_EQ(codex::days_from_civil(1970, 1, 1), D(0));
  EXPECT_EQ(codex::days_from_civil(2000, 3, 1), D(11017));
  EXPECT_EQ(codex::days_from_civil(1969, 12, 31), D(-1));
  EXPECT_EQ(codex::days_from_civil(2024, 2, 29), D(19782));
  EXPECT_EQ(codex::days_from_civil(2025, 13, 1), std::nullopt);
  EXPECT_EQ(codex::days_from_civil(2025, 1, 32), std::nullopt);
  EXPECT_EQ(codex::days_from_civil(2025, 0, 1), std::nullopt);
  EXPECT_EQ(codex::days_from_civil(2025, 1, 0), std::nullopt);
  // Extreme years stay finite in 64-bit arithmetic.
  EXPECT_TRUE(codex::days_from_civil(INT32_MAX, 12, 31).has_value());
  EXPECT_TRUE(codex::days_from_civil(INT32_MIN, 1, 1).has_value());
}

}  // namespace
}  // namespace tamsel
