/*
 * Runs the UDP media links of a channel, where the role is a flag on each link, so two links can
 * be main at once and both carry voice. Opening or logging in a link sets its role first, because
 * the link picks login or check from that flag; the logged-in calls then swap the login timer for
 * the keep-alive. Voice and its counts go to the ready main links, and the round-trip queries look
 * at the same ones. Separate retry records, keyed by link id, tell the owner at which tick a
 * failed link is due again.
 */
#include "transport/media_udp_channel.h"

#include <algorithm>

#include "frame/log.h"
#include "transport/link_packets.h"
#include "transport/link_send.h"

namespace protocol::channel {

// Restarts the figures that the voice and loss reports are built from; the round-trip samples are
// kept.
void MultiMediaUdpChannel::clearCounters(Entry& entry) {
  entry.setLossBase(0);
  entry.clearReceived();
  entry.clearSent();
  entry.clearVoiceSent();
}

void MultiMediaUdpChannel::setReady(int32_t id) {
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  becomeReady(*entry);
  entry->markConnected();
  // Cleared last, so that packets exchanged before the link became ready don't enter its reports.
  clearCounters(*entry);
}

void MultiMediaUdpChannel::setLinkMain(int32_t id, bool isMain) {
  if (Entry* entry = find(id)) {
    entry->setMain(isMain);
  }
}

bool MultiMediaUdpChannel::isMainLink(int32_t id) const {
  const Entry* entry = find(id);
  return entry != nullptr && entry->isMain();
}

// The role must be set before the link connects, since connect builds its first packet from it.
// With id -1 no role is set, and the idle link that gets picked keeps the one it had, which is
// main for a new link.
int32_t MultiMediaUdpChannel::openLink(int32_t id, bool asMain) {
  setLinkMain(id, asMain);
  return Base::openLink(id);
}

void MultiMediaUdpChannel::loginAsMain(int32_t id) {
  mainPending_ = true;
  setLinkMain(id, true);
  if (Entry* entry = find(id)) {
    // Sends the first login at once and stops the keep-alive, so only the login timer is sending
    // until the answer comes.
    entry->restartLoginTimer();
  }
}

void MultiMediaUdpChannel::loginAsSlave(int32_t id) {
  slavePending_ = true;
  setLinkMain(id, false);
  if (Entry* entry = find(id)) {
    entry->restartLoginTimer();
  }
}

void MultiMediaUdpChannel::stopMainLogin(int32_t id) {
  mainPending_ = false;
  if (Entry* entry = find(id)) {
    entry->stopLoginTimer();
  }
}

void MultiMediaUdpChannel::stopSlaveLogin(int32_t id) {
  slavePending_ = false;
  if (Entry* entry = find(id)) {
    entry->stopLoginTimer();
  }
}

void MultiMediaUdpChannel::onMainLoggedIn(int32_t id) {
  mainPending_ = false;
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  // Counts anew from the login, so that a link which was ready as a slave before doesn't report
  // that time's packets. The slave counterpart leaves the counters alone.
  clearCounters(*entry);
  entry->stopLoginTimer();
  entry->startKeepAlive(keepAliveInterval());
}

void MultiMediaUdpChannel::onSlaveLoggedIn(int32_t id) {
  slavePending_ = false;
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  entry->stopLoginTimer();
  entry->startKeepAlive(keepAliveInterval());
}

// Unlike the TCP channel, the links keep their roles. The base class hands the value to every
// existing link, so their next login, ping or check carries it.
void MultiMediaUdpChannel::setLoginValue(uint32_t value) {
  mainPending_ = false;
  slavePending_ = false;
  Base::setLoginValue(value);
}

void MultiMediaUdpChannel::sendVoice(core::OutPacket* packet) {
  // The two resend kinds are 73|2, which is 73 * 256 + 2 = 18690, and 88|2, which is 22530. With
  // doubleSendResend_ on, these also go to ready slave links; other packets stay on the main ones.
  const bool resend = packet->uri == kReSendVoiceUri || packet->uri == kReSendVoice2Uri;
  for (const auto& [id, entry] : sendOrder()) {
    if (entry->isReady() && (entry->isMain() || (doubleSendResend_ && resend))) {
      entry->send(packet);
    }
  }
}

// Kept apart from sendVoice, which counts nothing here, so the caller decides which packets count
// as voice. With two ready main links both counts go up by one.
void MultiMediaUdpChannel::countVoiceSent() {
  for (const auto& [id, entry] : sendOrder()) {
    if (entry->isReady() && entry->isMain()) {
      entry->countVoiceSent();
    }
  }
}

// Each ready main link gets the same playback totals but adds its own sent counts. The three frame
// figures are dropped unless the third version of the report is switched on.
void MultiMediaUdpChannel::sendVoiceCounts(uint32_t voicePlayed, uint32_t voiceLost,
                                           uint32_t framesArrived, uint32_t framesMissing,
                                           uint32_t framesLate) {
  for (const auto& [id, entry] : links()) {
    if (!entry->isReady() || !entry->isMain()) {
      continue;
    }
    if (voiceCountV3_) {
      entry->sendVoicePkgNum3(voicePlayed, voiceLost, framesArrived, framesMissing, framesLate);
    } else {
      entry->sendVoicePkgNum2(voicePlayed, voiceLost);
    }
  }
}

void MultiMediaUdpChannel::sendLossReport(int32_t id, uint32_t proxyCount) {
  if (Entry* entry = find(id)) {
    entry->sendVoicePkgLoss(proxyCount);
  }
}

void MultiMediaUdpChannel::sendRealRtt(int32_t id, uint32_t rtt) {
  Entry* entry = find(id);
  if (entry == nullptr || !entry->isMain()) {
    return;
  }
  WriteLog(kLogInfo, "send real rtt, sid %u", sid());
  session::PMediaProxyRealRtt report;
  report.sid = sid();
  report.uid = uid();
  report.rtt = rtt;
  sendOn(*entry, report);
}

void MultiMediaUdpChannel::sendRealRtt2(int32_t id, uint32_t deltaTime, uint32_t recvDeltaTime) {
  Entry* entry = find(id);
  if (entry == nullptr || !entry->isMain()) {
    return;
  }
  WriteLog(kLogInfo, "send real rtt2, deltaTime = %u, recvDeltaTime = %u", deltaTime,
           recvDeltaTime);
  session::PMediaProxyRealRtt2 report;
  report.sid = sid();
  report.uid = uid();
  report.deltaTime = deltaTime;
  report.recvDeltaTime = recvDeltaTime;
  sendOn(*entry, report);
}

// Goes by role alone and includes links that are not ready; isSingleWithSlave and isDoubleMain
// test readiness separately through countReady.
uint32_t MultiMediaUdpChannel::countMainLinks() const {
  uint32_t n = 0;
  for (const auto& [id, entry] : links()) {
    n += entry->isMain() ? 1 : 0;
  }
  return n;
}

bool MultiMediaUdpChannel::anyMainReady() const {
  for (const auto& [id, entry] : links()) {
    if (entry->isReady() && entry->isMain()) {
      return true;
    }
  }
  return false;
}

uint32_t MultiMediaUdpChannel::minMainRtt() const {
  // Starting from the largest value lets the first ready link win, and it is also the answer when
  // there is none. Averages of 80 and 120 give 80.
  uint32_t best = kNoRtt;
  for (const auto& [id, entry] : links()) {
    if (entry->isReady() && entry->isMain()) {
      best = std::min(best, entry->averageRtt());
    }
  }
  return best;
}

uint32_t MultiMediaUdpChannel::minRecentMainRtt() const {
  uint32_t best = kNoRtt;
  for (const auto& [id, entry] : links()) {
    if (entry->isReady() && entry->isMain()) {
      best = std::min(best, entry->lastRtt());
    }
  }
  return best;
}

// The first failure stores a count of 0 and each later one adds 1, so the count is also the index
// of the waiting step. A first failure at tick 100 is due at tick 160, about a minute later.
// Unknown ids are ignored.
void MultiMediaUdpChannel::noteFailure(int32_t id, uint32_t nowTick) {
  if (find(id) == nullptr) {
    return;
  }
  auto it = retries_.find(id);
  if (it == retries_.end()) {
    retries_[id] = RetryRecord{0, nowTick + kRetryStepTicks[0]};
    return;
  }
  RetryRecord& record = it->second;
  record.failures += 1;
  // From a count of 5 on, the last step at index 4 is used, which keeps the index inside the
  // five-element table.
  record.dueTick = record.failures >= kRetryFailureCap
                       ? nowTick + kRetryStepTicks[kRetryFailureCap - 1]
                       : nowTick + kRetryStepTicks[record.failures];
}

// True during exactly one tick, so the owner has to ask on every tick; a skipped one loses the
// retry until another failure is noted. Comparing for equality also works when the tick counter
// wraps.
bool MultiMediaUdpChannel::isRetryDue(int32_t id, uint32_t nowTick) const {
  auto it = retries_.find(id);
  return it != retries_.end() && it->second.dueTick == nowTick;
}

// An id of -1 forgets the records of all links.
void MultiMediaUdpChannel::clearRetry(int32_t id) {
  if (id == -1) {
    retries_.clear();
  } else {
    retries_.erase(id);
  }
}

void MultiMediaUdpChannel::sendKeepAlive(int32_t id) {
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  if (entry->isMain()) {
    WriteLog(kLogInfo, "main media proxy udp ping, sid %u", sid());
    session::PMediaProxyPing ping;
    ping.uid = uid();
    ping.sid = sid();
    ping.sendTime = os::timeGetTime();
    ping.loginValue = loginValue();
    sendOn(*entry, ping);
  } else {
    WriteLog(kLogInfo, "slave media proxy udp check, sid %u", sid());
    session::PMediaProxyCheck check;
    check.uid = uid();
    check.sid = sid();
    check.sendTime = os::timeGetTime();
    check.loginValue = loginValue();
    sendOn(*entry, check);
  }
}

// Reports every link whatever its role. UDP entries are never removed for their failures, so the
// id stays valid and can be opened again.
void MultiMediaUdpChannel::onLinkClosed(int32_t id) {
  WriteLog(kLogInfo, "media udp proxy channel closed");
  if (owner() != nullptr) {
    owner()->onMediaUdpClosed(id);
  }
}

}  // namespace protocol::channel
