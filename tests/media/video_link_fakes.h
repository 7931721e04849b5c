// A recording stand-in for the video manager an app video instance talks to, and a reader of
// the lines the module's log gained during a test.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/log.h"
#include "media/app_video_instance.h"
#include "media/video_link_manager.h"
#include "media/voice_packets.h"
#include "tests/session/packets_bytes.h"

namespace video_test {

inline std::string uriText(uint32_t uri) {
  return std::to_string(uri >> 8) + "|" + std::to_string(uri & 0xFF);
}

inline std::string streamText(uint64_t id) {
  return std::to_string(id >> 32) + "-" + std::to_string(static_cast<uint32_t>(id));
}

// Records each call as one line of text; packets for the process are kept whole as well.
class RecordingVideoManager : public protocol::session::IVideoLinkManager {
 public:
  void sendToHost(uint32_t appId, const std::string& bytes) override {
    toHost.push_back(bytes);
    const uint32_t uri = bytes.size() >= 8 ? sox::loadLe32(bytes.data() + 4) : 0;
    calls.push_back("to process " + std::to_string(appId) + " " + uriText(uri));
  }
  void loginApp(protocol::session::AppVideoInstance& instance, uint32_t appId) override {
    calls.push_back("loginApp " + std::to_string(appId));
    if (loginPacket != nullptr)
      instance.send(protocol::session::PLoginVideoServer::uri, *loginPacket);
  }
  void syncTopQueue(protocol::session::AppVideoInstance* instance) override {
    calls.push_back(instance != nullptr ? "syncTopQueue " + std::to_string(instance->getAppId())
                                        : "syncTopQueue all");
  }
  void fetchVideoProxy(uint32_t appId, uint32_t codeRate) override {
    calls.push_back("fetchVideoProxy " + std::to_string(appId) + " " + std::to_string(codeRate));
  }
  void sendStreamId(uint32_t appId, uint64_t streamId) override {
    calls.push_back("sendStreamId " + std::to_string(appId) + " " + streamText(streamId));
  }
  void removeStream(uint32_t appId, uint64_t streamId) override {
    calls.push_back("removeStream " + std::to_string(appId) + " " + streamText(streamId));
  }
  void sendAudioJitter(protocol::session::AppVideoInstance& instance, uint32_t value) override {
    calls.push_back("sendAudioJitter " + std::to_string(instance.getAppId()) + " " +
                    std::to_string(value));
  }
  void onLocalVoice(const protocol::session::PChatQualityVoice& packet, uint32_t uri) override {
    returnedVoice.push_back(packets_test::bodyOf(packet));
    calls.push_back("onLocalVoice " + std::to_string(packet.seq) + " " + uriText(uri));
  }
  void requestVoiceResend(uint32_t uid, uint32_t seq, uint32_t uri) override {
    calls.push_back("requestVoiceResend " + std::to_string(uid) + " " + std::to_string(seq) + " " +
                    uriText(uri));
  }
  void forwardVideoStat(uint32_t uri, const sox::Marshallable& packet) override {
    forwarded.push_back(packets_test::bodyOf(packet));
    calls.push_back("forwardVideoStat " + uriText(uri));
  }

  std::vector<std::string> calls;
  std::vector<std::string> toHost;
  std::vector<std::string> returnedVoice;
  std::vector<std::string> forwarded;
  // When set, loginApp sends it to the instance, as the manager does with the session's data.
  const protocol::session::PLoginVideoServer* loginPacket = nullptr;
};

// The text the module's log file gained since construction.
class LogTail {
 public:
  LogTail() {
    WriteLog(kLogInfo, "test start");  // opens the log when nothing was written yet
    start_ = read().size();
  }
  std::string text() const { return read().substr(start_); }

 private:
  static std::string read() {
    std::ifstream in(logtest::currentFileName(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  size_t start_ = 0;
};

}  // namespace video_test
