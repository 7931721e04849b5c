// A session as the voice path sees it, for tests of the audio handler, the sender and the
// receive path: it keeps the packets the sender makes and answers the path's questions as the
// test sets them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "media/audio_owner.h"
#include "packing/pack.h"
#include "protocol/voice_records.h"

namespace test {

class FakeAudioOwner : public protocol::session::IAudioOwner {
 public:
  // One packet the sender handed over: its marshalled payload and seq.
  struct Sent {
    bool framed;  // a VoiceChatEx (else a VoiceChat)
    uint32_t seq;
    std::string payload;

    protocol::session::VoiceChatEx ex() const {
      protocol::session::VoiceChatEx v;
      sox::Unpack up(payload.data(), payload.size());
      v.unmarshal(up);
      return v;
    }
    protocol::session::VoiceChat block() const {
      protocol::session::VoiceChat v;
      sox::Unpack up(payload.data(), payload.size());
      v.unmarshal(up);
      return v;
    }
  };

  int32_t onVoiceSent(const sox::Marshallable& voice, uint32_t seq) override {
    return keep(false, voice, seq);
  }
  int32_t onVoiceExSent(const sox::Marshallable& voice, uint32_t seq) override {
    return keep(true, voice, seq);
  }
  bool isVoiceIgnored(uint32_t uid) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ignored.count(uid) != 0;
  }
  bool onVideoAudioData(const char*, uint32_t, int32_t) override { return videoTakes.load(); }
  protocol::session::VoiceTransferSettings getTransferSettings() override { return settings; }
  bool onVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId) override {
    arrived.push_back({uid, seq, connId});
    return !isVoiceIgnored(uid);
  }
  bool onFramedVoiceArrived(const protocol::session::PChatQualityVoiceExRes&,
                            int32_t connId) override {
    framedArrived.push_back(connId);
    return true;
  }
  void requestResend(uint32_t uid, uint32_t seq) override { resends.push_back({uid, seq}); }
  void requestResend2(uint32_t uid, uint32_t seq) override { resends2.push_back({uid, seq}); }
  void getConnInfo(int32_t connId, uint32_t& value, bool& flag) override {
    auto it = links.find(connId);
    if (it != links.end()) {
      value = it->second.first;
      flag = it->second.second;
    }
  }
  uint32_t getMinRecentUdpRtt() override { return udpRtt; }

  std::vector<Sent> sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }

  protocol::session::VoiceTransferSettings settings;
  std::set<uint32_t> ignored;  // set before voice flows
  std::atomic<bool> videoTakes{false};
  int32_t result = 0;  // what the queue answers
  // The user-interface thread's calls (tests read them there).
  struct Arrival {
    uint32_t uid;
    uint32_t seq;
    int32_t connId;
  };
  std::vector<Arrival> arrived;
  std::vector<int32_t> framedArrived;
  std::vector<std::pair<uint32_t, uint32_t>> resends;   // {uid, seq}
  std::vector<std::pair<uint32_t, uint32_t>> resends2;  // {uid, seq}
  std::map<int32_t, std::pair<uint32_t, bool>> links;   // connId -> {value, flag}
  uint32_t udpRtt = 0;

 private:
  int32_t keep(bool framed, const sox::Marshallable& voice, uint32_t seq) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back({framed, seq, voice.packToString()});
    return result;
  }

  mutable std::mutex mutex_;
  std::vector<Sent> sent_;  // guarded by mutex_
};

}  // namespace test
