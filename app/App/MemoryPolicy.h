#pragma once

// How the app's process asks the C library to manage its heap.

namespace tamsel::app {

// Keeps every thread on one malloc arena. A refresh decodes the history on
// whichever pool thread runs it, and glibc gives busy threads arenas of
// their own that keep their freed pages: each refresh then left another
// arena holding a history's worth of memory, and the settled size grew with
// every refresh. One arena reuses what the previous refresh freed. Call
// before any thread starts; does nothing outside glibc.
void useOneMallocArena();

}  // namespace tamsel::app
