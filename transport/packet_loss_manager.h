// Counts, per media UDP link, the played voice packets that did not arrive on that link, and
// the packets lost on every link, in windows of 48 events; the channel turns the counts into
// loss rates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/window.h"

namespace protocol::channel {

// Messages of the manager's window.
constexpr uint32_t kMsgVoicePlayed = 10551;  // w uid, l seq
constexpr uint32_t kMsgVoiceLost = 10552;
constexpr uint32_t kMsgLossReset = 10553;
constexpr uint32_t kMsgFrameArrived = 10554;  // two values, not read
constexpr uint32_t kMsgFrameMissing = 10555;
constexpr uint32_t kMsgFrameLate = 10556;  // two values, not read

// A window closes at its 48th event.
constexpr uint32_t kLossWindowEvents = 48;
// The newest sequence numbers kept per sender and link.
constexpr std::size_t kArrivalsPerSender = 96;
// A full set that receives a number this far below its largest belongs to a sender whose
// sequence started again: the set is cleared first, or every new packet would count as lost.
constexpr uint32_t kSeqRestartGap = 2000;
// The channel state in which voice is counted.
constexpr uint32_t kLossCountingState = 2;

// Link id -> losses of the current window.
using LossMap = std::map<int32_t, uint32_t>;

// The newest sequence numbers that one link delivered for one sender, ascending.
class ArrivalWindow {
 public:
  // Inserts seq (a repeat changes nothing); beyond 96 numbers the smallest goes.
  void insert(uint32_t seq);
  bool contains(uint32_t seq) const;
  std::size_t size() const { return count_; }
  uint32_t smallest() const { return seqs_[0]; }
  uint32_t largest() const { return seqs_[count_ - 1]; }

 private:
  std::array<uint32_t, kArrivalsPerSender> seqs_{};
  std::size_t count_ = 0;
};

// One per channel, on the user-interface thread; takes no lock. The window messages come from
// the post functions, which any thread may call (the host's audio threads do).
class PacketLossManager {
 public:
  // What the manager reads of its channel, and the call that takes each window's counts.
  class Owner {
   public:
    virtual uint32_t getState() = 0;
    virtual bool isUdpMediaActive() = 0;
    // Called at the end of each evaluation; reads getLossMap and ends with resetLink(-1).
    virtual void onPacketLossReport() = 0;

   protected:
    ~Owner() = default;
  };

  struct VoiceCounts {
    uint32_t voicePlayed = 0;
    uint32_t voiceLost = 0;
    uint32_t framesArrived = 0;
    uint32_t framesMissing = 0;
    uint32_t framesLate = 0;
    friend bool operator==(const VoiceCounts&, const VoiceCounts&) = default;
  };

  // Creates the hidden window on the calling thread, which must be the user-interface thread.
  explicit PacketLossManager(Owner& owner);
  ~PacketLossManager();
  PacketLossManager(const PacketLossManager&) = delete;
  PacketLossManager& operator=(const PacketLossManager&) = delete;

  // Post the window's messages. Any thread; they only post.
  void postVoicePlayed(uint32_t uid, uint32_t seq) const;
  void postVoiceLost() const;
  void postLossReset() const;
  void postFrameArrived(uint32_t a, uint32_t b) const;
  void postFrameMissing() const;
  void postFrameLate(uint32_t a, uint32_t b) const;
  // The channel destroys the window before it deletes the manager; later posts are dropped.
  void destroyWindow();

  // The window procedure: true for the six messages above.
  bool processWindowMessage(uint32_t msg, uintptr_t w, intptr_t l);

  void onVoicePlayed(uint32_t uid, uint32_t seq);
  void onVoiceLost();
  void resetWindow();
  void onLinkVoice(int32_t linkId, uint32_t uid, uint32_t seq);
  void evaluate();

  LossMap getLossMap() const { return lossCounts_; }
  // -1: a new window with every link's count at 0 (the entries stay); an id: forgets the link.
  void resetLink(int32_t linkId);
  void clearAll();
  // The five counters, zeroed as they are taken.
  VoiceCounts takeVoiceCounts();

  uint32_t windowEvents() const { return windowEvents_; }
  uint32_t lostTotal() const { return lostTotal_; }
  // The arrival window of a sender on a link, null when there is none.
  const ArrivalWindow* arrivals(int32_t linkId, uint32_t uid) const;

 private:
  bool counting();

  Owner& owner_;
  os::Window window_;
  os::WindowHandle handle_;  // fixed for the manager's life, read by the posting threads

  std::map<int32_t, std::unordered_map<uint32_t, ArrivalWindow>> arrivals_;
  std::vector<std::pair<uint32_t, uint32_t>> played_;  // (uid, seq) of the current window
  LossMap lossCounts_;
  uint32_t windowEvents_ = 0;
  uint32_t lostTotal_ = 0;
  VoiceCounts counts_;
};

}  // namespace protocol::channel
