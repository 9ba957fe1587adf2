#include "export/index_status_json.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tamsel::export_ {
namespace {

using persistent_index::IndexIssueSeverity;
using persistent_index::IndexRefreshStrategy;
using persistent_index::IndexStatus;

TEST(IndexStatusJson, EmptyStatusWritesNullsAndEmptyArrays) {
  IndexStatus status;
  status.path = "/tmp/index.sqlite";
  EXPECT_EQ(index_status_to_json(status),
            R"({"path":"/tmp/index.sqlite","lastIndexedAtMs":null,"refreshStrategy":null,)"
            R"("isStale":null,"sessionCount":0,"messageCount":0,"agents":[],"issues":[]})");
}

TEST(IndexStatusJson, EveryMemberInOrderWithEscaping) {
  IndexStatus status;
  status.path = std::string("/idx/\xff\"x\".sqlite");
  status.last_indexed_at = models::Instant(std::chrono::nanoseconds(1700000000123999999));
  status.refresh_strategy = IndexRefreshStrategy::SourceLevel;
  status.is_stale = false;
  status.session_count = 3;
  status.message_count = 18446744073709551615ull;
  status.agents = {{AgentKind::Amp, 1, 2}, {AgentKind::PiAgent, 2, 5}};
  status.issues = {
      {"Parser issue", "Amp source failed at /a: bad \\ line\n\ttab \x1b\x7f é", std::nullopt,
       IndexIssueSeverity::Warning},
      {"Index", "locked", std::string("/idx"), IndexIssueSeverity::Error},
      {"Note", "", std::nullopt, IndexIssueSeverity::Info},
  };
  EXPECT_EQ(index_status_to_json(status),
            "{\"path\":\"/idx/\xEF\xBF\xBD\\\"x\\\".sqlite\",\"lastIndexedAtMs\":1700000000123,"
            "\"refreshStrategy\":\"sourceLevel\",\"isStale\":false,\"sessionCount\":3,"
            "\"messageCount\":18446744073709551615,\"agents\":["
            "{\"agent\":\"amp\",\"sessionCount\":1,\"messageCount\":2},"
            "{\"agent\":\"piAgent\",\"sessionCount\":2,\"messageCount\":5}],\"issues\":["
            "{\"severity\":\"warning\",\"title\":\"Parser issue\",\"message\":\"Amp source failed "
            "at /a: bad \\\\ line\\n\\ttab \\u001b\\u007f é\",\"path\":null},"
            "{\"severity\":\"error\",\"title\":\"Index\",\"message\":\"locked\",\"path\":\"/idx\"},"
            "{\"severity\":\"info\",\"title\":\"Note\",\"message\":\"\",\"path\":null}]}");
}

TEST(IndexStatusJson, StaleAndStrategySpellings) {
  struct Case {
    std::optional<bool> stale;
    IndexRefreshStrategy strategy;
    std::string expected;
  };
  const Case cases[] = {
      {true, IndexRefreshStrategy::Full, R"("refreshStrategy":"full","isStale":true)"},
      {std::nullopt, IndexRefreshStrategy::Reused, R"("refreshStrategy":"reused","isStale":null)"},
  };
  for (const auto& c : cases) {
    IndexStatus status;
    status.is_stale = c.stale;
    status.refresh_strategy = c.strategy;
    EXPECT_NE(index_status_to_json(status).find(c.expected), std::string::npos) << c.expected;
  }
}

}  // namespace
}  // namespace tamsel::export_
