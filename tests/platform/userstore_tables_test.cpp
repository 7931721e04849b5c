// User table, channel table, their objects and lists.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "userstore/store_admin.h"
#include "userstore/userstore.h"

namespace {

using namespace Userstore;

// Every test starts and ends with no object of the store alive, so a reference that
// is never released fails the test that leaked it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(admin::liveObjectCount(), 0u); }
  void TearDown() override {
    closeChannel();
    admin::removeAllUsers();
    EXPECT_EQ(admin::liveObjectCount(), 0u) << "an object of the store was not released";
  }

  // A fresh channel data object with its two tables.
  void openChannel() {
    comptr<IUserData> ud = admin::addUser(1000);
    ud->createChannelData(data_.out(), 77);
    data_->getUserTable(users_.out());
    data_->getChannelTable(channels_.out());
    ASSERT_TRUE(users_ && channels_);
  }

  void closeChannel() {
    users_.reset();
    channels_.reset();
    data_.reset();
  }

  comptr<IChannelData> data_;
  comptr<IUserTable> users_;
  comptr<IChannelTable> channels_;
};

// Ids listed by a table, in list order, read through the module's slots.
template <class T, class IdOf>
std::vector<uint32_t> listedIds(ITable<T>* table, IdOf idOf) {
  comptr<IList<T>> list;
  table->list(list.out());
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < list->count(); ++i) {
    comptr<T> item;
    list->item(item.out(), i);
    ids.push_back(idOf(item.get()));
  }
  return ids;
}

// The table behaviours hold for both tables; each is checked through one fixture
// that works on either.
template <class T>
struct TableOps;

template <>
struct TableOps<IUserInfo> {
  static uint32_t idOf(IUserInfo* o) { return o->uid(); }
  static void mark(IUserInfo* o, uint32_t v) { o->setExtraValue1(v); }
  static uint32_t markOf(IUserInfo* o) { return o->extraValue1(); }
};

template <>
struct TableOps<IChannelObject> {
  static uint32_t idOf(IChannelObject* o) { return o->id(); }
  static void mark(IChannelObject* o, uint32_t v) { o->setOrder(v); }
  static uint32_t markOf(IChannelObject* o) { return o->order(); }
};

template <class T>
void checkTableBehaviour(ITable<T>* table) {
  using Ops = TableOps<T>;
  // Objects made by the factory are not in the table.
  comptr<T> plain, a, b, replacement;
  table->create(plain.out());
  ASSERT_TRUE(plain);
  EXPECT_EQ(Ops::idOf(plain.get()), 0u);
  table->createWithId(a.out(), 30);
  table->createWithId(b.out(), 10);
  table->createWithId(replacement.out(), 30);
  EXPECT_EQ(Ops::idOf(a.get()), 30u);
  EXPECT_EQ(table->count(), 0u);
  EXPECT_FALSE(table->contains(30));

  Ops::mark(a.get(), 1);
  Ops::mark(replacement.get(), 2);
  table->add(30, a.get());
  table->add(10, b.get());
  EXPECT_EQ(table->count(), 2u);
  EXPECT_TRUE(table->contains(10));
  EXPECT_TRUE(table->contains(30));
  EXPECT_EQ(listedIds(table, Ops::idOf), (std::vector<uint32_t>{10, 30}));

  // get hands out the stored object itself.
  comptr<T> got;
  table->get(got.out(), 30);
  EXPECT_EQ(got.get(), a.get());

  // Adding under a used id replaces the object.
  table->add(30, replacement.get());
  EXPECT_EQ(table->count(), 2u);
  table->get(got.out(), 30);
  EXPECT_EQ(Ops::markOf(got.get()), 2u);

  // An object added without its id (a user info made for VIP values alone) takes the
  // id it is stored under, so that the list names it.
  table->add(20, plain.get());
  EXPECT_TRUE(table->contains(20));
  EXPECT_EQ(Ops::idOf(plain.get()), 20u);
  EXPECT_EQ(listedIds(table, Ops::idOf), (std::vector<uint32_t>{10, 20, 30}));

  // A list is a snapshot: later changes do not reach it.
  comptr<IList<T>> before;
  table->list(before.out());
  EXPECT_TRUE(table->remove(10));
  EXPECT_FALSE(table->remove(10));
  table->add(5, b.get());
  EXPECT_EQ(before->count(), 3u);
  comptr<T> past;
  before->item(past.out(), 3);
  EXPECT_FALSE(past);

  // Absent ids give none; adding nothing stores nothing.
  table->get(got.out(), 10);
  EXPECT_FALSE(got);
  table->add(99, nullptr);
  EXPECT_FALSE(table->contains(99));
  EXPECT_EQ(table->count(), 3u);
}

TEST_F(StoreTest, UserTableAddsReplacesRemovesAndLists) {
  openChannel();
  checkTableBehaviour<IUserInfo>(users_.get());
}

TEST_F(StoreTest, ChannelTableAddsReplacesRemovesAndLists) {
  openChannel();
  checkTableBehaviour<IChannelObject>(channels_.get());
}

TEST_F(StoreTest, ChannelObjectSettersAndEditableCopy) {
  openChannel();
  comptr<IChannelObject> ch;
  channels_->createWithId(ch.out(), 501);
  EXPECT_EQ(admin::readChannel(ch.get()), (admin::ChannelFields{501, 0, u"", false, 0}));

  ch->setParent(kNoParent);
  ch->setName(u"Lobby \u00e9\U0001F600");
  ch->setFlag(true);
  ch->setOrder(7);
  const admin::ChannelFields set{501, kNoParent, u"Lobby \u00e9\U0001F600", true, 7};
  EXPECT_EQ(admin::readChannel(ch.get()), set);

  comptr<IChannelObject> copy;
  ch->copy(copy.out());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), ch.get());
  EXPECT_EQ(admin::readChannel(copy.get()), set);
  copy->setName(u"renamed");
  copy->setParent(3);
  EXPECT_EQ(admin::readChannel(ch.get()), set) << "the copy shares state with its source";

  channels_->add(501, copy.get());
  EXPECT_EQ(admin::channels(channels_.get()).at(501).name, u"renamed");
}

// Each user-info setter slot changes exactly its own value.
TEST_F(StoreTest, UserInfoSettersChangeTheirOwnValue) {
  openChannel();
  using F = admin::UserInfoFields;
  struct Case {
    const char* name;
    std::function<void(IUserInfo*)> set;
    std::function<void(F&)> expect;
  };
  const VipProps props{{1, "gold"}, {9, std::string("\0x", 2)}};
  const std::vector<Case> cases = {
      {"uid", [](IUserInfo* u) { u->setUid(42); }, [](F& f) { f.uid = 42; }},
      {"service value", [](IUserInfo* u) { u->setServiceValue(8); },
       [](F& f) { f.serviceValue = 8; }},
      {"complete", [](IUserInfo* u) { u->setComplete(true); }, [](F& f) { f.complete = true; }},
      {"sub-channel", [](IUserInfo* u) { u->setSubChannel(kNoSubChannel); },
       [](F& f) { f.subChannel = kNoSubChannel; }},
      {"extra 1", [](IUserInfo* u) { u->setExtraValue1(11); }, [](F& f) { f.extraValue1 = 11; }},
      {"extra 2", [](IUserInfo* u) { u->setExtraValue2(12); }, [](F& f) { f.extraValue2 = 12; }},
      {"icon 0", [](IUserInfo* u) { u->setIconValue0(0x00020001); },
       [](F& f) { f.iconValue0 = 0x00020001; }},
      {"icon 1", [](IUserInfo* u) { u->setIconValue1(0x10040003); },
       [](F& f) { f.iconValue1 = 0x10040003; }},
      {"byte", [](IUserInfo* u) { u->setByteAttr(0xFE); }, [](F& f) { f.byteAttr = 0xFE; }},
      {"nick", [](IUserInfo* u) { u->setNick(u"n\u4e2d"); }, [](F& f) { f.nick = u"n\u4e2d"; }},
      {"sign", [](IUserInfo* u) { u->setSign(u"s"); }, [](F& f) { f.sign = u"s"; }},
      {"user flag", [](IUserInfo* u) { u->setUserFlag(true); }, [](F& f) { f.userFlag = true; }},
      {"mobile", [](IUserInfo* u) { u->setMobileFlag(true); }, [](F& f) { f.mobileFlag = true; }},
      {"vip props", [&](IUserInfo* u) { u->setVipProps(props); },
       [&](F& f) { f.vipProps = props; }},
      {"vip only", [](IUserInfo* u) { u->setVipOnly(true); }, [](F& f) { f.vipOnly = true; }},
      {"vip level", [](IUserInfo* u) { u->setVipLevel(5); }, [](F& f) { f.vipLevel = 5; }},
      {"vip value", [](IUserInfo* u) { u->setVipValue(900); }, [](F& f) { f.vipValue = 900; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comptr<IUserInfo> info;
    users_->create(info.out());
    c.set(info.get());
    F expected;
    c.expect(expected);
    EXPECT_EQ(admin::readUserInfo(info.get()), expected);
  }
}

TEST_F(StoreTest, UserInfoCopyAndVipPropsAreCopies) {
  openChannel();
  admin::UserInfoFields f;
  f.uid = 7;
  f.complete = true;
  f.subChannel = 3;
  f.nick = u"nick";
  f.vipProps = {{4, "v"}};
  f.serviceValue = 6;
  admin::addUserInfo(users_.get(), f);

  comptr<IUserInfo> stored, copy;
  users_->get(stored.out(), 7);
  stored->copy(copy.out());
  EXPECT_EQ(admin::readUserInfo(copy.get()), f) << "the copy lost a value";

  copy->setNick(u"other");
  copy->setSubChannel(4);
  EXPECT_EQ(admin::readUserInfo(stored.get()), f);

  VipProps out{{99, "stale"}};
  stored->getVipProps(out);
  EXPECT_EQ(out, f.vipProps) << "getVipProps must replace what out held";
  out[4] = "changed";
  stored->getVipProps(out);
  EXPECT_EQ(out.at(4), "v");
}

TEST_F(StoreTest, HandedOutObjectsOutliveTheirTable) {
  openChannel();
  comptr<IUserInfo> info;
  users_->createWithId(info.out(), 5);
  users_->add(5, info.get());
  comptr<IList<IUserInfo>> list;
  users_->list(list.out());
  closeChannel();
  admin::removeAllUsers();
  // The table is gone; the list and the info still hold their references.
  ASSERT_EQ(list->count(), 1u);
  comptr<IUserInfo> item;
  list->item(item.out(), 0);
  EXPECT_EQ(item.get(), info.get());
  EXPECT_EQ(item->uid(), 5u);
  EXPECT_GT(admin::liveObjectCount(), 0u);
}

TEST(Comptr, HoldsOneReferenceAndAdoptsOutReferences) {
  ASSERT_EQ(admin::liveObjectCount(), 0u);
  comptr<IUserData> ud = admin::addUser(3);
  comptr<IChannelData> cd;
  ud->createChannelData(cd.out(), 1);
  comptr<IUserTable> users;
  cd->getUserTable(users.out());
  cd.reset();
  ud.reset();

  IUserInfo* raw = nullptr;
  users->create(&raw);  // an out-reference, adopted below
  const size_t live = admin::liveObjectCount();
  {
    comptr<IUserInfo> owner = comptr<IUserInfo>::adopt(raw);
    comptr<IUserInfo> borrowed(raw);  // takes a reference of its own
    comptr<IUserInfo> copied = borrowed;
    comptr<IUserInfo> moved = std::move(copied);
    EXPECT_FALSE(copied);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(raw->addRef(), 4u);
    EXPECT_EQ(raw->release(), 3u);
    // out() releases the held reference before the slot is refilled.
    users->get(moved.out(), 12345);
    EXPECT_FALSE(moved);
    EXPECT_EQ(raw->addRef(), 3u);
    raw->release();
  }
  EXPECT_EQ(admin::liveObjectCount(), live - 1) << "the user info was not freed";
  users.reset();
  admin::removeAllUsers();
  EXPECT_EQ(admin::liveObjectCount(), 0u);
}

}  // namespace
