#include "Generated/CoreCall.h"

#include <QUtf8StringView>
#include <QtGlobal>
#include <atomic>
#include <limits>
#include <mutex>

namespace tamsel::app {

namespace {

// The core linked into the app; a test swaps in its own table. The contract
// result belongs to the table it was computed for, so swapping resets it.
struct ContractState {
  std::atomic<const CoreFunctionTable*> table{&linkedCoreFunctionTable()};
  std::mutex computing;
  std::atomic<int> result{-1};  // -1 until computed, else an InitializationResult
};

ContractState& contractState() {
  static ContractState state;
  return state;
}

const CoreFunctionTable& core() { return currentCoreFunctionTable(); }

InitializationResult computeInitializationResult(const CoreFunctionTable& table) {
  if (table.contractVersion() != kCoreContractVersion)
    return InitializationResult::contractVersionMismatch;
  const CoreInterfaceChecksums& expected = kExpectedCoreChecksums;
  const std::pair<std::uint16_t (*)(), std::uint16_t> checks[] = {
      {table.checksumBridgeVersion, expected.bridgeVersion},
      {table.checksumHasSourceChanges, expected.hasSourceChanges},
      {table.checksumLoadCurrentSourceSnapshotsJson, expected.loadCurrentSourceSnapshotsJson},
      {table.checksumLoadFileEditsJson, expected.loadFileEditsJson},
      {table.checksumLoadIndexStatusJson, expected.loadIndexStatusJson},
      {table.checksumLoadMessagesJson, expected.loadMessagesJson},
      {table.checksumLoadMessagesPageJson, expected.loadMessagesPageJson},
      {table.checksumLoadSecurityScanJson, expected.loadSecurityScanJson},
      {table.checksumLoadSessionsJson, expected.loadSessionsJson},
      {table.checksumLoadSourceSnapshotsJson, expected.loadSourceSnapshotsJson},
      {table.checksumLoadStatisticsJson, expected.loadStatisticsJson},
      {table.checksumRefreshIndexChangesJson, expected.refreshIndexChangesJson},
      {table.checksumRefreshIndexJson, expected.refreshIndexJson},
      {table.checksumSearchSessionsJson, expected.searchSessionsJson},
      {table.checksumSessionIsIndexed, expected.sessionIsIndexed},
  };
  for (const auto& [checksum, wanted] : checks)
    if (checksum() != wanted) return InitializationResult::apiChecksumMismatch;
  return InitializationResult::ok;
}

// A core whose free keeps failing would otherwise have each failure's error
// buffer freed, fail again, and so on without end.
thread_local int releaseDepth = 0;
constexpr int kMaxReleaseDepth = 2;

}  // namespace

const CoreFunctionTable& currentCoreFunctionTable() {
  return *contractState().table.load(std::memory_order_acquire);
}

ScopedCoreFunctionTable::ScopedCoreFunctionTable(const CoreFunctionTable& table) {
  ContractState& state = contractState();
  const std::lock_guard lock(state.computing);
  previous_ = state.table.exchange(&table);
  state.result.store(-1);
}

ScopedCoreFunctionTable::~ScopedCoreFunctionTable() {
  ContractState& state = contractState();
  const std::lock_guard lock(state.computing);
  state.table.store(previous_);
  state.result.store(-1);
}

CoreCallInternalError::CoreCallInternalError(Kind kind, QString panicMessage)
    : kind_(kind), panicMessage_(std::move(panicMessage)), what_(errorDescription().toUtf8()) {}

QString CoreCallInternalError::errorDescription() const {
  switch (kind_) {
    case Kind::corePanic:
      return panicMessage_;
    case Kind::bufferOverflow:
      return QStringLiteral("Reading the value from the history core's buffer overflowed it");
    case Kind::incompleteData:
      return QStringLiteral("The history core's buffer held more data than the value read");
    case Kind::unexpectedOptionalTag:
      return QStringLiteral("The history core sent an unexpected optional tag");
    case Kind::unexpectedEnumCase:
      return QStringLiteral("The history core sent an unexpected enumeration case");
    case Kind::unexpectedNullPointer:
      return QStringLiteral("The history core sent an unexpected null pointer");
    case Kind::unexpectedCoreCallStatusCode:
      return QStringLiteral("The history core answered an unexpected call status code");
    case Kind::unexpectedCoreCallError:
      return QStringLiteral("CALL_ERROR but no errorClass specified");
    case Kind::unexpectedStaleHandle:
      return QStringLiteral("The history core was handed a stale object handle");
  }
  return {};
}

InitializationResult initializationResult() {
  ContractState& state = contractState();
  int known = state.result.load(std::memory_order_acquire);
  if (known >= 0) return static_cast<InitializationResult>(known);
  const std::lock_guard lock(state.computing);
  known = state.result.load(std::memory_order_acquire);
  if (known < 0) {
    known = static_cast<int>(computeInitializationResult(core()));
    state.result.store(known, std::memory_order_release);
  }
  return static_cast<InitializationResult>(known);
}

void ensureCoreContract() {
  switch (initializationResult()) {
    case InitializationResult::ok:
      return;
    case InitializationResult::contractVersionMismatch:
      qFatal(
          "The history core's bindings contract version does not match the linked library. "
          "Clean and rebuild the project.");
    case InitializationResult::apiChecksumMismatch:
      qFatal(
          "The history core's bindings API checksum does not match the linked library. "
          "Clean and rebuild the project.");
  }
}

void checkCoreCallStatus(CoreCallStatus& callStatus, const CoreErrorHandler& errorHandler) {
  const CoreBuffer errorBuffer = callStatus.errorBuf;
  switch (callStatus.code) {
    case 0:
      return;
    case 1:
      if (errorHandler) {
        if (std::exception_ptr error = errorHandler(errorBuffer)) std::rethrow_exception(error);
      } else {
        releaseCoreBuffer(errorBuffer);
      }
      throw CoreCallInternalError(CoreCallInternalError::Kind::unexpectedCoreCallError);
    case 2: {
      if (errorBuffer.len > 0) {
        QString message = CoreStringConverter::lift(errorBuffer);
        if (message.isEmpty()) message = QString::fromUtf16(kCorePanicWithoutMessage);
        throw CoreCallInternalError::corePanic(std::move(message));
      }
      releaseCoreBuffer(errorBuffer);
      throw CoreCallInternalError::corePanic(QString::fromUtf16(kCorePanicWithoutMessage));
    }
    case 3:
      qFatal("Cancellation not supported yet");
    default:
      // The buffer is the app's whatever the code; a code the contract does
      // not know must not leak it.
      releaseCoreBuffer(errorBuffer);
      throw CoreCallInternalError(CoreCallInternalError::Kind::unexpectedCoreCallStatusCode);
  }
}

void releaseCoreBuffer(CoreBuffer buffer) {
  ensureCoreContract();
  if (releaseDepth >= kMaxReleaseDepth) {
    CoreCallStatus ignored{0, CoreBuffer{0, 0, nullptr}};
    core().bufferFree(buffer, &ignored);
    return;
  }
  ++releaseDepth;
  struct Leave {
    ~Leave() { --releaseDepth; }
  } leave;
  makeCoreCall([&](CoreCallStatus* status) {
    core().bufferFree(buffer, status);
    return 0;
  });
}

CoreBuffer CoreStringConverter::lower(const QString& text) {
  ensureCoreContract();
  const QByteArray bytes = text.toUtf8();
  if (bytes.size() > std::numeric_limits<std::int32_t>::max())
    throw CoreCallInternalError(CoreCallInternalError::Kind::bufferOverflow);
  const CoreByteView view{static_cast<std::int32_t>(bytes.size()),
                          reinterpret_cast<const std::uint8_t*>(bytes.constData())};
  return makeCoreCall([&](CoreCallStatus* status) { return core().bufferFromBytes(view, status); });
}

QString CoreStringConverter::lift(CoreBuffer buffer) {
  QString text;
  bool tooLong = false;
  if (buffer.data != nullptr && buffer.len > 0) {
    if (buffer.len > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
      tooLong = true;
    else
      text = QString::fromUtf8(reinterpret_cast<const char*>(buffer.data),
                               static_cast<qsizetype>(buffer.len));
  }
  releaseCoreBuffer(buffer);
  if (tooLong) throw CoreCallInternalError(CoreCallInternalError::Kind::bufferOverflow);
  return text;
}

QByteArray CoreStringConverter::liftUtf8(CoreBuffer buffer) {
  QByteArray bytes;
  bool tooLong = false;
  if (buffer.data != nullptr && buffer.len > 0) {
    if (buffer.len > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
      tooLong = true;
    else
      bytes = QByteArray(reinterpret_cast<const char*>(buffer.data),
                         static_cast<qsizetype>(buffer.len));
  }
  releaseCoreBuffer(buffer);
  if (tooLong) throw CoreCallInternalError(CoreCallInternalError::Kind::bufferOverflow);
  // The core writes valid UTF-8; the round trip is for the rare text that
  // is not, so the JSON reader sees what lift() would have given.
  if (!QUtf8StringView(bytes).isValidUtf8()) bytes = QString::fromUtf8(bytes).toUtf8();
  return bytes;
}

}  // namespace tamsel::app
