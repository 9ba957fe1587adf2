#pragma once

// The index's metadata values (one text per key): the source signature of the
// last rewrite, the strategy of the last refresh and the reader failures of
// the last full indexing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "persistent_index/status.h"

namespace tamsel::persistent_index {

inline constexpr std::string_view kLastIndexedAtKey = "last_indexed_at_ms";
inline constexpr std::string_view kSourceSignatureKey = "source_signature";
inline constexpr std::string_view kRefreshStrategyKey = "last_refresh_strategy";
inline constexpr std::string_view kParseIssuesKey = "last_parse_issues";
// A count raised by every write that changes what the index lists (its
// sessions, their figures), whichever process wrote: a window that read the
// index at one count knows, at another, that its lists are behind. Each
// index file starts its count at a random number, so a file deleted and
// built again never reads as the count of the one before.
inline constexpr std::string_view kIndexGenerationKey = "index_generation";

// The value stored under `key` (invalid UTF-8 replaced), or none.
db::SqliteResult<std::optional<std::string>> read_metadata_value(db::SqliteConnection& connection,
                                                                 std::string_view key);

// Read-only; a missing file is an error.
db::SqliteResult<std::optional<std::string>> read_source_signature(
    const std::filesystem::path& index_path);

// The writers open the file for writing (creating it with its schema) and
// replace one value, outside any transaction.
db::SqliteResult<Unit> write_source_signature(const std::filesystem::path& index_path,
                                              std::string_view signature);
// Each message trimmed, empty ones left out, the rest one per line.
db::SqliteResult<Unit> write_parse_issues(const std::filesystem::path& index_path,
                                          const std::vector<std::string>& messages);
// Marks every row as derived by this build's rules: only a rewrite of every
// row may.
db::SqliteResult<Unit> write_row_rules_mark(const std::filesystem::path& index_path);

db::SqliteResult<Unit> write_refresh_strategy(const std::filesystem::path& index_path,
                                              IndexRefreshStrategy strategy);

// The same value written on an open connection (in the caller's transaction,
// when there is one).
db::SqliteResult<Unit> write_refresh_strategy(db::SqliteConnection& connection,
                                              IndexRefreshStrategy strategy);

// Raises the index generation by one, in the caller's transaction.
db::SqliteResult<Unit> raise_index_generation(db::SqliteConnection& connection);

// The index generation (0 for an index never written since it was kept),
// read-only; a missing file is an error.
db::SqliteResult<std::uint64_t> read_index_generation(const std::filesystem::path& index_path);

// The same on an open connection, in the caller's read transaction.
db::SqliteResult<std::uint64_t> read_index_generation(db::SqliteConnection& connection);

}  // namespace tamsel::persistent_index
