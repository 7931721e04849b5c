// Growable byte buffer in whole blocks, the storage behind every sox::Pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "packing/packet_error.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOX_BLOCK_POISON 1
#endif
#endif
#if !defined(SOX_BLOCK_POISON) && defined(__SANITIZE_ADDRESS__)
#define SOX_BLOCK_POISON 1
#endif
#if defined(SOX_BLOCK_POISON)
#include <sanitizer/asan_interface.h>
#endif

namespace sox {

inline constexpr uint32_t kBlockSize = 16384;
inline constexpr uint32_t kMaxBlocks = 65536;  // 1 GiB in all
// Single blocks each thread keeps for reuse: 64 KiB per thread at most.
inline constexpr uint32_t kCachedBlocks = 4;

// Blocks come from the C allocator.
template <uint32_t BlockSize>
struct default_block_allocator_malloc_free {
  static constexpr uint32_t requested_size = BlockSize;
  static char* ordered_malloc(size_t blocks) {
    return static_cast<char*>(std::malloc(blocks * requested_size));
  }
  static void ordered_free(char* block) { std::free(block); }
};

// Blocks come from the C allocator, but a single block (what nearly every packet needs) that a
// thread frees is kept for that thread's next buffer, up to CachedBlocks of them; so building
// and dropping a packet costs no trip through the C allocator. Runs of several blocks are not
// kept. Any thread; a block may be freed by another thread than the one that took it. What a
// thread keeps goes back to the C allocator when the thread ends; a buffer freed after that (by
// an object destroyed later in the thread's or the program's exit) goes back directly.
template <uint32_t BlockSize, uint32_t CachedBlocks = kCachedBlocks>
struct caching_block_allocator {
  static constexpr uint32_t requested_size = BlockSize;

  static char* ordered_malloc(size_t blocks) {
    if (blocks == 1) {
      Cache& cache = tlsCache;
      if (cache.count != 0) {
        char* block = cache.blocks[--cache.count];
        unpoison(block);
        return block;
      }
    }
    return static_cast<char*>(std::malloc(blocks * requested_size));
  }

  static void ordered_free(char* block, size_t blocks) {
    if (blocks == 1) {
      Cache& cache = tlsCache;
      if (cache.count < CachedBlocks && cache.state != kClosed) {
        if (cache.state == kUnused) {
          open();
        }
        poison(block);
        cache.blocks[cache.count++] = block;
        return;
      }
    }
    std::free(block);
  }

 private:
  enum State : uint8_t { kUnused, kOpen, kClosed };

  // Plain data, so it stays usable until the thread is gone; drained by the Drain below.
  struct Cache {
    char* blocks[CachedBlocks];
    uint32_t count;
    State state;
  };

  struct Drain {
    ~Drain() {
      Cache& cache = tlsCache;
      cache.state = kClosed;
      while (cache.count != 0) {
        char* block = cache.blocks[--cache.count];
        unpoison(block);
        std::free(block);
      }
    }
  };

  // Registers the thread-exit drain the first time this thread keeps a block.
  [[gnu::noinline]] static void open() {
    thread_local Drain drain;
    (void)drain;
    tlsCache.state = kOpen;
  }

  static void poison([[maybe_unused]] char* block) {
#if defined(SOX_BLOCK_POISON)
    ASAN_POISON_MEMORY_REGION(block, requested_size);
#endif
  }
  static void unpoison([[maybe_unused]] char* block) {
#if defined(SOX_BLOCK_POISON)
    ASAN_UNPOISON_MEMORY_REGION(block, requested_size);
#endif
  }

  static inline thread_local constinit Cache tlsCache{};
};

// Every size sum is computed in 64 bits, so a huge request fails instead of wrapping into a
// small allocation. Storage only grows; free() is the only way to release it.
template <class Allocator = caching_block_allocator<kBlockSize>, uint32_t MaxBlocks = kMaxBlocks>
class BlockBuffer {
 public:
  static constexpr uint64_t kBlockBytes = Allocator::requested_size;
  static constexpr uint64_t kMaxBytes = kBlockBytes * MaxBlocks;

  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  virtual ~BlockBuffer() { free(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t blocks() const { return blocks_; }
  uint64_t capacity() const { return uint64_t{blocks_} * kBlockBytes; }
  static constexpr uint32_t max_blocks() { return MaxBlocks; }

  // Room for n more bytes; false when more than MaxBlocks blocks would be needed or the
  // allocation fails (nothing changes then).
  bool increase_capacity(uint64_t n) {
    if (n == 0 || capacity() - size_ >= n)
      return true;
    return grow(n);
  }

  bool append(const void* bytes, uint64_t n) {
    if (n == 0)
      return true;
    if (capacity() - size_ < n && !grow(n))
      return false;
    std::memcpy(data_ + size_, bytes, static_cast<size_t>(n));
    size_ += static_cast<uint32_t>(n);
    return true;
  }

  // Adds n > 0 bytes at the end, left for the caller to write, and returns them; null on
  // overflow.
  char* extend(uint64_t n) {
    if (capacity() - size_ < n && !grow(n))
      return nullptr;
    char* at = data_ + size_;
    size_ += static_cast<uint32_t>(n);
    return at;
  }

  void append_checked(const void* bytes, uint64_t n) {
    if (!append(bytes, n))
      throw PackError("append buffer overflow");
  }

  // Growing fills the new bytes with `fill`; shrinking only moves the size.
  bool resize(uint64_t n, char fill = 0) {
    if (n > size_) {
      if (!increase_capacity(n - size_))
        return false;
      std::memset(data_ + size_, fill, static_cast<size_t>(n - size_));
    }
    size_ = static_cast<uint32_t>(n);
    return true;
  }

  void resize_checked(uint64_t n) {
    if (!resize(n, 0))
      throw PackError("resize buffer overflow");
  }

  // Inside the used bytes: overwrite in place. Running past the end: cut at pos, then append.
  // At or beyond the end: append at the end (not at pos).
  bool replace(uint64_t pos, const void* bytes, uint64_t n) {
    if (pos < size_ && n < size_ - pos) {
      std::memmove(data_ + pos, bytes, static_cast<size_t>(n));
      return true;
    }
    if (pos < size_) {
      // Check the room first so that a failing replace leaves the buffer as it was.
      if (n > kMaxBytes - pos)
        return false;
      if (pos + n > capacity() && !increase_capacity(pos + n - size_))
        return false;
      size_ = static_cast<uint32_t>(pos);
      return append(bytes, n);
    }
    return append(bytes, n);
  }

  void replace_checked(uint64_t pos, const void* bytes, uint64_t n) {
    if (!replace(pos, bytes, n))
      throw PackError("replace buffer overflow");
  }

  void free() {
    if (data_ != nullptr)
      release(data_, blocks_);
    data_ = nullptr;
    size_ = 0;
    blocks_ = 0;
  }

 private:
  // Moves the bytes into enough whole blocks for n more; the slow path of every append.
  [[gnu::noinline]] bool grow(uint64_t n) {
    if (n > kMaxBytes - size_)
      return false;
    const uint64_t wanted = uint64_t{size_} + n;
    const uint64_t blocks = (wanted + kBlockBytes - 1) / kBlockBytes;
    char* fresh = Allocator::ordered_malloc(static_cast<size_t>(blocks));
    if (fresh == nullptr)
      return false;
    if (size_ != 0)
      std::memcpy(fresh, data_, size_);
    if (data_ != nullptr)
      release(data_, blocks_);
    data_ = fresh;
    blocks_ = static_cast<uint32_t>(blocks);
    return true;
  }

  // Allocators that keep blocks for reuse are told how many blocks they get back.
  static void release(char* data, uint32_t blocks) {
    if constexpr (requires { Allocator::ordered_free(data, size_t{blocks}); })
      Allocator::ordered_free(data, blocks);
    else
      Allocator::ordered_free(data);
  }

  char* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t blocks_ = 0;
};

}  // namespace sox
