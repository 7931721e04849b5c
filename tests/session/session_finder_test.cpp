// The channel finder: its requests as the host's login connection carries them, its request
// ids, the answers it builds and the searches it forgets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packing/pack.h"
#include "platform/os/text.h"
#include "protocol/service_answers.h"
#include "session/packets/find_channel_packets.h"
#include "session/session_finder.h"
#include "tests/support/log_tail.h"
#include "tests/support/recording_find_callback.h"
#include "tests/support/session_manager_fixture.h"

namespace {

using protocol::session::FindChannelItem;
using protocol::session::PFindChannel;
using protocol::session::PFindChannelEntry;
using protocol::session::PFindChannelRes;
using test::RecordingFindCallback;

class FinderTest : public test::SessionManagerFixture {
 protected:
  protocol::session::SessionFinder& finder() { return *manager().getFinder(); }

  // The searches the host was asked to send, decoded.
  std::vector<PFindChannel> sent() const {
    std::vector<PFindChannel> found;
    for (const auto& p : host_.sentPackets()) {
      if (p.uri != PFindChannel::uri)
        continue;
      PFindChannel request;
      sox::Unpack up(p.body.data(), p.body.size());
      request.unmarshal(up);
      EXPECT_TRUE(up.empty());
      found.push_back(request);
    }
    return found;
  }

  void answer(uint16_t requestId, int32_t resCode = 200,
              std::vector<PFindChannelEntry> entries = {}, uint16_t code = 200) {
    PFindChannelRes res;
    res.requestId = requestId;
    res.code = code;
    res.entries = std::move(entries);
    send(test::serviceAnswerMsg(protocol::session::kUriFindChannelRes, resCode, res));
  }
};

TEST_F(FinderTest, EachKindSendsItsFieldsAndZerosElsewhere) {
  RecordingFindCallback cb;
  manager().findChannelById(u"12345", &cb);
  manager().findChannelByName(u"Lounge \u00e9", &cb);
  manager().findChannelByIds(7, 8, 9, &cb);
  manager().findChannelByIdAndName(10, u"Music", &cb);

  const std::vector<PFindChannel> requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  const struct {
    uint32_t channelId;
    uint16_t requestId;
    std::string name;
    uint32_t id1, id2, id3;
    uint8_t kind;
  } expected[] = {
      {12345, 1, "", 0, 0, 0, PFindChannel::kById},
      {0, 2, "Lounge \xc3\xa9", 0, 0, 0, PFindChannel::kByName},
      {0, 3, "", 7, 8, 9, PFindChannel::kByIds},
      {0, 4, "Music", 10, 0, 0, PFindChannel::kByIdAndName},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].channelId, expected[i].channelId);
    EXPECT_EQ(requests[i].requestId, expected[i].requestId);
    EXPECT_EQ(requests[i].name, expected[i].name);
    EXPECT_EQ(requests[i].id1, expected[i].id1);
    EXPECT_EQ(requests[i].id2, expected[i].id2);
    EXPECT_EQ(requests[i].id3, expected[i].id3);
    EXPECT_EQ(requests[i].kind, expected[i].kind);
  }
  EXPECT_EQ(finder().pendingCount(), 4u);
  EXPECT_TRUE(cb.answers.empty());
}

TEST_F(FinderTest, AnIdTextThatIsNoNumberIsAnsweredAtOnce) {
  for (const std::u16string text : {u"", u"0", u"abc", u"4294967296", u"99999999999", u"-5"}) {
    SCOPED_TRACE(os::wideToUtf8(text));
    RecordingFindCallback cb;
    manager().findChannelById(text, &cb);
    ASSERT_EQ(cb.answers.size(), 1u);
    EXPECT_EQ(cb.answers[0].code, 404u);
    EXPECT_TRUE(cb.answers[0].items.empty());
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(finder().pendingCount(), 0u);

  // The largest id is a number; leading digits count.
  RecordingFindCallback cb;
  manager().findChannelById(u"4294967295", &cb);
  manager().findChannelById(u"42abc", &cb);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].channelId, 4294967295u);
  EXPECT_EQ(sent()[1].channelId, 42u);
  EXPECT_TRUE(cb.answers.empty());
}

TEST_F(FinderTest, ANullCallbackDoesNothing) {
  manager().findChannelById(u"1", nullptr);
  manager().findChannelById(u"0", nullptr);
  manager().findChannelByName(u"n", nullptr);
  manager().findChannelByIds(1, 2, 3, nullptr);
  manager().findChannelByIdAndName(1, u"n", nullptr);
  manager().cancelFind(nullptr);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(finder().pendingCount(), 0u);
  // The counter did not move.
  RecordingFindCallback cb;
  manager().findChannelByIds(1, 2, 3, &cb);
  EXPECT_EQ(sent().at(0).requestId, 1u);
}

// Ids run from 1 to 65535, then 0; a search still pending under an id that comes round again is
// replaced by the new one.
TEST_F(FinderTest, RequestIdsWrapAndAReusedIdTakesTheNewCallback) {
  RecordingFindCallback first;
  RecordingFindCallback rest;
  manager().findChannelByIds(1, 2, 3, &first);
  EXPECT_EQ(sent().at(0).requestId, 1u);
  for (int i = 2; i < 65536; ++i) {
    manager().findChannelByIds(1, 2, 3, &rest);
    if (i % 1024 == 0)
      host_.clear();  // each request keeps a buffer until the host drops it
  }
  host_.clear();
  manager().findChannelByIds(1, 2, 3, &rest);  // the 65536th
  EXPECT_EQ(sent().at(0).requestId, 0u);
  EXPECT_EQ(finder().pendingCount(), 65536u);

  RecordingFindCallback again;
  manager().findChannelByIds(4, 5, 6, &again);  // the 65537th reuses 1
  EXPECT_EQ(sent().at(1).requestId, 1u);
  EXPECT_EQ(finder().pendingCount(), 65536u);
  answer(1);
  EXPECT_TRUE(first.answers.empty());
  EXPECT_EQ(again.answers.size(), 1u);
}

TEST_F(FinderTest, AnAnswerBecomesItemsInItsOrder) {
  RecordingFindCallback cb;
  manager().findChannelByName(u"x", &cb);
  answer(1, 200, {{100, "A", 7, 1, 0}, {200, "B", 0, 0, 1}, {300, "bad \xff", 9, 2, 3}}, 201);

  ASSERT_EQ(cb.answers.size(), 1u);
  EXPECT_EQ(cb.answers[0].code, 201u);  // the answer's own result code
  const std::vector<FindChannelItem>& items = cb.answers[0].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].channelId, u"100");
  EXPECT_EQ(items[0].name, u"A");
  EXPECT_EQ(items[0].userKey, u"7_@U");
  EXPECT_EQ(items[0].secondFlag, 0);
  EXPECT_EQ(items[0].firstFlag, 1);
  EXPECT_EQ(items[1].channelId, u"200");
  EXPECT_EQ(items[1].name, u"B");
  EXPECT_EQ(items[1].userKey, u"_@U");
  EXPECT_EQ(items[1].secondFlag, 1);
  EXPECT_EQ(items[1].firstFlag, 0);
  EXPECT_EQ(items[2].name, u"bad \uFFFD");  // a name that is not UTF-8
  EXPECT_EQ(finder().pendingCount(), 0u);
}

TEST_F(FinderTest, AnswersThatCallNobody) {
  RecordingFindCallback cb;
  manager().findChannelByName(u"x", &cb);

  answer(1, 404);  // an error resCode leaves the search pending
  answer(1, 0);
  answer(2);  // an id never used
  EXPECT_TRUE(cb.answers.empty());
  EXPECT_EQ(finder().pendingCount(), 1u);

  answer(1);
  answer(1);  // already answered
  EXPECT_EQ(cb.answers.size(), 1u);
  EXPECT_EQ(finder().pendingCount(), 0u);
}

TEST_F(FinderTest, CancelForgetsEverySearchOfTheCallbackOnly) {
  RecordingFindCallback cancelled;
  RecordingFindCallback other;
  manager().findChannelByName(u"a", &cancelled);
  manager().findChannelByIds(1, 2, 3, &other);
  manager().findChannelById(u"5", &cancelled);
  manager().findChannelByIdAndName(5, u"b", &cancelled);
  manager().cancelFind(&cancelled);
  EXPECT_EQ(finder().pendingCount(), 1u);
  for (uint16_t id = 1; id <= 4; ++id)
    answer(id);
  EXPECT_TRUE(cancelled.answers.empty());
  EXPECT_EQ(other.answers.size(), 1u);
  manager().cancelFind(&cancelled);  // nothing left to cancel
}

// The search is forgotten before its callback runs, so the callback may cancel or search again.
TEST_F(FinderTest, ACallbackMaySearchAgainOrCancelFromItsAnswer) {
  RecordingFindCallback cb;
  cb.onAnswer = [&] {
    manager().cancelFind(&cb);
    if (cb.answers.size() == 1)
      manager().findChannelByName(u"next", &cb);
  };
  manager().findChannelByName(u"first", &cb);
  answer(1);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].name, "next");
  EXPECT_EQ(finder().pendingCount(), 1u);
  answer(2);
  EXPECT_EQ(cb.answers.size(), 2u);
  EXPECT_EQ(finder().pendingCount(), 0u);

  // An id text that is no number calls back at once; that callback may search too.
  RecordingFindCallback immediate;
  immediate.onAnswer = [&] {
    if (immediate.answers.size() == 1)
      manager().findChannelById(u"0", &immediate);
  };
  manager().findChannelById(u"0", &immediate);
  EXPECT_EQ(immediate.answers.size(), 2u);
}

TEST_F(FinderTest, ARequestThatCannotBeBuiltIsAnsweredAtOnce) {
  test::LogTail log;
  RecordingFindCallback cb;
  const std::u16string longest(65535, u'n');
  manager().findChannelByName(longest, &cb);
  EXPECT_TRUE(cb.answers.empty());
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].name.size(), 65535u);

  // 65,536 UTF-8 bytes (32,768 two-byte characters) do not fit the name's field.
  manager().findChannelByIdAndName(3, std::u16string(32768, u'\u00e9'), &cb);
  ASSERT_EQ(cb.answers.size(), 1u);
  EXPECT_EQ(cb.answers[0].code, 404u);
  EXPECT_TRUE(cb.answers[0].items.empty());
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(finder().pendingCount(), 1u);  // the first one only

  EXPECT_EQ(log.lines(),
            (std::vector<test::LogTail::Line>{{kLogReport, "Pack error, uri: 6 - 7"}}));
}

}  // namespace
