#pragma once

// How the app's process manages its heap.

namespace tamsel::app {

// Call first thing in main, before any thread starts.
//
// A refresh parses the whole history and frees it again. glibc's malloc kept
// those pages resident: with an arena per busy thread the settled size grew
// with every refresh, and with one arena a rebuild's worth (about 650 MB of a
// settled 840 MB on a 2 GB history) stayed as free heap between live blocks;
// handing it back with malloc_trim held the heap's lock for most of a second.
// The app therefore links jemalloc where the build can (not in the sanitizer
// builds), set up here to hand pages back from its own thread once they have
// been unused for a second. Without it, every thread keeps to one glibc arena.
void setUpHeap();

}  // namespace tamsel::app
