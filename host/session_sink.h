// The host's event sink of one joined channel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/event_log.h"
#include "protocol/isession_event.h"

namespace sessionhost {

// What the host does with a sink call, later, in a loop turn of its own.
struct SinkNotice {
  std::string call;  // the operation's name
  protocol::session::ISession* session = nullptr;
  int32_t code = 0;  // onState code, onError kind
};

// The lbs step of one channel as the host saw it on its login connection.
struct LbsProgress {
  uint32_t unanswered = 0;             // requests sent since the last answer the module took
  std::optional<uint16_t> failedCode;  // resCode of the last failed answer since then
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
  // Why the channel ends should the module give it up now: what the last call that told of a
  // failure said, empty before one. The module announces that it gives a channel up with
  // ServiceMsg_InstanceManage, not with a sink call: after some failures (an access refusal)
  // it keeps the session, and some ends (a displaced session) have no sink call at all.
  const std::string& endReason() const { return endReason_; }
  // Where a network failure's line learns how the channel's lbs step went.
  void setLbsProgress(std::function<LbsProgress()> progress) { lbsProgress_ = std::move(progress); }

  // The readable meaning of an onState code.
  static std::string stateText(int32_t code);
  // Whether the module gives the channel up after this onState code.
  static bool stateEnds(int32_t code);
  // The line of onError kind 3: a lbs step without an answer, else the socket error.
  static std::string networkFailureText(const LbsProgress& lbs, uint32_t socketError);

 private:
  void emit(const char* call, protocol::session::ISession* session, std::optional<int64_t> code,
            const std::string& what, std::string endReason, JsonObject fields);

  std::string sidText_;
  EventLog& log_;
  std::function<void(SinkNotice)> later_;
  std::function<LbsProgress()> lbsProgress_;
  // Before the first login a notice can only be a failed login answer.
  bool loggedIn_ = false;
  std::string endReason_;
};

}  // namespace sessionhost
