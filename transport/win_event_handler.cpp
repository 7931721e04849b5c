/*
 * Carries network events from the network thread to the user-interface thread and on to the link
 * registered for the connection. OnEvent() first stamps ping answers, then tries the voice path;
 * what remains is queued under queueLock_ and a window message is posted, whose handler OnData()
 * drains the queue through deliver(). routeLock_ guards the voice routes, which both threads use.
 * A queued packet is released after delivery or in the destructor, a voice packet right after the
 * audio call.
 */
#include "transport/win_event_handler.h"

#include <cstring>
#include <utility>

#include "frame/log.h"
#include "frame/perf_scope.h"
#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "transport/audio_handler_manager_iface.h"
#include "transport/connection_base.h"

namespace protocol {
namespace {

using core::Sockhub::CNetEvent;
using core::Sockhub::Packet;

constexpr uint32_t kHeaderSize = 10;
constexpr uint32_t kUriOffset = 4;
constexpr uint32_t kStampSize = 4;
constexpr uint16_t kTraceLevel = 1;

// The number sits above the low eight bits: 38 << 8 is 9728, and | 2 makes 9730.
constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

constexpr uint32_t kMediaProxyPingResUri = uriOf(815, 2);   // 208642
constexpr uint32_t kMediaProxyPingRes2Uri = uriOf(840, 2);  // 215042
constexpr uint32_t kChatVoiceUri = uriOf(38, 2);            // 9730
constexpr uint32_t kVoiceUri180 = uriOf(180, 2);            // 46082
constexpr uint32_t kVoiceUri280 = uriOf(280, 2);            // 71682

// Ten bytes guarantee that the four URI bytes at offset 4 can be read; shorter or empty packets
// skip both special paths and are queued as they are.
bool hasHeader(const Packet* p) {
  return p != nullptr && p->data != nullptr && p->length >= kHeaderSize;
}

uint32_t uriOfPacket(const Packet* p) {
  return sox::loadLe32(p->data + kUriOffset);
}

bool isVoiceUri(uint32_t uri) {
  return uri == kChatVoiceUri || uri == kVoiceUri180 || uri == kVoiceUri280;
}

}  // namespace

WinEventHandler::WinEventHandler()
    : window_([this](uint32_t msg, uintptr_t, intptr_t) {
        if (msg == kNetEventMsg) {
          OnData();
        }
      }),
      windowHandle_(window_.handle()) {}

WinEventHandler::~WinEventHandler() {
  window_.destroy();
  links_.clear();
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    for (CNetEvent& ev : queue_) {
      core::Sockhub::PacketRelease(ev.packet);
    }
    queue_.clear();
  }
  std::lock_guard<std::mutex> lock(routeLock_);
  voiceRoutes_.clear();
}

// Network thread.
int32_t WinEventHandler::OnEvent(CNetEvent ev) {
  // Stamping comes before queueing so that the time excludes any wait for the user-interface
  // thread.
  ev.packet = stampPingRes(ev.packet);
  if (dispatchVoice(ev.packet, ev.connId)) {
    core::Sockhub::PacketRelease(ev.packet);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queue_.push_back(ev);
  }
  // Posted outside the lock. One drain may take several events, so a later message can find the
  // queue empty.
  os::post(windowHandle_, kNetEventMsg, 0, 0);
  return 0;
}

// Network thread.
Packet* WinEventHandler::stampPingRes(Packet* packet) {
  if (!hasHeader(packet) || uriOfPacket(packet) != kMediaProxyPingResUri) {
    return packet;
  }
  const uint32_t receiveTime = os::timeGetTime();
  const uint32_t n = packet->length;
  if (n > UINT32_MAX - kStampSize) {
    return packet;
  }
  Packet* stamped = core::Sockhub::PacketAlloc(n + kStampSize);
  if (stamped == nullptr) {
    return packet;  // out of memory: the answer goes on untimed
  }
  std::memcpy(stamped->libWords, packet->libWords, sizeof stamped->libWords);
  stamped->libWord5 = packet->libWord5;
  std::memcpy(stamped->data, packet->data, n);
  // The length field must cover the added time: a 10-byte answer becomes 14 bytes, with the time
  // at offset 10.
  sox::storeLe32(stamped->data, n + kStampSize);
  sox::storeLe32(stamped->data + kUriOffset, kMediaProxyPingRes2Uri);
  sox::storeLe32(stamped->data + n, receiveTime);
  core::Sockhub::PacketRelease(packet);
  return stamped;
}

// Network thread.
bool WinEventHandler::dispatchVoice(const Packet* packet, int32_t connId) {
  if (!hasHeader(packet) || !isVoiceUri(uriOfPacket(packet))) {
    return false;
  }
  uint32_t sid = 0;
  {
    std::lock_guard<std::mutex> lock(routeLock_);
    auto it = voiceRoutes_.find(connId);
    if (it != voiceRoutes_.end()) {
      sid = it->second;
    }
  }
  channel::IAudioHandlerManager* audio = audioManager_.load(std::memory_order_acquire);
  // Without a session or target, false sends the voice through the queue to its link like ordinary
  // data.
  if (sid == 0 || audio == nullptr) {
    return false;
  }
  audio->onData(packet->data, packet->length, sid, connId);
  return true;
}

int WinEventHandler::OnData() {
  std::vector<CNetEvent> events;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.empty()) {
      return 0;
    }
    // Swapping keeps the lock short and lets the links run without it, so OnEvent() can queue
    // meanwhile; such events wait for their own message.
    events.swap(queue_);
  }
  for (const CNetEvent& ev : events) {
    deliver(ev);
    core::Sockhub::PacketRelease(ev.packet);
  }
  return 0;
}

void WinEventHandler::deliver(const CNetEvent& ev) {
  // Looked up per event, because handling an earlier event of the same batch may have removed the
  // link.
  channel::IConnectionBase* link = findLink(ev.connId);
  if (link == nullptr) {
    return;  // the link closed meanwhile: the event is dropped
  }
  static const PerfFuncIds ids("protocol::WinEventHandler::OnData");
  PerfScope scope(kTraceLevel, ids);
  switch (ev.type) {
    case core::Sockhub::kEventConnected:
      link->onConnected(ev.packet);
      break;
    case core::Sockhub::kEventData:
      link->onData(ev.packet);
      break;
    case core::Sockhub::kEventClosed:
      link->onClosed();
      break;
    case core::Sockhub::kEventError:
      link->onError();
      break;
    case core::Sockhub::kEventActivity:
      link->touch();
      break;
    default:
      break;
  }
}

void WinEventHandler::addLink(int32_t connId, channel::IConnectionBase* link) {
  auto [it, inserted] = links_.emplace(connId, link);
  if (!inserted) {
    WriteLog(kLogInfo, "this operation should be forbidden!");
    it->second = link;
  }
}

void WinEventHandler::removeLink(int32_t connId) {
  links_.erase(connId);
  // Routes change only on this thread, so the test needs no lock.
  if (voiceRoutes_.count(connId) != 0) {
    // dispatchVoice() may be searching the map on the network thread, so the erase itself needs
    // the lock.
    std::lock_guard<std::mutex> lock(routeLock_);
    voiceRoutes_.erase(connId);
  }
}

channel::IConnectionBase* WinEventHandler::findLink(int32_t connId) const {
  auto it = links_.find(connId);
  return it == links_.end() ? nullptr : it->second;
}

void WinEventHandler::addVoiceRoute(int32_t connId, uint32_t sid) {
  std::lock_guard<std::mutex> lock(routeLock_);
  voiceRoutes_[connId] = sid;
}

void WinEventHandler::setAudioHandlerManager(channel::IAudioHandlerManager* manager) {
  // The release pairs with the acquire load in dispatchVoice(), so the network thread sees what
  // was written to the manager before this call.
  audioManager_.store(manager, std::memory_order_release);
}

}  // namespace protocol
