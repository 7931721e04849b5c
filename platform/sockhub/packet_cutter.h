#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace core::Sockhub {

// Cuts whole packets out of a TCP byte stream by the u32 little-endian length
// at offset 0 of each packet (header included). Bytes are read straight into
// writable(); the buffer grows only with bytes that arrived (it doubles when
// full), never to a length claimed by the peer. Network thread only.
class PacketCutter {
 public:
  static constexpr uint32_t kMinPacket = 10;                 // the header
  static constexpr uint32_t kMaxPacket = 16u * 1024 * 1024;  // larger claims are errors
  static constexpr size_t kReadChunk = 64 * 1024;            // initial and idle buffer size
  static constexpr size_t kShrinkAbove = 1024 * 1024;        // give back a big buffer when idle

  enum class Status {
    kOk,       // every complete packet was handed out
    kStopped,  // the callback asked to stop; the rest stays buffered
    kBadLength,
  };

  PacketCutter() : buf_(kReadChunk) {}

  // Free space at the end of the buffer; never empty.
  char* writable() {
    prepare();
    return buf_.data() + end_;
  }
  size_t writableSize() {
    prepare();
    return buf_.size() - end_;
  }
  // n bytes were written at writable().
  void commit(size_t n) { end_ += n; }

  // Calls onPacket(const char* data, uint32_t length) for each complete packet
  // in stream order; onPacket returns false to stop.
  template <class F>
  Status cut(F&& onPacket) {
    Status status = Status::kOk;
    while (end_ - begin_ >= sizeof(uint32_t)) {
      uint32_t length;
      std::memcpy(&length, buf_.data() + begin_, sizeof(length));
      if (length < kMinPacket || length > kMaxPacket) {
        status = Status::kBadLength;
        break;
      }
      if (end_ - begin_ < length) {
        break;
      }
      const char* packet = buf_.data() + begin_;
      begin_ += length;
      if (!onPacket(packet, length)) {
        status = Status::kStopped;
        break;
      }
    }
    if (begin_ == end_) {
      begin_ = end_ = 0;
      if (buf_.size() > kShrinkAbove) {
        std::vector<char>(kReadChunk).swap(buf_);
      }
    } else if (begin_ > 0 && status != Status::kBadLength) {
      // Move the partial packet to the front so the next read gets a whole
      // buffer; it is at most one packet and usually a few bytes.
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    return status;
  }

  size_t buffered() const { return end_ - begin_; }
  // The length field at the head of the buffer: after kBadLength, the one refused.
  uint32_t headLength() const {
    uint32_t length = 0;
    if (buffered() >= sizeof(length)) {
      std::memcpy(&length, buf_.data() + begin_, sizeof(length));
    }
    return length;
  }
  size_t capacity() const { return buf_.size(); }

 private:
  void prepare() {
    if (end_ < buf_.size()) {
      return;
    }
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ < buf_.size()) {
        return;
      }
    }
    buf_.resize(buf_.size() * 2);
  }

  std::vector<char> buf_;
  size_t begin_ = 0;  // first byte not yet handed out
  size_t end_ = 0;    // end of the bytes received
};

}  // namespace core::Sockhub
