#include "transport/sess_data_handler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "frame/perf_scope.h"
#include "packing/byte_order.h"
#include "transport/connection_base.h"
#include "transport/serial_packets.h"
#include "transport/win_event_handler.h"

namespace protocol {
namespace {

constexpr uint16_t kTraceLevel = 1;
// A sequence this far below the last one means the sender restarted its count.
constexpr uint64_t kSeqRestartGap = 2000000000;
// The inner packet's length field must fit, and the packet must hold at least a header.
constexpr uint32_t kMinLengthFieldBytes = 4;
constexpr uint32_t kUriOffset = 4;

}  // namespace

SessDataHandler::SessDataHandler(WinEventHandler* eventPump)
    : eventPump_(eventPump), window_([this](uint32_t msg, uintptr_t, intptr_t) {
        if (msg == kSeqDataMsg) {
          OnSeqData();
        }
      }) {}

SessDataHandler::~SessDataHandler() {
  reset();
  window_.destroy();
}

bool SessDataHandler::isNewerSeq(uint64_t seq, uint64_t last) {
  return seq > last || (last >= kSeqRestartGap && seq <= last - kSeqRestartGap);
}

void SessDataHandler::onData(const LinkRequest& lr) {
  static const PerfFuncIds ids("protocol::SessDataHandler::onData");
  PerfScope scope(kTraceLevel, ids);
  switch (lr.req->uri) {
    case session::PSerialPack2::uri:
      onSerialPack2(lr);
      break;
    case session::PMaixuSerialPack::uri:
      onMaixuSerialPack(lr);
      break;
    default:
      WinDataHandler::onData(lr);
      break;
  }
}

void SessDataHandler::onSerialPack2(const LinkRequest& lr) {
  session::SerialView wrapper;
  try {
    wrapper = session::readSerialPack2(lr.req->unpack());
  } catch (const sox::UnpackError&) {
    return;  // a body too short for its fields is dropped
  }
  switch (state_) {
    case kIdle:
      break;
    case kExpecting:
      takeExpected(wrapper.seq, wrapper.payload, lr);
      break;
    case kExpectedDelivered:
      storePending(pending2_, lastSeq2_, wrapper.seq, wrapper.payload, lr);
      break;
    case kInOrder:
      acceptInOrder(lastSeq2_, wrapper.seq, wrapper.payload, lr);
      break;
  }
}

void SessDataHandler::onMaixuSerialPack(const LinkRequest& lr) {
  session::SerialView wrapper;
  try {
    wrapper = session::readMaixuSerialPack(lr.req->unpack());
  } catch (const sox::UnpackError&) {
    return;
  }
  if (state_ == kInOrder) {
    acceptInOrder(lastSeqMaixu_, wrapper.seq, wrapper.payload, lr);
  } else {
    storePending(pendingMaixu_, lastSeqMaixu_, wrapper.seq, wrapper.payload, lr);
  }
}

void SessDataHandler::takeExpected(uint64_t seq, const sox::Varstr& payload,
                                   const LinkRequest& lr) {
  SeqPacket packet;
  if (!unwrapSerialPayload(payload, lr, packet)) {
    return;
  }
  if (packet.uri == expectedUri_) {
    expectedUri_ = kNoExpectedUri;
    lastSeq2_ = seq;
    state_ = kExpectedDelivered;
    enqueue(std::move(packet));
    return;
  }
  pending2_.try_emplace(seq, std::move(packet));  // a second copy of a kept seq is freed
}

void SessDataHandler::storePending(PendingMap& pending, uint64_t last, uint64_t seq,
                                   const sox::Varstr& payload, const LinkRequest& lr) {
  if (last != 0 && seq == last) {
    return;
  }
  auto at = pending.lower_bound(seq);
  if (at != pending.end() && at->first == seq) {
    return;  // the first copy stays
  }
  SeqPacket packet;
  if (unwrapSerialPayload(payload, lr, packet)) {
    pending.emplace_hint(at, seq, std::move(packet));
  }
}

void SessDataHandler::acceptInOrder(uint64_t& last, uint64_t seq, const sox::Varstr& payload,
                                    const LinkRequest& lr) {
  if (seq != 0 && !isNewerSeq(seq, last)) {
    return;  // a duplicate or an old sequence
  }
  last = seq;
  SeqPacket packet;
  if (unwrapSerialPayload(payload, lr, packet)) {
    enqueue(std::move(packet));
  }
}

bool SessDataHandler::unwrapSerialPayload(const sox::Varstr& payload, const LinkRequest& lr,
                                          SeqPacket& out) {
  if (payload.size < kMinLengthFieldBytes) {
    return false;
  }
  const uint32_t n = sox::loadLe32(payload.data);
  if (n > payload.size || n < core::kHeaderSize) {
    return false;
  }
  out.bytes = std::make_unique_for_overwrite<char[]>(n);
  std::memcpy(out.bytes.get(), payload.data, n);
  out.size = n;
  out.uri = sox::loadLe32(payload.data + kUriOffset);
  out.connId = lr.conn != nullptr ? lr.conn->getConnId() : -1;
  return true;
}

void SessDataHandler::enqueue(SeqPacket packet) {
  ready_.push_back(std::move(packet));
  // One message drains the whole queue, so a packet queued while one is on its way needs none
  // of its own.
  if (!messagePosted_) {
    messagePosted_ = window_.post(kSeqDataMsg, 0, 0);
  }
}

void SessDataHandler::expectRecvPacket(uint32_t uri) {
  expectedUri_ = uri;
  state_ = kExpecting;
}

void SessDataHandler::startRecvPacketWithSeq() {
  static const PerfFuncIds ids("protocol::SessDataHandler::startRecvPacketWithSeq");
  PerfScope scope(kTraceLevel, ids);
  state_ = kInOrder;
  // Packets already accepted stay queued and go out first: their sequences are recorded, so
  // their copies would be dropped as old from here on.
  flush(pendingMaixu_, lastSeqMaixu_);
  flush(pending2_, lastSeq2_);
}

void SessDataHandler::flush(PendingMap& pending, uint64_t& last) {
  for (auto& [seq, packet] : pending) {
    last = std::max(last, seq);
    enqueue(std::move(packet));
  }
  pending.clear();
}

void SessDataHandler::reset() {
  expectedUri_ = kNoExpectedUri;
  lastSeq2_ = 0;
  lastSeqMaixu_ = 0;
  state_ = kIdle;
  ready_.clear();
  pending2_.clear();
  pendingMaixu_.clear();
}

int SessDataHandler::OnSeqData() {
  static const PerfFuncIds ids("protocol::SessDataHandler::OnSeqData");
  PerfScope scope(kTraceLevel, ids);
  messagePosted_ = false;
  // Each packet leaves the queue before it is dispatched: its handler may reset the intake.
  while (!ready_.empty()) {
    SeqPacket packet = std::move(ready_.front());
    ready_.pop_front();
    LinkRequest lr;
    if (packet.connId >= 0 && eventPump_ != nullptr) {
      lr.conn = eventPump_->findLink(packet.connId);
    }
    core::Request request(packet.bytes.get(), packet.size);
    request.unpackHeader();
    lr.req = &request;
    onData(lr);
  }
  return 0;
}

}  // namespace protocol
