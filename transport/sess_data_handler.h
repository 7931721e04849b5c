// The in-order intake of a joined channel: the data sink of every link of the channel.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "platform/os/window.h"
#include "wire/win_data_handler.h"

namespace protocol {

class WinEventHandler;

// Unwraps the sequence-numbered wrappers the signal proxies relay (PSerialPack2 and
// PMaixuSerialPack, two independent streams), holds the inner packets back until the session
// asks for them and then hands each to the form dispatch once, in sequence order. Packets
// without a wrapper go straight to the dispatch. Unwrapped packets are dispatched through the
// handler's own window (message kSeqDataMsg), after the call that queued them has returned.
//
// Runs on the user-interface thread that created it.
class SessDataHandler : public WinDataHandler {
 public:
  static constexpr uint32_t kSeqDataMsg = 34390;
  static constexpr uint32_t kNoExpectedUri = 0xFFFFFFFF;

  enum State : int32_t {
    kIdle = 0,               // PSerialPack2 dropped, PMaixuSerialPack kept
    kExpecting = 1,          // waiting for the packet named by expectRecvPacket
    kExpectedDelivered = 2,  // the expected packet went out; the rest is kept
    kInOrder = 3,            // ordered delivery
  };

  // `eventPump` resolves the connection a wrapper came on to its link when the inner packet is
  // dispatched (null: every unwrapped packet is dispatched without a link).
  explicit SessDataHandler(WinEventHandler* eventPump);
  ~SessDataHandler() override;
  SessDataHandler(const SessDataHandler&) = delete;
  SessDataHandler& operator=(const SessDataHandler&) = delete;

  void onData(const LinkRequest& lr) override;

  // Wait for the PSerialPack2 whose inner packet has this URI and deliver it at once.
  void expectRecvPacket(uint32_t uri);
  // Start ordered delivery: everything held back goes out, PMaixuSerialPack first, each stream
  // in ascending sequence order, after whatever was already accepted.
  void startRecvPacketWithSeq();
  // Back to idle: sequences 0, nothing expected, everything held or queued freed.
  void reset();
  // Dispatches every queued packet (message kSeqDataMsg). Returns 0.
  int OnSeqData();

  // Whether `seq` follows `last`: newer, or far enough below it that the sender restarted.
  static bool isNewerSeq(uint64_t seq, uint64_t last);

  State state() const { return state_; }
  uint32_t expectedUri() const { return expectedUri_; }
  uint64_t lastSeq2() const { return lastSeq2_; }
  uint64_t lastSeqMaixu() const { return lastSeqMaixu_; }
  size_t pending2Count() const { return pending2_.size(); }
  size_t pendingMaixuCount() const { return pendingMaixu_.size(); }
  size_t readyCount() const { return ready_.size(); }

 private:
  // One unwrapped packet: its own copy of the inner bytes, the URI from its header, and the
  // connection it arrived on (-1 for injected bytes). The link is looked up again at dispatch,
  // since it may be gone by then; the request is made over the bytes at dispatch too.
  struct SeqPacket {
    int32_t connId = -1;
    uint32_t uri = 0;
    uint32_t size = 0;
    std::unique_ptr<char[]> bytes;
  };
  using PendingMap = std::map<uint64_t, SeqPacket>;

  void onSerialPack2(const LinkRequest& lr);
  void onMaixuSerialPack(const LinkRequest& lr);
  void takeExpected(uint64_t seq, const sox::Varstr& payload, const LinkRequest& lr);
  void storePending(PendingMap& pending, uint64_t last, uint64_t seq, const sox::Varstr& payload,
                    const LinkRequest& lr);
  void acceptInOrder(uint64_t& last, uint64_t seq, const sox::Varstr& payload,
                     const LinkRequest& lr);
  void flush(PendingMap& pending, uint64_t& last);
  void enqueue(SeqPacket packet);

  static bool unwrapSerialPayload(const sox::Varstr& payload, const LinkRequest& lr,
                                  SeqPacket& out);

  WinEventHandler* eventPump_;
  os::Window window_;
  uint32_t expectedUri_ = kNoExpectedUri;
  uint64_t lastSeq2_ = 0;
  uint64_t lastSeqMaixu_ = 0;
  State state_ = kIdle;
  PendingMap pending2_;
  PendingMap pendingMaixu_;
  std::deque<SeqPacket> ready_;
  bool messagePosted_ = false;  // a kSeqDataMsg is on its way
};

}  // namespace protocol
