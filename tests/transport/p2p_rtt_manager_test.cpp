// The peer round-trip probes: their two packets, the sends of a round, the echoes in the host's
// relay-path stores and the figures read back from them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "packing/packet_error.h"
#include "tests/session/packets_bytes.h"
#include "tests/support/log_tail.h"
#include "tests/wire/log_capture.h"
#include "transport/p2p_packets.h"
#include "transport/p2p_rtt_manager.h"
#include "userstore/store_admin.h"
#include "userstore/userstore.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;
using packets_test::bodyOf;
using packets_test::Bytes;
using packets_test::decode;
using packets_test::hex;
using packets_test::toHex;
using TextPairs = P2pRttManager::TextPairs;

// Sub-channel and channel ids differ, so a packet built from the wrong one shows in the expected
// bytes: 5501 is 7d 15 00 00 on the wire, and 8801 is 61 22 00 00.
constexpr uint32_t kUid = 8801;
constexpr uint32_t kSid = 5500;
constexpr uint32_t kSub = 5501;
// Differs from the hop values the echo tests feed in, so a 7 in a stored or reported figure can
// only come from the session.
constexpr uint32_t kMediaRtt = 7;

// The session as the probes see it: fixed figures, and a record of what it was asked to do.
class FakeProbeSession : public IP2pProbeSession {
 public:
  struct Sent {
    uint32_t uri;
    std::string body;
  };
  uint32_t getSubSid() const override { return subSid; }
  uint32_t getUid() const override { return kUid; }
  uint32_t getMediaRtt() override { return mediaRtt; }
  bool send(uint32_t uri, const sox::Marshallable& packet) override {
    // The packet is encoded while the reference is still valid, so tests can compare exact wire
    // bytes after the manager's own packet is gone.
    sent.push_back({uri, bodyOf(packet)});
    return true;
  }
  void updateMemberP2pRtt(uint32_t uid, uint32_t value) override {
    memberRtts.emplace_back(uid, value);
  }

  uint32_t subSid = kSub;
  uint32_t mediaRtt = kMediaRtt;
  std::vector<Sent> sent;
  std::vector<std::pair<uint32_t, uint32_t>> memberRtts;
};

// A hop key: an IPv4 address (network order) in the high word.
uint64_t hopKey(uint32_t ip) {
  // The address is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // 0x0A00000A becomes 0x0A00000A00000000.
  return uint64_t{ip} << 32;
}

MeasureValueType hop(uint64_t key, uint32_t value) {
  MeasureValueType h;
  h.key = key;
  h.value = value;
  return h;
}

// Holds the same two stores that the manager reaches through the network object, so a test can
// plant paths behind the manager's back and read what its echoes left there.
class P2pRttTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Userstore::comptr<Userstore::IUserData> user = Userstore::admin::addUser(kUid);
    Userstore::comptr<Userstore::IChannelData> channel;
    user->createChannelData(channel.out(), kSid);
    channel->getNetwork(network_.out());
    network_->getPathRtts(pathRtts_.out());
    network_->getPathStore(pathStore_.out());
    auto session = std::make_unique<FakeProbeSession>();
    // The manager takes ownership of the session on the next line. This plain pointer is kept
    // first so that tests can still set figures and read records, and it is valid only while the
    // manager lives.
    session_ = session.get();
    manager_ = std::make_unique<P2pRttManager>(std::move(session));
    manager_->setHostInterfaces(network_.get());
  }
  void TearDown() override {
    // The manager goes first because it was given a raw pointer to the network object. The stores
    // and the network are released next, and the users are removed last so that the next test
    // starts with none.
    manager_.reset();
    pathRtts_ = nullptr;
    pathStore_ = nullptr;
    network_ = nullptr;
    Userstore::admin::removeAllUsers();
  }

  // Hands the packet straight to the handler, without the decoding step that
  // EchoesArriveThroughTheFormMap covers.
  void echo2(std::vector<uint32_t> hops, uint32_t subSid = kSub) {
    PP2pPing2 p;
    p.subSid = subSid;
    p.hops = std::move(hops);
    p.flag = true;
    manager_->onP2pPing2(&p);
  }
  // Kind 1 is the default because it is the kind the manager sends and takes; the handler leaves
  // an echo of kind 2 without effect.
  void echo3(uint32_t uid, uint32_t seq, std::vector<MeasureValueType> hops, uint8_t kind = 1) {
    PP2pPing3 p;
    p.subSid = kSub;
    p.uid = uid;
    p.seq = seq;
    p.kind = kind;
    p.hops = std::move(hops);
    manager_->onP2pPing3(&p);
  }
  // A path put into pathStore the way the host would keep one.
  void storePath(uint64_t key, uint32_t sum, std::vector<uint64_t> keys,
                 std::vector<uint32_t> values) {
    Userstore::comptr<Userstore::IPath> path;
    pathStore_->get(path.out(), key);
    // The sum is set on its own and need not match the hop values, so a test can tell which
    // figures are read from the sum and which from the hops.
    path->setSum(sum);
    path->setHopKeys(keys);
    path->setHopValues(values);
    pathStore_->store(key, path.get());
  }
  struct Stored {
    uint32_t sum;
    std::vector<uint64_t> keys;
    std::vector<uint32_t> values;
  };
  // Returns plain copies, so a result taken before a later echo keeps the old figures.
  Stored stored(uint64_t key) {
    Userstore::comptr<Userstore::IPath> path;
    pathStore_->get(path.out(), key);
    Stored s{path->sum(), {}, {}};
    path->getHopKeys(s.keys);
    path->getHopValues(s.values);
    return s;
  }
  TextPairs hopRows() {
    TextPairs rows;
    manager_->getHopCountStats(rows);
    return rows;
  }

  Userstore::comptr<Userstore::INetwork> network_;
  Userstore::comptr<Userstore::IPathRttStore> pathRtts_;
  Userstore::comptr<Userstore::IPathStore> pathStore_;
  FakeProbeSession* session_ = nullptr;
  std::unique_ptr<P2pRttManager> manager_;
};

// Five rows of distinct-address count and average, which is what the hop table gives when no path
// fills it.
const TextPairs kEmptyRows(5, {u"0", u"0"});

TEST(P2pPacketsTest, WireFormsAndTheMissingFlag) {
  PP2pPing2 two;
  two.subSid = 0x01020304;
  two.hops = {5, 6};
  two.flag = true;
  EXPECT_EQ(toHex(bodyOf(two)),
            toHex(hex("04 03 02 01  02 00 00 00  05 00 00 00  06 00 00 00  01")));
  // A body that ends before the flag reads it as false.
  const PP2pPing2 noFlag = decode<PP2pPing2>(Bytes().u32(9).u32(1).u32(3));
  EXPECT_EQ(noFlag.hops, std::vector<uint32_t>{3});
  EXPECT_FALSE(noFlag.flag);

  // The kind is left unset, so the 01 after the sequence is the packet's default. A hop takes 12
  // bytes, the 64-bit key with its low byte first and then the value, which makes 29 bytes in all.
  PP2pPing3 three;
  three.subSid = 9;
  three.uid = 10;
  three.seq = 11;
  three.hops = {hop(0x1122334455667788ull, 12)};
  EXPECT_EQ(toHex(bodyOf(three)), toHex(hex("09 00 00 00  0a 00 00 00  0b 00 00 00  01"
                                            "01 00 00 00  88 77 66 55 44 33 22 11  0c 00 00 00")));
  EXPECT_EQ(packets_test::roundTrip(three).hops[0].key, 0x1122334455667788ull);

  // Hop counts beyond the bytes fail at the first hop that is not there.
  EXPECT_THROW(decode<PP2pPing2>(Bytes().u32(9).u32(0xFFFFFFFF)), sox::UnpackError);
  // Two hops are announced and one is present, so the first reads well and the second fails.
  EXPECT_THROW(decode<PP2pPing2>(Bytes().u32(9).u32(2).u32(1)), sox::UnpackError);
  // Eleven bytes are one short of a single hop. The huge count must still end in UnpackError, so
  // decoding cannot depend on first getting memory for 0x10000000 hops.
  EXPECT_THROW(decode<PP2pPing3>(
                   Bytes().u32(9).u32(10).u32(11).u8(1).u32(0x10000000).raw(std::string(11, '\0'))),
               sox::UnpackError);
}

TEST(P2pPacketsTest, TheFormMapHasTwoEntriesAndItsEnd) {
  P2pRttManager manager(std::make_unique<FakeProbeSession>());
  const protocol::FormEntry* e = manager.getFormEntries();
  // The uri packs two numbers, 159 * 256 + 2 = 40706 and 161 * 256 + 2 = 41218. The unpack errors
  // in the log print them apart, as "159 - 2" and "161 - 2".
  EXPECT_EQ(e[0].uri, 40706u);
  EXPECT_EQ(e[0].kind, protocol::fpt_fun_vc);
  // The entries point at the manager itself, so a table of them must not be used after the manager
  // is destroyed.
  EXPECT_EQ(e[0].target, &manager);
  EXPECT_EQ(e[1].uri, 41218u);
  EXPECT_EQ(e[1].kind, protocol::fpt_fun_vc);
  // Uri 0 with the end kind closes the table; the entries carry no count.
  EXPECT_EQ(e[2].uri, 0u);
  EXPECT_EQ(e[2].kind, protocol::fpt_end);
}

// Echoes arrive through the channel's intake: decoded ones reach the manager, undecodable ones
// are logged and dropped.
TEST_F(P2pRttTest, EchoesArriveThroughTheFormMap) {
  WireLogCapture log;
  protocol::WinDataHandler intake;
  intake.addFormEntries(manager_->getFormEntries(), manager_.get());
  auto deliver = [&](uint32_t uri, const std::string& body) {
    // The length field counts its own ten-byte header too: four for the length, four for the uri
    // and two for the code 200.
    const std::string wire =
        Bytes().u32(static_cast<uint32_t>(10 + body.size())).u32(uri).u16(200).raw(body);
    intake.onRawData(wire.data(), static_cast<uint32_t>(wire.size()), nullptr);
  };
  PP2pPing3 echo;
  echo.uid = 31;
  echo.hops = {hop(0, 12)};
  deliver(PP2pPing3::uri, bodyOf(echo));
  // The only hop is also the last one, so its 12 is overwritten with the media round trip before
  // the member is told 7.
  EXPECT_EQ(session_->memberRtts, (std::vector<std::pair<uint32_t, uint32_t>>{{31, kMediaRtt}}));
  // The missing flag reads as false and the echo still counts, so the flag does not decide whether
  // a sum is taken.
  deliver(PP2pPing2::uri, Bytes().u32(kSub).u32(1).u32(12));  // no flag
  EXPECT_EQ(manager_->getMaxPathRtt(), 12u);
  EXPECT_TRUE(log.all().empty());

  // Twenty bytes hold the 17 of the fixed fields and hop count, then three bytes of the first key.
  // The packet must fail as a whole, leaving the member list and the bounds as they were.
  const std::string cut = bodyOf(echo).substr(0, 20);
  deliver(PP2pPing3::uri, cut);
  deliver(PP2pPing2::uri, Bytes().u32(kSub).u32(3).u32(12));
  EXPECT_EQ(log.all(), (std::vector<WireLogCapture::Line>{{1, "Unpack error, uri: 161 - 2"},
                                                          {1, "Unpack error, uri: 159 - 2"}}));
  EXPECT_EQ(session_->memberRtts.size(), 1u);
  EXPECT_EQ(manager_->getMaxPathRtt(), 12u);
}

TEST_F(P2pRttTest, FiguresBeforeAnyEcho) {
  test::LogTail log;
  // The minimum starts at the largest 32-bit value so that the first real sum replaces it; the
  // maximum starts at 0 for the same reason.
  EXPECT_EQ(manager_->getMinPathRtt(), 4294967295u);
  EXPECT_EQ(manager_->getMaxPathRtt(), 0u);
  EXPECT_EQ(manager_->getP2pRtt(), 0u);
  EXPECT_EQ(log.count("P2P RTT is 0"), 1u);
  EXPECT_EQ(manager_->getAvgP2pRtt(), 0u);
  EXPECT_EQ(manager_->getPathCount(), 0u);
  EXPECT_EQ(hopRows(), kEmptyRows);
  // Filled beforehand to show that the call empties the caller's list even when there is no active
  // path.
  TextPairs active{{u"x", u"y"}};
  manager_->getRelayHopStats(active);
  EXPECT_TRUE(active.empty());
}

TEST_F(P2pRttTest, ARoundSendsBothProbesAndAdvancesTheSequence) {
  // Changed from the default to show that the figure is read from the session when a probe is
  // sent.
  session_->mediaRtt = 0x21;
  manager_->sendP2pPing2();
  manager_->sendP2pPing3();
  manager_->sendP2pPing3();
  ASSERT_EQ(session_->sent.size(), 3u);
  EXPECT_EQ(session_->sent[0].uri, PP2pPing2::uri);
  // subSid 5501, one hop with the media round trip, flag set.
  EXPECT_EQ(toHex(session_->sent[0].body), toHex(hex("7d 15 00 00  01 00 00 00  21 00 00 00  01")));
  EXPECT_EQ(session_->sent[1].uri, PP2pPing3::uri);
  // subSid, uid 8801, seq 0, kind 1, one hop {0, media round trip}.
  EXPECT_EQ(toHex(session_->sent[1].body),
            toHex(hex("7d 15 00 00  61 22 00 00  00 00 00 00  01"
                      "01 00 00 00  00 00 00 00 00 00 00 00  21 00 00 00")));
  // Only the second kind of probe moves the sequence: the two sends carry 0 and 1, and 2 is left
  // for the next.
  EXPECT_EQ(decode<PP2pPing3>(session_->sent[2].body).seq, 1u);
  EXPECT_EQ(manager_->getSeq(), 2u);
}

TEST_F(P2pRttTest, PlainEchoesRecordTheirSumsAndBounds) {
  test::LogTail log;
  // The hops of one echo are added into a single figure, 10 + 20 + 5 = 35.
  echo2({10, 20, 5});
  echo2({100});
  echo2({1}, kSub + 1);  // another sub-channel
  echo2({});             // no hops
  std::vector<uint32_t> recorded;
  pathRtts_->getValues(recorded);
  EXPECT_EQ(recorded, (std::vector<uint32_t>{35, 100}));
  EXPECT_EQ(manager_->getMinPathRtt(), 35u);
  EXPECT_EQ(manager_->getMaxPathRtt(), 100u);
  // Integer division drops the half: (35 + 100) / 2 = 67.
  EXPECT_EQ(manager_->getP2pRtt(), 67u);
  EXPECT_EQ(log.count("P2P RTT is : 67"), 1u);

  // The bounds are never reset, not even by a refresh of the stores.
  manager_->notifyInterfaces();
  // The bounds are kept in the manager while the average is worked out from the store, so emptying
  // the store brings the average to 0 and leaves the bounds alone.
  EXPECT_EQ(manager_->getMinPathRtt(), 35u);
  EXPECT_EQ(manager_->getP2pRtt(), 0u);
}

TEST_F(P2pRttTest, AHopEchoFillsTheLastHopTellsTheMemberAndKeepsTheBestPath) {
  const uint64_t k = hopKey(0x0A00000A);
  const uint64_t k2 = hopKey(0x0B00000B);
  test::LogTail log;
  // The last hop's 99 is replaced by the session's 7 before anything is logged, added or stored,
  // giving 30 + 15 + 7 = 52.
  echo3(4242, 3, {hop(0, 30), hop(k, 15), hop(k2, 99)});

  EXPECT_EQ(log.messages(), (std::vector<std::string>{"rtt for each hop 30", "rtt for each hop 15",
                                                      "rtt for each hop 7"}));
  // The member gets the first hop's value, not the sum of the path.
  EXPECT_EQ(session_->memberRtts, (std::vector<std::pair<uint32_t, uint32_t>>{{4242, 30}}));

  // The uid fills the high word and the sequence the low one, so echoes of one probe meet under
  // one key and other probes get their own.
  const uint64_t key = (uint64_t{4242} << 32) | 3;
  Stored s = stored(key);
  EXPECT_EQ(s.sum, 45 + kMediaRtt);
  EXPECT_EQ(s.keys, (std::vector<uint64_t>{0, k, k2}));
  EXPECT_EQ(s.values, (std::vector<uint32_t>{30, 15, kMediaRtt}));
  EXPECT_EQ(manager_->getPathCount(), 1u);

  // A slower echo of the same probe keeps the stored hops; a faster one replaces them.
  echo3(4242, 3, {hop(0, 40), hop(k, 15), hop(k2, 1)});
  // The slower echo adds up to 40 + 15 + 7 = 62, which does not beat 52.
  EXPECT_EQ(stored(key).sum, 45 + kMediaRtt);
  // 20 + 7 = 27 beats 52. The new path has two hops instead of three, so the old lists must be
  // replaced whole and not merged.
  echo3(4242, 3, {hop(0, 20), hop(k2, 0)});
  s = stored(key);
  EXPECT_EQ(s.sum, 20 + kMediaRtt);
  EXPECT_EQ(s.keys, (std::vector<uint64_t>{0, k2}));

  // Echoes of another kind or without hops change nothing.
  session_->memberRtts.clear();
  echo3(4242, 4, {hop(0, 1)}, 2);
  echo3(4242, 5, {});
  EXPECT_TRUE(session_->memberRtts.empty());
  EXPECT_EQ(manager_->getPathCount(), 1u);
}

// Hops of paths with 2, 3 and 4 hops go to the rows 0 to 4 as the table says; the pairs are
// the count of distinct addresses and the average value.
TEST_F(P2pRttTest, HopRowsFollowTheHopCountTable) {
  const uint32_t a = 0x01000001, b = 0x02000002, c = 0x03000003, d = 0x04000004;
  // The first hop of a path goes to row 0 and the last to row 4, whatever its length from 2 to 4.
  // Here a lands in row 0 and b in row 4.
  storePath(1, 10, {hopKey(a), hopKey(b)}, {10, 20});
  // The middle hop of three goes to row 3, so c adds 40 there.
  storePath(2, 10, {hopKey(a), hopKey(c), hopKey(d)}, {30, 40, 50});
  // The two middle hops of four go to rows 1 and 2, so the same c that was in row 3 for the
  // shorter path now lands in row 1.
  storePath(3, 10, {hopKey(b), hopKey(c), hopKey(d), hopKey(a)}, {1, 2, 3, 4});
  // Paths of five hops or one are left out; their nines would otherwise change the averages. Row 0
  // is (10 + 30 + 1) / 3 = 13 and row 4 is (20 + 50 + 4) / 3 = 24.
  storePath(4, 10, {hopKey(a), hopKey(b), hopKey(c), hopKey(d), hopKey(a)}, {9, 9, 9, 9, 9});
  storePath(5, 10, {hopKey(a)}, {9});
  const TextPairs expected = {
      {u"2", u"13"},  // a, a, b: 10, 30, 1
      {u"1", u"2"},   // c: 2
      {u"1", u"3"},   // d: 3
      {u"1", u"40"},  // c: 40
      {u"3", u"24"},  // b, d, a: 20, 50, 4
  };
  EXPECT_EQ(hopRows(), expected);
}

TEST_F(P2pRttTest, OnlyPathsOfFiveHopsFillNoRow) {
  storePath(7, 10, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5});
  EXPECT_EQ(hopRows(), kEmptyRows);
}

TEST_F(P2pRttTest, TheActivePathIsTheLastWithASum) {
  test::LogTail log;
  storePath(1, 50, {hopKey(0x0100007F), hopKey(0x0200007F)}, {5, 45});
  storePath(2, 60, {0, hopKey(0x0401A8C0)}, {10, 50});
  // Addresses are in network order, so 0x0401A8C0 has the bytes C0 A8 01 04 in memory on a
  // little-endian machine and prints as 192.168.1.4. A zero key prints as 0.0.0.0.
  storePath(3, 0, {hopKey(0x0500007F)}, {1});
  TextPairs active;
  manager_->getRelayHopStats(active);
  EXPECT_EQ(active, (TextPairs{{u"0.0.0.0", u"10"}, {u"192.168.1.4", u"50"}}));
  // The path with sum 0 is passed over as the active one but still counts in the divisor; without
  // it the average would be 55.
  EXPECT_EQ(manager_->getAvgP2pRtt(), 36u);  // (50 + 60 + 0) / 3
  EXPECT_EQ(log.count("Avg P2pRtt 36"), 1u);
}

// The averages sum in 64 bits; path sums stay 32-bit as the servers add them.
TEST_F(P2pRttTest, AveragesOfLargeValuesDoNotWrap) {
  pathRtts_->record(4000000000u);
  pathRtts_->record(4000000000u);
  // A 32-bit total would wrap to 3,705,032,704 and give 1,852,516,352.
  EXPECT_EQ(manager_->getP2pRtt(), 4000000000u);
  storePath(1, 4000000000u, {1, 2}, {4000000000u, 4000000000u});
  storePath(2, 4000000000u, {3, 4}, {4000000000u, 4000000000u});
  EXPECT_EQ(manager_->getAvgP2pRtt(), 4000000000u);
  const TextPairs rows = hopRows();
  // Two-hop paths fill only rows 0 and 4, so these are the two averages to check.
  EXPECT_EQ(rows[0].second, u"4000000000");
  EXPECT_EQ(rows[4].second, u"4000000000");

  echo2({4000000000u, 4000000000u});
  EXPECT_EQ(manager_->getMaxPathRtt(), 3705032704u);  // 8,000,000,000 mod 2^32
}

TEST_F(P2pRttTest, RefreshAsksBothStoresAndTheManagerWorksWithoutThem) {
  echo2({5});
  echo3(1, 1, {hop(0, 5)});
  manager_->notifyInterfaces();
  // One refresh reaches each store once, and it also empties them, as the path count below shows.
  EXPECT_EQ(Userstore::admin::refreshCount(pathRtts_.get()), 1u);
  EXPECT_EQ(Userstore::admin::refreshCount(pathStore_.get()), 1u);
  EXPECT_EQ(manager_->getPathCount(), 0u);

  // Without a network object the echoes only move the bounds and tell the member list.
  manager_->setHostInterfaces(nullptr);
  echo2({3});
  // The last hop is still overwritten with 7 and the member still gets the first hop's 4, since
  // neither step needs a store.
  echo3(2, 1, {hop(0, 4), hop(0, 9)});
  EXPECT_EQ(manager_->getMinPathRtt(), 3u);
  EXPECT_EQ(session_->memberRtts.back(), (std::pair<uint32_t, uint32_t>{2, 4}));
  EXPECT_EQ(manager_->getP2pRtt(), 0u);
  EXPECT_EQ(manager_->getPathCount(), 0u);
  EXPECT_EQ(hopRows(), kEmptyRows);
  EXPECT_EQ(manager_->notifyInterfaces(), 0);
  // The fixture still holds the old store. Finding it empty shows that the manager let go of it
  // and did not record the 3 there.
  std::vector<uint32_t> recorded;
  pathRtts_->getValues(recorded);
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
