// The compressed envelope: a packet type of its own whose body is the body of another packet,
// compressed with zlib.
//
// Wire form: plainLength u32 (the length of the carried body before compression), then the
// zlib stream as a long string (u32 length, then the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

// Compresses `size` bytes at level 6 into `compressed`. A failure writes "zip error" to the log
// and leaves `compressed` empty, so that a stale stream is never sent for a new body.
void zipBody(const char* plain, size_t size, std::string& compressed);

// Expands `compressed`, which claims to hold `plainLength` bytes. Throws sox::UnpackError with
// "zip data is zero" for an empty stream and "unzip error" for a corrupt or cut stream, for a
// stream that expands beyond plainLength, and for a plainLength beyond what the stream could
// expand to (1032 : 1 plus a small margin, never above 64 MiB). Returns the expanded bytes,
// which may be fewer than plainLength.
std::string unzipBody(uint32_t plainLength, const std::string& compressed);

template <class T, uint32_t URI>
class ZipMarshal : public sox::Marshallable {
 public:
  static constexpr uint32_t uri = URI;

  // The carried packet: filled by the sender before marshal, read by the holder after
  // unmarshal.
  T packet;
  // Set by every marshal and unmarshal.
  mutable uint32_t plainLength = 0;
  mutable std::string compressed;

  void marshal(sox::Pack& pk) const override {
    sox::BlockBuffer<> buffer;
    sox::Pack body(buffer, 0);
    packet.marshal(body);
    plainLength = body.size();
    zipBody(body.data(), body.size(), compressed);
    pk.push_uint32(plainLength).push_varstr32(compressed);
  }

  // Bytes after the stream, and expanded bytes that the carried packet does not read, are
  // ignored.
  void unmarshal(const sox::Unpack& up) override {
    plainLength = up.pop_uint32();
    compressed = up.pop_varstr32();
    const std::string plain = unzipBody(plainLength, compressed);
    sox::Unpack body(plain.data(), plain.size());
    packet.unmarshal(body);
  }
};

// For tests: replaces the compression function (null restores zlib's compress2). The function
// has the form and results of compress2.
namespace ziptest {
using CompressFunction = int (*)(unsigned char* dest, unsigned long* destLength,
                                 const unsigned char* source, unsigned long sourceLength,
                                 int level);
void setCompressFunction(CompressFunction function);
}  // namespace ziptest

}  // namespace protocol::session
