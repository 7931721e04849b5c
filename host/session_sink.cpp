#include "host/session_sink.h"

#include "platform/os/text.h"

namespace sessionhost {

namespace {

// onError kinds.
constexpr int32_t kErrorNetwork = 3;
constexpr int32_t kErrorKicked = 6;
constexpr int32_t kErrorAccessDenied = 13;

}  // namespace

std::string SessionSink::stateText(int32_t code) {
  switch (code) {
    case 0:
      return "joining";
    case 5:
      return "the login server reported an error";
    case 7:
      return "refused";
    case 8:
      return "refused (kind 1)";
    case 9:
      return "refused (kind 2)";
    case 12:
      return "frozen";
    case 15:
      return "frozen (non-zero value)";
    case 14:
      return "channel not found";
    case 16:
      return "locked";
    case 17:
      return "locked (non-zero value)";
    default:
      return "state " + std::to_string(code);
  }
}

bool SessionSink::stateEnds(int32_t code) {
  switch (code) {
    case 5:
    case 7:
    case 8:
    case 9:
    case 12:
    case 14:
    case 15:
    case 16:
    case 17:
      return true;
    default:
      return false;
  }
}

void SessionSink::emit(const char* call, protocol::session::ISession* session,
                       std::optional<int64_t> code, bool ends, const std::string& what,
                       JsonObject fields) {
  JsonObject all;
  all.add("channel", sidText_);
  std::string rest = fields.str();
  if (rest.size() > 2)
    all.addRaw("args", rest);
  log_.record(call, code, "channel " + sidText_ + ": " + what, all);
  SinkNotice n;
  n.call = call;
  n.session = session;
  n.code = code ? static_cast<int32_t>(*code) : 0;
  n.ends = ends;
  if (later_)
    later_(std::move(n));
}

void SessionSink::onLoggedIn(protocol::session::ISession* session) {
  emit("onLoggedIn", session, std::nullopt, false, "logged in", JsonObject());
}

void SessionSink::onNotify(protocol::session::ISession* session) {
  emit("onNotify", session, std::nullopt, false,
       "notice (a failed login, or the channel information was applied)", JsonObject());
}

void SessionSink::onState(int32_t code, protocol::session::ISession* session) {
  emit("onState", session, code, stateEnds(code), stateText(code), JsonObject());
}

void SessionSink::onError(int32_t kind, protocol::session::ISession* session, uint32_t value) {
  std::string what;
  switch (kind) {
    case kErrorNetwork:
      what = "network failure (socket error " + std::to_string(value) + ")";
      break;
    case kErrorKicked:
      what = "kicked off";
      break;
    case kErrorAccessDenied:
      what = "access denied (" + std::to_string(value) + ")";
      break;
    default:
      what = "error " + std::to_string(kind) + " (" + std::to_string(value) + ")";
      break;
  }
  emit("onError", session, kind, true, what, JsonObject().add("value", value));
}

void SessionSink::onNameRefused(protocol::session::ISession* session, uint32_t asid, uint32_t sid,
                                const std::u16string& text) {
  emit("onNameRefused", session, std::nullopt, true,
       "refused by name: " + JsonObject::quote(os::wideToUtf8(text)),
       JsonObject().add("asid", asid).add("sid", sid).add("text", text));
}

void SessionSink::onGaveUp(bool flag, protocol::session::ISession* session) {
  emit("onGaveUp", session, std::nullopt, true,
       flag ? "gave up reconnecting (never logged in)" : "gave up reconnecting",
       JsonObject().add("neverLoggedIn", flag));
}

void SessionSink::onProxyAddrReceived(protocol::session::ISession* session) {
  emit("onProxyAddrReceived", session, std::nullopt, false, "signal proxy addresses received",
       JsonObject());
}

}  // namespace sessionhost
