// The host's event sink: each call is shown and recorded at once, handed on for a later turn, and
// remembered as the reason the channel ends when it tells of a failure the module ends it for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/session_sink.h"

namespace {

using sessionhost::EventLog;
using sessionhost::LbsProgress;
using sessionhost::SessionSink;
using sessionhost::SinkNotice;

protocol::session::ISession* const kSession =
    reinterpret_cast<protocol::session::ISession*>(0x1000);

TEST(HostSessionSink, CallsAreRecordedHandedOnAndGiveTheReasonOfAnEnd) {
  struct Case {
    std::function<void(SessionSink&)> call;
    const char* pattern;
    const char* line;       // part of the shown line
    const char* endReason;  // empty: the module keeps the channel after this call
  };
  const std::vector<Case> cases = {
      {[](SessionSink& s) { s.onState(0, kSession); }, "onState:0", "joining", ""},
      {[](SessionSink& s) { s.onProxyAddrReceived(kSession); }, "onProxyAddrReceived",
       "signal proxy addresses received", ""},
      {[](SessionSink& s) { s.onLoggedIn(kSession); }, "onLoggedIn", "logged in", ""},
      {[](SessionSink& s) { s.onNotify(kSession); }, "onNotify",
       "signal login refused: result not given (not 403 or 404)", "signal login refused"},
      {[](SessionSink& s) { s.onState(5, kSession); }, "onState:5",
       "the login server reported an error", "the login server reported an error"},
      {[](SessionSink& s) { s.onState(7, kSession); }, "onState:7", "refused", "refused"},
      {[](SessionSink& s) { s.onState(14, kSession); }, "onState:14", "channel not found",
       "channel not found"},
      {[](SessionSink& s) { s.onState(17, kSession); }, "onState:17", "locked (non-zero value)",
       "locked (non-zero value)"},
      {[](SessionSink& s) { s.onState(99, kSession); }, "onState:99", "state 99", ""},
      {[](SessionSink& s) { s.onError(3, kSession, 111); }, "onError:3",
       "network failure (socket error 111: Connection refused)",
       "network failure (socket error 111: Connection refused)"},
      // Access denied leaves the session logged in.
      {[](SessionSink& s) { s.onError(13, kSession, 9); }, "onError:13",
       "access denied (9); the channel stays", ""},
      {[](SessionSink& s) { s.onNameRefused(kSession, 100, 12345, u"taken"); }, "onNameRefused",
       "refused by name: \"taken\"", "refused by name: \"taken\""},
      {[](SessionSink& s) { s.onGaveUp(true, kSession); }, "onGaveUp",
       "gave up reconnecting (never logged in)", "gave up reconnecting (never logged in)"},
  };
  for (const Case& c : cases) {
    EventLog log;
    std::vector<SinkNotice> later;
    SessionSink sink("12345", log, [&later](SinkNotice n) { later.push_back(std::move(n)); });
    testing::internal::CaptureStdout();
    c.call(sink);
    const std::string shown = testing::internal::GetCapturedStdout();
    ASSERT_EQ(later.size(), 1u) << c.pattern;
    EXPECT_EQ(later[0].session, kSession) << c.pattern;
    EXPECT_EQ(log.find(0, c.pattern), 0u) << c.pattern;
    EXPECT_NE(shown.find(std::string("channel 12345: ") + c.line), std::string::npos) << shown;
    EXPECT_EQ(sink.endReason(), c.endReason) << c.pattern;
  }
}

// A kick names its reason, read from the session inside the call (the end-to-end tests read a
// real one); without a session the reason is empty.
TEST(HostSessionSink, AKickIsAnEndWithItsReason) {
  EventLog log;
  std::vector<SinkNotice> later;
  SessionSink sink("12345", log, [&later](SinkNotice n) { later.push_back(std::move(n)); });
  testing::internal::CaptureStdout();
  sink.onError(6, nullptr, 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(log.find(0, "onError:6"), 0u);
  EXPECT_NE(shown.find("channel 12345: kicked off: \"\""), std::string::npos) << shown;
  EXPECT_EQ(sink.endReason(), "kicked off: \"\"");
}

// A notice after the login is the channel information applied; a failure's reason stays until a
// later failure replaces it.
TEST(HostSessionSink, NoticesAfterTheLoginAndLaterFailuresKeepTheLastReason) {
  EventLog log;
  SessionSink sink("4242", log, {});
  testing::internal::CaptureStdout();
  sink.onLoggedIn(kSession);
  sink.onNotify(kSession);
  EXPECT_EQ(sink.endReason(), "");
  sink.onGaveUp(false, kSession);
  sink.onError(13, kSession, 1);
  EXPECT_EQ(sink.endReason(), "gave up reconnecting");
  sink.onError(3, kSession, 0);
  EXPECT_EQ(sink.endReason(), "network failure (no socket error)");
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("channel 4242: channel information applied"), std::string::npos) << shown;
}

TEST(HostSessionSink, ANetworkFailureSaysWhetherTheLbsStepWasAnswered) {
  struct Case {
    LbsProgress lbs;
    uint32_t socketError;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{6, std::nullopt}, 0, "the login server never answered the lbs request (6 requests sent)"},
      {{1, std::nullopt}, 0, "the login server never answered the lbs request (1 request sent)"},
      {{6, 500}, 0, "the login server failed the lbs request with resCode 500 (6 requests sent)"},
      {{0, std::nullopt}, 0, "network failure (no socket error)"},
      {{0, std::nullopt}, 111, "network failure (socket error 111: Connection refused)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SessionSink::networkFailureText(c.lbs, c.socketError), c.text);

  // The sink asks the host for the channel's lbs step at the call.
  EventLog log;
  SessionSink sink("4242", log, {});
  sink.setLbsProgress([] { return LbsProgress{3, std::nullopt}; });
  testing::internal::CaptureStdout();
  sink.onError(3, kSession, 0);
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_NE(shown.find("channel 4242: the login server never answered the lbs request (3 "
                       "requests sent)"),
            std::string::npos)
      << shown;
}

}  // namespace
