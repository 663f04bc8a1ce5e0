// What the replacement operator new of watched_new.cc offers the tests that
// link it.
#pragma once

#include <atomic>
#include <cstddef>

// While not zero, every allocation through operator new of at least this many
// bytes fails with std::bad_alloc.
extern std::atomic<std::size_t> g_fail_new_from;
// The size of the largest allocation through operator new since the test
// last set it to zero.
extern std::atomic<std::size_t> g_largest_new;
