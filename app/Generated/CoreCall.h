#pragma once

// What every call into the linked history core shares: the table of its C
// functions (so a test can put a fake core in its place), the once-only check
// that the core speaks the bindings' contract, running a call with a status
// record, and moving texts in and out of the core's buffers.
//
// Ownership, as the core's header states it: an argument buffer belongs to
// the core once it is passed; a reply buffer and a filled error buffer belong
// to the app and are freed exactly once through the core.

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "tamsel_core_bridge.h"

namespace tamsel::app {

// The bindings' side of the contract. Compared once per process with what the
// linked library answers; equal numbers mean both sides describe the same
// functions.
inline constexpr std::uint32_t kCoreContractVersion = 31;

struct CoreInterfaceChecksums {
  std::uint16_t bridgeVersion = 5978;
  std::uint16_t hasSourceChanges = 46761;
  std::uint16_t loadCurrentSourceSnapshotsJson = 31167;
  std::uint16_t loadFileEditsJson = 173;
  std::uint16_t loadIndexStatusJson = 51612;
  std::uint16_t loadMessagesJson = 20057;
  std::uint16_t loadMessagesPageJson = 28726;
  std::uint16_t loadSecurityScanJson = 65106;
  std::uint16_t loadSessionsJson = 23073;
  std::uint16_t loadSourceSnapshotsJson = 55355;
  std::uint16_t loadStatisticsJson = 44950;
  std::uint16_t refreshIndexChangesJson = 20317;
  std::uint16_t refreshIndexJson = 27436;
  std::uint16_t searchSessionsJson = 2952;
  std::uint16_t sessionIsIndexed = 17145;
};
inline constexpr CoreInterfaceChecksums kExpectedCoreChecksums{};

// Every C function of the core the bindings reach, checksums in the order in
// which they are compared (the alphabetical order of their API functions).
struct CoreFunctionTable {
  std::uint32_t (*contractVersion)();
  std::uint16_t (*checksumBridgeVersion)();
  std::uint16_t (*checksumHasSourceChanges)();
  std::uint16_t (*checksumLoadCurrentSourceSnapshotsJson)();
  std::uint16_t (*checksumLoadFileEditsJson)();
  std::uint16_t (*checksumLoadIndexStatusJson)();
  std::uint16_t (*checksumLoadMessagesJson)();
  std::uint16_t (*checksumLoadMessagesPageJson)();
  std::uint16_t (*checksumLoadSecurityScanJson)();
  std::uint16_t (*checksumLoadSessionsJson)();
  std::uint16_t (*checksumLoadSourceSnapshotsJson)();
  std::uint16_t (*checksumLoadStatisticsJson)();
  std::uint16_t (*checksumRefreshIndexChangesJson)();
  std::uint16_t (*checksumRefreshIndexJson)();
  std::uint16_t (*checksumSearchSessionsJson)();
  std::uint16_t (*checksumSessionIsIndexed)();

  CoreBuffer (*bufferFromBytes)(CoreByteView, CoreCallStatus*);
  void (*bufferFree)(CoreBuffer, CoreCallStatus*);

  CoreBuffer (*bridgeVersion)(CoreCallStatus*);
  std::int8_t (*hasSourceChanges)(CoreBuffer, CoreCallStatus*);
  CoreBuffer (*loadCurrentSourceSnapshotsJson)(CoreBuffer, CoreCallStatus*);
  CoreBuffer (*loadFileEditsJson)(CoreBuffer, CoreBuffer, CoreCallStatus*);
  CoreBuffer (*loadIndexStatusJson)(CoreCallStatus*);
  CoreBuffer (*loadMessagesJson)(CoreBuffer, CoreBuffer, CoreCallStatus*);
  CoreBuffer (*loadMessagesPageJson)(CoreBuffer, CoreBuffer, std::uint32_t, std::uint32_t,
                                     CoreCallStatus*);
  CoreBuffer (*loadSecurityScanJson)(CoreCallStatus*);
  CoreBuffer (*loadSessionsJson)(CoreCallStatus*);
  CoreBuffer (*loadSourceSnapshotsJson)(CoreCallStatus*);
  CoreBuffer (*loadStatisticsJson)(CoreCallStatus*);
  CoreBuffer (*refreshIndexChangesJson)(CoreBuffer, std::uint64_t, const void*, CoreCallStatus*);
  CoreBuffer (*refreshIndexJson)(CoreBuffer, const void*, CoreCallStatus*);
  CoreBuffer (*searchSessionsJson)(CoreBuffer, const void*, CoreCallStatus*);
  std::int8_t (*sessionIsIndexed)(CoreBuffer, CoreBuffer, CoreCallStatus*);
};

// The functions of the library linked into the app.
const CoreFunctionTable& linkedCoreFunctionTable();

// The table every call goes through: the linked library unless a test put a
// fake in its place.
const CoreFunctionTable& currentCoreFunctionTable();

// Puts `table` in place of the current core for the scope and forgets the
// contract check, so the next entry checks `table` afresh. For tests; the
// table must outlive the scope.
class ScopedCoreFunctionTable {
 public:
  explicit ScopedCoreFunctionTable(const CoreFunctionTable& table);
  ~ScopedCoreFunctionTable();
  ScopedCoreFunctionTable(const ScopedCoreFunctionTable&) = delete;
  ScopedCoreFunctionTable& operator=(const ScopedCoreFunctionTable&) = delete;

 private:
  const CoreFunctionTable* previous_;
};

// The error of the binding layer. Only the first, seventh and eighth cases
// can arise from a bridge that carries texts alone; the others name value
// kinds this bridge never passes.
class CoreCallInternalError : public std::exception {
 public:
  enum class Kind {
    corePanic,
    bufferOverflow,
    incompleteData,
    unexpectedOptionalTag,
    unexpectedEnumCase,
    unexpectedNullPointer,
    unexpectedCoreCallStatusCode,
    unexpectedCoreCallError,
    unexpectedStaleHandle,
  };

  explicit CoreCallInternalError(Kind kind, QString panicMessage = {});
  static CoreCallInternalError corePanic(QString message) {
    return CoreCallInternalError(Kind::corePanic, std::move(message));
  }

  Kind kind() const { return kind_; }
  QString errorDescription() const;
  const char* what() const noexcept override { return what_.constData(); }

 private:
  Kind kind_;
  QString panicMessage_;
  QByteArray what_;
};

// The text of a panic whose error buffer came back empty.
inline constexpr char16_t kCorePanicWithoutMessage[] = u"The history core panicked";

enum class InitializationResult { ok, contractVersionMismatch, apiChecksumMismatch };

// The result of the one contract check of the process (of the current table),
// computing it on first use; concurrent first users wait for one computation.
InitializationResult initializationResult();

// Reads the contract check and stops the program on a mismatch. Every entry
// into the core goes through this first.
void ensureCoreContract();

// Turns an error buffer of a status 1 into the error to raise. The bindings
// pass none.
using CoreErrorHandler = std::function<std::exception_ptr(CoreBuffer)>;

// Returns on status 0; otherwise releases the error buffer and raises, or
// stops the program for a cancelled call (status 3).
void checkCoreCallStatus(CoreCallStatus& callStatus, const CoreErrorHandler& errorHandler = {});

// Releases a buffer the core made, through the core, checking the status.
void releaseCoreBuffer(CoreBuffer buffer);

// Runs one bridge call with a fresh status record and checks it. A reply
// buffer that comes back with a failing status is still released, once.
template <class Call>
auto makeCoreCall(Call&& call, const CoreErrorHandler& errorHandler = {}) {
  CoreCallStatus status{0, CoreBuffer{0, 0, nullptr}};
  auto result = call(&status);
  if constexpr (std::is_same_v<decltype(result), CoreBuffer>) {
    try {
      checkCoreCallStatus(status, errorHandler);
    } catch (...) {
      try {
        releaseCoreBuffer(result);
      } catch (...) {
        // The first failure is the one to report.
      }
      throw;
    }
  } else {
    checkCoreCallStatus(status, errorHandler);
  }
  return result;
}

struct CoreStringConverter {
  // A new core buffer holding the text's UTF-8 bytes (no terminator); the
  // empty text gives a core-made buffer of length 0. Texts longer than a
  // byte view can say raise bufferOverflow.
  static CoreBuffer lower(const QString& text);
  // The buffer's bytes read as UTF-8 (ill-formed sequences become U+FFFD);
  // the buffer is released exactly once, also when reading fails.
  static QString lift(CoreBuffer buffer);
  // The buffer's bytes as well-formed UTF-8, for a reply decoded as JSON
  // straight from its bytes (a whole history as UTF-16 would be twice the
  // size). Ill-formed sequences become U+FFFD, as lift() makes them; the
  // buffer is released exactly once.
  static QByteArray liftUtf8(CoreBuffer buffer);
};

}  // namespace tamsel::app
