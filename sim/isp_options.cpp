/*
 * Turns the text of an ISP responder option into a descriptor and numbers the loopback addresses
 * of the responders, with the delay syntax and its limit taken from the media proxies' parser.
 */
#include "sim/isp_options.h"

#include "sim/channel_config.h"
#include "sim/media_options.h"

namespace proxysim {

std::vector<IspResponderDesc> defaultIspResponders() {
  return {{1, 40, false}, {2, 20, false}};
}

bool parseIspDesc(const std::string& text, IspResponderDesc& desc, std::string& error) {
  desc = IspResponderDesc();
  const size_t comma = text.find(',');
  // Without a comma this takes the whole text, so "3" alone is id 3.
  if (!parseU32(text.substr(0, comma), desc.id)) {
    error = "an ISP responder needs a numeric id";
    return false;
  }
  if (comma == std::string::npos)
    return true;
  return parseMediaDelay(text.substr(comma + 1), desc.delayMs, error);
}

// On a little-endian host k = 1 gives 0x1500007F, stored as the bytes 127, 0, 0, 21.
uint32_t ispResponderIp(size_t k) {
  return 0x0000007Fu | ((kFirstIspAddress + static_cast<uint32_t>(k)) << 24);
}

std::string ispResponderAddress(size_t k) {
  return "127.0.0." + std::to_string(kFirstIspAddress + k);
}

}  // namespace proxysim
