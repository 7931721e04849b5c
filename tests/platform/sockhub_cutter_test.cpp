/*
 * Tests the cutter that turns a byte stream into whole packets by the length at the start of each.
 * A caller copies bytes to writable(), at most writableSize() of them, reports them with commit()
 * and then calls cut(), which hands each complete packet to a callback and keeps the remainder for
 * later. The tests vary how the stream is chopped up, feed in out-of-range lengths, and watch the
 * capacity to show that memory follows the bytes received and not the length a header claims.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sockhub/packet_cutter.h"
#include "tests/platform/sockhub_test_support.h"

namespace sockhub_test {
namespace {

using sh::PacketCutter;

// Feeds the stream in chunks of the given sizes (cycled) and collects packets.
struct Fed {
  std::vector<std::string> packets;
  PacketCutter::Status status = PacketCutter::Status::kOk;
  // Largest capacity seen during the feed, including moments when the buffer has since shrunk.
  size_t maxCapacity = 0;
};

// Stops early at the first status other than kOk, so the packets collected are those cut before
// the failure.
Fed Feed(const std::string& stream, const std::vector<size_t>& chunks) {
  PacketCutter cutter;
  Fed fed;
  size_t off = 0;
  for (size_t i = 0; off < stream.size(); ++i) {
    // The writable space also limits the copy, so a chunk of 1 << 20 may arrive in several smaller
    // steps.
    size_t n = std::min({chunks[i % chunks.size()], stream.size() - off, cutter.writableSize()});
    std::memcpy(cutter.writable(), stream.data() + off, n);
    cutter.commit(n);
    off += n;
    // Taken before cut, which may shrink the buffer again.
    fed.maxCapacity = std::max(fed.maxCapacity, cutter.capacity());
    fed.status = cutter.cut([&](const char* p, uint32_t len) {
      fed.packets.emplace_back(p, len);
      return true;
    });
    if (fed.status != PacketCutter::Status::kOk) {
      break;
    }
  }
  return fed;
}

TEST(SockhubCutter, PacketsSurviveEveryChunking) {
  std::vector<std::string> packets;
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    packets.push_back(MakePacket(i, std::string(i * 7 % 500, static_cast<char>(i))));
    stream += packets.back();
  }
  packets.push_back(MakePacket(1, std::string(200000, 'x')));  // above the initial buffer
  stream += packets.back();
  // The sizes 9, 1 and 10 fall around the 10-byte minimum packet, where a header is just short of
  // complete or just complete.
  const std::vector<std::vector<size_t>> chunkings = {{1}, {3, 7}, {9, 1, 10}, {4096}, {1 << 20}};
  for (const auto& chunks : chunkings) {
    SCOPED_TRACE(chunks.front());
    Fed fed = Feed(stream, chunks);
    EXPECT_EQ(fed.status, PacketCutter::Status::kOk);
    EXPECT_EQ(fed.packets, packets);
  }
}

TEST(SockhubCutter, ClaimedLengthsNeverSizeTheBuffer) {
  struct Case {
    uint32_t length;
    PacketCutter::Status status;
  };
  const Case cases[] = {
      {0, PacketCutter::Status::kBadLength},
      {9, PacketCutter::Status::kBadLength},
      {10, PacketCutter::Status::kOk},
      {PacketCutter::kMaxPacket, PacketCutter::Status::kOk},
      {PacketCutter::kMaxPacket + 1, PacketCutter::Status::kBadLength},
      {0xFFFFFFFFu, PacketCutter::Status::kBadLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string head(100, 'h');
    // For length 10 the header is written at 0, 10, 20 and so on, making ten minimal packets.
    // Otherwise it is written once, and the remaining bytes are filler.
    for (size_t off = 0; off < head.size(); off += c.length == 10 ? 10 : head.size()) {
      std::memcpy(&head[off], &c.length, 4);  // length 10: ten back-to-back headers
    }
    Fed fed = Feed(head, {100});
    EXPECT_EQ(fed.status, c.status);
    EXPECT_EQ(fed.maxCapacity, PacketCutter::kReadChunk) << "only arrived bytes size the buffer";
    // A length of kMaxPacket is legal but needs more than the 100 bytes received, so the status is
    // kOk with no packet cut.
    EXPECT_EQ(fed.packets.size(), c.length == 10 ? 10u : 0u);
  }
}

TEST(SockhubCutter, BufferGrowsWithArrivedBytesAndShrinksWhenIdle) {
  PacketCutter cutter;
  const std::string big = MakePacket(1, std::string(3 * 1024 * 1024, 'b'));
  size_t off = 0;
  std::vector<std::string> got;
  while (off < big.size()) {
    const size_t n = std::min(cutter.writableSize(), big.size() - off);
    std::memcpy(cutter.writable(), big.data() + off, n);
    cutter.commit(n);
    off += n;
    // The buffer may double, but never beyond twice what has arrived, with kReadChunk as the floor
    // for small amounts.
    EXPECT_LE(cutter.capacity(), 2 * std::max(off, PacketCutter::kReadChunk));
    cutter.cut([&](const char* p, uint32_t len) {
      got.emplace_back(p, len);
      return true;
    });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == big);
  EXPECT_EQ(cutter.capacity(), PacketCutter::kReadChunk);
}

TEST(SockhubCutter, StopKeepsTheRestBuffered) {
  PacketCutter cutter;
  const std::string stream = MakePacket(1, "a") + MakePacket(2, "b") + "\x0c\x00";
  std::memcpy(cutter.writable(), stream.data(), stream.size());
  cutter.commit(stream.size());
  int calls = 0;
  // The callback returns false on its first call, which ends the cut after one packet.
  EXPECT_EQ(cutter.cut([&](const char*, uint32_t) { return ++calls < 1; }),
            PacketCutter::Status::kStopped);
  EXPECT_EQ(calls, 1);
  // The packet the callback refused to continue after is still consumed: 10 bytes of header and 1
  // of body.
  EXPECT_EQ(cutter.buffered(), stream.size() - 11);
}

}  // namespace
}  // namespace sockhub_test
