/*
 * Implements the fake core as a table of plain functions that all act on the most recently
 * constructed FakeCore, reached through a file-level pointer set in its constructor and cleared in
 * its destructor. Each API entry takes its argument buffers, reading and freeing them as the real
 * core owns them. It then records the call, applies any failing status from the set reply, and
 * returns a newly made reply buffer. Every buffer made enters the frees ledger, and both the app's
 * frees and the fake's own argument frees go through release. One recursive mutex guards
 * everything, since the helpers lock and then call one another.
 */
#include "Generated/fake_core.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tamsel::app::testing {

namespace {

// The core every table function acts on; null outside a FakeCore's lifetime.
FakeCore* fake = nullptr;
// Calls may come from several threads at once, as from the app's tasks.
std::recursive_mutex ledger;

// Empty text gets a null-data buffer that is counted apart instead of allocated. Otherwise the
// bytes are copied into a new array, and its pointer enters the ledger with a free count of zero;
// both size fields are the text length.
CoreBuffer makeBuffer(const std::string& text) {
  const std::lock_guard lock(ledger);
  if (text.empty()) {
    ++fake->emptyBuffersMade;
    return CoreBuffer{0, 0, nullptr};
  }
  auto* data = new std::uint8_t[text.size()];
  std::memcpy(data, text.data(), text.size());
  fake->frees[data] = 0;
  return CoreBuffer{text.size(), text.size(), data};
}

// Classifies each free. Null data counts as an empty-buffer free, and an unknown pointer counts as
// foreign. A known pointer bumps its count and deletes the array only on the first free, so a
// second free shows up as a count of 2 without touching freed memory.
void release(const CoreBuffer& buffer) {
  const std::lock_guard lock(ledger);
  if (buffer.data == nullptr) {
    ++fake->emptyBufferFrees;
    return;
  }
  const auto found = fake->frees.find(buffer.data);
  if (found == fake->frees.end()) {
    ++fake->foreignFrees;
    return;
  }
  if (found->second++ == 0) delete[] buffer.data;
}

// The core owns its arguments: it reads and frees them.
std::string takeArgument(CoreBuffer buffer) {
  // The text is copied before release, because release deletes the bytes it points at.
  std::string text(reinterpret_cast<const char*>(buffer.data), buffer.len);
  release(buffer);
  return text;
}

// Records the call and sets the status; returns the reply to give.
FakeCoreReply record(CoreApi api, FakeCoreCall call, CoreCallStatus* status) {
  const std::lock_guard lock(ledger);
  fake->calls[api].push_back(std::move(call));
  const auto found = fake->replies.find(api);
  const FakeCoreReply reply = found == fake->replies.end() ? FakeCoreReply{} : found->second;
  if (reply.statusCode != 0) {
    status->code = reply.statusCode;
    status->errorBuf = makeBuffer(reply.errorText.value_or(std::string()));
  }
  return reply;
}

// An absent reply text gives a null-data buffer counted as made, so the caller's later free
// balances emptyBuffersMade. The text is returned even under a failing status, which is why
// bindings must free replies they do not read.
CoreBuffer answer(CoreApi api, FakeCoreCall call, CoreCallStatus* status) {
  const std::lock_guard lock(ledger);
  const FakeCoreReply reply = record(api, std::move(call), status);
  if (!reply.text) {
    ++fake->emptyBuffersMade;
    return CoreBuffer{0, 0, nullptr};
  }
  return makeBuffer(*reply.text);
}

template <std::size_t I>
std::uint16_t checksum() {
  const std::lock_guard lock(ledger);
  ++fake->checksumCalls;
  return fake->checksums[I];
}

std::uint32_t contractVersion() {
  const std::lock_guard lock(ledger);
  ++fake->contractVersionCalls;
  return fake->contractVersion;
}

// The counter increments before the comparison, so setting 2 fails the second argument. That
// failure sets status 2 with a message and returns an empty buffer, and both enter the ledger and
// must be freed.
CoreBuffer bufferFromBytes(CoreByteView view, CoreCallStatus* status) {
  const std::lock_guard lock(ledger);
  if (fake->dieOnBufferFromBytes) {
    std::fputs("an argument buffer was made\n", stderr);
    std::abort();
  }
  if (++fake->bufferFromBytesCalls == fake->panicOnBufferFromBytesCall) {
    status->code = 2;
    status->errorBuf = makeBuffer("buffer_from_bytes panicked");
    return makeBuffer("");
  }
  return makeBuffer(
      std::string(reinterpret_cast<const char*>(view.data), static_cast<std::size_t>(view.len)));
}

// The app's frees are counted on their own, then checked in the ledger like any other free.
void bufferFree(CoreBuffer buffer, CoreCallStatus*) {
  const std::lock_guard lock(ledger);
  ++fake->appFrees;
  release(buffer);
}

CoreBuffer noArgument(CoreApi api, CoreCallStatus* status) { return answer(api, {}, status); }

// Aggregate order fixes the slots: contract version, checksums 0 to 14, buffer making and freeing,
// then one entry per API in CoreApi order.
const CoreFunctionTable fakeTable{
    contractVersion,
    checksum<0>,
    checksum<1>,
    checksum<2>,
    checksum<3>,
    checksum<4>,
    checksum<5>,
    checksum<6>,
    checksum<7>,
    checksum<8>,
    checksum<9>,
    checksum<10>,
    checksum<11>,
    checksum<12>,
    checksum<13>,
    checksum<14>,
    bufferFromBytes,
    bufferFree,
    [](CoreCallStatus* s) { return noArgument(CoreApi::bridgeVersion, s); },
    [](CoreBuffer sources, CoreCallStatus* s) -> std::int8_t {
      // This question returns no buffer, only the reply's changed byte, after record has set any
      // failing status.
      return record(CoreApi::hasSourceChanges, {{takeArgument(sources)}}, s).changed;
    },
    [](CoreBuffer sources, CoreCallStatus* s) {
      return answer(CoreApi::loadCurrentSourceSnapshotsJson, {{takeArgument(sources)}}, s);
    },
    [](CoreBuffer agent, CoreBuffer session, CoreCallStatus* s) {
      return answer(CoreApi::loadFileEditsJson, {{takeArgument(agent), takeArgument(session)}}, s);
    },
    [](CoreCallStatus* s) { return noArgument(CoreApi::loadIndexStatusJson, s); },
    [](CoreBuffer agent, CoreBuffer session, CoreCallStatus* s) {
      return answer(CoreApi::loadMessagesJson, {{takeArgument(agent), takeArgument(session)}}, s);
    },
    [](CoreBuffer agent, CoreBuffer session, std::uint32_t offset, std::uint32_t limit,
       CoreCallStatus* s) {
      return answer(CoreApi::loadMessagesPageJson,
                    {{takeArgument(agent), takeArgument(session)}, offset, limit}, s);
    },
    [](CoreCallStatus* s) { return noArgument(CoreApi::loadSecurityScanJson, s); },
    [](CoreCallStatus* s) { return noArgument(CoreApi::loadSessionsJson, s); },
    [](CoreCallStatus* s) { return noArgument(CoreApi::loadSourceSnapshotsJson, s); },
    [](CoreCallStatus* s) { return noArgument(CoreApi::loadStatisticsJson, s); },
    [](CoreBuffer sources, std::uint64_t since, const void*, CoreCallStatus* s) {
      // offset and limit stay 0 and only since is recorded; the untyped pointer argument is
      // ignored.
      return answer(CoreApi::refreshIndexChangesJson, {{takeArgument(sources)}, 0, 0, since}, s);
    },
    [](CoreBuffer sources, const void*, CoreCallStatus* s) {
      return answer(CoreApi::refreshIndexJson, {{takeArgument(sources)}}, s);
    },
    [](CoreBuffer query, const void*, CoreCallStatus* s) {
      return answer(CoreApi::searchSessionsJson, {{takeArgument(query)}}, s);
    },
    [](CoreBuffer agent, CoreBuffer session, CoreCallStatus* s) -> std::int8_t {
      return record(CoreApi::sessionIsIndexed, {{takeArgument(agent), takeArgument(session)}}, s)
          .indexed;
    },
};

}  // namespace

// Starts from the expected checksums in the bindings' comparison order, so an untouched fake
// passes the contract check, then installs itself as the fake every table function uses.
FakeCore::FakeCore() {
  const CoreInterfaceChecksums& e = kExpectedCoreChecksums;
  checksums = {e.bridgeVersion,           e.hasSourceChanges,     e.loadCurrentSourceSnapshotsJson,
               e.loadFileEditsJson,       e.loadIndexStatusJson,  e.loadMessagesJson,
               e.loadMessagesPageJson,    e.loadSecurityScanJson, e.loadSessionsJson,
               e.loadSourceSnapshotsJson, e.loadStatisticsJson,   e.refreshIndexChangesJson,
               e.refreshIndexJson,        e.searchSessionsJson,   e.sessionIsIndexed};
  fake = this;
}

// Deletes arrays whose count is still zero; arrays freed at least once were already deleted by
// release.
FakeCore::~FakeCore() {
  for (const auto& [data, count] : frees)
    if (count == 0) delete[] data;
  fake = nullptr;
}

int FakeCore::callCount(CoreApi api) const {
  const auto found = calls.find(api);
  return found == calls.end() ? 0 : static_cast<int>(found->second.size());
}

// Also fails on any foreign free, or when empty-buffer frees differ from empty buffers made, even
// if every known array was freed once.
bool FakeCore::everyBufferFreedOnce() const {
  for (const auto& [data, count] : frees)
    if (count != 1) return false;
  return foreignFrees == 0 && emptyBufferFrees == emptyBuffersMade;
}

const CoreFunctionTable& FakeCore::table() const { return fakeTable; }

}  // namespace tamsel::app::testing
