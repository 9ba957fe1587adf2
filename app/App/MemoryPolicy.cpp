#include "App/MemoryPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamsel::app {

void useOneMallocArena() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace tamsel::app
