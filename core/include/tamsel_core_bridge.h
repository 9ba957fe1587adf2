/*
 * The history core's exported interface, as the desktop app links it.
 *
 * Every text crosses as UTF-8 in a CoreBuffer, without terminator. Buffers
 * are allocated and freed only by the core:
 *  - a text argument is made with tamsel_core_buffer_from_bytes and belongs
 *    to the core once it is passed; the core frees it on every path;
 *  - a reply buffer, and an errorBuf the core filled, belong to the caller,
 *    who frees each exactly once with tamsel_core_buffer_free.
 *
 * Every function takes the caller's CoreCallStatus last, zeroed by the
 * caller. A successful call leaves it untouched. An unexpected failure inside
 * the core (a broken buffer, a broken internal assumption) sets code 2, puts
 * the failure's message in errorBuf and returns an empty reply. Ordinary
 * failures are answered inside the reply text: the error object
 * {"error":"..."} or "[]". Running out of memory ends the process.
 *
 * Calls are synchronous, keep no state and may overlap on several threads.
 */
#ifndef TAMSEL_CORE_BRIDGE_H
#define TAMSEL_CORE_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TAMSEL_CORE_NOEXCEPT noexcept
#define TAMSEL_CORE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define TAMSEL_CORE_NOEXCEPT
#define TAMSEL_CORE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TAMSEL_CORE_EXPORT __attribute__((visibility("default")))
#else
#define TAMSEL_CORE_EXPORT
#endif

/* Bytes owned by the core's allocator. data == NULL means empty, with
 * capacity and len both 0; otherwise len <= capacity. Read exactly len bytes
 * at data (an empty buffer may still carry a non-null data pointer). */
typedef struct CoreBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} CoreBuffer;

/* Borrowed bytes, only for making a buffer; the core copies them. len >= 0;
 * data may be NULL only when len is 0. */
typedef struct CoreByteView {
  int32_t len;
  const uint8_t* data;
} CoreByteView;

/* code: 0 success, 1 declared error (never used), 2 unexpected failure with
 * its UTF-8 message in errorBuf, 3 cancelled (never used). */
typedef struct CoreCallStatus {
  int8_t code;
  CoreBuffer errorBuf;
} CoreCallStatus;

/* The records are passed by value across the boundary; their layout is part
 * of the contract (64-bit platforms). */
TAMSEL_CORE_STATIC_ASSERT(sizeof(void*) == 8, "the bridge records assume 64-bit pointers");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreBuffer, capacity) == 0, "CoreBuffer.capacity");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreBuffer, len) == 8, "CoreBuffer.len");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreBuffer, data) == 16, "CoreBuffer.data");
TAMSEL_CORE_STATIC_ASSERT(sizeof(CoreBuffer) == 24, "CoreBuffer size");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreByteView, len) == 0, "CoreByteView.len");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreByteView, data) == 8, "CoreByteView.data");
TAMSEL_CORE_STATIC_ASSERT(sizeof(CoreByteView) == 16, "CoreByteView size");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreCallStatus, code) == 0, "CoreCallStatus.code");
TAMSEL_CORE_STATIC_ASSERT(offsetof(CoreCallStatus, errorBuf) == 8, "CoreCallStatus.errorBuf");
TAMSEL_CORE_STATIC_ASSERT(sizeof(CoreCallStatus) == 32, "CoreCallStatus size");

/* The version of these buffer and status conventions. */
#define TAMSEL_CORE_CONTRACT_VERSION 31u

/*
 * Interface checksums: one per API function, identifying its parameters and
 * result. Each is the low 16 bits of SipHash-1-3 with both 64-bit keys 0 of
 * the function's canonical signature text (ASCII, no spaces):
 *   <function name>(<parameter kinds>)-><result kind>
 * with the kinds "buffer" (a text in a CoreBuffer), "u32", "u64", "i8", "flag" (the
 * address of a stop flag, below) and "status" (the CoreCallStatus address,
 * always last), for example
 *   tamsel_core_api_load_messages_page_json(buffer,buffer,u32,u32,status)->buffer
 * A binding layer carries these numbers and compares them with what the
 * tamsel_core_checksum_* functions of the linked library answer.
 */
/* tamsel_core_api_bridge_version(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_BRIDGE_VERSION 5978u
/* tamsel_core_api_has_source_changes(buffer,status)->i8 */
#define TAMSEL_CORE_CHECKSUM_HAS_SOURCE_CHANGES 46761u
/* tamsel_core_api_load_current_source_snapshots_json(buffer,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_CURRENT_SOURCE_SNAPSHOTS_JSON 31167u
/* tamsel_core_api_load_file_edits_json(buffer,buffer,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_FILE_EDITS_JSON 173u
/* tamsel_core_api_load_index_status_json(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_INDEX_STATUS_JSON 51612u
/* tamsel_core_api_load_messages_json(buffer,buffer,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_MESSAGES_JSON 20057u
/* tamsel_core_api_load_messages_page_json(buffer,buffer,u32,u32,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_MESSAGES_PAGE_JSON 28726u
/* tamsel_core_api_load_security_scan_json(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_SECURITY_SCAN_JSON 65106u
/* tamsel_core_api_load_sessions_json(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_SESSIONS_JSON 23073u
/* tamsel_core_api_load_source_snapshots_json(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_SOURCE_SNAPSHOTS_JSON 55355u
/* tamsel_core_api_load_statistics_json(status)->buffer */
#define TAMSEL_CORE_CHECKSUM_LOAD_STATISTICS_JSON 44950u
/* tamsel_core_api_refresh_index_changes_json(buffer,u64,flag,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_REFRESH_INDEX_CHANGES_JSON 20317u
/* tamsel_core_api_refresh_index_json(buffer,flag,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_REFRESH_INDEX_JSON 27436u
/* tamsel_core_api_search_sessions_json(buffer,flag,status)->buffer */
#define TAMSEL_CORE_CHECKSUM_SEARCH_SESSIONS_JSON 2952u
/* tamsel_core_api_session_is_indexed(buffer,buffer,status)->i8 */
#define TAMSEL_CORE_CHECKSUM_SESSION_IS_INDEXED 17145u

/* ---- API functions ------------------------------------------------------ */

/* "0.1.0" (plain text). */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_bridge_version(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* The index status object, or the error object. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_index_status_json(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* The source snapshots stored by the last refresh, or "[]". */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_source_snapshots_json(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Every current source with its stored fingerprint and stale flag.
 * custom_sources: lines of agent slug, tab, path, separated by line feeds. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_current_source_snapshots_json(
    CoreBuffer custom_sources, CoreCallStatus* status) TAMSEL_CORE_NOEXCEPT;

/* 1 when some source changed since the last refresh, else 0. */
TAMSEL_CORE_EXPORT int8_t tamsel_core_api_has_source_changes(CoreBuffer custom_sources,
                                                             CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Every indexed session, with the index generation read in the same
 * transaction: {"indexGeneration":N,"sessions":[...]} (the bare array when
 * the generation cannot be read), or the error object of a read that failed
 * (of kind "noIndex" when there is no index file yet). */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_sessions_json(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Rebuilds the index from every source; then the sessions as
 * tamsel_core_api_load_sessions_json answers them for that index, or the
 * error object.
 * stop: NULL, or a stop flag as for tamsel_core_api_search_sessions_json:
 * once it is set the refresh ends soon, the sessions in the index as they
 * were, and answers "[]". */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_refresh_index_json(
    CoreBuffer custom_sources, const void* stop, CoreCallStatus* status) TAMSEL_CORE_NOEXCEPT;

/* The refresh of tamsel_core_api_refresh_index_json, answering only what it
 * changed when the index was still at generation `since` before it:
 * {"indexGeneration":N,"changesSince":since,"removed":[{"agent":..,"id":..}],
 * "sessions":[the sessions new or changed]}. Otherwise (another count, too
 * many changes, a read that failed) the same answer as
 * tamsel_core_api_refresh_index_json, which the caller tells apart by its
 * missing "changesSince". stop: as for that call. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_refresh_index_changes_json(
    CoreBuffer custom_sources, uint64_t since, const void* stop,
    CoreCallStatus* status) TAMSEL_CORE_NOEXCEPT;

/* The ranked matches of the query, or "[]".
 * stop: NULL, or the address of a one-byte atomic flag (C11 atomic_bool,
 * C++ std::atomic<bool>) that the caller keeps alive during the call and may
 * set to true from another thread once it no longer wants the answer: the
 * search then stops soon and answers "[]". */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_search_sessions_json(
    CoreBuffer query, const void* stop, CoreCallStatus* status) TAMSEL_CORE_NOEXCEPT;

/* One page of a session's stored messages (a limit of 0 reads one), or "[]";
 * also "[]" for an unknown agent slug. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_messages_page_json(CoreBuffer agent,
                                                                      CoreBuffer session_id,
                                                                      uint32_t offset,
                                                                      uint32_t limit,
                                                                      CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Every stored message of a session, or "[]". */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_messages_json(CoreBuffer agent,
                                                                 CoreBuffer session_id,
                                                                 CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Whether the default index lists the session now: 1 it does, 0 it does not
 * (no index, an unknown agent slug), -1 the index cannot be read. */
TAMSEL_CORE_EXPORT int8_t tamsel_core_api_session_is_indexed(
    CoreBuffer agent, CoreBuffer session_id, CoreCallStatus* status) TAMSEL_CORE_NOEXCEPT;

/* The file edits of a session's stored messages, or "[]". */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_file_edits_json(CoreBuffer agent,
                                                                   CoreBuffer session_id,
                                                                   CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Statistics over every indexed session, or the error object. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_statistics_json(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* The secret scan over every indexed session, or the error object. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_api_load_security_scan_json(CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* ---- Contract ----------------------------------------------------------- */

TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_bridge_version(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_has_source_changes(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_current_source_snapshots_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_file_edits_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_index_status_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_messages_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_messages_page_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_security_scan_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_sessions_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_source_snapshots_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_load_statistics_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_refresh_index_changes_json(void)
    TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_refresh_index_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_search_sessions_json(void) TAMSEL_CORE_NOEXCEPT;
TAMSEL_CORE_EXPORT uint16_t tamsel_core_checksum_session_is_indexed(void) TAMSEL_CORE_NOEXCEPT;

/* TAMSEL_CORE_CONTRACT_VERSION (31). */
TAMSEL_CORE_EXPORT uint32_t tamsel_core_contract_version(void) TAMSEL_CORE_NOEXCEPT;

/* ---- Buffers ------------------------------------------------------------ */

/* A new buffer holding a copy of the view's bytes (capacity = len = view
 * length); an empty view gives an empty buffer. A negative length, or a null
 * pointer with a non-zero length, is reported as code 2. */
TAMSEL_CORE_EXPORT CoreBuffer tamsel_core_buffer_from_bytes(CoreByteView bytes,
                                                            CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

/* Releases a buffer the core made; it must not be used afterwards. */
TAMSEL_CORE_EXPORT void tamsel_core_buffer_free(CoreBuffer buffer, CoreCallStatus* status)
    TAMSEL_CORE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAMSEL_CORE_BRIDGE_H */
