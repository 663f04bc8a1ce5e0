// A replacement of operator new for the tests that watch allocations: lack
// of memory on demand, and the largest allocation made. Allocations by C
// libraries (libcurl's malloc) are not seen. Linked only into the tests that
// use it, and kept apart from them so that the compiler does not see malloc
// and free paired across new and delete.
#include "tests/support/watched_new.h"

#include <cstdlib>
#include <new>

std::atomic<std::size_t> g_fail_new_from{0};
std::atomic<std::size_t> g_largest_new{0};

void* operator new(std::size_t size) {
  const std::size_t from = g_fail_new_from.load();
  if (from != 0 && size >= from) throw std::bad_alloc();
  std::size_t largest = g_largest_new.load(std::memory_order_relaxed);
  while (size > largest && !g_largest_new.compare_exchange_weak(
                               largest, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The nothrow form too (std::stable_sort's buffer takes it): the default one
// of a sanitizer's runtime would allocate what this delete frees.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
