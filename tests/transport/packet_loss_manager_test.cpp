// ctest-label: threaded
// The loss manager's counting: windows of 48 events posted to its window and pumped, arrivals
// per sender and link, and what each evaluation hands its channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/message_loop.h"
#include "tests/transport/loss_windows.h"
#include "transport/packet_loss_manager.h"

namespace {

using namespace protocol::channel;

using loss_test::kCheck;
using loss_test::kMain;
constexpr uint32_t kUid = loss_test::kSpeaker;
constexpr uint32_t kRunMs = 5000;

// A channel that counts in state 2 over UDP and keeps what each report saw.
struct FakeOwner : PacketLossManager::Owner {
  uint32_t state = kLossCountingState;
  bool udp = true;
  PacketLossManager* manager = nullptr;
  std::vector<LossMap> reports;
  std::vector<uint32_t> lostTotals;

  uint32_t getState() override { return state; }
  bool isUdpMediaActive() override { return udp; }
  void onPacketLossReport() override {
    reports.push_back(manager->getLossMap());
    lostTotals.push_back(manager->lostTotal());
    manager->resetLink(-1);
  }
};

class PacketLossManagerTest : public ::testing::Test {
 protected:
  PacketLossManagerTest() { owner.manager = &manager; }

  void pump() { os::MessageLoop::current().pumpPending(); }

  // One played packet of kUid, delivered on the links given.
  void play(uint32_t seq, std::initializer_list<int32_t> deliveredOn) {
    for (int32_t link : deliveredOn) {
      manager.onLinkVoice(link, kUid, seq);
    }
    manager.postVoicePlayed(kUid, seq);
  }

  void window(uint32_t missMain, uint32_t missCheck) {
    loss_test::playWindow(manager, nextSeq, missMain, missCheck);
  }

  FakeOwner owner;
  PacketLossManager manager{owner};
  uint32_t nextSeq = 1000;
};

TEST_F(PacketLossManagerTest, AWindowIsEvaluatedWhenTheNextPlayedPacketComes) {
  window(0, 48);
  EXPECT_TRUE(owner.reports.empty());
  EXPECT_EQ(manager.windowEvents(), 48u);
  play(nextSeq++, {kMain, kCheck});
  pump();
  ASSERT_EQ(owner.reports.size(), 1u);
  // Every packet arrived on M; C delivered none of them.
  EXPECT_EQ(owner.reports[0], (LossMap{{kMain, 0}, {kCheck, 48}}));
  // The packet that closed the window opens the next one.
  EXPECT_EQ(manager.windowEvents(), 1u);
  EXPECT_EQ(manager.getLossMap(), (LossMap{{kMain, 0}, {kCheck, 0}}));
}

TEST_F(PacketLossManagerTest, LostPacketsCountOnEveryLinkAndCloseTheWindowAtOnce) {
  play(1, {kMain});
  for (uint32_t i = 0; i < 44; ++i) {
    play(2 + i, {kMain, kCheck});
  }
  for (int i = 0; i < 3; ++i) {
    manager.postVoiceLost();
  }
  pump();
  ASSERT_EQ(owner.reports.size(), 1u);
  EXPECT_EQ(owner.reports[0], (LossMap{{kMain, 3}, {kCheck, 4}}));
  EXPECT_EQ(owner.lostTotals[0], 3u);
  EXPECT_EQ(manager.windowEvents(), 0u);
  EXPECT_EQ(manager.lostTotal(), 0u);
}

TEST_F(PacketLossManagerTest, CountsOnlyInStateTwoWithVoiceOverUdp) {
  struct Case {
    uint32_t state;
    bool udp;
    bool counts;
  };
  const Case cases[] = {{0, true, false}, {1, true, false}, {2, false, false}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " udp " << c.udp);
    manager.clearAll();
    owner.state = c.state;
    owner.udp = c.udp;
    play(1, {kMain});
    manager.postVoiceLost();
    manager.postFrameArrived(1, 2);
    manager.postFrameMissing();
    manager.postFrameLate(3, 4);
    pump();
    const uint32_t n = c.counts ? 1 : 0;
    EXPECT_EQ(manager.windowEvents(), 2 * n);
    EXPECT_EQ(manager.takeVoiceCounts(), (PacketLossManager::VoiceCounts{n, n, n, n, n}));
  }
}

TEST_F(PacketLossManagerTest, ALossResetRestartsTheWindowAndKeepsTheCounts) {
  window(0, 10);
  manager.postVoiceLost();  // closes the window: M 1, C 11
  pump();
  play(nextSeq++, {kMain});
  manager.postVoiceLost();
  pump();
  EXPECT_EQ(manager.getLossMap(), (LossMap{{kMain, 1}, {kCheck, 1}}));
  manager.postLossReset();
  owner.state = 0;  // a reset is taken in any state
  pump();
  EXPECT_EQ(manager.windowEvents(), 0u);
  EXPECT_EQ(manager.lostTotal(), 0u);
  EXPECT_EQ(manager.getLossMap(), (LossMap{{kMain, 1}, {kCheck, 1}}));
}

TEST_F(PacketLossManagerTest, ForgettingALinkAndClearingAll) {
  play(1, {kMain, kCheck});
  manager.postVoiceLost();
  pump();
  manager.resetLink(kCheck);
  EXPECT_EQ(manager.getLossMap(), (LossMap{{kMain, 1}}));
  EXPECT_EQ(manager.arrivals(kCheck, kUid), nullptr);
  ASSERT_NE(manager.arrivals(kMain, kUid), nullptr);

  manager.resetLink(-1);
  EXPECT_EQ(manager.getLossMap(), (LossMap{{kMain, 0}}));
  EXPECT_NE(manager.arrivals(kMain, kUid), nullptr);  // arrivals outlive windows

  manager.clearAll();
  EXPECT_TRUE(manager.getLossMap().empty());
  EXPECT_EQ(manager.arrivals(kMain, kUid), nullptr);
  EXPECT_EQ(manager.takeVoiceCounts(), PacketLossManager::VoiceCounts{});
}

TEST_F(PacketLossManagerTest, VoiceCountsAreTakenInOrderAndZeroed) {
  play(1, {kMain});
  play(2, {kMain});
  manager.postVoiceLost();
  manager.postFrameArrived(0, 0);
  manager.postFrameArrived(0, 0);
  manager.postFrameArrived(0, 0);
  manager.postFrameMissing();
  manager.postFrameLate(0, 0);
  manager.postFrameLate(0, 0);
  pump();
  EXPECT_EQ(manager.takeVoiceCounts(), (PacketLossManager::VoiceCounts{2, 1, 3, 1, 2}));
  EXPECT_EQ(manager.takeVoiceCounts(), PacketLossManager::VoiceCounts{});
}

TEST_F(PacketLossManagerTest, WhatCountsAsMissingOnALink) {
  // Another sender's packets on C put C in the arrivals without any of kUid's.
  manager.onLinkVoice(kCheck, kUid + 1, 5);
  // kUid's packets 1..200 on M: only the newest 96 are kept.
  for (uint32_t seq = 1; seq <= 200; ++seq) {
    manager.onLinkVoice(kMain, kUid, seq);
  }
  manager.postVoicePlayed(kUid, 104);  // old: below the 96 newest (105..200)
  manager.postVoicePlayed(kUid, 105);
  manager.postVoicePlayed(kUid, 200);
  manager.postVoicePlayed(kUid, 200);  // played twice in one window: once
  manager.postVoicePlayed(kUid, 201);  // never arrived
  for (uint32_t i = 0; i < 43; ++i) {
    manager.postVoiceLost();
  }
  pump();
  ASSERT_EQ(owner.reports.size(), 1u);
  EXPECT_EQ(owner.reports[0].at(kMain), 2u + 43u);
  EXPECT_EQ(owner.reports[0].at(kCheck), 4u + 43u);
}

TEST_F(PacketLossManagerTest, ASenderWhoseSequenceRestartsIsNotLostForEver) {
  for (uint32_t seq = 5001; seq <= 5096; ++seq) {
    manager.onLinkVoice(kMain, kUid, seq);
  }
  // A late packet 2000 below the largest is only old: it is not kept.
  manager.onLinkVoice(kMain, kUid, 3096);
  EXPECT_EQ(manager.arrivals(kMain, kUid)->smallest(), 5001u);
  // Further below, the sender has started again at 1: its new packets are kept.
  manager.onLinkVoice(kMain, kUid, 1);
  manager.onLinkVoice(kMain, kUid, 2);
  EXPECT_EQ(manager.arrivals(kMain, kUid)->size(), 2u);
  play(3, {kMain});
  manager.postVoicePlayed(kUid, 1);
  for (uint32_t i = 0; i < 46; ++i) {
    manager.postVoiceLost();
  }
  pump();
  ASSERT_EQ(owner.reports.size(), 1u);
  EXPECT_EQ(owner.reports[0].at(kMain), 46u);
}

TEST_F(PacketLossManagerTest, PostsFromAnotherThreadAreHandledOnTheLoop) {
  std::thread audio([this] {
    for (uint32_t seq = 0; seq < 100; ++seq) {
      manager.postVoicePlayed(kUid, seq);
    }
  });
  audio.join();
  ASSERT_TRUE(os::MessageLoop::current().runUntil(
      [&] { return owner.reports.size() == 2 && manager.windowEvents() == 4; }, kRunMs));
  EXPECT_EQ(manager.takeVoiceCounts().voicePlayed, 100u);
}

TEST_F(PacketLossManagerTest, PostsAfterTheWindowIsDestroyedAreDropped) {
  manager.postVoicePlayed(kUid, 1);
  manager.destroyWindow();
  manager.postVoicePlayed(kUid, 2);
  pump();
  EXPECT_EQ(manager.windowEvents(), 0u);
  EXPECT_EQ(manager.takeVoiceCounts(), PacketLossManager::VoiceCounts{});
}

// The arrival window against the set it stands for: insert, then drop the smallest beyond 96.
TEST(ArrivalWindow, KeepsTheNewestNinetySixLikeASortedSet) {
  std::mt19937 random(1234);
  ArrivalWindow window;
  std::set<uint32_t> model;
  for (int i = 0; i < 20000; ++i) {
    // Mostly rising numbers with reordering, repeats and late packets; never a restart.
    const uint32_t base = 100000 + static_cast<uint32_t>(i);
    const uint32_t seq = base - static_cast<uint32_t>(random() % 150);
    window.insert(seq);
    model.insert(seq);
    if (model.size() > kArrivalsPerSender) {
      model.erase(model.begin());
    }
    ASSERT_EQ(window.size(), model.size());
    ASSERT_EQ(window.smallest(), *model.begin());
    ASSERT_EQ(window.largest(), *model.rbegin());
  }
  for (uint32_t seq = 99000; seq < 120100; ++seq) {
    ASSERT_EQ(window.contains(seq), model.count(seq) == 1) << seq;
  }
}

}  // namespace
