/*
 * Measures voice loss per link by comparing what each link delivered with what was played.
 * onLinkVoice records arrivals, while played and lost packets are reported through window
 * messages, which bring them from the posting threads to the window's thread. When a window of
 * events is full, evaluate charges each link for the played packets it did not deliver and calls
 * the owner. The owner must read the counts and then call resetLink(-1), since evaluate itself
 * leaves the event count standing.
 */
#include "transport/packet_loss_manager.h"

#include <algorithm>
#include <cstring>

namespace protocol::channel {

void ArrivalWindow::insert(uint32_t seq) {
  // The fullness test comes first, so largest() has an element to read, and seq < largest() keeps
  // the unsigned difference from wrapping. With a largest of 5000, a 10 clears the set (4990 is
  // over 2000), while 4000 does not.
  if (count_ == kArrivalsPerSender && seq < largest() && largest() - seq > kSeqRestartGap) {
    count_ = 0;
  }
  uint32_t* begin = seqs_.data();
  uint32_t* end = begin + count_;
  uint32_t* at = std::lower_bound(begin, end, seq);
  if (at != end && *at == seq) {
    return;
  }
  if (count_ < kArrivalsPerSender) {
    std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(uint32_t));
    *at = seq;
    ++count_;
    return;
  }
  // Full: the smallest of the 97 goes, which is seq itself when it is below them all.
  if (at == begin) {
    return;
  }
  // The entries below the insertion point move down one, over the smallest: if 3, 5, 9 were a full
  // set, inserting 7 would give 5, 7, 9.
  std::memmove(begin, begin + 1, static_cast<size_t>(at - begin - 1) * sizeof(uint32_t));
  *(at - 1) = seq;
}

bool ArrivalWindow::contains(uint32_t seq) const {
  const uint32_t* begin = seqs_.data();
  const uint32_t* end = begin + count_;
  return std::binary_search(begin, end, seq);
}

// handle_ is read from window_, so window_ must stay declared before it.
PacketLossManager::PacketLossManager(Owner& owner)
    : owner_(owner),
      window_([this](uint32_t msg, uintptr_t w, intptr_t l) { processWindowMessage(msg, w, l); }),
      handle_(window_.handle()) {
  played_.reserve(kLossWindowEvents);
}

PacketLossManager::~PacketLossManager() {
  // The counters are declared after window_ and so are destroyed before it; the window goes first
  // here so that no message reaches them once they are gone.
  window_.destroy();
}

void PacketLossManager::postVoicePlayed(uint32_t uid, uint32_t seq) const {
  os::post(handle_, kMsgVoicePlayed, uid, static_cast<intptr_t>(seq));
}

void PacketLossManager::postVoiceLost() const {
  os::post(handle_, kMsgVoiceLost);
}

void PacketLossManager::postLossReset() const {
  os::post(handle_, kMsgLossReset);
}

void PacketLossManager::postFrameArrived(uint32_t a, uint32_t b) const {
  os::post(handle_, kMsgFrameArrived, a, static_cast<intptr_t>(b));
}

void PacketLossManager::postFrameMissing() const {
  os::post(handle_, kMsgFrameMissing);
}

void PacketLossManager::postFrameLate(uint32_t a, uint32_t b) const {
  os::post(handle_, kMsgFrameLate, a, static_cast<intptr_t>(b));
}

void PacketLossManager::destroyWindow() {
  window_.destroy();
}

bool PacketLossManager::processWindowMessage(uint32_t msg, uintptr_t w, intptr_t l) {
  switch (msg) {
    case kMsgVoicePlayed:
      if (counting()) {
        onVoicePlayed(static_cast<uint32_t>(w), static_cast<uint32_t>(l));
      }
      return true;
    case kMsgVoiceLost:
      if (counting()) {
        onVoiceLost();
      }
      return true;
    case kMsgLossReset:
      resetWindow();
      return true;
    case kMsgFrameArrived:
      counts_.framesArrived += counting() ? 1 : 0;
      return true;
    case kMsgFrameMissing:
      counts_.framesMissing += counting() ? 1 : 0;
      return true;
    case kMsgFrameLate:
      counts_.framesLate += counting() ? 1 : 0;
      return true;
    default:
      return false;
  }
}

// Asked when a message is handled, not when it is posted, so reports still queued when the channel
// leaves the counting state are consumed without being counted.
bool PacketLossManager::counting() {
  return owner_.getState() == kLossCountingState && owner_.isUdpMediaActive();
}

void PacketLossManager::onVoicePlayed(uint32_t uid, uint32_t seq) {
  // Checked before this packet is added: after 48 played packets, the 49th triggers the evaluation
  // and becomes the first event of the next window. onVoiceLost checks after adding, so a loss
  // that is the 48th event closes the window at once.
  if (windowEvents_ >= kLossWindowEvents) {
    evaluate();
  }
  ++windowEvents_;
  ++counts_.voicePlayed;
  played_.emplace_back(uid, seq);
}

void PacketLossManager::onVoiceLost() {
  ++windowEvents_;
  ++lostTotal_;
  ++counts_.voiceLost;
  // A packet lost everywhere is charged to each known link here, because it is never played and
  // evaluate will not see it.
  for (auto& [id, lost] : lossCounts_) {
    ++lost;
  }
  if (windowEvents_ >= kLossWindowEvents) {
    evaluate();
  }
}

void PacketLossManager::resetWindow() {
  windowEvents_ = 0;
  lostTotal_ = 0;
  played_.clear();
}

void PacketLossManager::onLinkVoice(int32_t linkId, uint32_t uid, uint32_t seq) {
  arrivals_[linkId][uid].insert(seq);
  // Gives the link an entry at 0, so that a link without losses is reported too; an existing count
  // is left alone.
  lossCounts_.try_emplace(linkId, 0);
}

void PacketLossManager::evaluate() {
  // A packet played twice in one window counts once.
  std::sort(played_.begin(), played_.end());
  played_.erase(std::unique(played_.begin(), played_.end()), played_.end());
  for (const auto& [uid, seq] : played_) {
    for (const auto& [id, senders] : arrivals_) {
      auto sender = senders.find(uid);
      // A sender never heard on the link counts as a loss as well. If 10, 11 and 12 were played
      // and a link delivered only 10 and 12, that link is charged 1.
      if (sender == senders.end() || !sender->second.contains(seq)) {
        ++lossCounts_[id];
      }
    }
  }
  played_.clear();
  owner_.onPacketLossReport();
}

void PacketLossManager::resetLink(int32_t linkId) {
  // The arrivals are kept, because a packet that arrived during one window may be played in the
  // next.
  if (linkId == -1) {
    windowEvents_ = 0;
    lostTotal_ = 0;
    for (auto& [id, lost] : lossCounts_) {
      lost = 0;
    }
    return;
  }
  lossCounts_.erase(linkId);
  arrivals_.erase(linkId);
}

void PacketLossManager::clearAll() {
  arrivals_.clear();
  played_.clear();
  lossCounts_.clear();
  windowEvents_ = 0;
  lostTotal_ = 0;
  counts_ = VoiceCounts{};
}

PacketLossManager::VoiceCounts PacketLossManager::takeVoiceCounts() {
  const VoiceCounts taken = counts_;
  counts_ = VoiceCounts{};
  return taken;
}

// The pointer survives the adding of other links and senders, but not resetLink for this link or
// clearAll.
const ArrivalWindow* PacketLossManager::arrivals(int32_t linkId, uint32_t uid) const {
  auto link = arrivals_.find(linkId);
  if (link == arrivals_.end()) {
    return nullptr;
  }
  auto sender = link->second.find(uid);
  return sender == link->second.end() ? nullptr : &sender->second;
}

}  // namespace protocol::channel
