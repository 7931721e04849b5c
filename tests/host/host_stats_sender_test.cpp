// The host's sender of statistics texts: which texts are plain URLs, that only 127.0.0.1 is
// ever contacted, and a failed GET reported on the user-interface thread's loop.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "host/stats_sender.h"
#include "platform/os/message_loop.h"

namespace {

using sessionhost::parseStatisticsUrl;
using sessionhost::StatisticsResult;
using sessionhost::StatisticsSender;
using sessionhost::StatisticsTarget;

TEST(HostStatisticsUrl, PlainUrlsOnly) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* target;
  };
  // A URL without a port takes its scheme's: 80 for http, 443 for https. One without a path gets
  // "/". Ports 0 and 65536 lie just outside the accepted range. A space or a line break is
  // refused, as either would end the request line early and let the URL add header lines of its
  // own.
  const Case cases[] = {
      {"http://127.0.0.1:8080/6a992d55.html?staticDataType=2", true, "http", "127.0.0.1", 8080,
       "/6a992d55.html?staticDataType=2"},
      {"https://stats.test/p", true, "https", "stats.test", 443, "/p"},
      {"http://127.0.0.1", true, "http", "127.0.0.1", 80, "/"},
      {"http://127.0.0.1:0/p", false, "", "", 0, ""},
      {"http://127.0.0.1:65536/p", false, "", "", 0, ""},
      {"http://:80/p", false, "", "", 0, ""},
      {"127.0.0.1/p", false, "", "", 0, ""},
      {"http://127.0.0.1/p q", false, "", "", 0, ""},
      {"http://127.0.0.1/p\r\nHost: x", false, "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    StatisticsTarget t;
    ASSERT_EQ(parseStatisticsUrl(c.url, t), c.ok);
    // A refused URL has no parts to compare, so the remaining columns of such a row are fillers.
    if (!c.ok)
      continue;
    EXPECT_EQ(t.scheme, c.scheme);
    EXPECT_EQ(t.host, c.host);
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.target, c.target);
  }
}

// A port on 127.0.0.1 that nobody listens on: bound, never listened to, then closed.
uint16_t deadPort() {
  // The port in the zeroed address stays 0, so bind lets the system choose a free one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // getsockname reads the buffer's size from len and writes the address's size back, so len has to
  // be set first.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(HostStatisticsSender, OnlyLoopbackIsContactedAndFailuresAreReported) {
  // Declared before the sender, so it is destroyed after it and the callback's reference stays
  // valid for the sender's whole life.
  std::vector<StatisticsResult> results;
  StatisticsSender sender([&](const StatisticsResult& r) { results.push_back(r); });
  sender.send(1, "http://10.0.0.1/6a992d55.html?staticDataType=1");
  sender.send(2, "https://127.0.0.1/6a992d55.html?staticDataType=2");
  sender.send(3, "not a url");
  // Three refusals, each for another reason: a host that is not loopback, a scheme other than
  // http, and a text that is no URL.
  ASSERT_EQ(results.size(), 3u);  // told inside the call: nothing was sent
  for (const StatisticsResult& r : results) {
    EXPECT_FALSE(r.contacted) << r.url;
    EXPECT_FALSE(r.sent);
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(deadPort()) + "/6a992d55.html?staticDataType=4";
  sender.send(4, url);
  // Nothing has run this thread's loop since send, so the fourth result cannot be here yet.
  EXPECT_EQ(results.size(), 3u) << "the GET runs on the worker";
  // The result arrives through this thread's message loop, so the test must run the loop instead
  // of just sleeping. Twice the sender's timeout leaves room for a slow GET and still ends the
  // wait.
  ASSERT_TRUE(os::MessageLoop::current().runUntil([&] { return results.size() == 4; },
                                                  2 * StatisticsSender::kTimeoutMs));
  EXPECT_EQ(results[3].key, 4u);
  EXPECT_TRUE(results[3].contacted);
  // contacted is true but sent is false: a connection was tried, and with no listener on the port
  // it was refused.
  EXPECT_FALSE(results[3].sent);
  EXPECT_EQ(results[3].url, url);
  EXPECT_NE(results[3].detail.find("cannot connect"), std::string::npos) << results[3].detail;
}

}  // namespace
