// The host's event sink: each call is shown and recorded at once, and handed on for a later turn
// with whether the module gives the channel up after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "host/session_sink.h"

namespace {

using sessionhost::EventLog;
using sessionhost::SessionSink;
using sessionhost::SinkNotice;

TEST(HostSessionSink, CallsAreRecordedAndHandedOnWithTheirEnd) {
  EventLog log;
  std::vector<SinkNotice> later;
  SessionSink sink("12345", log, [&later](SinkNotice n) { later.push_back(std::move(n)); });
  auto* session = reinterpret_cast<protocol::session::ISession*>(0x1000);

  struct Case {
    std::function<void()> call;
    const char* pattern;
    bool ends;
  };
  const std::vector<Case> cases = {
      {[&] { sink.onState(0, session); }, "onState:0", false},
      {[&] { sink.onProxyAddrReceived(session); }, "onProxyAddrReceived", false},
      {[&] { sink.onLoggedIn(session); }, "onLoggedIn", false},
      {[&] { sink.onNotify(session); }, "onNotify", false},
      {[&] { sink.onState(5, session); }, "onState:5", true},
      {[&] { sink.onState(7, session); }, "onState:7", true},
      {[&] { sink.onState(14, session); }, "onState:14", true},
      {[&] { sink.onState(15, session); }, "onState:15", true},
      {[&] { sink.onState(17, session); }, "onState:17", true},
      {[&] { sink.onState(99, session); }, "onState:99", false},
      {[&] { sink.onError(3, session, 111); }, "onError:3", true},
      {[&] { sink.onError(6, session, 0); }, "onError:6", true},
      {[&] { sink.onNameRefused(session, 100, 12345, u"taken"); }, "onNameRefused", true},
      {[&] { sink.onGaveUp(true, session); }, "onGaveUp", true},
  };
  size_t at = 0;
  for (const Case& c : cases) {
    c.call();
    ASSERT_EQ(later.size(), at + 1) << c.pattern;
    EXPECT_EQ(later[at].session, session) << c.pattern;
    EXPECT_EQ(later[at].ends, c.ends) << c.pattern;
    EXPECT_EQ(log.find(at, c.pattern), at) << c.pattern;
    ++at;
  }
  EXPECT_EQ(later[4].code, 5);
  EXPECT_EQ(later[10].code, 3);
}

}  // namespace
