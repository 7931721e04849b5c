/*
 * Inflates a whole zlib stream in one call, into a string sized beforehand from the claimed length
 * and the compressed size, then cut to what zlib wrote.
 */
#include "frame/zip.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "frame/log.h"

std::size_t unzipCapacity(std::size_t zippedSize, uint64_t expectedLength) {
  // The product is taken in 64 bits so that a 32-bit size_t cannot wrap it. Ten zipped bytes allow
  // 10 * 1032 + 64 = 10384; from 65028 bytes on, the 64 MiB cap decides.
  const uint64_t bound = std::min<uint64_t>(
      kMaxUnzipSize, static_cast<uint64_t>(zippedSize) * kUnzipRatio + kUnzipMargin);
  return static_cast<std::size_t>(std::min(expectedLength, bound));
}

std::string UnZipString(const std::string& zipped, uint64_t expectedLength) {
  if (zipped.empty()) {
    WriteLog(kLogInfo, "UnZipString:len = 0");
    return std::string();
  }
  std::string out;
  try {
    out.resize(unzipCapacity(zipped.size(), expectedLength));
  } catch (const std::bad_alloc&) {
    WriteLog(kLogInfo, "UnZip error, errorCode %d", Z_MEM_ERROR);
    return std::string();
  }
  // zlib is handed a valid destination even when there is no room at all.
  Bytef scratch = 0;
  Bytef* dest = out.empty() ? &scratch : reinterpret_cast<Bytef*>(out.data());
  // Room on entry, bytes written on return.
  uLongf destLength = static_cast<uLongf>(out.size());
  const int rc = uncompress(dest, &destLength, reinterpret_cast<const Bytef*>(zipped.data()),
                            static_cast<uLong>(zipped.size()));
  if (rc != Z_OK) {
    WriteLog(kLogInfo, "UnZip error, errorCode %d", rc);
    return std::string();
  }
  out.resize(destLength);
  return out;
}
