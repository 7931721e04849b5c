#pragma once

// A scripted stand-in for the network library. While an instance lives, the
// free functions of sockhub/sockhub.h (ConnCreate, ConnConnect, ConnSend,
// ConnClose, UnregEvHandler, LastSocketError) go to it instead of the real
// library; PacketAlloc and PacketRelease stay the real ones, so the live-packet
// counter of sockhub_observe.h covers packets made here too.
//
// It records every call, never does I/O and never delivers an event by itself:
// the test delivers connected, data, activity, closed and error events
// synchronously on its own thread, standing in for the network thread. It keeps
// the library's rules: nothing is delivered before ConnConnect, after ConnClose,
// after a final event (closed or error), or to an unregistered handler.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sockhub/sockhub.h"
#include "sockhub/sockhub_backend.h"
#include "sockhub/sockhub_observe.h"

namespace test {

class FakeSockhub final : public core::Sockhub::Backend {
 public:
  enum class Call { kCreate, kConnect, kSend, kClose, kUnregister };

  struct CallRecord {
    Call call;
    int32_t connId;  // the id given, or for kCreate the id returned
    int32_t result;
    std::string bytes;                                // kSend: the bytes
    core::Sockhub::IEventHandler* handler = nullptr;  // kCreate, kUnregister
  };

  struct Conn {
    core::Sockhub::inspect::ConnSnapshot attr;  // attr.connId is the id
    bool connectCalled = false;
    bool closeCalled = false;
    bool finished = false;  // a closed or error event was delivered
    bool muted = false;     // its handler was unregistered
    std::vector<std::string> sent;
  };

  FakeSockhub();   // installs itself
  ~FakeSockhub();  // puts back the backend it replaced
  FakeSockhub(const FakeSockhub&) = delete;
  FakeSockhub& operator=(const FakeSockhub&) = delete;

  // --- scripting ---
  void failNextCreates(int count = 1);   // ConnCreate returns -1
  void failNextConnects(int count = 1);  // ConnConnect returns -1
  void setSendsFail(bool fail);          // ConnSend returns -1 and records nothing as sent
  void setNextId(int32_t connId);        // the next ids count on from here (duplicates allowed)
  void setLastSocketError(int32_t error);

  // --- events; false when the event was not delivered (packet released) ---
  bool deliverConnected(int32_t connId);
  bool deliverData(int32_t connId, std::string_view bytes);
  bool deliverActivity(int32_t connId);
  bool deliverClosed(int32_t connId);
  bool deliverError(int32_t connId);
  // Any type; withPacket gives the event a packet holding bytes.
  bool deliver(int32_t connId, int32_t type, std::string_view bytes, bool withPacket);

  // --- inspection; a duplicate id means its latest connection ---
  std::vector<CallRecord> calls() const;
  void clearCalls();
  size_t count(Call call) const;
  std::vector<Conn> connections() const;  // in creation order
  bool has(int32_t connId) const;
  Conn conn(int32_t connId) const;  // an empty Conn when unknown
  int32_t lastId() const;           // id of the latest ConnCreate that succeeded, else -1
  std::vector<std::string> sentOn(int32_t connId) const;
  size_t openCount() const;  // created, not closed and not finished

  // --- Backend ---
  int32_t connCreate(const core::Sockhub::ConnAttr* attr) override;
  int32_t connConnect(int32_t connId) override;
  int32_t connSend(int32_t connId, const core::Sockhub::Packet* packet) override;
  int32_t connClose(int32_t connId) override;
  void unregEvHandler(core::Sockhub::IEventHandler* handler) override;
  int32_t lastSocketError() override;

 private:
  Conn* findLocked(int32_t connId);
  const Conn* findLocked(int32_t connId) const;

  core::Sockhub::Backend* previous_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Conn> conns_;  // guarded by mu_
  std::vector<CallRecord> calls_;
  int32_t nextId_ = 1;
  int32_t lastId_ = -1;
  int failCreates_ = 0;
  int failConnects_ = 0;
  bool sendsFail_ = false;
  int32_t lastError_ = 0;
};

}  // namespace test
