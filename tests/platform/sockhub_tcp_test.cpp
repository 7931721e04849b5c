// ctest-label: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/sockhub/connection.h"
#include "platform/sockhub/packet_cutter.h"
#include "tests/platform/sockhub_test_support.h"

namespace sockhub_test {
namespace {

class SockhubTcpTest : public ::testing::Test {
 protected:
  // Requires that each test leaves no connection or packet behind. Closing is finished on the
  // network thread, so the counts can reach zero a little after ConnClose.
  void TearDown() override {
    EXPECT_TRUE(LibraryIdle()) << "live connections " << sh::inspect::LiveConnections()
                               << ", live packets " << sh::inspect::LivePackets();
  }
  // Stops the network thread once for the whole suite, so the tests before that share it.
  static void TearDownTestSuite() { sh::inspect::Shutdown(); }

  // Creates and connects a TCP connection to the peer and accepts it there;
  // waits for the connected event.
  int32_t open(TcpPeer& peer, Recorder& rec) {
    sh::ConnAttr attr = Attr(sh::kConnTcp, peer.port(), &rec);
    const int32_t id = sh::ConnCreate(&attr, 0);
    EXPECT_GT(id, 0);
    // Returns 0 once the attempt is under way; the outcome comes later as an event on the network
    // thread.
    EXPECT_EQ(sh::ConnConnect(id, 0, 0), 0);
    EXPECT_TRUE(peer.accept());
    EXPECT_TRUE(rec.waitCount(sh::kEventConnected, 1));
    return id;
  }
};

TEST_F(SockhubTcpTest, PacketSplitIntoSingleBytesArrivesWhole) {
  TcpPeer peer;
  Recorder rec;
  const int32_t id = open(peer, rec);
  const std::string packet = MakePacket(0x1234, std::string(40, 'x'));
  // One byte per read: wait for each byte's activity event before the next.
  for (size_t i = 0; i + 1 < packet.size(); ++i) {
    ASSERT_TRUE(peer.write(packet.substr(i, 1)));
    // A read that completes no packet reports activity. Waiting for it keeps the kernel from
    // merging two bytes into one read.
    ASSERT_TRUE(rec.waitCount(sh::kEventActivity, i + 1)) << "byte " << i;
  }
  ASSERT_TRUE(peer.write(packet.substr(packet.size() - 1)));
  ASSERT_TRUE(rec.waitCount(sh::kEventData, 1));
  EXPECT_EQ(rec.data(), std::vector<std::string>{packet});
  // The packet has 50 bytes. The last one completes it and brings the data event instead, which
  // leaves 49 activity events.
  EXPECT_EQ(rec.count(sh::kEventActivity), packet.size() - 1);
  EXPECT_EQ(OrderProblem(rec.events()), "");
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubTcpTest, ManyPacketsInOneWriteArriveWholeAndInOrder) {
  TcpPeer peer;
  Recorder rec;
  const int32_t id = open(peer, rec);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 2000; ++i) {
    sent.push_back(MakePacket(i, std::string(i % 300, static_cast<char>('a' + i % 26))));
    stream += sent.back();
  }
  // A packet larger than the read buffer, written in pieces after the rest.
  sent.push_back(MakePacket(7, std::string(3 * 1024 * 1024 + 5, 'L')));
  ASSERT_TRUE(peer.write(stream));
  // The packet has 3145743 bytes, so this takes 32 writes, and the cutter has to hold a partial
  // packet across many reads.
  for (size_t off = 0; off < sent.back().size(); off += 100000) {
    ASSERT_TRUE(peer.write(std::string_view(sent.back()).substr(off, 100000)));
  }
  ASSERT_TRUE(rec.waitCount(sh::kEventData, sent.size()));
  EXPECT_EQ(rec.data(), sent);
  EXPECT_EQ(OrderProblem(rec.events()), "");
  for (const auto& e : rec.events()) {
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubTcpTest, BadLengthIsErrorAndClosesTheSocket) {
  struct Case {
    uint32_t length;
  };
  // One below the smallest legal length, one above the largest, and both extremes of the field.
  const Case cases[] = {{0}, {9}, {sh::PacketCutter::kMaxPacket + 1}, {0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TcpPeer peer;
    Recorder rec;
    const int32_t id = open(peer, rec);
    std::string bad(14, 'z');
    std::memcpy(&bad[0], &c.length, 4);
    const std::string good = MakePacket(1, "ok");
    // The good packet shares the write with the bad one, so it must be delivered before the error
    // ends the connection.
    ASSERT_TRUE(peer.write(good + bad));
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.data(), std::vector<std::string>{good});
    EXPECT_EQ(rec.events().back().type, sh::kEventError);
    EXPECT_EQ(sh::LastSocketError(), EBADMSG);
    EXPECT_EQ(sh::inspect::LastBadLength(), c.length);
    EXPECT_EQ(OrderProblem(rec.events()), "");
    std::string rest;
    // ConnClose has not been called yet, so reaching the end of the stream shows that the library
    // closed the socket by itself.
    EXPECT_TRUE(peer.readToEof(&rest)) << "the library keeps the socket open";
    EXPECT_EQ(SendBytes(id, good), -1) << "a failed connection takes no more output";
    EXPECT_EQ(sh::ConnClose(id), -1) << "the id is gone after the final event";
    EXPECT_TRUE(LibraryIdle());
  }
}

TEST_F(SockhubTcpTest, RefusedConnectIsAnErrorEventOnTheNetworkThread) {
  Recorder rec;
  sh::ConnAttr attr = Attr(sh::kConnTcp, ClosedTcpPort(), &rec);
  const int32_t id = sh::ConnCreate(&attr, 0);
  // Even a connect that is bound to fail returns 0 here. The refusal arrives as the single event,
  // with no connected event before it.
  EXPECT_EQ(sh::ConnConnect(id, 0, 0), 0);
  ASSERT_TRUE(rec.waitFinal());
  const auto events = rec.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, sh::kEventError);
  EXPECT_EQ(events[0].connId, id);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(sh::LastSocketError(), ECONNREFUSED);
  EXPECT_EQ(sh::ConnClose(id), -1);
}

TEST_F(SockhubTcpTest, PeerCloseIsClosedAndResetIsError) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    TcpPeer peer;
    Recorder rec;
    const int32_t id = open(peer, rec);
    const std::string packet = MakePacket(3, "last words");
    ASSERT_TRUE(peer.write(packet));
    // The data must be delivered first, because a reset can throw away bytes the receiver has not
    // read yet.
    ASSERT_TRUE(rec.waitCount(sh::kEventData, 1));
    if (reset) {
      peer.reset();
    } else {
      peer.closeConn();
    }
    ASSERT_TRUE(rec.waitFinal());
    EXPECT_EQ(rec.events().back().type, reset ? sh::kEventError : sh::kEventClosed);
    EXPECT_EQ(rec.data(), std::vector<std::string>{packet});
    EXPECT_EQ(OrderProblem(rec.events()), "");
    EXPECT_EQ(SendBytes(id, packet), -1);
    // After the final event the library has let go of the connection, so there is nothing for the
    // owner to close.
    EXPECT_EQ(sh::ConnClose(id), -1);
  }
}

// The peer side of the interleaving test: cuts the stream by length.
std::vector<std::string> CutStream(const std::string& stream, bool* ok) {
  // Splits the whole stream into packets and sets ok to whether it came out even. A stray tail of
  // one to three bytes ends the loop and then fails the final size check.
  std::vector<std::string> packets;
  size_t off = 0;
  *ok = true;
  while (off + 4 <= stream.size()) {
    const uint32_t length = LengthOf(std::string_view(stream).substr(off));
    // Rejecting lengths below 10 also keeps the loop moving, since a length of 0 would never
    // advance off.
    if (length < 10 || off + length > stream.size()) {
      *ok = false;
      break;
    }
    packets.push_back(stream.substr(off, length));
    off += length;
  }
  *ok = *ok && off == stream.size();
  return packets;
}

TEST_F(SockhubTcpTest, TwoThreadsSendingNeverInterleaveBytes) {
  constexpr int kPerThread = 10000;
  TcpPeer peer;
  Recorder rec;
  const int32_t id = open(peer, rec);
  auto sender = [id](char tag) {
    for (int i = 0; i < kPerThread; ++i) {
      // Body: the tag repeated, then the sequence number; sizes vary.
      std::string body(1 + i % 97, tag);
      // The content depends only on tag and sequence number, so the reader can rebuild it. For A
      // and i = 100 it is four letters, 1 + 100 % 97, followed by 100: AAAA100.
      body += std::to_string(i);
      ASSERT_EQ(SendBytes(id, MakePacket(tag, body)), 0);
    }
  };
  std::thread a(sender, 'A');
  std::thread b(sender, 'B');
  a.join();
  b.join();
  // Closing still sends what is queued and then ends the stream, so the peer can read to the end
  // without knowing the size.
  EXPECT_EQ(sh::ConnClose(id), 0);
  std::string stream;
  ASSERT_TRUE(peer.readToEof(&stream));
  bool ok = false;
  const std::vector<std::string> packets = CutStream(stream, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(packets.size(), 2u * kPerThread);
  int next[2] = {0, 0};
  for (const std::string& p : packets) {
    // The type follows the four length bytes, so its first byte holds the sender's tag.
    const char tag = p[4];
    ASSERT_TRUE(tag == 'A' || tag == 'B');
    // Order is fixed within one sender but not between the two, so each tag has its own counter. A
    // mixed-up packet fails the comparison with the rebuilt one.
    const int i = next[tag - 'A']++;
    std::string body(1 + i % 97, tag);
    body += std::to_string(i);
    ASSERT_EQ(p, MakePacket(tag, body));
  }
}

TEST_F(SockhubTcpTest, OutputQueuedBeforeCloseReachesThePeerAndNoEventFollows) {
  TcpPeer peer;
  Recorder rec;
  const int32_t id = open(peer, rec);
  std::string expected;
  // Queues about 3 MB, so that a good part is likely to be waiting when the close comes.
  for (int i = 0; i < 300; ++i) {
    const std::string packet = MakePacket(i, std::string(10000, static_cast<char>(i)));
    ASSERT_EQ(SendBytes(id, packet), 0);
    expected += packet;
  }
  // The peer talks while we close: none of it is delivered.
  ASSERT_TRUE(peer.write(MakePacket(1, "late")));
  const size_t before = rec.events().size();
  EXPECT_EQ(sh::ConnClose(id), 0);
  EXPECT_EQ(SendBytes(id, MakePacket(1, "after")), -1);
  ASSERT_TRUE(peer.write(MakePacket(2, "later")));
  std::string got;
  ASSERT_TRUE(peer.readToEof(&got));
  EXPECT_EQ(got.size(), expected.size());
  // Compared as a bool, so a failure does not print megabytes of bytes.
  EXPECT_TRUE(got == expected);
  peer.closeConn();
  EXPECT_TRUE(LibraryIdle());
  // At most the one data event that may have been under way during the close.
  EXPECT_LE(rec.events().size(), before + 1);
  // Our own close is not reported back: closed and error events are for endings the owner did not
  // ask for.
  EXPECT_EQ(rec.count(sh::kEventClosed) + rec.count(sh::kEventError), 0u);
}

TEST_F(SockhubTcpTest, CloseInsideTheHandlerStopsDeliveryAtOnce) {
  TcpPeer peer;
  Recorder rec;
  // Atomic because this thread assigns it while the hook reads it on the network thread. The data
  // event can't come before the assignment, as the peer writes only after open has returned.
  std::atomic<int32_t> id{-1};
  rec.hook = [&](const Recorder::Event& e) {
    if (e.type == sh::kEventData) {
      EXPECT_EQ(sh::ConnClose(id), 0);
    }
  };
  id = open(peer, rec);
  ASSERT_TRUE(peer.write(MakePacket(1, "a") + MakePacket(2, "b") + MakePacket(3, "c")));
  std::string rest;
  ASSERT_TRUE(peer.readToEof(&rest));
  peer.closeConn();
  EXPECT_TRUE(LibraryIdle());
  EXPECT_EQ(rec.data(), std::vector<std::string>{MakePacket(1, "a")});
  // The connected event and the first data event. The other two packets came in the same write and
  // may already have been buffered, but they are dropped.
  EXPECT_EQ(rec.events().size(), 2u);
}

TEST_F(SockhubTcpTest, UnregEvHandlerWhileEventsFlowIsABarrier) {
  TcpPeer peer;
  Recorder rec;
  std::atomic<bool> unregistered{false};
  std::atomic<int> lateEvents{0};
  rec.hook = [&](const Recorder::Event&) {
    if (unregistered) {
      ++lateEvents;
    }
    // Makes each callback last longer, so the unregister is more likely to catch one in progress.
    std::this_thread::yield();
  };
  const int32_t id = open(peer, rec);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread talker([&] {
    const std::string burst = MakePacket(9, std::string(50, 'v'));
    while (!stop && peer.write(burst)) {
      ++writes;
    }
  });
  ASSERT_TRUE(rec.waitCount(sh::kEventData, 100));
  sh::UnregEvHandler(&rec);
  // Set only once the call has returned. UnregEvHandler must have waited for a running callback,
  // so a hook that sees this flag was called too late.
  unregistered = true;
  const size_t seen = rec.events().size();
  // The stream keeps flowing (and being read) well after the barrier.
  const int writesAtBarrier = writes;
  EXPECT_TRUE(WaitUntil([&] { return writes > writesAtBarrier + 2000; }));
  EXPECT_EQ(sh::ConnClose(id), 0);
  // The talker may be blocked in a write, so the flag alone might not end it. Shutting down the
  // socket makes that write fail, and the join can finish.
  stop = true;
  ::shutdown(peer.fd(), SHUT_RDWR);
  talker.join();
  EXPECT_EQ(lateEvents.load(), 0);
  EXPECT_EQ(rec.events().size(), seen);
}

TEST_F(SockhubTcpTest, UnregEvHandlerInsideTheHandlerDoesNotWait) {
  TcpPeer peer;
  Recorder rec;
  rec.hook = [&](const Recorder::Event& e) {
    if (e.type == sh::kEventData) {
      // Called on the thread that is delivering the event. Waiting for the running callback would
      // mean waiting for itself, so in this case the barrier must not apply.
      sh::UnregEvHandler(&rec);
    }
  };
  const int32_t id = open(peer, rec);
  ASSERT_TRUE(peer.write(MakePacket(1, "a") + MakePacket(2, "b")));
  ASSERT_TRUE(rec.waitCount(sh::kEventData, 1));
  peer.closeConn();
  // The closed event is dropped as well; the connection still goes away.
  ASSERT_TRUE(LibraryIdle());
  EXPECT_EQ(rec.data(), std::vector<std::string>{MakePacket(1, "a")});
  // The peer's close removed the connection although no handler was left to hear of it.
  EXPECT_EQ(sh::ConnClose(id), -1);
}

TEST_F(SockhubTcpTest, RepliesFromInsideTheDataEventGoOut) {
  TcpPeer peer;
  Recorder rec;
  std::atomic<int32_t> id{-1};
  rec.hook = [&](const Recorder::Event& e) {
    if (e.type == sh::kEventData) {
      EXPECT_EQ(SendBytes(id, e.bytes), 0);
    } else if (e.type == sh::kEventConnected) {
      // Uses the id from the event because open has not returned yet, so the variable id still
      // holds -1.
      EXPECT_EQ(SendBytes(e.connId, MakePacket(5, "hello")), 0);
    }
  };
  id = open(peer, rec);
  // A header of 10 bytes and 5 of text.
  EXPECT_EQ(peer.read(15), MakePacket(5, "hello"));
  const std::string ping = MakePacket(6, "ping");
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(peer.write(ping));
    ASSERT_EQ(peer.read(ping.size()), ping);
  }
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubTcpTest, OutputQueueAboveTheCapIsAnError) {
  TcpPeer peer;  // never reads
  Recorder rec;
  const int32_t id = open(peer, rec);
  const std::string big = MakePacket(1, std::string(1024 * 1024, 'q'));
  int accepted = 0;
  // Ends with the first refused send. Some of the data goes into the socket buffers, so more than
  // the cap can be accepted before that; the limit of 200 keeps a missing cap from looping
  // forever.
  while (SendBytes(id, big) == 0) {
    ASSERT_LT(++accepted, 200) << "the queue never overflowed";
  }
  EXPECT_GE(static_cast<size_t>(accepted) * big.size(), sh::kMaxQueuedOutput);
  // The overflow is reported twice, as the failed send and as an error event, after which the id
  // is gone.
  ASSERT_TRUE(rec.waitFinal());
  EXPECT_EQ(rec.events().back().type, sh::kEventError);
  EXPECT_EQ(OrderProblem(rec.events()), "");
  EXPECT_EQ(sh::ConnClose(id), -1);
  peer.closeConn();
}

TEST_F(SockhubTcpTest, OutputSentBeforeTheConnectGoesOutAfterIt) {
  TcpPeer peer;
  Recorder rec;
  sh::ConnAttr attr = Attr(sh::kConnTcp, peer.port(), &rec);
  const int32_t id = sh::ConnCreate(&attr, 0);
  const std::string packet = MakePacket(4, "early");
  // There is no socket connection yet, so the bytes are queued and go out once the connect has
  // succeeded.
  EXPECT_EQ(SendBytes(id, packet), 0);
  EXPECT_EQ(sh::ConnConnect(id, 0, 0), 0);
  EXPECT_EQ(sh::ConnConnect(id, 0, 0), -1) << "a second connect is refused";
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(peer.read(packet.size()), packet);
  EXPECT_EQ(sh::ConnClose(id), 0);
}

TEST_F(SockhubTcpTest, SendingWhileTheConnectionCloses) {
  // A sender thread keeps sending while the connection is closed by us, reset by
  // the peer or closed by the peer; every way ends cleanly.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TcpPeer peer;
    Recorder rec;
    const int32_t id = open(peer, rec);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      const std::string packet = MakePacket(1, std::string(200, 's'));
      // Ends at the first refused send, which is how the sender learns that the connection is
      // gone.
      while (!stop && SendBytes(id, packet) == 0) {
      }
    });
    // Reading 1000 bytes, several of the 210-byte packets, makes sure the sender is in full flow
    // before the connection is ended.
    const std::string drained = peer.read(1000);
    EXPECT_EQ(drained.size(), 1000u);
    switch (round % 3) {
      case 0:
        sh::ConnClose(id);
        break;
      case 1:
        peer.reset();
        break;
      default:
        peer.closeConn();
        break;
    }
    // Round 0 and every third one after it close from our side, which brings no final event, so
    // waiting for one would only time out.
    if (round % 3 != 0) {
      EXPECT_TRUE(rec.waitFinal());
    }
    stop = true;
    sender.join();
    // Closes a connection that may already be gone, so the result is ignored.
    sh::ConnClose(id);
    peer.closeConn();
    EXPECT_EQ(OrderProblem(rec.events()), "");
  }
}

TEST_F(SockhubTcpTest, ShutdownClosesEverythingAndTheNextConnectStartsAgain) {
  TcpPeer peer;
  Recorder rec;
  const int32_t first = open(peer, rec);
  // Called with a connection still open. It must close the socket and free the connection before
  // it returns, as the count is checked without waiting.
  sh::inspect::Shutdown();
  std::string rest;
  EXPECT_TRUE(peer.readToEof(&rest));
  EXPECT_EQ(sh::inspect::LiveConnections(), 0u);
  EXPECT_EQ(sh::ConnClose(first), -1);
  TcpPeer second;
  Recorder rec2;
  const int32_t id = open(second, rec2);
  // The numbering goes on across a shutdown, so an id kept from before can't match a new
  // connection.
  EXPECT_GT(id, first);
  EXPECT_EQ(sh::ConnClose(id), 0);
}

}  // namespace
}  // namespace sockhub_test
