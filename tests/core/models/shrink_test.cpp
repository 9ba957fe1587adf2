/*
 * Checks that shrink_to_content keeps an AgentSession equal to its earlier copy while releasing
 * the room reserved in its message list, message strings and whole text.
 */
#include <gtest/gtest.h>

#include "models/models.h"

namespace tamsel::models {
namespace {

TEST(ShrinkToContent, KeepsEveryTextAndGivesBackTheRoomItGrewInto) {
  AgentSession s;
  s.id = "s";
  s.messages.reserve(64);
  for (int i = 0; i < 3; ++i) {
    ConversationMessage m;
    m.id = "m" + std::to_string(i);
    m.text.reserve(8192);
    m.text = "ran the tests " + std::string(100 * i, 'x');
    m.output_words.reserve(4096);
    m.output_words = i == 0 ? "" : "FAIL one_test";
    s.messages.push_back(std::move(m));
  }
  s.whole_text = std::string(2000, 'w');
  s.whole_text->reserve(20000);
  // The copy is the yardstick: equality after shrinking shows no text changed, and the capacities
  // show the reserved room was given back.
  const AgentSession before = s;

  shrink_to_content(s);
  EXPECT_EQ(s, before);
  EXPECT_LT(s.messages.capacity(), 64u);
  for (const ConversationMessage& m : s.messages) {
    EXPECT_LT(m.text.capacity(), 1024u) << m.id;
    EXPECT_LT(m.output_words.capacity(), 1024u) << m.id;
  }
  EXPECT_LT(s.whole_text->capacity(), 4096u);
}

}  // namespace
}  // namespace tamsel::models
