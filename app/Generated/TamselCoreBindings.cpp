/*
 * Binds the app to the linked history core through a fixed table of the core's exported functions
 * and one wrapper per function. Each wrapper turns its QString arguments into core buffers, makes
 * the call through makeCoreCall with a status slot, and lifts the reply into a QString or into
 * UTF-8 bytes. ArgumentBuffer holds each lowered argument until the call takes it, so a failure
 * partway through lowering releases the buffers already made. The text and byte wrappers catch
 * CoreCallInternalError and answer empty; the two yes/no wrappers have no empty answer and let it
 * reach the caller.
 */
#include "Generated/TamselCoreBindings.h"

#include "Generated/CoreCall.h"

namespace tamsel::app {

namespace {

// A lowered argument stays the app's until it is handed to the call; when a
// later argument fails to lower, the earlier ones are released here.
class ArgumentBuffer {
 public:
  // Lowering happens in the constructor, so a throw here leaves no buffer of this object to
  // release, while buffers built earlier in the same wrapper are released by their own destructors
  // during unwinding.
  explicit ArgumentBuffer(const QString& text) : buffer_(CoreStringConverter::lower(text)) {}
  // Releases only while the buffer is still owned; after handOver the call has taken it, and
  // releasing it here as well would free it twice.
  ~ArgumentBuffer() {
    if (!owned_) return;
    try {
      releaseCoreBuffer(buffer_);
    } catch (const CoreCallInternalError&) {
      // Already failing; the first error is the one that counts.
    }
  }
  // Copying is disabled so that a given buffer has exactly one owner that can release it.
  ArgumentBuffer(const ArgumentBuffer&) = delete;
  ArgumentBuffer& operator=(const ArgumentBuffer&) = delete;

  // Every wrapper calls this inside the core call's argument list, after all of its arguments are
  // already lowered.
  CoreBuffer handOver() {
    owned_ = false;
    return buffer_;
  }

 private:
  CoreBuffer buffer_;
  // True from construction until handOver; only the destructor reads it.
  bool owned_ = true;
};

// Each wrapper fetches the table at call time through currentCoreFunctionTable rather than naming
// linkedCoreFunctionTable directly.
const CoreFunctionTable& coreTable() { return currentCoreFunctionTable(); }

// Checks the contract before any argument is lowered, then runs `call`
// (which lowers its arguments and makes the call) and reads the reply. An
// unexpected failure answers the empty text.
template <class Call>
QString textReply(Call&& call) {
  try {
    ensureCoreContract();
    return CoreStringConverter::lift(call());
  } catch (const CoreCallInternalError&) {
    return {};
  }
}

// As textReply, with the reply's UTF-8 bytes.
template <class Call>
QByteArray utf8Reply(Call&& call) {
  try {
    ensureCoreContract();
    return CoreStringConverter::liftUtf8(call());
  } catch (const CoreCallInternalError&) {
    return {};
  }
}

}  // namespace

// Built once, on first use, as a function-local static, which C++ initialises thread-safely. The
// entries are positional, so their order must follow the field order of CoreFunctionTable.
const CoreFunctionTable& linkedCoreFunctionTable() {
  static const CoreFunctionTable table{
      tamsel_core_contract_version,
      tamsel_core_checksum_bridge_version,
      tamsel_core_checksum_has_source_changes,
      tamsel_core_checksum_load_current_source_snapshots_json,
      tamsel_core_checksum_load_file_edits_json,
      tamsel_core_checksum_load_index_status_json,
      tamsel_core_checksum_load_messages_json,
      tamsel_core_checksum_load_messages_page_json,
      tamsel_core_checksum_load_security_scan_json,
      tamsel_core_checksum_load_sessions_json,
      tamsel_core_checksum_load_source_snapshots_json,
      tamsel_core_checksum_load_statistics_json,
      tamsel_core_checksum_refresh_index_changes_json,
      tamsel_core_checksum_refresh_index_json,
      tamsel_core_checksum_search_sessions_json,
      tamsel_core_checksum_session_is_indexed,
      tamsel_core_buffer_from_bytes,
      tamsel_core_buffer_free,
      tamsel_core_api_bridge_version,
      tamsel_core_api_has_source_changes,
      tamsel_core_api_load_current_source_snapshots_json,
      tamsel_core_api_load_file_edits_json,
      tamsel_core_api_load_index_status_json,
      tamsel_core_api_load_messages_json,
      tamsel_core_api_load_messages_page_json,
      tamsel_core_api_load_security_scan_json,
      tamsel_core_api_load_sessions_json,
      tamsel_core_api_load_source_snapshots_json,
      tamsel_core_api_load_statistics_json,
      tamsel_core_api_refresh_index_changes_json,
      tamsel_core_api_refresh_index_json,
      tamsel_core_api_search_sessions_json,
      tamsel_core_api_session_is_indexed,
  };
  return table;
}

QString tamselBridgeVersion() {
  // Takes no arguments, so nothing is lowered and nothing can be left to release.
  return textReply([] {
    return makeCoreCall([](CoreCallStatus* status) { return coreTable().bridgeVersion(status); });
  });
}

bool tamselHasSourceChanges(const QString& customSources) {
  // Unlike the text wrappers there is no catch here, so a CoreCallInternalError from lowering or
  // from the call reaches the caller.
  ensureCoreContract();
  ArgumentBuffer sources(customSources);
  const std::int8_t changed = makeCoreCall([&](CoreCallStatus* status) {
    return coreTable().hasSourceChanges(sources.handOver(), status);
  });
  // The core answers a signed byte, and any nonzero value counts as a change, so 1 and -1 both
  // give true.
  return changed != 0;
}

QString tamselLoadCurrentSourceSnapshotsJson(const QString& customSources) {
  return textReply([&] {
    // The buffer is made inside the lambda, within textReply's try, so a CoreCallInternalError
    // raised while lowering it is caught and answers the empty text.
    ArgumentBuffer sources(customSources);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().loadCurrentSourceSnapshotsJson(sources.handOver(), status);
    });
  });
}

QString tamselLoadFileEditsJson(const QString& agent, const QString& sessionId) {
  return textReply([&] {
    ArgumentBuffer agentText(agent);
    ArgumentBuffer session(sessionId);
    // C++ leaves the order of the two handOver calls unspecified, which does no harm, because each
    // one only clears its flag and returns its buffer.
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().loadFileEditsJson(agentText.handOver(), session.handOver(), status);
    });
  });
}

QString tamselLoadIndexStatusJson() {
  return textReply([] {
    return makeCoreCall(
        [](CoreCallStatus* status) { return coreTable().loadIndexStatusJson(status); });
  });
}

QByteArray tamselLoadMessagesJson(const QString& agent, const QString& sessionId) {
  return utf8Reply([&] {
    ArgumentBuffer agentText(agent);
    ArgumentBuffer session(sessionId);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().loadMessagesJson(agentText.handOver(), session.handOver(), status);
    });
  });
}

// The offset and the limit go to the core unchanged; nothing here checks their range.
QByteArray tamselLoadMessagesPageJson(const QString& agent, const QString& sessionId,
                                      std::uint32_t offset, std::uint32_t limit) {
  return utf8Reply([&] {
    ArgumentBuffer agentText(agent);
    ArgumentBuffer session(sessionId);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().loadMessagesPageJson(agentText.handOver(), session.handOver(), offset,
                                              limit, status);
    });
  });
}

QString tamselLoadSecurityScanJson() {
  return textReply([] {
    return makeCoreCall(
        [](CoreCallStatus* status) { return coreTable().loadSecurityScanJson(status); });
  });
}

QByteArray tamselLoadSessionsJson() {
  return utf8Reply([] {
    return makeCoreCall(
        [](CoreCallStatus* status) { return coreTable().loadSessionsJson(status); });
  });
}

QString tamselLoadSourceSnapshotsJson() {
  return textReply([] {
    return makeCoreCall(
        [](CoreCallStatus* status) { return coreTable().loadSourceSnapshotsJson(status); });
  });
}

QString tamselLoadStatisticsJson() {
  return textReply([] {
    return makeCoreCall(
        [](CoreCallStatus* status) { return coreTable().loadStatisticsJson(status); });
  });
}

// The stop pointer is forwarded as given, and it is null when the caller passes none.
QByteArray tamselRefreshIndexJson(const QString& customSources, const std::atomic<bool>* stop) {
  return utf8Reply([&] {
    ArgumentBuffer sources(customSources);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().refreshIndexJson(sources.handOver(), stop, status);
    });
  });
}

// The since value is forwarded unchanged, together with the sources and the stop pointer.
QByteArray tamselRefreshIndexChangesJson(const QString& customSources, quint64 since,
                                         const std::atomic<bool>* stop) {
  return utf8Reply([&] {
    ArgumentBuffer sources(customSources);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().refreshIndexChangesJson(sources.handOver(), since, stop, status);
    });
  });
}

QByteArray tamselSearchSessionsJson(const QString& query, const std::atomic<bool>* stop) {
  return utf8Reply([&] {
    ArgumentBuffer queryText(query);
    return makeCoreCall([&](CoreCallStatus* status) {
      return coreTable().searchSessionsJson(queryText.handOver(), stop, status);
    });
  });
}

// Like tamselHasSourceChanges, this has no catch, so a CoreCallInternalError propagates to the
// caller.
std::optional<bool> tamselSessionIsIndexed(const QString& agent, const QString& sessionId) {
  ensureCoreContract();
  ArgumentBuffer agentText(agent);
  ArgumentBuffer session(sessionId);
  const std::int8_t indexed = makeCoreCall([&](CoreCallStatus* status) {
    return coreTable().sessionIsIndexed(agentText.handOver(), session.handOver(), status);
  });
  // The signed reply has three outcomes: a negative value means the index could not be read, 0
  // means false and a positive value means true. For example, -1 gives nullopt and 2 gives true.
  if (indexed < 0) return std::nullopt;
  return indexed != 0;
}

}  // namespace tamsel::app
