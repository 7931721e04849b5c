// The fixture of the text end-to-end tests: a channel where every user sits in the top channel
// and the password is "sesame", the test's host joined and ready for ordered delivery, and
// room for a second user (a sessionhost child, or a client the test drives itself).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/two_hosts.h"

namespace e2e {

constexpr uint32_t kUriGetMicrophoneList = uriOf(819, 2);

class TextChannelTest : public TwoHostTest {
 protected:
  // Starts the simulator and the host's join; returns once the simulator has the host's 819|2.
  // `adjust` may change the channel first (roles, properties).
  void joinUntilReady(const std::function<void(proxysim::ChannelConfig&)>& adjust = {}) {
    proxysim::SimConfig config;
    config.channel.entrySubSid = 0;
    config.channel.password = "sesame";
    if (adjust)
      adjust(config.channel);
    startWith(config);
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
    ASSERT_TRUE(pumpUntil([&] {
      return received(proxysim::Where::kSignal, kUriGetMicrophoneList) >= 1;
    })) << context();
  }
  // Then a sessionhost child joins too; returns once the simulator has both 819|2 and both
  // media logins.
  void bothReady(const std::function<void(proxysim::ChannelConfig&)>& adjust = {}) {
    joinUntilReady(adjust);
    if (HasFatalFailure())
      return;
    ASSERT_TRUE(startChild());
    ASSERT_TRUE(child().command("join " + kJoinText));
    ASSERT_TRUE(child().waitFor("onLoggedIn")) << bothContexts();
    ASSERT_TRUE(pumpUntil([&] {
      return received(proxysim::Where::kSignal, kUriGetMicrophoneList) >= 2 &&
             simLines("(tcp): login of uid " + std::to_string(uid_)) >= 1 &&
             simLines("(tcp): login of uid " + std::to_string(childUid_)) >= 1;
    })) << bothContexts();
  }
  // The host's readable lines that contain each part, in this order.
  bool linesInOrder(const std::vector<std::string>& parts) const {
    const std::string all = output_.text();
    size_t from = 0;
    for (const std::string& part : parts) {
      from = all.find(part, from);
      if (from == std::string::npos)
        return false;
      from += part.size();
    }
    return true;
  }
  static std::string key(uint32_t uid) { return std::to_string(uid) + "_@U"; }
};

}  // namespace e2e
