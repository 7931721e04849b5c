/*
 * Each round is driven by a tick that rewinds a shared index; the sender thread then walks the
 * address records from there, sending one timestamped probe to each. The receiver thread matches
 * replies to records by source address and turns the echoed timestamp into a sample. Once the
 * rounds are used up, the threads are joined and the samples are averaged per ISP id. The records
 * and index are shared under one mutex, while the round count and the running measurement belong
 * to the ticking thread.
 */
#include "transport/multi_media_ping_channel.h"

#include "frame/log.h"
#include "platform/os/clock.h"
#include "platform/os/lock.h"
#include "platform/os/probe_socket.h"
#include "platform/os/thread.h"
#include "wire/packet.h"

namespace protocol::channel {

namespace {

constexpr uint32_t kIspErrorPauseMs = 10;

}  // namespace

// One measurement: its socket, flag and threads. Both threads are joined before it is freed.
struct MultiMediaPingChannel::Measurement {
  Measurement(os::ProbeSockets& s, uint16_t p) : sockets(s), port(p) {}

  os::ProbeSockets& sockets;
  const uint16_t port;
  // Assigned before either thread starts and closed after both are joined, so the threads read it
  // without a lock.
  int fd = os::kNoSocket;
  std::atomic<bool> stopFlag{false};
  os::AutoResetEvent wake;
  os::Thread receiver;
  os::Thread sender;
};

bool parseIspReply(const char* data, std::size_t size, uint32_t fromIp, IspReply& reply) {
  // The fields read below add up to exactly this size: 4 + 4 + 2 + 4 + 4 = 18 bytes.
  if (size != kIspReplySize) {
    return false;
  }
  try {
    sox::Unpack up(data, size);
    up.pop_uint32();  // length
    up.pop_uint32();  // URI
    up.pop_uint16();  // resCode
    reply.echoedTime = up.pop_uint32();
    reply.value = up.pop_uint32();
    return true;
  } catch (const sox::UnpackError&) {
    WriteLog(kLogInfo, "MultiMediaPingChannel::unmarshall Unpack error from ip %u", fromIp);
  } catch (...) {
    WriteLog(kLogInfo, "MultiMediaPingChannel::unmarshall unknown error");
  }
  return false;
}

MultiMediaPingChannel::MultiMediaPingChannel() = default;

MultiMediaPingChannel::~MultiMediaPingChannel() {
  roundCount_ = kIspIdleRound;
  stop();
}

void MultiMediaPingChannel::loadTestIps(uint32_t uid, uint32_t sid) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stat_.uid = uid;
    stat_.sid = sid;
  }
  Userstore::comptr<Userstore::IUserData> userData = Userstore::getUserData(uid);
  if (!userData) {
    return;
  }
  Userstore::comptr<Userstore::IIspList> list;
  userData->getIspList(list.out());
  if (!list) {
    return;
  }
  std::vector<Userstore::IspAddress> pairs;
  list->getAddresses(pairs);
  setTestIps(pairs);
}

void MultiMediaPingChannel::setTestIps(const std::vector<Userstore::IspAddress>& pairs) {
  std::lock_guard<std::mutex> guard(lock_);
  // Records are filled once; ispIds_ and ipIndex_ rely on their positions, so the three must grow
  // together.
  if (!stat_.records.empty()) {
    return;
  }
  for (uint32_t i = 0; i < pairs.size(); ++i) {
    session::PRTTInfo record;
    record.ip = pairs[i].ip;
    record.rtts.reserve(kIspMaxSamples);
    stat_.records.push_back(std::move(record));
    ispIds_.push_back(pairs[i].ispId);
    ipIndex_[pairs[i].ip] = i;
  }
}

void MultiMediaPingChannel::onTick(bool restart) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stat_.records.empty()) {
      return;
    }
  }
  if (restart) {
    if (start() != 0) {
      // start() can fail with the socket open or one thread running, and stop() tears that down.
      // The flag is set afterwards because start() clears it; it then blocks ticks until a restart
      // succeeds.
      stop();
      failedFlag_ = true;
      return;
    }
    roundCount_ = 0;
  }
  if (roundCount_ == kIspIdleRound || failedFlag_) {
    return;
  }
  // The restarting tick sends round one, so six ticks send and the seventh reports, leaving the
  // last round one tick interval for its replies.
  if (roundCount_ == kIspRounds) {
    report();
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Rewind before waking: a sender woken first could still see the old index and go back to an
    // endless wait.
    nextIndex_ = 0;
  }
  if (run_ != nullptr) {
    run_->wake.set();
  }
  ++roundCount_;
}

session::PRTTStat MultiMediaPingChannel::getRttStat() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stat_;
}

int MultiMediaPingChannel::start() {
  stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (session::PRTTInfo& record : stat_.records) {
      record.rtts.clear();
      record.kind = session::PRTTInfo::kKindIspTest;
      record.lastEcho = 0;
    }
    // An index at the end means nothing is pending, so the new sender sleeps until onTick()
    // rewinds it.
    nextIndex_ = static_cast<uint32_t>(stat_.records.size());
  }
  failedFlag_ = false;
  run_ = std::make_unique<Measurement>(os::probeSockets(), os::ispTestPort());
  Measurement& run = *run_;
  run.fd = run.sockets.open();
  if (run.fd == os::kNoSocket || !run.sockets.bindAny(run.fd)) {
    return -1;
  }
  if (!run.receiver.start([this, &run] { receiveReplies(run); })) {
    return -1;
  }
  if (!run.sender.start([this, &run] { sendProbes(run); })) {
    return -1;
  }
  return 0;
}

void MultiMediaPingChannel::stop() {
  if (run_ == nullptr) {
    return;
  }
  Measurement& run = *run_;
  // The flag goes up before the shutdown and the wake, so a thread released by either one sees it
  // and leaves its loop.
  run.stopFlag.store(true);
  if (run.fd != os::kNoSocket) {
    run.sockets.shutdown(run.fd);
  }
  run.wake.set();
  run.receiver.join();
  run.sender.join();
  if (run.fd != os::kNoSocket) {
    run.sockets.close(run.fd);
  }
  run_.reset();
}

void MultiMediaPingChannel::report() {
  roundCount_ = kIspIdleRound;
  // Joining the receiver first means no sample can arrive while the averages are taken.
  stop();
  rttMap_.clear();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < stat_.records.size(); ++i) {
      uint64_t sum = 0;
      for (uint16_t rtt : stat_.records[i].rtts) {
        sum += rtt;
      }
      const size_t count = stat_.records[i].rtts.size();
      // Samples of 20, 30 and 40 give 90 / 3 = 30. The count test also prevents a division by
      // zero.
      rttMap_[ispIds_[i]] =
          count == 0 || sum == 0 ? kIspNoAnswerRtt : static_cast<uint32_t>(sum / count);
    }
  }
  session::injectRttNotify(dataHandler_, session::PRTTNotify::kIspProbesReady);
}

bool MultiMediaPingChannel::acceptReply(uint32_t fromIp, const IspReply& reply, uint32_t now) {
  // Unsigned subtraction stays right when the clock wraps: an echo of 0xFFFFFFF0 received at 0x10
  // gives 32 ms.
  const uint32_t rtt = now - reply.echoedTime;
  std::lock_guard<std::mutex> guard(lock_);
  auto found = ipIndex_.find(fromIp);
  if (found == ipIndex_.end()) {
    return false;
  }
  session::PRTTInfo& record = stat_.records[found->second];
  if (reply.echoedTime == record.lastEcho || record.rtts.size() >= kIspMaxSamples) {
    return false;
  }
  record.rtts.push_back(static_cast<uint16_t>(rtt));
  stat_.value = reply.value;
  record.lastEcho = reply.echoedTime;
  return true;
}

void MultiMediaPingChannel::sendProbes(Measurement& run) {
  while (!run.stopFlag.load()) {
    bool pending;
    {
      std::lock_guard<std::mutex> guard(lock_);
      pending = nextIndex_ < stat_.records.size();
    }
    // The first probe of a round leaves on the wake and the rest follow at 50 ms steps, so four
    // addresses take about 150 ms.
    run.wake.wait(pending ? kIspProbeSpacingMs : os::kInfinite);
    if (run.stopFlag.load()) {
      break;
    }
    uint32_t ip = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (nextIndex_ >= stat_.records.size()) {
        continue;
      }
      // The address is copied out so that building and sending the packet happen without the lock.
      ip = stat_.records[nextIndex_].ip;
      ++nextIndex_;
    }
    session::PIspTest probe;
    probe.sendTime = os::timeGetTime();
    std::unique_ptr<core::OutPacket> packet = core::makeOutPacket(session::PIspTest::uri, probe);
    if (packet == nullptr) {
      continue;
    }
    packet->packHeader();
    WriteLog(kLogInfo, "send udp ping to ip %u", ip);
    run.sockets.sendTo(run.fd, packet->data(), packet->packetSize(), ip, run.port);
  }
}

void MultiMediaPingChannel::receiveReplies(Measurement& run) {
  char buffer[kIspReceiveBufferSize];
  while (!run.stopFlag.load()) {
    uint32_t fromIp = 0;
    const int n = run.sockets.receiveFrom(run.fd, buffer, sizeof buffer, fromIp, kIspReceiveWaitMs);
    if (n < 0) {
      os::sleepMs(kIspErrorPauseMs);  // a socket error does not spin the thread
      continue;
    }
    if (n == 0) {
      continue;
    }
    IspReply reply;
    if (parseIspReply(buffer, static_cast<size_t>(n), fromIp, reply)) {
      // The arrival time is read before acceptReply() takes the lock, so waiting for it does not
      // lengthen the sample.
      acceptReply(fromIp, reply, os::timeGetTime());
    }
  }
}

}  // namespace protocol::channel
