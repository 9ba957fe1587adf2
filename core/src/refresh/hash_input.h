#pragma once

// How texts enter the refresh's hashes: the bytes, then 0xFF, a byte that
// never occurs in UTF-8, so no two field lists run together the same way.
// And how a file's access does: what its status shows of who may read it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/siphash.h"

namespace tamsel::refresh {

inline void write_field(siphash::Hasher& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write_byte(0xFF);
}

// Owner, group and mode, then the status-change time to the nanosecond. A
// chmod or a chown changes neither size nor modification time, and may take
// the file from the user or give it back: each is a change, so the next
// refresh tries the file and names it when it cannot be read. The
// status-change time is the one time no writer can set back: a file rewritten
// to the same size within the same moment (or its modification time put back
// after) still shows. A rename or a link changes it too, which costs one read
// of that file. Every fingerprint of a file a source reads folds this in, from
// the status it already took.
//
// A database's write-ahead log is the exception: SQLite, run by root, gives
// the log its database's owner again each time any connection opens it, a
// reader's as much as the agent's, so its status-change time moves with
// every read, this program's own included. Every commit moves its
// modification time, and nobody sets that back, so the log's time, size,
// owner and mode tell it whole.
inline bool status_change_time_tells(const std::filesystem::path& file) {
  return !file.filename().native().ends_with("-wal");
}

inline void write_access_state(siphash::Hasher& hasher, const struct stat& st,
                               bool with_change_time = true) {
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_uid));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_gid));
  hasher.write_u64_le(static_cast<std::uint64_t>(st.st_mode));
  if (!with_change_time) return;
#ifdef __APPLE__
  const struct timespec changed = st.st_ctimespec;
#else
  const struct timespec changed = st.st_ctim;
#endif
  hasher.write_u64_le(static_cast<std::uint64_t>(changed.tv_sec));
  hasher.write_u64_le(static_cast<std::uint64_t>(changed.tv_nsec));
}

}  // namespace tamsel::refresh
