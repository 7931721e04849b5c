// Cost of one permission question.
//
//   menus/N:     RulerChecker::check over a mixed set of questions as a host asks them: menus of
//                16 operations about one member and one channel drawn at random, the menus
//                together asking every operation 1 to 64, in a channel of N members in 2,000
//                sub-channels (400 under the top channel, four below each of those).
//   scattered/N: the same operations, each question about another member and channel drawn at
//                random (the worst case for the caches).
//
// The roles come from a real role table (about one member in eight holds an entry, a few dozen
// administrators hold roles in the top channel), the authorisation table holds the codes of
// every role pair, and the member list and the queue are fakes holding the channel's users in
// hashed sets (half of them speaking, a queue of 20).
//
// Prints ns and allocations per question for 10,000 and 100,000 members, and each workload's
// 100000 against its 10000 (goal for menus: at most 1.5x), from the fastest of several
// repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/bench_ratio.h"
#include "frame/log.h"
#include "session/roler_table.h"
#include "session/ruler_checker.h"
#include "tests/support/ruler_fakes.h"

namespace {

using protocol::session::AuthCode;
using protocol::session::MRolerAndCh;
using protocol::session::RolerTable;
using protocol::session::RulerChecker;
using protocol::session::RulerRequest;

constexpr uint32_t kTop = 1000000;
constexpr uint32_t kFirstSub = kTop + 1;
constexpr uint32_t kSubChannels = 2000;
constexpr uint32_t kUpperSubChannels = 400;  // under the top; four more below each
constexpr uint32_t kFirstUid = 100000;
constexpr uint32_t kAdministrators = 40;
constexpr uint32_t kQueueLength = 20;
constexpr int kQuestions = 4096;
constexpr int kMenuLength = 16;
constexpr int32_t kRoles[] = {0, 20, 25, 50, 66, 88, 100, 150, 175, 200, 230, 255, 300, 400, 1000};
constexpr int32_t kMemberLevels[] = {66, 88, 100};
constexpr uint32_t kCodes = 60;
constexpr uint32_t kRareCode = 17922;

// The role table reads the channel tree of the member fake.
class Tree : public protocol::session::RoleTree {
 public:
  explicit Tree(const test::FakeRulerMembers& members) : members_(members) {}
  uint32_t getTopSid() const override { return kTop; }
  uint32_t getChannelParent(uint32_t channel) const override {
    return members_.getChannelParent(channel);
  }
  void onRolesChanged(uint32_t) override {}

 private:
  const test::FakeRulerMembers& members_;
};

// The session fake with its roles from a real role table.
class Session : public test::FakeRulerSession {
 public:
  Session(test::RulerReads& reads, const RolerTable& roles)
      : FakeRulerSession(reads, kTop, kFirstSub), roles_(roles) {}
  int32_t getUserRole(uint32_t uid, uint32_t channel) const override {
    return roles_.getRole(uid, channel);
  }

 private:
  const RolerTable& roles_;
};

std::u16string text(uint32_t value, const char16_t* suffix) {
  std::u16string t;
  for (char c : std::to_string(value))
    t.push_back(static_cast<char16_t>(c));
  return t + suffix;
}

// One channel of `members` users and its questions.
struct Channel {
  explicit Channel(uint32_t memberCount) {
    std::mt19937 rng(memberCount);
    for (uint32_t i = 0; i < kSubChannels; ++i) {
      const uint32_t id = kFirstSub + i;
      members.parents[id] = i < kUpperSubChannels ? kTop : kFirstSub + (i - kUpperSubChannels) / 4;
    }
    const uint32_t me = kFirstUid;
    for (uint32_t i = 0; i < memberCount; ++i) {
      const uint32_t uid = kFirstUid + i;
      const uint32_t sub = kFirstSub + rng() % kSubChannels;
      members.subChannels[uid] = sub;
      if (rng() % 2 == 0)
        members.speakers.insert(uid);
      if (rng() % 100 == 0)
        members.textDisabled.insert(uid);
      const uint32_t pick = rng() % 100;
      if (i < kAdministrators)
        roles.setUserRoles(uid, {MRolerAndCh(kTop, i == 0 ? 255 : 200 + 30 * (i % 2))});
      else if (pick < 2)
        roles.setUserRoles(uid, {MRolerAndCh(sub, 150)});
      else if (pick < 12)
        roles.setUserRoles(uid, {MRolerAndCh(sub, kMemberLevels[pick % 3])});
    }
    members.textSenders.insert({me, kFirstSub});
    for (uint32_t i = 0; i < kQueueLength; ++i) {
      const uint32_t uid = kFirstUid + rng() % memberCount;
      queue.speakers.insert(uid);
      queue.movableUp.insert(uid);
      queue.movableDown.insert(uid);
      queue.toppable.insert(uid);
      queue.invitable.insert(uid);
    }
    queue.joinable = true;
    session.mode = 2;
    session.flag259 = true;
    session.flag320 = true;
    session.flag322 = true;
    for (uint32_t i = 0; i < kSubChannels; i += 10)
      session.flag274.insert(kFirstSub + i);

    for (int32_t a : kRoles) {
      for (int32_t b : kRoles) {
        if (b > a)
          continue;
        for (uint32_t c = 1; c <= kCodes; ++c) {
          if ((a + b + static_cast<int32_t>(c)) % 3 != 0)
            grant(a, b, c);
        }
        grant(a, b, kRareCode);
      }
    }

    // Every 16th target is me, every 8th channel the top channel.
    auto target = [&](int i) { return i % 16 == 0 ? me : kFirstUid + rng() % memberCount; };
    auto channel = [&](int i) { return i % 8 == 0 ? kTop : kFirstSub + rng() % kSubChannels; };
    for (int i = 0; i < kQuestions; ++i) {
      const int32_t op = 1 + i % 64;
      scattered.push_back({op, text(target(i), u"_@U"), text(channel(i), u"_@S")});
    }
    for (int m = 0; m < kQuestions / kMenuLength; ++m) {
      const std::u16string uid = text(target(m), u"_@U");
      const std::u16string ch = text(channel(m), u"_@S");
      for (int k = 0; k < kMenuLength; ++k)
        menus.push_back({1 + (m * kMenuLength + k) % 64, uid, ch});
    }
  }
  void grant(int32_t a, int32_t b, uint32_t code) {
    checker.addAuthCode(AuthCode(static_cast<uint32_t>(a), static_cast<uint32_t>(b), code));
  }

  test::RulerReads reads;
  test::FakeRulerMembers members{reads};
  test::FakeRulerQueue queue{reads};
  Tree tree{members};
  RolerTable roles{&tree};
  Session session{reads, roles};
  RulerChecker checker{session, members, queue, kFirstUid};
  std::vector<RulerRequest> scattered;
  std::vector<RulerRequest> menus;
};

Channel& channelOf(uint32_t members) {
  static std::map<uint32_t, std::unique_ptr<Channel>> channels;
  auto& c = channels[members];
  if (!c)
    c = std::make_unique<Channel>(members);
  return *c;
}

// Allocations per question, by (workload, members).
std::map<std::pair<std::string, uint32_t>, double> g_allocationsPerCheck;

void askAll(benchmark::State& state, const char* workload,
            std::vector<RulerRequest> Channel::*questions) {
  const uint32_t members = static_cast<uint32_t>(state.range(0));
  Channel& c = channelOf(members);
  const std::vector<RulerRequest>& asked = c.*questions;
  size_t next = 0;
  int64_t allowed = 0;
  const uint64_t allocationsBefore = bench::g_allocations.load();
  for (auto _ : state) {
    allowed += c.checker.check(asked[next]) ? 1 : 0;
    next = next + 1 == asked.size() ? 0 : next + 1;
  }
  benchmark::DoNotOptimize(allowed);
  const double perCheck = static_cast<double>(bench::g_allocations.load() - allocationsBefore) /
                          static_cast<double>(state.iterations());
  state.counters["allocs/check"] = perCheck;
  g_allocationsPerCheck[{workload, members}] = perCheck;
  state.SetItemsProcessed(state.iterations());
}

void BM_Menus(benchmark::State& state) {
  askAll(state, "menus", &Channel::menus);
}

void BM_Scattered(benchmark::State& state) {
  askAll(state, "scattered", &Channel::scattered);
}

constexpr int kRepetitions = 5;
BENCHMARK(BM_Menus)->Arg(10000)->Arg(100000)->Repetitions(kRepetitions);
BENCHMARK(BM_Scattered)->Arg(10000)->Arg(100000)->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  disableLogFile();
  // Build both channels before any timing, so that neither run pays for the other's set-up.
  channelOf(10000);
  channelOf(100000);
  bench::initializeInterleaved(argc, argv);
  bench::RatioReporter reporter(bench::RatioReporter::Pick::kFastestPerItem);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nallocations per check:\n");
  for (const auto& [key, perCheck] : g_allocationsPerCheck)
    std::printf("  %-10s %6u members: %.3f\n", key.first.c_str(), key.second, perCheck);
  std::printf("ratios (ns per check):\n");
  reporter.printRatio("menus, 100000 / 10000 members", "BM_Menus/100000", "BM_Menus/10000", 1.5);
  reporter.printRatio("scattered, 100000 / 10000 members", "BM_Scattered/100000",
                      "BM_Scattered/10000", 0);
  benchmark::Shutdown();
  return 0;
}
