// The exported API functions: each takes its argument buffers over, runs the
// bridge operation and hands the reply over as a new buffer, with every
// exception turned into status 2.

#include <atomic>
#include <string>

#include "bridge/operations.h"
#include "bridge_api/buffers.h"
#include "tamsel_core_bridge.h"

namespace {

using tamsel::bridge_api::ArgumentText;
using tamsel::bridge_api::make_buffer;
using tamsel::bridge_api::run_guarded;
namespace bridge = tamsel::bridge;

// The reply every text call returns when its operation throws: data is null and both sizes are 0,
// so it owns nothing, and freeing it releases nothing.
constexpr CoreBuffer kNoReply{0, 0, nullptr};

// A call whose operation answers a text.
template <class Operation>
CoreBuffer text_call(CoreCallStatus* status, Operation&& operation) noexcept {
  // The reply string is copied into a new buffer before the lambda returns, so the std::string may
  // die right after. An empty reply text also yields the empty buffer, which makes it look the
  // same as a failure; only status->code tells them apart.
  return run_guarded(status, kNoReply, [&] {
    const std::string reply = operation();
    return make_buffer(reply);
  });
}

}  // namespace

extern "C" {

CoreBuffer tamsel_core_api_bridge_version(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_bridge_version(); });
}

CoreBuffer tamsel_core_api_load_index_status_json(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_load_index_status_json(); });
}

CoreBuffer tamsel_core_api_load_source_snapshots_json(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_load_source_snapshots_json(); });
}

// The argument is wrapped before text_call runs, so the destructor frees it on every path, even
// when sources.text() throws BrokenContract inside the guard. The lambda captures by reference,
// which is sound because it runs to completion inside text_call.
CoreBuffer tamsel_core_api_load_current_source_snapshots_json(CoreBuffer custom_sources,
                                                              CoreCallStatus* status) noexcept {
  const ArgumentText sources(custom_sources);
  return text_call(
      status, [&] { return bridge::tamsel_load_current_source_snapshots_json(sources.text()); });
}

// The failed reply 0 is also the ordinary "no changes" answer, so a caller must read the status
// code to tell a failure from a real 0.
int8_t tamsel_core_api_has_source_changes(CoreBuffer custom_sources,
                                          CoreCallStatus* status) noexcept {
  const ArgumentText sources(custom_sources);
  return run_guarded(status, int8_t{0}, [&] {
    return static_cast<int8_t>(bridge::tamsel_has_source_changes(sources.text()) ? 1 : 0);
  });
}

CoreBuffer tamsel_core_api_load_sessions_json(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_load_sessions_json(); });
}

// A null stop is passed on unchanged. A non-null one is read as std::atomic<bool>, and the layout
// check in the search call confirms that reading.
CoreBuffer tamsel_core_api_refresh_index_json(CoreBuffer custom_sources, const void* stop,
                                              CoreCallStatus* status) noexcept {
  const ArgumentText sources(custom_sources);
  return text_call(status, [&] {
    return bridge::tamsel_refresh_index_json(sources.text(),
                                             static_cast<const std::atomic<bool>*>(stop));
  });
}

CoreBuffer tamsel_core_api_refresh_index_changes_json(CoreBuffer custom_sources, uint64_t since,
                                                      const void* stop,
                                                      CoreCallStatus* status) noexcept {
  const ArgumentText sources(custom_sources);
  return text_call(status, [&] {
    return bridge::tamsel_refresh_index_changes_json(sources.text(), since,
                                                     static_cast<const std::atomic<bool>*>(stop));
  });
}

// This assertion also covers both refresh calls: it checks that a C11 atomic_bool byte can be read
// through std::atomic<bool>.
CoreBuffer tamsel_core_api_search_sessions_json(CoreBuffer query, const void* stop,
                                                CoreCallStatus* status) noexcept {
  static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free,
                "the stop flag is one lock-free byte, as C's atomic_bool");
  const ArgumentText text(query);
  return text_call(status, [&] {
    return bridge::tamsel_search_sessions_json(text.text(),
                                               static_cast<const std::atomic<bool>*>(stop));
  });
}

// Two arguments are owned here, and both are released when the function returns, even if reading
// the first one throws. offset and limit go to the bridge unchecked.
CoreBuffer tamsel_core_api_load_messages_page_json(CoreBuffer agent, CoreBuffer session_id,
                                                   uint32_t offset, uint32_t limit,
                                                   CoreCallStatus* status) noexcept {
  const ArgumentText agent_text(agent);
  const ArgumentText id_text(session_id);
  return text_call(status, [&] {
    return bridge::tamsel_load_messages_page_json(agent_text.text(), id_text.text(), offset, limit);
  });
}

CoreBuffer tamsel_core_api_load_messages_json(CoreBuffer agent, CoreBuffer session_id,
                                              CoreCallStatus* status) noexcept {
  const ArgumentText agent_text(agent);
  const ArgumentText id_text(session_id);
  return text_call(
      status, [&] { return bridge::tamsel_load_messages_json(agent_text.text(), id_text.text()); });
}

// An empty result becomes -1, meaning the index cannot be read. The failed reply is also -1, so
// again only the status code separates an exception from an unreadable index.
int8_t tamsel_core_api_session_is_indexed(CoreBuffer agent, CoreBuffer session_id,
                                          CoreCallStatus* status) noexcept {
  const ArgumentText agent_text(agent);
  const ArgumentText id_text(session_id);
  return run_guarded(status, int8_t{-1}, [&] {
    const auto indexed = bridge::tamsel_session_is_indexed(agent_text.text(), id_text.text());
    return static_cast<int8_t>(indexed ? (*indexed ? 1 : 0) : -1);
  });
}

CoreBuffer tamsel_core_api_load_file_edits_json(CoreBuffer agent, CoreBuffer session_id,
                                                CoreCallStatus* status) noexcept {
  const ArgumentText agent_text(agent);
  const ArgumentText id_text(session_id);
  return text_call(status, [&] {
    return bridge::tamsel_load_file_edits_json(agent_text.text(), id_text.text());
  });
}

CoreBuffer tamsel_core_api_load_statistics_json(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_load_statistics_json(); });
}

CoreBuffer tamsel_core_api_load_security_scan_json(CoreCallStatus* status) noexcept {
  return text_call(status, [] { return bridge::tamsel_load_security_scan_json(); });
}

}  // extern "C"
