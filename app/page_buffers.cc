#include "app/page_buffers.h"

#include <malloc.h>

namespace kaidoku {

void KeepPageBuffersInHeap() {
  // Buffers up to 32 MiB (glibc's largest threshold) come from the heap, and
  // up to 128 MiB of freed heap is kept for the next click. Both are hints;
  // without them the program works the same, only slower.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
}

}  // namespace kaidoku
