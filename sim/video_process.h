// A stand-in for the local video process of one app id. It speaks the local video link: its
// packets are framed like every other packet and travel as app data through the host (watcher
// slot 36 from the module, ISession slot 46 back to it).
//
// On start it reports its video service ready, answers the login, records everything the
// module tells it, returns each relayed voice packet unchanged, and on command sends its
// status, stream id, jitter request, refetch request and video statistics.
//
// Single-threaded: the caller (the host's user-interface thread, or a test) drives it. The
// packets for the module are handed to `toModule` from inside these calls; a host hands them on
// in a later loop turn.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/ip_info.h"

namespace sox {
class Marshallable;
}

namespace proxysim {

// What the module told the process so far.
struct VideoProcessRecord {
  // The last login and how many came. The login strings are kept for checks and never written
  // to a line.
  uint32_t logins = 0;
  uint32_t loginUid = 0;
  uint32_t loginSid = 0;
  uint32_t loginSubSid = 0;
  uint32_t loginAppId = 0;
  std::string loginStr3;
  std::string loginStr1;
  // The head of the microphone queue, {uid, sub-channel id}.
  std::optional<std::pair<uint32_t, uint32_t>> topQueue;
  uint32_t topQueueSyncs = 0;
  // The last video proxy list, and how many lists came.
  std::vector<protocol::session::IpInfo> proxies;
  uint32_t proxySyncs = 0;
  // Each single proxy update, {add, proxy}.
  std::vector<std::pair<bool, protocol::session::IpInfo>> proxyUpdates;
  std::map<uint8_t, uint32_t> config;
  uint32_t configSyncs = 0;
  // The last stream id the module named (all ones: none), and how many came.
  std::optional<uint64_t> streamId;
  uint32_t streamIdSyncs = 0;
  std::vector<uint32_t> styles;
  // Each jitter answer, {the request's value, jitter in milliseconds}.
  std::vector<std::pair<uint32_t, uint32_t>> jitterAnswers;
  // Relayed voice packets received, and returned.
  uint32_t relayed = 0;
  uint32_t returned = 0;
  // Packets whose URI the process does not know, and packets it could not read.
  uint32_t unknown = 0;
  uint32_t malformed = 0;
  // Every packet by URI.
  std::map<uint32_t, uint32_t> received;
};

class VideoProcess {
 public:
  using Output = std::function<void(const std::string& packet)>;
  using LineSink = std::function<void(const std::string& line)>;

  // toModule receives each framed packet for the module; lines (may be empty) each line the
  // process writes.
  VideoProcess(uint32_t appId, Output toModule, LineSink lines = {});

  // Reports the video service ready: PVideoServiceReady {codeRate}, or without a body.
  void start(std::optional<uint32_t> codeRate);
  // One packet from the module, header included.
  void onData(const std::string& packet);

  // Commands: the packets the process sends on its own.
  void sendRecvingStatus(bool on);
  void sendSendingStatus(bool on);
  void sendStreamId(uint64_t streamId);
  void requestJitter(uint32_t value);
  void refetch();
  // The resend, uplink and downlink statistics (100|13, 101|13, 102|13); word i of each is
  // statBase + i.
  void sendStats(uint32_t statBase = 1);

  uint32_t appId() const { return appId_; }
  bool started() const { return started_; }
  bool receiving() const { return receiving_; }
  bool sending() const { return sending_; }
  const VideoProcessRecord& record() const { return record_; }
  // "video 90052: ready, receiving, stream 7-1, proxies 1, relayed N, returned N".
  std::string statusLine() const;

 private:
  void sendPacket(uint32_t uri, const sox::Marshallable& body);
  void sendRaw(const std::string& packet);
  void note(const std::string& text) const;
  // Reads one packet the module sent; throws sox::UnpackError when its body is short.
  void handle(uint32_t uri, const std::string& packet, const char* body, size_t bodySize);

  const uint32_t appId_;
  Output toModule_;
  LineSink lines_;
  bool started_ = false;
  bool receiving_ = false;
  bool sending_ = false;
  VideoProcessRecord record_;
};

}  // namespace proxysim
