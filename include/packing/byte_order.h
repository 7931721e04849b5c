// Little-endian loads and stores over unaligned bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sox {

// Converts between host integers and little-endian bytes: loads copy and then swap, stores swap
// and then copy, with the swap compiled in only on big-endian hosts.
template <class T>
constexpr T byteSwap(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(v));
  if constexpr (sizeof(T) == 4)
    return static_cast<T>(__builtin_bswap32(v));
  if constexpr (sizeof(T) == 8)
    return static_cast<T>(__builtin_bswap64(v));
}

template <class T>
inline T loadLe(const void* p) {
  T v;
  // Copying instead of casting p keeps unaligned addresses valid; the caller must guarantee
  // sizeof(T) readable bytes, as no length is checked here.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big)
    v = byteSwap(v);
  return v;
}

template <class T>
inline void storeLe(void* p, T v) {
  // Swapping changes only the by-value parameter; either way 0x0102 as a uint16_t is stored as
  // bytes 02 01.
  if constexpr (std::endian::native == std::endian::big)
    v = byteSwap(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint16_t loadLe16(const void* p) {
  return loadLe<uint16_t>(p);
}
inline uint32_t loadLe32(const void* p) {
  return loadLe<uint32_t>(p);
}
inline uint64_t loadLe64(const void* p) {
  return loadLe<uint64_t>(p);
}
inline void storeLe16(void* p, uint16_t v) {
  storeLe(p, v);
}
inline void storeLe32(void* p, uint32_t v) {
  storeLe(p, v);
}
inline void storeLe64(void* p, uint64_t v) {
  storeLe(p, v);
}

}  // namespace sox
