// A repair allocates and frees a few buffers the size of the page (the
// download, the repaired bytes, the text) on every click. glibc would hand
// each freed megabyte straight back to the system, and the next click would
// then fault every page of it in again, which costs several times more than
// the repair itself. Programs that repair pages call this once at start.
#pragma once

namespace kaidoku {

void KeepPageBuffersInHeap();

}  // namespace kaidoku
