#pragma once

// One refresh computes the source signature, the per-source snapshots and the
// recent-write guard, and all three walk the same history trees. While a
// ScopedStatCache is alive, each path's status is read from the file system
// once and reused, so a large history costs one stat per file, not three.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace tamsel::tamsel_probe {

class ScopedStatCache {
 public:
  ScopedStatCache();
  ~ScopedStatCache();
  ScopedStatCache(const ScopedStatCache&) = delete;
  ScopedStatCache& operator=(const ScopedStatCache&) = delete;

  using Entries = std::unordered_map<std::string, std::optional<struct stat>>;

 private:
  Entries entries_;
  bool owner_ = false;  // an inner scope leaves the outer cache in place
};

// stat(2), following symbolic links: true and `out` filled on success. Served
// from the active cache when there is one.
bool stat_following_links(const std::filesystem::path& path, struct stat& out);

}  // namespace tamsel::tamsel_probe
