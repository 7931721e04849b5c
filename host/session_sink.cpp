/*
 * Turns the module's sink calls for one joined channel into log records and deferred notices. Each
 * call works out a readable line and, where it tells of a failure that ends the channel, an end
 * reason; emit then stores that reason, writes the record and hands a SinkNotice to later_. Two
 * members change from call to call: loggedIn_, which decides how onNotify is read, and endReason_,
 * which keeps the last reason given. The lbs progress is asked for only when a network error
 * arrives.
 */
#include "host/session_sink.h"

#include <cstring>

#include "platform/os/text.h"
#include "protocol/isession.h"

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

// Has to stay in step with stateText: each code with a text there, except 0, is listed here.
// onState keeps its text as the end reason only on true, so an unlisted code such as 3 is logged
// as "state 3" and leaves the stored reason alone.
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

std::string SessionSink::networkFailureText(const LbsProgress& lbs, uint32_t socketError) {
  // An lbs request still waiting outranks the socket error. With unanswered 2 and failedCode 500
  // the text is "the login server failed the lbs request with resCode 500 (2 requests sent)",
  // whatever socketError holds; with unanswered 0, failedCode is ignored.
  if (lbs.unanswered > 0) {
    const std::string sent =
        std::to_string(lbs.unanswered) + (lbs.unanswered == 1 ? " request sent" : " requests sent");
    if (lbs.failedCode)
      return "the login server failed the lbs request with resCode " +
             std::to_string(*lbs.failedCode) + " (" + sent + ")";
    return "the login server never answered the lbs request (" + sent + ")";
  }
  // Zero is no error, and strerror would describe it as a success.
  if (socketError == 0)
    return "network failure (no socket error)";
  return "network failure (socket error " + std::to_string(socketError) + ": " +
         std::strerror(static_cast<int>(socketError)) + ")";
}

void SessionSink::emit(const char* call, protocol::session::ISession* session,
                       std::optional<int64_t> code, const std::string& what, std::string endReason,
                       JsonObject fields) {
  // An empty reason means the call says nothing about an end, so the stored one is kept: an access
  // denied error does not erase an earlier refusal.
  if (!endReason.empty())
    endReason_ = std::move(endReason);
  JsonObject all;
  all.add("channel", sidText_);
  std::string rest = fields.str();
  // Without fields the text is just the two braces, and args is left out.
  if (rest.size() > 2)
    all.addRaw("args", rest);
  log_.record(call, code, "channel " + sidText_ + ": " + what, all);
  SinkNotice n;
  n.call = call;
  n.session = session;
  // A call without a code also gives 0, the same as state 0, so a receiver must look at the call
  // name first.
  n.code = code ? static_cast<int32_t>(*code) : 0;
  if (later_)
    later_(std::move(n));
}

void SessionSink::onLoggedIn(protocol::session::ISession* session) {
  // Nothing here sets it back, so from the first login on onNotify reads as channel information.
  loggedIn_ = true;
  emit("onLoggedIn", session, std::nullopt, "logged in", {}, JsonObject());
}

void SessionSink::onNotify(protocol::session::ISession* session) {
  if (loggedIn_) {
    emit("onNotify", session, std::nullopt, "channel information applied", {}, JsonObject());
    return;
  }
  // The module tells the host no result code here: it is neither 403 nor 404, which have
  // onState codes of their own.
  emit("onNotify", session, std::nullopt, "signal login refused: result not given (not 403 or 404)",
       "signal login refused", JsonObject());
}

void SessionSink::onState(int32_t code, protocol::session::ISession* session) {
  const std::string what = stateText(code);
  emit("onState", session, code, what, stateEnds(code) ? what : std::string(), JsonObject());
}

void SessionSink::onError(int32_t kind, protocol::session::ISession* session, uint32_t value) {
  std::string what;
  std::string endReason;
  JsonObject fields;
  fields.add("value", value);
  switch (kind) {
    case kErrorNetwork:
      // Without a progress callback the default LbsProgress has unanswered 0, and the text falls
      // back to the socket error.
      what = networkFailureText(lbsProgress_ ? lbsProgress_() : LbsProgress{}, value);
      endReason = what;
      break;
    case kErrorKicked: {
      // The reason is readable only until the module deletes the session; the host does not
      // join again by itself.
      const std::u16string reason = session != nullptr ? session->getKickOffReason() : u"";
      what = "kicked off: " + JsonObject::quote(os::wideToUtf8(reason));
      endReason = what;
      fields.add("reason", reason);
      break;
    }
    case kErrorAccessDenied:
      // The session stays logged in.
      what = "access denied (" + std::to_string(value) + "); the channel stays";
      break;
    // Kinds not named above count as ending the channel.
    default:
      what = "error " + std::to_string(kind) + " (" + std::to_string(value) + ")";
      endReason = what;
      break;
  }
  emit("onError", session, kind, what, std::move(endReason), std::move(fields));
}

void SessionSink::onNameRefused(protocol::session::ISession* session, uint32_t asid, uint32_t sid,
                                const std::u16string& text) {
  const std::string what = "refused by name: " + JsonObject::quote(os::wideToUtf8(text));
  emit("onNameRefused", session, std::nullopt, what, what,
       JsonObject().add("asid", asid).add("sid", sid).add("text", text));
}

void SessionSink::onGaveUp(bool flag, protocol::session::ISession* session) {
  const std::string what = flag ? "gave up reconnecting (never logged in)" : "gave up reconnecting";
  emit("onGaveUp", session, std::nullopt, what, what, JsonObject().add("neverLoggedIn", flag));
}

void SessionSink::onProxyAddrReceived(protocol::session::ISession* session) {
  emit("onProxyAddrReceived", session, std::nullopt, "signal proxy addresses received", {},
       JsonObject());
}

}  // namespace sessionhost
