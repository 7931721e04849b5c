// Runs datagrams through the ISP probes' reply parser and accept step, as the receiver thread
// does. The input is a run of datagrams, each a sender byte (one of two test addresses or a
// stranger), a u32 receive time, a length byte and that many bytes. Whatever arrives, a record
// never holds more than six samples, and only parsed replies from test addresses count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "packing/byte_order.h"
#include "transport/multi_media_ping_channel.h"

namespace {

using protocol::channel::IspReply;
using protocol::channel::kIspMaxSamples;
using protocol::channel::MultiMediaPingChannel;

constexpr uint32_t kSenders[] = {0x0100007F, 0x1500007F, 0x0900000A};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MultiMediaPingChannel probes;
  probes.setTestIps({{1, kSenders[0]}, {2, kSenders[1]}});
  size_t accepted = 0;
  size_t at = 0;
  while (at + 6 <= size) {
    const uint32_t from = kSenders[data[at] % 3];
    const uint32_t now = sox::loadLe32(data + at + 1);
    const size_t length = data[at + 5];
    at += 6;
    if (length > size - at) {
      break;
    }
    IspReply reply;
    const char* datagram = reinterpret_cast<const char*>(data + at);
    if (protocol::channel::parseIspReply(datagram, length, from, reply)) {
      if (probes.acceptReply(from, reply, now)) {
        if (from == kSenders[2]) {
          std::abort();
        }
        ++accepted;
      }
    } else if (length == protocol::channel::kIspReplySize) {
      std::abort();  // every 18-byte datagram parses
    }
    at += length;
  }
  size_t samples = 0;
  for (const auto& record : probes.getRttStat().records) {
    if (record.rtts.size() > kIspMaxSamples) {
      std::abort();
    }
    samples += record.rtts.size();
  }
  if (samples != accepted) {
    std::abort();
  }
  return 0;
}
