// Heap accounting for a benchmark's memory figures: every allocation of the program passes
// through the replaced operators below, which keep the bytes held now and the peak. Exactly one
// file of a benchmark program includes this header.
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
