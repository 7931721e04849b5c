// A session for a video manager that answers with fixed values and sends nothing; it counts the
// arrivals the relays record. For fuzz targets and benchmarks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/video_link_packets.h"
#include "media/video_session.h"

namespace video_test {

class NullVideoSession : public protocol::session::IVideoSession {
 public:
  uint32_t getUid() const override { return 5; }
  uint32_t getSid() const override { return 10001; }
  uint32_t getSubSid() const override { return 10001; }
  void getLoginStrings(std::string&, std::string&) const override {}
  uint32_t getQueueTopUid() const override { return protocol::session::kNoQueueTop; }
  std::optional<uint32_t> getAudioDelay(uint32_t) override { return std::nullopt; }
  bool send(uint32_t, const sox::Marshallable&) override { return true; }
  bool sendToLoginChannel(uint32_t, const sox::Marshallable&) override { return true; }
  void notifyAppData(uint32_t, const std::string&) override {}
  void injectVoiceData(const std::string&) override {}
  void onVoiceFromConn(int32_t, uint32_t uid, uint32_t) override {
    ++arrivals;
    if (expectedUid != 0 && uid != expectedUid)
      ++unexpectedArrivals;
  }
  void requestResend(uint32_t, uint32_t) override {}
  void requestResend2(uint32_t, uint32_t) override {}
  void pruneProxyList(std::vector<protocol::session::IpInfo>&) const override {}

  // With expectedUid set, arrivals of any other uid are counted apart.
  uint32_t expectedUid = 0;
  uint32_t arrivals = 0;
  uint32_t unexpectedArrivals = 0;
};

}  // namespace video_test
