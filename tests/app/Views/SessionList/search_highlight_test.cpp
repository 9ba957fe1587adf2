#include <gtest/gtest.h>

#include "Views/SessionList/SearchHighlight.h"
#include "app_test_support.h"
#include "persistent_index/term_match.h"

namespace tamsel::app {
namespace {

TEST(SearchHighlight, TermsSplitAtWhiteSpaceAndPunctuationKeepingFirstSpelling) {
  const struct {
    QString query;
    QStringList terms;
  } cases[] = {
      {"x", {}},
      {" .:/-_ ", {}},
      {"", {}},
      {"Parser parser PARSER", {"Parser"}},
      {"file:notes/plan.txt:42", {"file", "notes", "plan", "txt", "42"}},
      {"foo_bar-baz", {"foo", "bar", "baz"}},
      {"a+b", {"a+b"}},
      {"$HOME =x", {"$HOME", "=x"}},
      {"\u201Cquoted\u201D (words) [x]", {"quoted", "words"}},
      {"fix\nlogin\u3000bug", {"fix", "login", "bug"}},
      {"Caf\u00E9 cafe CAF\u00C9", {"Caf\u00E9", "cafe"}},
      // One perceived character of two code units is still one character.
      {"e\u0301 \U0001F600", {}},
      {"zeta alpha zeta", {"zeta", "alpha"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(searchHighlightTerms(c.query), c.terms) << c.query.toStdString();
}

using Segments = QList<HighlightSegment>;

HighlightSegment plain(QString text) { return {std::move(text), false}; }
HighlightSegment lit(QString text) { return {std::move(text), true}; }

TEST(SearchHighlight, SegmentsPickEarliestThenLongestThenEarlierTerm) {
  const struct {
    const char* name;
    QString text;
    QStringList terms;
    Segments segments;
  } cases[] = {
      {"empty text", "", {"abc"}, {}},
      {"no terms", "plain text", {}, {plain("plain text")}},
      {"no match", "plain text", {"zz"}, {plain("plain text")}},
      {"overlap: first start wins", "abcd", {"abc", "bcd"}, {lit("abc"), plain("d")}},
      {"same start: longest wins", "xabcx", {"ab", "abc"}, {plain("x"), lit("abc"), plain("x")}},
      {"adjacent matches", "foofoo", {"foo"}, {lit("foo"), lit("foo")}},
      {"diacritics ignored", "Caf\u00E9 au lait", {"cafe"}, {lit("Caf\u00E9"), plain(" au lait")}},
      {"decomposed accent stays with its letter",
       "cafe\u0301!",
       {"CAFE"},
       {lit("cafe\u0301"), plain("!")}},
      {"two spellings credit the first",
       "Caf\u00E9 cafe",
       {"Caf\u00E9", "cafe"},
       {lit("Caf\u00E9"), plain(" "), lit("cafe")}},
      {"case ignored",
       "Matched: Parser error",
       {"matched", "PARSER"},
       {lit("Matched"), plain(": "), lit("Parser"), plain(" error")}},
      {"later term earlier in text",
       "beta alpha beta",
       {"alpha", "beta"},
       {lit("beta"), plain(" "), lit("alpha"), plain(" "), lit("beta")}},
      {"markup stays text", "<b>x</b> bold", {"bold"}, {plain("<b>x</b> "), lit("bold")}},
      {"emoji before a match", "\U0001F600 go", {"go"}, {plain("\U0001F600 "), lit("go")}},
  };
  for (const auto& c : cases) {
    const Segments segments = highlightedSegments(c.text, c.terms);
    EXPECT_EQ(segments, c.segments) << c.name;
    // The runs give back the text; none is empty; plain runs never follow each other.
    QString joined;
    for (qsizetype i = 0; i < segments.size(); ++i) {
      joined += segments[i].text;
      EXPECT_FALSE(segments[i].text.isEmpty()) << c.name;
      if (i > 0) {
        EXPECT_TRUE(segments[i].isHighlighted || segments[i - 1].isHighlighted) << c.name;
      }
    }
    EXPECT_EQ(joined, c.text) << c.name;
  }
}

// The highlight marks a word exactly where the search matches it: case folded
// in every script, Latin accents dropped, Cyrillic and Greek marks kept,
// either form of a letter one letter.
TEST(SearchHighlight, MarksAWordWhereTheSearchMatchesIt) {
  const struct {
    QString word;  // in the snippet
    QString query;
    bool marked;
  } cases[] = {
      {"мой", "МОЙ", true},
      {"мои", "мой", false},
      {"мои\u0306", "мой", true},  // й decomposed
      {"ёжик", "ежик", false},
      {"σφάλμα", "ΣΦΆΛΜΑ", true},
      {"σφάλμα", "σφαλμα", false},
      {"CAFÉ", "cafe", true},
      {"lo\u0302\u0303i", "LỖI", true},
  };
  for (const auto& c : cases) {
    const QString text = QString("x ") + c.word + " y";
    const Segments segments = highlightedSegments(text, {c.query});
    EXPECT_EQ(segments.contains(lit(c.word)), c.marked)
        << c.word.toStdString() << " for " << c.query.toStdString();
    // The search's own verdict on the same word.
    const persistent_index::TermMatcher search({c.query.toStdString()},
                                               persistent_index::TermMatcher::Compare::FoldedWords);
    EXPECT_EQ(search.any_in(c.word.toStdString()), c.marked) << c.word.toStdString();
  }
}

TEST(SearchHighlight, StyledTextIsTheVerbatimSnippetWithRunsOnlyWhenTheQueryHasTerms) {
  const HighlightedSearchSnippet noTerms{"Matched: a <i>b</i>", " x ", 2};
  EXPECT_EQ(noTerms.highlightedText(), (StyledSnippet{"Matched: a <i>b</i>", {}}));

  const HighlightedSearchSnippet snippet{"Matched: parser <i>failed</i>", "parser failed", 2};
  EXPECT_EQ(snippet.highlightedText(),
            (StyledSnippet{"Matched: parser <i>failed</i>", {{9, 6}, {19, 6}}}));

  const HighlightedSearchSnippet empty{"", "parser", 2};
  EXPECT_EQ(empty.highlightedText(), (StyledSnippet{"", {}}));
}

}  // namespace
}  // namespace tamsel::app
