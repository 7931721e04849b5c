/*
 * Gives two of a channel's TCP proxy links the roles of main and check, sends their packets and
 * passes their closures on to the owner. The base class numbers, opens and closes the links; this
 * class adds only two role ids and two pending flags, so a role whose link is gone finds no entry
 * and sends nothing. A link is opened, then logged in or checked with its keep-alive stopped, and
 * the matching ready call starts the keep-alive again. Closures, removals and reconnects are
 * sorted by comparing the reported id with the two roles.
 */
#include "transport/media_tcp_channel.h"

#include "frame/log.h"
#include "transport/link_packets.h"
#include "transport/link_send.h"

namespace protocol::channel {

void MultiMediaTcpChannel::setMainOrSlave(int32_t id, bool isMain) {
  // The other role goes to the last other entry in id order, or stays.
  int32_t& mine = isMain ? mainId_ : checkId_;
  int32_t& other = isMain ? checkId_ : mainId_;
  mine = id;
  // There is no break, so a later match overwrites an earlier one: with links 0, 1 and 2, making 0
  // the main link leaves 2 as the check link.
  for (const auto& [otherId, entry] : links()) {
    if (otherId != id) {
      other = otherId;
    }
  }
}

int64_t MultiMediaTcpChannel::openMainLink(int32_t id) {
  int32_t opened = openLink(id);
  if (opened == -1) {
    return -1;
  }
  setMainOrSlave(opened, true);
  const Entry* entry = find(opened);
  return entry == nullptr ? -1 : static_cast<int64_t>(entry->address.ip);
}

bool MultiMediaTcpChannel::openSlaveLink(int32_t id) {
  int32_t opened = openLink(id);
  if (opened == -1) {
    return false;
  }
  setMainOrSlave(opened, false);
  return true;
}

// The role and the pending flag are set even when the id has no entry; only the sending is skipped
// then. The flag stays up until onMainReady, clearMainPending, setLoginValue or a reconnect of the
// main link drops it.
void MultiMediaTcpChannel::loginLink(int32_t id) {
  setMainOrSlave(id, true);
  mainPending_ = true;
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  // No pings go out while the login is unanswered; onMainReady starts them again.
  entry->stopKeepAlive();
  session::PLoginMediaProxy login;
  login.uid = uid();
  login.sid = sid();
  login.cookie = cookie();
  login.loginValue = loginValue();
  sendOn(*entry, login);
}

void MultiMediaTcpChannel::checkLink(int32_t id) {
  setMainOrSlave(id, false);
  checkPending_ = true;
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  entry->stopKeepAlive();
  sendCheckOn(*entry);
}

void MultiMediaTcpChannel::onMainReady(int32_t id) {
  mainPending_ = false;
  if (Entry* entry = find(id)) {
    entry->startKeepAlive(keepAliveInterval());
  }
}

void MultiMediaTcpChannel::onCheckReady(int32_t id) {
  checkPending_ = false;
  if (Entry* entry = find(id)) {
    entry->startKeepAlive(keepAliveInterval());
  }
}

// Forgets both roles before storing the new value, but closes no link. Link ids start at 0, so
// until roles are assigned again no closure matches -1 and the owner hears of none, and the sends
// by role do nothing.
void MultiMediaTcpChannel::setLoginValue(uint32_t value) {
  mainId_ = -1;
  checkId_ = -1;
  mainPending_ = false;
  checkPending_ = false;
  Base::setLoginValue(value);
}

void MultiMediaTcpChannel::sendToMainLink(core::OutPacket* packet) {
  if (Entry* entry = find(mainId_)) {
    entry->send(packet);
  }
}

void MultiMediaTcpChannel::sendToSlaveLink(core::OutPacket* packet) {
  if (Entry* entry = find(checkId_)) {
    entry->send(packet);
  }
}

void MultiMediaTcpChannel::sendOnMain(core::OutPacket* packet) {
  Entry* entry = find(mainId_);
  if (entry != nullptr && entry->isReady()) {
    entry->send(packet);
  }
}

void MultiMediaTcpChannel::sendOnSlave(core::OutPacket* packet) {
  Entry* entry = find(checkId_);
  if (entry != nullptr && entry->isReady()) {
    entry->send(packet);
  }
}

// Here 0 means that there is no ready main link, unlike the UDP channel, whose minimum is kNoRtt
// in that case.
uint32_t MultiMediaTcpChannel::getMainRtt() const {
  const Entry* entry = find(mainId_);
  return entry != nullptr && entry->isReady() ? entry->averageRtt() : 0;
}

int64_t MultiMediaTcpChannel::getMainIp() const {
  const Entry* entry = find(mainId_);
  return entry == nullptr ? -1 : static_cast<int64_t>(entry->address.ip);
}

int64_t MultiMediaTcpChannel::getSlaveIp() const {
  const Entry* entry = find(checkId_);
  return entry == nullptr ? -1 : static_cast<int64_t>(entry->address.ip);
}

void MultiMediaTcpChannel::sendCheckOn(Entry& entry) {
  session::PMediaProxyCheck check;
  check.uid = uid();
  check.sid = sid();
  check.sendTime = os::timeGetTime();
  check.loginValue = loginValue();
  sendOn(entry, check);
}

void MultiMediaTcpChannel::sendPingOn(Entry& entry) {
  session::PMediaProxyPing ping;
  ping.uid = uid();
  ping.sid = sid();
  ping.sendTime = os::timeGetTime();
  ping.loginValue = loginValue();
  sendOn(entry, ping);
}

// Every link other than the main one gets a check, whether or not it holds the check role.
void MultiMediaTcpChannel::sendKeepAlive(int32_t id) {
  Entry* entry = find(id);
  if (entry == nullptr) {
    return;
  }
  if (id == mainId_) {
    WriteLog(kLogInfo, "media proxy tcp ping, sid %u", sid());
    sendPingOn(*entry);
  } else {
    WriteLog(kLogInfo, "media proxy tcp check, sid %u", sid());
    sendCheckOn(*entry);
  }
}

void MultiMediaTcpChannel::onLinkAdded(int32_t id) {
  if (owner() != nullptr) {
    owner()->onMediaTcpAdded(id);
  }
}

// The base class has already made the entry idle but keeps it, so it can be opened again. A link
// with neither role closes without a notice.
void MultiMediaTcpChannel::onLinkClosed(int32_t id) {
  const int32_t mainId = mainId_;
  const int32_t checkId = checkId_;
  if (id == mainId) {
    WriteLog(kLogInfo, "main media tcp channel closed");
    if (owner() != nullptr) {
      owner()->onMainMediaTcpClosed(mainId, checkId);
    }
  } else if (id == checkId) {
    WriteLog(kLogInfo, "slave media tcp channel closed");
    if (owner() != nullptr) {
      owner()->onSlaveMediaTcpClosed(checkId);
    }
  }
}

void MultiMediaTcpChannel::onLinkRemoved(int32_t id) {
  // Both ids are copied first, because the first notice to the owner may lead to new roles, and
  // the second must still name the link that was removed.
  const int32_t mainId = mainId_;
  const int32_t checkId = checkId_;
  if (id == mainId) {
    WriteLog(kLogInfo, "main media proxy removed");
    if (owner() != nullptr) {
      // The entry has already left the set, so the owner can use this id only as a label: find no
      // longer returns anything for it.
      owner()->onMediaProxyRemoved(mainId);
      owner()->onMainMediaTcpClosed(mainId, checkId);
    }
  } else if (id == checkId) {
    WriteLog(kLogInfo, "slave media proxy removed");
    if (owner() != nullptr) {
      owner()->onMediaProxyRemoved(checkId);
      owner()->onSlaveMediaTcpClosed(checkId);
    }
  }
}

// The main link's login is left to the owner, which is told that the pending one is void. The
// check link needs no decision from the owner, so its check is sent again right here.
void MultiMediaTcpChannel::onLinkReconnect(int32_t id) {
  if (id == mainId_) {
    WriteLog(kLogInfo, "media tcp channel reconnect");
    mainPending_ = false;
    if (owner() != nullptr) {
      owner()->onMediaTcpReconnect();
    }
  } else if (id == checkId_) {
    WriteLog(kLogInfo, "tcp check channel reconnect");
    checkPending_ = false;
    if (Entry* entry = find(checkId_)) {
      sendCheckOn(*entry);
    }
  }
}

}  // namespace protocol::channel
