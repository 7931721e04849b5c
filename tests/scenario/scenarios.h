// The scenarios of three hosts H1, H2 and H3 in one channel, shared by the scenario tests and
// the demo program. Each records its failed checks in the run and returns whether it could go
// on to its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/scenario/scenario_run.h"

namespace scenario {

// The uids of H1, H2 and H3.
inline constexpr uint32_t kUids[3] = {3001, 3002, 3003};
inline const std::vector<std::string> kNames = {"H1", "H2", "H3"};

// Whether this build runs under the address sanitizer, which slows every process down.
#if defined(__SANITIZE_ADDRESS__)
#define SCENARIO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCENARIO_UNDER_ASAN 1
#endif
#endif
#ifndef SCENARIO_UNDER_ASAN
#define SCENARIO_UNDER_ASAN 0
#endif

// The share of a speaker's frames each listener must play.
inline constexpr double kPlayedShare = SCENARIO_UNDER_ASAN ? 0.97 : 0.99;

uint32_t uidOf(const std::string& name);

// Starts the simulator with the scenario channel and H1 to H3, each joined and ready.
bool startThree(ScenarioRun& run, proxysim::SimConfig config = ScenarioRun::channelConfig());

// 1. Every tree lists the three hosts with their nicks; H1's ten lines reach H2 and H3 once
// each in order; H2's reply reaches H1 and H3; H3's private text reaches only H1.
bool treeAndChat(ScenarioRun& run);
// 2. H1, then H2, join the queue; H1 talks and is heard; H1 leaves, H2 is on top and heard.
bool microphoneQueue(ScenarioRun& run);
// 3. H1 talks for talkMs, then H2: each listener plays the speaker's frames once, in order.
bool voiceBothWays(ScenarioRun& run, uint32_t talkMs);
// What the loss scenario measured: H1's frames sent and H2's missed, before double media and
// while it ran, and the copies the loss dropped before double media.
struct LossFigures {
  int64_t sentBefore = 0;
  int64_t lostBefore = 0;
  int64_t droppedBefore = 0;  // copies toward H2 the lossy proxy did not send
  int64_t sentAfter = 0;
  int64_t lostAfter = 0;
};
// 4. Loss toward H2 on its main media proxy while H1 talks: double media, resends, and back.
bool lossAndDoubleMedia(ScenarioRun& run, const proxysim::SimConfig& config,
                        LossFigures* figures = nullptr);
// 5. H2's main media proxy dies while H1 talks: H2 hears H1 again through the other proxy.
bool mediaProxyDeath(ScenarioRun& run, const proxysim::SimConfig& config);
// 6. Signal proxy 0 dies: chat and queue changes still reach every host once, in order.
bool signalProxyDeath(ScenarioRun& run);
// 7. Bad packets on H3's signal link: H3 recovers, the others see at most a leave and a return.
bool badInput(ScenarioRun& run);
// 8. H2 leaves and is gone everywhere, its links closed; then H1 and H3 leave; all exit 0.
bool leaveAll(ScenarioRun& run);

// What a host heard of a speaker, from its `voice` command.
struct Heard {
  int64_t frames = 0;
  int64_t packets = 0;
  int64_t repeats = 0;
  int64_t reordered = 0;
  int64_t bad = 0;
  int64_t played = 0;
  int64_t lost = 0;

  // Frames heard once at least (on double media every frame comes twice by design).
  int64_t distinct() const { return frames - repeats - bad; }
};
Heard heardBy(ScenarioRun& run, const std::string& listener, uint32_t speaker);
// The same from the last `voice` the host answered, without asking again.
Heard lastHeard(ScenarioRun& run, const std::string& listener, uint32_t speaker);

}  // namespace scenario
