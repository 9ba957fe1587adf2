#pragma once

// Reading history files and walking history folders. Agents rewrite their
// files while we read them, so files are read with plain reads into one
// buffer, never mapped.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::files {

using Path = std::filesystem::path;

// Reads a whole regular file and checks it is UTF-8. Anything that is not a
// regular file (a folder, a FIFO, a device) fails with an I/O error instead of
// hanging or exhausting memory.
Result<std::string, IoError> read_file_utf8(const Path& path);

// The same without the UTF-8 check.
Result<std::string, IoError> read_file_bytes(const Path& path);

// One entry of a folder listing, in the order the system lists it.
struct DirEntry {
  Path path;
  std::string name;  // raw bytes of the file name
  // The entry's own type (symbolic links not followed); nullopt when it could
  // not be read.
  std::optional<std::filesystem::file_type> type;
};

// Lists a folder in listing order. Fails when the folder cannot be opened.
Result<std::vector<DirEntry>, IoError> list_dir(const Path& folder);

// Depth-first walk in listing order: every non-folder entry for which `keep`
// answers true is appended to `out`; a sub-folder is descended into when it is
// met (its own type, symbolic links not followed, so a link to a folder is
// treated as a file). Unlistable folders and unreadable entries are skipped.
// Uses an explicit stack so a deep tree cannot exhaust the call stack.
void collect_files(const Path& root, const std::function<bool(const DirEntry&)>& keep,
                   std::vector<Path>& out);

// True when the entry's name has the exact extension (e.g. "jsonl").
bool has_extension(const DirEntry& entry, std::string_view ext);

// File status helpers; all answer false/none on any error.
bool exists_following_links(const Path& p);
bool is_dir_following_links(const Path& p);
bool is_file_following_links(const Path& p);
std::optional<std::int64_t> modified_time_ns(const Path& p);

}  // namespace tamsel::files
