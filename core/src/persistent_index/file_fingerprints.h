#pragma once

// What the index knows about the files it was filled from, so a refresh can
// tell which of them changed without reading them. Rows of `file_fingerprints`:
//   - one row per session file of a per-file source (its path, size and,
//     in `modified_ns`, a digest of its modification time and of who may
//     read it: owner, group and mode);
//   - one row per source with an empty path: for a per-file source it says
//     the file rows are complete (size -1); for any other source it holds the
//     number of sessions read from it (size) and a digest of them
//     (modified_ns).
// The rows belong to the source signature stored beside them; rows written
// under another signature (or missing) mean "not known", never "unchanged".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"
#include "models/models.h"

namespace tamsel::persistent_index {

struct FileFingerprint {
  AgentKind agent = AgentKind::ClaudeCode;
  std::string source;  // the source's path text
  std::string path;    // the file's path text; empty for the source's own row
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileFingerprint&) const = default;
};

// The size of a per-file source's own row.
inline constexpr std::int64_t kCompleteSourceMark = -1;

// The metadata key holding the source signature the rows were written under.
inline constexpr std::string_view kFingerprintSignatureKey = "file_fingerprints_signature";

// The stored rows, when the table exists and its signature equals the stored
// source signature; none otherwise (an index written before the table, or
// rows left from another refresh). Rows of unknown agents are left out.
db::SqliteResult<std::optional<std::vector<FileFingerprint>>> read_file_fingerprints(
    const std::filesystem::path& index_path);

using FingerprintSource = std::pair<AgentKind, std::string>;

// Inside the caller's transaction: deletes the rows of `sources` (every row
// when `all`), inserts `rows`, and stores `signature` as theirs.
db::SqliteResult<Unit> replace_file_fingerprints(db::SqliteConnection& connection, bool all,
                                                 const std::vector<FingerprintSource>& sources,
                                                 const std::vector<FileFingerprint>& rows,
                                                 std::string_view signature);

// The same in a transaction of its own on `index_path`.
db::SqliteResult<Unit> replace_file_fingerprints(const std::filesystem::path& index_path, bool all,
                                                 const std::vector<FingerprintSource>& sources,
                                                 const std::vector<FileFingerprint>& rows,
                                                 std::string_view signature);

}  // namespace tamsel::persistent_index
