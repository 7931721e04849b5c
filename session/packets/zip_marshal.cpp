#include "session/packets/zip_marshal.h"

#include <zlib.h>

#include <new>

#include "frame/log.h"
#include "frame/zip.h"

namespace protocol::session {

namespace {

constexpr int kZipLevel = 6;

ziptest::CompressFunction compressFunction = nullptr;

int runCompress(Bytef* dest, uLongf* destLength, const Bytef* source, uLong sourceLength) {
  if (compressFunction != nullptr)
    return compressFunction(dest, destLength, source, sourceLength, kZipLevel);
  return compress2(dest, destLength, source, sourceLength, kZipLevel);
}

}  // namespace

void zipBody(const char* plain, size_t size, std::string& compressed) {
  int rc = Z_MEM_ERROR;
  std::string out;
  try {
    const uLong bound = compressBound(static_cast<uLong>(size));
    out.assign(bound, '\0');
    uLongf outLength = bound;
    // zlib is handed a valid source even for an empty body.
    static const Bytef kNothing = 0;
    const Bytef* source = size == 0 ? &kNothing : reinterpret_cast<const Bytef*>(plain);
    rc = runCompress(reinterpret_cast<Bytef*>(out.data()), &outLength, source,
                     static_cast<uLong>(size));
    if (rc == Z_OK)
      out.resize(outLength);
  } catch (const std::bad_alloc&) {
    rc = Z_MEM_ERROR;
  }
  if (rc != Z_OK) {
    WriteLog(kLogInfo, "zip error");
    compressed.clear();
    return;
  }
  compressed = std::move(out);
}

std::string unzipBody(uint32_t plainLength, const std::string& compressed) {
  if (compressed.empty())
    throw sox::UnpackError("zip data is zero");
  // A length the stream cannot expand to is refused before anything is allocated for it.
  if (unzipCapacity(compressed.size(), plainLength) < plainLength)
    throw sox::UnpackError("unzip error");
  std::string plain;
  try {
    plain.assign(plainLength, '\0');
  } catch (const std::bad_alloc&) {
    throw sox::UnpackError("unzip error");
  }
  // zlib is handed a valid destination even when there is no room at all.
  Bytef scratch = 0;
  Bytef* dest = plain.empty() ? &scratch : reinterpret_cast<Bytef*>(plain.data());
  uLongf destLength = plainLength;
  const int rc = uncompress(dest, &destLength, reinterpret_cast<const Bytef*>(compressed.data()),
                            static_cast<uLong>(compressed.size()));
  if (rc != Z_OK)
    throw sox::UnpackError("unzip error");
  plain.resize(destLength);
  return plain;
}

namespace ziptest {
void setCompressFunction(CompressFunction function) {
  compressFunction = function;
}
}  // namespace ziptest

}  // namespace protocol::session
