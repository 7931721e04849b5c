// The host's event sink of one joined channel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/event_log.h"
#include "protocol/isession_event.h"

namespace sessionhost {

// What the host does with a sink call, later, in a loop turn of its own.
struct SinkNotice {
  std::string call;  // the operation's name
  protocol::session::ISession* session = nullptr;
  int32_t code = 0;   // onState code, onError kind
  bool ends = false;  // the module gives the channel up after this
};

class SessionSink : public protocol::session::ISessionEvent {
 public:
  // `later` must defer the notice to a later loop turn.
  SessionSink(std::string sidText, EventLog& log, std::function<void(SinkNotice)> later)
      : sidText_(std::move(sidText)), log_(log), later_(std::move(later)) {}
  virtual ~SessionSink() = default;

  void onLoggedIn(protocol::session::ISession* session) override;
  void onNotify(protocol::session::ISession* session) override;
  void onState(int32_t code, protocol::session::ISession* session) override;
  void onError(int32_t kind, protocol::session::ISession* session, uint32_t value) override;
  void onNameRefused(protocol::session::ISession* session, uint32_t asid, uint32_t sid,
                     const std::u16string& text) override;
  void onGaveUp(bool flag, protocol::session::ISession* session) override;
  void onProxyAddrReceived(protocol::session::ISession* session) override;

  const std::string& sidText() const { return sidText_; }

  // The readable meaning of an onState code.
  static std::string stateText(int32_t code);
  // Whether the module gives the channel up after this onState code.
  static bool stateEnds(int32_t code);

 private:
  void emit(const char* call, protocol::session::ISession* session, std::optional<int64_t> code,
            bool ends, const std::string& what, JsonObject fields);

  std::string sidText_;
  EventLog& log_;
  std::function<void(SinkNotice)> later_;
};

}  // namespace sessionhost
