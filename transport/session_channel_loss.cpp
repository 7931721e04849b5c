// The channel's loss measurement and double media, the media proxy selection and the ISP
// probes' records: the loss manager's window counts voice per media UDP link, the loss rates
// decide on double media, and the selector's decisions move the media links one step at a time.
#include "frame/log.h"
#include "frame/scoped_lock.h"
#include "session/packets/proxy_packets.h"
#include "transport/link_packets.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/packet.h"

namespace protocol::channel {

// --- loss measurement ---

void SessionChannel::setLossRateParameter(uint32_t doubleParam, uint32_t singleParam) {
  ScopedLock lock(lock_);
  lossRates_.setLossRateParameter(doubleParam, singleParam);
}

void SessionChannel::onVoicePkgNum(IConnectionBase* link, uint32_t count) {
  ScopedLock lock(lock_);
  const int32_t id = mediaUdp_->findLinkId(link);
  if (id != -1) {
    mediaUdp_->sendLossReport(id, count);
  }
}

void SessionChannel::onVoiceFromConn(int32_t connId, uint32_t uid, uint32_t seq) {
  IConnectionBase* link = eventPump_ != nullptr ? eventPump_->findLink(connId) : nullptr;
  if (link != nullptr) {
    onVoiceFromLink(link, uid, seq);
  }
}

void SessionChannel::onVoiceFromLink(IConnectionBase* link, uint32_t uid, uint32_t seq) {
  ScopedLock lock(lock_);
  if (!udpMedia_) {
    return;
  }
  const int32_t id = mediaUdp_->findLinkId(link);
  if (id != -1) {
    lossManager_->onLinkVoice(id, uid, seq);
  }
}

// The host's audio threads: these only post to the loss manager's window.
void SessionChannel::postVoicePlayed(uint32_t a, uint32_t b) {
  lossManager_->postVoicePlayed(a, b);
}
void SessionChannel::postFrameArrived(uint32_t a, uint32_t b) {
  lossManager_->postFrameArrived(a, b);
}
void SessionChannel::postFrameLate(uint32_t a, uint32_t b) {
  lossManager_->postFrameLate(a, b);
}
void SessionChannel::postVoiceLost() {
  lossManager_->postVoiceLost();
}
void SessionChannel::postFrameMissing() {
  lossManager_->postFrameMissing();
}
void SessionChannel::postLossReset() {
  lossManager_->postLossReset();
}

void SessionChannel::trySwitchToDoubleMedia() {
  ScopedLock lock(lock_);
  if (!mediaUdp_->isSingleWithSlave()) {
    return;
  }
  WriteLog(kLogInfo, "try switch to double media");
  mediaUdp_->loginAsMain(mediaTcp_->getSlaveLinkId());
}

// The loss manager's evaluation, on the user-interface thread.
void SessionChannel::onPacketLossReport() {
  ScopedLock lock(lock_);
  lossRates_.onPacketLossReport(*lossManager_);
}

void SessionChannel::eraseLossRecord(int32_t id) {
  lossRates_.eraseRecord(id);
}

void SessionChannel::forgetLinkLoss(int32_t id) {
  eraseLossRecord(id);
  lossManager_->resetLink(id);
}

void SessionChannel::clearLossManager() {
  lossManager_->clearAll();
}

void SessionChannel::emptyLossWindow() {
  lossRates_.emptyLossWindow();
}

// --- the faces the loss decisions and the statistics records read ---

int32_t SessionChannel::mainLinkId() {
  return mediaTcp_->getMainLinkId();
}

int32_t SessionChannel::checkLinkId() {
  return mediaTcp_->getSlaveLinkId();
}

uint32_t SessionChannel::linkAddress(int32_t linkId) {
  const auto* entry = mediaUdp_->find(linkId);
  return entry == nullptr ? 0 : entry->address.ip;
}

bool SessionChannel::isSingleWithSlave() {
  return mediaUdp_->isSingleWithSlave();
}

bool SessionChannel::isDoubleMain() {
  return mediaUdp_->isDoubleMain();
}

void SessionChannel::sendOnSlave(core::OutPacket* packet) {
  mediaTcp_->sendOnSlave(packet);
}

void SessionChannel::switchBackToSingle(int32_t checkId) {
  sendLeaveMediaUdp(true);
  mediaUdp_->loginAsSlave(checkId);
}

const std::vector<uint32_t>* SessionChannel::udpRttHistory(int32_t linkId) {
  return mediaUdp_->getRttHistory(linkId);
}

// --- media proxy selection ---

void SessionChannel::getAllMediaProxyInfo() {
  WriteLog(kLogInfo, "get all media proxy addr info");
  session::PGetAllMediaProxyInfo request;
  {
    ScopedLock lock(lock_);
    request.uid = uid_;
  }
  if (auto packet = core::makeOutPacket(session::PGetAllMediaProxyInfo::uri, request)) {
    sendMsg(packet.get());
  }
}

void SessionChannel::onAllMediaProxyInfo(const std::vector<session::MediaProxyInfo>& list) {
  ScopedLock lock(lock_);
  if (!selector_.isExpired()) {
    return;
  }
  selector_.loadCandidates(list);
  selectMediaProxies(ispProbe_.getRttMap());
}

void SessionChannel::selectMediaProxies(const std::map<uint32_t, uint32_t>& ispRtts) {
  ScopedLock lock(lock_);
  if (!selector_.hasEnoughCandidates() || ispRtts.empty() || !udpMedia_) {
    return;
  }
  pendingTargetLinkId_ = -1;
  selector_.rank(ispRtts);
  if (mediaTcp_->linkCount() == 0) {
    closeMediaChannel();
    setMediaProxyList(selector_.chosenIpInfos());
    return;
  }
  statReports_.beginSelection(selector_.decisionCount(), createdAt_);
  const int32_t mainId = mainLinkId();
  const int32_t checkId = checkLinkId();
  auto tcpLinkIp = [this](int32_t id) {
    const auto* entry = mediaTcp_->find(id);
    return entry == nullptr ? kNoIp : entry->address.ip;
  };
  selector_.decide(tcpLinkIp(mainId), tcpLinkIp(checkId), statReports_.chosenStat());
  applyProxyDecision(0);
}

// Under lock_. Runs the next step of the decision once `done` completed the one before.
void SessionChannel::applyProxyDecision(uint32_t done) {
  const uint32_t step = selector_.popDecision(done);
  switch (step) {
    case kStepReplaceCheck: {
      const session::IpInfo target = selector_.takeCurrent();
      if (target.ip == 0) {
        // The decision found no proxy to bring in: no link changes and the program stops; its
        // remaining steps are counted at the next selection.
        pendingTargetLinkId_ = -1;
        return;
      }
      updateMediaProxyInfo(target, false);
      pendingTargetLinkId_ = checkLinkId();
      break;
    }
    case kStepSwap:
      if (mediaUdp_->isDoubleMain()) {
        const int32_t mainId = mainLinkId();
        const int32_t checkId = checkLinkId();
        pendingTargetLinkId_ = checkId;
        switchChannel(mainId, checkId);
      } else {
        pendingTargetLinkId_ = -1;
      }
      break;
    case kStepEnd:
      pendingTargetLinkId_ = -1;
      break;
    case kStepGoDouble: {
      const int32_t checkId = checkLinkId();
      if (mediaUdp_->isSingleWithSlave()) {
        mediaUdp_->loginAsMain(checkId);
        pendingTargetLinkId_ = checkId;
      } else {
        applyProxyDecision(kStepGoDouble);
      }
      break;
    }
    default:
      break;
  }
}

// --- the records for the statistics servers ---

void SessionChannel::getRttStat(session::PRTTStat& stat) {
  ScopedLock lock(lock_);
  statReports_.getRttStat(stat);
}

void SessionChannel::getMediaChosenStat(session::PMediaChosenStat& stat) {
  ScopedLock lock(lock_);
  statReports_.getMediaChosenStat(stat);
}

}  // namespace protocol::channel
