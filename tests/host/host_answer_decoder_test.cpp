// The bodies of the login server's answers decoded into the objects of host message 4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/answer_decoder.h"
#include "tiny_login_server.h"

namespace {

using namespace protocol::session;
using sessionhost::decodeAnswer;
using sessionhost::DecodedAnswer;
using sessionhost::DecodeStatus;
using namespace hosttest;

// The count is a separate argument so that a test can claim more entries than follow. Pairs in a
// vector, unlike a map, also allow a repeated key. The fixed fields take 20 bytes, the count being
// the last 4.
std::string lbsBody(const std::vector<std::pair<std::string, std::string>>& props, uint32_t count) {
  std::string b;
  putU32(b, 200);    // status
  putU32(b, 12345);  // sid
  putU32(b, 100);    // asid
  putU32(b, 7);      // apps request value
  putU32(b, count);
  for (const auto& [k, v] : props) {
    putVarstr(b, k);
    // Values use the wider length prefix, since one may exceed 65535 bytes; keys use the short
    // one.
    putVarstr32(b, v);
  }
  return b;
}

std::string lbsBody(const std::vector<std::pair<std::string, std::string>>& props) {
  return lbsBody(props, static_cast<uint32_t>(props.size()));
}

// Writes two entries whatever count it is given. Request id, code and count make up the first 8
// bytes, so a cut at 8 leaves a body without entries.
std::string findBody(uint32_t count) {
  std::string b;
  putU16(b, 3);    // request id
  putU16(b, 200);  // result code
  putU32(b, count);
  putU32(b, 501);
  putVarstr(b, "Caf\xC3\xA9");
  putU32(b, 9001);
  putU8(b, 1);
  putU8(b, 0);
  putU32(b, 502);
  putVarstr(b, "");
  putU32(b, 9002);
  putU8(b, 0);
  putU8(b, 1);
  return b;
}

std::string proxyListBody() {
  std::string b;
  putU32(b, 12345);
  putU32(b, 200);
  // The length 3 is given because the blob holds a zero byte, at which a plain literal would end.
  putVarstr32(b, std::string("\x01\x00\x02", 3));
  return b;
}

std::string appsBody() {
  std::string b;
  putU32(b, 12345);
  b += std::string("\x05\x00\x00\x00rest", 8);
  return b;
}

TEST(AnswerDecoder, LbsAnswerKeepsBinaryValuesWithTheirLength) {
  // The shift binds before the or, so the first argument is 312 * 256 + 2 = 79874. The result is
  // itself binary and shows that values are not treated as text.
  const std::string session = frame(312 << 8 | 2, 200, std::string("\x00\x01\x02", 3));
  const std::string big(70000, 'x');  // beyond a 16-bit length
  DecodedAnswer a;
  std::string error;
  ASSERT_EQ(decodeAnswer(kUriSessionLbsRes, lbsBody({{"session", session}, {"ServiceProxy2", big}}),
                         a, error),
            DecodeStatus::kOk)
      << error;
  const auto* lbs = std::get_if<PSessionLbsRes4>(&a.body);
  ASSERT_NE(lbs, nullptr);
  // object() points into the answer itself, so the pointer is good only as long as that answer
  // lives.
  EXPECT_EQ(a.object(), lbs);
  EXPECT_EQ(lbs->status, 200u);
  EXPECT_EQ(lbs->sid, 12345u);
  EXPECT_EQ(lbs->asid, 100u);
  EXPECT_EQ(lbs->appsRequestValue, 7u);
  ASSERT_EQ(lbs->props.size(), 2u);
  EXPECT_EQ(lbs->props.at("session"), session);
  EXPECT_EQ(lbs->props.at("ServiceProxy2"), big);
}

TEST(AnswerDecoder, LbsAnswerRepeatedKeyKeepsTheFirst) {
  DecodedAnswer a;
  std::string error;
  ASSERT_EQ(
      decodeAnswer(kUriSessionLbsRes, lbsBody({{"error", "first"}, {"error", "second"}}), a, error),
      DecodeStatus::kOk);
  // The second value is dropped without an error: a repeated key leaves the body valid.
  EXPECT_EQ(std::get<PSessionLbsRes4>(a.body).props.at("error"), "first");
}

TEST(AnswerDecoder, ChannelSearchEntries) {
  DecodedAnswer a;
  std::string error;
  ASSERT_EQ(decodeAnswer(kUriFindChannelRes, findBody(2), a, error), DecodeStatus::kOk) << error;
  const auto& r = std::get<PFindChannelRes>(a.body);
  EXPECT_EQ(r.requestId, 3);
  EXPECT_EQ(r.code, 200);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].channelId, 501u);
  EXPECT_EQ(r.entries[0].name, "Caf\xC3\xA9");
  EXPECT_EQ(r.entries[0].uid, 9001u);
  EXPECT_EQ(r.entries[0].firstFlag, 1);
  EXPECT_EQ(r.entries[0].secondFlag, 0);
  EXPECT_EQ(r.entries[1].channelId, 502u);
  EXPECT_EQ(r.entries[1].name, "");
  EXPECT_EQ(r.entries[1].secondFlag, 1);
}

TEST(AnswerDecoder, ServiceProxyListAndApps) {
  DecodedAnswer a;
  std::string error;
  ASSERT_EQ(decodeAnswer(kUriServiceProxyListRes, proxyListBody(), a, error), DecodeStatus::kOk);
  const auto& list = std::get<PServiceProxyListRes>(a.body);
  EXPECT_EQ(list.sid, 12345u);
  EXPECT_EQ(list.status, 200u);
  EXPECT_EQ(list.blob, std::string("\x01\x00\x02", 3));

  DecodedAnswer b;
  ASSERT_EQ(decodeAnswer(kUriAppsInfoRes, appsBody(), b, error), DecodeStatus::kOk);
  const auto& apps = std::get<PAppsInfoRes>(b.body);
  EXPECT_EQ(apps.sid, 12345u);
  EXPECT_EQ(apps.body, std::string("\x05\x00\x00\x00rest", 8));  // the rest, verbatim
}

struct Case {
  const char* name;
  int32_t uri;
  std::string body;
  DecodeStatus expected;
};

TEST(AnswerDecoder, MalformedAndUnknownBodies) {
  const std::string lbs = lbsBody({{"session", "abc"}});
  const std::string find = findBody(2);
  // A count is not believed by itself: 3 entries claimed with two present, or 4294967295 with one
  // pair, is malformed. Spare bytes after the lbs fields are accepted. The cut at 16 bytes drops
  // the map count, and the one at 13 ends one byte into the three-byte blob.
  const std::vector<Case> cases = {
      {"lbs empty", kUriSessionLbsRes, "", DecodeStatus::kMalformed},
      {"lbs cut before the map count", kUriSessionLbsRes, lbs.substr(0, 16),
       DecodeStatus::kMalformed},
      {"lbs cut inside a value", kUriSessionLbsRes, lbs.substr(0, lbs.size() - 1),
       DecodeStatus::kMalformed},
      {"lbs count larger than the data", kUriSessionLbsRes, lbsBody({{"a", "b"}}, 0xFFFFFFFF),
       DecodeStatus::kMalformed},
      {"lbs bytes after the fields", kUriSessionLbsRes, lbs + "zz", DecodeStatus::kOk},
      {"proxy list cut in the blob", kUriServiceProxyListRes, proxyListBody().substr(0, 13),
       DecodeStatus::kMalformed},
      {"search count larger than the data", kUriFindChannelRes, findBody(3),
       DecodeStatus::kMalformed},
      {"search count of 4 G with no entries", kUriFindChannelRes, findBody(0xFFFFFFFF).substr(0, 8),
       DecodeStatus::kMalformed},
      {"search cut in a flag", kUriFindChannelRes, find.substr(0, find.size() - 1),
       DecodeStatus::kMalformed},
      {"search without entries", kUriFindChannelRes, findBody(0).substr(0, 8), DecodeStatus::kOk},
      {"apps shorter than a sid", kUriAppsInfoRes, "abc", DecodeStatus::kMalformed},
      {"apps with a sid only", kUriAppsInfoRes, appsBody().substr(0, 4), DecodeStatus::kOk},
      {"the lbs request is no answer", (1 << 8) | 8, lbs, DecodeStatus::kUnknownUri},
      {"an unknown URI", 0x7FFFFFFF, "", DecodeStatus::kUnknownUri},
  };
  for (const Case& c : cases) {
    DecodedAnswer a;
    std::string error;
    EXPECT_EQ(decodeAnswer(static_cast<uint32_t>(c.uri), c.body, a, error), c.expected) << c.name;
    // A malformed body must come with a reason, and an unknown URI must leave the answer without
    // an object.
    if (c.expected == DecodeStatus::kMalformed) {
      EXPECT_FALSE(error.empty()) << c.name;
    }
    if (c.expected == DecodeStatus::kUnknownUri) {
      EXPECT_EQ(a.object(), nullptr) << c.name;
    }
    // Both functions must agree on which URIs are answers, whatever the body: a malformed body
    // under a known URI still counts as one. (1 << 8) | 8, which is 264, does not.
    EXPECT_EQ(sessionhost::isAnswerUri(static_cast<uint32_t>(c.uri)),
              c.expected != DecodeStatus::kUnknownUri)
        << c.name;
  }
}

}  // namespace
