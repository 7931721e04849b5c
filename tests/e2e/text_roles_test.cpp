// ctest-label: threaded
// Text and messages that depend on the users' roles, between the test's host (role 200 in the
// channel, whose property 321 is set) and a sessionhost child (role 175), both sitting in the
// top channel: a command invitation from the higher role shows once, one from the lower none; a
// guild application shows to the manager once; a text broadcast reaches the host by its own
// role; image urls and command broadcasts name the sender's sub-channel.
#include "tests/e2e/text_channel.h"

namespace e2e {
namespace {

constexpr uint32_t kTop = 12345;

class E2eTextRoles : public TextChannelTest {
 protected:
  void rolesReady() {
    bothReady([this](proxysim::ChannelConfig& c) {
      c.roles.push_back({uid_, kTop, 200});
      c.roles.push_back({childUid_, kTop, 175});
      c.props[kTop][321] = "1";
    });
    if (HasFatalFailure())
      return;
    // The child knows the host's record (and so its roles) once its load finished.
    ASSERT_TRUE(child().waitFor("onLoadFinished")) << bothContexts();
  }
};

TEST_F(E2eTextRoles, InvitationsApplicationsAndBroadcastsFollowTheRealRoles) {
  rolesReady();
  const std::string me = std::to_string(uid_);
  const std::string other = std::to_string(childUid_);

  // Role 175 may not invite role 200: nothing is sent. Role 200 may invite role 175, and the
  // child, knowing the host's role, shows it once although both its signal links carry it.
  ASSERT_TRUE(child().command("cmd-invite 7 " + me));
  ASSERT_TRUE(runLine("cmd-invite 9 " + other));
  ASSERT_TRUE(child().waitFor("onInviteCmdCommunication")) << bothContexts();
  EXPECT_EQ(simLines("command 2801|2 of uid " + me + ", relayed to 1 users, from sub-channel " +
                     std::to_string(kTop)),
            1u)
      << bothContexts();
  EXPECT_EQ(simLines("command 2801|2 of uid " + other), 0u) << bothContexts();

  // The child applies to the guild: the host (role 200, property 321 set) shows it once.
  ASSERT_TRUE(child().command("guild-apply"));
  ASSERT_TRUE(pumpUntilSeen("onApplyGuild")) << bothContexts();

  // A broadcast to managers (0x02) reaches the host by its role 200; one to guests (0x10) not.
  ASSERT_TRUE(child().command("broadcast 12345 16 for the guests"));
  ASSERT_TRUE(child().command("broadcast 12345 2 for the managers"));
  ASSERT_TRUE(pumpUntil([&] { return output_.contains("for the managers"); })) << bothContexts();

  // The image url names the sender's sub-channel.
  ASSERT_TRUE(child().command("image http://127.0.0.1/roles.png"));
  ASSERT_TRUE(pumpUntilSeen("onImageUrl")) << bothContexts();
  // The simulator writes its line after the relay.
  EXPECT_TRUE(pumpUntil([&] {
    return simLines("image url of uid " + other + ", relayed to 1 users, named sub-channel " +
                    std::to_string(kTop)) == 1;
  })) << bothContexts();

  EXPECT_FALSE(pumpAndWatch([&] {
    return count("onApplyGuild") > 1 || count("onInviteCmdCommunication") > 0 ||
           child().matching("onInviteCmdCommunication").size() > 1 ||
           output_.contains("for the guests");
  })) << bothContexts();
}

}  // namespace
}  // namespace e2e
