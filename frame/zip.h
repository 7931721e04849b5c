// Expansion of zlib-compressed strings received from the servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Deflate expands at most about 1032 : 1; an expansion is never given more room than that
// (plus a small margin) nor more than kMaxUnzipSize, whatever length the sender claims.
inline constexpr uint64_t kUnzipRatio = 1032;
inline constexpr uint64_t kUnzipMargin = 64;
inline constexpr uint64_t kMaxUnzipSize = 64ull * 1024 * 1024;

// The room given to the expansion of `zippedSize` compressed bytes that claim to expand to
// `expectedLength` bytes.
std::size_t unzipCapacity(std::size_t zippedSize, uint64_t expectedLength);

// Expands zlib data that is expected to expand to `expectedLength` bytes. Returns the expanded
// bytes, or an empty string (logged) for an empty input or when zlib fails, including an
// expansion larger than the expected length or than the cap above.
std::string UnZipString(const std::string& zipped, uint64_t expectedLength);
