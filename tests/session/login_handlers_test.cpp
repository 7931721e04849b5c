// The session's login handlers against a transport that records what it is asked: the proxy
// choice, proxy lists and updates, proxy parameters, link answers (with and without a link),
// the reactions to lost signal links, the servers' refusals and orders, and leave.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/video_link_packets.h"
#include "media/video_signal_packets.h"
#include "packing/pack.h"
#include "protocol/session_channel.h"
#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/session_imp.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/recording_session_watcher.h"
#include "tests/support/session_manager_fixture.h"
#include "tests/support/stub_link.h"

namespace {

using protocol::session::IpInfo;
using protocol::session::proxyInfo3;
using protocol::session::SessionImp;
using protocol::session::SingleSessionManager;

// Matches the text given to join in SetUp, so the id parsed from the channel name, the lbs answer
// and the map lookups all agree on 42.
constexpr uint32_t kSid = 42;
// A URI holds the packet number above the low byte and 2 in that byte: (823 << 8) | 2 is 210690.
constexpr uint32_t kUriGetSessionInfo = (823u << 8) | 2;
constexpr uint32_t kUriLogin = (831u << 8) | 2;

// Writes a proxy list as one comparable text: ip, TCP ports, UDP ports, with a slash after each
// port and a comma between records. IpInfo(2, {20}, {21}) becomes "2:20/:21/", and a record
// without UDP ports still ends in its colon, as in "9:90/:". A port 0 that slipped through a
// filter would therefore show up in the text.
std::string ipsOf(const std::vector<IpInfo>& list) {
  std::string out;
  for (const IpInfo& info : list) {
    out += out.empty() ? "" : ",";
    out += std::to_string(info.ip) + ":";
    for (uint16_t p : info.tcpPorts)
      out += std::to_string(p) + "/";
    out += ":";
    for (uint16_t p : info.udpPorts)
      out += std::to_string(p) + "/";
  }
  return out;
}

// Answers as the test sets it and records, as one text each, the calls of the login path.
class RecordingChannel : public test::FakeSessionChannel {
 public:
  void setSignalProxyList(const std::vector<IpInfo>& list) override {
    calls.push_back("setSignalProxyList " + ipsOf(list));
  }
  // A null pointer is logged as "defaults", which keeps it apart from an empty list, logged as the
  // bare name.
  void setSignalProxyRtts(const std::vector<uint32_t>* rtts) override {
    std::string text = "setSignalProxyRtts";
    if (rtts == nullptr)
      text += " defaults";
    else
      for (uint32_t r : *rtts)
        text += " " + std::to_string(r);
    calls.push_back(text);
  }
  // The result steers loginSignalProxy: with true a login packet follows the call, with false the
  // session looks at whether some link is still active.
  bool openSignalChannel() override {
    calls.push_back("openSignalChannel");
    return openResult;
  }
  bool anySignalLinkActive() override { return active; }
  bool anySignalLinkReady() override { return ready; }
  bool isSessionInfoLinkLost() override { return infoLinkLost; }
  // Stores the flag besides logging it, so a later isSessionInfoLinkLost sees the cleared value. A
  // table row must set the field again before its handler runs.
  void setSessionInfoLinkLost(bool lost) override {
    calls.push_back(std::string("setSessionInfoLinkLost ") + (lost ? "1" : "0"));
    infoLinkLost = lost;
  }
  uint32_t getState() override { return state; }
  // The new state is kept, because the handlers behave differently once the channel has left state
  // 0. Tests that feed the same list twice depend on this.
  void setState(uint32_t s) override {
    calls.push_back("setState " + std::to_string(s));
    state = s;
  }
  void getMediaProxyInfo() override { calls.push_back("getMediaProxyInfo"); }
  void closeMediaChannels() override { calls.push_back("closeMediaChannels"); }
  void closeAllChannels() override { calls.push_back("closeAllChannels"); }
  void addStatRecord(uint32_t type) override {
    calls.push_back("addStatRecord " + std::to_string(type));
  }
  void onMediaProxyInfo(const std::vector<IpInfo>& list) override {
    calls.push_back("onMediaProxyInfo " + ipsOf(list));
  }
  void forceConnectMediaProxy(const std::vector<IpInfo>& list) override {
    calls.push_back("forceConnectMediaProxy " + ipsOf(list));
  }
  void addSignalProxies(const std::vector<IpInfo>& list) override {
    calls.push_back("addSignalProxies " + ipsOf(list));
  }
  // Logs just the number of records, so this text can show that none was filtered out but not what
  // they contain.
  void onAllMediaProxyInfo(const std::vector<protocol::session::MediaProxyInfo>& list) override {
    calls.push_back("onAllMediaProxyInfo " + std::to_string(list.size()));
  }
  void updateSignalProxy(bool add, const IpInfo& proxy) override {
    calls.push_back(std::string("updateSignalProxy ") + (add ? "add " : "remove ") +
                    ipsOf({proxy}));
  }
  void updateMediaProxy(bool add, const IpInfo& proxy) override {
    calls.push_back(std::string("updateMediaProxy ") + (add ? "add " : "remove ") + ipsOf({proxy}));
  }
  void setDoubleVoice(bool on) override {
    calls.push_back(std::string("setDoubleVoice ") + (on ? "1" : "0"));
  }
  void setForceSingleVoice(bool on) override {
    calls.push_back(std::string("setForceSingleVoice ") + (on ? "1" : "0"));
  }
  void setLossRateParameter(uint32_t a, uint32_t b) override {
    calls.push_back("setLossRateParameter " + std::to_string(a) + " " + std::to_string(b));
  }
  // A null link is spelled out in the text, so a handler that passed on an answer without its link
  // would fail the comparison instead of going unnoticed.
  void onLoginMediaProxyRes(protocol::channel::IConnectionBase* link) override {
    calls.push_back(std::string("onLoginMediaProxyRes") + (link ? "" : " null"));
  }
  void onSignalProxyPingRes(uint32_t rtt, protocol::channel::IConnectionBase* link) override {
    calls.push_back("onSignalProxyPingRes " + std::to_string(rtt) + (link ? "" : " null"));
  }
  void onMediaProxyPingRes(uint32_t rtt, protocol::channel::IConnectionBase* link) override {
    calls.push_back("onMediaProxyPingRes " + std::to_string(rtt) + (link ? "" : " null"));
  }
  void onMediaProxyPingRes2(uint32_t rtt, uint32_t recvDelta,
                            protocol::channel::IConnectionBase* link) override {
    calls.push_back("onMediaProxyPingRes2 " + std::to_string(rtt) + " " +
                    std::to_string(recvDelta) + (link ? "" : " null"));
  }
  void onMediaProxyCheckRes(uint32_t rtt, protocol::channel::IConnectionBase* link) override {
    calls.push_back("onMediaProxyCheckRes " + std::to_string(rtt) + (link ? "" : " null"));
  }

  // Reduces the packets kept by the base class to their URIs, in sending order, for tests that
  // care about which requests went out and not about their bodies.
  std::vector<uint32_t> sentUris() const {
    std::vector<uint32_t> out;
    for (const Sent& s : sent)
      out.push_back(s.uri);
    return out;
  }

  // Calls in the order they were made. Packets go to the inherited sent list instead, so tests can
  // check the order within either list but not between a call and a packet.
  std::vector<std::string> calls;
  bool openResult = true;
  bool active = false;
  bool ready = false;
  bool infoLinkLost = false;
  uint32_t state = 0;
};

// Gives each test a session that has passed the lbs step but is not logged in, on top of a
// RecordingChannel whose lists are empty. Tests drive it through feed or by calling a handler
// directly, then compare whole lists, so an extra call fails as surely as a missing one.
class LoginHandlersTest : public test::SessionManagerFixture {
 protected:
  void SetUp() override {
    SessionManagerFixture::SetUp();
    // The factory has to be in place before join, because the static_cast below relies on the
    // session's channel being a RecordingChannel.
    SingleSessionManager::setChannelFactory(
        [](protocol::SessDataHandler*, protocol::WinEventHandler*) {
          return new RecordingChannel();
        });
    session_ = join(u"42");
    ASSERT_NE(session_, nullptr);
    acceptLbs(kSid);
    channel_ = static_cast<RecordingChannel*>(session_->getChannel());
    // Joining and the lbs answer leave their own traces; they are wiped so that the exact
    // comparisons in the tests start from nothing.
    channel_->calls.clear();
    channel_->sent.clear();
    sink_.events.clear();
  }

  // Hands a packet to the session's intake as the lbs replay and the other fed packets come:
  // without a link.
  void feed(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200) {
    // The result code is set before packHeader, so that the header is written with the code the
    // test asked for. The handlers of refusals depend on it: 200 and 500 lead to different
    // outcomes for the same body.
    core::OutPacket out(uri, body);
    out.resCode = resCode;
    out.packHeader();
    session_->getOwner()->feedData(out.data(), out.packetSize());
  }
  // Sets the state directly instead of playing a login answer, so no first requests or events end
  // up in the recorded lists.
  void logIn() { session_->setLoginState(SessionImp::kLoginDone); }
  // The key is what the proxy choice sorts by and derives its round-trip seeds from; network type
  // and area are what it matches against the local user. The default port 80 keeps a candidate
  // usable when ports are not the point of the case.
  static proxyInfo3 candidate(uint32_t ip, uint16_t key, uint8_t netType, uint32_t area,
                              std::vector<uint16_t> ports = {80}) {
    proxyInfo3 c;
    c.ip = ip;
    c.key = key;
    c.netType = netType;
    c.areaCode = area;
    c.tcpPorts = std::move(ports);
    return c;
  }

  SessionImp* session_ = nullptr;
  RecordingChannel* channel_ = nullptr;
};

// The local user's login information: network type kLoginInt1 (7), area 16.
constexpr uint8_t kNet = 7;
constexpr uint32_t kArea = 16;

// The expected seeds are twice the smallest key of all candidates minus the candidate's own key,
// in unsigned arithmetic. Keys 100, 150 and 300 give 100, 50 and 200 - 300, which wraps to
// 4294967196. The smallest key counts even if its candidate is not chosen: in the second case it
// is 0, so key 100 gives 0 - 100, and in the fifth the skipped candidate's 100 still makes key 150
// yield 50.
TEST_F(LoginHandlersTest, ProxyChoiceByAreaThenNetworkTypeThenAll) {
  const struct {
    const char* name;
    std::vector<proxyInfo3> candidates;
    std::vector<uint32_t> ips;
    std::vector<uint32_t> seeds;
  } cases[] = {
      {"area, sorted by key, seeds wrap",
       {candidate(3, 300, 0, kArea), candidate(1, 100, 0, kArea), candidate(2, 150, 0, kArea)},
       {1, 2, 3},
       {100, 50, 4294967196u}},
      {"area match with key 0 does not count",
       {candidate(1, 0, 0, kArea), candidate(2, 100, kNet, 0), candidate(3, 120, 0, 0)},
       {2},
       {0xFFFFFFFFu & (0u - 100u)}},
      {"network type when no area matches",
       {candidate(1, 100, 1, 1), candidate(2, 110, kNet, 1), candidate(3, 120, kNet, 2)},
       {2, 3},
       {90, 80}},
      {"all when neither matches",
       {candidate(1, 100, 1, 1), candidate(2, 110, 2, 2)},
       {1, 2},
       {100, 90}},
      {"a candidate with only port 0 is skipped with its seed",
       {candidate(1, 100, 0, kArea, {0}), candidate(2, 150, 0, kArea, {0, 81})},
       {2},
       {50}},
      {"no candidate", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same session is used for all the cases, so every call must replace the former choice.
    // The last case, with no candidates, would show proxies or seeds left over from the one
    // before.
    session_->pickProxies(c.candidates);
    std::vector<uint32_t> ips;
    for (const auto& p : session_->getChosenProxies()) {
      ips.push_back(p.ip);
      // Ports 0 are taken out of a chosen proxy that has others: {0, 81} must arrive as {81},
      // since 0 cannot be connected to.
      EXPECT_EQ(std::count(p.ports.begin(), p.ports.end(), 0), 0);
    }
    EXPECT_EQ(ips, c.ips);
    EXPECT_EQ(session_->getProxyRttSeeds(), c.seeds);
  }
}

// All three chosen proxies go to the transport as a list, with the seeds 100, 50 and 0 for the
// keys 100, 150 and 200, but just two links are opened. Both opens succeed here, so two login
// packets go out, while the address event is reported once.
TEST_F(LoginHandlersTest, ProxyAnswerOpensOneLinkPerChosenProxyUpToTwo) {
  protocol::session::PSessionRes answer;
  answer.version = protocol::session::PSessionRes::kVersion;
  answer.signalProxies.resize(1);
  answer.proxies3 = {candidate(9, 100, 0, kArea, {0, 90}), candidate(8, 150, 0, kArea, {91}),
                     candidate(7, 200, 0, kArea, {92})};
  feed(protocol::session::PSessionRes::uri, answer);
  EXPECT_EQ(channel_->calls, (std::vector<std::string>{"setSignalProxyList 9:90/:,8:91/:,7:92/:",
                                                       "setSignalProxyRtts 100 50 0",
                                                       "openSignalChannel", "openSignalChannel"}));
  EXPECT_EQ(channel_->sentUris(), (std::vector<uint32_t>{kUriLogin, kUriLogin}));
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onProxyAddrReceived"});
  EXPECT_EQ(channel_->loginUid, kUid);
  EXPECT_EQ(channel_->loginSid, kSid);
}

TEST_F(LoginHandlersTest, ProxyAnswerOfAnotherVersionIsANetworkErrorAndConnectsNothing) {
  protocol::session::PSessionRes answer;
  answer.version = 2;
  answer.signalProxies.resize(1);
  answer.proxies3 = {candidate(9, 100, 0, kArea)};
  feed(protocol::session::PSessionRes::uri, answer);
  ASSERT_EQ(sink_.events.size(), 1u);
  // Compares the start of the text only: rfind with position 0 can match nowhere but at the
  // beginning. The last number of the event is left open.
  EXPECT_EQ(sink_.events[0].rfind("onError 3 ", 0), 0u);
  EXPECT_TRUE(channel_->calls.empty());
  EXPECT_EQ(manager().findSession(kSid), nullptr);
}

// Covers both outcomes of a failed openSignalChannel. What decides is whether a link is still
// active: if so the session waits for it, otherwise it records the failure, closes the channels
// and goes back to the lbs step through the big reconnect.
TEST_F(LoginHandlersTest, LoginWithoutAnyLinkLeftStartsTheBigReconnect) {
  // The fixture's journal already holds entries from joining, and the test needs it empty to prove
  // that waiting starts no reconnect.
  journal().clear();
  // A link still connecting: wait for it.
  channel_->openResult = false;
  channel_->active = true;
  session_->loginSignalProxy();
  EXPECT_EQ(channel_->calls, std::vector<std::string>{"openSignalChannel"});
  EXPECT_TRUE(journal().empty());
  // None left.
  channel_->calls.clear();
  channel_->active = false;
  session_->loginSignalProxy();
  EXPECT_EQ(channel_->calls,
            (std::vector<std::string>{"openSignalChannel", "addStatRecord 0", "closeAllChannels"}));
  EXPECT_EQ(journal(), std::vector<std::string>{"bigReconnect 42"});
  EXPECT_TRUE(channel_->sent.empty());
}

// With another link ready the session stays logged in: in state 0 it asks for the media proxies
// again, and in the running rows the lost-information flag decides whether the channel information
// is requested again. With nothing ready it falls back to kLoginNone and sends just the login,
// even if the flag is set. The flag is cleared in all rows. A reconnected link gets its login
// directly, while a closed one needs openSignalChannel first.
TEST_F(LoginHandlersTest, LostSignalLinkReactsToWhatIsLeft) {
  const struct {
    const char* name;
    bool reconnect;  // else closed
    bool ready;      // another signal link is still ready
    uint32_t state;
    bool infoLinkLost;
    std::vector<std::string> calls;
    std::vector<uint32_t> sent;
    uint32_t loginState;
  } cases[] = {
      {"reconnect, other link ready, state 0",
       true,
       true,
       0,
       false,
       {"setState 0", "getMediaProxyInfo", "setSessionInfoLinkLost 0"},
       {kUriLogin},
       SessionImp::kLoginDone},
      {"reconnect, running, the information link kept",
       true,
       true,
       2,
       false,
       {"setSessionInfoLinkLost 0"},
       {kUriLogin},
       SessionImp::kLoginDone},
      {"reconnect, running, the information link lost",
       true,
       true,
       2,
       true,
       {"setSessionInfoLinkLost 0"},
       {kUriGetSessionInfo, kUriLogin},
       SessionImp::kLoginDone},
      {"reconnect, nothing ready",
       true,
       false,
       2,
       true,
       {"setSessionInfoLinkLost 0"},
       {kUriLogin},
       SessionImp::kLoginNone},
      {"close, nothing ready",
       false,
       false,
       1,
       false,
       {"setSessionInfoLinkLost 0", "openSignalChannel"},
       {kUriLogin},
       SessionImp::kLoginNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row may have ended in kLoginNone, so the login is restored before the next one. The
    // transport's answers are then set as plain fields, not through the setters, which would add
    // to the calls being compared.
    logIn();
    channel_->calls.clear();
    channel_->sent.clear();
    channel_->ready = c.ready;
    channel_->state = c.state;
    channel_->infoLinkLost = c.infoLinkLost;
    if (c.reconnect)
      session_->onChannelReconnect(nullptr);
    else
      session_->onChannelClose(nullptr);
    EXPECT_EQ(channel_->calls, c.calls);
    EXPECT_EQ(channel_->sentUris(), c.sent);
    EXPECT_EQ(session_->getLoginState(), c.loginState);
  }
}

// A media proxy needs a usable port of both kinds, and pruning comes before the cut to two. Record
// 1 has only UDP port 0 and is dropped without using up a place, record 2 loses its port 0, and 2
// and 3 are passed on while 4 and 5 are cut.
TEST_F(LoginHandlersTest, MediaProxyListsArePrunedAndCutToTwo) {
  logIn();
  protocol::session::POnGetMediaProxyInfo media;
  media.proxies = {IpInfo(1, {10}, {0}), IpInfo(2, {0, 20}, {21}), IpInfo(3, {30}, {31}),
                   IpInfo(4, {40}, {41}), IpInfo(5, {50}, {51})};
  feed(protocol::session::POnGetMediaProxyInfo::uri, media);
  EXPECT_EQ(channel_->calls, (std::vector<std::string>{"closeMediaChannels", "setState 1",
                                                       "onMediaProxyInfo 2:20/:21/,3:30/:31/"}));
  // The information request belongs to the step from state 0 to 1, so it goes out with the first
  // list and must not be repeated by later ones.
  EXPECT_EQ(channel_->sentUris(), std::vector<uint32_t>{kUriGetSessionInfo});

  // In state 1 only the list goes on; a list with nothing usable is not passed on.
  channel_->calls.clear();
  feed(protocol::session::POnGetMediaProxyInfo::uri, media);
  media.proxies = {IpInfo(1, {0}, {11})};
  feed(protocol::session::POnGetMediaProxyInfo::uri, media);
  EXPECT_EQ(channel_->calls, (std::vector<std::string>{"onMediaProxyInfo 2:20/:21/,3:30/:31/"}));
  // The sent list was not cleared with the calls, so the one packet in it is still the request
  // made by the first list.
  EXPECT_EQ(channel_->sent.size(), 1u);

  channel_->calls.clear();
  protocol::session::PForceConnectMediaProxy force;
  // The forced list follows the same rules: 6 and 7 pass and 8 is over the limit. The second one,
  // whose proxy has no UDP port, leads to no call at all.
  force.proxies = {IpInfo(6, {60}, {61}), IpInfo(7, {70}, {71}), IpInfo(8, {80}, {81})};
  feed(protocol::session::PForceConnectMediaProxy::uri, force);
  force.proxies = {IpInfo(6, {60}, {})};
  feed(protocol::session::PForceConnectMediaProxy::uri, force);
  protocol::session::POnGetSignalProxyInfo signal;
  // Signal proxies are judged by their TCP ports alone, so record 10 is passed on without any UDP
  // port. Record 9 has just port 0 and is dropped.
  signal.proxies = {IpInfo(9, {0}, {}), IpInfo(10, {0, 100}, {})};
  feed(protocol::session::POnGetSignalProxyInfo::uri, signal);
  signal.proxies = {IpInfo(9, {0}, {})};
  feed(protocol::session::POnGetSignalProxyInfo::uri, signal);
  EXPECT_EQ(channel_->calls, (std::vector<std::string>{
                                 "forceConnectMediaProxy 6:60/:61/,7:70/:71/",
                                 "addSignalProxies 10:100/:",
                             }));
}

TEST_F(LoginHandlersTest, AllMediaProxiesMoveTheInitialChannelOnAndPassEveryRecord) {
  logIn();
  protocol::session::PGetAllMediaProxyInfoRes all;
  // The three records keep their default contents. All of them must still reach the transport,
  // unlike the pruned and shortened lists of the other media answers.
  all.proxies.resize(3);
  feed(protocol::session::PGetAllMediaProxyInfoRes::uri, all);
  // The channel is in state 1 by now, so the repeated packet passes its list on but neither closes
  // the media channels nor asks for the information again.
  feed(protocol::session::PGetAllMediaProxyInfoRes::uri, all);
  EXPECT_EQ(channel_->calls,
            (std::vector<std::string>{"closeMediaChannels", "setState 1", "onAllMediaProxyInfo 3",
                                      "onAllMediaProxyInfo 3"}));
  EXPECT_EQ(channel_->sentUris(), std::vector<uint32_t>{kUriGetSessionInfo});
}

// Adding a signal proxy takes a match of the user's network type or area; one of the two is
// enough, and a removal needs neither. A usable TCP port is required for both kinds, and media
// also needs a UDP port. Media updates ignore the user's network and area, and ports 0 are
// stripped before the call.
TEST_F(LoginHandlersTest, ProxyUpdatesFollowTheirFlagsAndTheLocalUser) {
  const struct {
    const char* name;
    bool add, signal, media;
    uint8_t netType;
    uint32_t area;
    std::vector<uint16_t> tcp, udp;
    std::vector<std::string> calls;
  } cases[] = {
      {"add of the user's network type",
       true,
       true,
       false,
       kNet,
       0,
       {0, 1},
       {2},
       {"updateSignalProxy add 5:1/:2/"}},
      {"add of the user's area",
       true,
       true,
       false,
       0,
       kArea,
       {1},
       {},
       {"updateSignalProxy add 5:1/:"}},
      {"add of another network and area", true, true, false, 1, 1, {1}, {2}, {}},
      {"removal of any proxy",
       false,
       true,
       false,
       1,
       1,
       {1},
       {2},
       {"updateSignalProxy remove 5:1/:2/"}},
      {"no usable TCP port: nothing", true, true, true, kNet, kArea, {0}, {2}, {}},
      {"media needs a UDP port", true, false, true, 1, 1, {1}, {0}, {}},
      {"media", false, false, true, 1, 1, {1}, {0, 2}, {"updateMediaProxy remove 5:1/:2/"}},
      {"both",
       true,
       true,
       true,
       kNet,
       1,
       {1},
       {2},
       {"updateSignalProxy add 5:1/:2/", "updateMediaProxy add 5:1/:2/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    channel_->calls.clear();
    protocol::session::PSessionProxyUpdate3 update;
    update.add = c.add;
    update.updateSignal = c.signal;
    update.updateMedia = c.media;
    // Set in all cases to show that the video flag adds no call on the transport; its effect on
    // the video processes is tested separately.
    update.updateVideo = true;
    update.proxy = candidate(5, 1, c.netType, c.area, c.tcp);
    update.proxy.udpPorts = c.udp;
    feed(protocol::session::PSessionProxyUpdate3::uri, update);
    EXPECT_EQ(channel_->calls, c.calls);
  }
}

// Parameter 0 becomes the first loss rate and 1 the second, so {0: 7, 1: 3} gives the call "7 3",
// and the unrelated key 5 is ignored. With one of the two missing nothing is set, rather than
// pairing a new rate with a made-up one.
TEST_F(LoginHandlersTest, ProxyParametersNeedBothLossRates) {
  const struct {
    std::map<uint32_t, uint32_t> parameters;
    std::vector<std::string> calls;
  } cases[] = {
      {{{0, 7}, {1, 3}, {5, 9}}, {"setLossRateParameter 7 3"}},
      {{{0, 7}}, {}},
      {{{1, 3}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    channel_->calls.clear();
    protocol::session::PSetProxyParameter packet;
    packet.parameters = c.parameters;
    feed(protocol::session::PSetProxyParameter::uri, packet);
    EXPECT_EQ(channel_->calls, c.calls);
  }
}

TEST_F(LoginHandlersTest, LinkAnswersGoToTheirLinkAndFedOnesAreDropped) {
  test::StubLink link(3);
  // The test clock is not advanced afterwards, so the round-trip times come out as exact
  // differences: a send time of now - 40 must give 40.
  const uint32_t now = clock_.now();
  protocol::session::PSignalProxyPingRes signalPing;
  signalPing.sendTime = now - 40;
  protocol::session::PMediaProxyPingRes mediaPing;
  mediaPing.sendTime = now - 30;
  protocol::session::PMediaProxyPingRes2 mediaPing2;
  mediaPing2.sendTime = now - 20;
  // The second number is the receive time minus the send time: (now - 5) - (now - 20) is 15, next
  // to a round trip of 20.
  mediaPing2.receiveTime = now - 5;
  protocol::session::PMediaProxyCheckRes check;
  check.sendTime = now - 10;
  protocol::session::PLoginMediaProxyRes mediaLogin;

  session_->onSignalProxyPingRes(&signalPing, &link);
  session_->onMediaProxyPingRes(&mediaPing, &link);
  session_->onMediaProxyPingRes2(&mediaPing2, &link);
  session_->onMediaProxyCheckRes(&check, &link);
  session_->onLoginMediaProxyRes(&mediaLogin, &link);
  EXPECT_EQ(channel_->calls,
            (std::vector<std::string>{"onSignalProxyPingRes 40", "onMediaProxyPingRes 30",
                                      "onMediaProxyPingRes2 20 15", "onMediaProxyCheckRes 10",
                                      "onLoginMediaProxyRes"}));

  channel_->calls.clear();
  // These are the same five packets through the intake, which has no link to give. A time measured
  // without knowing its link is useless, so none of them may reach the transport.
  feed(protocol::session::PSignalProxyPingRes::uri, signalPing);
  feed(protocol::session::PMediaProxyPingRes::uri, mediaPing);
  feed(protocol::session::PMediaProxyPingRes2::uri, mediaPing2);
  feed(protocol::session::PMediaProxyCheckRes::uri, check);
  feed(protocol::session::PLoginMediaProxyRes::uri, mediaLogin);
  EXPECT_TRUE(channel_->calls.empty());
}

TEST_F(LoginHandlersTest, AcceptedLoginCountsOnlyOnALinkTheTransportTakes) {
  test::StubLink link(4);
  protocol::session::PLoginSignalProxyRes res;
  // Kind 3 with code 200 is an acceptance, so whatever stops the login below comes from the link
  // and not from the answer.
  res.resultKind = 3;
  // Without a link (fed back into the intake) an acceptance is dropped.
  session_->onLoginSignalProxy(&res, nullptr, 200);
  // A link the transport does not take as the first ready one (a second or third link).
  session_->onLoginSignalProxy(&res, &link, 200);
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(channel_->calls.empty());
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_EQ(session_->getLoginState(), SessionImp::kLoginNone);
}

TEST_F(LoginHandlersTest, RefusalsAndOrdersOfTheServers) {
  // A denied access is reported and the session stays.
  protocol::session::PDenyAccessSession deny;
  deny.denyValue = 77;
  feed(protocol::session::PDenyAccessSession::uri, deny);
  EXPECT_EQ(sink_.events, std::vector<std::string>{"onError 13 77"});
  EXPECT_EQ(manager().findSession(kSid), session_);

  // The order to reconnect resets the links and starts the big reconnect.
  journal().clear();
  // Taken as a starting value because the count may already have risen during the fixture's setup;
  // the test needs just the difference of one.
  const int resets = channel_->resetCount;
  feed(protocol::session::PReconnectSess::uri, protocol::session::PReconnectSess());
  EXPECT_EQ(channel_->resetCount, resets + 1);
  EXPECT_EQ(journal().back(), "bigReconnect 42");

  // A refused channel with a failure code is only logged; with 200 it is the refusal.
  protocol::session::ChannelRefuseType refuse;
  refuse.kind = 2;
  feed(protocol::session::ChannelRefuseType::uri, refuse, 500);
  // The one event is still the denied access from the start of the test, so the refusal with code
  // 500 has added nothing.
  EXPECT_EQ(sink_.events.size(), 1u);
  feed(protocol::session::ChannelRefuseType::uri, refuse);
  EXPECT_EQ(sink_.events.back(), "onState 9");
  EXPECT_EQ(manager().findSession(kSid), nullptr);
}

// The servers' media orders reach the transport with their flag; a body without its flag is
// dropped before the handler.
TEST_F(LoginHandlersTest, MediaOrdersReachTheTransport) {
  protocol::session::PDoubleVoice twice;
  twice.flag = true;
  feed(protocol::session::PDoubleVoice::uri, twice);
  // The flag is left at its default for the first order, which must arrive as 0: the handler
  // passes the value on and does not treat the packet itself as "on".
  protocol::session::PForceSingleVoice single;
  feed(protocol::session::PForceSingleVoice::uri, single);
  single.flag = true;
  feed(protocol::session::PForceSingleVoice::uri, single);
  // A packet with a good header and no body. Its rejection shows in the comparison below, which
  // has no second setDoubleVoice.
  const std::string empty = test::framedPacket(protocol::session::PDoubleVoice::uri, "", 200);
  session_->getOwner()->feedData(empty.data(), empty.size());
  EXPECT_EQ(channel_->calls, (std::vector<std::string>{"setDoubleVoice 1", "setForceSingleVoice 0",
                                                       "setForceSingleVoice 1"}));
}

// The packet carries code 500 and an empty body, and still takes the session out of the map. The
// application hears nothing about it, and the object is freed on the tick.
TEST_F(LoginHandlersTest, ReconnectErrorEndsTheSessionWhateverItsCode) {
  const std::string bytes = test::framedPacket((64u << 8) | 2, "", 500);
  session_->getOwner()->feedData(bytes.data(), bytes.size());
  EXPECT_EQ(manager().findSession(kSid), nullptr);
  EXPECT_TRUE(sink_.events.empty());
  tick();
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

// The packets go out in a fixed order, and all of them carry the user and the channel; the last
// two have a third field, 0 here. The session has to be logged in first, otherwise leaving sends
// nothing.
TEST_F(LoginHandlersTest, LeaveSendsItsThreePacketsInOrderAndDeletesOnTheNextTick) {
  logIn();
  session_->leave();
  ASSERT_EQ(channel_->sent.size(), 3u);
  const struct {
    uint32_t uri;
    std::vector<uint32_t> fields;
  } expected[] = {
      {(808u << 8) | 2, {kUid, kSid}},
      {(888u << 8) | 2, {kUid, kSid, 0}},
      {(809u << 8) | 2, {kUid, kSid, 0}},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& sent = channel_->sent[i];
    EXPECT_EQ(sent.uri, expected[i].uri);
    // The header takes 10 bytes and each field 4, so the packets must be 18, 22 and 22 bytes long.
    // The size is asserted before unpacking, so the reads below stay inside the packet.
    ASSERT_EQ(sent.bytes.size(), 10 + 4 * expected[i].fields.size());
    sox::Unpack up(sent.bytes.data() + 10, sent.bytes.size() - 10);
    for (uint32_t field : expected[i].fields)
      EXPECT_EQ(up.pop_uint32(), field);
  }
  EXPECT_EQ(manager().findSession(kSid), nullptr);
  // Leaving removes the session from the map at once but keeps the object alive until the tick,
  // which is why the channel's sent list could still be read above.
  EXPECT_EQ(SingleSessionManager::liveCount(), 1);
  tick();
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

TEST_F(LoginHandlersTest, LeaveBeforeLoginSendsNothing) {
  session_->leave();
  EXPECT_TRUE(channel_->sent.empty());
  EXPECT_EQ(manager().findSession(kSid), nullptr);
  tick();
  EXPECT_EQ(SingleSessionManager::liveCount(), 0);
}

// Keeps the app data of watcher slot 36 whole: {app id, URI of the framed packet}.
class AppDataWatcher : public test::RecordingWatcher {
 public:
  explicit AppDataWatcher(std::vector<std::string>& journal) : RecordingWatcher("w", journal) {}
  void onAppData(uint32_t appId, const std::string& data) override {
    // The URI sits in bytes 4 to 7 of a framed packet, little-endian, so at least 8 bytes are
    // needed to read it. Shorter data is recorded with URI 0 rather than read past its end.
    packets.emplace_back(appId, data.size() >= 8 ? sox::loadLe32(data.data() + 4) : 0);
  }
  std::vector<std::pair<uint32_t, uint32_t>> packets;
};

// Slot 46 hands the data of the local video process (app ids 90052 and 90058) to the video
// manager, whose packets come back through watcher slot 36; other app ids do nothing yet. A
// proxy update for video proxies tells the processes of a removal.
TEST_F(LoginHandlersTest, VideoAppDataAndVideoProxyUpdates) {
  using namespace protocol::session;
  logIn();
  std::vector<std::string> journal;
  AppDataWatcher watcher(journal);
  static_cast<ISessionWatchBase*>(session_)->watch(&watcher);
  const std::string ready = test::framedPacket(PVideoServiceReady::uri, "");
  EXPECT_TRUE(session_->requestService(90052, ready));
  EXPECT_TRUE(session_->requestService(90058, ready));
  EXPECT_FALSE(session_->requestService(1234, ready));
  using P = std::pair<uint32_t, uint32_t>;
  // Each ready process is answered with a login through the watcher, while the matching video
  // proxy request goes out through the signal transport. The refused app id 1234 leaves no trace
  // in either list.
  EXPECT_EQ(watcher.packets,
            (std::vector<P>{{90052, PLoginVideoServer::uri}, {90058, PLoginVideoServer::uri}}));
  EXPECT_EQ(channel_->sentUris(),
            (std::vector<uint32_t>{PGetVideoProxyInfo2::uri, PGetVideoProxyInfo2::uri}));
  const std::string& login = channel_->sent.empty() ? std::string() : channel_->sent[0].bytes;
  // Skips the 10-byte header and compares the body of the first request as four 32-bit fields: the
  // user, 0, the app id and 0.
  EXPECT_EQ(login.substr(10), packets_test::Bytes().u32(kUid).u32(0).u32(90052).u32(0).str());

  // Just a removal with the video flag reaches the processes, and it reaches both of those made
  // ready above, hence 2. An added video proxy or a removal without the flag gives 0.
  const struct {
    bool add;
    bool video;
    size_t updates;
  } cases[] = {{false, true, 2}, {true, true, 0}, {false, false, 0}};
  for (const auto& c : cases) {
    watcher.packets.clear();
    PSessionProxyUpdate3 update;
    update.add = c.add;
    update.updateVideo = c.video;
    update.proxy = candidate(5, 1, kNet, kArea, {80});
    update.proxy.udpPorts = {81};
    feed(PSessionProxyUpdate3::uri, update);
    EXPECT_EQ(watcher.packets.size(), c.updates);
    for (const P& p : watcher.packets)
      EXPECT_EQ(p.second, PUpdateVideoProxyInfo::uri);
  }
  // The watcher lives on this function's stack, so it is taken off the session before it goes out
  // of scope; the session outlives the test body and could otherwise call a dead object.
  static_cast<ISessionWatchBase*>(session_)->revoke(&watcher);
}

}  // namespace
