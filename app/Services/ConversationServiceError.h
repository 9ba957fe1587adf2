#pragma once

// The error of the probe conversation service, and the labels that name the
// step that failed when the probe gives no readable reason.

#include <QString>

#include "Services/ServiceResult.h"

namespace tamsel::app {

// Each label is shown only when the probe's error output is not UTF-8 (or,
// for the reader label, when it is empty).
namespace ConversationServiceLabels {
inline constexpr char16_t readerFailure[] = u"History reader failed";
inline constexpr char16_t sourceChangeCheck[] = u"Source change check failed";
inline constexpr char16_t search[] = u"Search failed";
inline constexpr char16_t fileEditExtraction[] = u"File edit extraction failed";
inline constexpr char16_t statistics[] = u"Statistics failed";
inline constexpr char16_t securityScan[] = u"Security scan failed";
inline constexpr char16_t indexedSessionCheck[] = u"The index could not be read";
}  // namespace ConversationServiceLabels

// The one case, readerFailed: the probe ended with a failure status. It
// carries the probe's trimmed error text, or the step's label when that text
// was not UTF-8.
struct ConversationServiceError {
  QString readerFailed;

  friend bool operator==(const ConversationServiceError&,
                         const ConversationServiceError&) = default;

  // The carried text, or the reader-failure label when it is empty.
  QString errorDescription() const;

  // As every service operation reports it (kind readerFailed).
  ServiceError toServiceError() const;
};

}  // namespace tamsel::app
