/*
 * Buffer ownership works through a few paired functions. make_buffer copies bytes into storage
 * from malloc, and release_buffer frees that storage; each counts non-empty buffers in two
 * process-wide atomic counters, which buffer_counts reads. check_buffer enforces the CoreBuffer
 * rules, and ArgumentText::text calls it before it views any bytes. report_panic turns a failure
 * message into code 2 plus a new error buffer built by make_buffer, so the caller frees that
 * buffer like any other reply.
 */
#include "bridge_api/buffers.h"

#include <atomic>
#include <cstring>

#include "support/text.h"

namespace tamsel::bridge_api {
namespace {

// Relaxed increments are enough because these counters order no other memory; they only total
// calls made from any thread.
std::atomic<std::uint64_t> g_made{0};
std::atomic<std::uint64_t> g_released{0};

constexpr CoreBuffer kEmptyBuffer{0, 0, nullptr};

}  // namespace

CoreBuffer make_buffer(std::string_view bytes) noexcept {
  // An empty input allocates nothing, so g_made counts only non-empty buffers, and an empty reply
  // is the same value as the failed reply kNoReply.
  if (bytes.empty()) return kEmptyBuffer;
  auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
  if (data == nullptr) std::abort();
  std::memcpy(data, bytes.data(), bytes.size());
  g_made.fetch_add(1, std::memory_order_relaxed);
  return CoreBuffer{bytes.size(), bytes.size(), data};
}

void release_buffer(const CoreBuffer& buffer) noexcept {
  if (buffer.data == nullptr) return;
  std::free(buffer.data);
  g_released.fetch_add(1, std::memory_order_relaxed);
}

void check_buffer(const CoreBuffer& buffer) {
  if (buffer.data == nullptr && (buffer.capacity != 0 || buffer.len != 0))
    throw BrokenContract("CoreBuffer has no data but a non-zero capacity or length");
  if (buffer.len > buffer.capacity) throw BrokenContract("CoreBuffer length exceeds its capacity");
}

BufferCounts buffer_counts() noexcept {
  return {g_made.load(std::memory_order_relaxed), g_released.load(std::memory_order_relaxed)};
}

std::string_view ArgumentText::text() const {
  check_buffer(buffer_);
  if (buffer_.data == nullptr) return {};
  return {reinterpret_cast<const char*>(buffer_.data), static_cast<std::size_t>(buffer_.len)};
}

void report_panic(CoreCallStatus* status, const char* message) noexcept {
  if (status == nullptr) return;
  status->code = 2;
  // An allocation failure here escapes this noexcept function and so ends
  // the process, which is what a failure to report a failure must do.
  const std::string text = message ? text::lossy_utf8(message) : std::string("Unknown panic!");
  status->errorBuf = make_buffer(text);
}

}  // namespace tamsel::bridge_api
