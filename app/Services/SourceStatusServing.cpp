/*
 * Turns a source-discovery failure into the app's ServiceError, using a fixed English text when no
 * message was carried.
 */
#include "Services/SourceStatusServing.h"

namespace tamsel::app {

QString SourceStatusServiceError::errorDescription() const {
  return discoveryFailed.isEmpty() ? QStringLiteral("Source discovery failed") : discoveryFailed;
}

ServiceError SourceStatusServiceError::toServiceError() const {
  return ServiceError{ServiceError::Kind::readerFailed, discoveryFailed, errorDescription()};
}

}  // namespace tamsel::app
