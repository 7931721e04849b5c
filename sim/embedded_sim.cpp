// The simulator that sessionhost starts in its own process when it is given no login server.
#include "host/embedded_sim.h"
#include "host/local_video.h"

#include <utility>

#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "sim/video_process.h"

namespace sessionhost {
namespace {

// The in-process simulator outlives any ordinary interactive run but still stops by itself.
constexpr uint32_t kEmbeddedLifetimeMs = 4 * 60 * 60 * 1000;

// Puts the simulator behind the EmbeddedSimulator interface and turns its results into plain
// strings, numbers and pairs, so callers need no proxysim types.
class SimulatorInProcess : public EmbeddedSimulator {
 public:
  bool start(std::string& error, SimulatorLogFn log, const std::vector<std::string>& args) {
    proxysim::SimConfig config;
    config.lifetimeMs = kEmbeddedLifetimeMs;
    if (!proxysim::parseSimOptions(args, config, error)) {
      // The prefix marks a bad argument; an error from sim_.start is passed on without it, so the
      // two can be told apart.
      error = "--sim-arg: " + error;
      return false;
    }
    // Assigned after the arguments are parsed, so the caller's log function stands whatever
    // parsing did to config.
    config.log = std::move(log);
    return sim_.start(config, error);
  }
  uint16_t loginPort() const override { return sim_.ports().login; }
  bool command(const std::string& line, std::string& reply) override {
    const proxysim::CommandResult r = sim_.command(line);
    reply = r.reply;
    return r.ok;
  }
  // A pair holds the id first and the ip second. The port is not part of it and comes from
  // ispPort, one value for the whole list.
  std::vector<std::pair<uint32_t, uint32_t>> ispResponders() const override {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const proxysim::IspPorts& isp : sim_.ports().isps)
      out.emplace_back(isp.id, isp.ip);
    return out;
  }
  uint16_t ispPort() const override { return sim_.ports().isp; }
  uint16_t statsPort() const override { return sim_.ports().stats; }

 private:
  proxysim::Simulator sim_;  // its destructor stops the servers and joins the thread
};

class VideoProcessInProcess : public LocalVideoProcess {
 public:
  VideoProcessInProcess(uint32_t appId, LocalVideoOutput toModule, LocalVideoOutput lines)
      : process_(appId, std::move(toModule), std::move(lines)) {}
  void start(std::optional<uint32_t> codeRate) override { process_.start(codeRate); }
  void onData(const std::string& packet) override { process_.onData(packet); }
  void setReceiving(bool on) override { process_.sendRecvingStatus(on); }
  void setSending(bool on) override { process_.sendSendingStatus(on); }
  void sendStreamId(uint64_t streamId) override { process_.sendStreamId(streamId); }
  void requestJitter(uint32_t value) override { process_.requestJitter(value); }
  void refetch() override { process_.refetch(); }
  void sendStats() override { process_.sendStats(); }
  std::string statusLine() const override { return process_.statusLine(); }

 private:
  proxysim::VideoProcess process_;
};

}  // namespace

// Builds the object without calling its start; the caller does that and passes the code rate, if
// there is one. startEmbeddedSimulator, in contrast, returns an object that has already been
// started.
std::unique_ptr<LocalVideoProcess> startLocalVideoProcess(uint32_t appId, LocalVideoOutput toModule,
                                                          LocalVideoOutput lines) {
  return std::make_unique<VideoProcessInProcess>(appId, std::move(toModule), std::move(lines));
}

std::unique_ptr<EmbeddedSimulator> startEmbeddedSimulator(std::string& error, SimulatorLogFn log,
                                                          const std::vector<std::string>& args) {
  auto sim = std::make_unique<SimulatorInProcess>();
  // On failure the half-started object is destroyed on return, and error, filled by start, tells
  // the caller why it got null.
  if (!sim->start(error, std::move(log), args))
    return nullptr;
  return sim;
}

}  // namespace sessionhost
