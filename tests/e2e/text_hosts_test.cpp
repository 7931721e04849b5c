// ctest-label: threaded
// Text and messages between two hosts on one channel: the test's own host and a sessionhost
// child, each ready once the simulator has its 819|2 and its media login. Public chat, a text
// broadcast and five private texts arrive in order with the sender's key; custom messages reach
// everybody and one user; an echo and an image url show once although two copies arrive; the
// password check is answered.
#include "tests/e2e/text_channel.h"

namespace e2e {
namespace {

class E2eTextHosts : public TextChannelTest {
 protected:
  bool childSays(const std::string& line) { return child().command(line); }
};

TEST_F(E2eTextHosts, ChatAndBroadcastArriveInOrderWithTheSendersKey) {
  bothReady();
  const std::string me = key(uid_);
  const std::string other = key(childUid_);
  ASSERT_TRUE(childSays("say hello from the child"));
  ASSERT_TRUE(childSays("broadcast 12345 1 hear ye"));
  // These two travel the child's media link, the private texts its signal links: the order
  // holds along each path, so the private texts go once the first two are in.
  ASSERT_TRUE(pumpUntil([&] { return count("onText") >= 2; })) << bothContexts();
  for (int i = 1; i <= 5; ++i)
    ASSERT_TRUE(childSays("tell " + std::to_string(uid_) + " private " + std::to_string(i)));
  ASSERT_TRUE(pumpUntil([&] { return count("onText") >= 7; })) << bothContexts();
  EXPECT_FALSE(pumpAndWatch([&] { return count("onText") > 7; })) << bothContexts();
  EXPECT_TRUE(
      linesInOrder({other + " to 12345_@S: hello from the child", other + " to 12345_@S: hear ye",
                    other + " to " + me + ": private 1", other + " to " + me + ": private 2",
                    other + " to " + me + ": private 3", other + " to " + me + ": private 4",
                    other + " to " + me + ": private 5"}))
      << bothContexts();

  // The other way: the child hears the host's public text once, its own never.
  ASSERT_TRUE(runLine("say hello from the host"));
  ASSERT_TRUE(child().waitFor("onText")) << bothContexts();
  EXPECT_FALSE(pumpAndWatch([&] { return child().matching("onText").size() > 1; }))
      << bothContexts();
  const auto heard = child().matching("onText");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].text("senderKey"), me);
  EXPECT_EQ(heard[0].text("text"), "hello from the host");
  EXPECT_EQ(count("onText"), 7u) << bothContexts();
}

TEST_F(E2eTextHosts, MessagesReachEverybodyOrOneUserAndShowOnce) {
  bothReady();
  ASSERT_TRUE(childSays("custom 0 to everybody"));
  ASSERT_TRUE(childSays("custom " + std::to_string(uid_) + " to you"));
  ASSERT_TRUE(childSays("custom 4444 to nobody here"));
  ASSERT_TRUE(childSays("image http://127.0.0.1/picture.png"));
  ASSERT_TRUE(childSays("cmd-echo " + std::to_string(uid_)));
  ASSERT_TRUE(childSays("password sesame"));
  ASSERT_TRUE(pumpUntil([&] {
    return count("onCustomMessage") >= 2 && saw("onImageUrl") &&
           saw("onEchoInOtherCmdCommunication");
  })) << bothContexts();
  ASSERT_TRUE(child().waitFor("onChannelPasswordChecked")) << bothContexts();
  ASSERT_TRUE(runLine("custom 0 from the host"));
  ASSERT_TRUE(child().waitFor("onCustomMessage")) << bothContexts();
  EXPECT_FALSE(pumpAndWatch([&] {
    return count("onCustomMessage") > 2 || count("onImageUrl") > 1 ||
           count("onEchoInOtherCmdCommunication") > 1 ||
           child().matching("onCustomMessage").size() > 1;
  })) << bothContexts();
  // Both of the host's signal links carried the image url and the echo.
  EXPECT_EQ(simLines("image url of uid " + std::to_string(childUid_) + ", relayed to 1 users"), 1u)
      << bothContexts();
  EXPECT_TRUE(output_.contains("image from " + std::to_string(childUid_) +
                               ": \"http://127.0.0.1/picture.png\""))
      << bothContexts();
  EXPECT_NE(child().output().find("channel password checked: 1"), std::string::npos)
      << bothContexts();
  EXPECT_EQ(simLines("sesame"), 0u) << bothContexts();
}

}  // namespace
}  // namespace e2e
