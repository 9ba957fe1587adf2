// The contract the app's bindings check before their first call, and the two
// buffer functions.

#include <string_view>

#include "bridge_api/buffers.h"
#include "tamsel_core_bridge.h"

using tamsel::bridge_api::BrokenContract;

extern "C" {

// Each answer is a constant compiled in from the header. A binding compares it with its own copy,
// so a library built against another signature is caught before the first call.
uint16_t tamsel_core_checksum_bridge_version(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_BRIDGE_VERSION;
}
uint16_t tamsel_core_checksum_has_source_changes(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_HAS_SOURCE_CHANGES;
}
uint16_t tamsel_core_checksum_load_current_source_snapshots_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_CURRENT_SOURCE_SNAPSHOTS_JSON;
}
uint16_t tamsel_core_checksum_load_file_edits_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_FILE_EDITS_JSON;
}
uint16_t tamsel_core_checksum_load_index_status_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_INDEX_STATUS_JSON;
}
uint16_t tamsel_core_checksum_load_messages_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_MESSAGES_JSON;
}
uint16_t tamsel_core_checksum_load_messages_page_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_MESSAGES_PAGE_JSON;
}
uint16_t tamsel_core_checksum_load_security_scan_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_SECURITY_SCAN_JSON;
}
uint16_t tamsel_core_checksum_load_sessions_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_SESSIONS_JSON;
}
uint16_t tamsel_core_checksum_load_source_snapshots_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_SOURCE_SNAPSHOTS_JSON;
}
uint16_t tamsel_core_checksum_load_statistics_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_LOAD_STATISTICS_JSON;
}
uint16_t tamsel_core_checksum_refresh_index_changes_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_REFRESH_INDEX_CHANGES_JSON;
}
uint16_t tamsel_core_checksum_refresh_index_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_REFRESH_INDEX_JSON;
}
uint16_t tamsel_core_checksum_search_sessions_json(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_SEARCH_SESSIONS_JSON;
}
uint16_t tamsel_core_checksum_session_is_indexed(void) noexcept {
  return TAMSEL_CORE_CHECKSUM_SESSION_IS_INDEXED;
}

// The version of the buffer and status conventions, which the bindings check alongside the
// checksums.
uint32_t tamsel_core_contract_version(void) noexcept { return TAMSEL_CORE_CONTRACT_VERSION; }

// The checks run inside the guard, so a malformed view is reported as code 2 with an empty buffer
// instead of being copied.
CoreBuffer tamsel_core_buffer_from_bytes(CoreByteView bytes, CoreCallStatus* status) noexcept {
  return tamsel::bridge_api::run_guarded(status, CoreBuffer{0, 0, nullptr}, [&] {
    // len is a signed 32-bit value, so it is rejected here before the cast to size_t, where -1
    // would turn into an enormous copy size.
    if (bytes.len < 0) throw BrokenContract("CoreByteView length is negative");
    if (bytes.data == nullptr && bytes.len != 0)
      throw BrokenContract("CoreByteView has no data but a non-zero length");
    // A zero length returns the empty buffer even when data is non-null, so no zero-byte
    // allocation is ever made.
    if (bytes.len == 0) return CoreBuffer{0, 0, nullptr};
    return tamsel::bridge_api::make_buffer(std::string_view(
        reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(bytes.len)));
  });
}

void tamsel_core_buffer_free(CoreBuffer buffer, CoreCallStatus* status) noexcept {
  // The buffer is consumed even when it breaks a rule: its storage, if any,
  // came from this library.
  const tamsel::bridge_api::ArgumentText owned(buffer);
  // Here run_guarded's reply type is int and its result is discarded. The check can only set code
  // 2; the storage is freed by `owned` when the function returns, after any report.
  tamsel::bridge_api::run_guarded(status, 0, [&] {
    tamsel::bridge_api::check_buffer(buffer);
    return 0;
  });
}

}  // extern "C"
