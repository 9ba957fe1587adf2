#pragma once

// Where a write to a path the user chose lands, found one entry at a time
// through handles, so the entry looked at is the entry written: a link
// planted at a name after the look is never followed. Whose the write is,
// and what it may reach, is the process's own identity, settled once at
// start (support/process_identity.h); the kernel judges the rest.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::fs_identity {

// Where a write to a path lands: the folder it is made in, held open, and
// the name in it, with what stands there now (never a link) unless nothing
// does.
class Landing {
 public:
  Landing() = default;
  ~Landing();
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // A handle (O_PATH) on the folder written in, for the *at calls.
  int folder() const;
  const std::string& name() const { return name_; }
  const std::optional<struct stat>& existing() const { return existing_; }

 private:
  friend struct Walker;
  std::vector<int> folders_;  // from "/" down to the one written in
  std::vector<struct stat> folder_stats_;
  std::string name_;
  std::optional<struct stat> existing_;
};

// Finds where a write to `path` lands, from "/" down, each entry looked up
// once through a handle and never followed by name. Links are followed as
// the kernel follows them, `..` after a link included, and another user's
// link in a folder where anyone may plant one only where the system's
// protected_symlinks rule would. Answers 0 or an errno.
int find_landing(const std::filesystem::path& path, Landing& landing);

// Whether anyone may make entries in `entry`: a folder writable by all,
// sticky or not. What such a folder holds could be anybody's, so it tells
// nobody's will.
bool open_to_all(const struct stat& entry);

// What a path leads to, found by the same walk as a write's landing: the
// nearest entry on its way that is there (the entry itself, else the last
// folder the walk could reach), and every link followed on the way, each by
// whoever made it.
struct Way {
  struct stat nearest {};
  std::vector<struct stat> links;
};

// Follows `path` (relative to the working folder) as far as it leads.
// Answers 0, or an errno when not even "/" could be looked at.
int follow_way(const std::filesystem::path& path, Way& way);

}  // namespace tamsel::fs_identity
