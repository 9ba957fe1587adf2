#include "stat_cache.h"

namespace tamsel::tamsel_probe {
namespace {

// The probe runs on one thread; the outermost live scope owns the cache.
ScopedStatCache::Entries* active_cache = nullptr;

}  // namespace

ScopedStatCache::ScopedStatCache() {
  if (!active_cache) {
    active_cache = &entries_;
    owner_ = true;
  }
}

ScopedStatCache::~ScopedStatCache() {
  if (owner_) active_cache = nullptr;
}

bool stat_following_links(const std::filesystem::path& path, struct stat& out) {
  if (!active_cache) return ::stat(path.c_str(), &out) == 0;
  auto [it, inserted] = active_cache->try_emplace(path.native());
  if (inserted) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) it->second = st;
  }
  if (!it->second) return false;
  out = *it->second;
  return true;
}

}  // namespace tamsel::tamsel_probe
