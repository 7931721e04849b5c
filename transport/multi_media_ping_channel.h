// Measures the round-trip time to one test address per ISP with small UDP probes outside the
// network library: a measurement sends six rounds, one probe per address each, and then reports
// one average per ISP to the channel's intake and to the media proxy selection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "transport/media_stat_packets.h"
#include "userstore/userstore.h"

namespace protocol::channel {

class IDataHandler;

constexpr int32_t kIspIdleRound = 100;  // roundCount while no measurement runs
constexpr int32_t kIspRounds = 6;
constexpr uint32_t kIspProbeSpacingMs = 50;
// The receiver looks at its stop flag at least this often, whatever wakes it.
constexpr uint32_t kIspReceiveWaitMs = 100;
constexpr std::size_t kIspReplySize = 18;
constexpr std::size_t kIspReceiveBufferSize = 1024;
// One sample per round and address; more replies in one measurement are not kept.
constexpr std::size_t kIspMaxSamples = kIspRounds;
// The average of an ISP that gave no usable answer.
constexpr uint32_t kIspNoAnswerRtt = 1000;

// The reply to a probe, after its 10-byte header (which is not checked).
struct IspReply {
  uint32_t echoedTime = 0;
  uint32_t value = 0;
};

// A datagram of exactly 18 bytes decodes; any other size is ignored without a log line.
bool parseIspReply(const char* data, std::size_t size, uint32_t fromIp, IspReply& reply);

// Owned by the channel and driven by its tick on the user-interface thread ("owner thread"
// below). A measurement runs a sender and a receiver thread with a socket of their own; both
// are joined before the socket closes. Lock: lock_ (a leaf) guards the records, their ids and
// address index, nextIndex and stat.value; nothing is called out while it is held.
class MultiMediaPingChannel {
 public:
  MultiMediaPingChannel();
  ~MultiMediaPingChannel();
  MultiMediaPingChannel(const MultiMediaPingChannel&) = delete;
  MultiMediaPingChannel& operator=(const MultiMediaPingChannel&) = delete;

  // Receives the report's PRTTNotify {0}, with no link. Not owned.
  void setDataHandler(IDataHandler* handler) { dataHandler_ = handler; }
  // Each login: keeps uid and sid, and takes the user's ISP test addresses once.
  void loadTestIps(uint32_t uid, uint32_t sid);
  // Only while there are no records: one record per pair, in order.
  void setTestIps(const std::vector<Userstore::IspAddress>& pairs);
  // restart: a new measurement and its first round; else the next round or the report.
  void onTick(bool restart);
  // ISP id -> average round-trip time in ms, as of the last report.
  const std::map<uint32_t, uint32_t>& getRttMap() const { return rttMap_; }
  session::PRTTStat getRttStat() const;
  // Ends the running measurement: wakes and joins both threads, then closes the socket.
  void stop();

  // Receiver thread: one parsed reply from fromIp at time now (ms). False when it was ignored:
  // an unknown address, the echo of the last accepted reply, or a full record.
  bool acceptReply(uint32_t fromIp, const IspReply& reply, uint32_t now);

  int32_t roundCount() const { return roundCount_; }
  bool isFailed() const { return failedFlag_; }
  bool isMeasuring() const { return run_ != nullptr; }

 private:
  struct Measurement;

  int start();
  void report();
  void sendProbes(Measurement& run);      // sender thread
  void receiveReplies(Measurement& run);  // receiver thread

  IDataHandler* dataHandler_ = nullptr;
  int32_t roundCount_ = kIspIdleRound;
  bool failedFlag_ = false;
  std::map<uint32_t, uint32_t> rttMap_;  // owner thread
  std::unique_ptr<Measurement> run_;     // owner thread

  mutable std::mutex lock_;
  session::PRTTStat stat_;                // lock_
  std::vector<uint32_t> ispIds_;          // lock_
  std::map<uint32_t, uint32_t> ipIndex_;  // lock_: test address -> record index
  uint32_t nextIndex_ = 0;                // lock_
};

}  // namespace protocol::channel
