#pragma once

// An index is whole or absent: a first build, or a rebuild on a new file,
// writes beside the index's place and puts the file there only once every
// write of it succeeded. A build cut short (a full disk, a kill) leaves the
// place as it was, and the next build clears what it left.

#include <filesystem>
#include <string>

#include "db/sqlite.h"

namespace tamsel::persistent_index {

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
