// The statistics texts: their settings, the text of each type, and the channel's list of
// records with the histories the texts are made of.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frame/log.h"
#include "frame/stats_settings.h"
#include "frame/text_helpers.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "tests/support/fake_sockhub.h"
#include "tests/support/log_tail.h"
#include "transport/loss_rate_tracker.h"
#include "transport/session_channel.h"
#include "transport/win_event_handler.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol;
using namespace protocol::channel;
using protocol::session::IpInfo;

constexpr uint32_t kUid = 11;
constexpr uint32_t kSid = 22;

// The first octet sits in the low byte and `last` in the high byte: ipOf(7) is 0x0700007F, which
// is 127.0.0.7. Numeric order therefore follows the last octet. The value is widened before the
// shift so that a last octet of 128 or more does not overflow a signed int.
uint32_t ipOf(uint8_t last) {
  return 0x0000007Fu | (uint32_t{last} << 24);
}

std::string narrow(const std::u16string& text) {
  return WStringToString(text, kCodePageUtf8);
}

// Puts the default settings back whatever a test changed.
class SettingsGuard {
 public:
  // The variables and the stored settings belong to the whole process, so a value left behind
  // would reach later tests. Doing this in a destructor also covers a test that leaves early on a
  // failed ASSERT.
  ~SettingsGuard() {
    ::unsetenv(kStatsSchemeVariable);
    ::unsetenv(kStatsHostVariable);
    setStatsSettings(StatsSettings{});
  }
};

TEST(StatsSettingsTest, ValuesAreTakenOrRefused) {
  SettingsGuard guard;
  struct Case {
    const char* scheme;  // null: not set
    const char* host;
    const char* wantScheme;
    const char* wantHost;
  };
  // Scheme and host fall back separately: in the "%s%n" row https stays while the host becomes
  // 127.0.0.1. The port rows mark the range, with 65535 kept and 0 and 65536 refused, and a colon
  // needs a host before it and a port after it.
  const Case cases[] = {
      {nullptr, nullptr, "http", "127.0.0.1"},
      {"https", "stats.example-1.test:8080", "https", "stats.example-1.test:8080"},
      {"http", "127.0.0.1:65535", "http", "127.0.0.1:65535"},
      {"ftp", "127.0.0.1:0", "http", "127.0.0.1"},
      {"HTTP", "a:65536", "http", "127.0.0.1"},
      {"", "", "http", "127.0.0.1"},
      {"https", "%s%n", "https", "127.0.0.1"},
      {"http", "user:secret@host", "http", "127.0.0.1"},
      {"http", "host/path", "http", "127.0.0.1"},
      {"http", ":80", "http", "127.0.0.1"},
      {"http", "host:", "http", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme ? c.scheme : "-") + " " + (c.host ? c.host : "-"));
    ::unsetenv(kStatsSchemeVariable);
    ::unsetenv(kStatsHostVariable);
    if (c.scheme != nullptr)
      ::setenv(kStatsSchemeVariable, c.scheme, 1);
    if (c.host != nullptr)
      ::setenv(kStatsHostVariable, c.host, 1);
    // Created before the read, so that what the read logs can be searched below. The search has
    // something to find only in the user:secret@host row.
    test::LogTail tail;
    const StatsSettings s = readStatsSettings();
    EXPECT_EQ(s.scheme, c.wantScheme);
    EXPECT_EQ(s.host, c.wantHost);
    // A refused value is never repeated in the log: it may hold a secret.
    for (const std::string& line : tail.messages())
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
}

TEST(StatTextsTest, EachTypeHasItsQueryAfterTheLiteralPrefix) {
  SettingsGuard guard;
  struct Case {
    uint32_t type;
    std::vector<uint32_t> values;
    const char* want;  // "" for no text
  };
  // The first value repeats the type because it fills the staticDataType field. 4294967295 would
  // show up as -1 if the numbers were printed as signed. Types 6, 21 and 22 give no text even
  // though values are passed.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4}, "staticDataType=0&uid=1&sid=2&signalProxyIp1=3&signalProxyIp2=4"},
      {2, {2, 1, 2, 4294967295u}, "staticDataType=2&uid=1&sid=2&mediaProxyIp=4294967295"},
      {4, {4, 1, 2, 3, 39}, "staticDataType=4&uid=1&sid=2&mediaProxyIp=3&lossPacketNum=39"},
      {5,
       {5, 1, 2, 3, 4, 5, 6},
       "staticDataType=5&uid=1&sid=2&mediaProxyIp1=3&lossPacketNum1=4&mediaProxyIp2=5&"
       "lossPacketNum2=6"},
      {6, {6, 1, 2}, ""},
      {21, {21, 1}, ""},
      {22, {22}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::u16string text;
    // A braced list has its length fixed where it is written, so the vector is spelled out by
    // size. The default branch expects seven values: a row with six would need its own case, since
    // values[6] would lie past the end.
    switch (c.values.size()) {
      case 1:
        text = formatStatText(c.type, {c.values[0]});
        break;
      case 2:
        text = formatStatText(c.type, {c.values[0], c.values[1]});
        break;
      case 3:
        text = formatStatText(c.type, {c.values[0], c.values[1], c.values[2]});
        break;
      case 4:
        text = formatStatText(c.type, {c.values[0], c.values[1], c.values[2], c.values[3]});
        break;
      case 5:
        text = formatStatText(c.type,
                              {c.values[0], c.values[1], c.values[2], c.values[3], c.values[4]});
        break;
      default:
        text = formatStatText(c.type, {c.values[0], c.values[1], c.values[2], c.values[3],
                                       c.values[4], c.values[5], c.values[6]});
    }
    // The prefix is added only when a query is expected: no text means an empty string, not a bare
    // address.
    const std::string want = *c.want ? std::string("http://127.0.0.1/6a992d55.html?") + c.want : "";
    EXPECT_EQ(narrow(text), want);
  }
  // Empty text has two sources: type 21 has a template and still gave none above, while type 22
  // has no template.
  EXPECT_NE(statQueryTemplate(21), nullptr);
  EXPECT_EQ(statQueryTemplate(22), nullptr);

  // The host is literal text, never a format; the text is cut at 1023 units.
  setStatsSettings({"https", "h%s%n%x"});
  EXPECT_EQ(narrow(formatStatText(2, {2, 1, 2, 3})),
            "https://h%s%n%x/6a992d55.html?staticDataType=2&uid=1&sid=2&mediaProxyIp=3");
  setStatsSettings({"http", std::string(2000, 'a')});
  const std::u16string longText = formatStatText(2, {2, 1, 2, 3});
  EXPECT_EQ(longText.size(), kStatTextMaxUnits);
  EXPECT_EQ(longText.substr(0, 8), u"http://a");
}

TEST(StatTextsTest, LossRecordsGiveTypesFourAndFive) {
  SettingsGuard guard;
  // The fields after the kind are uid, sid and two pairs of address and loss. A forced single
  // record prints only the first pair, so its closing zeros do not appear.
  EXPECT_EQ(narrow(lossStatText({LossStatRecord::kForceSingle, 1, 2, 3, 40, 0, 0})),
            "http://127.0.0.1/6a992d55.html?staticDataType=4&uid=1&sid=2&mediaProxyIp=3&"
            "lossPacketNum=40");
  EXPECT_EQ(narrow(lossStatText({LossStatRecord::kDoubleMedia, 1, 2, 3, 7, 9, 8})),
            "http://127.0.0.1/6a992d55.html?staticDataType=5&uid=1&sid=2&mediaProxyIp1=3&"
            "lossPacketNum1=7&mediaProxyIp2=9&lossPacketNum2=8");
}

TEST(StatTextsTest, TheListKeepsTheLastTen) {
  StatReportList list;
  for (uint32_t i = 0; i < 11; ++i)
    list.append(i, UIntToWString(i));
  const auto records = list.records();
  ASSERT_EQ(records.size(), StatReportList::kMaxRecords);
  EXPECT_EQ(records.front().first, 1u);
  EXPECT_EQ(records.back(), (StatReportList::Record{10, u"10"}));
}

struct NullData : IDataHandler {
  void onRawData(const char*, uint32_t, IConnectionBase*) override {}
};

// The order of the members matters: the clock and the fake network exist before the channel is
// built, and the channel, declared last, is given pointers to data and pump, which must outlive
// it.
class ChannelStatRecordsTest : public ::testing::Test {
 public:
  ChannelStatRecordsTest() {
    WriteLog(kLogInfo, "statistics records test start");  // opens the log
    channel->attachHandlers(nullptr);
    channel->setLoginInfo(kUid, kSid, "ck");
  }
  // Runs while the network, data and pump still exist, since members are destroyed only after this
  // body. The channel goes first so that the message loop can then run the deletions it left
  // pending.
  ~ChannelStatRecordsTest() override {
    channel.reset();
    os::MessageLoop::current().pumpPending();  // frees the links
  }

  // Collects into a new vector on each call, so two results can be compared to show that reading
  // does not drain the list.
  std::vector<std::pair<uint32_t, std::u16string>> records() {
    std::vector<std::pair<uint32_t, std::u16string>> out;
    channel->getStatRecords(out);
    return out;
  }
  std::string lastText() {
    // "none" marks a list without records, so that it is not confused with a record whose text is
    // empty.
    const auto all = records();
    return all.empty() ? "none" : narrow(all.back().second);
  }
  static std::string text(const std::string& query) {
    return "http://127.0.0.1/6a992d55.html?" + query;
  }

  os::ManualClock clock;
  test::FakeSockhub net;
  NullData data;
  protocol::WinEventHandler pump;
  std::unique_ptr<SessionChannel> channel = std::make_unique<SessionChannel>(&data, &pump);
};

TEST_F(ChannelStatRecordsTest, SignalHistoryGivesTheTwoDistinctAddressesLowFirst) {
  // Openings of 127.0.0.7, 127.0.0.5 and 127.0.0.7 again.
  channel->setSignalProxyList(
      {IpInfo(ipOf(7), {80}, {}), IpInfo(ipOf(7), {81}, {}), IpInfo(ipOf(5), {80}, {})});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_EQ(channel->signalIpHistory(), (std::vector<uint32_t>{ipOf(7), ipOf(5), ipOf(7)}));

  channel->addStatRecord(kStatSignalProxiesFailed);
  EXPECT_EQ(lastText(),
            text("staticDataType=0&uid=11&sid=22&signalProxyIp1=" + std::to_string(ipOf(5)) +
                 "&signalProxyIp2=" + std::to_string(ipOf(7))));
  EXPECT_TRUE(channel->signalIpHistory().empty());

  // One distinct address gives an empty text, still appended, and still empties the history.
  channel->setSignalProxyList({IpInfo(ipOf(7), {80}, {}), IpInfo(ipOf(7), {81}, {})});
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_TRUE(channel->openSignalChannel());
  ASSERT_FALSE(channel->signalIpHistory().empty());
  channel->addStatRecord(kStatSignalProxiesFailed);
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(lastText(), "");
  EXPECT_TRUE(channel->signalIpHistory().empty());
}

TEST_F(ChannelStatRecordsTest, MediaTypesAndTheLifeOfTheList) {
  channel->setMediaProxyList({IpInfo(ipOf(10), {80}, {90}), IpInfo(ipOf(11), {80}, {90})});
  // Setting the list already puts its first address in the history, and only that one, which is
  // why type 1 finds no second address below.
  ASSERT_EQ(channel->mediaIpHistory(), std::vector<uint32_t>{ipOf(10)});

  // Type 2 names the oldest media address and keeps the history.
  channel->addStatRecord(kStatMediaUdpOpenings);
  EXPECT_EQ(lastText(),
            text("staticDataType=2&uid=11&sid=22&mediaProxyIp=" + std::to_string(ipOf(10))));
  EXPECT_EQ(channel->mediaIpHistory().size(), 1u);
  // Type 1 needs two distinct addresses; it empties the history either way.
  channel->addStatRecord(kStatMediaTcpOpenings);
  EXPECT_EQ(lastText(), "");
  EXPECT_TRUE(channel->mediaIpHistory().empty());
  channel->addStatRecord(kStatMediaUdpOpenings);
  EXPECT_EQ(lastText(), "") << "no media history, no address";

  // Type 3 only while the style is free, with the addresses of M and C.
  channel->addStatRecord(kStatDoubleMediaLogin);
  // The history was emptied above, so these two addresses do not come from it.
  EXPECT_EQ(lastText(),
            text("staticDataType=3&uid=11&sid=22&mediaProxyIp1=" + std::to_string(ipOf(10)) +
                 "&mediaProxyIp2=" + std::to_string(ipOf(11))));
  channel->setMediaStyle(kMediaStyleForceDouble);
  channel->addStatRecord(kStatDoubleMediaLogin);
  EXPECT_EQ(lastText(), "");
  // Other types are listed with no text.
  channel->addStatRecord(7);
  EXPECT_EQ(records().back(), (std::pair<uint32_t, std::u16string>{7, u""}));

  // The list is read again and again, keeps ten, and only a new login empties it.
  for (int i = 0; i < 5; ++i)
    channel->addStatRecord(kStatMediaUdpOpenings);
  // Six records came before the loop, of types 2, 1, 2, 3, 3 and 7, and five more make eleven. The
  // oldest, of type 2, is dropped, which leaves the type 1 record in front.
  const auto first = records();
  EXPECT_EQ(first.size(), 10u);
  EXPECT_EQ(first.front().first, kStatMediaTcpOpenings);
  EXPECT_EQ(records(), first);
  channel->setLoginInfo(kUid, kSid, "ck");
  EXPECT_TRUE(records().empty());
}

}  // namespace
