#include "Services/ConversationServiceError.h"

namespace tamsel::app {

QString ConversationServiceError::errorDescription() const {
  // The probe's own text wins; the generic label shows only when it is empty.
  if (!readerFailed.isEmpty()) return readerFailed;
  return QString::fromUtf16(ConversationServiceLabels::readerFailure);
}

ServiceError ConversationServiceError::toServiceError() const {
  return ServiceError{ServiceError::Kind::readerFailed, readerFailed, errorDescription()};
}

}  // namespace tamsel::app
