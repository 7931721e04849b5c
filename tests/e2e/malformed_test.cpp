// ctest-label: threaded
// Servers that answer with malformed packets: the answer that opens the exchange at the login
// server (lbs), the signal proxies (signal login) or the media proxy (media login) is cut short,
// carries a wrong length field or is replaced by noise. The host keeps running, the channel is
// never taken as logged in on a broken login answer, it stays in one consistent state, and
// leaving it works; the address sanitizer build runs the same table.
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using proxysim::Where;

// The sink calls that end a channel.
const std::vector<std::string> kEndingCalls = {"onError", "onGaveUp", "onNameRefused"};
// Noise shorter than a packet header.
const std::string kShortNoise = "random=3";

class E2eMalformed : public E2eTest {};

TEST_F(E2eMalformed, EachMalformedOpeningAnswerLeavesTheHostAndTheSessionSound) {
  const std::vector<std::string> kinds = {"truncate",          "badlen=0",  "badlen=9",
                                          "badlen=0xFFFFFFFF", "random=64", kShortNoise};
  struct Place {
    std::string name;
    Where where;
  };
  const std::vector<Place> places = {
      {"login", Where::kLogin}, {"signal", Where::kSignal}, {"media", Where::kMedia}};
  for (const Place& place : places) {
    for (const std::string& kind : kinds) {
      const std::string fault = kind + "@" + place.name;
      SCOPED_TRACE(fault);
      start(faults({fault}));
      ASSERT_TRUE(join());
      switch (place.where) {
        case Where::kLogin:
          // The broken lbs answer is dropped by the host or closes its login connection; a
          // few bytes short of a header are simply waited on.
          EXPECT_TRUE(pumpUntil([&] { return received(Where::kLogin, kUriLbs) >= 1; }));
          if (kind != kShortNoise) {
            EXPECT_TRUE(pumpUntil([&] { return saw("answerDropped") || saw("loginClosed"); }))
                << context();
          }
          EXPECT_FALSE(pumpAndWatch([&] { return saw("onProxyAddrReceived"); })) << context();
          if (kind.rfind("badlen=", 0) == 0) {
            // The closed login connection names the length it refused.
            const uint32_t length = static_cast<uint32_t>(std::stoul(kind.substr(7), nullptr, 0));
            EXPECT_TRUE(output_.contains("login server: connection lost: bad packet length " +
                                         std::to_string(length)))
                << context();
          }
          break;
        case Where::kSignal:
          // Both proxies answered the login with the broken packet: no login is taken.
          EXPECT_TRUE(pumpUntil([&] { return received(Where::kSignal, kUriLoginSignal) >= 2; }))
              << context();
          EXPECT_FALSE(pumpAndWatch([&] { return saw("onLoggedIn"); })) << context();
          EXPECT_EQ(received(Where::kSignal, kUriGetSessionInfo), 0u);
          break;
        case Where::kMedia:
          // The signal side is sound: the channel logs in and opens its media links, whose
          // broken login answers are dropped or close the links. Each of the two listed proxies
          // is given up after two failures of at most two connections each.
          EXPECT_TRUE(pumpUntilSeen("onLoggedIn")) << context();
          EXPECT_TRUE(pumpUntil([&] { return sim_.receivedAt("A", kUriLoginMedia) >= 1; }))
              << context();
          pumpAndWatch([] { return false; });
          EXPECT_LE(sim_.acceptedAt("A") + sim_.acceptedAt("B"), 8u) << context();
          break;
      }
      for (const std::string& call : kEndingCalls)
        EXPECT_FALSE(saw(call)) << call << "\n" << context();

      // One channel, in a state the host can show, with its data under one of its ids.
      status();
      const std::string shown = output_.text();
      EXPECT_TRUE(shown.find("status: channel 4242: joining") != std::string::npos ||
                  shown.find("status: channel 4242: logged in") != std::string::npos)
          << context();
      if (place.where == Where::kMedia) {
        EXPECT_TRUE(shown.find("status: channel 4242: logged in") != std::string::npos)
            << context();
      }
      const std::vector<uint32_t> data = channelData();
      ASSERT_EQ(data.size(), 1u) << context();
      EXPECT_TRUE(data[0] == kChannelSid || data[0] == 4242u) << data[0];

      leave();
      EXPECT_TRUE(pumpUntilSeen("moduleReleased")) << context();
      EXPECT_TRUE(channelData().empty());
      // The host takes the next join with a new module object.
      ASSERT_TRUE(join());
      EXPECT_EQ(count("moduleLoaded"), 2u);
      endCase();
    }
  }
}

}  // namespace
}  // namespace e2e
