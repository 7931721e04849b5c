// What the channel does when its media links answer, fail, are added or removed, and how it
// swaps the main and the check proxy. M and C are the media TCP handler's main and check link
// ids; the UDP links of the same ids belong to the same proxies.
#include "frame/log.h"
#include "frame/scoped_lock.h"
#include "session/packets/proxy_packets.h"
#include "transport/link_packets.h"
#include "transport/session_channel.h"
#include "wire/packet.h"

namespace protocol::channel {

namespace {

// The decision codes handed to the proxy selection when a switch it asked for completed.
constexpr uint32_t kDecisionSlaveReady = 1;
constexpr uint32_t kDecisionMainSwitched = 2;
constexpr uint32_t kDecisionDoubleReached = 5;

}  // namespace

// --- answers, routed by the link they came on ---

void SessionChannel::onLoginMediaProxyRes(IConnectionBase* link) {
  ScopedLock lock(lock_);
  const int32_t tcpId = mediaTcp_->findLinkId(link);
  const int32_t udpId = mediaUdp_->findLinkId(link);
  if (tcpId != -1 && tcpId == mediaTcp_->getMainLinkId()) {
    onMediaTcpConnected(tcpId);
  } else if (udpId != -1 && mediaUdp_->isMainLink(udpId)) {
    onMediaUdpConnected(udpId);
  }
}

void SessionChannel::onMediaProxyCheckRes(uint32_t rtt, IConnectionBase* link) {
  ScopedLock lock(lock_);
  const int32_t tcpId = mediaTcp_->findLinkId(link);
  const int32_t udpId = mediaUdp_->findLinkId(link);
  if (tcpId != -1 && tcpId == mediaTcp_->getSlaveLinkId()) {
    onTcpCheckConnected(tcpId, rtt);
  } else if (udpId != -1 && !mediaUdp_->isMainLink(udpId)) {
    onUdpCheckConnected(udpId, rtt);
  }
}

void SessionChannel::onMediaProxyPingRes(uint32_t rtt, IConnectionBase* link) {
  ScopedLock lock(lock_);
  onMediaPingAnswer(rtt, link, false, 0);
}

void SessionChannel::onMediaProxyPingRes2(uint32_t rtt, uint32_t recvDelta, IConnectionBase* link) {
  ScopedLock lock(lock_);
  onMediaPingAnswer(rtt, link, true, recvDelta);
}

// Under lock_. A UDP answer is reported back to its proxy and lets the peer probes run again.
void SessionChannel::onMediaPingAnswer(uint32_t rtt, IConnectionBase* link, bool withReceiveRtt,
                                       uint32_t receiveRtt) {
  const int32_t udpId = mediaUdp_->findLinkId(link);
  if (udpId != -1) {
    WriteLog(kLogInfo, "recv response for media udp proxy ping, sid %u", sid_);
    mediaUdp_->addRttSample(udpId, rtt);
    if (withReceiveRtt) {
      mediaUdp_->sendRealRtt2(udpId, rtt, receiveRtt);
    } else {
      mediaUdp_->sendRealRtt(udpId, rtt);
    }
    p2pPingPending_ = true;
    return;
  }
  const int32_t tcpId = mediaTcp_->findLinkId(link);
  if (tcpId != -1) {
    WriteLog(kLogInfo, "recv response for media tcp proxy ping, sid %u", sid_);
    mediaTcp_->addRttSample(tcpId, rtt);
  }
}

// Under lock_. The main proxy's TCP login was answered.
void SessionChannel::onMediaTcpConnected(int32_t id) {
  mediaProxyName_ = mediaTcp_->getLinkName(id);
  mediaProxyPort_ = mediaTcp_->getLinkPort(id);
  tcpOpenCount_ = 0;
  tcpMainLinkId_ = id;
  if (mediaTcp_->isLinkReady(id)) {
    if (!mediaTcp_->isMainPending()) {
      WriteLog(kLogReport, "media tcp has login");
      return;
    }
    WriteLog(kLogInfo, "media tcp switched");
    mediaTcp_->onMainReady(id);
    if (!mediaUdp_->isLinkReady(id)) {
      mediaUdp_->closeLink(id);
      openMediaUdpChannel();
    }
  } else {
    WriteLog(kLogInfo, "media tcp connected");
    mediaTcp_->setReady(id);
    if (!mediaUdp_->isLinkActive(id)) {
      openMediaUdpChannel();
    }
  }
  if (!mediaTcp_->isLinkActive(mediaTcp_->getSlaveLinkId())) {
    openMediaTcpCheck();
  }
}

// Under lock_. The check proxy's TCP check was answered.
void SessionChannel::onTcpCheckConnected(int32_t id, uint32_t rtt) {
  if (mediaTcp_->isLinkReady(id)) {
    if (!mediaTcp_->isCheckPending()) {
      WriteLog(kLogInfo, "recv response for media tcp proxy check, sid %u", sid_);
      mediaTcp_->addRttSample(id, rtt);
      return;
    }
    WriteLog(kLogInfo, "tcp check switched");
    mediaTcp_->onCheckReady(id);
    if (mediaUdp_->isLinkReady(id)) {
      return;
    }
    mediaUdp_->closeLink(id);
    openMediaUdpCheck();
    return;
  }
  WriteLog(kLogInfo, "tcp check connected");
  mediaTcp_->setReady(id);
  if (!mediaUdp_->isLinkActive(id)) {
    openMediaUdpCheck();
  }
}

// Under lock_. A main UDP login was answered.
void SessionChannel::onMediaUdpConnected(int32_t id) {
  udpOpenCount_ = 0;
  udpMedia_ = true;
  udpMainLinkId_ = id;
  emptyLossWindow();
  mediaUdp_->clearRetry(id);
  if (!mediaUdp_->isLinkReady(id)) {
    WriteLog(kLogInfo, "media udp connected");
    forgetLinkLoss(id);
    mediaUdp_->setReady(id);
  } else if (mediaUdp_->isMainPending()) {
    WriteLog(kLogInfo, "media udp switched");
    eraseLossRecord(id);
    mediaUdp_->onMainLoggedIn(id);
    if (id == pendingTargetLinkId_) {
      applyProxyDecision(mediaUdp_->isDoubleMain() ? kDecisionDoubleReached
                                                   : kDecisionMainSwitched);
    }
  } else {
    WriteLog(kLogInfo, "media udp has logined");
  }
  mediaProxyName_ = mediaUdp_->getLinkName(id);
  mediaProxyPort_ = mediaUdp_->getLinkPort(id);
  if (mediaUdp_->isDoubleMain()) {
    addStatRecord(kStatDoubleMediaLogin);
  }
}

// Under lock_. A UDP slave answered its check.
void SessionChannel::onUdpCheckConnected(int32_t id, uint32_t rtt) {
  mediaUdp_->clearRetry(id);
  if (!mediaUdp_->isLinkReady(id)) {
    WriteLog(kLogInfo, "udp check connected");
    forgetLinkLoss(id);
    mediaUdp_->setReady(id);
    if (id == pendingTargetLinkId_) {
      applyProxyDecision(kDecisionSlaveReady);
    }
  } else if (mediaUdp_->isSlavePending()) {
    WriteLog(kLogInfo, "udp check switched");
    forgetLinkLoss(id);
    mediaUdp_->onSlaveLoggedIn(id);
  } else {
    WriteLog(kLogInfo, "recv response for media udp proxy check, sid %u", sid_);
    mediaUdp_->addRttSample(id, rtt);
  }
}

// --- link events of the media handlers (under lock_: they come from link events and calls
// that hold it) ---

void SessionChannel::onMediaTcpAdded(int32_t /*linkId*/) {
  ScopedLock lock(lock_);
  const int32_t mainId = mediaTcp_->getMainLinkId();
  if (!mediaTcp_->isLinkActive(mainId)) {
    openMediaTcpChannel();
  } else if (mediaTcp_->isLinkReady(mainId)) {
    openMediaTcpCheck();
  }
}

void SessionChannel::onMediaTcpReconnect() {
  loginMediaProxy();
}

void SessionChannel::onMediaProxyRemoved(int32_t linkId) {
  ScopedLock lock(lock_);
  if (const auto* udp = mediaUdp_->find(linkId)) {
    const ProxyAddress address = udp->address;
    mediaUdp_->removeAddress(address);
  }
}

bool SessionChannel::onMainMediaTcpClosed(int32_t mainId, int32_t checkId) {
  ScopedLock lock(lock_);
  emptyLossWindow();
  forgetLinkLoss(mainId);
  mediaUdp_->clearRetry(mainId);
  mediaUdp_->closeLink(mainId);
  mediaTcp_->clearMainPending();
  mediaUdp_->stopMainLogin(mainId);
  if (mediaTcp_->isLinkReady(checkId)) {
    // The check proxy takes over; no new link is opened.
    mediaTcp_->clearCheckPending();
    mediaTcp_->loginLink(checkId);
    if (mediaUdp_->isLinkReady(checkId)) {
      mediaUdp_->stopSlaveLogin(checkId);
      mediaUdp_->loginAsMain(checkId);
    }
  } else {
    openMediaTcpChannel();
  }
  return keepUdpMediaFlag();
}

bool SessionChannel::onSlaveMediaTcpClosed(int32_t checkId) {
  ScopedLock lock(lock_);
  forgetLinkLoss(checkId);
  mediaUdp_->clearRetry(checkId);
  mediaUdp_->closeLink(checkId);
  mediaTcp_->clearCheckPending();
  mediaUdp_->stopSlaveLogin(checkId);
  openMediaTcpCheck();
  return keepUdpMediaFlag();
}

bool SessionChannel::onMediaUdpClosed(int32_t linkId) {
  ScopedLock lock(lock_);
  forgetLinkLoss(linkId);
  const int32_t mainId = mediaTcp_->getMainLinkId();
  const int32_t checkId = mediaTcp_->getSlaveLinkId();
  if (linkId == mainId) {
    emptyLossWindow();
    mediaUdp_->stopMainLogin(mainId);
    if (mediaTcp_->isLinkReady(checkId) && mediaUdp_->isLinkReady(checkId)) {
      switchChannel(mainId, checkId);
    } else {
      // Voice falls back to TCP; the tick opens the UDP link again when its retry is due.
      sendLeaveMediaUdp(false);
      mediaUdp_->noteFailure(mainId, tickCount_);
    }
  } else if (linkId == checkId) {
    mediaUdp_->stopSlaveLogin(checkId);
    mediaUdp_->noteFailure(checkId, tickCount_);
  }
  return keepUdpMediaFlag();
}

// Under lock_. Voice stays on UDP while some ready UDP link is main.
bool SessionChannel::keepUdpMediaFlag() {
  const bool anyMain = mediaUdp_->anyMainReady();
  if (!anyMain) {
    udpMedia_ = false;
  }
  return anyMain;
}

// Under lock_. Makes b the main proxy and a the check proxy. Both leaves go out on the old main
// link even when b cannot take over.
void SessionChannel::switchChannel(int32_t a, int32_t b) {
  WriteLog(kLogInfo, "switch channel");
  mediaTcp_->clearMainPending();
  mediaTcp_->clearCheckPending();
  mediaUdp_->stopMainLogin(a);
  mediaUdp_->stopSlaveLogin(b);
  session::PLeaveMediaProxy leave;
  leave.uid = uid_;
  leave.sid = sid_;
  leave.value = signalLoginValue_;
  if (auto packet = core::makeOutPacket(session::PLeaveMediaProxy::uri, leave)) {
    mediaTcp_->sendOnMain(packet.get());
  }
  sendLeaveMediaUdp(false);
  if (!mediaTcp_->isLinkReady(b)) {
    return;
  }
  mediaTcp_->loginLink(b);
  if (mediaUdp_->isLinkReady(b)) {
    mediaUdp_->loginAsMain(b);
  }
  if (mediaTcp_->isLinkReady(a)) {
    mediaTcp_->checkLink(a);
    if (mediaUdp_->isLinkReady(a)) {
      mediaUdp_->loginAsSlave(a);
    }
  }
}

// --- the tick's checks (under lock_) ---

// A failed UDP link is opened again when its retry falls due (60 ticks after its failure).
void SessionChannel::checkUdpLinks() {
  const int32_t mainId = mediaTcp_->getMainLinkId();
  if (mediaUdp_->isLinkReady(mainId)) {
    mediaUdp_->clearRetry(mainId);
  } else if (mediaUdp_->isRetryDue(mainId, tickCount_)) {
    WriteLog(kLogInfo, "reconnect main media udp channel");
    openMediaUdpChannel();
  }
  const int32_t checkId = mediaTcp_->getSlaveLinkId();
  if (mediaUdp_->isLinkReady(checkId)) {
    mediaUdp_->clearRetry(checkId);
  } else if (mediaUdp_->isRetryDue(checkId, tickCount_)) {
    WriteLog(kLogInfo, "reconnect slave media udp channel");
    openMediaUdpCheck();
  }
}

// While the servers force double media, a ready UDP slave is logged in as a second main link.
void SessionChannel::checkForceDouble() {
  if (mediaStyle_ != kMediaStyleForceDouble || mediaUdp_->isMainPending() ||
      mediaUdp_->isSlavePending()) {
    return;
  }
  if (mediaUdp_->isSingleWithSlave()) {
    WriteLog(kLogInfo, "force to double voice");
    mediaUdp_->loginAsMain(mediaTcp_->getSlaveLinkId());
  }
}

}  // namespace protocol::channel
