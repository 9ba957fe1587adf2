#pragma once

// Reading history files and walking history folders. Agents rewrite their
// files while we read them, so files are read with plain reads into one
// buffer, never mapped.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/io_error.h"
#include "support/result.h"

namespace tamsel::files {

using Path = std::filesystem::path;

// Reads a whole regular file as UTF-8 text, every invalid sequence replaced
// by U+FFFD: an agent appending a line can leave half a character at the end
// of the file when we read it, and that must not cost the file. Anything that
// is not a regular file (a folder, a FIFO, a device) fails with an I/O error
// instead of hanging or exhausting memory. Holds about the file's size in
// memory, never twice that.
Result<std::string, IoError> read_file_utf8(const Path& path);

// The same text read into `buffer`, whose room is kept for the next file:
// a reader going through many files zero-fills and maps memory once, not per
// file. The text lives in `buffer` until its next use; what stands in
// `buffer` beyond it is stale.
Result<std::string_view, IoError> read_file_utf8_into(const Path& path, std::string& buffer);

// The same without the UTF-8 repair. Reads as many bytes as the file had when
// it was opened; what an agent appends meanwhile is left for the next read.
Result<std::string, IoError> read_file_bytes(const Path& path);

// Whether the file opens for reading now: one open that never blocks, no
// read. A file left unread is asked this on each check, so one that became
// readable without anything on disk changing (a group added, a mount back)
// is read again.
bool opens_now(const Path& path);

// Test seam over every open of an agent's file (read_file_bytes, opens_now
// and the agent databases): while one is installed it is told each path
// about to be opened and may answer an errno for the open to fail with.
// Install it only while nothing else reads.
using OpenHook = std::function<std::optional<int>(const Path&)>;
class ScopedOpenHook {
 public:
  explicit ScopedOpenHook(OpenHook hook);
  ~ScopedOpenHook();
  ScopedOpenHook(const ScopedOpenHook&) = delete;
  ScopedOpenHook& operator=(const ScopedOpenHook&) = delete;

 private:
  OpenHook previous_;
};
// What the installed hook answers for `path`; none without one.
std::optional<int> injected_open_error(const Path& path);

// A file or folder of a history source that could not be read and was left
// out, with the reason. The readers collect these so the rest of the source
// still counts and the caller can report what was missed.
struct SkippedFile {
  Path path;
  std::string error;
  // The store the file belongs to, when a source reads several and the file
  // is not below the source's own path.
  std::optional<Path> store = std::nullopt;

  bool operator==(const SkippedFile&) const = default;
};
using SkippedFiles = std::vector<SkippedFile>;

// Records `path` in `skipped` when a sink was given.
void note_skipped(SkippedFiles* skipped, const Path& path, std::string error);

// True for the listing errors that mean "no history here" (the folder does
// not exist, or a part of its path is not a folder) rather than "history we
// cannot read".
bool is_absent(const IoError& error);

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
// treated as a file). Unlistable folders and unreadable entries are skipped;
// with a `skipped` sink, a sub-folder that exists but cannot be listed is
// recorded there. Uses an explicit stack so a deep tree cannot exhaust the
// call stack.
void collect_files(const Path& root, const std::function<bool(const DirEntry&)>& keep,
                   std::vector<Path>& out, SkippedFiles* skipped = nullptr);

// The walk of a history source's root: as collect_files, but a root that
// exists and cannot be listed (no permission, a link loop) is an error, so a
// whole source is never mistaken for an empty one. A missing root gives an
// empty list.
Result<std::vector<Path>, IoError> collect_source_files(
    const Path& root, const std::function<bool(const DirEntry&)>& keep, SkippedFiles* skipped);

// The note of a folder link below a source's root.
inline constexpr std::string_view kFolderLinkNotFollowed =
    "a link to a folder below the history folder is not followed";

// Whether a folder a reader names below its source's root (a "sessions" or
// "agent-transcripts" folder) may be walked: only a real folder, never a link
// to one, so no link leads a walk out of the source (a link to "/" would read
// the whole machine). The source's root itself may be a link: users keep
// histories on other disks. A link here is noted in `skipped`; a missing
// entry or one that is not a folder answers false without a note.
bool is_folder_below_root(const Path& folder, SkippedFiles* skipped = nullptr);

// collect_files over a folder below a source's root, walked only when
// is_folder_below_root allows it.
void collect_files_below_root(const Path& folder,
                              const std::function<bool(const DirEntry&)>& keep,
                              std::vector<Path>& out, SkippedFiles* skipped = nullptr);

// True when the entry's name has the exact extension (e.g. "jsonl").
bool has_extension(const DirEntry& entry, std::string_view ext);

// File status helpers; all answer false/none on any error.
bool exists_following_links(const Path& p);
bool is_dir_following_links(const Path& p);
bool is_file_following_links(const Path& p);
std::optional<std::int64_t> modified_time_ns(const Path& p);

}  // namespace tamsel::files
