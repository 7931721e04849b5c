/*
 * Stands in for the host side of the module and builds the messages a test feeds it.
 * `RecordingHost` logs each call and keeps the messages it is handed, from which `receivedTypes`
 * and `sentPackets` later derive their views. `RecordingSink` turns session events into text lines
 * through one shared `record` step. The free functions at the end fill answers, framed packets and
 * host messages with given values.
 */
#include "tests/support/recording_host.h"

#include <iterator>

#include "packing/byte_order.h"
#include "platform/os/text.h"
#include "protocol/login_request_msg.h"

namespace test {

void RecordingHost::onModuleMsg(uint32_t moduleId, int32_t channel,
                                protocol::ModuleExchangeMsg* msg) {
  calls_.push_back(Call::kOnModuleMsg);
  // The host takes ownership here: the message lives in `received_` until `clear` or the host's
  // destruction, so the caller must not delete it.
  received_.push_back({moduleId, channel, std::unique_ptr<protocol::ModuleExchangeMsg>(msg)});
}

uint32_t RecordingHost::getVersionKey() {
  calls_.push_back(Call::kGetVersionKey);
  return versionKey_;
}

uint32_t RecordingHost::getVersionExtra() {
  calls_.push_back(Call::kGetVersionExtra);
  return versionExtra_;
}

protocol::IProxySettingProvider* RecordingHost::getProxySettingProvider() {
  calls_.push_back(Call::kGetProxySettingProvider);
  return provider_;
}

std::vector<int32_t> RecordingHost::receivedTypes() const {
  std::vector<int32_t> types;
  for (const Received& r : received_)
    types.push_back(r.msg ? r.msg->type : -1);
  return types;
}

std::vector<RecordingHost::SentPacket> RecordingHost::sentPackets() const {
  std::vector<SentPacket> sent;
  for (const Received& r : received_) {
    if (!r.msg || r.msg->type != protocol::LoginMsg_RequestToSend::kType)
      continue;
    // The cast relies on the type check above; any other message has already been passed over.
    auto* request = static_cast<protocol::LoginMsg_RequestToSend*>(r.msg.get());
    if (!request->packet)
      continue;
    // The uri below is read out of the header bytes, so the header is packed first. This changes
    // the stored packet even though the method is const, because constness does not reach through
    // the `unique_ptr`.
    request->packet->packHeader();
    const char* data = request->packet->data();
    // The uri sits at offset 4, after the 32-bit length. The body is copied, so the result stays
    // usable after `clear` has freed the messages.
    sent.push_back({sox::loadLe32(data + 4), std::string(data + request->packet->headerSize(),
                                                         request->packet->bodySize())});
  }
  return sent;
}

// Frees the received messages, so pointers taken from them dangle afterwards; the version values
// and the proxy provider stay set.
void RecordingHost::clear() {
  received_.clear();
  calls_.clear();
}

void RecordingSink::record(std::string text, protocol::session::ISession* session) {
  events.push_back(std::move(text));
  // Both the text and the session are stored before `onEvent` runs, so the hook can already look
  // at the event that triggered it.
  lastSession = session;
  if (onEvent)
    onEvent();
}

void RecordingSink::onLoggedIn(protocol::session::ISession* session) {
  record("onLoggedIn", session);
}

void RecordingSink::onNotify(protocol::session::ISession* session) {
  record("onNotify", session);
}

void RecordingSink::onState(int32_t code, protocol::session::ISession* session) {
  record("onState " + std::to_string(code), session);
}

void RecordingSink::onError(int32_t kind, protocol::session::ISession* session, uint32_t value) {
  record("onError " + std::to_string(kind) + " " + std::to_string(value), session);
}

void RecordingSink::onNameRefused(protocol::session::ISession* session, uint32_t asid, uint32_t sid,
                                  const std::u16string& text) {
  record("onNameRefused " + std::to_string(asid) + " " + std::to_string(sid) + " " +
             os::wideToUtf8(text),
         session);
}

void RecordingSink::onGaveUp(bool flag, protocol::session::ISession* session) {
  // The explicit `std::string` is needed because two plain character pointers cannot be added.
  record(std::string("onGaveUp ") + (flag ? "1" : "0"), session);
}

void RecordingSink::onProxyAddrReceived(protocol::session::ISession* session) {
  record("onProxyAddrReceived", session);
}

protocol::session::PSessionLbsRes4 lbsAnswer(uint32_t status, uint32_t sid, uint32_t asid,
                                             std::map<std::string, std::string> props,
                                             uint32_t appsValue) {
  protocol::session::PSessionLbsRes4 answer;
  answer.status = status;
  answer.sid = sid;
  answer.asid = asid;
  answer.appsRequestValue = appsValue;
  answer.props = std::move(props);
  return answer;
}

std::string framedPacket(uint32_t uri, const std::string& body, uint16_t resCode) {
  // The header takes 10 bytes: length at 0, uri at 4, result code at 8, all little-endian. The
  // length counts the header too, so a 3-byte body gives 13.
  std::string out(10, '\0');
  sox::storeLe32(out.data(), static_cast<uint32_t>(out.size() + body.size()));
  sox::storeLe32(out.data() + 4, uri);
  sox::storeLe16(out.data() + 8, resCode);
  return out + body;
}

protocol::HostMsg_LocalUser localUserMsg(uint32_t uid, bool attached) {
  protocol::HostMsg_LocalUser msg;
  msg.uid = uid;
  msg.attached = attached ? 1 : 0;
  return msg;
}

protocol::HostMsg_LoginInfo loginInfoMsg(uint32_t uid, int32_t loginInt1, int32_t loginInt2,
                                         std::initializer_list<std::string> strings) {
  protocol::HostMsg_LoginInfo msg;
  msg.uid = uid;
  msg.loginInt1 = loginInt1;
  msg.loginInt2 = loginInt2;
  std::string* fields[] = {&msg.loginStr1, &msg.loginStr2, &msg.loginStr3, &msg.loginStr4,
                           &msg.loginStr5};
  size_t i = 0;
  for (const std::string& s : strings) {
    // Strings fill the fields in order. With two strings the last three fields keep their
    // defaults, and a sixth string is dropped instead of being written past the array.
    if (i == std::size(fields))
      break;
    *fields[i++] = s;
  }
  return msg;
}

protocol::HostMsg_UserInfo userInfoMsg(std::initializer_list<std::string> strings, int32_t infoInt,
                                       int32_t infoInt2) {
  protocol::HostMsg_UserInfo msg;
  std::string* fields[] = {&msg.infoStr1, &msg.infoStr2, &msg.infoStr3, &msg.infoStr4};
  size_t i = 0;
  for (const std::string& s : strings) {
    // The same filling as in `loginInfoMsg`, but with four fields, so a fifth string is ignored.
    if (i == std::size(fields))
      break;
    *fields[i++] = s;
  }
  msg.infoInt = infoInt;
  msg.infoInt2 = infoInt2;
  return msg;
}

}  // namespace test
