/*
 * Parses the media proxy options and the delay and loss settings, which the runtime command can
 * also use alone, and works out from a packet's index whether it is lost. parseMediaDesc walks the
 * comma-separated parts and hands each setting to the parser for it, so both uses share the same
 * limits and error texts.
 */
#include "sim/media_options.h"

#include "sim/channel_config.h"

namespace proxysim {

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::vector<MediaProxyDesc> defaultMediaProxies() {
  return {{"A", 1, 0}, {"B", 2, 0}, {"C", 1, 0}};
}

bool parseMediaDelay(const std::string& text, uint32_t& delayMs, std::string& error) {
  if (text.rfind("delay=", 0) != 0 || !parseU32(text.substr(6), delayMs) ||
      delayMs > kMaxMediaDelayMs) {
    error = "delay=MS needs a number of milliseconds up to " + std::to_string(kMaxMediaDelayMs);
    return false;
  }
  return true;
}

bool parseMediaLoss(const std::string& text, uint32_t& lossPercent, std::string& error) {
  if (text.rfind("loss=", 0) != 0 || !parseU32(text.substr(5), lossPercent) || lossPercent > 100) {
    error = "loss=P needs a percentage from 0 to 100";
    return false;
  }
  return true;
}

bool dropsPacket(uint32_t index, uint32_t lossPercent) {
  // The drops are spread evenly and repeat exactly. At 30 percent, packets 0, 4 and 7 of the first
  // ten give 0, 20 and 10, all below 30. At 0 nothing is below the limit, at 100 everything is.
  // The 64-bit product cannot overflow for large indexes.
  return (uint64_t{index} * lossPercent) % 100 < lossPercent;
}

bool parseMediaDesc(const std::string& text, MediaProxyDesc& desc, std::string& error) {
  // Clears what the caller's descriptor held, so settings absent from the text get their defaults.
  desc = MediaProxyDesc();
  size_t start = 0;
  bool first = true;
  // The bound includes text.size() so that the empty part after a trailing comma is still looked
  // at: "A," is refused as an unknown setting, and an empty text as a missing name.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (first) {
      if (part.empty() || part.size() > kMaxMediaNameBytes) {
        error = "a media proxy needs a name of 1 to " + std::to_string(kMaxMediaNameBytes) +
                " characters";
        return false;
      }
      for (char c : part) {
        if (!isNameChar(c)) {
          error = "media proxy name \"" + part + "\": letters, digits, '-' and '_' only";
          return false;
        }
      }
      desc.name = part;
      first = false;
    } else if (part.rfind("isp=", 0) == 0) {
      if (!parseU32(part.substr(4), desc.isp)) {
        error = "isp=N needs a number";
        return false;
      }
    } else if (part.rfind("delay=", 0) == 0) {
      if (!parseMediaDelay(part, desc.delayMs, error))
        return false;
    } else if (part.rfind("loss=", 0) == 0) {
      if (!parseMediaLoss(part, desc.lossPercent, error))
        return false;
    } else {
      error = "unknown media proxy setting \"" + part + "\" (isp=N, delay=MS, loss=P)";
      return false;
    }
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return true;
}

uint32_t mediaProxyIp(size_t k) {
  // 127.0.0.x in network byte order: the first byte in memory is 127.
  return 0x0000007Fu | ((kFirstMediaAddress + static_cast<uint32_t>(k)) << 24);
}

std::string mediaProxyAddress(size_t k) {
  return "127.0.0." + std::to_string(kFirstMediaAddress + k);
}

}  // namespace proxysim
