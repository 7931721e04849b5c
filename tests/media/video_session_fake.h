// A recording stand-in for the session a video manager serves, and helpers that speak for the
// local video process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/video_link_packets.h"
#include "media/video_session.h"
#include "packing/pack.h"
#include "session/session_imp.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/recording_host.h"

namespace video_test {

// One framed packet: its URI and body.
struct SentPacket {
  uint32_t uri = 0;
  std::string body;
};

// The body starts at byte 10 and the URI is the little-endian word at bytes 4 to 7; the other head
// bytes are skipped unchecked. Input under 10 bytes gives URI 0 and an empty body instead of
// failing.
inline SentPacket splitFramed(const std::string& bytes) {
  SentPacket p;
  if (bytes.size() >= 10) {
    p.uri = sox::loadLe32(bytes.data() + 4);
    p.body = bytes.substr(10);
  }
  return p;
}

// Getters answer from the public fields below, which a test may change between calls, and outgoing
// calls are appended to the vectors in call order. Nothing here takes a lock, so calls and reads
// from different threads must not overlap.
class RecordingVideoSession : public protocol::session::IVideoSession {
 public:
  uint32_t getUid() const override { return uid; }
  uint32_t getSid() const override { return sid; }
  uint32_t getSubSid() const override { return subSid; }
  void getLoginStrings(std::string& third, std::string& first) const override {
    third = loginStr3;
    first = loginStr1;
  }
  uint32_t getQueueTopUid() const override { return queueTop; }
  std::optional<uint32_t> getAudioDelay(uint32_t) override { return audioDelay; }
  bool send(uint32_t uri, const sox::Marshallable& packet) override {
    // The packet is marshalled at once, so the record does not depend on the caller's object
    // living on.
    toServers.push_back({uri, packets_test::bodyOf(packet)});
    return true;
  }
  bool sendToLoginChannel(uint32_t uri, const sox::Marshallable& packet) override {
    toLogin.push_back({uri, packets_test::bodyOf(packet)});
    return true;
  }
  void notifyAppData(uint32_t appId, const std::string& data) override {
    toHost.emplace_back(appId, data);
  }
  void injectVoiceData(const std::string& bytes) override { injected.push_back(bytes); }
  void onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) override {
    arrivals.push_back({connId, uid, seq});
  }
  void requestResend(uint32_t uid, uint32_t seq) override {
    // Both resend kinds share one list with the call's name in front, which keeps their relative
    // order visible.
    resends.push_back("requestResend " + std::to_string(uid) + " " + std::to_string(seq));
  }
  void requestResend2(uint32_t uid, uint32_t seq) override {
    resends.push_back("requestResend2 " + std::to_string(uid) + " " + std::to_string(seq));
  }
  void pruneProxyList(std::vector<protocol::session::IpInfo>& list) const override {
    // Uses the real session's pruning, so a manager under test sees the list that rule leaves.
    protocol::session::SessionImp::pruneProxyList(list);
  }

  // The packets that reached the process of appId, by URI.
  std::vector<SentPacket> toProcess(uint32_t appId, uint32_t uri) const {
    // Frames are split again on each call and returned as copies, oldest first.
    std::vector<SentPacket> out;
    for (const auto& [id, bytes] : toHost) {
      SentPacket p = splitFramed(bytes);
      if (id == appId && p.uri == uri)
        out.push_back(p);
    }
    return out;
  }

  struct Arrival {
    int32_t connId;
    uint32_t uid;
    uint32_t seq;
    bool operator==(const Arrival&) const = default;
  };

  uint32_t uid = 5;
  uint32_t sid = 10001;
  uint32_t subSid = 10002;
  uint32_t queueTop = protocol::session::kNoQueueTop;
  std::string loginStr3 = "third";
  std::string loginStr1 = "first";
  // Answers for every uid alike, and stays empty until a test sets it.
  std::optional<uint32_t> audioDelay;
  std::vector<SentPacket> toServers;
  std::vector<SentPacket> toLogin;
  std::vector<std::pair<uint32_t, std::string>> toHost;
  std::vector<std::string> injected;
  std::vector<Arrival> arrivals;
  std::vector<std::string> resends;
};

}  // namespace video_test
