#pragma once

// The state of one index file: its counts, per agent too, when it was last
// written and how, and the reader failures stored with it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

enum class IndexIssueSeverity : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

// How the last refresh treated the index: kept it, rewrote the sessions of
// changed sources, or rewrote everything.
enum class IndexRefreshStrategy : std::uint8_t { Reused = 0, SourceLevel = 1, Full = 2 };

// "info", "warning", "error".
std::string_view issue_severity_name(IndexIssueSeverity severity);
// "reused", "sourceLevel", "full": the stored value and the JSON spelling.
std::string_view refresh_strategy_name(IndexRefreshStrategy strategy);
// Exactly one of the three names (case-sensitive), else none.
std::optional<IndexRefreshStrategy> parse_refresh_strategy(std::string_view text);

// One notice about the index's health.
struct IndexIssue {
  std::string title;
  std::string message;
  std::optional<std::string> path;
  IndexIssueSeverity severity = IndexIssueSeverity::Info;

  bool operator==(const IndexIssue&) const = default;
};

struct AgentIndexStatus {
  AgentKind agent = AgentKind::ClaudeCode;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;

  bool operator==(const AgentIndexStatus&) const = default;
};

struct IndexStatus {
  std::filesystem::path path;
  // Agents that have sessions, ordered by slug.
  std::vector<AgentIndexStatus> agents;
  // The stored reader failures, in stored order.
  std::vector<IndexIssue> issues;
  std::optional<models::Instant> last_indexed_at;
  std::uint64_t session_count = 0;
  std::uint64_t message_count = 0;
  // Whether the index is behind its sources; the caller decides.
  std::optional<bool> is_stale;
  std::optional<IndexRefreshStrategy> refresh_strategy;
  // Made by an older build: the next refresh rebuilds the full-text tables
  // before it writes, and searches answer from the old ones until then.
  bool search_tables_outdated = false;

  bool operator==(const IndexStatus&) const = default;
};

// (sessions, messages) of the index file, opened read-only.
db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>> read_index_summary(
    const std::filesystem::path& index_path);

// The same pair read on an open connection.
db::SqliteResult<std::pair<std::uint64_t, std::uint64_t>> read_index_summary(
    db::SqliteConnection& connection);

// The whole status of the index file, opened read-only; `is_stale` stays absent.
db::SqliteResult<IndexStatus> read_index_status(const std::filesystem::path& index_path);

// Rows of `sessions`.
db::SqliteResult<std::uint64_t> read_count(db::SqliteConnection& connection);

// The message total: the sum of the sessions' reported message counts when
// the file has that column (readers that index previews report more than
// they store), else the stored message rows.
db::SqliteResult<std::uint64_t> read_indexed_message_total(db::SqliteConnection& connection);

}  // namespace tamsel::persistent_index
