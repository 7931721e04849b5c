// The media proxies of a joined channel: the lists the servers send, the media styles, the
// opening and login of the media links, and what the session asks about them.
//
// The media TCP and media UDP handlers are filled from the same entries in the same order, so
// one proxy has one link id in both; the TCP handler's main and check ids (M and C) reach the
// UDP links too. Everything that adds a proxy goes through addMediaProxy or the list steps,
// which add to both handlers or to neither, so the ids stay aligned.
#include <algorithm>

#include "frame/log.h"
#include "frame/scoped_lock.h"
#include "platform/os/clock.h"
#include "platform/os/files.h"
#include "session/packets/proxy_packets.h"
#include "transport/link_packets.h"
#include "transport/session_channel.h"
#include "wire/packet.h"

namespace protocol::channel {

namespace {

void logHeldProxy(const session::IpInfo& entry) {
  WriteLog(kLogReport, "media proxy %s: its tcp or udp address is already held, not added",
           ipToString(entry.ip).c_str());
}

}  // namespace

// --- lists ---

void SessionChannel::setMediaProxyList(const std::vector<session::IpInfo>& list) {
  ScopedLock lock(lock_);
  std::vector<ProxyAddress> tcp;
  std::vector<ProxyAddress> udp;
  for (std::size_t i = 0; i < list.size() && i < kMaxMediaProxies; ++i) {
    const ProxyAddress t = tcpAddress(list[i]);
    const ProxyAddress u = udpAddress(list[i]);
    if (std::find(tcp.begin(), tcp.end(), t) != tcp.end() ||
        std::find(udp.begin(), udp.end(), u) != udp.end()) {
      logHeldProxy(list[i]);
      continue;
    }
    tcp.push_back(t);
    udp.push_back(u);
  }
  udpMedia_ = false;
  mediaListFlag_ = false;
  spareMediaProxy_ = session::IpInfo();
  mediaIpHistory_.clear();
  tcpOpenCount_ = 0;
  udpOpenCount_ = 0;
  mediaUdp_->clearRetry(-1);
  mediaTcp_->setLoginValue(signalLoginValue_);
  mediaUdp_->setLoginValue(signalLoginValue_);
  mediaTcp_->setAddresses(tcp);
  mediaUdp_->setAddresses(udp);
  openMediaTcpChannel();
}

// The session hands at most two entries; an empty list changes nothing.
void SessionChannel::onMediaProxyInfo(const std::vector<session::IpInfo>& list) {
  ScopedLock lock(lock_);
  if (list.empty()) {
    return;
  }
  const std::size_t links = mediaTcp_->linkCount();
  if (links == 0) {
    closeMediaChannel();
    setMediaProxyList(list);
    return;
  }
  if (links > kMaxMediaProxies) {
    return;
  }
  if (links == kMaxMediaProxies && list.size() == 1) {
    updateMediaProxyInfo(list[0], true);
    return;
  }
  if (links == kMaxMediaProxies && mediaTcp_->findLinkByAddress(tcpAddress(list[0])) == -1 &&
      mediaTcp_->findLinkByAddress(tcpAddress(list[1])) == -1) {
    closeMediaChannel();
    setMediaProxyList(list);
    return;
  }
  const bool entry0New = updateMediaProxyInfo(list[0], true);
  if (list.size() < 2) {
    return;
  }
  if (entry0New) {
    spareMediaProxy_ = list[1];
  } else {
    updateMediaProxyInfo(list[1], false);
  }
}

// Under lock_. False only when the entry is already the main proxy and keepMain is set.
bool SessionChannel::updateMediaProxyInfo(const session::IpInfo& entry, bool keepMain) {
  WriteLog(kLogInfo, "update Media Proxy Info");
  const int32_t known = mediaTcp_->findLinkByAddress(tcpAddress(entry));
  if (known != -1) {
    return !(keepMain && known == mediaTcp_->getMainLinkId());
  }
  // A new proxy whose UDP address a link already holds would take an id of its own in one
  // handler only: it is refused before anything is dropped.
  if (mediaUdp_->findLinkByAddress(udpAddress(entry)) != -1) {
    logHeldProxy(entry);
    return true;
  }
  if (mediaTcp_->linkCount() == kMaxMediaProxies) {
    const int32_t mainId = mediaTcp_->getMainLinkId();
    int32_t victim = mediaTcp_->getSlaveLinkId();
    if (mediaTcp_->find(victim) == nullptr) {
      for (const auto& [id, link] : mediaTcp_->links()) {
        if (id != mainId) {
          victim = id;
          break;
        }
      }
    }
    if (const auto* victimTcp = mediaTcp_->find(victim)) {
      const ProxyAddress address = victimTcp->address;
      mediaTcp_->clearCheckPending();
      mediaTcp_->closeLink(victim);
      mediaTcp_->removeAddress(address);
      if (const auto* victimUdp = mediaUdp_->find(victim)) {
        const ProxyAddress udp = victimUdp->address;
        mediaUdp_->stopSlaveLogin(victim);
        mediaUdp_->closeLink(victim);
        mediaUdp_->removeAddress(udp);
      } else {
        WriteLog(kLogReport, "no correspond media udp proxy info!");
      }
    }
  }
  addMediaProxy(entry);
  return true;
}

// Under lock_. Adds the proxy to the UDP handler, then to the TCP handler, whose new link then
// opens what is missing (onMediaTcpAdded). A proxy with an address already held by either
// handler is added to neither and logged.
bool SessionChannel::addMediaProxy(const session::IpInfo& entry) {
  const ProxyAddress tcp = tcpAddress(entry);
  const ProxyAddress udp = udpAddress(entry);
  if (mediaTcp_->findLinkByAddress(tcp) != -1 || mediaUdp_->findLinkByAddress(udp) != -1) {
    logHeldProxy(entry);
    return false;
  }
  mediaUdp_->addAddress(udp);
  mediaTcp_->addAddress(tcp);
  return true;
}

void SessionChannel::forceConnectMediaProxy(const std::vector<session::IpInfo>& list) {
  ScopedLock lock(lock_);
  if (list.empty()) {
    return;
  }
  const int32_t first = mediaTcp_->findLinkByAddress(tcpAddress(list[0]));
  bool rebuild = first == -1;
  if (!rebuild && list.size() >= 2) {
    const int32_t second = mediaTcp_->findLinkByAddress(tcpAddress(list[1]));
    rebuild = first != mediaTcp_->getMainLinkId() || second == -1 ||
              second != mediaTcp_->getSlaveLinkId();
  }
  if (rebuild) {
    closeMediaChannel();
    setMediaProxyList(list);
  }
}

void SessionChannel::updateMediaProxy(bool add, const session::IpInfo& proxy) {
  ScopedLock lock(lock_);
  if (add) {
    WriteLog(kLogReport, "please use \"POnGetMediaProxyInfo\" to notify proxy added instead!");
    return;
  }
  // A removed active link is closed and reported (onMainMediaTcpClosed, onSlaveMediaTcpClosed).
  mediaTcp_->removeAddress(tcpAddress(proxy));
  mediaUdp_->removeAddress(udpAddress(proxy));
}

void SessionChannel::closeMediaChannels() {
  ScopedLock lock(lock_);
  mediaTcp_->deleteAllLinks();
  mediaUdp_->deleteAllLinks();
}

void SessionChannel::closeMediaChannel() {
  ScopedLock lock(lock_);
  udpMedia_ = false;
  clearLossManager();
  mediaUdp_->clearRetry(-1);
  mediaTcp_->closeAll();
  mediaUdp_->closeAll();
}

// --- opening ---

void SessionChannel::openMediaTcpChannel() {
  ScopedLock lock(lock_);
  WriteLog(kLogInfo, "open Media Tcp Channel");
  if (++tcpOpenCount_ == kMediaOpenReportCount) {
    tcpOpenCount_ = 0;
    addStatRecord(kStatMediaTcpOpenings);
  }
  const int64_t ip = mediaTcp_->openMainLink(-1);
  if (ip != -1) {
    loginMediaProxy();
    pushHistory(mediaIpHistory_, static_cast<uint32_t>(ip));
  } else if (spareMediaProxy_.ip != 0) {
    tryLocalMediaProxy();
  }
}

// The link holds the login while it connects.
void SessionChannel::loginMediaProxy() {
  ScopedLock lock(lock_);
  session::PLoginMediaProxy login;
  login.uid = uid_;
  login.sid = sid_;
  login.cookie = loginCookie_;
  login.loginValue = signalLoginValue_;
  if (auto packet = core::makeOutPacket(session::PLoginMediaProxy::uri, login)) {
    mediaTcp_->sendToMainLink(packet.get());
  }
}

// Under lock_.
void SessionChannel::openMediaTcpCheck() {
  WriteLog(kLogInfo, "open Media Tcp Check");
  if (!mediaTcp_->openSlaveLink(-1)) {
    tryLocalMediaProxy();
    return;
  }
  session::PMediaProxyCheck check;
  check.uid = uid_;
  check.sid = sid_;
  check.sendTime = os::timeGetTime();
  check.loginValue = signalLoginValue_;
  if (auto packet = core::makeOutPacket(session::PMediaProxyCheck::uri, check)) {
    mediaTcp_->sendToSlaveLink(packet.get());
  }
}

// Under lock_. The spare proxy is tried once.
void SessionChannel::tryLocalMediaProxy() {
  if (spareMediaProxy_.ip == 0) {
    return;
  }
  WriteLog(kLogInfo, "try Local Media Proxy Info");
  const session::IpInfo spare = spareMediaProxy_;
  spareMediaProxy_ = session::IpInfo();
  addMediaProxy(spare);
}

// Under lock_. Looked up at every opening, so that the marker takes effect without a restart.
bool SessionChannel::isMediaForcedToTcp() {
  if (!os::fileExists(os::executableDir() + kForceTcpMarker)) {
    return false;
  }
  WriteLog(kLogInfo, "force to transport media data with tcp channel");
  return true;
}

// Under lock_. Opens the UDP link of TCP link `tcpId`, as main or as slave, once that TCP link
// is ready; false when nothing was opened.
bool SessionChannel::openMediaUdpLink(int32_t tcpId, bool asMain, const char* logLine) {
  if (isMediaForcedToTcp() || !mediaTcp_->isLinkReady(tcpId)) {
    return false;
  }
  WriteLog(kLogInfo, "%s", logLine);
  mediaUdp_->openLink(tcpId, asMain);
  return true;
}

// Under lock_.
void SessionChannel::openMediaUdpChannel() {
  if (openMediaUdpLink(mediaTcp_->getMainLinkId(), true, "open Media Udp Channel") &&
      ++udpOpenCount_ == kMediaOpenReportCount) {
    udpOpenCount_ = 0;
    addStatRecord(kStatMediaUdpOpenings);
  }
}

// Under lock_.
void SessionChannel::openMediaUdpCheck() {
  openMediaUdpLink(mediaTcp_->getSlaveLinkId(), false, "open Media Udp Check");
}

// Under lock_. The UDP leave, on the main link or on the check link, each only when ready.
void SessionChannel::sendLeaveMediaUdp(bool onCheckLink) {
  session::PLeaveMediaProxyUdp leave;
  leave.uid = uid_;
  leave.sid = sid_;
  leave.value = signalLoginValue_;
  if (auto packet = core::makeOutPacket(session::PLeaveMediaProxyUdp::uri, leave)) {
    if (onCheckLink) {
      mediaTcp_->sendOnSlave(packet.get());
    } else {
      mediaTcp_->sendOnMain(packet.get());
    }
  }
}

// --- proxy information ---

void SessionChannel::getMediaProxyInfo() {
  WriteLog(kLogInfo, "get media proxy addr info");
  session::PGetMediaProxyInfo request;
  {
    ScopedLock lock(lock_);
    request.uid = uid_;
  }
  if (auto packet = core::makeOutPacket(session::PGetMediaProxyInfo::uri, request)) {
    sendMsg(packet.get());
  }
}

// --- styles ---

void SessionChannel::setDoubleVoice(bool on) {
  orderMediaStyle(kMediaStyleForceDouble, on);
}

void SessionChannel::setForceSingleVoice(bool on) {
  orderMediaStyle(kMediaStyleForceSingle, on);
}

// An order sets its style; lifting it frees the style only while that style holds.
void SessionChannel::orderMediaStyle(uint32_t style, bool on) {
  ScopedLock lock(lock_);
  if (on) {
    setMediaStyle(style);
  } else if (mediaStyle_ == style) {
    setMediaStyle(kMediaStyleFree);
  }
}

// Force double is applied by the tick (checkForceDouble); force single takes the check proxy's
// UDP link back to slave at once.
void SessionChannel::setMediaStyle(uint32_t style) {
  ScopedLock lock(lock_);
  mediaStyle_ = style;
  if (style == kMediaStyleForceSingle) {
    WriteLog(kLogInfo, "enable force single voice");
    if (mediaUdp_->isDoubleMain() || mediaUdp_->isMainPending()) {
      const int32_t checkId = mediaTcp_->getSlaveLinkId();
      mediaUdp_->stopMainLogin(checkId);
      sendLeaveMediaUdp(true);
      mediaUdp_->loginAsSlave(checkId);
    }
  } else if (style == kMediaStyleForceDouble) {
    WriteLog(kLogInfo, "enable force double voice");
  } else {
    WriteLog(kLogInfo, "enable free media style");
  }
}

// --- queries ---

void SessionChannel::getProxyNames(std::set<std::string>& names) {
  ScopedLock lock(lock_);
  names.clear();
  for (const auto& [id, entry] : mediaTcp_->links()) {
    names.insert(mediaTcp_->getLinkName(id));
  }
  names.erase("Unknown");
}

std::string SessionChannel::getMediaProxyIp() {
  ScopedLock lock(lock_);
  return mediaProxyName_;
}

uint16_t SessionChannel::getMediaProxyPort() {
  ScopedLock lock(lock_);
  return mediaProxyPort_;
}

bool SessionChannel::isUdpMedia() {
  ScopedLock lock(lock_);
  return udpMedia_;
}

bool SessionChannel::isUdpMediaActive() {
  ScopedLock lock(lock_);
  return udpMedia_;
}

uint32_t SessionChannel::getMediaRtt() {
  ScopedLock lock(lock_);
  return udpMedia_ ? mediaUdp_->minMainRtt() : mediaTcp_->getMainRtt();
}

const RttHistory* SessionChannel::getRttHistory() {
  ScopedLock lock(lock_);
  return udpMedia_ ? mediaUdp_->getRttHistory(udpMainLinkId_)
                   : mediaTcp_->getRttHistory(tcpMainLinkId_);
}

void SessionChannel::setAckRttLimit(uint32_t limit, bool enabled) {
  ScopedLock lock(lock_);
  ackRttLimit_ = limit;
  ackRttLimitEnabled_ = enabled;
}

bool SessionChannel::isRttBelowAckLimit() {
  ScopedLock lock(lock_);
  if (!ackRttLimitEnabled_) {
    return false;
  }
  const uint32_t newest = mediaUdp_->minRecentMainRtt();
  return newest != 0 && newest <= ackRttLimit_;
}

void SessionChannel::setDoubleSendResend(bool on) {
  ScopedLock lock(lock_);
  mediaUdp_->setDoubleSendResend(on);
}

void SessionChannel::setVoiceCountV3(bool on) {
  ScopedLock lock(lock_);
  mediaUdp_->setVoiceCountV3(on);
}

}  // namespace protocol::channel
