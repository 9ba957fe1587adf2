/*
 * Tests the text conversions of CodeAgent, MessageRole and SearchMatchKind, together with their
 * display names, symbols and title keys. Most tests loop over a table of inputs and expected
 * values, and each failure message names the input that failed.
 */
#include <gtest/gtest.h>

#include "Models/CodeAgent.h"
#include "Models/ConversationMessage.h"
#include "Models/SearchMatchKind.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

// The comparison is exact and case-sensitive. "pi" is an alias for piAgent, but "opencode", an
// empty string, a leading blank and unknown names all fall back to codex.
TEST(CodeAgent, FromCoreValueComparesExactlyAndFallsBackToCodex) {
  const struct {
    QStringView core;
    CodeAgent expected;
  } cases[] = {
      {u"claudeCode", CodeAgent::claudeCode},
      {u"cursor", CodeAgent::cursor},
      {u"amp", CodeAgent::amp},
      {u"factory", CodeAgent::factory},
      {u"piAgent", CodeAgent::piAgent},
      {u"pi", CodeAgent::piAgent},
      {u"openCode", CodeAgent::openCode},
      {u"codex", CodeAgent::codex},
      {u"opencode", CodeAgent::codex},
      {u"", CodeAgent::codex},
      {u" cursor", CodeAgent::codex},
      {u"claude", CodeAgent::codex},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codeAgentFromCoreValue(c.core), c.expected) << c.core.toString().toStdString();
}

// The raw values follow allCases order and parse back to the same agent. Texts accepted only as
// core values, such as "pi", or that differ in case are rejected.
TEST(CodeAgent, RawValuesRoundTripInDeclarationOrderAndRejectOtherTexts) {
  QStringList raw;
  for (CodeAgent agent : allCases<CodeAgent>()) {
    raw.append(rawValue(agent));
    EXPECT_EQ(fromRawValue<CodeAgent>(rawValue(agent)), agent);
  }
  EXPECT_EQ(
      raw, (QStringList{"claudeCode", "codex", "cursor", "amp", "factory", "piAgent", "openCode"}));
  EXPECT_EQ(fromRawValue<CodeAgent>(u"pi"), std::nullopt);
  EXPECT_EQ(fromRawValue<CodeAgent>(u"Codex"), std::nullopt);
  EXPECT_EQ(fromRawValue<MessageRole>(u"tool"), MessageRole::tool);
  EXPECT_EQ(fromRawValue<MessageRole>(u"developer"), std::nullopt);
}

TEST(CodeAgent, DisplayNamesAndSymbols) {
  EXPECT_EQ(displayName(CodeAgent::piAgent), "Pi Agent");
  EXPECT_EQ(displayName(CodeAgent::openCode), "OpenCode");
  EXPECT_EQ(displayName(CodeAgent::claudeCode), "Claude Code");
  EXPECT_EQ(systemImage(CodeAgent::factory), "building.2");
  EXPECT_EQ(systemImage(CodeAgent::piAgent), "circle.hexagongrid");
}

// The backend value is trimmed and its case ignored, so " Model " and "\terror\n" are found.
// "model" maps to summary, and an absent, empty or unknown value gives no kind.
TEST(SearchMatchKind, FromBackendValueTrimsLowerCasesAndMapsModelToSummary) {
  const struct {
    std::optional<QString> backend;
    std::optional<SearchMatchKind> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"note", std::nullopt},  // the core library never reports a note
      {"unknown", std::nullopt},
      {" Model ", SearchMatchKind::summary},
      {"summary", SearchMatchKind::summary},
      {"TITLE", SearchMatchKind::title},
      {"file", SearchMatchKind::file},
      {"source", SearchMatchKind::source},
      {"project", SearchMatchKind::project},
      {"command", SearchMatchKind::command},
      {"\terror\n", SearchMatchKind::error},
      {"tool", SearchMatchKind::tool},
      {"message", SearchMatchKind::message},
  };
  // An absent value is printed as "<absent>" so its failure still names the case.
  for (const auto& c : cases)
    EXPECT_EQ(searchMatchKindFromBackendValue(c.backend), c.expected)
        << c.backend.value_or("<absent>").toStdString();
  EXPECT_EQ(titleKey(SearchMatchKind::tool), "Matched tool call");
}

}  // namespace
}  // namespace tamsel::app
