#pragma once

// An index is whole or absent: a first build, or a rebuild on a new file,
// writes beside the index's place and puts the file there only once every
// write of it succeeded. A build cut short (a full disk, a kill) leaves the
// place as it was, and the next build clears what it left.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

// Whether `path` is the file of a build this process has under way: its
// writers keep its journal aside (schema.h's `IndexJournal::Aside`).
bool is_build_under_way(const std::filesystem::path& path);

// Makes the file of the build under way at `path` (0600, never through a
// link or over anything there), once, as its first writer opens it, and
// keeps it by its inode; true when the build's own file is there.
bool make_build_file(const std::filesystem::path& path);

// Whether `st`, the status of what is at `path` now, is the file the build
// under way made there: a build writes only into, and puts in place only,
// the file it made itself.
bool is_the_build_made(const std::filesystem::path& path, const struct stat& st);

class IndexBuild {
 public:
  // Starts a build for the index at `index_path`, clearing what an earlier
  // build cut short left beside it. The caller holds the writers' turn.
  static db::SqliteResult<IndexBuild> begin(const std::filesystem::path& index_path);

  IndexBuild(IndexBuild&& other) noexcept;
  IndexBuild& operator=(IndexBuild&&) = delete;
  IndexBuild(const IndexBuild&) = delete;
  IndexBuild& operator=(const IndexBuild&) = delete;
  // A build not finished is removed with its companions.
  ~IndexBuild();

  // Where every write of the build goes.
  const std::filesystem::path& path() const { return build_; }

  // Puts the built file in place: its log checkpointed into it, the file
  // and its folder synced, the owner of the file it replaces kept, the
  // companions of that file removed (they hold no index), then renamed
  // over it in one step.
  db::SqliteResult<Unit> finish();

  // `message` naming the index where it names the build.
  std::string told(std::string message) const;

 private:
  IndexBuild(std::filesystem::path index_path, std::filesystem::path place,
             std::filesystem::path build)
      : index_path_(std::move(index_path)), place_(std::move(place)), build_(std::move(build)) {}
  void remove_build() const;

  std::filesystem::path index_path_;
  std::filesystem::path place_;  // the index file: the path, or what its link names
  std::filesystem::path build_;
  bool done_ = false;
};

}  // namespace tamsel::persistent_index
