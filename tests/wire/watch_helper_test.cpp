#include "wire/watch_helper.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ITestWatcher {
  virtual void onPing(int value) = 0;
  virtual void onPair(int value, const std::string& text) = 0;
  virtual void onFour(int a, int b, int c, int d) = 0;

 protected:
  ~ITestWatcher() = default;
};

struct ITestWatchBase {
  virtual void watch(ITestWatcher* w) = 0;
  virtual void revoke(ITestWatcher* w) = 0;

 protected:
  ~ITestWatchBase() = default;
};

// A host-facing interface that exposes the watch base, as the module's interfaces do.
struct ITestSubject : public virtual ITestWatchBase {
  virtual int value() const = 0;
};

constexpr std::size_t kSlots = 200;

class Subject : public ITestSubject, public WatchHelper<ITestWatchBase, ITestWatcher, kSlots> {
 public:
  int value() const override { return 7; }
};

// Records every call into a shared journal and runs an optional action inside onPing.
class Recorder final : public ITestWatcher {
 public:
  Recorder(std::string name, std::vector<std::string>* journal)
      : name_(std::move(name)), journal_(journal) {}

  std::function<void()> onPingAction;

  void onPing(int value) override {
    journal_->push_back(name_ + ":" + std::to_string(value));
    if (onPingAction)
      onPingAction();
  }
  void onPair(int value, const std::string& text) override {
    journal_->push_back(name_ + ":" + std::to_string(value) + text);
  }
  void onFour(int a, int b, int c, int d) override {
    journal_->push_back(name_ + ":" + std::to_string(a * 1000 + b * 100 + c * 10 + d));
  }

 private:
  std::string name_;
  std::vector<std::string>* journal_;
};

class WatchHelperTest : public ::testing::Test {
 protected:
  Recorder* make(const std::string& name) {
    owned_.push_back(std::make_unique<Recorder>(name, &journal_));
    return owned_.back().get();
  }

  Subject subject_;
  std::vector<std::string> journal_;
  std::vector<std::unique_ptr<Recorder>> owned_;
};

TEST_F(WatchHelperTest, RegisteringTwiceKeepsOneSlotAndOneRevokeRemovesIt) {
  Recorder* a = make("a");
  ITestSubject& face = subject_;  // through the host-facing interface
  face.watch(a);
  face.watch(a);
  subject_.forEach1(&ITestWatcher::onPing, 1);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:1"}));

  face.revoke(a);
  EXPECT_FALSE(subject_.find(a));
  subject_.forEach1(&ITestWatcher::onPing, 2);
  EXPECT_EQ(journal_.size(), 1u);
}

TEST_F(WatchHelperTest, WatcherBeyondCapacityIsDroppedUntilASlotFrees) {
  std::vector<Recorder*> all;
  for (std::size_t i = 0; i < kSlots; ++i) {
    all.push_back(make("w" + std::to_string(i)));
    subject_.watch(all.back());
  }
  Recorder* extra = make("extra");
  subject_.watch(extra);
  EXPECT_FALSE(subject_.find(extra));
  subject_.forEach1(&ITestWatcher::onPing, 0);
  EXPECT_EQ(journal_.size(), kSlots);

  subject_.revoke(all[57]);
  subject_.watch(extra);
  EXPECT_TRUE(subject_.find(extra));
  journal_.clear();
  subject_.forEach1(&ITestWatcher::onPing, 0);
  ASSERT_EQ(journal_.size(), kSlots);
  EXPECT_EQ(journal_[57], "extra:0");  // took the freed slot, so it is called in slot order
}

TEST_F(WatchHelperTest, FanOutPassesEveryArgumentInSlotOrder) {
  Recorder* a = make("a");
  Recorder* b = make("b");
  subject_.watch(a);
  subject_.watch(b);
  subject_.forEach2(&ITestWatcher::onPair, 5, std::string("x"));
  subject_.forEach4(&ITestWatcher::onFour, 1, 2, 3, 4);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:5x", "b:5x", "a:1234", "b:1234"}));
}

// Changes made by a watcher while it is being called: each slot is read when the scan reaches it.
TEST_F(WatchHelperTest, ChangesDuringFanOutAreSeenBySlotsNotYetReached) {
  Recorder* a = make("a");
  Recorder* b = make("b");
  Recorder* c = make("c");
  Recorder* late = make("late");
  Recorder* early = make("early");
  Recorder* spare = make("spare");
  subject_.watch(spare);  // slot 0, revoked below so that it is empty during the fan-out
  subject_.watch(a);      // slot 1
  subject_.watch(b);      // slot 2
  subject_.watch(c);      // slot 3
  subject_.revoke(spare);

  a->onPingAction = [&] {
    subject_.revoke(c);     // a later slot: c is not called
    subject_.watch(early);  // goes into the empty slot 0, already passed: not called
    subject_.watch(late);   // goes into slot 3, emptied above and not yet reached: called
  };
  b->onPingAction = [&] { subject_.revoke(b); };  // the watcher being called revokes itself
  subject_.forEach1(&ITestWatcher::onPing, 9);
  EXPECT_EQ(journal_, (std::vector<std::string>{"a:9", "b:9", "late:9"}));

  a->onPingAction = nullptr;
  journal_.clear();
  subject_.forEach1(&ITestWatcher::onPing, 10);
  EXPECT_EQ(journal_, (std::vector<std::string>{"early:10", "a:10", "late:10"}));
}

}  // namespace

// ---- operation watchers -------------------------------------------------------------------

#include "wire/op_watch_base.h"

namespace {

class FailureRecorder final : public protocol::IOperatorWatcher {
 public:
  explicit FailureRecorder(int tag, std::vector<std::string>* journal)
      : tag_(tag), journal_(journal) {}
  void onOperatorFailed(int32_t kind, uint32_t resCode) override {
    journal_->push_back(std::to_string(tag_) + ":" + std::to_string(kind) + "/" +
                        std::to_string(resCode));
  }

 private:
  int tag_;
  std::vector<std::string>* journal_;
};

TEST(OpWatchBaseImpTest, NotifiesEveryWatcherInSlotOrder) {
  std::vector<std::string> journal;
  FailureRecorder a(1, &journal);
  FailureRecorder b(2, &journal);
  protocol::OpWatchBaseImp watchers;
  protocol::IOperatorWatchBase& face = watchers;
  face.watch(&a);
  face.watch(&b);
  face.watch(&a);  // already in slot 0
  watchers.notifyFailure(3, 404);
  EXPECT_EQ(journal, (std::vector<std::string>{"1:3/404", "2:3/404"}));

  journal.clear();
  face.revoke(&a);
  watchers.notifyFailure(6, 500);
  EXPECT_EQ(journal, (std::vector<std::string>{"2:6/500"}));
}

// The scan for a free slot ends at the first empty one, so a watcher further on is not seen.
TEST(OpWatchBaseImpTest, WatchingAgainAfterAnEarlierRevokeStoresTheWatcherTwice) {
  std::vector<std::string> journal;
  FailureRecorder a(1, &journal);
  FailureRecorder b(2, &journal);
  protocol::OpWatchBaseImp watchers;
  watchers.watch(&a);   // slot 0
  watchers.watch(&b);   // slot 1
  watchers.revoke(&a);  // slot 0 empty
  watchers.watch(&b);   // slot 0
  watchers.notifyFailure(2, 403);
  EXPECT_EQ(journal, (std::vector<std::string>{"2:2/403", "2:2/403"}));

  journal.clear();
  watchers.revoke(&b);  // clears both slots
  watchers.notifyFailure(2, 403);
  EXPECT_TRUE(journal.empty());
}

TEST(OpWatchBaseImpTest, TheEleventhWatcherIsDropped) {
  std::vector<std::string> journal;
  std::vector<std::unique_ptr<FailureRecorder>> all;
  protocol::OpWatchBaseImp watchers;
  for (int i = 0; i < 11; ++i) {
    all.push_back(std::make_unique<FailureRecorder>(i, &journal));
    watchers.watch(all.back().get());
  }
  watchers.notifyFailure(8, 1);
  ASSERT_EQ(journal.size(), 10u);
  EXPECT_EQ(journal.back(), "9:8/1");
}

}  // namespace
