#include "index_status_report.h"

#include <set>
#include <string>

#include "persistent_index/index_file.h"
#include "persistent_index/metadata.h"
#include "persistent_index/metadata_snapshots.h"
#include "persistent_index/rules_upgrade.h"
#include "persistent_index/schema.h"
#include "refresh/mount_points.h"
#include "refresh/snapshots.h"
#include "source_signature.h"
#include "source_snapshots.h"
#include "sources/locations.h"
#include "sources/reachability.h"
#include "support/files.h"
#include "support/paths.h"

namespace tamsel::tamsel_probe {

using persistent_index::IndexIssue;
using persistent_index::IndexIssueSeverity;

namespace {

// Whether an earlier build's index is so only by rows older rules derived
// (its tables are this build's), whose rewrite waits for the disk's room.
bool upgrade_waits_for_room(db::SqliteConnection& connection,
                            const std::filesystem::path& index_path) {
  auto table = connection.prepare("SELECT 1 FROM sqlite_schema WHERE name = 'mount_points'");
  if (!table.ok()) return false;
  auto step = table->step();
  if (!step.ok() || *step != db::StepResult::Row) return false;
  return !persistent_index::upgrade_due(index_path);
}

}  // namespace

persistent_index::IndexStatus assemble_index_status_report(
    persistent_index::IndexStatus status, const std::filesystem::path& index_path,
    const std::optional<std::filesystem::path>& explicit_history_path,
    const CustomSources& custom_sources) {
  refresh::use_recorded_mount_points(index_path);
  // The index covers whatever filter its last refresh used; the question
  // here is always whether any agent's sources moved on.
  status.is_stale.reset();
  if (auto stored = persistent_index::read_source_signature(index_path); stored && *stored) {
    const std::string current =
        source_signature(AgentFilter::All, explicit_history_path, custom_sources);
    status.is_stale = **stored != current;
    // A read that left an unreadable file out, or could not reach a
    // location, is up to date while that file or location stays as it was.
    if (*status.is_stale && (*stored)->starts_with(current))
      if (auto snapshots = persistent_index::read_source_snapshots(index_path))
        status.is_stale = !refresh::stored_signature_holds(
            **stored, current, *snapshots,
            collect_source_snapshots(AgentFilter::All, explicit_history_path, custom_sources),
            cached_status());
  }
  // Read only, an earlier build's index is not yet marked as the next
  // refresh will mark it; it is not up to date all the same, as the app's
  // check, which opens it for writing, finds.
  // An upgrade waiting for room is no change of the histories: the room it
  // needs is told on its own.
  const bool sources_changed = status.is_stale == true;
  if (auto connection = persistent_index::open_index_read_only(index_path); connection.ok())
    if (auto earlier = persistent_index::written_by_earlier_build(*connection);
        earlier.ok() && *earlier && !upgrade_waits_for_room(*connection, index_path))
      status.is_stale = true;

  const std::string status_path = paths::display(status.path);
  // The failures the last refresh stored follow the probe's own notices: a
  // source that could not be read must not go unnoticed.
  std::vector<IndexIssue> stored_issues = std::move(status.issues);
  status.issues.clear();
  if (status.session_count == 0) {
    status.issues.push_back({"Index is empty",
                             "Tamsel has an index file, but it does not contain any sessions yet.",
                             status_path, IndexIssueSeverity::Warning});
  }
  if (status.is_stale == true) {
    status.issues.push_back(
        {"Index needs refresh",
         sources_changed ? "One or more history sources changed since the last rebuild."
                         : "The index was written by an earlier version of Tamsel; the next "
                           "refresh brings every session up to date.",
         status_path, IndexIssueSeverity::Info});
  }
  // An away history is named where the user looks, not only by the refresh
  // that met it; a custom one with nothing at all there is told below.
  std::set<std::string> named;
  for (const auto& source :
       source_entries(AgentFilter::All, explicit_history_path, custom_sources)) {
    for (const auto& away : sources::away_locations(agent_of(source.agent), source.path, false)) {
      if (!named.insert(paths::display(away.path)).second) continue;
      const std::string agent(label(source.agent));
      status.issues.push_back({agent + " history is away",
                               "The " + agent + " history at " + paths::shown(away.path) + " " +
                                   away.reason +
                                   ". Its sessions stay in the index until it is back.",
                               paths::display(away.path), IndexIssueSeverity::Warning});
    }
  }
  for (const auto& source : custom_sources) {
    if (files::exists_following_links(source.path)) continue;
    const AgentKind agent = agent_of(source.agent);
    if (sources::obstacle_on_way(source.path, sources::location_kind(agent, source.path)))
      continue;  // named above
    status.issues.push_back({std::string(label(source.agent)) + " custom source is missing",
                             "This custom history location is enabled, but Tamsel cannot find it "
                             "on disk.",
                             paths::display(source.path), IndexIssueSeverity::Warning});
  }
  for (auto& issue : stored_issues) status.issues.push_back(std::move(issue));
  return status;
}

}  // namespace tamsel::tamsel_probe
