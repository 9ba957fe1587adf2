#pragma once

// A fake history core behind the bindings' function table: it answers set
// replies and statuses, records what each API function was given, and keeps
// a ledger of every buffer it made so a test can see each freed exactly once.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Generated/CoreCall.h"

namespace tamsel::app::testing {

enum class CoreApi {
  bridgeVersion,
  hasSourceChanges,
  loadCurrentSourceSnapshotsJson,
  loadFileEditsJson,
  loadIndexStatusJson,
  loadMessagesJson,
  loadMessagesPageJson,
  loadSecurityScanJson,
  loadSessionsJson,
  loadSourceSnapshotsJson,
  loadStatisticsJson,
  refreshIndexChangesJson,
  refreshIndexJson,
  searchSessionsJson,
  sessionIsIndexed,
};

struct FakeCoreReply {
  // The reply text; absent gives a buffer without data.
  std::optional<std::string> text = std::string("[]");
  std::int8_t statusCode = 0;
  // The error buffer's text for a failing status; absent gives an empty one.
  std::optional<std::string> errorText;
  std::int8_t changed = 0;  // the source-change answer
  std::int8_t indexed = 1;  // the held-session answer
};

struct FakeCoreCall {
  std::vector<std::string> texts;  // the text arguments, in order
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::uint64_t since = 0;  // the changes call's index count
};

struct FakeCore {
  std::uint32_t contractVersion = kCoreContractVersion;
  // In the order the bindings compare them.
  std::array<std::uint16_t, 15> checksums{};
  int contractVersionCalls = 0;
  int checksumCalls = 0;

  std::map<CoreApi, FakeCoreReply> replies;  // a missing entry answers "[]"
  std::map<CoreApi, std::vector<FakeCoreCall>> calls;
  // The n-th buffer_from_bytes call (counting from 1) panics; 0 never.
  int panicOnBufferFromBytesCall = 0;
  // Ends the process at the first buffer_from_bytes, so a death test can
  // tell a stop before any argument was made from one after.
  bool dieOnBufferFromBytes = false;
  int bufferFromBytesCalls = 0;

  // Ledger: every non-empty buffer made, with how often it was freed and by
  // whom; empty (data-less) buffers are counted apart.
  std::map<const std::uint8_t*, int> frees;
  int emptyBuffersMade = 0;
  int emptyBufferFrees = 0;
  int appFrees = 0;      // tamsel_core_buffer_free calls
  int foreignFrees = 0;  // frees of a pointer this core never made

  FakeCore();
  ~FakeCore();
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  int callCount(CoreApi api) const;
  // Every buffer made was freed exactly once, and nothing else was freed.
  bool everyBufferFreedOnce() const;
  int buffersMade() const { return static_cast<int>(frees.size()) + emptyBuffersMade; }

  const CoreFunctionTable& table() const;
};

// A FakeCore installed as the bindings' core for the scope.
class ScopedFakeCore {
 public:
  FakeCore& operator*() { return core_; }
  FakeCore* operator->() { return &core_; }

 private:
  FakeCore core_;
  ScopedCoreFunctionTable scope_{core_.table()};
};

}  // namespace tamsel::app::testing
