// The download test's replacement of operator new: while g_fail_new_from is
// set, every allocation through operator new of at least that many bytes
// fails, so lack of memory can be had on demand. Allocations by libcurl
// (malloc) are not touched. Kept apart from the tests so that the compiler
// does not see malloc and free paired across new and delete.
#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<std::size_t> g_fail_new_from{0};

void* operator new(std::size_t size) {
  const std::size_t from = g_fail_new_from.load();
  if (from != 0 && size >= from) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
