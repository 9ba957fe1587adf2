#include "refresh/pipeline.h"

#include <sys/stat.h>

#include <utility>

#include "persistent_index/index_build.h"
#include "persistent_index/index_file.h"
#include "persistent_index/writer_turn.h"
#include "refresh/full_refresh.h"
#include "refresh/mount_points.h"

namespace tamsel::refresh {
namespace {

bool turn_stopped(const std::atomic<bool>* stop) {
  return stop && stop->load(std::memory_order_relaxed);
}

// One pass at the index, or at a build of it where there is none.
std::optional<PassFailure> build_or_write(const PipelineRequest& request, const RefreshPass& pass) {
  namespace index = persistent_index;
  const std::filesystem::path& index_path = request.index_path;
  std::optional<index::IndexBuild> build;
  if (index::index_absent(index_path)) {
    auto begun = index::IndexBuild::begin(index_path);
    if (!begun.ok()) return PassFailure{begun.error().message, true};
    build.emplace(std::move(begun).value());
  }
  const std::filesystem::path& target = build ? build->path() : index_path;
  struct stat st {};
  const bool existed = ::lstat(target.c_str(), &st) == 0;
  // Every write of the pass stands or falls with the others: a pass that
  // fails, or a commit the disk cannot take, leaves the index as it was.
  std::optional<PassFailure> failed;
  auto written = index::in_one_write_transaction(target, [&]() -> db::SqliteResult<Unit> {
    failed = pass(target, existed);
    if (failed) return make_err(db::SqliteError{failed->message});
    return Unit{};
  });
  if (!failed && !written.ok()) failed = PassFailure{std::move(written).error().message, true};
  if (failed) {
    if (build) failed->message = build->told(std::move(failed->message));
    return failed;
  }
  // Whatever the pass found to do, the index learns the mount points of
  // what it covers; one that cannot be written costs only the telling of an
  // unmounted disk from an emptied folder, and is tried again next time.
  (void)record_mount_points(target, request.covered);
  if (build)
    if (auto placed = build->finish(); !placed.ok())
      return PassFailure{placed.error().message, true};
  return std::nullopt;
}

}  // namespace

Result<Unit> run_refresh_pipeline(const PipelineRequest& request, const RefreshPass& pass) {
  namespace index = persistent_index;
  const std::filesystem::path& index_path = request.index_path;
  // One refresh at a time, each for the whole of its work: one that waited
  // decides from the index as the other left it.
  auto turn = index::take_writer_turn(index_path, request.stop);
  if (!turn.ok()) {
    if (turn_stopped(request.stop)) return make_err(std::string(kRefreshStopped));
    return make_err(index::with_index_path(index_path, turn.error().message));
  }
  // A corrupt index of ours goes aside first, so this refresh builds a new
  // one whole; a foreign file at the index path ends the refresh untouched.
  if (auto aside = index::set_aside_corrupt_index(index_path, index::CorruptionCheck::Quick);
      !aside.ok())
    return make_err(index::with_index_path(index_path, aside.error().message));
  use_recorded_mount_points(index_path);
  auto failed = build_or_write(request, pass);
  if (!failed) return Unit{};
  if (!failed->from_index) return make_err(std::move(failed->message));
  // Damage the quick look missed shows as a failure on the way; when a
  // thorough look confirms it, the file goes aside and the pass runs again.
  auto aside = index::set_aside_corrupt_index(index_path, index::CorruptionCheck::Thorough);
  if (aside.ok() && *aside) {
    if (request.before_retry) request.before_retry();
    failed = build_or_write(request, pass);
    if (!failed) return Unit{};
    if (!failed->from_index) return make_err(std::move(failed->message));
  }
  return make_err(index::with_index_path(index_path, std::move(failed->message)));
}

}  // namespace tamsel::refresh
