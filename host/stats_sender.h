// Sends the statistics texts the module posts (StatisticsMsg_SendStatistics): each one is the
// URL of a statistics page, fetched with one HTTP/1.0 GET bounded at 2 s on a worker thread of
// its own. Only 127.0.0.1 is ever contacted; a text naming any other place is only shown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace os {
class MessageLoop;
}

namespace sessionhost {

// A statistics URL taken apart; only "http://127.0.0.1[:port]/..." is ever sent.
struct StatisticsTarget {
  std::string scheme;
  std::string host;
  uint16_t port = 80;
  std::string target;  // path and query, from the first '/'
};
// False when the text is no plain URL: no "scheme://", an empty host, a bad port, or a
// character outside printable ASCII or a blank anywhere.
bool parseStatisticsUrl(const std::string& url, StatisticsTarget& out);

struct StatisticsResult {
  uint32_t key = 0;
  std::string url;
  bool sent = false;       // a 2xx answer came back
  bool contacted = false;  // false: shown only, never sent
  std::string detail;      // "status 204", or why it failed or was not sent
  uint32_t ms = 0;         // how long the exchange took
};

class StatisticsSender {
 public:
  static constexpr uint32_t kTimeoutMs = 2000;
  // Requests waiting for the worker, at most; later ones fail at once.
  static constexpr std::size_t kMaxQueued = 32;
  static constexpr std::size_t kMaxAnswerBytes = 4096;

  using ResultFn = std::function<void(const StatisticsResult&)>;

  // Made on the user-interface thread; each result reaches `onResult` there, in a later loop
  // turn.
  explicit StatisticsSender(ResultFn onResult);
  // Joins the worker (at most one exchange, 2 s, is waited for); results not yet delivered are
  // dropped.
  ~StatisticsSender();
  StatisticsSender(const StatisticsSender&) = delete;
  StatisticsSender& operator=(const StatisticsSender&) = delete;

  // User-interface thread.
  void send(uint32_t key, const std::string& url);

 private:
  struct Request {
    uint32_t key;
    std::string url;
  };
  void run();  // the worker thread
  void deliver(StatisticsResult result);

  ResultFn onResult_;
  os::MessageLoop* loop_;  // the user-interface thread's
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;  // guarded by mutex_
  bool stopping_ = false;      // guarded by mutex_
  std::thread worker_;
};

// One GET of target on 127.0.0.1:port, bounded at timeoutMs: the answer's status code, or 0
// with the reason in `error`.
int httpGetLoopback(uint16_t port, const std::string& target, uint32_t timeoutMs,
                    std::string& error);

}  // namespace sessionhost
