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

std::string shortText(const std::u16string& text) {
  std::string s = os::wideToUtf8(text);
  // Texts may come from the network: no control character reaches the terminal.
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  if (s.size() > kMaxShownText)
    s = s.substr(0, kMaxShownText) + "...";
  return s;
}

}  // namespace

std::string uriText(uint32_t uri) {
  return std::to_string(uri >> 8) + "|" + std::to_string(uri & 0xFF) + " (" + std::to_string(uri) +
         ")";
}

MsgDescription describeModuleMsg(uint32_t moduleId, int32_t channel, const ModuleExchangeMsg& msg) {
  MsgDescription d;
  d.fields.add("module", moduleId).add("channel", channel).add("type", msg.type);
  const std::string where = "module " + std::to_string(moduleId) + ": ";
  if (moduleId != kSessionModuleId) {
    d.name = "UnknownModuleMsg";
    d.line = where + "message type " + std::to_string(msg.type) + " from an unknown module";
    return d;
  }
  switch (msg.type) {
    case CommonMsg_NotifyModuleUpgrade::kType: {
      const auto& m = static_cast<const CommonMsg_NotifyModuleUpgrade&>(msg);
      d.name = "CommonMsg_NotifyModuleUpgrade";
      d.fields.add("kind", m.kind).add("wantedVersion", m.wantedVersion).add("sid", m.sid);
      d.line = where + "the servers want module version " + std::to_string(m.wantedVersion) +
               " for channel " + std::to_string(static_cast<uint32_t>(m.sid));
      break;
    }
    case CommonMsg_DelayDeleteModule::kType: {
      const auto& m = static_cast<const CommonMsg_DelayDeleteModule&>(msg);
      d.name = "CommonMsg_DelayDeleteModule";
      d.fields.add("moduleId", m.moduleId);
      d.line = where + "no channel left; the module may be released";
      break;
    }
    case CommonMsg_SetDownloadUrl::kType: {
      const auto& m = static_cast<const CommonMsg_SetDownloadUrl&>(msg);
      d.name = "CommonMsg_SetDownloadUrl";
      d.fields.add("url", m.url);
      d.line = where + "module download url " + JsonObject::quote(m.url);
      break;
    }
    case SessMsg_SetSettle::kType: {
      const auto& m = static_cast<const SessMsg_SetSettle&>(msg);
      d.name = "SessMsg_SetSettle";
      d.fields.add("sid", m.sid).add("flag", int32_t{m.flag});
      d.line = where + "settle request back for channel " +
               std::to_string(static_cast<uint32_t>(m.sid)) + " (not joined)";
      break;
    }
    case LoginMsg_RequestToSend::kType: {
      const auto& m = static_cast<const LoginMsg_RequestToSend&>(msg);
      d.name = "LoginMsg_RequestToSend";
      if (m.packet) {
        d.code = m.packet->uri;
        d.fields.add("uri", m.packet->uri).add("bodySize", m.packet->bodySize());
        d.line = where + "request " + uriText(m.packet->uri) + " for the login server, " +
                 std::to_string(m.packet->bodySize()) + " body bytes";
      } else {
        d.line = where + "request without a packet";
      }
      break;
    }
    case LoginMsg_SetSettleRes::kType: {
      const auto& m = static_cast<const LoginMsg_SetSettleRes&>(msg);
      d.name = "LoginMsg_SetSettleRes";
      d.fields.add("value", m.value).add("result", m.result).add("flag", m.flag);
      d.line = where + "settle result " + std::to_string(m.result);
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
      d.line = where + "my channel " + std::to_string(static_cast<uint32_t>(m.sid)) + " \"" +
               shortText(m.channelName) + "\", role " + std::to_string(m.role);
      break;
    }
    case ServiceMsg_CommonMsg::kType: {
      const auto& m = static_cast<const ServiceMsg_CommonMsg&>(msg);
      d.name = "ServiceMsg_CommonMsg";
      const int32_t inner = m.inner ? m.inner->type : -1;
      d.fields.add("sid", m.sid).add("innerType", inner);
      d.line = where + "service message " + std::to_string(inner) + " for channel " +
               std::to_string(static_cast<uint32_t>(m.sid));
      break;
    }
    case ServiceMsg_InstanceManage::kType: {
      const auto& m = static_cast<const ServiceMsg_InstanceManage&>(msg);
      d.name = "ServiceMsg_InstanceManage";
      d.fields.add("sid", m.sid)
          .add("asid", m.asid)
          .add("alive", m.alive != 0)
          .add("relogin", m.relogin != 0);
      d.line = where + "channel " + std::to_string(static_cast<uint32_t>(m.sid)) +
               (m.alive != 0 ? " is up" : " is gone");
      break;
    }
    case StatisticsMsg_SendStatistics::kType: {
      const auto& m = static_cast<const StatisticsMsg_SendStatistics&>(msg);
      d.name = "StatisticsMsg_SendStatistics";
      d.fields.add("key", m.key).add("text", m.text);
      d.line = where + "statistics " + std::to_string(m.key) + ": " + shortText(m.text);
      break;
    }
    default:
      d.name = "ModuleMsg";
      d.code = msg.type;
      d.line = where + "message type " + std::to_string(msg.type) + " on channel " +
               std::to_string(channel);
      break;
  }
  return d;
}

}  // namespace sessionhost
