// The link between the local video process, the session and the servers' video signalling.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "media/app_video_instance.h"
#include "media/video_link_manager.h"
#include "media/video_session.h"
#include "media/video_signal_packets.h"
#include "media/voice_packets.h"
#include "platform/os/window.h"
#include "wire/form_entry.h"

namespace protocol::session {

// One per session. It creates an app video instance per app id when the process first speaks,
// routes the process's bytes to it and the instances' packets to the host, exchanges the video
// signalling with the signal proxies, and relays the voice of users whose video the process
// shows: such packets leave the network thread's voice path, pass through the process and are
// played when they come back.
//
// Lock order: the audio handler manager's lock, then lock_. Nothing here takes the audio handler
// manager's lock while holding lock_ (onLocalVoice runs without it).
//
// Everything runs on the user-interface thread, except onAudioData and isAnyAppSending.
class VideoManager final : public IVideoLinkManager, public FormFuncBase::FormFuncClass {
 public:
  // Posted for each packet taken for relaying: wParam its seq, lParam its URI.
  static constexpr uint32_t kMsgRelayVoice = 10824;
  // The jitter answer's delay when there is no sink or the sink's answer is out of range.
  static constexpr uint32_t kDefaultAudioDelayMs = 200;
  static constexpr uint32_t kMaxAudioDelayMs = 60000;
  // Entries of the form map, without its terminator.
  static constexpr size_t kFormEntryCount = 3;

  // The session is not owned and outlives the manager.
  explicit VideoManager(IVideoSession* session);
  ~VideoManager();
  VideoManager(const VideoManager&) = delete;
  VideoManager& operator=(const VideoManager&) = delete;

  // The bound form map (kind 3) for the session's in-order intake.
  FormEntry* getFormEntries() { return formMap_->data(); }

  // One packet of the process of appId; the first creates its instance. Always true.
  bool onAppData(uint32_t appId, const char* data, uint32_t size, bool newVersion);
  // Network thread, inside the audio handler manager's lock: a voice packet from connection
  // connId. True when it was taken for relaying (the caller does not play it now).
  bool onAudioData(const char* data, uint32_t length, int32_t connId);
  // Any thread (the voice worker): some instance reported sending.
  bool isAnyAppSending() const;
  // The microphone queue's style changed (never called with queue mode).
  void notifyStyleChange(uint32_t style);
  // One video proxy added (nothing to do) or removed (the processes drop it).
  void deleteVideoProxy(bool add, const IpInfo& proxy);
  // Under the lock: the instance of appId, or null.
  AppVideoInstance* findApp(uint32_t appId);
  // Under the lock: each instance sends the packet.
  void sendToAllApps(uint32_t uri, const sox::Marshallable& packet);
  // The head of the microphone queue to every instance.
  void syncTopQueue() { syncTopQueue(nullptr); }

  // IVideoLinkManager: what the instances ask.
  void sendToHost(uint32_t appId, const std::string& bytes) override;
  void loginApp(AppVideoInstance& instance, uint32_t appId) override;
  void syncTopQueue(AppVideoInstance* instance) override;
  void fetchVideoProxy(uint32_t appId, uint32_t codeRate) override;
  void sendStreamId(uint32_t appId, uint64_t streamId) override;
  void removeStream(uint32_t appId, uint64_t streamId) override;
  void sendAudioJitter(AppVideoInstance& instance, uint32_t value) override;
  void onLocalVoice(const PChatQualityVoice& packet, uint32_t uri) override;
  void requestVoiceResend(uint32_t uid, uint32_t seq, uint32_t uri) override;
  void forwardVideoStat(uint32_t uri, const sox::Marshallable& packet) override;

  // Form handlers, kind 3 (packet, resCode): each acts only on result code 200.
  void onGetVideoProxyInfoRes(PGetVideoProxyInfoRes2* packet, uint16_t resCode);
  void onUpdateVideoConfig(PUpdateVideoConfig2* packet, uint16_t resCode);
  void onNotifyCurrentStream(PNotifyCurrentStream3* packet, uint16_t resCode);

  // The window procedure (message kMsgRelayVoice); user-interface thread.
  void processWindowMessage(uint32_t msg, uintptr_t w, intptr_t l);

  // What the status lines and the tests read.
  size_t appCount() const;
  size_t relayQueueSize() const;
  std::optional<uint64_t> announcedStreamId(uint32_t appId) const;

  // The static template of the form map (kFormEntryCount entries and the terminator).
  static const FormTemplate& formTemplate();

 private:
  // A voice packet taken off the network path, with the URI and connection it came with.
  struct QueuedVoice {
    PChatQualityVoice voice;
    uint32_t uri = 0;
    int32_t connId = 0;
  };

  // Message kMsgRelayVoice: the oldest queued packet goes to every instance showing its sender.
  void relayOldest();
  // Under the lock: queues the packet, with its payload, when an instance shows its sender.
  bool queueAudio(QueuedVoice&& queued, std::string_view payload);
  // The stream packets' common fields for one stream of the process.
  void fillStream(PNotifyCurrentStream3& packet, uint32_t appId, uint64_t streamId) const;

  IVideoSession* session_;
  mutable std::recursive_mutex lock_;
  std::map<uint32_t, std::unique_ptr<AppVideoInstance>> apps_;  // guarded by lock_
  std::map<uint32_t, uint64_t> streamIds_;                      // guarded by lock_
  std::deque<QueuedVoice> relayQueue_;                          // guarded by lock_
  std::unique_ptr<FormEntries> formMap_;
  os::Window window_;
  os::WindowHandle handle_;  // fixed for the manager's life, read by the network thread
};

}  // namespace protocol::session
