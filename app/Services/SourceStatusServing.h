#pragma once

// The interface through which the settings read the history sources' state
// and the index status: the in-process core, the probe and the preview data
// each implement it, chained by fallback. Like the conversation services, an
// implementation is immutable and its operations are synchronous, safe to
// call from several threads at once, and return a value or an error.

#include <QList>
#include <QString>
#include <memory>

#include "Models/IndexStatus.h"
#include "Services/ServiceResult.h"
#include "Services/SourceStatus.h"

namespace tamsel::app {

class SourceStatusServing {
 public:
  virtual ~SourceStatusServing() = default;

  virtual ServiceResult<QList<SourceStatus>> loadSourceStatuses() const = 0;
  virtual ServiceResult<IndexStatus> loadIndexStatus() const = 0;
};

using SourceStatusServingPtr = std::shared_ptr<const SourceStatusServing>;

// The one case, discoveryFailed: the probe ended with a failure status, or
// the core answered its error object. The description is English only.
struct SourceStatusServiceError {
  QString discoveryFailed;

  friend bool operator==(const SourceStatusServiceError&,
                         const SourceStatusServiceError&) = default;

  // The carried message, or "Source discovery failed" when it is empty.
  QString errorDescription() const;

  // As every service operation reports it (kind readerFailed).
  ServiceError toServiceError() const;
};

}  // namespace tamsel::app
