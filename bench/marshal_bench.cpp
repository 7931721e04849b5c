// Marshalling and dispatch costs beside hand-written baselines measured in the same run.
//
// - Marshal / unmarshal of a ~200-byte packet (integers, two strings, a vector of records, a
//   property bag) through sox::Pack / sox::Unpack, beside a hand-written encoder and decoder
//   of the same fields into a plain byte vector.
// - Dispatch through a WinDataHandler with a 72-entry form map, beside a direct call of the
//   handler on an already decoded packet, and beside decode + direct call without the map.
// Each line reports MB/s or packets/s and allocations per packet; the ratios follow at the end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_ratio.h"
#include "wire/form_entry.h"
#include "wire/packet.h"
#include "wire/properties.h"
#include "wire/win_data_handler.h"

namespace {

// Sizes both the form map and the packet list, so each packet from allPackets has an entry in
// receiverForms.
constexpr int kFormEntries = 72;
constexpr uint32_t kService = 2;
// The number sits above the low eight bits, which hold the service: uriOf(100, 2) is 100 * 256 + 2
// = 25602. A service above 255 would run into the number.
constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

// ---- the sample packet ----

struct Member : sox::Marshallable {
  uint32_t uid = 0;
  uint8_t role = 0;
  uint16_t level = 0;
  // Seven bytes per record: 4 for uid, 1 for role, 2 for level. handEncode and handDecode repeat
  // this order by hand.
  void marshal(sox::Pack& pk) const override { pk << uid << role << level; }
  void unmarshal(const sox::Unpack& up) override { up >> uid >> role >> level; }
};

// The field order is the layout. A field added or moved here has to change in marshal, unmarshal,
// handEncode and handDecode together, or the two codecs no longer do the same work.
struct PSample : sox::Marshallable {
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint16_t flags = 0;
  uint64_t stamp = 0;
  std::string nick;
  std::string channel;
  std::vector<Member> members;
  sox::Properties props;

  void marshal(sox::Pack& pk) const override {
    pk << uid << sid << flags << stamp << nick << channel << members << props;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> sid >> flags >> stamp >> nick >> channel >> members >> props;
  }
};

// Fixed values, so all benchmarks handle the same bytes. In handEncode's layout the body takes 18
// bytes of integers, 15 + 20 of strings, 4 + 10 * 7 of members and 4 + 4 * 16 of properties, 195
// in all.
PSample makeSample() {
  PSample p;
  p.uid = 40001234;
  p.sid = 87654321;
  p.flags = 0x0103;
  p.stamp = 0x0000018C3A5B7F00ull;
  p.nick = "listener_4711";
  p.channel = "general voice room";
  for (uint32_t i = 0; i < 10; ++i) {
    Member m;
    m.uid = 50000000 + i * 17;
    m.role = static_cast<uint8_t>(i % 4);
    m.level = static_cast<uint16_t>(100 + i);
    p.members.push_back(m);
  }
  p.props.props[1] = "channel_name";
  p.props.props[7] = "300000000000";
  p.props.props[12] = "welcome_text";
  p.props.props[40] = "0000000000ab";
  return p;
}

// ---- the hand-written codec of the same fields ----

// Writes at a cursor into a vector sized once for the whole packet.
struct Writer {
  std::vector<uint8_t>& out;
  size_t at = 0;
  void bytes(const void* p, size_t n) {
    // Relies on at never passing out.size(), or the unsigned subtraction would wrap. The extra 256
    // bytes spare a resize on each of the next small writes: with size 256, at 250 and n 10, the
    // vector grows to 516.
    if (out.size() - at < n)
      out.resize(at + n + 256);
    std::memcpy(out.data() + at, p, n);
    at += n;
  }
  template <class T>
  void le(T v) {
    uint8_t b[sizeof(T)];
    sox::storeLe(b, v);
    bytes(b, sizeof b);
  }
  void str(const std::string& s) {
    // A 16-bit length goes ahead of the characters, with no terminator: "listener_4711" takes 2 +
    // 13 = 15 bytes.
    le<uint16_t>(static_cast<uint16_t>(s.size()));
    bytes(s.data(), s.size());
  }
};

void handEncode(const PSample& p, std::vector<uint8_t>& out) {
  Writer w{out};
  w.le(p.uid);
  w.le(p.sid);
  w.le(p.flags);
  w.le(p.stamp);
  w.str(p.nick);
  w.str(p.channel);
  // Container counts are 32 bits wide, unlike the 16-bit string lengths.
  w.le<uint32_t>(static_cast<uint32_t>(p.members.size()));
  for (const Member& m : p.members) {
    w.le(m.uid);
    w.le(m.role);
    w.le(m.level);
  }
  w.le<uint32_t>(static_cast<uint32_t>(p.props.props.size()));
  for (const auto& [k, v] : p.props.props) {
    w.le(k);
    w.str(v);
  }
  // Cuts off the unused tail, so out.size() is the encoded length. Until here the vector may be
  // longer than what was written.
  out.resize(w.at);
}

// A careful decoder: every read checked against what remains.
struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  // Set to false by the first failed read and never set back, so callers can read several fields
  // and test once.
  bool ok = true;
  template <class T>
  T get() {
    // Compares with the bytes left rather than forming p + sizeof(T), which could point past the
    // buffer. On failure p stays put and the caller gets zero.
    if (static_cast<size_t>(end - p) < sizeof(T)) {
      ok = false;
      return T{};
    }
    T v = sox::loadLe<T>(p);
    p += sizeof(T);
    return v;
  }
  void str(std::string& s) {
    const uint16_t n = get<uint16_t>();
    // Tests ok first, because a failed length read returns 0, which would otherwise pass as an
    // empty string.
    if (!ok || static_cast<size_t>(end - p) < n) {
      ok = false;
      return;
    }
    s.assign(reinterpret_cast<const char*>(p), n);
    p += n;
  }
};

// Expects a fresh p: members are appended and properties added to what is there. On false, p keeps
// the fields decoded so far. Bytes left over after the properties don't make it fail.
bool handDecode(const uint8_t* data, size_t size, PSample& p) {
  Reader r{data, data + size};
  p.uid = r.get<uint32_t>();
  p.sid = r.get<uint32_t>();
  p.flags = r.get<uint16_t>();
  p.stamp = r.get<uint64_t>();
  r.str(p.nick);
  r.str(p.channel);
  // The count is not used to reserve memory, and r.ok ends the loop at the first short read, so a
  // count larger than the data costs no more than the records present. A failed count reads as 0
  // and skips the loop.
  for (uint32_t n = r.get<uint32_t>(); r.ok && n > 0; --n) {
    Member m;
    m.uid = r.get<uint32_t>();
    m.role = r.get<uint8_t>();
    m.level = r.get<uint16_t>();
    // The input may end in the middle of a record; only a complete one is kept.
    if (r.ok)
      p.members.push_back(m);
  }
  for (uint32_t n = r.get<uint32_t>(); r.ok && n > 0; --n) {
    const uint16_t k = r.get<uint16_t>();
    std::string v;
    r.str(v);
    // If a key occurs twice, the later value replaces the earlier one.
    if (r.ok)
      p.props.props[k] = std::move(v);
  }
  return r.ok;
}

// ---- helpers ----

std::string bodyBytes(const PSample& p) {
  return p.packToString();
}

std::string packetBytes(uint32_t uri, const PSample& p) {
  core::OutPacket out(uri, p);
  // The header has to be packed before the bytes are copied out. The copy is needed because out
  // ends with this function.
  out.packHeader();
  return std::string(out.data(), out.packetSize());
}

// Call it after the timing loop, when state.iterations() is final. Each iteration must handle
// exactly one packet, since the iteration count serves as the packet count.
void setCounters(benchmark::State& state, size_t bytesPerPacket, uint64_t allocs) {
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerPacket));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["allocs/pkt"] = static_cast<double>(allocs) / n;
}

// ---- marshal ----

void BM_Marshal_Sox(benchmark::State& state) {
  const PSample p = makeSample();
  const size_t size = bodyBytes(p).size();
  // Read after the setup, so the sample's own allocations stay out of the figure. The closing read
  // is an argument of setCounters and so comes before any allocation made inside it.
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    // A new buffer each round, as the hand-written side makes a new vector, so both include the
    // cost of getting and releasing their memory.
    sox::BlockBuffer<> buffer;
    sox::Pack pk(buffer);
    pk << p;
    benchmark::DoNotOptimize(buffer.data());
  }
  setCounters(state, size, bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Marshal_Sox);

void BM_Marshal_Hand(benchmark::State& state) {
  const PSample p = makeSample();
  const size_t size = bodyBytes(p).size();
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    // 256 bytes hold the whole 195-byte sample, so Writer never has to grow the vector and a round
    // makes one allocation.
    std::vector<uint8_t> out(256);
    handEncode(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, size, bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Marshal_Hand);

// ---- unmarshal ----

void BM_Unmarshal_Sox(benchmark::State& state) {
  const std::string body = bodyBytes(makeSample());
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    // Built and destroyed inside the timed loop on both unmarshal sides, so strings, vector and
    // map are allocated afresh for each packet.
    PSample p;
    sox::Unpack up(body.data(), body.size());
    p.unmarshal(up);
    benchmark::DoNotOptimize(p.members.data());
  }
  setCounters(state, body.size(), bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Unmarshal_Sox);

void BM_Unmarshal_Hand(benchmark::State& state) {
  const std::string body = bodyBytes(makeSample());
  const auto* data = reinterpret_cast<const uint8_t*>(body.data());
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    PSample p;
    // The body was written by sox::Pack, so this also checks that the hand-written decoder can
    // read that layout.
    if (!handDecode(data, body.size(), p))
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(p.members.data());
  }
  setCounters(state, body.size(), bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Unmarshal_Hand);

// ---- dispatch ----

class Receiver : public protocol::FormFuncBase::FormFuncClass {
 public:
  uint64_t sum = 0;
  void onSample(PSample* p) {
    // Touches several decoded parts at almost no cost. The benchmarks hand sum to DoNotOptimize
    // after the loop, so the work leading to it can't be dropped.
    sum += p->uid + p->members.size() + p->props.props.size() + p->nick.size();
  }
};

template <size_t... I>
const protocol::FormTemplate& receiverForms(std::index_sequence<I...>) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The expansion makes one entry per index, all for the same handler, with numbers 100 to
  // 171.
  static const protocol::FormTemplate t{
      protocol::formEntry<PSample, protocol::fpt_fun_vc, &Receiver::onSample>(
          uriOf(100 + static_cast<uint32_t>(I), kService))...};
  return t;
}
const protocol::FormTemplate& receiverForms() {
  return receiverForms(std::make_index_sequence<kFormEntries>());
}

// Packets for every entry of the map, delivered in turn.
std::vector<std::string> allPackets() {
  const PSample p = makeSample();
  std::vector<std::string> v;
  for (int i = 0; i < kFormEntries; ++i) {
    // Only the uri differs between packets. The bodies are equal, so packets[0].size() can stand
    // for all of them in the counters.
    v.push_back(packetBytes(uriOf(100 + static_cast<uint32_t>(i), kService), p));
  }
  return v;
}

void BM_Dispatch_WinDataHandler(benchmark::State& state) {
  Receiver r;
  // Declared after r and before h, so that h is destroyed first, then the entries, then the
  // receiver they point to.
  protocol::FormEntries entries(receiverForms(), &r);
  protocol::WinDataHandler h;
  h.addFormEntries(entries.data(), &r);
  const std::vector<std::string> packets = allPackets();
  size_t i = 0;
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    const std::string& pkt = packets[i];
    h.onRawData(pkt.data(), static_cast<uint32_t>(pkt.size()), nullptr);
    // Steps through all 72 uris in turn, so the lookup isn't measured on a single entry. The
    // comparison wraps the index without a division.
    i = i + 1 == packets.size() ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(r.sum);
  setCounters(state, packets[0].size(), bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Dispatch_WinDataHandler);

void BM_Dispatch_DirectCall(benchmark::State& state) {
  Receiver r;
  PSample decoded = makeSample();
  // Nothing is decoded in this loop; the size only gives the MB/s figure the same packet length as
  // the other dispatch benchmarks.
  const size_t size = packetBytes(uriOf(100, kService), decoded).size();
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    // Together with ClobberMemory below, makes the compiler assume the packet may have changed, so
    // the call isn't reduced to one precomputed sum.
    benchmark::DoNotOptimize(&decoded);
    r.onSample(&decoded);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(r.sum);
  setCounters(state, size, bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Dispatch_DirectCall);

// The same work without the form map: read the header, decode the body, call the handler.
void BM_Dispatch_DecodeAndCall(benchmark::State& state) {
  Receiver r;
  const std::vector<std::string> packets = allPackets();
  size_t i = 0;
  const uint64_t a0 = bench::g_allocations.load();
  for (auto _ : state) {
    const std::string& pkt = packets[i];
    // Steps over the header by its size, as the handler is already known here. The packet must be
    // at least kHeaderSize long, or the length would wrap.
    sox::Unpack up(pkt.data() + core::kHeaderSize, pkt.size() - core::kHeaderSize);
    PSample p;
    p.unmarshal(up);
    r.onSample(&p);
    i = i + 1 == packets.size() ? 0 : i + 1;
  }
  benchmark::DoNotOptimize(r.sum);
  setCounters(state, packets[0].size(), bench::g_allocations.load() - a0);
}
BENCHMARK(BM_Dispatch_DecodeAndCall);

}  // namespace

int main(int argc, char** argv) {
  bench::initializeInterleaved(argc, argv);
  // One iteration is one packet, so time per iteration is time per packet.
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kMedianPerIteration);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (time per packet, lower is better):\n");
  std::printf("packet body: %zu bytes; form map: %d entries\n", bodyBytes(makeSample()).size(),
              kFormEntries);
  std::printf(
      "allocs/pkt counts operator new; the Pack's 16 KiB block comes from malloc and is\n"
      "one more allocation per buffer\n");
  reporter.printRatio("marshal: sox / hand-written", "BM_Marshal_Sox", "BM_Marshal_Hand", 1.5);
  reporter.printRatio("unmarshal: sox / hand-written", "BM_Unmarshal_Sox", "BM_Unmarshal_Hand",
                      1.5);
  reporter.printRatio("dispatch: WinDataHandler / direct call", "BM_Dispatch_WinDataHandler",
                      "BM_Dispatch_DirectCall", 2.0);
  // Both sides decode the body, so this ratio shows what the handler adds around it. Goal 0 prints
  // it without a verdict.
  reporter.printRatio("dispatch: WinDataHandler / decode + call", "BM_Dispatch_WinDataHandler",
                      "BM_Dispatch_DecodeAndCall", 0);
  benchmark::Shutdown();
  return 0;
}
