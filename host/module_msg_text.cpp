/*
 * Describes a module message twice: as a line for standard output and as fields for the event
 * file. describeModuleMsg fills the common fields, turns away messages from other modules, then
 * lets the type pick the class to cast to and the details to add. Small helpers build the pieces
 * of the line, putting numbers beside their meanings and shortening long text. Nothing is kept
 * between calls.
 */
#include "host/module_msg_text.h"

#include "platform/os/text.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msg_handler.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"

namespace sessionhost {

namespace {

using namespace protocol;

// Statistics reports can be long; standard output shows their start only.
constexpr size_t kMaxShownText = 80;

// What each service message tells the host's service side.
struct ServiceMsgMeaning {
  int32_t type;
  const char* meaning;
};
// serviceMeaning scans this table in order, so with a duplicate type the first entry would win.
constexpr ServiceMsgMeaning kServiceMsgMeanings[] = {
    {4002, "the channel's services may start"},
    {4003, "my icons changed"},
    {4004, "service address"},
    {4005, "my own member entry loaded"},
    {4006, "member load progress"},
    {4007, "all members loaded"},
    {4008, "I moved to another sub-channel"},
    {4009, "service proxy addresses"},
    {4010, "my user information changed"},
    {4011, "member ids"},
    {4012, "user information loaded"},
    {4013, "guild information asked for"},
    {4014, "channel list changed"},
    {4015, "bulletin changed"},
};

// A type missing from the table gets a generic meaning; its number still shows because the caller
// wraps the result in named.
std::string serviceMeaning(int32_t type) {
  for (const ServiceMsgMeaning& m : kServiceMsgMeanings) {
    if (m.type == type)
      return m.meaning;
  }
  return "unknown service message";
}

// "meaning (type)", as every module message is shown.
std::string named(const std::string& meaning, int32_t type) {
  return meaning + " (" + std::to_string(type) + ")";
}

// Ids arrive as int32_t but are shown unsigned: -1 prints as 4294967295.
std::string channelText(int32_t sid) {
  return "channel " + std::to_string(static_cast<uint32_t>(sid));
}

std::string shortText(const std::u16string& text) {
  std::string s = os::wideToUtf8(text);
  // Texts may come from the network: no control character reaches the terminal.
  for (char& c : s) {
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character are 0x80 or
    // more and would compare as negative, so without it accented letters would turn into blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  // The limit counts UTF-8 bytes, not characters: a text of 81 bytes is cut to 80 and grows to 83
  // with the dots.
  if (s.size() > kMaxShownText)
    s = s.substr(0, kMaxShownText) + "...";
  return s;
}

}  // namespace

// The low byte is the service and the rest is the number, so 1025 gives "4|1 (1025)".
std::string uriText(uint32_t uri) {
  return std::to_string(uri >> 8) + "|" + std::to_string(uri & 0xFF) + " (" + std::to_string(uri) +
         ")";
}

MsgDescription describeModuleMsg(uint32_t moduleId, int32_t channel, const ModuleExchangeMsg& msg) {
  MsgDescription d;
  // Set before the module check so that the early return for an unknown module carries them too.
  d.fields.add("module", moduleId).add("channel", channel).add("type", msg.type);
  const std::string where = "module " + std::to_string(moduleId) + ": ";
  // Type numbers are read as this module's messages only, so a foreign message returns before any
  // cast, with its code left empty.
  if (moduleId != kSessionModuleId) {
    d.name = "UnknownModuleMsg";
    d.line = where + "message type " + std::to_string(msg.type) + " from an unknown module";
    return d;
  }
  // The casts below are static and check nothing at run time: a message whose type does not match
  // its real class would be read as the wrong object.
  switch (msg.type) {
    case CommonMsg_NotifyModuleUpgrade::kType: {
      const auto& m = static_cast<const CommonMsg_NotifyModuleUpgrade&>(msg);
      d.name = "CommonMsg_NotifyModuleUpgrade";
      d.fields.add("kind", m.kind).add("wantedVersion", m.wantedVersion).add("sid", m.sid);
      d.line = where + named("the servers want another module version", m.type) + ": version " +
               std::to_string(m.wantedVersion) + " for " + channelText(m.sid);
      break;
    }
    case CommonMsg_DelayDeleteModule::kType: {
      const auto& m = static_cast<const CommonMsg_DelayDeleteModule&>(msg);
      d.name = "CommonMsg_DelayDeleteModule";
      d.fields.add("moduleId", m.moduleId);
      d.line = where + named("no channel left, the module may be released", m.type);
      break;
    }
    case CommonMsg_SetDownloadUrl::kType: {
      const auto& m = static_cast<const CommonMsg_SetDownloadUrl&>(msg);
      d.name = "CommonMsg_SetDownloadUrl";
      d.fields.add("url", m.url);
      // The url goes through JsonObject::quote instead of shortText, so kMaxShownText is not
      // applied here.
      d.line = where + named("module download url", m.type) + ": " + JsonObject::quote(m.url);
      break;
    }
    case SessMsg_SetSettle::kType: {
      const auto& m = static_cast<const SessMsg_SetSettle&>(msg);
      d.name = "SessMsg_SetSettle";
      d.fields.add("sid", m.sid).add("flag", int32_t{m.flag});
      d.line = where + named("settle request for a channel not joined", m.type) + ": " +
               channelText(m.sid) + ", flag " + std::to_string(m.flag);
      break;
    }
    case LoginMsg_RequestToSend::kType: {
      const auto& m = static_cast<const LoginMsg_RequestToSend&>(msg);
      d.name = "LoginMsg_RequestToSend";
      // A request can come without a packet; the code and the uri and bodySize fields are then
      // left out.
      if (m.packet) {
        d.code = m.packet->uri;
        d.fields.add("uri", m.packet->uri).add("bodySize", m.packet->bodySize());
        d.line = where + named("request for the login server", m.type) + ": " +
                 uriText(m.packet->uri) + ", " + std::to_string(m.packet->bodySize()) +
                 " body bytes";
      } else {
        d.line = where + named("request for the login server", m.type) + ": no packet";
      }
      break;
    }
    case LoginMsg_SetSettleRes::kType: {
      const auto& m = static_cast<const LoginMsg_SetSettleRes&>(msg);
      d.name = "LoginMsg_SetSettleRes";
      d.fields.add("value", m.value).add("result", m.result).add("flag", m.flag);
      // Only the result is shown; value and flag go to the fields alone.
      d.line = where + named("settle result", m.type) + ": " + std::to_string(m.result);
      break;
    }
    case LoginMsg_SyncMyList::kType: {
      const auto& m = static_cast<const LoginMsg_SyncMyList&>(msg);
      d.name = "LoginMsg_SyncMyList";
      d.fields.add("sid", m.sid)
          .add("displaySid", m.displaySid)
          .add("channelName", m.channelName)
          .add("role", m.role)
          .add("flag", int32_t{m.flag});
      d.line = where + named("my channel list entry", m.type) + ": " + channelText(m.sid) + " \"" +
               shortText(m.channelName) + "\", role " + std::to_string(m.role);
      break;
    }
    case ServiceMsg_CommonMsg::kType: {
      const auto& m = static_cast<const ServiceMsg_CommonMsg&>(msg);
      d.name = "ServiceMsg_CommonMsg";
      // -1 marks an absent inner message. The branches below dereference m.inner on a type match
      // alone, so no service message may use -1 as its type.
      const int32_t inner = m.inner ? m.inner->type : -1;
      d.fields.add("sid", m.sid).add("innerType", inner);
      d.line = where + named("service message", m.type) + " for " + channelText(m.sid) + ": " +
               (m.inner ? named(serviceMeaning(inner), inner) : std::string("none"));
      // These two types get their payload spelled out; the others keep just the meaning from the
      // table.
      if (inner == ServiceMsg_initService::kType) {
        const auto& i = static_cast<const ServiceMsg_initService&>(*m.inner);
        d.fields.add("innerName", "ServiceMsg_initService")
            .add("uid", i.uid)
            .add("subSid", i.subSid)
            .add("channelInfoMs", i.channelInfoMs)
            .add("signalProxy", i.signalProxy);
        d.line += ": ServiceMsg_initService, uid " + std::to_string(i.uid) + " in sub-channel " +
                  std::to_string(i.subSid) + ", signal proxy " + shortText(i.signalProxy);
      } else if (inner == ServiceMsg_NotifyBulletinChanged::kType) {
        const auto& b = static_cast<const ServiceMsg_NotifyBulletinChanged&>(*m.inner);
        d.fields.add("innerName", "ServiceMsg_NotifyBulletinChanged")
            .add("bulletinChannel", b.channel)
            .add("bulletin", b.bulletin);
        d.line += ", " + channelText(b.channel) + " \"" + shortText(b.bulletin) + "\"";
      }
      break;
    }
    case ServiceMsg_InstanceManage::kType: {
      const auto& m = static_cast<const ServiceMsg_InstanceManage&>(msg);
      d.name = "ServiceMsg_InstanceManage";
      d.fields.add("sid", m.sid)
          .add("asid", m.asid)
          .add("alive", m.alive != 0)
          .add("relogin", m.relogin != 0);
      // The channel is part of the meaning here, so the line reads "channel 5 is up" followed by
      // the type in brackets.
      d.line = where + named(channelText(m.sid) + (m.alive != 0 ? " is up" : " is gone"), m.type);
      break;
    }
    case StatisticsMsg_SendStatistics::kType: {
      const auto& m = static_cast<const StatisticsMsg_SendStatistics&>(msg);
      d.name = "StatisticsMsg_SendStatistics";
      // The fields keep the whole text; the line shows its shortened form.
      d.fields.add("key", m.key).add("text", m.text);
      d.line = where + named("statistics", m.type) + " " + std::to_string(m.key) + ": " +
               shortText(m.text);
      break;
    }
    case StatisticsMsg_SyncSessionSid::kType: {
      const auto& m = static_cast<const StatisticsMsg_SyncSessionSid&>(msg);
      d.name = "StatisticsMsg_SyncSessionSid";
      d.fields.add("sid", m.sid);
      d.line = where + named("channel information applied", m.type) + " for " + channelText(m.sid);
      break;
    }
    default:
      d.name = "ModuleMsg";
      // The type doubles as the code, so unknown messages can be told apart although they share
      // the name ModuleMsg.
      d.code = msg.type;
      d.line =
          where + named("unknown message", msg.type) + " on channel " + std::to_string(channel);
      break;
  }
  return d;
}

}  // namespace sessionhost
