/*
 * Checks highlightedSegments and HighlightedSearchSnippet against the search's own matching. A
 * snippet is split into plain and highlighted runs that mark the query's words where the search
 * would find them, with case folded, some accents dropped and overlapping or touching matches
 * merged. The second test asks persistent_index::TermMatcher for its verdict on each word, so
 * highlight and search must agree. The third checks the start and length pairs handed on as styled
 * text.
 */
#include <gtest/gtest.h>

#include "Views/SessionList/SearchHighlight.h"
#include "app_test_support.h"
#include "persistent_index/term_match.h"

namespace tamsel::app {
namespace {

using Segments = QList<HighlightSegment>;

// Builders that keep the case table short: plain("x") is an unmarked run, lit("x") a marked one.
HighlightSegment plain(QString text) { return {std::move(text), false}; }
HighlightSegment lit(QString text) { return {std::move(text), true}; }

// Each case fixes the exact runs, and the loop below also checks rules that hold for every input.
// A one-letter query marks the "a" inside "plain", so matching works within words and not on whole
// words only.
TEST(SearchHighlight, SegmentsMarkTheQuerysWordsAsTheSearchComparesThem) {
  const struct {
    const char* name;
    QString text;
    QString query;
    Segments segments;
  } cases[] = {
      {"empty text", "", "abc", {}},
      {"no words", "plain text", "", {plain("plain text")}},
      {"a word of one character",
       "a plain text",
       "a",
       {lit("a"), plain(" pl"), lit("a"), plain("in text")}},
      {"no match", "plain text", "zz", {plain("plain text")}},
      {"overlapping matches are one run", "abcd", "abc bcd", {lit("abcd")}},
      {"same start: the longer", "xabcx", "ab abc", {plain("x"), lit("abc"), plain("x")}},
      {"touching matches are one run", "foofoo", "foo", {lit("foofoo")}},
      {"diacritics ignored", "Caf\u00E9 au lait", "cafe", {lit("Caf\u00E9"), plain(" au lait")}},
      {"decomposed accent stays with its letter",
       "cafe\u0301!",
       "CAFE",
       {lit("cafe\u0301"), plain("!")}},
      {"two spellings",
       "Caf\u00E9 cafe",
       "Caf\u00E9 cafe",
       {lit("Caf\u00E9"), plain(" "), lit("cafe")}},
      {"case ignored",
       "Matched: Parser error",
       "matched PARSER",
       {lit("Matched"), plain(": "), lit("Parser"), plain(" error")}},
      {"later word earlier in text",
       "beta alpha beta",
       "alpha beta",
       {lit("beta"), plain(" "), lit("alpha"), plain(" "), lit("beta")}},
      {"punctuation is a word break",
       "call foo:bar now",
       "foo.bar",
       {plain("call "), lit("foo:bar"), plain(" now")}},
      {"markup stays text", "<b>x</b> bold", "bold", {plain("<b>x</b> "), lit("bold")}},
      {"emoji before a match", "\U0001F600 go", "go", {plain("\U0001F600 "), lit("go")}},
  };
  for (const auto& c : cases) {
    const Segments segments = highlightedSegments(c.text, c.query);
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
    // Joining the runs must give back the input exactly, so no character, accent or markup is
    // dropped or added.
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
    // Spaces on both sides keep the word apart from its neighbours, so a marked run equal to the
    // whole word shows the match covered it and nothing more.
    const QString text = QString("x ") + c.word + " y";
    const Segments segments = highlightedSegments(text, c.query);
    EXPECT_EQ(segments.contains(lit(c.word)), c.marked)
        << c.word.toStdString() << " for " << c.query.toStdString();
    // The search's own verdict on the same word.
    const persistent_index::TermMatcher search({c.query.toStdString()},
                                               persistent_index::TermMatcher::Compare::FoldedWords);
    EXPECT_EQ(search.any_in(c.word.toStdString()), c.marked) << c.word.toStdString();
  }
}

TEST(SearchHighlight, StyledTextIsTheVerbatimSnippetWithRunsOnlyWhenTheQueryHasTerms) {
  // A query whose one word does not occur leaves the text verbatim with no runs, and the markup in
  // the text is not parsed.
  const HighlightedSearchSnippet noTerms{"Matched: a <i>b</i>", " x ", 2};
  EXPECT_EQ(noTerms.highlightedText(), (StyledSnippet{"Matched: a <i>b</i>", {}}));

  const HighlightedSearchSnippet snippet{"Matched: parser <i>failed</i>", "parser failed", 2};
  // Runs are start and length in the raw text with markup counted. "Matched: " is 9 characters, so
  // "parser" is at 9 for 6. "Matched: parser <i>" is 19 characters, so "failed" starts at 19.
  EXPECT_EQ(snippet.highlightedText(),
            (StyledSnippet{"Matched: parser <i>failed</i>", {{9, 6}, {19, 6}}}));

  // Field filters are no words of the text; their values are.
  const HighlightedSearchSnippet filtered{"agent parser in src/a.rs", "agent:codex file:a.rs", 2};
  // Only "a.rs" is marked. "agent parser in src/" is 20 characters, so the run spans 20 for 4. The
  // word agent in the text is not marked by the agent: filter, and codex does not occur.
  EXPECT_EQ(filtered.highlightedText(), (StyledSnippet{"agent parser in src/a.rs", {{20, 4}}}));

  const HighlightedSearchSnippet empty{"", "parser", 2};
  EXPECT_EQ(empty.highlightedText(), (StyledSnippet{"", {}}));
}

}  // namespace
}  // namespace tamsel::app
