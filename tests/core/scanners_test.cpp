/*
 * Tests the hand-written JSON scanners and the time parsers that the agent readers share. The same
 * string literals go through the claude, pi and factory decoders: the claude decoder is the strict
 * one, and the other two must agree with each other on the lenient results. json_scan is tested as
 * a streaming reader. Members walks the top-level members, and enter/leave walk a nested object in
 * place. Object and the free helpers look up fields and pick array elements. The RFC 3339 parsers
 * are tested in a strict form (codex) and a lenient form (pi, factory).
 */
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

// Both modes must give the same three replacement bytes for a surrogate that is unpaired or
// followed by a non-low escape. A surrogate escape that is too short still fails outright. They
// differ only on unknown escapes: strict rejects them, lenient keeps the escaped character.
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
  // Each case runs through all three decoders from offset 0. A nullopt result is folded to `none`,
  // so a failure compares equal to the expected absence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto strict = claude::parse_json_string(c.literal, 0);
    auto lenient = pi::parse_json_string(c.literal, 0);
    EXPECT_EQ(strict ? Opt(strict->first) : none, c.strict);
    EXPECT_EQ(lenient ? Opt(lenient->first) : none, c.lenient);
    auto factory_value = factory::parse_json_string(c.literal, 0);
    EXPECT_EQ(factory_value ? Opt(factory_value->first) : none, c.lenient);
    // The offset returned on success must point just past the closing quote. A literal given alone
    // therefore always ends there, for example 5 for "abc".
    if (strict) {
      EXPECT_EQ(strict->second, c.literal.size());
    }
  }
}

TEST(Scanners, MembersAreReadAcrossAnyJsonWhiteSpaceAndEscapedNames) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string object;
    Pairs members;
    bool broken;
  };
  const Case cases[] = {
      {"compact", R"({"a":1,"b":"x"})", {{"a", "1"}, {"b", R"("x")"}}, false},
      {"every white space",
       " \t{\r\n\"a\" \t:\n 1 \r, \"b\"\t:\"x\"\n}\r\n",
       {{"a", "1"}, {"b", R"("x")"}},
       false},
      {"escaped name",
       R"({"t\u0079pe":"x","a\"b":2,"c\/d":3})",
       {{"type", R"("x")"}, {"a\"b", "2"}, {"c/d", "3"}},
       false},
      {"nested values skipped whole",
       R"({"o":{"a":[1,{"b":"]}"}]},"s":"\\","n":null})",
       {{"o", R"({"a":[1,{"b":"]}"}]})"}, {"s", R"("\\")"}, {"n", "null"}},
       false},
      {"empty", "{ }", {}, false},
      {"cut inside a value", R"({"a":1,"b":{"c":)", {{"a", "1"}}, true},
      {"unclosed string", R"({"a":1,"b":"never)", {{"a", "1"}}, true},
      {"unclosed name", R"({"a":1,"b)", {{"a", "1"}}, true},
      {"cut after a member", R"({"a":1)", {{"a", "1"}}, true},
      {"trailing comma", R"({"a":1,})", {{"a", "1"}}, true},
      {"no colon", R"({"a" 1})", {}, true},
      {"not an object", "[1,2]", {}, true},
      {"empty text", "", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairs seen;
    json_scan::Members members(c.object);
    // Each member is read only after next() returns true. The walk stops at the first error, so
    // the members before it are kept.
    while (members.next()) {
      // A value that never closes breaks the object on asking.
      const std::string_view value = members.value();
      // broken() is checked after value(), because a value that never closes only marks the object
      // as broken once it is read.
      if (!members.broken()) seen.emplace_back(members.key(), value);
    }
    EXPECT_EQ(seen, c.members);
    EXPECT_EQ(members.broken(), c.broken);
    // Object::whole() must agree with the member walk: an object is whole exactly when walking it
    // ends unbroken.
    EXPECT_EQ(json_scan::Object(c.object).whole(), !c.broken);
  }
}

TEST(Scanners, ANestedObjectWalkedInPlaceGoesOnPastIt) {
  struct Case {
    const char* name;
    std::string object;
    std::vector<std::string> seen;  // outer keys, and inner ones as "o.key"
    bool broken;
  };
  const Case cases[] = {
      {"object", R"({"a":1,"o":{"b":"}","c":[{}]},"d":2})", {"a", "o.b", "o.c", "o", "d"}, false},
      {"empty object", R"({"o": { } ,"d":2})", {"o", "d"}, false},
      {"not an object", R"({"o":"{\"b\":1}","d":2})", {"o", "d"}, false},
      {"an array", R"({"o":[{"b":1}],"d":2})", {"o", "d"}, false},
      {"nested object cut", R"({"a":1,"o":{"b":1)", {"a", "o.b", "o"}, true},
      {"nested object malformed", R"({"o":{"b" 1},"d":2})", {"o"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> seen;
    json_scan::Members members(c.object);
    // enter() starts an inner reader on the current value, and leave(inner) moves the outer reader
    // past that value. For a string or array value, the inner reader yields nothing and the outer
    // walk still continues. A malformed inner object breaks the outer one, so "d" is never
    // reached.
    while (members.next()) {
      const std::string key(members.key());
      if (key == "o") {
        json_scan::Members inner = members.enter();
        while (inner.next()) seen.push_back("o." + std::string(inner.key()));
        members.leave(inner);
      }
      seen.push_back(key);
    }
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(members.broken(), c.broken);
  }
}

TEST(Scanners, ALineCutAnywhereIsBrokenAndReadsOnlyWhatCameBefore) {
  const std::string line =
      R"({"type":"user","message":{"role":"user","content":[{"type":"text","text":"a \"q\" \\ \ud83d\ude80"}]},"n":12,"ok":true})";
  ASSERT_TRUE(json_scan::is_whole_object(line));
  // Every strict prefix of a valid line must come out broken. The line has four top-level members,
  // so a prefix can never show more than four, even counting a member that is cut off.
  // array_elements on a prefix may give fewer elements, but never an empty one.
  for (std::size_t cut = 0; cut < line.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view part = std::string_view(line).substr(0, cut);
    json_scan::Members members(part);
    std::size_t seen = 0;
    while (members.next()) ++seen;
    EXPECT_TRUE(members.broken());
    EXPECT_LE(seen, 4u);
    for (std::string_view element : json_scan::array_elements(part)) EXPECT_FALSE(element.empty());
  }
}

TEST(Scanners, AFieldIsTheMemberOfItsOwnObject) {
  // The same name nested deeper or written inside a string comes first.
  const std::string line =
      R"({"note":"\"role\":\"system\",\"n\":9","inner":{"role":"system","n":8},)"
      R"("role":"user","n":7,"role":"later"})";
  // Lookups take the first member of the top-level object itself. That is why "role" gives "user",
  // not the later duplicate, the nested one or the one quoted inside "note".
  const json_scan::Object object(line);
  EXPECT_EQ(object.string("role"), "user");
  EXPECT_EQ(object.u64("n"), U64(7));
  EXPECT_EQ(json_scan::member_value(line, "n"), "7");
  EXPECT_EQ(object.object("inner"), R"({"role":"system","n":8})");
  // object() gives an empty view when the member exists but its value is not an object.
  EXPECT_EQ(object.object("role"), "");
  EXPECT_EQ(object.string("missing"), std::nullopt);

  struct Number {
    const char* value;
    U64 expected;
  };
  // u64_value reads only the leading digits, so "12.5" gives 12 and "1e3" gives 1. A sign, a
  // quoted number, or 18446744073709551616 (one past the largest 64-bit value) gives nullopt.
  const Number numbers[] = {{"42", 42},
                            {"12.5", 12},
                            {"1e3", 1},
                            {"-1", std::nullopt},
                            {"\"42\"", std::nullopt},
                            {"18446744073709551616", std::nullopt}};
  for (const auto& n : numbers) EXPECT_EQ(json_scan::u64_value(n.value), n.expected) << n.value;
}

TEST(Scanners, DeepNestingAndHugeLinesAreSkippedWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  // The nesting is 200000 deep, far more than recursion could take on a normal stack, so skipping
  // the value must be iterative. The closing brackets balance it, and "b" is still found after it.
  std::string deep =
      R"({"a":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + R"(,"b":"after"})";
  EXPECT_EQ(json_scan::Object(deep).string("b"), "after");
  // Left open, the nesting never closes.
  std::string open = R"({"a":)" + std::string(kDepth, '{') + R"(,"b":"after"})";
  EXPECT_FALSE(json_scan::Object(open).whole());

  // A 16 MB string full of escaped quotes and backslashes is one value.
  std::string huge = R"({"text":")";
  // The chunk is 8 characters long and repeated (16 << 20) / 8 times, which makes about 16 MiB.
  // Each chunk has an escaped quote that must not end the string.
  for (std::size_t i = 0; i < (16u << 20) / 8; ++i) huge += R"(ab\"\\cd)";
  huge += R"(","role":"user"})";
  const json_scan::Object object(huge);
  EXPECT_TRUE(object.whole());
  EXPECT_EQ(object.string("role"), "user");
  // get() returns the raw value with its quotes. Its length is therefore the whole line minus the
  // frame around that value.
  EXPECT_EQ(object.get("text")->size(),
            huge.size() - std::string_view(R"({"text":,"role":"user"})").size());
}

// Absent times map to -1. No case expects a time before the epoch, so -1 cannot clash with a real
// result.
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
  // member_value returns the raw text of the value undecoded, so a negative fraction comes back as
  // written.
  EXPECT_EQ(json_scan::member_value(block, "n"), "-1.5");
  EXPECT_EQ(json_scan::member_value(block, "note"), std::nullopt);
  EXPECT_EQ(json_scan::member_value(R"({"a":"never closes)", "a"), std::nullopt);
  EXPECT_EQ(json_scan::member_value("[1]", "a"), std::nullopt);

  // Surrounding white space is dropped, and brackets inside strings or nested values do not end an
  // element.
  const auto elements = json_scan::array_elements(R"( [ {"t":"]"} , "s\"]" ,3,[4] ] )");
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0], R"({"t":"]"})");
  EXPECT_EQ(elements[1], R"("s\"]")");
  EXPECT_EQ(elements[2], "3");
  EXPECT_EQ(elements[3], "[4]");
  EXPECT_TRUE(json_scan::array_elements(R"({"a":1})").empty());
  // An element that never closes ends the list.
  EXPECT_EQ(json_scan::array_elements(R"([1,{"a":)").size(), 1u);

  // string_value decodes a quoted literal and rejects any value that is not a string.
  EXPECT_EQ(json_scan::string_value(R"("a\u00e9")"), "a\xc3\xa9");
  EXPECT_EQ(json_scan::string_value("12"), std::nullopt);
}

TEST(TimeParsing, StrictAndLenientRuleSets) {
  constexpr std::int64_t absent = -1;
  constexpr std::int64_t day = 1740787200000;  // 2025-03-01T00:00:00Z
  // 12:30:45 is 45045 seconds, which is 45045000 ms.
  constexpr std::int64_t clock = (12 * 3600 + 30 * 60 + 45) * 1000LL;
  struct Case {
    const char* text;
    std::int64_t strict, lenient;
  };
  // Strict wants a Z and reads the fraction only when it has three or more digits. Lenient scales
  // a short fraction (".6" gives 600) and accepts a missing Z. Lenient also takes an offset after
  // a fraction, without applying it. Both reject an offset with no fraction. An hour or day out of
  // range rolls over, but month 13 and day 32 are rejected.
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

// 2000-03-01 comes 11017 days after the epoch, and 2024-02-29 comes 19782 days after it. The month
// must be 1 to 12 and the day 1 to 31; other values give nullopt.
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
