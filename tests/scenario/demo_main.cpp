// scenario_demo: three sessionhost processes in one channel of the simulator, which runs in this
// process. It runs the scenarios one after another on the same hosts with short pauses, then
// prints one transcript in arrival order (each line prefixed H1, H2, H3, sim or run) and a
// summary. Exit status 0 when every check held.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/scenario/scenarios.h"

namespace {

using namespace scenario;

// The pause between two scenarios, so that the transcript shows them apart.
constexpr uint32_t kPauseMs = 500;
// Each way of the voice scenario.
constexpr uint32_t kDemoTalkMs = 5000;

std::string percent(int64_t part, int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%",
                whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string sessionhost = argc > 1 ? argv[1] : SESSIONHOST_PATH;
  const proxysim::SimConfig config = ScenarioRun::channelConfig();
  ScenarioRun run(sessionhost);
  bool ok = startThree(run, config);
  // Each step runs only while everything before it held.
  const auto step = [&](bool (*fn)(ScenarioRun&)) {
    if (ok) {
      ok = fn(run);
      run.pause(kPauseMs);
    }
  };
  step(treeAndChat);
  step(microphoneQueue);
  if (ok) {
    ok = voiceBothWays(run, kDemoTalkMs);
    run.pause(kPauseMs);
  }
  LossFigures loss;
  if (ok) {
    ok = lossAndDoubleMedia(run, config, &loss);
    run.pause(kPauseMs);
  }
  if (ok) {
    ok = mediaProxyDeath(run, config);
    run.pause(kPauseMs);
  }
  step(signalProxyDeath);
  step(leaveAll);
  run.finish();

  std::cout << run.transcript();
  std::cout << "--- summary ---\n";
  for (const auto& [speaker, listener] :
       {std::pair<const char*, const char*>{"H1", "H2"}, {"H2", "H1"}}) {
    int64_t sent = 0;
    for (const auto& e : run.host(speaker).matching("talkEnded"))
      sent += e.number("frames").value_or(0);
    const Heard heard = lastHeard(run, listener, uidOf(speaker));
    std::cout << "frames " << speaker << " -> " << listener << ": sent " << sent << ", heard "
              << heard.distinct() << " (and " << heard.repeats
              << " second copies, " << heard.bad << " broken)\n";
  }
  std::cout << "loss toward H2: its main proxy dropped " << loss.droppedBefore
            << " copies before double media; frames H2 missed before double media "
            << percent(loss.lostBefore, loss.sentBefore) << " (resends fill most gaps), on double media "
            << percent(loss.lostAfter, loss.sentAfter) << "\n";
  std::cout << "resends: asked " << run.sim().voiceCounts().resendAsks << ", answered "
            << run.sim().voiceCounts().resendAnswers << "\n";
  std::cout << "proxy deaths survived: " << run.simLines(": killed, ") << " media, "
            << run.simLines("signal proxy 0 killed") << " signal\n";
  if (!run.failures().empty()) {
    std::cout << "--- failed checks ---\n";
    for (const std::string& f : run.failures())
      std::cout << f << "\n";
    for (auto& h : run.hosts())
      std::cout << "--- " << h.name << " output ---\n" << h.child->output();
  }
  std::cout << (run.failures().empty() ? "all checks held" : "some checks failed") << std::endl;
  return run.failures().empty() ? 0 : 1;
}
