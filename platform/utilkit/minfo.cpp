/*
 * Produces an id text for this machine. The source is a line from a machine id file, else the host
 * name, else a fixed text; it is hashed together with a key and shortened to 32 hex digits. The
 * result is computed on first demand and cached for the process, and an override takes precedence
 * over it.
 */
#include "utilkit/minfo.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <openssl/sha.h>

#include "platform/utilkit/machine_id.h"

namespace Utilkit::minfo {
namespace {

// Tried in this order; the first file with a non-empty first line wins.
constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
// Application key of the derived id: the system machine id is never sent as it is.
constexpr const char kAppKey[] = "utilkit.global-mid.v1:";
// Two digits per byte, so 16 of the digest's 32 bytes are used. The value must stay even and at
// most 64.
constexpr size_t kMidHexDigits = 32;
constexpr char kHexDigits[] = "0123456789abcdef";

// In both strings empty means not set.
struct MidState {
  std::mutex mutex;
  std::string overrideMid;  // guarded by mutex
  std::string cached;       // guarded by mutex
};

MidState& midState() {
  static auto* state = new MidState;
  return *state;
}

std::string systemMachineId() {
  for (const char* path : kMachineIdFiles) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) {
      return line;
    }
  }
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
  // without adding a zero.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    return std::string("host:") + host;
  }
  // Machines that end up here all derive the same id.
  return "unknown-machine";
}

}  // namespace

std::string deriveGlobalMid(std::string_view systemMachineId) {
  std::string keyed(kAppKey);
  keyed.append(systemMachineId);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
  // The id is the digest's first half as lowercase hex.
  std::string mid;
  mid.reserve(kMidHexDigits);
  for (size_t i = 0; i < kMidHexDigits / 2; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    mid += kHexDigits[digest[i] >> 4];
    mid += kHexDigits[digest[i] & 0x0F];
  }
  return mid;
}

std::string GetGlobalMid() {
  MidState& state = midState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.overrideMid.empty()) {
    return state.overrideMid;
  }
  // A derived id has 32 digits, so an empty cache can only mean that none was computed yet.
  if (state.cached.empty()) {
    state.cached = deriveGlobalMid(systemMachineId());
  }
  return state.cached;
}

void SetGlobalMidOverride(const std::string& mid) {
  MidState& state = midState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // An empty text removes the override. The cache is left alone, so the derived id then answers
  // again.
  state.overrideMid = mid;
}

}  // namespace Utilkit::minfo
