// The round-trip statistics and the chosen-proxies record, completed with the media links'
// samples and handed to the session the way its PRTTNotify handler takes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "transport/media_proxy_selector.h"
#include "transport/media_stat_packets.h"
#include "transport/media_stat_reports.h"
#include "transport/multi_media_ping_channel.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::channel;
using protocol::session::MediaProxyInfo;
using protocol::session::PMediaChosenStat;
using protocol::session::PRTTInfo;
using protocol::session::PRTTNotify;
using protocol::session::PRTTStat;

constexpr int32_t kMain = 0;
constexpr int32_t kCheck = 1;
constexpr uint32_t kMainIp = 0x0B00007F;
constexpr uint32_t kCheckIp = 0x0C00007F;
constexpr uint32_t kTestIp = 0x1500007F;

struct FakeChannel : MediaStatReports::Channel {
  int32_t mainLinkId() override { return mainId; }
  int32_t checkLinkId() override { return checkId; }
  uint32_t linkAddress(int32_t id) override {
    auto found = addresses.find(id);
    return found == addresses.end() ? 0 : found->second;
  }
  // Null stands for a link without a history, which is not the same as a link without an address.
  const std::vector<uint32_t>* udpRttHistory(int32_t id) override {
    auto found = histories.find(id);
    return found == histories.end() ? nullptr : &found->second;
  }
  void getAllMediaProxyInfo() override { ++listRequests; }

  int32_t mainId = kMain;
  int32_t checkId = kCheck;
  std::map<int32_t, uint32_t> addresses = {{kMain, kMainIp}, {kCheck, kCheckIp}};
  // Eight samples for the main link, two more than an entry holds, and one for the check link that
  // is too large for 16 bits.
  std::map<int32_t, std::vector<uint32_t>> histories = {{kMain, {10, 11, 12, 13, 14, 15, 16, 17}},
                                                        {kCheck, {70000}}};
  int listRequests = 0;
};

// The session's side: on PRTTNotify {1} it takes the record at once.
struct SessionIntake : IDataHandler {
  MediaStatReports* reports = nullptr;
  std::vector<PMediaChosenStat> taken;
  bool withLink = false;
  void onRawData(const char* data, uint32_t size, IConnectionBase* link) override {
    // Once set it stays set, so one check at the end covers all the notifications.
    withLink = withLink || link != nullptr;
    ASSERT_EQ(size, 14u);
    ASSERT_EQ(sox::loadLe32(data + 4), PRTTNotify::uri);
    // The number follows the ten header bytes, which gives the offset of 10 and the total size of
    // 14.
    ASSERT_EQ(sox::loadLe32(data + 10), PRTTNotify::kMediaChosen);
    PMediaChosenStat stat;
    reports->getMediaChosenStat(stat);
    taken.push_back(stat);
  }
};

// Only the fields that a report carries, made comparable. lastEcho of PRTTInfo is left out.
struct Entry {
  uint32_t ip;
  uint8_t kind;
  std::vector<uint16_t> rtts;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> entries(const std::vector<PRTTInfo>& list) {
  std::vector<Entry> out;
  for (const PRTTInfo& r : list) {
    out.push_back({r.ip, r.kind, r.rtts});
  }
  return out;
}

// Kind 0 marks the main link and 1 the check link. Only the first six of the eight samples are
// kept.
const Entry kMainEntry{kMainIp, 0, {10, 11, 12, 13, 14, 15}};
// 70000 is cut to its low 16 bits, 70000 - 65536 = 4464.
const Entry kCheckEntry{kCheckIp, 1, {70000 & 0xFFFF}};

MediaProxyInfo proxy(uint32_t ip, uint32_t isp) {
  MediaProxyInfo p;
  p.ip = ip;
  p.ispId = isp;
  return p;
}

class MediaStatReportsTest : public ::testing::Test {
 protected:
  MediaStatReportsTest() {
    intake.reports = &reports;
    reports.setDataHandler(&intake);
    probes.loadTestIps(5, 6);
    probes.setTestIps({{1, kTestIp}});
    // The reply echoes the send time 100 and arrives at 130, so the round trip is 30. The 77 comes
    // back later as the value of the statistics.
    probes.acceptReply(kTestIp, {100, 77}, 130);
  }

  // Comes first, so the time is under the test's control before the objects that read it are
  // built.
  os::ManualClock clock;
  FakeChannel channel;
  MediaProxySelector selector;
  MultiMediaPingChannel probes;
  MediaStatReports reports{channel, selector, probes};
  SessionIntake intake;
};

// The history decides whether there is an entry: link 5 has none and is skipped, while a link with
// samples but no address is still reported, with ip 0.
TEST_F(MediaStatReportsTest, AMediaLinksEntryHoldsItsOldestSixSamples) {
  std::vector<PRTTInfo> list;
  reports.fillRttInfo(kMain, list, true);
  reports.fillRttInfo(kCheck, list, false);
  reports.fillRttInfo(-1, list, true);  // no link: no entry
  reports.fillRttInfo(5, list, false);
  EXPECT_EQ(entries(list), (std::vector<Entry>{kMainEntry, kCheckEntry}));
  channel.addresses.erase(kCheck);  // a link whose name is unknown reports ip 0
  list.clear();
  reports.fillRttInfo(kCheck, list, false);
  EXPECT_EQ(entries(list), (std::vector<Entry>{{0, 1, {70000 & 0xFFFF}}}));
}

TEST_F(MediaStatReportsTest, TheRoundTripStatisticsAskForTheProxyListOnlyWhenExpired) {
  PRTTStat stat;
  reports.getRttStat(stat);
  // A selector that was never loaded counts as expired, so the first call already asks for the
  // list.
  EXPECT_EQ(channel.listRequests, 1);  // never loaded
  EXPECT_EQ(stat.uid, 5u);
  EXPECT_EQ(stat.sid, 6u);
  EXPECT_EQ(stat.value, 77u);
  EXPECT_EQ(entries(stat.records),
            (std::vector<Entry>{{kTestIp, 10, {30}}, kMainEntry, kCheckEntry}));
  // The chosen-proxies record takes the three numbers, not the entries.
  const PMediaChosenStat& chosen = reports.chosenStat();
  EXPECT_EQ(chosen.rttStat.uid, 5u);
  EXPECT_EQ(chosen.rttStat.sid, 6u);
  EXPECT_EQ(chosen.rttStat.value, 77u);
  EXPECT_TRUE(chosen.rttStat.records.empty());

  selector.loadCandidates({proxy(kMainIp, 1)});
  reports.getRttStat(stat);
  EXPECT_EQ(channel.listRequests, 1);
  // One millisecond past the lifetime, as the list is still valid at the limit itself.
  clock.advance(kCandidatesLifetimeMs + 1);
  reports.getRttStat(stat);
  EXPECT_EQ(channel.listRequests, 2);
}

// Each taking adds 4 to the kind of the stored entries, so the main link goes from 0 to 4 to 8 and
// the check link from 1 to 5 to 9. The marks stay in the record that the reports object keeps, not
// just in the copy handed out.
TEST_F(MediaStatReportsTest, AReportAddsTheLinksAndEachTakingMarksTheEntries) {
  reports.reportChosenStat();
  ASSERT_EQ(intake.taken.size(), 1u);
  EXPECT_FALSE(intake.withLink);
  EXPECT_EQ(entries(intake.taken[0].rttStat.records),
            (std::vector<Entry>{{kMainIp, 4, kMainEntry.rtts}, {kCheckIp, 5, kCheckEntry.rtts}}));
  PMediaChosenStat again;
  reports.getMediaChosenStat(again);
  EXPECT_EQ(again.rttStat.records[0].kind, 8u);
  EXPECT_EQ(again.rttStat.records[1].kind, 9u);
}

TEST_F(MediaStatReportsTest, EachSelectionReportsThePreviousDecisionOnce) {
  uint32_t createdAt = 1234;
  // With no decision recorded nothing is sent and createdAt is left alone, but the links' samples
  // are still added to the record.
  reports.beginSelection(0, createdAt);  // nothing decided yet: nothing to report
  EXPECT_TRUE(intake.taken.empty());
  EXPECT_EQ(createdAt, 1234u);
  EXPECT_EQ(entries(reports.chosenStat().rttStat.records),
            (std::vector<Entry>{kMainEntry, kCheckEntry}));

  selector.loadCandidates({proxy(kMainIp, 1), proxy(kCheckIp, 2), proxy(kTestIp, 3)});
  selector.rank({{1, 20}, {2, 30}, {3, 40}});
  // Writes straight into the record that the next beginSelection() reports, so the decision has to
  // come before that call.
  ASSERT_EQ(selector.decide(kMainIp, kCheckIp, reports.chosenStat()), 0u);
  reports.beginSelection(3, createdAt);
  ASSERT_EQ(intake.taken.size(), 1u);
  const PMediaChosenStat& first = intake.taken[0];
  // The five values of the decision come first, then the argument 3 and the creation time 1234.
  // That time is set to 0 once it has been reported.
  EXPECT_EQ(first.values, (std::vector<uint32_t>{20, 30, 20, 30, 0, 3, 1234}));
  EXPECT_EQ(first.addresses, (std::vector<uint32_t>{kMainIp, kCheckIp}));
  // Two entries were added by the first beginSelection() and two more when the report was made.
  EXPECT_EQ(first.rttStat.records.size(), 4u);  // at selection and at report time
  EXPECT_EQ(createdAt, 0u);
  // The record starts afresh for the next decision.
  EXPECT_TRUE(reports.chosenStat().values.empty());
  EXPECT_TRUE(reports.chosenStat().addresses.empty());
  // These two entries belong to the selection that has just begun. The four reported ones are
  // gone.
  EXPECT_EQ(reports.chosenStat().rttStat.records.size(), 2u);

  ASSERT_EQ(selector.decide(kMainIp, kCheckIp, reports.chosenStat()), 0u);
  reports.beginSelection(1, createdAt);
  ASSERT_EQ(intake.taken.size(), 2u);
  // createdAt is 0 by now, so no time is appended and the list ends with the argument 1.
  EXPECT_EQ(intake.taken[1].values, (std::vector<uint32_t>{20, 30, 20, 30, 0, 1}));
}

}  // namespace
