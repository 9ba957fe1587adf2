#pragma once

// The three levels of the source-status chain: the core linked into the app,
// the probe beside it, and built-in sample data. Each level passes the user's
// custom history locations on in its own form: a payload text for the core,
// "--source" triples for the probe, and statuses of their own for the preview.

#include <QList>
#include <QString>
#include <QStringList>

#include "Services/ProbeRunner.h"
#include "Services/SourceStatusServing.h"

namespace tamsel::app {

// Hands the call to its fallback when the core's answer does not decode or is
// the core's error object; the first error is dropped. The index status says
// whether the index is up to date (withCurrentSources).
class InProcessSourceStatusService final : public SourceStatusServing {
 public:
  explicit InProcessSourceStatusService(SourceStatusServingPtr fallback);

  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override;
  ServiceResult<IndexStatus> loadIndexStatus() const override;

 private:
  SourceStatusServingPtr fallback_;
};

// Asks its fallback only when there is no probe; once the probe is found,
// every failure goes to the caller.
class ProbeSourceStatusService final : public SourceStatusServing {
 public:
  explicit ProbeSourceStatusService(SourceStatusServingPtr fallback,
                                    ProbeLocator locator = locateProbe);

  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override;
  ServiceResult<IndexStatus> loadIndexStatus() const override;

  // Runs the probe at user-initiated priority; a failure exit becomes
  // discoveryFailed with the probe's trimmed error text (or `errorLabel`
  // when that is not UTF-8), a launch failure keeps the system's reason.
  static ServiceResult<QByteArray> runProbeData(const QString& probePath,
                                                const QStringList& arguments,
                                                const QString& errorLabel);

 private:
  SourceStatusServingPtr fallback_;
  ProbeLocator locator_;
};

// Never fails: five sample sources (plus the custom locations) and a sample
// index status.
class PreviewSourceStatusService final : public SourceStatusServing {
 public:
  ServiceResult<QList<SourceStatus>> loadSourceStatuses() const override;
  ServiceResult<IndexStatus> loadIndexStatus() const override;
};

// The stored custom locations, read afresh at each call, in stored order, with
// a leading "~" expanded:

// `status` as the index reads now: up to date when no current source
// changed since it was indexed (the in-process change check), with an issue
// naming each source indexed once and not reachable now, first.
void withCurrentSources(IndexStatus& status);

// The paths of the sources indexed once and not reachable now, as the
// in-process core sees them.
QStringList awayLocationsNow();

// For the core: one line per location, agent slug, tab, path, joined by line
// feeds with none after the last. A path holding a line feed, carriage return
// or NUL is left out, since it would read as other lines.
QString customSourcePayload();

// For the probe: "--source", agent slug, path per location.
QStringList customSourceArguments();

// For the preview: one status per location, named after its agent with
// " Custom", existing when something is at its path.
QList<SourceStatus> customSourceStatuses();

}  // namespace tamsel::app
