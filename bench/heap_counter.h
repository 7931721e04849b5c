// Counts the heap bytes the program holds, and their peak: every allocation through operator new
// passes here. It replaces the global operators, so exactly one file of a benchmark program
// includes it.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<size_t> g_heapNow{0};
inline std::atomic<size_t> g_heapPeak{0};

inline void* countedAlloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr)
    throw std::bad_alloc();
  const size_t now = g_heapNow.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_heapPeak.load();
  while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

inline void countedFree(void* p) {
  if (p != nullptr) {
    g_heapNow.fetch_sub(malloc_usable_size(p));
    std::free(p);
  }
}

}  // namespace bench

// GCC pairs the replaced operators with their callers and warns about the free.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t n) {
  return bench::countedAlloc(n);
}
void* operator new[](size_t n) {
  return bench::countedAlloc(n);
}
void operator delete(void* p) noexcept {
  bench::countedFree(p);
}
void operator delete[](void* p) noexcept {
  bench::countedFree(p);
}
void operator delete(void* p, size_t) noexcept {
  bench::countedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
  bench::countedFree(p);
}
