// ctest-label: threaded
// The local video process through the host: its app data reaches the module over slot 46 and the
// module's packets reach it over watcher slot 36; the module asks the signal proxy for the video
// proxies, hands the process its login, the queue head, the stream it shows, the proxies and the
// configuration, announces the process's own stream and forwards its statistics to the login
// server.
#include <regex>

#include "host/local_video.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/two_hosts.h"

namespace e2e {
namespace {

using proxysim::Where;

constexpr uint32_t kApp = 90052;
constexpr uint32_t kUriGetVideoProxyInfo = uriOf(10035, 2);
constexpr uint32_t kUriNotifyCurrentStream = uriOf(10031, 2);
constexpr uint32_t kUriVideoResendStat = uriOf(100, 13);
constexpr uint32_t kUriVideoUplinkStat = uriOf(101, 13);
constexpr uint32_t kUriVideoDownlinkStat = uriOf(102, 13);

class E2eVideo : public E2eTest {
 protected:
  // The simulator's channel shows a video stream of uid 7 for app 90052.
  void startWithStream() {
    proxysim::SimConfig config;
    config.channel.streams[(uint64_t{7} << 32) | 1] = kApp;
    startWith(config);
    if (host_)
      host_->setLocalVideoFactory(sessionhost::startLocalVideoProcess);
  }
  bool video(const std::string& what, const std::string& arg = std::string()) {
    sessionhost::Command c;
    c.kind = sessionhost::Command::Kind::kVideo;
    c.field = what;
    c.ids[0] = kApp;
    if (!arg.empty()) {
      const size_t dash = arg.find('-');
      c.value = dash == std::string::npos
                    ? std::stoull(arg)
                    : (std::stoull(arg.substr(0, dash)) << 32) | std::stoull(arg.substr(dash + 1));
      c.hasValue = true;
    }
    return execute(c);
  }
  bool pumpUntilOutput(const std::string& part) {
    return pumpUntil([&] { return output_.contains(part); });
  }
};

TEST_F(E2eVideo, TheProcessGetsItsSessionAndTheServersItsRequests) {
  startWithStream();
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  ASSERT_TRUE(pumpUntil([&] { return simLines("video streams to uid " + std::to_string(uid_)); }))
      << context();

  ASSERT_TRUE(video("start", "300"));
  // The proxies asked for with {uid, 0, app, rate} (a copy on each signal link), and answered.
  const std::string asked =
      "video proxies for uid " + std::to_string(uid_) + ", second word 0, app 90052, rate 300";
  EXPECT_TRUE(pumpUntil([&] {
    const uint32_t n = received(Where::kSignal, kUriGetVideoProxyInfo);
    return n >= 1 && simLines(asked) == n;
  })) << context();
  EXPECT_TRUE(pumpUntilOutput("video 90052: video proxies 1")) << context();
  EXPECT_TRUE(pumpUntilOutput("video 90052: video config of 2 keys")) << context();
  EXPECT_TRUE(output_.contains("video 90052: login uid " + std::to_string(uid_))) << context();
  EXPECT_TRUE(pumpUntilOutput("video 90052: queue top none")) << context();
  EXPECT_TRUE(pumpUntilOutput("video 90052: stream 7-1")) << context();
  EXPECT_TRUE(saw("requestService:90052")) << context();
  EXPECT_TRUE(saw("onAppData")) << context();
  status();
  EXPECT_TRUE(output_.contains(
      "status: video 90052: ready, not receiving, stream 7-1, proxies 1, relayed 0, returned 0"))
      << context();

  // A new configuration from the servers.
  ASSERT_TRUE(simCommand("video-config 90052 2=30"));
  EXPECT_TRUE(pumpUntilOutput("video 90052: video config of 1 keys")) << context();

  // The process's own stream is announced; the servers push the streams back.
  const uint32_t pushesBefore = simLines("video streams to");
  ASSERT_TRUE(video("stream", std::to_string(uid_) + "-3"));
  EXPECT_TRUE(pumpUntil([&] {
    return simLines("uid " + std::to_string(uid_) + " announces stream " + std::to_string(uid_) +
                    "-3 of app 90052") >= 1;
  })) << context();
  EXPECT_TRUE(pumpUntil([&] { return simLines("video streams to") > pushesBefore; })) << context();
  EXPECT_GE(received(Where::kSignal, kUriNotifyCurrentStream), 1u) << context();

  // The statistics go unchanged to the login server.
  ASSERT_TRUE(video("stats"));
  EXPECT_TRUE(pumpUntil([&] {
    return received(Where::kLogin, kUriVideoResendStat) == 1 &&
           received(Where::kLogin, kUriVideoUplinkStat) == 1 &&
           received(Where::kLogin, kUriVideoDownlinkStat) == 1;
  })) << context();

  // A refetch asks for the proxies again.
  const uint32_t askedBefore = received(Where::kSignal, kUriGetVideoProxyInfo);
  ASSERT_TRUE(video("refetch"));
  EXPECT_TRUE(pumpUntil([&] {
    return received(Where::kSignal, kUriGetVideoProxyInfo) > askedBefore;
  })) << context();
}

TEST_F(E2eVideo, CommandsNeedAStartedProcess) {
  startWithStream();
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
  sessionhost::Command c;
  c.kind = sessionhost::Command::Kind::kVideo;
  c.field = "stats";
  c.ids[0] = kApp;
  std::string error;
  EXPECT_FALSE(host_->execute(c, error));
  EXPECT_EQ(error, "video stats: no local video process for app 90052 (video start 90052)");
  // Data for another app id never reaches a process or the video manager.
  EXPECT_FALSE(saw("requestService")) << context();
}

// The child host talks; the test's host shows the child's video. While the process receives,
// the child's voice goes through it and is played when it comes back (on the user-interface
// thread, which the sink takes); once it stops receiving, the voice is played at once again.
class E2eVideoRelay : public TwoHostTest {
 protected:
  static constexpr uint32_t kTalkMs = 600;

  // The process's status line, as `status` prints it.
  std::string processStatus() {
    output_.mark();
    status();
    const std::string text = output_.text();
    const size_t at = text.find("status: video 90052: ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
  }
  uint32_t heardFrames() {
    const auto all = host_->heard(kJoinText);
    auto it = all.find(childUid_);
    return it == all.end() ? 0 : static_cast<uint32_t>(it->second.frames);
  }
  uint32_t childTalk() {
    EXPECT_TRUE(child().command("talk " + std::to_string(kTalkMs)));
    const size_t before = child().matching("talkEnded").size();
    EXPECT_TRUE(child().waitForCount("talkEnded", before + 1)) << bothContexts();
    const auto ended = child().matching("talkEnded");
    return ended.empty() ? 0 : static_cast<uint32_t>(ended.back().number("frames").value_or(0));
  }
};

TEST_F(E2eVideoRelay, TheShownUsersVoiceIsPlayedAfterItsReturn) {
  proxysim::SimConfig config;
  config.channel.streams[(uint64_t{childUid_} << 32) | 1] = kApp;
  startWith(config);
  host_->setLocalVideoFactory(sessionhost::startLocalVideoProcess);
  ASSERT_TRUE(join());
  ASSERT_TRUE(pumpUntilSeen("mediaChanged:1")) << context();
  ASSERT_TRUE(startChild());
  ASSERT_TRUE(child().command("join " + kJoinText));
  ASSERT_TRUE(child().waitFor("mediaChanged:1")) << bothContexts();

  sessionhost::Command c;
  c.kind = sessionhost::Command::Kind::kVideo;
  c.ids[0] = kApp;
  c.field = "start";
  ASSERT_TRUE(execute(c));
  ASSERT_TRUE(pumpUntil([&] {
    return output_.contains("video 90052: stream " + std::to_string(childUid_) + "-1");
  })) << context();
  c.field = "recv";
  c.value = 1;
  c.hasValue = true;
  ASSERT_TRUE(execute(c));
  pumpAndWatch([] { return false; }, 200);  // the status reaches the module in a later turn

  const uint32_t talked = childTalk();
  ASSERT_GT(talked, 0u);
  EXPECT_TRUE(pumpUntil([&] { return heardFrames() >= talked; })) << bothContexts();
  const std::string relayed = processStatus();
  EXPECT_NE(relayed.find("receiving"), std::string::npos) << relayed;
  // Every packet went through the process and came back.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(relayed, m, std::regex("relayed (\\d+), returned (\\d+)")))
      << relayed;
  EXPECT_GT(std::stoul(m[1]), 0u) << relayed;
  EXPECT_EQ(m[1].str(), m[2].str()) << relayed;
  const auto counts = host_->heard(kJoinText).at(childUid_);
  EXPECT_EQ(counts.offThread, 0u);
  EXPECT_EQ(counts.bad, 0u);

  // Off: the next talk is played at once, nothing more goes through the process.
  c.value = 0;
  ASSERT_TRUE(execute(c));
  pumpAndWatch([] { return false; }, 200);
  const std::string before = processStatus();
  const uint32_t heard = heardFrames();
  const uint32_t again = childTalk();
  EXPECT_TRUE(pumpUntil([&] { return heardFrames() >= heard + again; })) << bothContexts();
  const std::string after = processStatus();
  EXPECT_EQ(before.substr(before.find("relayed")), after.substr(after.find("relayed")));
}

}  // namespace
}  // namespace e2e
