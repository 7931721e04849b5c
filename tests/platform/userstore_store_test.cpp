// User data, channel data, property stores, the network object and the ISP list.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "userstore/store_admin.h"
#include "userstore/userstore.h"

namespace {

using namespace Userstore;

// Checks the in-memory user store: users own channel data, and channel data hands out the tables,
// property stores and network object. Tests reach these through the interfaces callers use and set
// up or inspect state through the admin functions. Everything is reference counted and the
// registry of users is process-wide, so the fixtures also act as a leak check: the live object
// count must be zero before a test and again once its users are removed. Any reference a test or
// fixture holds must be released before that last count.
constexpr uint32_t kUid = 2001;
// Id under which the join tests first create channel data, before it is re-keyed to kSid.
constexpr uint32_t kAsid = 6;
constexpr uint32_t kSid = 88001;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(admin::liveObjectCount(), 0u); }
  // The registry holds references of its own, so users are removed before counting. References
  // local to a test body are already gone by now, but those in fixture members are not: a derived
  // fixture has to reset them before calling this.
  void TearDown() override {
    admin::removeAllUsers();
    EXPECT_EQ(admin::liveObjectCount(), 0u) << "an object of the store was not released";
  }

  // Adds the user if needed and returns its data for sid. The user reference ends with the call,
  // but the registry keeps the user alive. Calling again with another sid reuses the same user.
  static comptr<IChannelData> channelData(uint32_t uid, uint32_t sid) {
    comptr<IUserData> ud = admin::addUser(uid);
    comptr<IChannelData> cd;
    ud->createChannelData(cd.out(), sid);
    return cd;
  }
};

TEST_F(StoreTest, GetUserDataFindsOnlyRegisteredUsers) {
  EXPECT_FALSE(getUserData(kUid));
  EXPECT_FALSE(admin::hasUser(kUid));
  comptr<IUserData> seeded = admin::addUser(kUid);
  EXPECT_EQ(getUserData(kUid).get(), seeded.get());
  EXPECT_EQ(admin::addUser(kUid).get(), seeded.get()) << "adding again must keep the user";
  EXPECT_FALSE(getUserData(kUid + 1));
  admin::removeUser(kUid);
  EXPECT_FALSE(getUserData(kUid));
  // A reference handed out before the removal stays usable.
  comptr<IChannelData> cd;
  seeded->createChannelData(cd.out(), 1);
  EXPECT_TRUE(cd);
}

// The join, re-key and leave sequence of the session manager.
TEST_F(StoreTest, ChannelDataIsCreatedRekeyedAndDropped) {
  comptr<IUserData> ud = admin::addUser(kUid);
  comptr<IChannelData> got;
  ud->getChannelData(got.out(), kAsid);
  EXPECT_FALSE(got) << "get must not create";

  comptr<IChannelData> created;
  ud->createChannelData(created.out(), kAsid);
  ASSERT_TRUE(created);
  ud->getChannelData(got.out(), kAsid);
  EXPECT_EQ(got.get(), created.get());

  // Creating again keeps the channel's data.
  comptr<IUserTable> users;
  created->getUserTable(users.out());
  admin::UserInfoFields five;
  five.uid = 5;
  // A row added through the first reference marks this table, and is counted again after the drop
  // at the end.
  admin::addUserInfo(users.get(), five);
  comptr<IChannelData> again;
  ud->createChannelData(again.out(), kAsid);
  EXPECT_EQ(again.get(), created.get());

  ud->rekeyChannelData(kAsid, kSid);
  // Only the new id is left, so the data was moved and not copied.
  EXPECT_EQ(admin::channelDataIds(kUid), (std::vector<uint32_t>{kSid}));
  ud->getChannelData(got.out(), kSid);
  EXPECT_EQ(got.get(), created.get());

  ud->dropChannelData(kSid);
  EXPECT_TRUE(admin::channelDataIds(kUid).empty());
  // The session still holds its channel data and tables.
  EXPECT_EQ(users->count(), 1u);
}

TEST_F(StoreTest, RekeyEdgeCases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> before;
    uint32_t from, to;
    std::vector<uint32_t> after;
    uint32_t survivorAtTo;  // which original sid's object ends up under `to`, 0 for none
  };
  const std::vector<Case> cases = {
      {"unknown old id", {1}, 2, 3, {1}, 0},
      {"same id", {1}, 1, 1, {1}, 1},
      {"new id in use is replaced", {1, 3}, 1, 3, {3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comptr<IUserData> ud = admin::addUser(kUid);
    // Holding every created object keeps a replaced one alive, so its address cannot be reused and
    // confuse the pointer comparison below.
    std::map<uint32_t, comptr<IChannelData>> made;
    for (uint32_t sid : c.before)
      ud->createChannelData(made[sid].out(), sid);
    // In the last case sids 1 and 3 both exist. Moving 1 to 3 leaves only id 3, now with the
    // object made for 1, and the object made for 3 leaves the store.
    ud->rekeyChannelData(c.from, c.to);
    EXPECT_EQ(admin::channelDataIds(kUid), c.after);
    comptr<IChannelData> at;
    ud->getChannelData(at.out(), c.to);
    if (c.survivorAtTo == 0) {
      EXPECT_FALSE(at);
    } else {
      EXPECT_EQ(at.get(), made[c.survivorAtTo].get());
    }
    // addUser returns an existing user unchanged, so without this the next case would start with
    // leftover channels.
    admin::removeUser(kUid);
  }
}

TEST_F(StoreTest, ChannelDataSlotsHandOutTheSameObjects) {
  comptr<IChannelData> cd = channelData(kUid, kSid);
  comptr<IUserTable> u1, u2;
  comptr<IChannelTable> c1, c2;
  comptr<IPropertyStore> session1, session2, service;
  comptr<INetwork> n1, n2;
  cd->getUserTable(u1.out());
  cd->getUserTable(u2.out());
  cd->getChannelTable(c1.out());
  cd->getChannelTable(c2.out());
  cd->getSessionStore(session1.out());
  cd->getSessionStore(session2.out());
  cd->getServiceStore(service.out());
  cd->getNetwork(n1.out());
  cd->getNetwork(n2.out());
  ASSERT_TRUE(u1 && c1 && session1 && service && n1);
  EXPECT_EQ(u1.get(), u2.get());
  EXPECT_EQ(c1.get(), c2.get());
  EXPECT_EQ(session1.get(), session2.get());
  EXPECT_EQ(n1.get(), n2.get());
  EXPECT_NE(session1.get(), service.get()) << "the two property stores must be separate";

  // Another channel of the same user has its own data.
  comptr<IChannelData> other = channelData(kUid, kSid + 1);
  comptr<IUserTable> otherUsers;
  other->getUserTable(otherUsers.out());
  EXPECT_NE(otherUsers.get(), u1.get());
}

TEST_F(StoreTest, IspListIsNoneUntilSetAndKeepsOrder) {
  comptr<IUserData> ud = admin::addUser(kUid);
  comptr<IIspList> isp;
  ud->getIspList(isp.out());
  EXPECT_FALSE(isp);

  // Setting a list does not register the user: an unknown id is reported as false.
  EXPECT_FALSE(admin::setIspList(kUid + 1, {{1, 2}})) << "unknown user";
  const std::vector<IspAddress> addresses = {{3, 0x0100007F}, {1, 0x0200007F}};
  ASSERT_TRUE(admin::setIspList(kUid, addresses));
  ud->getIspList(isp.out());
  ASSERT_TRUE(isp);
  // The leftover entry shows that getAddresses replaces the vector's content and does not append
  // to it.
  std::vector<IspAddress> out = {{9, 9}};
  isp->getAddresses(out);
  EXPECT_EQ(out, addresses);

  admin::setIspList(kUid, {});
  ud->getIspList(isp.out());
  ASSERT_TRUE(isp) << "an empty list is still a list";
  isp->getAddresses(out);
  EXPECT_TRUE(out.empty());

  // Clearing differs from setting an empty list: afterwards there is no list object at all.
  admin::clearIspList(kUid);
  ud->getIspList(isp.out());
  EXPECT_FALSE(isp);
}

class PropertyStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The channel data reference is a temporary that ends with this statement. The store stays
    // usable through store_ alone.
    channelData(kUid, kSid)->getSessionStore(store_.out());
    ASSERT_TRUE(store_);
  }
  // store_ is a fixture member and would outlive the leak check, so it is released first.
  void TearDown() override {
    store_.reset();
    StoreTest::TearDown();
  }

  // Puts through the module's slots: create, set key and value, put.
  void put(uint32_t channel, uint16_t key, const std::u16string& value) {
    // The property is released when this returns, so the store has to keep the value itself.
    comptr<IProperty> p;
    store_->createProperty(p.out());
    p->setKey(key);
    p->setValue(value);
    store_->put(channel, p.get());
  }

  // (key, value) pairs of a channel, read through slot 10.
  std::vector<std::pair<uint16_t, std::u16string>> listed(uint32_t channel) {
    comptr<IPropertyList> list;
    store_->listProperties(list.out(), channel);
    std::vector<std::pair<uint16_t, std::u16string>> out;
    if (!list)
      return out;
    for (uint32_t i = 0; i < list->count(); ++i) {
      comptr<IProperty> item;
      list->item(item.out(), i);
      out.emplace_back(item->key(), item->value());
    }
    return out;
  }

  comptr<IPropertyStore> store_;
};

TEST_F(PropertyStoreTest, PutReplacesByKeyAndListsInKeyOrder) {
  EXPECT_FALSE(store_->hasChannel(10));
  put(10, 290, u"3");
  put(10, 256, u"Lobby");
  put(10, 290, u"4");
  put(11, 256, u"");
  using L = std::vector<std::pair<uint16_t, std::u16string>>;
  // Key 290 was put first and twice, yet it is listed once, after 256 and with its last value.
  EXPECT_EQ(listed(10), (L{{256, u"Lobby"}, {290, u"4"}}));
  EXPECT_EQ(listed(11), (L{{256, u""}})) << "an empty text is a value";

  struct Case {
    uint32_t channel;
    uint16_t key;
    bool has;
  };
  for (const Case& c :
       {Case{10, 256, true}, Case{10, 262, false}, Case{11, 256, true}, Case{12, 256, false}}) {
    SCOPED_TRACE(testing::Message() << c.channel << "/" << c.key);
    EXPECT_EQ(store_->hasValue(c.channel, c.key), c.has);
    comptr<IProperty> v;
    // For a missing value the out reference stays empty, so it must be tested before use.
    store_->getValue(v.out(), c.channel, c.key);
    EXPECT_EQ(static_cast<bool>(v), c.has);
  }
  EXPECT_TRUE(store_->hasChannel(11));
  EXPECT_FALSE(store_->hasChannel(12));
  // An unknown channel lists nothing rather than failing.
  comptr<IPropertyList> none;
  store_->listProperties(none.out(), 12);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->count(), 0u);
}

TEST_F(PropertyStoreTest, PutUsesTheGivenChannelAndCopiesTheValue) {
  comptr<IProperty> p;
  store_->createProperty(p.out());
  // The property's own channel id is ignored: the value is filed under 5, the channel passed to
  // put.
  p->setChannelId(99);
  p->setKey(260);
  p->setValue(u"first");
  store_->put(5, p.get());
  p->setValue(u"changed after put");
  EXPECT_FALSE(store_->hasChannel(99));
  EXPECT_EQ(admin::properties(store_.get(), 5),
            (std::map<uint16_t, std::u16string>{{260, u"first"}}));
  // Putting null is a no-op, so channel 5 stays the only one.
  store_->put(5, nullptr);
  EXPECT_EQ(admin::propertyChannels(store_.get()), (std::vector<uint32_t>{5}));
}

TEST_F(PropertyStoreTest, ValueTextStaysValidUntilReleased) {
  put(1, 260, u"bulletin \U0001F4E2");
  comptr<IProperty> value;
  store_->getValue(value.out(), 1, 260);
  ASSERT_TRUE(value);
  // A reference into the value object, not a copy. It is valid only while value is held, and the
  // replacements below must not touch the text behind it.
  const std::u16string& text = value->value();
  put(1, 260, u"a much longer replacement text that reallocates the stored string");
  // A second replacement, this time through the admin path, must leave the handed out value alone
  // as well.
  admin::putProperty(store_.get(), 1, 260, u"x");
  EXPECT_EQ(text, u"bulletin \U0001F4E2");
  EXPECT_EQ(value->key(), 260);
}

TEST_F(PropertyStoreTest, SessionAndServiceStoresAreIndependent) {
  comptr<IPropertyStore> service;
  comptr<IChannelData> cd;
  // SetUp already created this channel data, so get is enough to find it.
  getUserData(kUid)->getChannelData(cd.out(), kSid);
  cd->getServiceStore(service.out());
  put(1, 256, u"session side");
  EXPECT_FALSE(service->hasChannel(1));
}

class NetworkTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    comptr<INetwork> net;
    // Only the three sub-objects are kept. The network object and channel data references end with
    // SetUp, so the tests also rely on the sub-objects working without them.
    channelData(kUid, kSid)->getNetwork(net.out());
    ASSERT_TRUE(net);
    net->getPathRtts(rtts_.out());
    net->getPathStore(paths_.out());
    net->getNetworkStatus(status_.out());
    ASSERT_TRUE(rtts_ && paths_ && status_);
  }
  // As with any fixture member, these references must go before the base class counts live
  // objects.
  void TearDown() override {
    rtts_.reset();
    paths_.reset();
    status_.reset();
    StoreTest::TearDown();
  }

  comptr<IPathRttStore> rtts_;
  comptr<IPathStore> paths_;
  comptr<INetworkStatus> status_;
};

TEST_F(NetworkTest, StatusKeepsTheLastReport) {
  status_->setUdpMedia(1);
  status_->setMediaProxy("10.0.0.1:8000");
  status_->setUdpMedia(0);
  const admin::NetworkStatusState s = admin::networkStatus(status_.get());
  EXPECT_EQ(s.udpMedia, 0);
  EXPECT_EQ(s.mediaProxy, "10.0.0.1:8000");
  // Writes are counted per setter, so a report that was overwritten still shows up in the count.
  EXPECT_EQ(s.udpMediaWrites, 2u);
  EXPECT_EQ(s.mediaProxyWrites, 1u);
}

TEST_F(NetworkTest, PathRttsRecordInOrderAndRefreshForgets) {
  // The old content must disappear: getValues overwrites the vector even when there is nothing to
  // return.
  std::vector<uint32_t> out = {123};
  rtts_->getValues(out);
  EXPECT_TRUE(out.empty());
  rtts_->record(40);
  rtts_->record(20);
  rtts_->getValues(out);
  EXPECT_EQ(out, (std::vector<uint32_t>{40, 20}));
  rtts_->refresh();
  rtts_->getValues(out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(admin::refreshCount(rtts_.get()), 1u);
}

TEST_F(NetworkTest, PathRttsKeepTheMostRecentValues) {
  // 1500 values go in and 1024 are kept, so the first 476 fall out: the front is 476 and the back
  // 1499.
  for (uint32_t i = 0; i < 1500; ++i)
    rtts_->record(i);
  std::vector<uint32_t> out;
  rtts_->getValues(out);
  ASSERT_EQ(out.size(), 1024u);
  EXPECT_EQ(out.front(), 1500u - 1024u);
  EXPECT_EQ(out.back(), 1499u);
}

// How the peer probe updates a path: get, compare sums, set hops, store.
TEST_F(NetworkTest, PathStoreGivesAPathForEveryKeyAndStoresCopies) {
  const uint64_t key = (uint64_t{7} << 32) | 3;
  comptr<IPath> path;
  // Nothing is stored under this key yet, but get still returns a path, with the largest possible
  // sum and no hops. A caller can compare sums without a null check.
  paths_->get(path.out(), key);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->sum(), 0xFFFFFFFFu) << "any measured sum must be below an unknown path's";
  std::vector<uint64_t> keys = {1};
  path->getHopKeys(keys);
  EXPECT_TRUE(keys.empty());

  const std::vector<uint64_t> hopKeys = {0, uint64_t{0x0100007F} << 32};
  const std::vector<uint32_t> hopValues = {30, 15};
  path->setHopKeys(hopKeys);
  path->setHopValues(hopValues);
  // The sum is set by hand to match the hop values, 30 + 15.
  path->setSum(45);
  paths_->store(key, path.get());
  path->setSum(1);  // the store keeps what it was given at store time

  comptr<IPath> again;
  paths_->get(again.out(), key);
  // get returns a separate object too, so changing a path has no effect on the store until it is
  // stored again.
  EXPECT_NE(again.get(), path.get());
  EXPECT_EQ(again->sum(), 45u);
  std::vector<uint32_t> values;
  again->getHopKeys(keys);
  again->getHopValues(values);
  EXPECT_EQ(keys, hopKeys);
  EXPECT_EQ(values, hopValues);

  // Storing null adds no entry, so the list still has only the path under key.
  paths_->store(key + 1, nullptr);
  comptr<IPathList> list;
  paths_->list(list.out());
  EXPECT_EQ(list->count(), 1u);
}

TEST_F(NetworkTest, PathStoreListsInKeyOrderDropsOldestAndRefreshForgets) {
  // Updates a path the way a caller does: get a copy, change it, store it back. Each call also
  // makes the key the most recently stored.
  auto storeSum = [&](uint64_t key, uint32_t sum) {
    comptr<IPath> p;
    paths_->get(p.out(), key);
    p->setSum(sum);
    paths_->store(key, p.get());
  };
  storeSum(30, 3);
  storeSum(10, 1);
  storeSum(20, 2);
  comptr<IPathList> list;
  paths_->list(list.out());
  std::vector<uint32_t> sums;
  for (uint32_t i = 0; i < list->count(); ++i) {
    comptr<IPath> p;
    list->item(p.out(), i);
    sums.push_back(p->sum());
  }
  // Stored in the order 30, 10, 20 but listed as 10, 20, 30, which gives the sums 1, 2, 3.
  EXPECT_EQ(sums, (std::vector<uint32_t>{1, 2, 3}));

  // Over the limit the least recently stored path goes; storing again refreshes a path.
  storeSum(30, 4);
  // The 3 paths and 1022 new keys make 1025 stores' worth of distinct paths. Key 30 was just
  // stored again, so the order of age is 10, 20, 30 and key 10 goes first.
  for (uint64_t k = 100; k < 100 + 1022; ++k)
    storeSum(k, 9);
  comptr<IPath> p;
  paths_->get(p.out(), 10);
  EXPECT_EQ(p->sum(), 0xFFFFFFFFu) << "the oldest path should have been dropped";
  paths_->get(p.out(), 30);
  EXPECT_EQ(p->sum(), 4u);

  paths_->refresh();
  paths_->list(list.out());
  EXPECT_EQ(list->count(), 0u);
  EXPECT_EQ(admin::refreshCount(paths_.get()), 1u);
}

// A join as the module makes it, with every reference released in the module's
// order; the registry's removal must then leave nothing alive.
TEST_F(StoreTest, ReferenceCountsReturnToZeroAfterAJoinAndLeave) {
  admin::addUser(kUid);
  admin::setIspList(kUid, {{1, 0x0100007F}});
  {
    // The inner block ends all of these references before the counts below, leaving the registry
    // as the only holder.
    comptr<IUserData> ud = getUserData(kUid);
    comptr<IChannelData> cd;
    ud->getChannelData(cd.out(), kAsid);
    // The user is new, so get finds nothing and the data is created here. Looking first follows
    // the rule that get never creates.
    if (!cd)
      ud->createChannelData(cd.out(), kAsid);
    comptr<IPropertyStore> session, service;
    comptr<INetwork> net;
    comptr<INetworkStatus> status;
    comptr<IUserTable> users;
    comptr<IChannelTable> channels;
    cd->getSessionStore(session.out());
    cd->getServiceStore(service.out());
    cd->getNetwork(net.out());
    net->getNetworkStatus(status.out());
    cd->getChannelTable(channels.out());
    cd->getUserTable(users.out());
    // The tables, stores and network object taken from it are still used below, so they must not
    // depend on this reference.
    cd.reset();  // the session releases the channel data at the end of construction
    comptr<IChannelObject> ch;
    channels->createWithId(ch.out(), kSid);
    channels->add(kSid, ch.get());
    comptr<IUserInfo> info;
    users->createWithId(info.out(), 5);
    users->add(5, info.get());
    comptr<IIspList> isp;
    ud->getIspList(isp.out());
    // The data moves from 6 to 88001 and is then dropped under the new id. Dropping the old id
    // instead would leave the entry with the user.
    ud->rekeyChannelData(kAsid, kSid);
    ud->dropChannelData(kSid);
  }
  // The block has released its references, so whatever is still alive is held through the
  // registry, and removing the user must free it all.
  EXPECT_GT(admin::liveObjectCount(), 0u) << "the registry still holds the user";
  admin::removeUser(kUid);
  EXPECT_EQ(admin::liveObjectCount(), 0u);
}

}  // namespace
