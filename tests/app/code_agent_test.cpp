#include <gtest/gtest.h>

#include "Models/CodeAgent.h"
#include "app_test_support.h"

namespace tamsel::app {
namespace {

TEST(CodeAgent, FromCoreValueComparesExactlyAndFallsBackToCodex) {
  const struct {
    const char16_t* core;
    CodeAgent expected;
  } cases[] = {
      {u"claudeCode", CodeAgent::claudeCode}, {u"cursor", CodeAgent::cursor},
      {u"amp", CodeAgent::amp},               {u"factory", CodeAgent::factory},
      {u"piAgent", CodeAgent::piAgent},       {u"pi", CodeAgent::piAgent},
      {u"openCode", CodeAgent::openCode},     {u"codex", CodeAgent::codex},
      {u"opencode", CodeAgent::codex},        {u"", CodeAgent::codex},
      {u" cursor", CodeAgent::codex},         {u"claude", CodeAgent::codex},
  };
  for (const auto& c : cases)
    EXPECT_EQ(codeAgentFromCoreValue(QStringView(c.core)), c.expected) << QString::fromUtf16(c.core).toStdString();
}

}  // namespace
}  // namespace tamsel::app
