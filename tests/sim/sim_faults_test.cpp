// ctest-label: threaded
// Each fault option of the simulator produces what it says, seen by a tiny loopback client.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "session/packets/login_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "session/session_lbs_packets.h"
#include "sim/simulator.h"
#include "tests/sim/sim_test_client.h"
#include "transport/link_packets.h"

namespace {

using namespace proxysim;
using namespace protocol::session;
using proxysim::uriOf;
using simtest::decodeBody;
using simtest::TcpClient;

// How long a test listens for an answer that must not come.
constexpr int kQuietMs = 150;

// The default sid matches the ids in normalLbsAnswer, so the answer to a plain lbsRequest() can be
// compared with that packet. Tests that need to tell several joins apart pass ids of their own.
std::string lbsRequest(uint32_t sid = 12345) {
  PSessionLbs lbs;
  lbs.sid = sid;
  return framePacket(PSessionLbs::uri, lbs);
}

// The uid and sid are fixed because the expected login answer, normalLoginAnswer, depends on
// neither of them.
std::string loginRequest() {
  PLoginSignalProxy2 login;
  login.uid = 1000;
  login.sid = 12345;
  return framePacket(PLoginSignalProxy2::uri, login);
}

// The simulator echoes sendTime in its pong, so a test that sends pings 1 and 2 can tell which one
// was answered.
std::string pingRequest(uint32_t time) {
  PSignalProxyPing ping;
  ping.sendTime = time;
  return framePacket(PSignalProxyPing::uri, ping);
}

// The normal answers to the requests above, with the faults off.
std::string normalLbsAnswer(const Simulator& sim) {
  // The session value lists the proxies on the ports the simulator is using now, so it must be
  // running when this is built; after a restart the packet has to be built again.
  std::vector<std::pair<std::string, std::string>> values{
      {"ServiceProxy2", framePacket(PServiceProxyAddrList2Zip::uri, PServiceProxyAddrList2Zip{})},
      {"session", framePacket(PSessionRes::uri, buildProxyAnswer(sim.ports()))}};
  return frameBody(uriOf(281, 8), buildLbsAnswerBody(200, 12345, 12345, 1, values));
}
// This uses the login value of a default SimConfig. It equals the simulator's answer because
// start() leaves that value alone; a test that sets another one needs its own expected packet.
std::string normalLoginAnswer() {
  return framePacket(PLoginSignalProxyRes::uri, buildLoginAnswer(SimConfig{}.loginValue));
}

class SimFaultsTest : public ::testing::Test {
 protected:
  // Turns each fault text into configuration through addFault, then starts the simulator. The
  // return type must stay void because ASSERT macros return without a value. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void start(std::initializer_list<const char*> faults) {
    // A new configuration for each call means that faults from an earlier start are not carried
    // into the next one.
    SimConfig config;
    std::string error;
    for (const char* f : faults)
      ASSERT_TRUE(addFault(config.faults, f, error)) << error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
  }
  // The index picks one of several media or signal proxies; the login server has a single port, so
  // it is ignored there. A place other than kLogin or kMedia is treated as a signal proxy.
  uint16_t port(Where where, int index = 0) const {
    const SimPorts p = sim_.ports();
    return where == Where::kLogin   ? p.login
           : where == Where::kMedia ? p.media[static_cast<size_t>(index)].tcp
                                    : p.signal[index];
  }
  // The address of media proxy `index` (network byte order).
  uint32_t mediaIp(int index = 0) const {
    return sim_.ports().media[static_cast<size_t>(index)].ip;
  }

  // GoogleTest builds a new fixture for each test, so tests share no simulator. A test that starts
  // it more than once calls stop() in between.
  Simulator sim_;
};

// The lbs answer's status and the key it names.
struct LbsRefusal {
  uint32_t status;
  const char* key;
};

// Sets lbsStatus directly in the configuration instead of going through start(), which takes fault
// texts. The refusal sits in the body: the header code is still 200, while the body's status and
// the single named value tell the client why it was refused.
TEST_F(SimFaultsTest, RefusedLbsNamesTheKeyOfItsStatus) {
  for (const LbsRefusal& c :
       {LbsRefusal{403, "frozen"}, LbsRefusal{418, "name"}, LbsRefusal{500, "error"}}) {
    Simulator& sim = sim_;
    // On the first pass nothing is running yet, so stop() has to accept an idle simulator; on
    // later passes it ends the run with the previous status.
    sim.stop();
    SimConfig config;
    config.faults.lbsStatus = c.status;
    std::string error;
    ASSERT_TRUE(sim.start(config, error)) << error;
    TcpClient login;
    ASSERT_TRUE(login.connect(sim.ports().login));
    ASSERT_TRUE(login.send(lbsRequest()));
    auto answer = login.readPacket();
    ASSERT_TRUE(answer);
    EXPECT_EQ(simtest::resCodeOf(*answer), 200);
    // The body starts after the 10-byte header, and its fields are popped in wire order, so no pop
    // here can be moved or left out.
    sox::Unpack up(answer->data() + 10, answer->size() - 10);
    EXPECT_EQ(up.pop_uint32(), c.status);
    up.pop_fetch_ptr(12);  // sid, asid, apps value
    // Exactly one key and value pair is expected in a refusal.
    EXPECT_EQ(up.pop_uint32(), 1u);
    EXPECT_EQ(up.pop_varstr(), c.key);
    const std::string value = up.pop_varstr32();
    if (c.status == 403) {
      // The explicit length 4 is needed because the literal holds zero bytes; without it the
      // string would end after the first byte. The four bytes are the number 1 in little-endian
      // order.
      EXPECT_EQ(value, std::string("\x01\x00\x00\x00", 4));  // frozen, non-zero
    }
  }
}

// The two faults use different codes, 500 and 404, so an answer that picked up the other server's
// code would fail. The URIs are checked too, since the fault must change the header code and not
// the kind of answer.
TEST_F(SimFaultsTest, HeaderCodesOfTheLbsAndLoginAnswers) {
  start({"lbs-rescode=500", "login-rescode=404"});
  TcpClient login, signal;
  ASSERT_TRUE(login.connect(port(Where::kLogin)));
  ASSERT_TRUE(login.send(lbsRequest()));
  auto lbs = login.readPacket();
  ASSERT_TRUE(lbs);
  EXPECT_EQ(simtest::uriOf(*lbs), uriOf(281, 8));
  EXPECT_EQ(simtest::resCodeOf(*lbs), 500);

  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  auto answer = signal.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(simtest::uriOf(*answer), PLoginSignalProxyRes::uri);
  EXPECT_EQ(simtest::resCodeOf(*answer), 404);
}

// The search faults shape the first answer: a header code, a second copy, an answer under the
// next request id. The next search is answered as usual. Searches are logged by kind and fields.
TEST_F(SimFaultsTest, ChannelSearchFaultsShapeTheFirstAnswer) {
  // One expected answer: the header code, the request id at the start of the body and how many
  // copies arrive. The fault text is used just to start the simulator and to label failures.
  struct Case {
    const char* fault;
    uint16_t resCode;
    uint16_t requestId;
    int copies;
  };
  // Each search goes out first as request 70. With find-wrong-id the answer comes back under 71,
  // the next id, which is why that case expects 71 although 70 was sent.
  for (const Case& c : {Case{"find-rescode=503", 503, 70, 1}, Case{"find-twice", 200, 70, 2},
                        Case{"find-wrong-id", 200, 71, 1}}) {
    SCOPED_TRACE(c.fault);
    sim_.stop();
    start({c.fault});
    TcpClient login;
    ASSERT_TRUE(login.connect(port(Where::kLogin)));
    PFindChannel find;
    find.kind = PFindChannel::kByIdAndName;
    find.id1 = 12346;
    find.name = "Recep";
    find.requestId = 70;
    // Two rounds on one connection: the first must show the fault, the second must be normal. For
    // find-twice that means two answers with id 70, then a single one with id 71.
    for (const Case& expected : {c, Case{"", 200, 71, 1}}) {
      ASSERT_TRUE(login.send(framePacket(PFindChannel::uri, find)));
      for (int i = 0; i < expected.copies; ++i) {
        auto answer = login.readPacket();
        ASSERT_TRUE(answer);
        EXPECT_EQ(simtest::resCodeOf(*answer), expected.resCode);
        // Offset 10 is the first body field, the request id, and offset 12 the search result. The
        // result stays 200 even when find-rescode puts 503 in the header.
        EXPECT_EQ(sox::loadLe16(answer->data() + 10), expected.requestId);
        EXPECT_EQ(sox::loadLe16(answer->data() + 12), 200);  // found
      }
      // The quiet period proves that no further copy follows, which reading the expected number of
      // answers alone would not show.
      EXPECT_FALSE(login.readPacket(kQuietMs));
      // The next round searches as request 71, so its normal answer carries 71 as well.
      find.requestId = 71;
    }
    const std::vector<std::string> lines = sim_.lines();
    // std::count compares whole lines, so a count of 1 means the search was logged once even when
    // it was answered twice. As each case searches with id 70, it also relies on lines() starting
    // anew after the restart.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "login server: channel search request 70, by id 12346 and name \"Recep\""),
              1);
  }
}

// The refusal kind given in the option must arrive unchanged as resultKind in the login answer,
// and isRefusal() must recognise it.
TEST_F(SimFaultsTest, RefusedLoginCarriesTheKind) {
  start({"refuse-login=1"});
  TcpClient signal;
  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  auto answer = signal.readPacket();
  ASSERT_TRUE(answer);
  const auto res = decodeBody<PLoginSignalProxyRes>(*answer);
  EXPECT_EQ(res.resultKind, 1);
  EXPECT_TRUE(res.isRefusal());
}

TEST_F(SimFaultsTest, RedirectSendsTheFirstLoginToTheOtherProxyOnce) {
  start({"redirect"});
  TcpClient first;
  ASSERT_TRUE(first.connect(port(Where::kSignal, 0)));
  ASSERT_TRUE(first.send(loginRequest()));
  auto answer = first.readPacket();
  ASSERT_TRUE(answer);
  ASSERT_EQ(simtest::uriOf(*answer), PSessionDirect4::uri);
  const auto direct = decodeBody<PSessionDirect4>(*answer);
  ASSERT_EQ(direct.signalProxies.size(), 1u);
  EXPECT_EQ(direct.signalProxies[0],
            IpInfo(0x0100007F, {sim_.ports().signal[1]}, std::vector<uint16_t>{}));

  // Logging in again, there or on proxy 0, is accepted.
  ASSERT_TRUE(first.send(loginRequest()));
  answer = first.readPacket();
  ASSERT_TRUE(answer);
  // The second login goes out on the same connection, so this shows both that the redirect is used
  // up and that it left the link open. Comparing whole packets also covers the header.
  EXPECT_EQ(*answer, normalLoginAnswer());
}

// The login counts as the first packet and ping 1 as the second, so both are answered and the link
// closes with ping 2 unanswered. The echoed send time 1 shows which ping got through.
TEST_F(SimFaultsTest, DropClosesAfterThatManyPackets) {
  start({"drop=2"});
  TcpClient signal;
  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  ASSERT_TRUE(signal.send(pingRequest(1)));
  ASSERT_TRUE(signal.send(pingRequest(2)));
  auto login = signal.readPacket();
  auto pong = signal.readPacket();
  ASSERT_TRUE(login && pong);
  EXPECT_EQ(simtest::uriOf(*login), PLoginSignalProxyRes::uri);
  EXPECT_EQ(decodeBody<PSignalProxyPingRes>(*pong).sendTime, 1u);
  EXPECT_TRUE(signal.closedByPeer());
}

// With a limit of 0 the login server closes before the client has sent anything. The signal proxy
// must still answer, which shows that the @login suffix confines the fault to that place.
TEST_F(SimFaultsTest, DropZeroClosesAtOnceAndOnlyAtItsPlace) {
  start({"drop=0@login"});
  TcpClient login, signal;
  ASSERT_TRUE(login.connect(port(Where::kLogin)));
  EXPECT_TRUE(login.closedByPeer());
  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  EXPECT_TRUE(signal.readPacket());
}

TEST_F(SimFaultsTest, SilentReadsButNeverAnswers) {
  start({"silent@login"});
  TcpClient login;
  ASSERT_TRUE(login.connect(port(Where::kLogin)));
  ASSERT_TRUE(login.send(lbsRequest()));
  // Waiting until the request is counted comes first; otherwise the silence below could just mean
  // that the simulator had not read it yet.
  EXPECT_TRUE(sim_.waitFor([&] { return sim_.received(Where::kLogin, PSessionLbs::uri) == 1; },
                           simtest::kReadTimeoutMs));
  EXPECT_FALSE(login.readable(kQuietMs));
}

// Only the named joins go unanswered; any other join is still answered with the channel's sid.
TEST_F(SimFaultsTest, IgnoredLbsSidsGetNoAnswerOthersDo) {
  // Two ignore-lbs options add up instead of the later one replacing the earlier, and the option
  // works with or without @login.
  start({"ignore-lbs=12345@login", "ignore-lbs=777"});
  TcpClient login;
  ASSERT_TRUE(login.connect(port(Where::kLogin)));
  ASSERT_TRUE(login.send(lbsRequest(12345)));
  ASSERT_TRUE(login.send(lbsRequest(777)));
  // The join that is answered goes last. If either ignored join had an answer, it would arrive
  // first and the id check below would see 12345 or 777 instead of 100.
  ASSERT_TRUE(login.send(lbsRequest(100)));
  auto answer = login.readPacket();
  ASSERT_TRUE(answer);
  sox::Unpack up(answer->data() + 10, answer->size() - 10);
  EXPECT_EQ(up.pop_uint32(), 200u);    // status
  EXPECT_EQ(up.pop_uint32(), 12345u);  // the channel's sid
  EXPECT_EQ(up.pop_uint32(), 100u);    // the join's id as the asid
  EXPECT_FALSE(login.readable(kQuietMs));
  // Ignored joins are still read and counted, so the total is three although one answer came back.
  EXPECT_EQ(sim_.received(Where::kLogin, PSessionLbs::uri), 3u);
}

// Each accepted login is followed by 851|2 with the value; a refused one is not.
TEST_F(SimFaultsTest, DenyAccessFollowsEachAcceptedLogin) {
  start({"deny-access=77"});
  TcpClient signal;
  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  auto login = signal.readPacket();
  auto deny = signal.readPacket();
  ASSERT_TRUE(login && deny);
  // The login answer must be byte for byte the normal one: the denial follows as a packet of its
  // own and changes nothing in the answer before it.
  EXPECT_EQ(*login, normalLoginAnswer());
  EXPECT_EQ(simtest::uriOf(*deny), PDenyAccessSession::uri);
  EXPECT_EQ(decodeBody<PDenyAccessSession>(*deny).denyValue, 77u);

  sim_.stop();
  start({"deny-access=77", "refuse-login=1"});
  TcpClient refused;
  ASSERT_TRUE(refused.connect(port(Where::kSignal)));
  ASSERT_TRUE(refused.send(loginRequest()));
  // The refusal has to be read first, so that the quiet check after it looks for a denial and does
  // not trip over the refusal itself.
  ASSERT_TRUE(refused.readPacket());
  EXPECT_FALSE(refused.readable(kQuietMs));
}

TEST_F(SimFaultsTest, SilentMediaProxyIgnoresUdpToo) {
  start({"silent@media"});
  simtest::UdpClient udp;
  ASSERT_TRUE(udp.open(sim_.ports().media[0].udp, mediaIp()));
  PLoginMediaProxyUdp2 login;
  login.loginValue = SimConfig{}.loginValue;
  ASSERT_TRUE(udp.send(framePacket(PLoginMediaProxyUdp2::uri, login)));
  // The count proves that the datagram reached the proxy. Without it, a datagram lost on the way
  // would look the same as a silent proxy.
  EXPECT_TRUE(
      sim_.waitFor([&] { return sim_.received(Where::kMedia, PLoginMediaProxyUdp2::uri) == 1; },
                   simtest::kReadTimeoutMs));
  EXPECT_FALSE(udp.readable(kQuietMs));
}

TEST_F(SimFaultsTest, TruncatedAnswerIsFramedButTooShortToRead) {
  start({"truncate", "truncate@login"});
  TcpClient signal;
  ASSERT_TRUE(signal.connect(port(Where::kSignal)));
  ASSERT_TRUE(signal.send(loginRequest()));
  auto answer = signal.readPacket();
  ASSERT_TRUE(answer);
  const std::string normal = normalLoginAnswer();
  EXPECT_EQ(simtest::lengthOf(*answer), answer->size());
  // The header is kept whole and half of the body is cut off, rounding down: a normal packet of 51
  // bytes would give 10 + 41 / 2 = 30.
  EXPECT_EQ(answer->size(), 10 + (normal.size() - 10) / 2);
  // The comparison starts at byte 4 because the length field in front was rewritten to the shorter
  // size, while the bytes after it are the start of the normal answer.
  EXPECT_EQ(answer->substr(4), normal.substr(4, answer->size() - 4));
  EXPECT_THROW(decodeBody<PLoginSignalProxyRes>(*answer), sox::UnpackError);

  TcpClient login;
  ASSERT_TRUE(login.connect(port(Where::kLogin)));
  ASSERT_TRUE(login.send(lbsRequest()));
  auto lbs = login.readPacket();
  ASSERT_TRUE(lbs);
  EXPECT_EQ(lbs->size(), 10 + (normalLbsAnswer(sim_).size() - 10) / 2);
}

TEST_F(SimFaultsTest, BadLengthFieldReplacesTheRealOne) {
  // 0 and 9 are smaller than the 10-byte header and 0xFFFFFFFF is the largest value the field can
  // hold, so none of them describes the packet that is sent.
  for (uint32_t length : {0u, 9u, 0xFFFFFFFFu}) {
    sim_.stop();
    SimConfig config;
    config.faults.at(Where::kSignal).badLength = length;
    std::string error;
    ASSERT_TRUE(sim_.start(config, error)) << error;
    TcpClient signal;
    ASSERT_TRUE(signal.connect(port(Where::kSignal)));
    ASSERT_TRUE(signal.send(loginRequest()));
    const std::string normal = normalLoginAnswer();
    // The length field cannot be used to find the end of this packet, so the test reads as many
    // bytes as the normal answer has.
    auto bytes = signal.readExactly(normal.size());
    ASSERT_TRUE(bytes) << length;
    EXPECT_EQ(simtest::lengthOf(*bytes), length);
    EXPECT_EQ(bytes->substr(4), normal.substr(4));
  }
}

TEST_F(SimFaultsTest, RandomBytesReplaceTheMediaLoginAnswer) {
  start({"random=16@media"});
  TcpClient media;
  ASSERT_TRUE(media.connect(port(Where::kMedia), mediaIp()));
  PLoginMediaProxy login;
  login.loginValue = SimConfig{}.loginValue;
  ASSERT_TRUE(media.send(framePacket(PLoginMediaProxy::uri, login)));
  auto bytes = media.readExactly(16);
  ASSERT_TRUE(bytes);
  // This works because randomBytes gives the same bytes each time it is asked for the same count;
  // the simulator and the test call it separately.
  EXPECT_EQ(*bytes, randomBytes(16));
  // Later answers are the normal ones.
  PMediaProxyCheck check;
  // A distinct send time ties the answer below to this check, on the same connection that received
  // the random bytes.
  check.sendTime = 3;
  ASSERT_TRUE(media.send(framePacket(PMediaProxyCheck::uri, check)));
  auto answer = media.readPacket();
  ASSERT_TRUE(answer);
  EXPECT_EQ(decodeBody<PMediaProxyCheckRes>(*answer).sendTime, 3u);
}

}  // namespace
