/*
 * Exercises the sockhub calls that work without network traffic, then the fake that can stand in
 * for the library. The first tests look at ids, attribute copies and packet counts through the
 * inspect functions, whose state is shared by the whole process. The later ones build a
 * FakeSockhub, which takes over the same free functions for as long as it lives, and use it to
 * script results and deliver events by hand. Handlers own the packet they are given, so those here
 * release it before returning.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sockhub/sockhub_backend.h"
#include "tests/platform/sockhub_test_support.h"
#include "tests/support/fake_sockhub.h"

// Calls that need no network thread: ids, attributes and their snapshots,
// packets, and the scripted fake behind the same free functions.
namespace sockhub_test {
namespace {

using test::FakeSockhub;

// Handler for tests that expect no events. It still releases the packet, which may be null for
// events without data.
class NullHandler : public sh::IEventHandler {
 public:
  int32_t OnEvent(sh::CNetEvent ev) override {
    sh::PacketRelease(ev.packet);
    return 0;
  }
};

TEST(SockhubApi, CreateRejectsIncompleteAttributes) {
  NullHandler handler;
  struct Case {
    const char* name;
    uint32_t type;
    sh::IEventHandler* handler;
  };
  const Case cases[] = {
      {"type 0", 0, &handler}, {"type 3", 3, &handler}, {"no handler", 1, nullptr}};
  for (const Case& c : cases) {
    sh::ConnAttr attr = Attr(c.type, 80, c.handler);
    EXPECT_EQ(sh::ConnCreate(&attr, 0), -1) << c.name;
  }
  EXPECT_EQ(sh::ConnCreate(nullptr, 0), -1);
  // Refused calls must leave no half-built connection behind.
  EXPECT_EQ(sh::inspect::LiveConnections(), 0u);
}

TEST(SockhubApi, IdsArePositiveIncreasingAndNeverReused) {
  NullHandler handler;
  sh::ConnAttr attr = Attr(sh::kConnTcp, 80, &handler);
  // Starting from 0 makes the first comparison check that ids are positive; the later ones check
  // that a closed id does not come back.
  int32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    const int32_t id = sh::ConnCreate(&attr, 0);
    EXPECT_GT(id, last);
    last = id;
    EXPECT_EQ(sh::ConnClose(id), 0);
    EXPECT_EQ(sh::ConnClose(id), -1) << "a closed id is unknown";
    EXPECT_EQ(sh::ConnConnect(id, 0, 0), -1);
  }
  EXPECT_EQ(sh::ConnSend(last, nullptr, 0), -1);
  EXPECT_EQ(sh::inspect::LiveConnections(), 0u) << "unconnected connections are freed at once";
}

TEST(SockhubApi, CreateCopiesTheAttributesAndOptions) {
  NullHandler handler;
  sh::ConnAttr attr = Attr(sh::kConnTcp, 8080, &handler);
  attr.ip = 0x0A0B0C0D;
  auto* integer = new sh::IntOption{sh::kOptionInteger, 0, 4356, 34562};
  auto* proxy = new sh::ProxyOption{};
  proxy->kind = sh::kOptionProxy;
  proxy->proxyClass = 1;
  proxy->ip = 0x01020304;
  proxy->port = 1080;
  std::strcpy(proxy->text1, "user");
  // Fills the field to its last byte, so the copy has to cut the text to kProxyTextSize - 1
  // characters and terminate it.
  std::memset(proxy->text2, 'p', sizeof(proxy->text2));  // no terminator
  attr.options[0] = integer;
  // Slot 1 is skipped on purpose. The snapshot lists the used slots without gaps, so this record
  // turns up as options[1].
  attr.options[2] = proxy;
  const int32_t id = sh::ConnCreate(&attr, 0);
  // Freed before the snapshot is read, so a library that kept the pointers instead of copying
  // would be caught.
  delete integer;  // the caller frees its records right away
  delete proxy;
  ASSERT_GT(id, 0);

  const auto snap = sh::inspect::FindCreated(id);
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->type, sh::kConnTcp);
  EXPECT_EQ(snap->ip, 0x0A0B0C0Du);
  EXPECT_EQ(snap->port, 8080);
  EXPECT_EQ(snap->handler, &handler);
  ASSERT_EQ(snap->options.size(), 2u);
  EXPECT_EQ(snap->options[0].kind, sh::kOptionInteger);
  EXPECT_EQ(snap->options[0].integer.number, 4356u);
  EXPECT_EQ(snap->options[0].integer.value, 34562u);
  EXPECT_EQ(snap->options[1].kind, sh::kOptionProxy);
  EXPECT_EQ(snap->options[1].proxy.proxyClass, 1u);
  EXPECT_EQ(snap->options[1].proxy.ip, 0x01020304u);
  EXPECT_EQ(snap->options[1].proxy.port, 1080);
  EXPECT_STREQ(snap->options[1].proxy.text1, "user");
  EXPECT_EQ(std::string(snap->options[1].proxy.text2), std::string(sh::kProxyTextSize - 1, 'p'));
  EXPECT_EQ(sh::inspect::CreatedConnections().back().connId, id);
  EXPECT_EQ(sh::ConnClose(id), 0);
  // The list of created connections belongs to the process and not to this test, so it is emptied
  // here.
  sh::inspect::ClearCreated();
  EXPECT_TRUE(sh::inspect::CreatedConnections().empty());
}

TEST(SockhubApi, PacketsAreCountedUntilReleased) {
  // The packet count is global, so the checks are relative to this value. An empty packet counts
  // like any other, and releasing null changes nothing.
  const size_t before = sh::inspect::LivePackets();
  sh::Packet* packet = sh::PacketAlloc(123);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->length, 123u);
  std::memset(packet->data, 0x5A, 123);
  sh::Packet* empty = sh::PacketAlloc(0);
  EXPECT_EQ(empty->length, 0u);
  EXPECT_EQ(sh::inspect::LivePackets(), before + 2);
  sh::PacketRelease(packet);
  sh::PacketRelease(empty);
  sh::PacketRelease(nullptr);
  EXPECT_EQ(sh::inspect::LivePackets(), before);
}

// --- the fake ---

class Counting : public sh::IEventHandler {
 public:
  // Copies the bytes before the packet is released. The "-" marks an event without a packet, which
  // keeps it distinct from an empty one.
  int32_t OnEvent(sh::CNetEvent ev) override {
    events.push_back(
        {ev.connId, ev.type, ev.packet ? std::string(ev.packet->data, ev.packet->length) : "-"});
    sh::PacketRelease(ev.packet);
    return 0;
  }
  struct E {
    int32_t id;
    int32_t type;
    std::string bytes;
    bool operator==(const E&) const = default;
  };
  std::vector<E> events;
};

TEST(SockhubFake, ReplacesTheLibraryWhileItLives) {
  Counting handler;
  sh::ConnAttr attr = Attr(sh::kConnTcp, 443, &handler);
  {
    FakeSockhub fake;
    // The fake hands out its own ids from 1, whatever the real library has used so far.
    EXPECT_EQ(sh::ConnCreate(&attr, 0), 1);
    EXPECT_EQ(fake.lastId(), 1);
    EXPECT_EQ(fake.conn(1).attr.port, 443);
    fake.setLastSocketError(111);
    EXPECT_EQ(sh::LastSocketError(), 111);
  }
  // The real library may have created its own connection 1 earlier in this process, so an entry is
  // allowed as long as it isn't the one made through the fake.
  EXPECT_TRUE(sh::inspect::FindCreated(1) == std::nullopt ||
              sh::inspect::FindCreated(1)->port != 443);
  const int32_t real = sh::ConnCreate(&attr, 0);
  ASSERT_TRUE(sh::inspect::FindCreated(real).has_value()) << "the real library is back";
  EXPECT_EQ(sh::ConnClose(real), 0);
}

TEST(SockhubFake, RecordsCallsAndDeliversOnlyWhatTheLibraryWould) {
  FakeSockhub fake;
  Counting handler;
  sh::ConnAttr attr = Attr(sh::kConnUdp, 5000, &handler);
  const int32_t id = sh::ConnCreate(&attr, 0);
  // The fake refuses a delivery that the connection's state doesn't allow and returns false, so a
  // script can't produce an impossible sequence.
  EXPECT_FALSE(fake.deliverConnected(id)) << "nothing before ConnConnect";
  EXPECT_EQ(sh::ConnConnect(id, 0, 0), 0);
  EXPECT_TRUE(fake.deliverConnected(id));
  EXPECT_TRUE(fake.deliverData(id, "123456789"));  // a short packet, as scripted
  EXPECT_TRUE(fake.deliverActivity(id));
  EXPECT_EQ(SendBytes(id, "out"), 0);
  EXPECT_TRUE(fake.deliverError(id));
  EXPECT_FALSE(fake.deliverData(id, "late")) << "nothing after the final event";
  EXPECT_EQ(SendBytes(id, "dead"), -1);
  // The fake keeps the id until it is closed, so this succeeds even after the final event.
  EXPECT_EQ(sh::ConnClose(id), 0);
  const std::vector<Counting::E> expected = {{id, sh::kEventConnected, "-"},
                                             {id, sh::kEventData, "123456789"},
                                             {id, sh::kEventActivity, "-"},
                                             {id, sh::kEventError, "-"}};
  EXPECT_EQ(handler.events, expected);
  EXPECT_EQ(fake.sentOn(id), std::vector<std::string>{"out"});
  // Failed calls are recorded too: both sends count, while sentOn lists just the one that was
  // accepted.
  EXPECT_EQ(fake.count(FakeSockhub::Call::kSend), 2u);
  EXPECT_EQ(fake.count(FakeSockhub::Call::kClose), 1u);
  EXPECT_EQ(fake.openCount(), 0u);
  EXPECT_EQ(sh::inspect::LivePackets(), 0u) << "undelivered packets are released";
}

TEST(SockhubFake, CloseAndUnregisterStopDelivery) {
  FakeSockhub fake;
  Counting a;
  Counting b;
  sh::ConnAttr attrA = Attr(sh::kConnTcp, 1, &a);
  sh::ConnAttr attrB = Attr(sh::kConnTcp, 2, &b);
  const int32_t idA = sh::ConnCreate(&attrA, 0);
  const int32_t idB = sh::ConnCreate(&attrB, 0);
  sh::ConnConnect(idA, 0, 0);
  sh::ConnConnect(idB, 0, 0);
  // Two ways to stop delivery: A is closed, while B stays open and merely loses its handler.
  // Packets for refused deliveries must still be released.
  EXPECT_EQ(sh::ConnClose(idA), 0);
  EXPECT_FALSE(fake.deliverConnected(idA));
  sh::UnregEvHandler(&b);
  EXPECT_FALSE(fake.deliverData(idB, "x"));
  EXPECT_TRUE(a.events.empty());
  EXPECT_TRUE(b.events.empty());
  EXPECT_EQ(fake.calls().back().call, FakeSockhub::Call::kUnregister);
  EXPECT_EQ(fake.calls().back().handler, &b);
  EXPECT_EQ(sh::inspect::LivePackets(), 0u);
}

TEST(SockhubFake, ScriptsFailuresAndDuplicateIds) {
  FakeSockhub fake;
  Counting handler;
  sh::ConnAttr attr = Attr(sh::kConnTcp, 80, &handler);
  // The script covers one call, so the next create succeeds again.
  fake.failNextCreates(1);
  EXPECT_EQ(sh::ConnCreate(&attr, 0), -1);
  fake.setNextId(7);
  const int32_t first = sh::ConnCreate(&attr, 0);
  // Forces the id of a connection that is still open, so a caller's handling of duplicates can be
  // tested.
  fake.setNextId(7);
  const int32_t second = sh::ConnCreate(&attr, 0);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 7);
  fake.failNextConnects(1);
  EXPECT_EQ(sh::ConnConnect(7, 0, 0), -1);
  EXPECT_EQ(sh::ConnConnect(7, 0, 0), 0);
  fake.setSendsFail(true);
  EXPECT_EQ(SendBytes(7, "x"), -1);
  EXPECT_TRUE(fake.sentOn(7).empty());
  EXPECT_EQ(fake.connections().size(), 2u);
  // Both connections stay in the list in order of creation. The connect with id 7 went to the
  // second, so the first remains untouched.
  EXPECT_FALSE(fake.connections()[0].connectCalled) << "a duplicate id means the latest";
}

}  // namespace
}  // namespace sockhub_test
