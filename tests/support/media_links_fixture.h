// A joined channel whose signal proxy lists media proxies A and B (127.0.0.10 and .11), played
// over the scripted network library on the manual clock: the session hands the list to the
// channel, the proxies answer, and a test reads the channel's media links and log lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/log.h"
#include "session/packets/proxy_packets.h"
#include "session/session_imp.h"
#include "tests/support/scripted_media_proxy.h"
#include "tests/support/scripted_signal_proxy.h"
#include "transport/link_packets.h"
#include "transport/session_channel.h"
#include "wire/packet.h"

namespace test {

using namespace protocol::session;
using protocol::channel::SessionChannel;

constexpr uint32_t kMediaLoginValue = 0x5151;  // the scripted signal proxy's login answer
constexpr uint32_t kMediaTickMs = 1000;        // the channel's tick
constexpr bool kMediaTcp = false;
constexpr bool kMediaUdp = true;

inline uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

inline std::string logText() {
  std::ifstream in(logtest::currentFileName(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline size_t occurrences(const std::string& all, const std::string& text) {
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
    ++n;
  return n;
}

// The log lines written since it was made, by text.
class LogMark {
 public:
  LogMark() : start_(logText().size()) {}
  size_t count(const std::string& text) const {
    const std::string all = logText();
    return occurrences(all.substr(std::min(start_, all.size())), text);
  }

 private:
  size_t start_;
};

class MediaLinksFixture : public SignalProxyFixture {
 protected:
  // Joins, logs in on signal proxy A (whose keep-alives are answered from now on) and hands the
  // channel the media proxies of the list.
  SessionChannel& joinWithMedia(const std::vector<IpInfo>& list) {
    SessionImp* s = joinAndLogIn();
    proxyA_.answerRequests(PSignalProxyPing::uri,
                           test::wirePacket(PSignalProxyPingRes::uri, PSignalProxyPingRes()));
    channel_ = dynamic_cast<SessionChannel*>(s->getChannel());
    EXPECT_NE(channel_, nullptr);
    sendList(list);
    return *channel_;
  }
  void sendList(const std::vector<IpInfo>& list) {
    POnGetMediaProxyInfo media;
    media.proxies = list;
    proxyA_.sendPacket(proxyA_.current(), POnGetMediaProxyInfo::uri, media);
    settleAll();
  }
  template <typename P>
  void order(const P& packet) {
    proxyA_.sendPacket(proxyA_.current(), P::uri, packet);
    settleAll();
  }
  void settleAll() {
    EXPECT_TRUE(test::settle({&proxyA_, &proxyB_, &mediaA_, &mediaB_, &mediaC_}));
  }
  // Moves the clock one tick at a time, letting every server answer after each.
  void ticks(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      clock_.advance(kMediaTickMs);
      settleAll();
    }
  }
  // The media TCP connections the channel created so far.
  size_t tcpConnections() const {
    size_t n = 0;
    for (const test::FakeSockhub::Conn& c : net_.connections()) {
      n += c.attr.type == core::Sockhub::kConnTcp &&
                   (c.attr.ip == mediaA_.ip() || c.attr.ip == mediaB_.ip())
               ? 1
               : 0;
    }
    return n;
  }
  // The body of a packet a media proxy received, read as P.
  template <typename P>
  static P decoded(const ScriptedMediaProxy::Received& r) {
    P packet;
    sox::Unpack up(r.body.data(), r.body.size());
    packet.unmarshal(up);
    return packet;
  }
  static PLeaveMediaProxyBody leaveOf(const ScriptedMediaProxy::Received& r) {
    return decoded<PLeaveMediaProxyBody>(r);
  }
  ProxyPingAnswer pingAnswer(uint32_t rtt) const {
    ProxyPingAnswer answer;
    answer.sendTime = clock_.now() - rtt;
    return answer;
  }
  void expectSingleWithSlave(int32_t mainId, int32_t checkId) {
    auto& tcp = channel_->mediaTcpChannel();
    auto& udp = channel_->mediaUdpChannel();
    EXPECT_EQ(tcp.getMainLinkId(), mainId);
    EXPECT_EQ(tcp.getSlaveLinkId(), checkId);
    EXPECT_TRUE(tcp.isLinkReady(mainId));
    EXPECT_TRUE(tcp.isLinkReady(checkId));
    EXPECT_TRUE(udp.isLinkReady(mainId));
    EXPECT_TRUE(udp.isMainLink(mainId));
    EXPECT_TRUE(udp.isLinkReady(checkId));
    EXPECT_FALSE(udp.isMainLink(checkId));
    EXPECT_TRUE(udp.isSingleWithSlave());
    EXPECT_TRUE(channel_->isUdpMedia());
  }

  ScriptedMediaProxy mediaA_{net_, ipOf(10), 6000, 7000};
  ScriptedMediaProxy mediaB_{net_, ipOf(11), 6001, 7001};
  ScriptedMediaProxy mediaC_{net_, ipOf(12), 6002, 7002};
  SessionChannel* channel_ = nullptr;
};

}  // namespace test
