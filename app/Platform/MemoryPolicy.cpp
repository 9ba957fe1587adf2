#include "Platform/MemoryPolicy.h"

// First: it defines __GLIBC__, which the next line asks for.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(TAMSEL_JEMALLOC)
// Read by jemalloc when it starts: purge from a background thread (started
// by setUpHeap, after the process settled whose it is: a thread made before
// would keep what the switch takes from the main one), pages
// unused for a second go straight back to the system. One arena: with one per
// core, each refresh's threads left a little more of every arena's extents
// resident (about 1 MB a refresh on a 2 GB history); the threads' own caches
// keep them off the arena's lock.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:1";
int mallctl(const char* name, void* old, std::size_t* oldSize, void* value, std::size_t size);
}
#endif

namespace tamsel::app {

void setUpHeap() {
#if defined(TAMSEL_JEMALLOC)
  bool on = true;
  (void)mallctl("background_thread", nullptr, nullptr, &on, sizeof on);
#elif defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tamsel::app
