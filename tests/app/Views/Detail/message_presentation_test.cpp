/*
 * Checks the presentation rules for a message bubble: when a text counts as long, which badge
 * title, image, collapsed line limit and font each kind gets, and which colours come from role,
 * kind and focus. All are free functions compared with fixed values.
 */
#include <gtest/gtest.h>

#include "Views/Detail/MessagePresentation.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// Joins breaks + 1 copies of "line" with the separator, so lines(12, ...) holds 12 breaks and 13
// lines.
QString lines(int breaks, QStringView separator) {
  QString text = QStringLiteral("line");
  for (int i = 0; i < breaks; ++i) text += separator.toString() + QStringLiteral("line");
  return text;
}

TEST(IsLongMessage, CountsCharactersAndLineBreaks) {
  // U+1F468 U+200D U+1F469 U+200D U+1F467: one family emoji of eight UTF-16 units.
  const QString family = QString::fromUtf8(
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
      "\xF0\x9F\x91\xA7");
  struct Case {
    const char* name;
    QString text;
    bool isLong;
  };
  // A text is long past 900 characters or at 12 line breaks. A CR LF pair counts as one break,
  // since 11 pairs stay short, and U+2028 and U+0085 count too. Characters are counted as the
  // reader sees them: 900 family emoji are 7,200 UTF-16 units yet not long.
  const Case cases[] = {
      {"empty", QString(), false},
      {"900 characters", QString(900, u'x'), false},
      {"901 characters", QString(901, u'x'), true},
      {"11 line feeds", lines(11, u"\n"), false},
      {"12 line feeds", lines(12, u"\n"), true},
      {"12 CR LF pairs", lines(12, u"\r\n"), true},
      {"11 CR LF pairs", lines(11, u"\r\n"), false},
      {"12 line separators", lines(12, u"\u2028"), true},
      {"12 mixed breaks", lines(12, u"\u0085"), true},
      {"900 emoji", family.repeated(900), false},
      {"901 emoji", family.repeated(901), true},
  };
  for (const Case& c : cases) EXPECT_EQ(isLongMessage(c.text), c.isLong) << c.name;
}

TEST(MessagePresentation, BadgesAndCollapsedLineLimits) {
  using K = ChatMessageKind;
  struct Case {
    K kind;
    const char* title;
    const char* image;
    int limit;
    bool mono;
  };
  // Tool and command bubbles collapse at 8 lines in a monospaced font. System collapses at 8 in
  // the regular font, and the other kinds at 10.
  const Case cases[] = {
      {K::user, "User", "person", 10, false},
      {K::assistant, "Assistant", "sparkle", 10, false},
      {K::text, "Text", "text.bubble", 10, false},
      {K::reasoning, "Thinking", "brain", 10, false},
      {K::tool, "Tool Call", "wrench.and.screwdriver", 8, true},
      {K::command, "Command", "terminal", 8, true},
      {K::system, "System", "gearshape", 8, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(badgeTitle(c.kind), c.title);
    EXPECT_EQ(badgeSystemImage(c.kind), c.image);
    EXPECT_EQ(collapsedLineLimit(c.kind), c.limit) << c.title;
    EXPECT_EQ(usesMonospacedFont(c.kind), c.mono) << c.title;
  }
}

// A user's thinking still takes the user's accent fill with no outline, so role is checked before
// kind. Focus on a user bubble adds a 2-wide accent outline and a shadow of opacity 0.18 and
// radius 10.
TEST(MessagePresentation, RoleDecidesColoursBeforeKind) {
  using N = NamedColor::Name;
  const auto userThinking = bubbleColors(MessageRole::user, ChatMessageKind::reasoning, false);
  EXPECT_EQ(userThinking.fill, (NamedColor{N::accent, 1.0}));
  EXPECT_EQ(userThinking.outlineWidth, 0);
  EXPECT_EQ(userThinking.text, (NamedColor{N::accentText, 1.0}));
  EXPECT_EQ(userThinking.shadow, (NamedColor{N::accent, 0.16}));

  const auto tool = bubbleColors(MessageRole::tool, ChatMessageKind::tool, false);
  EXPECT_EQ(tool.fill, (NamedColor{N::orange, 0.08}));
  EXPECT_EQ(tool.outline, (NamedColor{N::orange, 0.18}));
  EXPECT_EQ(tool.outlineWidth, 1);

  const auto system = bubbleColors(MessageRole::system, ChatMessageKind::system, false);
  EXPECT_EQ(system.fill, (NamedColor{N::gray, 0.08}));
  EXPECT_EQ(system.outline, (NamedColor{N::secondary, 0.12}));

  const auto focusedUser = bubbleColors(MessageRole::user, ChatMessageKind::user, true);
  EXPECT_EQ(focusedUser.outline, (NamedColor{N::accent, 1.0}));
  EXPECT_EQ(focusedUser.outlineWidth, 2);
  EXPECT_EQ(focusedUser.shadow, (NamedColor{N::accent, 0.18}));
  EXPECT_EQ(focusedUser.shadowRadius, 10);
}

}  // namespace
}  // namespace tamsel::app
