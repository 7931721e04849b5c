/*
 * Implements one UDP link to a media proxy: it repeats a login or check on a timer until told to
 * stop, and builds the voice and loss reports from its own counters. The role flag decides between
 * login and check each time, at connecting as well as on the timer. The login data must be set
 * before connect, which builds the first packet from it. The packet counters are atomic because
 * sending also happens on the voice worker thread.
 */
#include "transport/media_udp_link.h"

#include "frame/log.h"
#include "platform/os/clock.h"
#include "transport/link_packets.h"
#include "transport/link_send.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"

namespace protocol::channel {

using namespace protocol::session;

MediaUdpLink::MediaUdpLink(IChannelHandler* sink, IDataHandler* dataSink)
    : loginTimer_(this, &MediaUdpLink::onLoginTimerFired) {
  setSink(sink);
  setDataSink(dataSink);
  isUdp_ = true;
  connectTimeout_ = kUdpConnectTimeoutMs;
}

MediaUdpLink::~MediaUdpLink() {
  loginTimer_.stop();
}

void MediaUdpLink::setLoginInfo(uint32_t uid, uint32_t sid, const std::string& cookie) {
  uid_ = uid;
  sid_ = sid;
  cookie_ = cookie;
}

bool MediaUdpLink::connect() {
  // The login or check is held until the network library reports the connection.
  std::unique_ptr<core::OutPacket> first = isMain_ ? buildLogin() : buildCheck();
  if (!connectHolding(first.get())) {
    return false;
  }
  // Done only after connecting has succeeded, so the voice route is registered under this
  // connection's id and never for a failed attempt.
  if (eventPump() != nullptr) {
    eventPump()->addVoiceRoute(getConnId(), sid_);
  }
  return true;
}

std::unique_ptr<core::OutPacket> MediaUdpLink::buildLogin() const {
  PLoginMediaProxyUdp2 login;
  login.uid = uid_;
  login.sid = sid_;
  login.cookie = cookie_;
  login.loginValue = loginValue_;
  return core::makeOutPacket(PLoginMediaProxyUdp2::uri, login);
}

// The time is taken when the packet is built, so a check held while connecting carries the moment
// connect was called, not the moment it leaves.
std::unique_ptr<core::OutPacket> MediaUdpLink::buildCheck() const {
  PMediaProxyCheck check;
  check.uid = uid_;
  check.sid = sid_;
  check.sendTime = os::timeGetTime();
  check.loginValue = loginValue_;
  return core::makeOutPacket(PMediaProxyCheck::uri, check);
}

// Drops the measurements and stops the login timer, but keeps the role, login data and login
// value, from which the next connect builds its packet.
void MediaUdpLink::reset() {
  rtts_.clear();
  received_.store(0, std::memory_order_relaxed);
  clearSent();
  voiceSent_.store(0, std::memory_order_relaxed);
  lossBase_ = 0;
  loginTimer_.stop();
  MultiPortLink::reset();
}

void MediaUdpLink::sendLogin() {
  if (std::unique_ptr<core::OutPacket> packet = buildLogin()) {
    send(packet.get());
  }
}

void MediaUdpLink::sendCheck() {
  if (std::unique_ptr<core::OutPacket> packet = buildCheck()) {
    send(packet.get());
  }
}

// Reads the role at every firing, so a change of role takes effect with the next packet without
// restarting the timer.
void MediaUdpLink::onLoginTimer() {
  if (isMain_) {
    sendLogin();
  } else {
    sendCheck();
  }
}

void MediaUdpLink::onLoginTimerFired() {
  // The timer fires outside the owner's calls, so the channel lock is taken here and held until
  // the send is done. startLoginTimer calls onLoginTimer directly and leaves the locking to its
  // caller.
  auto channel = enterChannel();
  onLoginTimer();
}

// The first packet goes out at once instead of after the first 2000 ms.
void MediaUdpLink::startLoginTimer() {
  onLoginTimer();
  loginTimer_.start(kUdpLoginIntervalMs);
}

void MediaUdpLink::restartLoginTimer() {
  // Otherwise keep-alive packets would go out between the logins. stopLoginTimer does not bring
  // the keep-alive back; the channel starts it once the proxy has answered.
  stopKeepAlive();
  startLoginTimer();
}

void MediaUdpLink::stopLoginTimer() {
  loginTimer_.stop();
}

// The counters are read but not reset, so the sent figures are totals since they were last
// cleared. With 41 packets sent so far the report says 42.
void MediaUdpLink::sendVoicePkgNum2(uint32_t voicePlayed, uint32_t voiceLost) {
  PNotifyVoicePkgNum2 report;
  report.sentPackets = getSent() + 1;  // the report itself, which send counts
  report.uid = uid_;
  report.voicePlayed = voicePlayed;
  report.voiceLost = voiceLost;
  report.voiceSent = getVoiceSent();
  sendOn(*this, report);
  WriteLog(kLogInfo, "Play_Voice_Number = %u, Loss_Voice_Number = %u, Voice_Send_Count = %u",
           voicePlayed, voiceLost, report.voiceSent);
}

void MediaUdpLink::sendVoicePkgNum3(uint32_t voicePlayed, uint32_t voiceLost,
                                    uint32_t framesArrived, uint32_t framesMissing,
                                    uint32_t framesLate) {
  PNotifyVoicePkgNum3 report;
  report.sentPackets = getSent() + 1;
  report.uid = uid_;
  report.voicePlayed = voicePlayed;
  report.voiceLost = voiceLost;
  report.voiceSent = getVoiceSent();
  report.framesArrived = framesArrived;
  report.framesMissing = framesMissing;
  report.framesLate = framesLate;
  // The late frames go into the report only; the log line below leaves them out.
  sendOn(*this, report);
  WriteLog(kLogInfo,
           "Play_Voice_Number = %u, Loss_Voice_Number = %u, Voice_Send_Count = %u, "
           "Play_Frame_Number= %u, Loss_Frame_Number = %u",
           voicePlayed, voiceLost, report.voiceSent, framesArrived, framesMissing);
}

// Covers the time since the previous report: with a base of 100 and a proxyCount of 150 the
// difference is 50, and a following 180 gives 30. The subtraction is unsigned, so it stays right
// when the proxy's count wraps: from 4294967290 to 4 it gives 10.
void MediaUdpLink::sendVoicePkgLoss(uint32_t proxyCount) {
  PNotifyVoicePkgLoss report;
  report.countDelta = proxyCount - lossBase_;
  report.received = getReceived();
  report.sendTime = os::timeGetTime();
  report.uid = uid_;
  // Both starting points move only after the report has taken their old values; done earlier, it
  // would carry zeros.
  received_.store(0, std::memory_order_relaxed);
  lossBase_ = proxyCount;
  sendOn(*this, report);
}

}  // namespace protocol::channel
