// What the host shows and records for each module message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/module_msg_text.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "protocol/service_module_msgs.h"

namespace {

using namespace protocol;
using sessionhost::describeModuleMsg;

// Passes module messages to describeModuleMsg and checks the name, code, shown line and event
// fields it returns. The module id and channel are given beside the message, and the message type
// decides how it is read; a ServiceMsg_CommonMsg is described through the message inside it. Texts
// with control bytes run through the cases, because the shown line must hold none while the event
// fields keep them escaped. This struct supplies a request body of 4 + 2 = 6 bytes.
struct TwoFields : sox::Marshallable {
  void marshal(sox::Pack& p) const override { p << uint32_t{12345} << uint16_t{2}; }
  void unmarshal(const sox::Unpack&) override {}
};

TEST(HostModuleMsgText, RequestsCarryTheirUriAsCode) {
  LoginMsg_RequestToSend request(std::make_unique<core::OutPacket>(264, TwoFields()));
  const auto d = describeModuleMsg(401, 1, request);
  EXPECT_EQ(d.name, "LoginMsg_RequestToSend");
  EXPECT_EQ(d.code, 264);
  // The uri is shown in two parts and whole: 264 is 1 * 256 + 8, hence 1|8.
  EXPECT_EQ(d.line, "module 401: request for the login server (2000): 1|8 (264), 6 body bytes");
  EXPECT_NE(d.fields.str().find("\"uri\":264,\"bodySize\":6"), std::string::npos) << d.fields.str();
}

// Each message is shown by what it means, its type in brackets.
TEST(HostModuleMsgText, MessagesByMeaningWithTheirType) {
  CommonMsg_DelayDeleteModule del;
  del.moduleId = 401;
  // alive is left at its default, which reads as gone; the next message sets it to 1 to be up.
  ServiceMsg_InstanceManage gone;
  gone.sid = 12345;
  ServiceMsg_InstanceManage up;
  up.sid = 12345;
  up.alive = 1;
  // The wrapper takes ownership of the inner message. Its own channel, 12345, may differ from the
  // one inside, as in the bulletin below, which names 12346.
  ServiceMsg_CommonMsg wrapped(12345, std::make_unique<ServiceMsg_InitialChannels>());
  auto changed = std::make_unique<ServiceMsg_NotifyBulletinChanged>();
  changed->channel = 12346;
  // Only the escape byte becomes a space; the rest of the sequence stays as plain characters: "Hi
  // [2J all".
  changed->bulletin = u"Hi\x1b[2J all";
  ServiceMsg_CommonMsg bulletin(12345, std::move(changed));
  auto init = std::make_unique<ServiceMsg_initService>();
  init->uid = 1000;
  init->subSid = 12346;
  init->signalProxy = u"127.0.0.1:4000\x1b[2J";
  ServiceMsg_CommonMsg services(12345, std::move(init));
  StatisticsMsg_SyncSessionSid applied;
  applied.sid = 12345;
  // A bare ModuleExchangeMsg with a type number the reader does not know, here wrapped and further
  // down on its own.
  ServiceMsg_CommonMsg odd(12345, std::make_unique<ModuleExchangeMsg>(4999));
  CommonMsg_NotifyModuleUpgrade upgrade;
  upgrade.wantedVersion = 3570302;
  upgrade.sid = 12345;
  StatisticsMsg_SendStatistics stats;
  stats.key = 7;
  stats.text = u"line one\nline two\x1b[2J";
  LoginMsg_SyncMyList mine;
  mine.sid = 12345;
  mine.channelName = u"evil\x1b]0;title\x07name";
  ModuleExchangeMsg unknown(31337);

  struct Case {
    const ModuleExchangeMsg* msg;
    int32_t channel;
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {&del, 0, "CommonMsg_DelayDeleteModule",
       "module 401: no channel left, the module may be released (8)"},
      {&upgrade, 0, "CommonMsg_NotifyModuleUpgrade",
       "another module version (5): version 3570302 for channel 12345"},
      {&gone, 4, "ServiceMsg_InstanceManage", "module 401: channel 12345 is gone (4001)"},
      {&up, 4, "ServiceMsg_InstanceManage", "module 401: channel 12345 is up (4001)"},
      {&wrapped, 4, "ServiceMsg_CommonMsg",
       "service message (4000) for channel 12345: channel list changed (4014)"},
      {&services, 4, "ServiceMsg_CommonMsg",
       "service message (4000) for channel 12345: the channel's services may start (4002), uid "
       "1000, sub-channel 12346, signal proxy 127.0.0.1:4000"},
      {&bulletin, 4, "ServiceMsg_CommonMsg",
       "channel 12345: bulletin changed (4015), channel 12346 \"Hi [2J all\""},
      {&applied, 5, "StatisticsMsg_SyncSessionSid",
       "channel information applied (5001) for channel 12345"},
      {&odd, 4, "ServiceMsg_CommonMsg", "channel 12345: unknown service message (4999)"},
      {&stats, 5, "StatisticsMsg_SendStatistics", "statistics (5000) 7: line one line two [2J"},
      {&mine, 1, "LoginMsg_SyncMyList",
       "my channel list entry (2004): channel 12345 \"evil ]0;title name\""},
      {&unknown, 1, "ModuleMsg", "unknown message (31337) on channel 1"},
  };
  for (const Case& c : cases) {
    const auto d = describeModuleMsg(401, c.channel, *c.msg);
    EXPECT_EQ(d.name, c.name);
    // A substring search, so an expected text may leave out the start or end of the line.
    EXPECT_NE(d.line.find(c.line), std::string::npos) << d.line;
    // Covers newline, escape and bell alike. The cast matters where char is signed: bytes of 0x80
    // and up would be negative and fail the comparison.
    for (char ch : d.line)
      EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << c.name;  // nothing for the terminal
  }
  // A message the host cannot read still carries its type as the code.
  EXPECT_EQ(describeModuleMsg(401, 1, unknown).code, 31337);
  // The statistics text is kept whole in the event line.
  EXPECT_NE(describeModuleMsg(401, 5, stats).fields.str().find("line one\\nline two\\u001b[2J"),
            std::string::npos);
}

// The inner service messages show their fields; the login cookie shows by its length only.
TEST(HostModuleMsgText, ServiceMessagesShowTheirFields) {
  auto proxies = std::make_unique<ServiceMsg_NotifyServiceProxyAddr>();
  proxies->loginCookie = "secret-cookie";
  proxies->serviceTypes = {1, 6};
  // Two service types are listed but only type 6 gets a proxy, so the line says "proxies of 1
  // types".
  proxies->proxies[6].proxies.resize(1);
  proxies->kind = 2;
  proxies->inRange = 1;
  auto cmp = std::make_unique<ServiceMsg_NotifyCmpRes>();
  cmp->kind = 5;
  cmp->total = 2;
  cmp->countA = -1;
  cmp->countB = 65535;
  auto init = std::make_unique<ServiceMsg_initService>();
  init->uid = 7;
  init->subSid = 12346;
  init->signalProxy = u"127.0.0.1:4000";
  auto uids = std::make_unique<ServiceMsg_NotifyPushUids>();
  uids->kind = 2;
  uids->uids = {1, 2, 3};
  // A plain array, because the unique_ptr members cannot be copied out of the initializer list a
  // vector would need.
  struct {
    std::unique_ptr<ModuleExchangeMsg> inner;
    const char* line;
  } cases[] = {
      {std::move(proxies),
       "service proxy addresses (4009), service types 1,6, proxies of 1 types, kind 2, in range "
       "1, cookie of 13 bytes"},
      {std::move(cmp), "comparison result (4006), kind 5: 2 -1 65535"},
      {std::move(init), "(4002), uid 7, sub-channel 12346, signal proxy 127.0.0.1:4000"},
      {std::move(uids), "member ids (4011), kind 2, 3 uids"},
  };
  for (auto& c : cases) {
    // Read before the next statement moves the message away and leaves c.inner null.
    const int32_t type = c.inner->type;
    ServiceMsg_CommonMsg wrapped(12345, std::move(c.inner));
    const auto d = describeModuleMsg(401, 4, wrapped);
    EXPECT_NE(d.line.find(c.line), std::string::npos) << d.line;
    // Checked for each case, in the line and in the fields; the cookie "secret-cookie" may show
    // only as its 13 bytes of length.
    EXPECT_EQ(d.line.find("secret"), std::string::npos) << type;
    EXPECT_EQ(d.fields.str().find("secret"), std::string::npos) << type;
  }
}

TEST(HostModuleMsgText, OtherModulesAreNamedButNotRead) {
  // The same type 8 has a meaning when it comes from module 401. Here the module id is looked at
  // first, so nothing but the number is shown.
  CommonMsg_DelayDeleteModule del;  // read as nothing but its type
  const auto d = describeModuleMsg(999, 0, del);
  EXPECT_EQ(d.name, "UnknownModuleMsg");
  EXPECT_EQ(d.line, "module 999: message type 8 from an unknown module");
}

}  // namespace
