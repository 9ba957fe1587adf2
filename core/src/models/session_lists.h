#pragma once

// Rules for lists of sessions gathered from several sources, shared by the
// probe's refresh and the app's in-process refresh.

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "models/models.h"

namespace tamsel::models {

// Drops a session read twice from the same place: same agent, id, project
// path and source path text. The first copy stays; the order is kept.
std::vector<AgentSession> deduplicate_sessions(std::vector<AgentSession> sessions);

// Keeps the first session of each (agent, id) as the index keys them (ids
// without NUL bytes). Callers pass a newest-first list, so the newest copy
// stays: the index holds one session per key, and two copies in one write
// would make every refresh of that history fail.
std::vector<AgentSession> collapse_by_agent_and_id(std::vector<AgentSession> sessions);

// What one read of the history sources could not see. A rewrite of the index
// keeps the sessions it already holds from there: the index may be the only
// copy left (agents delete old transcripts), and a source that fails today
// because it is locked or unreadable usually reads again tomorrow.
struct UnreadHistory {
  using Source = std::pair<AgentKind, std::filesystem::path>;
  // Sources that could not be read at all.
  std::vector<Source> failed_sources;
  // Those of them that could not be reached (a link on the way leads
  // nowhere): away, not gone.
  std::vector<Source> unreachable_sources;
  // Sources that were read, perhaps with some files left out.
  std::vector<Source> read_sources;
  // Files and folders left out of sources that were otherwise read.
  std::vector<std::filesystem::path> skipped;
  // The sources that left them out.
  std::vector<Source> partly_read_sources;

  bool empty() const { return failed_sources.empty() && skipped.empty(); }

  // Whether some source failed for another reason than being away. A read
  // that found nothing is a failure only then: an away history keeps what
  // the index holds of it.
  bool failed_for_good() const;
};

}  // namespace tamsel::models
