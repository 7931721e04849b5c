// ctest-label: threaded
// The member list through the simulator: the default channel's tree with its members' nicks
// once their information is loaded, then the pushed join and leave; a reconnect after changes
// the servers never pushed tells the host exactly those; a generated channel of 500 members
// loads to its end; a big sub-channel is folded until the host unfolds it.
#include <sstream>

#include "sim/channel_config.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

class E2eMemberList : public E2eTest {
 protected:
  void joinUntilLoaded() {
    ASSERT_TRUE(join());
    ASSERT_TRUE(pumpUntilSeen("onLoadFinished")) << context();
  }
  // The host's `tree` lines, from the mark on.
  std::string tree() {
    output_.mark();
    EXPECT_TRUE(run(sessionhost::Command::Kind::kTree));
    std::string lines;
    std::istringstream in(output_.text());
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("tree: ", 0) == 0)
        lines += line + "\n";
    }
    return lines;
  }
  // The built-in channel's tree with these members in its reception.
  static std::string defaultTree(const std::string& reception) {
    return "tree: 12345 \"Simulated lounge\", 0 members\n"
           "tree:   12346 \"Reception\", " +
           reception +
           "\n"
           "tree:   12347 \"Music\", 1 members: carol (2003)\n"
           "tree:     12348 \"Rehearsal\", 0 members\n";
  }
  std::string me() const {
    return "user" + std::to_string(uid_) + " (" + std::to_string(uid_) + ")";
  }
};

TEST_F(E2eMemberList, TheDefaultChannelsTreeThenItsPushes) {
  start();
  joinUntilLoaded();
  EXPECT_TRUE(sawInOrder(
      {"onListReload", "onLoadStarting", "onEntriesAdded", "onOwnInfo", "onLoadFinished"}))
      << context();
  // The join and the leave wait for a while after ordered delivery has started.
  EXPECT_FALSE(saw("onItemsRemoved:1")) << context();
  EXPECT_EQ(tree(), defaultTree("3 members: alice (2001), bob (2002), " + me())) << context();
  output_.mark();
  ASSERT_TRUE(pumpUntilSeen("onItemsRemoved:1")) << context();
  // Each notice is read inside the call: the leaving member still has its nick.
  EXPECT_TRUE(output_.contains("channel 4242: 1 entries added: 2004_@U \"dave\"")) << context();
  EXPECT_TRUE(output_.contains("channel 4242: 1 members left: 2002_@U \"bob\"")) << context();
  EXPECT_EQ(tree(), defaultTree("3 members: alice (2001), dave (2004), " + me())) << context();
  output_.mark();
  status();
  EXPECT_TRUE(output_.contains("; 3 sub-channels, 4 members, loaded")) << context();
  // Nothing of the default channel is folded away.
  sessionhost::Command unfold;
  unfold.kind = sessionhost::Command::Kind::kUnfold;
  unfold.channel = "12346";
  std::string error;
  EXPECT_FALSE(host_->execute(unfold, error));
  EXPECT_EQ(error, "unfold: nothing of 12346 is folded away");
}

TEST_F(E2eMemberList, AReconnectTellsExactlyTheChangesNeverPushed) {
  start();
  joinUntilLoaded();
  ASSERT_TRUE(pumpUntilSeen("onItemsRemoved:1")) << context();
  const size_t mark = log_.size();
  output_.mark();
  proxysim::Simulator::HiddenChanges hidden;
  hidden.joins = {{2010, 12347, "erin"}};
  hidden.leaves = {2003};
  hidden.moves = {{2001, 12348}};
  sim_.hideChangesAndDropSignalLinks(hidden);
  ASSERT_TRUE(pumpUntil([&] { return log_.find(mark, "onItemMoved").has_value(); })) << context();
  ASSERT_TRUE(pumpUntil([&] { return log_.find(mark, "onLoadFinished").has_value(); }))
      << context();
  // Exactly what changed unseen: one move, one new member, one gone; nobody else is told of.
  const auto since = [&](const std::string& pattern) {
    size_t n = 0;
    for (std::optional<size_t> at = log_.find(mark, pattern); at; at = log_.find(*at + 1, pattern))
      ++n;
    return n;
  };
  EXPECT_EQ(since("onItemMoved"), 1u) << context();
  EXPECT_EQ(since("onEntriesAdded:1"), 1u) << context();
  EXPECT_EQ(since("onItemRemoved"), 1u) << context();
  EXPECT_EQ(since("onItemChanged") + since("onItemsRemoved:1"), 0u) << context();
  // The microphone queue's state comes again after the reconnect and reloads the queue's list;
  // the member list itself is not read again.
  EXPECT_FALSE(output_.contains("member list to be read again")) << context();
  EXPECT_TRUE(
      output_.contains("2001_@U \"alice\" moved from 12346_@S \"Reception\" to 12348_@S "
                       "\"Rehearsal\""))
      << context();
  EXPECT_TRUE(output_.contains("1 entries added: 2010_@U \"erin\"")) << context();
  EXPECT_TRUE(output_.contains("2003_@U \"carol\" removed (in 12347_@S \"Music\")")) << context();
  EXPECT_EQ(tree(),
            "tree: 12345 \"Simulated lounge\", 0 members\n"
            "tree:   12346 \"Reception\", 2 members: dave (2004), " +
                me() +
                "\n"
                "tree:   12347 \"Music\", 1 members: erin (2010)\n"
                "tree:     12348 \"Rehearsal\", 1 members: alice (2001)\n")
      << context();
}

TEST_F(E2eMemberList, FiveHundredMembersInTenSubChannelsLoad) {
  proxysim::SimConfig config;
  config.channel = proxysim::generatedChannel(500, 10, false);
  startWith(config);
  joinUntilLoaded();
  output_.mark();
  status();
  EXPECT_TRUE(output_.contains("; 10 sub-channels, 501 members, loaded")) << context();
  const std::string lines = tree();
  EXPECT_NE(lines.find("tree:   " + std::to_string(config.channel.sid + 1) +
                       " \"Room 1\", 50 members: member100000 (100000), member100010 (100010)"),
            std::string::npos)
      << lines;
  // Every fifth sub-channel hangs under the one before it.
  EXPECT_NE(lines.find("tree:     " + std::to_string(config.channel.sid + 5) + " \"Room 5\""),
            std::string::npos)
      << lines;
  // Twenty members are named, the rest are counted.
  EXPECT_NE(lines.find(", ...\n"), std::string::npos) << lines;
}

// A big channel shows the first 1000 members of its big sub-channel; `unfold` brings in the
// rest, after which nothing of it is folded.
TEST_F(E2eMemberList, ABigSubChannelIsFoldedUntilUnfolded) {
  proxysim::SimConfig config;
  config.channel = proxysim::generatedChannel(1100, 2, true);
  startWith(config);
  joinUntilLoaded();
  const std::string big = std::to_string(config.channel.sid + 1);
  sessionhost::Command unfold;
  unfold.kind = sessionhost::Command::Kind::kUnfold;
  unfold.channel = big;
  const size_t mark = log_.size();
  ASSERT_TRUE(execute(unfold));
  EXPECT_TRUE(saw("unfold")) << context();
  // Fewer than a hundred members are folded away: they come in one step.
  ASSERT_TRUE(pumpUntil([&] { return log_.find(mark, "onEntriesAdded").has_value(); }))
      << context();
  EXPECT_FALSE(log_.find(mark, "onEntriesAdded:0").has_value()) << context();
  // The next step finds nothing left and ends the unfolding; no further entries come.
  const size_t step = *log_.find(mark, "onEntriesAdded");
  EXPECT_FALSE(pumpAndWatch([&] { return log_.find(step + 1, "onEntriesAdded").has_value(); }))
      << context();
  std::string error;
  EXPECT_FALSE(host_->execute(unfold, error));
  EXPECT_EQ(error, "unfold: nothing of " + big + " is folded away");
}

}  // namespace
}  // namespace e2e
