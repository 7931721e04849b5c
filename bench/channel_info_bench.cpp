// Cost of applying a channel information answer (806|2) per property.
//
//   apply/N:    the answer of N sub-channels with 20 properties each, decoded and applied
//               through SessionImp::onGetChannelInfo (every property into the host's session
//               store as a UTF-16 property object).
//   baseline/N: the same bytes decoded, and each value converted to UTF-16 and put into a
//               std::map keyed by (channel, key).
//
// Prints apply / baseline per property for 2,000 and 20,000 sub-channels (goal: at most 3x),
// and apply at 20,000 against apply at 2,000 per property (goal: at most 1.2x, which is 12x for
// the whole answer of ten times the size), each from the fastest of several repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "bench/bench_ratio.h"
#include "frame/log.h"
#include "frame/text_helpers.h"
#include "packing/pack.h"
#include "platform/os/message_loop.h"
#include "session/packets/channel_info_packets.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"

namespace {

using protocol::session::PGetChannelInfoRes;
using protocol::session::SessionImp;

constexpr uint32_t kSid = 50000;
constexpr uint32_t kUid = 77;
constexpr int kPropertiesPerChannel = 20;

// The answer's body for `subChannels` sub-channels under the top channel.
std::string answerBytes(int subChannels) {
  PGetChannelInfoRes info;
  info.sid = kSid;
  info.entrySubSid = kSid;
  for (int i = 0; i <= subChannels; ++i) {
    const uint32_t id = kSid + static_cast<uint32_t>(i);
    sox::Properties& bag = info.properties.props[id];
    bag.props[256] = "Sub-channel number " + std::to_string(i);
    bag.props[257] = std::to_string(id);
    bag.props[262] = std::to_string(kSid);
    bag.props[290] = std::to_string(i);
    for (uint16_t k = 0; bag.props.size() < kPropertiesPerChannel; ++k)
      bag.props[static_cast<uint16_t>(300 + k)] = std::to_string(k * 37 + i);
    info.subChannelIds.push_back(id);
  }
  return info.packToString();
}

const std::string& bytesFor(int subChannels) {
  static std::map<int, std::string> cache;
  auto it = cache.find(subChannels);
  if (it == cache.end())
    it = cache.emplace(subChannels, answerBytes(subChannels)).first;
  return it->second;
}

void BM_Apply(benchmark::State& state) {
  const int subChannels = static_cast<int>(state.range(0));
  const std::string& bytes = bytesFor(subChannels);
  test::NullSessionChannel channel;
  int64_t properties = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto user = Userstore::admin::addUser(kUid);
    Userstore::comptr<Userstore::IChannelData> data;
    user->createChannelData(data.out(), kSid);
    auto session = std::make_unique<SessionImp>(kSid, kUid, nullptr, data);
    session->setChannel(&channel);
    state.ResumeTiming();

    PGetChannelInfoRes info;
    sox::Unpack up(bytes.data(), bytes.size());
    info.unmarshal(up);
    session->onGetChannelInfo(&info, nullptr);

    state.PauseTiming();
    properties += static_cast<int64_t>(info.properties.props.size()) * kPropertiesPerChannel;
    session.reset();
    data.reset();
    user.reset();
    Userstore::admin::removeAllUsers();
    os::MessageLoop::current().pumpPending();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(properties);
}

void BM_Baseline(benchmark::State& state) {
  const int subChannels = static_cast<int>(state.range(0));
  const std::string& bytes = bytesFor(subChannels);
  int64_t properties = 0;
  for (auto _ : state) {
    std::map<std::pair<uint32_t, uint16_t>, std::u16string> store;
    PGetChannelInfoRes info;
    sox::Unpack up(bytes.data(), bytes.size());
    info.unmarshal(up);
    for (const auto& [id, bag] : info.properties.props) {
      for (const auto& [key, value] : bag.props)
        store[{id, key}] = StringToWString(value, kCodePageUtf8);
    }
    benchmark::DoNotOptimize(store.size());
    properties += static_cast<int64_t>(store.size());
    state.PauseTiming();
    store.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(properties);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Apply)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline)
    ->Arg(2000)
    ->Arg(20000)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratios (ns per property, ours / baseline):\n");
  reporter.printRatio("apply / baseline, 2000 sub-channels", "BM_Apply/2000", "BM_Baseline/2000",
                      3.0);
  reporter.printRatio("apply / baseline, 20000 sub-channels", "BM_Apply/20000", "BM_Baseline/20000",
                      3.0);
  reporter.printRatio("apply, 20000 / 2000 sub-channels", "BM_Apply/20000", "BM_Apply/2000", 1.2);
  benchmark::Shutdown();
  return 0;
}
