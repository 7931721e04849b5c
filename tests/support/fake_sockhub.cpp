/*
 * Plays the network library in memory: create, connect, send and close calls move a connection
 * record through its states and are logged with their results, failed ones included. A test
 * scripts refusals beforehand and drives events in through deliver, which the named deliver
 * methods share. Whether a call or event is accepted depends on the flags that earlier calls and
 * events left in the record. One mutex guards the records, the log and the script, and it is
 * released before a handler runs.
 */
#include "tests/support/fake_sockhub.h"

#include <cstring>

namespace test {

namespace sh = core::Sockhub;

FakeSockhub::FakeSockhub() {
  // Keeps the backend that was active, so instances can nest; they must then be destroyed in
  // reverse order, or the wrong backend ends up installed.
  previous_ = sh::SetBackend(this);
}

FakeSockhub::~FakeSockhub() {
  sh::SetBackend(previous_);
}

void FakeSockhub::failNextCreates(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces the remaining count and does not add to it: 2 and then 1 leaves one refusal.
  failCreates_ = count;
}

void FakeSockhub::failNextConnects(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  failConnects_ = count;
}

void FakeSockhub::setSendsFail(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  sendsFail_ = fail;
}

void FakeSockhub::setNextId(int32_t connId) {
  std::lock_guard<std::mutex> lock(mu_);
  nextId_ = connId;
}

void FakeSockhub::setLastSocketError(int32_t error) {
  std::lock_guard<std::mutex> lock(mu_);
  lastError_ = error;
}

FakeSockhub::Conn* FakeSockhub::findLocked(int32_t connId) {
  // Searches from the newest, so with two connections of id 5 the later one is found. The caller
  // must hold mu_, and the pointer is good until conns_ grows.
  for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
    if (it->attr.connId == connId) {
      return &*it;
    }
  }
  return nullptr;
}

const FakeSockhub::Conn* FakeSockhub::findLocked(int32_t connId) const {
  return const_cast<FakeSockhub*>(this)->findLocked(connId);
}

int32_t FakeSockhub::connCreate(const sh::ConnAttr* attr) {
  std::lock_guard<std::mutex> lock(mu_);
  int32_t result = -1;
  // A scripted refusal is used up before attr is looked at, and it takes no id: with failCreates_
  // 1 and nextId_ 1, the first call returns -1 and the next valid one returns 1.
  if (failCreates_ > 0) {
    --failCreates_;
  } else if (attr != nullptr && attr->handler != nullptr &&
             (attr->type == sh::kConnTcp || attr->type == sh::kConnUdp)) {
    result = nextId_++;
    Conn conn;
    conn.attr.connId = result;
    conn.attr.type = attr->type;
    conn.attr.ip = attr->ip;
    conn.attr.port = attr->port;
    conn.attr.handler = attr->handler;
    for (void* record : attr->options) {
      if (record == nullptr) {
        continue;
      }
      sh::inspect::OptionSnapshot option;
      // A record is untyped memory that starts with its kind, which decides how many bytes may be
      // read. One that is neither integer nor proxy is kept with its kind alone.
      std::memcpy(&option.kind, record, sizeof(option.kind));
      if (option.kind == sh::kOptionInteger) {
        std::memcpy(&option.integer, record, sizeof(option.integer));
      } else if (option.kind == sh::kOptionProxy) {
        std::memcpy(&option.proxy, record, sizeof(option.proxy));
        // Ends both texts inside their arrays, so reading them as C strings stops even if the
        // caller filled them completely.
        option.proxy.text1[sh::kProxyTextSize - 1] = '\0';
        option.proxy.text2[sh::kProxyTextSize - 1] = '\0';
      }
      conn.attr.options.push_back(option);
    }
    conns_.push_back(std::move(conn));
    lastId_ = result;
  }
  calls_.push_back({Call::kCreate, result, result, {}, attr != nullptr ? attr->handler : nullptr});
  return result;
}

int32_t FakeSockhub::connConnect(int32_t connId) {
  std::lock_guard<std::mutex> lock(mu_);
  int32_t result = -1;
  Conn* conn = findLocked(connId);
  // Used up even for an unknown id, and connectCalled stays false, so a retry can succeed: with
  // failConnects_ 1, three calls on a fresh connection return -1, 0, -1.
  if (failConnects_ > 0) {
    --failConnects_;
  } else if (conn != nullptr && !conn->connectCalled && !conn->closeCalled) {
    conn->connectCalled = true;
    result = 0;
  }
  calls_.push_back({Call::kConnect, connId, result, {}, nullptr});
  return result;
}

int32_t FakeSockhub::connSend(int32_t connId, const sh::Packet* packet) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string bytes;
  if (packet != nullptr) {
    bytes.assign(packet->data, packet->length);
  }
  int32_t result = -1;
  Conn* conn = findLocked(connId);
  if (!sendsFail_ && packet != nullptr && conn != nullptr && !conn->closeCalled &&
      !conn->finished) {
    // Copied, since the log entry below moves bytes away.
    conn->sent.push_back(bytes);
    result = 0;
  }
  calls_.push_back({Call::kSend, connId, result, std::move(bytes), nullptr});
  return result;
}

int32_t FakeSockhub::connClose(int32_t connId) {
  std::lock_guard<std::mutex> lock(mu_);
  int32_t result = -1;
  Conn* conn = findLocked(connId);
  // A finished connection can still be closed once; a second close returns -1.
  if (conn != nullptr && !conn->closeCalled) {
    conn->closeCalled = true;
    result = 0;
  }
  calls_.push_back({Call::kClose, connId, result, {}, nullptr});
  return result;
}

void FakeSockhub::unregEvHandler(sh::IEventHandler* handler) {
  std::lock_guard<std::mutex> lock(mu_);
  for (Conn& conn : conns_) {
    // Mutes the connections that exist now; one created later with the same handler gets events. A
    // muted connection still takes sends.
    if (conn.attr.handler == handler) {
      conn.muted = true;
    }
  }
  calls_.push_back({Call::kUnregister, -1, 0, {}, handler});
}

int32_t FakeSockhub::lastSocketError() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastError_;
}

bool FakeSockhub::deliver(int32_t connId, int32_t type, std::string_view bytes, bool withPacket) {
  sh::Packet* packet = nullptr;
  if (withPacket) {
    packet = sh::PacketAlloc(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) {
      std::memcpy(packet->data, bytes.data(), bytes.size());
    }
  }
  sh::IEventHandler* handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Conn* conn = findLocked(connId);
    if (conn != nullptr && conn->connectCalled && !conn->closeCalled && !conn->finished &&
        !conn->muted) {
      handler = conn->attr.handler;
      if (type == sh::kEventClosed || type == sh::kEventError) {
        // Set before the handler runs, so a send or further event from inside it is refused.
        conn->finished = true;
      }
    }
  }
  if (handler == nullptr) {
    // Without a receiver the packet ends here; after a delivery it is left to the handler.
    sh::PacketRelease(packet);
    return false;
  }
  sh::CNetEvent ev{};
  ev.connId = connId;
  ev.type = type;
  ev.packet = packet;
  // Called without mu_, because the handler may call back into connSend or connClose, which lock
  // it.
  handler->OnEvent(ev);
  return true;
}

bool FakeSockhub::deliverConnected(int32_t connId) {
  return deliver(connId, sh::kEventConnected, {}, false);
}

bool FakeSockhub::deliverData(int32_t connId, std::string_view bytes) {
  // Empty bytes still give the event a packet, of length 0.
  return deliver(connId, sh::kEventData, bytes, true);
}

bool FakeSockhub::deliverActivity(int32_t connId) {
  return deliver(connId, sh::kEventActivity, {}, false);
}

bool FakeSockhub::deliverClosed(int32_t connId) {
  return deliver(connId, sh::kEventClosed, {}, false);
}

bool FakeSockhub::deliverError(int32_t connId) {
  return deliver(connId, sh::kEventError, {}, false);
}

std::vector<FakeSockhub::CallRecord> FakeSockhub::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void FakeSockhub::clearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

size_t FakeSockhub::count(Call call) const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const CallRecord& record : calls_) {
    n += record.call == call ? 1 : 0;
  }
  return n;
}

std::vector<FakeSockhub::Conn> FakeSockhub::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_;
}

bool FakeSockhub::has(int32_t connId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return findLocked(connId) != nullptr;
}

FakeSockhub::Conn FakeSockhub::conn(int32_t connId) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Conn* conn = findLocked(connId);
  return conn != nullptr ? *conn : Conn{};
}

int32_t FakeSockhub::lastId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastId_;
}

std::vector<std::string> FakeSockhub::sentOn(int32_t connId) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Conn* conn = findLocked(connId);
  return conn != nullptr ? conn->sent : std::vector<std::string>{};
}

size_t FakeSockhub::openCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const Conn& conn : conns_) {
    // Counts a connection from its creation, before connConnect, and includes muted ones.
    n += (!conn.closeCalled && !conn.finished) ? 1 : 0;
  }
  return n;
}

}  // namespace test
