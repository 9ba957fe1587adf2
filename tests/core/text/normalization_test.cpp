// Text composed as the index stores it, whichever form it came in.

#include "text/normalization.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tamsel::text {
namespace {

TEST(Normalization, ComposesEveryForm) {
  struct Case {
    std::string given, composed;
  };
  const Case cases[] = {
      // Cyrillic: и + breve, е + diaeresis.
      {"\xD0\xBC\xD0\xBE\xD0\xB8\xCC\x86 \xD0\xB5\xCC\x88\xD0\xB6\xD0\xB8\xD0\xBA", "мой ёжик"},
      // Hangul: leading consonant and vowel, then one with a trailing consonant.
      {"\xE1\x84\x8F\xE1\x85\xA2\xE1\x84\x89\xE1\x85\xB5", "캐시"},
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "각"},
      // Vietnamese: two marks on one letter, in either order of the table.
      {"lo\xCC\x82\xCC\x83i", "lỗi"},
      {"e\xCC\x82\xCC\x81", "ế"},
      // Marks out of canonical order are put in it before composing: the
      // dot below (class 220) goes before the circumflex (230).
      {"o\xCC\x82\xCC\xA3", "ộ"},
      // A character never left composed stays decomposed (U+0958).
      {"\xE0\xA4\x95\xE0\xA4\xBC", "\xE0\xA4\x95\xE0\xA4\xBC"},
      {"\xE0\xA5\x98", "\xE0\xA4\x95\xE0\xA4\xBC"},
      // Singletons: the ångström sign is Å.
      {"\xE2\x84\xAB", "Å"},
      // A mark with nothing to compose with stays; text already composed too.
      {"\xCC\x81x", "\xCC\x81x"},
      {"Ошибка 缓存 café", "Ошибка 缓存 café"},
      // Invalid UTF-8 reads as U+FFFD.
      {"a\xFF\xCC\x81", "a\xEF\xBF\xBD\xCC\x81"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composed(c.given), c.composed) << c.given;
    std::string storage;
    EXPECT_EQ(composed_view(c.given, storage), c.composed) << c.given;
  }
  // Only text that may change is copied.
  EXPECT_FALSE(may_need_composing("plain ASCII, 缓存, café, мой, 캐시"));
  EXPECT_TRUE(may_need_composing("cafe\xCC\x81"));
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Normalization, OrdersRunsOfMarksAsUnicodeDoes) {
  const std::string acute = "\xCC\x81", dot_below = "\xCC\xA3", diaeresis = "\xCC\x88",
                    cedilla = "\xCC\xA7", horn = "\xCC\x9B";
  struct Case {
    std::string given, composed;  // composed as Python's unicodedata.normalize("NFC") has it
  };
  const Case cases[] = {
      // Marks of four classes, three times over, stay in their order within
      // a class; the first composes with the letter, later ones never do.
      {"a" + repeated(acute + dot_below + diaeresis + cedilla + horn, 3) + "e" + acute + acute +
           dot_below + " \xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" + acute + " o" + horn + dot_below +
           acute,
       "\xE1\xBA\xA1\xCC\xA7\xCC\xA7\xCC\xA7\xCC\x9B\xCC\x9B\xCC\x9B\xCC\xA3\xCC\xA3"
       "\xCC\x81\xCC\x88\xCC\x81\xCC\x88\xCC\x81\xCC\x88\xE1\xBA\xB9\xCC\x81\xCC\x81 "
       "\xEA\xB0\x81\xCC\x81 \xE1\xBB\xA3\xCC\x81"},
      // A pasted run of 40,000 marks: the dots below go first, one composes.
      {"a" + repeated(acute, 20000) + repeated(dot_below, 20000),
       "\xE1\xBA\xA1" + repeated(dot_below, 19999) + repeated(acute, 20000)},
  };
  for (const auto& c : cases) EXPECT_TRUE(composed(c.given) == c.composed) << c.given.substr(0, 40);
}

}  // namespace
}  // namespace tamsel::text
