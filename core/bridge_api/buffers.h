#pragma once

// The core's side of buffer ownership: every CoreBuffer the caller ever sees
// is allocated here and released here, and each exported call runs inside a
// guard that keeps exceptions from crossing the C boundary.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tamsel_core_bridge.h"

namespace tamsel::bridge_api {

// A broken buffer or byte-view rule; reported as status 2 with its message.
class BrokenContract : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A new buffer holding a copy of `bytes`; the empty text gives the empty
// buffer (no allocation). Ends the process when memory runs out.
CoreBuffer make_buffer(std::string_view bytes) noexcept;

// Frees the storage behind `buffer`, if any.
void release_buffer(const CoreBuffer& buffer) noexcept;

// Throws BrokenContract when `buffer` breaks the CoreBuffer invariants.
void check_buffer(const CoreBuffer& buffer);

// Buffers this library allocated and released so far (non-empty ones), so a
// test can see that each argument was released exactly once.
struct BufferCounts {
  std::uint64_t made = 0;
  std::uint64_t released = 0;
};
BufferCounts buffer_counts() noexcept;

// A text argument, owned from the start of the call: released when this
// goes out of scope, whatever happened in between.
class ArgumentText {
 public:
  explicit ArgumentText(CoreBuffer buffer) noexcept : buffer_(buffer) {}
  ~ArgumentText() { release_buffer(buffer_); }
  ArgumentText(const ArgumentText&) = delete;
  ArgumentText& operator=(const ArgumentText&) = delete;

  // The bytes as they are (not checked for UTF-8); throws BrokenContract for
  // a broken buffer.
  std::string_view text() const;

 private:
  CoreBuffer buffer_;
};

// Sets code 2 and the message (or "Unknown panic!" when there is none) as a
// new error buffer. The message is made valid UTF-8.
void report_panic(CoreCallStatus* status, const char* message) noexcept;

// Runs `operation`, answering `failed_reply` with status 2 when it throws.
// Running out of memory is not answered: it ends the process.
template <class Reply, class Operation>
Reply run_guarded(CoreCallStatus* status, Reply failed_reply, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    std::abort();
  } catch (const std::exception& e) {
    report_panic(status, e.what());
  } catch (...) {
    report_panic(status, nullptr);
  }
  return failed_reply;
}

}  // namespace tamsel::bridge_api
