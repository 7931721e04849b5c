// The voice of one session: its sender, its receiver and their statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "media/audio_owner.h"
#include "media/audio_receiver.h"
#include "media/audio_resend_manager.h"
#include "media/audio_sender.h"
#include "media/audio_statistics.h"

namespace protocol::session {

class IAudioSink;

// One per session with an audio sink, made and owned by AudioHandlerManager on the
// user-interface thread. The transfer settings are read from the session's own top channel
// when the handler is made and changed by the channel's property updates.
class AudioHandler final : public IResendOwner {
 public:
  AudioHandler(IAudioOwner* owner, uint32_t uid, uint32_t sid);
  // Held frames are dropped; the statistics window goes with its queued messages.
  ~AudioHandler();
  AudioHandler(const AudioHandler&) = delete;
  AudioHandler& operator=(const AudioHandler&) = delete;

  // Frames per packet of a codec for the current mode and frame counts: 4 (2 for codecs 1 and 5)
  // in mode 0, else the channel's counts; 0 for codecs without packing. Under the sender lock.
  size_t framesPerPacket(int32_t codec) const;
  int32_t transferModeLocked() const { return mode_; }
  // The codec frame header: 7, 2 or 0 bytes. sizes: {header size out, frame length in}.
  static size_t codecHeaderSize(int32_t codec);
  static bool writeCodecHeader(char* buffer, std::pair<size_t, size_t>& sizes, int32_t codec);
  // sizes: {header size out, bytes available in and frame length out}.
  static bool parseCodecHeader(const char* bytes, std::pair<size_t, size_t>& sizes, int32_t codec);

  // Host audio thread (see AudioSender).
  int32_t sendVoice(const sox::Marshallable& voice, uint32_t seq) {
    return sender_.sendVoice(voice, seq);
  }
  int32_t sendFrame(uint32_t counter, std::string_view frame, int32_t codec, uint8_t flags,
                    uint8_t value, bool mark) {
    return sender_.sendFrame(counter, frame, codec, flags, value, mark);
  }
  void flush() { sender_.flush(); }
  // User-interface thread: the sequence jumps by 1000 when the user changes sub-channel.
  void skipSequence() { sender_.skipSequence(); }
  // User-interface thread, under the manager lock: new settings take effect with the next
  // frame (held frames are not flushed).
  void setTransferMode(uint8_t framesA, uint8_t framesB, int32_t mode);
  void setSenderLimit(uint8_t limit) { sender_.setLimit(limit); }
  VoiceTransferSettings getTransferSettings();

  // Network thread (user-interface thread with connId -1), under the manager lock.
  void onPacket(const char* data, uint32_t length, int32_t connId);
  void setSink(IAudioSink* sink) { receiver_.setSink(sink); }
  IAudioSink* getSink() const { return receiver_.getSink(); }

  IAudioOwner* getOwner() const { return owner_; }
  uint32_t getSid() const { return statistics_.getSid(); }
  void setSid(uint32_t sid) { statistics_.setSid(sid); }

  // --- Resend requests and statistics. User-interface thread unless said otherwise.

  // The channel's resend value: the resend manager exists while it is non-zero and the mode is
  // 0 (made when missing, deleted with its timers when not). Returns whether it exists.
  bool enableResend(int32_t resendParam);
  bool hasResendManager() const { return resend_ != nullptr; }
  AudioResendManager* resendManager() const { return resend_.get(); }
  // A plain packet of uid arrived (not ignored).
  void onVoiceSeq(uint32_t uid, uint32_t seq);
  // uid stopped talking: its resend timer goes.
  void removeUser(uint32_t uid);
  // A framed packet arrived (not ignored).
  void onFramedVoice(const PChatQualityVoiceExRes& packet) { receiver_.onFramedVoice(packet); }
  // Host playback threads: a frame of uid was played, came late, or was missing.
  std::pair<uint32_t, bool> resolveFrame(uint32_t uid, uint32_t frame) {
    return receiver_.resolveFrame(uid, frame);
  }
  std::pair<uint32_t, bool> resolveLateFrame(uint32_t uid, uint32_t frame) {
    return receiver_.resolveFrame(uid, frame);
  }
  bool countMissingFrame(uint32_t uid, uint32_t frame);
  // Host playback threads: in mode 0 the played or lost packet goes to the statistics.
  void postVoicePlayed(uint32_t uid, uint32_t seq);
  void postVoiceLost(uint32_t uid, uint32_t seq);
  // The session manager's purge of speakers without outstanding frames.
  std::u16string purgeIdleUsers();
  // Sends the request for uid's plain packet seq once, through the session.
  void requestResend(uint32_t uid, uint32_t seq) override { owner_->requestResend(uid, seq); }
  // Appends the session's voice report: written only while the resend manager exists; without
  // it the old records are dropped unwritten.
  void marshalStatistics(std::string& out) { statistics_.marshalReport(out, resend_ != nullptr); }
  // From the statistics window: the session hears of the packet first.
  void forwardVoiceArrived(uint32_t uid, uint32_t seq, int32_t connId);
  void forwardFramedVoice(const PChatQualityVoiceExRes& packet, int32_t connId);
  void getConnInfo(int32_t connId, uint32_t& value, bool& flag) {
    owner_->getConnInfo(connId, value, flag);
  }
  // Under the sender lock.
  int32_t transferMode();

  AudioSender& sender() { return sender_; }
  AudioReceiver& receiver() { return receiver_; }
  AudioStatistics& statistics() { return statistics_; }

 private:
  AudioHandler(IAudioOwner* owner, uint32_t uid, uint32_t sid, const VoiceTransferSettings& s);

  IAudioOwner* owner_;
  AudioStatistics statistics_;
  // Guarded by the sender lock.
  uint8_t framesA_;
  uint8_t framesB_;
  int32_t mode_;
  AudioSender sender_;
  AudioReceiver receiver_;
  std::unique_ptr<AudioResendManager> resend_;

  // IResendOwner
  void recordResendEvent(uint32_t uid, uint32_t seq, uint32_t time, int type, bool create,
                         uint32_t extra) override {
    statistics_.recordEvent(uid, seq, time, type, create, true, 0, extra);
  }
  uint32_t minRecentUdpRtt() override { return owner_->getMinRecentUdpRtt(); }
  bool sinkResendInterval(uint32_t uid, uint32_t seq, uint32_t& interval) override;
};

}  // namespace protocol::session
