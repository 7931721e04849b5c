// Feeds a decoded full media proxy list (the body of 13501|2), an ISP round-trip map and main
// and check addresses to the selector's rank, pickTwo and decide, then runs the program of
// steps to its end. Input: u16 length and that many bytes of the list; a count byte and that
// many (u32 ISP id, u32 round trip) pairs; then two addresses, each a byte (odd: the address of
// the candidate the u32 names, even: the u32 itself) and a u32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "packing/byte_order.h"
#include "packing/pack.h"
#include "session/packets/proxy_packets.h"
#include "transport/media_proxy_selector.h"
#include "transport/media_stat_packets.h"

namespace {

using namespace protocol::channel;
using protocol::session::PGetAllMediaProxyInfoRes;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool has(size_t n) const { return size_ - at_ >= n; }
  uint8_t u8() { return has(1) ? data_[at_++] : 0; }
  uint16_t u16() {
    const uint16_t v = has(2) ? sox::loadLe16(data_ + at_) : 0;
    at_ += has(2) ? 2 : 0;
    return v;
  }
  uint32_t u32() {
    const uint32_t v = has(4) ? sox::loadLe32(data_ + at_) : 0;
    at_ += has(4) ? 4 : 0;
    return v;
  }
  const uint8_t* take(size_t n) {
    const uint8_t* p = data_ + at_;
    at_ += n;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

uint32_t address(Reader& in, const MediaProxySelector& selector) {
  const uint8_t how = in.u8();
  const uint32_t value = in.u32();
  const auto& candidates = selector.candidates();
  if ((how & 1) != 0 && !candidates.empty()) {
    return candidates[value % candidates.size()].ip;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint16_t listSize = in.u16();
  if (!in.has(listSize)) {
    return 0;
  }
  PGetAllMediaProxyInfoRes list;
  try {
    sox::Unpack up(in.take(listSize), listSize);
    list.unmarshal(up);
  } catch (const sox::UnpackError&) {
    return 0;
  }
  std::map<uint32_t, uint32_t> rtts;
  for (uint8_t n = in.u8(); n > 0 && in.has(8); --n) {
    const uint32_t isp = in.u32();
    rtts[isp] = in.u32();
  }

  MediaProxySelector selector;
  selector.loadCandidates(list.proxies);
  const size_t count = selector.candidates().size();
  if (count > kMaxCandidates) {
    std::abort();
  }
  selector.rank(rtts);
  const auto [best, second] = selector.pickTwo();
  for (uint32_t i : {best, second}) {
    if (i != kNoCandidate && i >= count) {
      std::abort();
    }
  }
  if (count >= kMinCandidates && (best == kNoCandidate || second == kNoCandidate)) {
    std::abort();
  }

  const uint32_t mainIp = address(in, selector);
  const uint32_t checkIp = address(in, selector);
  protocol::session::PMediaChosenStat record;
  const uint32_t code = selector.decide(mainIp, checkIp, record);
  if (code == 3 || code > 6 || record.values.size() != 5 ||
      record.addresses.size() != 2 + selector.targets().size() || selector.decisionCount() > 5) {
    std::abort();
  }
  // Every step completes in turn; the program ends at its end step.
  uint32_t done = kStepNone;
  for (int guard = 0; guard < 8; ++guard) {
    const uint32_t step = selector.popDecision(done);
    if (step == kStepNone) {
      break;
    }
    if (step == kStepReplaceCheck) {
      selector.takeCurrent();
    }
    done = step;
  }
  if (selector.decisionCount() != 0 || !selector.targets().empty()) {
    std::abort();
  }
  return 0;
}
