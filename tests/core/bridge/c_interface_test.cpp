// The exported records, buffer functions, contract and failure guard.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "bridge_api/buffers.h"
#include "core/bridge/bridge_test_support.h"
#include "support/siphash.h"
#include "tamsel_core_bridge.h"

namespace tamsel::bridge {
namespace {

using bridge_api::buffer_counts;
using testing::argument;
using testing::take_text;

TEST(CoreBuffers, FromBytesCopiesTheBytesAndFreeReleasesThemOnce) {
  const auto before = buffer_counts();
  std::string source = "abc";
  const CoreBuffer buffer = argument(source);
  source[0] = 'x';
  EXPECT_EQ(buffer.capacity, 3u);
  EXPECT_EQ(buffer.len, 3u);
  EXPECT_EQ(take_text(buffer), "abc");
  const auto after = buffer_counts();
  EXPECT_EQ(after.made - before.made, 1u);
  EXPECT_EQ(after.released - before.released, 1u);
}

TEST(CoreBuffers, ByteViewRulesAreCheckedAndBrokenOnesReportedAsPanics) {
  const uint8_t byte = 'a';
  struct Case {
    CoreByteView view;
    int8_t code;
    std::string message;
  };
  const Case cases[] = {
      {{0, nullptr}, 0, ""},
      {{0, &byte}, 0, ""},
      {{-1, &byte}, 2, "CoreByteView length is negative"},
      {{3, nullptr}, 2, "CoreByteView has no data but a non-zero length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    CoreCallStatus status{};
    const CoreBuffer buffer = tamsel_core_buffer_from_bytes(c.view, &status);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.len, 0u);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(take_text(status.errorBuf), c.message);
  }
}

TEST(CoreBuffers, FreeingABrokenBufferReportsItAndFreeingAnEmptyOneDoesNothing) {
  CoreCallStatus status{};
  tamsel_core_buffer_free(CoreBuffer{0, 0, nullptr}, &status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.errorBuf.data, nullptr);

  tamsel_core_buffer_free(CoreBuffer{0, 4, nullptr}, &status);
  EXPECT_EQ(status.code, 2);
  EXPECT_EQ(take_text(status.errorBuf), "CoreBuffer has no data but a non-zero capacity or length");
}

TEST(CoreContract, VersionIs31AndEveryChecksumIsDerivedFromItsSignature) {
  EXPECT_EQ(tamsel_core_contract_version(), 31u);
  struct Case {
    const char* signature;
    uint16_t (*checksum)() noexcept;
  };
  const Case cases[] = {
      {"tamsel_core_api_bridge_version(status)->buffer", tamsel_core_checksum_bridge_version},
      {"tamsel_core_api_has_source_changes(buffer,status)->i8",
       tamsel_core_checksum_has_source_changes},
      {"tamsel_core_api_load_current_source_snapshots_json(buffer,status)->buffer",
       tamsel_core_checksum_load_current_source_snapshots_json},
      {"tamsel_core_api_load_file_edits_json(buffer,buffer,status)->buffer",
       tamsel_core_checksum_load_file_edits_json},
      {"tamsel_core_api_load_index_status_json(status)->buffer",
       tamsel_core_checksum_load_index_status_json},
      {"tamsel_core_api_load_messages_json(buffer,buffer,status)->buffer",
       tamsel_core_checksum_load_messages_json},
      {"tamsel_core_api_load_messages_page_json(buffer,buffer,u32,u32,status)->buffer",
       tamsel_core_checksum_load_messages_page_json},
      {"tamsel_core_api_load_security_scan_json(status)->buffer",
       tamsel_core_checksum_load_security_scan_json},
      {"tamsel_core_api_load_sessions_json(status)->buffer",
       tamsel_core_checksum_load_sessions_json},
      {"tamsel_core_api_load_source_snapshots_json(status)->buffer",
       tamsel_core_checksum_load_source_snapshots_json},
      {"tamsel_core_api_load_statistics_json(status)->buffer",
       tamsel_core_checksum_load_statistics_json},
      {"tamsel_core_api_refresh_index_changes_json(buffer,u64,flag,status)->buffer",
       tamsel_core_checksum_refresh_index_changes_json},
      {"tamsel_core_api_refresh_index_json(buffer,flag,status)->buffer",
       tamsel_core_checksum_refresh_index_json},
      {"tamsel_core_api_search_sessions_json(buffer,flag,status)->buffer",
       tamsel_core_checksum_search_sessions_json},
      {"tamsel_core_api_session_is_indexed(buffer,buffer,status)->i8",
       tamsel_core_checksum_session_is_indexed},
  };
  std::set<uint16_t> distinct;
  for (const auto& c : cases) {
    EXPECT_EQ(c.checksum(), static_cast<uint16_t>(siphash::hash(c.signature) & 0xFFFF))
        << c.signature;
    distinct.insert(c.checksum());
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
}

TEST(CoreCallGuard, TurnsEveryExceptionIntoStatusTwoWithItsMessage) {
  struct Case {
    const char* name;
    void (*raise)();
    std::string message;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("index went away"); }, "index went away"},
      {"invalid UTF-8", [] { throw std::runtime_error("bad \xFF byte"); }, "bad \xEF\xBF\xBD byte"},
      {"not an exception", [] { throw 42; }, "Unknown panic!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreCallStatus status{};
    const CoreBuffer reply =
        bridge_api::run_guarded(&status, CoreBuffer{0, 0, nullptr}, [&]() -> CoreBuffer {
          c.raise();
          return bridge_api::make_buffer("unreached");
        });
    EXPECT_EQ(reply.data, nullptr);
    EXPECT_EQ(reply.len, 0u);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(take_text(status.errorBuf), c.message);
  }
}

}  // namespace
}  // namespace tamsel::bridge
