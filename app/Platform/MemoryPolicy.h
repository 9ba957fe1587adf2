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

// Hands the heap's free pages back to the system. A rebuild parses the whole
// history and frees it again, and with one arena those pages, scattered
// between live blocks, stayed resident: on a 2 GB history about 650 MB of a
// settled 840 MB were free heap. It costs a few hundred milliseconds of one
// thread and holds the heap's lock meanwhile, so call it off the GUI thread
// and at most once per refresh. Does nothing outside glibc.
void releaseFreedMemory();

}  // namespace tamsel::app
