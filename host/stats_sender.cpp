/*
 * Fetches statistics pages from the loopback address on one worker thread and brings the outcome
 * back to the thread that built the sender. send() screens each text on the caller's thread and
 * queues what passes; run() takes requests one at a time, performs the exchange with mutex_
 * released, and hands the outcome to deliver(), which posts it to the loop. Requests are therefore
 * fetched in queue order, and a slow page delays those behind it.
 */
#include "host/stats_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/message_loop.h"

namespace sessionhost {

namespace {

// Compared as text in send(), so "localhost" does not match although it usually names the same
// machine.
constexpr char kLoopbackHost[] = "127.0.0.1";

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative time-out as "wait forever".
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out again on each pass, so repeated signals cannot stretch the wait.
  // An error or hang-up on the socket also counts as ready; the caller's next socket call then
  // reports it.
  while (true) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, msLeft(deadline));
    if (n > 0)
      return true;
    // A time-out is tested first because poll() does not set errno for it.
    if (n == 0 || errno != EINTR)
      return false;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool parseStatisticsUrl(const std::string& url, StatisticsTarget& out) {
  // The target is later pasted into the request line, which a blank or line break would end early.
  // Bytes above 127 fail one of the two tests whether char is signed or not.
  for (char c : url) {
    if (c <= ' ' || c > '~')
      return false;
  }
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos || sep == 0)
    return false;
  out.scheme = url.substr(0, sep);
  const std::size_t slash = url.find('/', sep + 3);
  const std::string authority =
      url.substr(sep + 3, slash == std::string::npos ? slash : slash - sep - 3);
  out.target = slash == std::string::npos ? "/" : url.substr(slash);
  const std::size_t colon = authority.find(':');
  out.host = authority.substr(0, colon);
  out.port = out.scheme == "https" ? 443 : 80;
  if (out.host.empty())
    return false;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // Five digits at most keep std::stoul from throwing; "99999" gets through here and fails the
    // range test below.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535)
      return false;
    out.port = static_cast<uint16_t>(value);
  }
  return true;
}

int httpGetLoopback(uint16_t port, const std::string& target, uint32_t timeoutMs,
                    std::string& error) {
  // One deadline covers connecting, sending and reading together, so the steps share timeoutMs
  // rather than getting it each.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return 0;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, kLoopbackHost, &addr.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = std::string("cannot connect: ") + std::strerror(errno);
      return 0;
    }
    if (!waitFor(fd.get(), POLLOUT, deadline)) {
      error = "no connection within " + std::to_string(timeoutMs) + " ms";
      return 0;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) {
      error = std::string("cannot connect: ") + std::strerror(soError);
      return 0;
    }
  }
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + kLoopbackHost + ":" +
                              std::to_string(port) + "\r\n\r\n";
  std::size_t written = 0;
  while (written < request.size()) {
    // A send may take only part of the request, hence the offset. MSG_NOSIGNAL turns a closed
    // connection into an error instead of a SIGPIPE that would end the process.
    const ssize_t n =
        ::send(fd.get(), request.data() + written, request.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      error = std::string("cannot send: ") + std::strerror(errno);
      return 0;
    } else if (!waitFor(fd.get(), POLLOUT, deadline)) {
      error = "not sent within " + std::to_string(timeoutMs) + " ms";
      return 0;
    }
  }
  // The status line is all that is read; the answer ends with the connection.
  std::string answer;
  char buffer[512];
  // The limit is tested before each read, so the text can reach 4095 + 512 = 4607 bytes.
  while (answer.find("\r\n") == std::string::npos &&
         answer.size() < StatisticsSender::kMaxAnswerBytes) {
    if (!waitFor(fd.get(), POLLIN, deadline)) {
      error = "no answer within " + std::to_string(timeoutMs) + " ms";
      return 0;
    }
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      error = std::string("cannot read the answer: ") + std::strerror(errno);
      return 0;
    }
  }
  // "HTTP/1.x NNN ..."
  if (answer.size() < 12 || answer.compare(0, 7, "HTTP/1.") != 0 || answer[8] != ' ' ||
      answer.find_first_not_of("0123456789", 9) != 12) {
    error = "not an HTTP answer";
    return 0;
  }
  // The check above leaves exactly three digits at positions 9 to 11, so std::stoi cannot throw:
  // "HTTP/1.1 204 No Content" gives 204.
  return std::stoi(answer.substr(9, 3));
}

// worker_ is declared last and so starts last, when the queue, mutex and flags that run() uses
// already exist.
StatisticsSender::StatisticsSender(ResultFn onResult)
    : onResult_(std::move(onResult)),
      loop_(&os::MessageLoop::current()),
      worker_([this] { run(); }) {}

StatisticsSender::~StatisticsSender() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep. Waiting requests are dropped; an exchange under way is finished before the join
    // returns.
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void StatisticsSender::send(uint32_t key, const std::string& url) {
  StatisticsResult result;
  result.key = key;
  result.url = url;
  StatisticsTarget target;
  if (!parseStatisticsUrl(url, target)) {
    result.detail = "not a plain URL, not sent";
    onResult_(result);
    return;
  }
  if (target.scheme != "http" || target.host != kLoopbackHost) {
    result.detail = "only http://127.0.0.1 is contacted, not sent";
    onResult_(result);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts waiting requests only; with the one being fetched, 33 can be outstanding.
    if (queue_.size() < kMaxQueued) {
      queue_.push_back({key, url});
      wake_.notify_all();
      return;
    }
  }
  result.contacted = true;
  result.detail = std::to_string(kMaxQueued) + " requests wait already";
  onResult_(result);
}

// The worker thread.
void StatisticsSender::run() {
  while (true) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    StatisticsResult result;
    result.key = request.key;
    result.url = request.url;
    result.contacted = true;
    StatisticsTarget target;
    // The result can be ignored because send() queues only texts that parsed.
    parseStatisticsUrl(request.url, target);
    const Clock::time_point start = Clock::now();
    std::string error;
    const int status = httpGetLoopback(target.port, target.target, kTimeoutMs, error);
    result.ms = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // Redirects are not followed: 302 yields sent = false with "status 302", while 0 means no
    // status came and `error` says why.
    result.sent = status >= 200 && status < 300;
    result.detail = status != 0 ? "status " + std::to_string(status) : error;
    deliver(std::move(result));
  }
}

// The worker thread: the result goes to the user-interface thread's loop.
void StatisticsSender::deliver(StatisticsResult result) {
  // The task holds only a weak pointer, so it sees alive_ expire with the sender and then leaves
  // `this` untouched. That relies on the sender being destroyed on the loop's own thread.
  std::weak_ptr<int> alive = alive_;
  loop_->postTask([this, alive, result = std::move(result)] {
    if (alive.lock())
      onResult_(result);
  });
}

}  // namespace sessionhost
