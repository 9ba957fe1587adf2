#pragma once

// The steps every refresh of an index file takes around its own decision,
// the app's and the probe's alike, in this order: the writers' turn, a
// corrupt index of ours set aside (a foreign file at the index path ends the
// refresh untouched), the mount points recorded by the last refresh, and,
// where there is no index, a build beside its place that is put there only
// once every write of the pass succeeded (an index is whole or absent). The
// pass's writes share one transaction (`in_one_write_transaction`), so a
// pass that fails, or a commit the disk cannot take, leaves the index as it
// was. A pass that succeeded then records the mount points of what the
// refresh covers, on their own.
// A pass that failed in the index may have met damage the quick look
// missed: when a thorough look confirms it, the file goes aside and the pass
// runs once more, building a new index.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "refresh/sources.h"
#include "support/result.h"

namespace tamsel::refresh {

// Why a pass ended without writing what it meant to.
struct PassFailure {
  std::string message;
  // The index failed, rather than the histories or a stop: the failure may
  // be damage, and its message names the index.
  bool from_index = false;
};

// One pass: decides and writes at `target` (the index, or the build of a new
// one); `index_existed` tells whether anything was there before the pass.
using RefreshPass = std::function<std::optional<PassFailure>(const std::filesystem::path& target,
                                                             bool index_existed)>;

struct PipelineRequest {
  std::filesystem::path index_path;
  // The sources the refresh covers, whose mount points the index learns.
  std::vector<RefreshSource> covered;
  // Raised from any thread: the wait for the turn ends.
  const std::atomic<bool>* stop = nullptr;
  // Called before the pass runs again on a new index, so that what the
  // first pass told is not told twice.
  std::function<void()> before_retry;
};

// Runs `pass` inside the steps above. Fails with the pass's message (naming
// the index where the failure came from it), with kRefreshStopped when the
// wait for the turn was stopped, or with the reason a step failed.
Result<Unit> run_refresh_pipeline(const PipelineRequest& request, const RefreshPass& pass);

}  // namespace tamsel::refresh
