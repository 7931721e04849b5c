// ctest-label: threaded
// The host's login connection against a small login server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/login_connection.h"
#include "host/options.h"
#include "platform/os/message_loop.h"
#include "tiny_login_server.h"

namespace {

using namespace hosttest;
using sessionhost::HostPort;
using sessionhost::LoginConnection;

// Runs a LoginConnection against a TinyLoginServer within one process and looks at both ends. The
// connection reports through Recorder, and only while the test pumps its message loop, so each
// wait for a report goes through pumpUntil, while waits for the server's side use the server's own
// calls. This limit in milliseconds is shared by both kinds of wait and is reached only when
// something fails.
constexpr uint32_t kWaitMs = 5000;

// Keeps what the connection reports, in order, for the test to compare later. It takes the thread
// that constructs it as the right one, so it must be built on the thread that runs the loop.
class Recorder : public LoginConnection::Listener {
 public:
  void onLoginConnected() override {
    checkThread();
    ++connected;
  }
  void onLoginPacket(uint32_t uri, uint16_t resCode, std::string body) override {
    checkThread();
    packets.push_back({uri, resCode, std::move(body)});
  }
  void onLoginClosed(const std::string& reason) override {
    checkThread();
    closed.push_back(reason);
  }

  int connected = 0;
  std::vector<ReceivedPacket> packets;
  std::vector<std::string> closed;
  bool wrongThread = false;

 private:
  // Only sets a flag that stays set; the tests check it once at their end.
  void checkThread() {
    if (std::this_thread::get_id() != owner_)
      wrongThread = true;
  }
  std::thread::id owner_ = std::this_thread::get_id();
};

// The parse result is used without a check, so the port must be one parseHostPort accepts; 0 is
// not.
HostPort loopback(uint16_t port) {
  std::string error;
  return *sessionhost::parseHostPort("127.0.0.1:" + std::to_string(port), error);
}

// Runs the calling thread's loop, so the listener's callbacks happen inside this call. The callers
// take false as the condition not being met in time.
bool pumpUntil(const std::function<bool()>& done) {
  return os::MessageLoop::current().runUntil(done, kWaitMs);
}

class LoginConnectionTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave the function with a plain return.
  void connect() {
    std::string error;
    ASSERT_TRUE(conn_.connect(loopback(server_.port()), error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return rec_.connected == 1; }));
    // The client may see the connection before the server has taken it, and the server needs its
    // client before it can send or drop.
    ASSERT_TRUE(server_.waitForClient(kWaitMs));
  }

  // The order matters: conn_ holds a reference to rec_, so it is declared last and destroyed
  // first.
  TinyLoginServer server_;
  Recorder rec_;
  LoginConnection conn_{rec_};
};

TEST_F(LoginConnectionTest, RequestsGoOutWholeAndAnswersComeBackOnTheLoopThread) {
  std::string error;
  ASSERT_TRUE(conn_.connect(loopback(server_.port()), error));
  // Sent before the connection is up: it goes out once it is.
  const std::string lbs = frame(264, 200, std::string("\x39\x30\x00\x00\x02\x00", 6));
  // The loop has not run since connect, so the connection cannot have been reported yet.
  ASSERT_TRUE(conn_.send(lbs.data(), lbs.size()));
  ASSERT_TRUE(pumpUntil([&] { return rec_.connected == 1; }));
  EXPECT_EQ(conn_.state(), LoginConnection::State::kConnected);

  auto got = server_.nextPacket(kWaitMs);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->uri, 264u);
  EXPECT_EQ(got->resCode, 200);
  // The header is 10 bytes: length 4, uri 4, result code 2. The body is what follows.
  EXPECT_EQ(got->body, lbs.substr(10));

  // Two answers in one write, then one answer split over two writes.
  const std::string a = frame(71944, 200, "first");
  const std::string b = frame(3848, 504, "");
  const std::string c = frame(1543, 200, std::string(3000, 'z'));
  ASSERT_TRUE(server_.send(a + b));
  // Seven bytes end inside the header: the length is complete, the uri has 3 of its 4 bytes. The
  // rest is sent only after a and b have been reported.
  ASSERT_TRUE(server_.send(c.substr(0, 7)));
  ASSERT_TRUE(pumpUntil([&] { return rec_.packets.size() == 2; }));
  ASSERT_TRUE(server_.send(c.substr(7)));
  ASSERT_TRUE(pumpUntil([&] { return rec_.packets.size() == 3; }));

  EXPECT_EQ(rec_.packets[0].uri, 71944u);
  EXPECT_EQ(rec_.packets[0].body, "first");
  EXPECT_EQ(rec_.packets[1].uri, 3848u);
  EXPECT_EQ(rec_.packets[1].resCode, 504);
  EXPECT_EQ(rec_.packets[1].body, "");
  EXPECT_EQ(rec_.packets[2].uri, 1543u);
  EXPECT_EQ(rec_.packets[2].body, std::string(3000, 'z'));
  EXPECT_TRUE(rec_.closed.empty());
  EXPECT_FALSE(rec_.wrongThread);
}

TEST_F(LoginConnectionTest, ServerClosingIsReportedOnceAndSendsFailAfter) {
  connect();
  server_.dropClient();
  ASSERT_TRUE(pumpUntil([&] { return !rec_.closed.empty(); }));
  // The condition is never true, so the loop runs the full 50 ms and a second report would have
  // time to show.
  os::MessageLoop::current().runUntil([] { return false; }, 50);
  EXPECT_EQ(rec_.closed.size(), 1u);
  EXPECT_EQ(conn_.state(), LoginConnection::State::kClosed);
  const std::string p = frame(264, 200, "");
  EXPECT_FALSE(conn_.send(p.data(), p.size()));
  EXPECT_FALSE(rec_.wrongThread);
}

// A length field below the header or above the network library's cap closes the connection,
// and the reason names the length.
TEST(LoginConnectionBadLength, ClosesTheConnectionAndNamesTheLength) {
  // 4 is less than the 10-byte header. 0xFFFFFFF0 has to be refused from the header alone, since
  // no body is ever sent.
  for (const uint32_t length : {4u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(length);
    TinyLoginServer server;
    Recorder rec;
    LoginConnection conn(rec);
    std::string error;
    ASSERT_TRUE(conn.connect(loopback(server.port()), error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return rec.connected == 1; }));
    ASSERT_TRUE(server.waitForClient(kWaitMs));
    std::string bad;
    putU32(bad, length);
    putU32(bad, 71944);
    putU16(bad, 200);
    ASSERT_TRUE(server.send(bad));
    ASSERT_TRUE(pumpUntil([&] { return !rec.closed.empty(); }));
    EXPECT_TRUE(rec.packets.empty());
    EXPECT_EQ(rec.closed[0], "bad packet length " + std::to_string(length));
    EXPECT_EQ(conn.closeReason(), "bad packet length " + std::to_string(length));
  }
}

TEST_F(LoginConnectionTest, NothingIsReportedAfterClose) {
  connect();
  ASSERT_TRUE(server_.send(frame(71944, 200, "late")));
  // The loop does not run between the send and the close, so no packet can be reported before it.
  conn_.close();  // the answer may already be queued for the loop
  os::MessageLoop::current().runUntil([] { return false; }, 100);
  EXPECT_TRUE(rec_.packets.empty());
  // The caller's own close is not reported to the listener either.
  EXPECT_TRUE(rec_.closed.empty());
  EXPECT_EQ(conn_.state(), LoginConnection::State::kClosed);
}

TEST(LoginConnectionRefused, AClosedPortIsReportedAsClosed) {
  uint16_t port = 0;
  {
    TinyLoginServer gone;  // a port that was free a moment ago
    port = gone.port();
  }
  Recorder rec;
  LoginConnection conn(rec);
  std::string error;
  // connect still succeeds here: the refusal comes later, through onLoginClosed.
  ASSERT_TRUE(conn.connect(loopback(port), error));
  ASSERT_TRUE(pumpUntil([&] { return !rec.closed.empty(); }));
  EXPECT_EQ(rec.connected, 0);
  EXPECT_NE(rec.closed[0].find("refused"), std::string::npos) << rec.closed[0];
  EXPECT_EQ(conn.state(), LoginConnection::State::kClosed);
  EXPECT_FALSE(conn.connect(loopback(port), error));  // one connection per object
}

}  // namespace
