/*
 * Accepts HTTP connections on the loopback address and turns each well-formed GET into one
 * callback with its path and query. open must succeed before start, which begins a chain of
 * asynchronous accepts; each accepted socket gets an Exchange that reads one request head, answers
 * and closes. An Exchange lives through the shared pointers in its pending handlers. The receiver
 * keeps only weak pointers, enough for close to stop the exchanges still running.
 */
#include "sim/stats_receiver.h"

namespace proxysim {

using asio::ip::tcp;

namespace {

constexpr char kNoContent[] = "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n";
constexpr char kBadRequest[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
constexpr char kTooLong[] = "HTTP/1.0 414 URI Too Long\r\nContent-Length: 0\r\n\r\n";

}  // namespace

// One connection: reads the request up to its empty line, answers and closes.
class StatsReceiver::Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(tcp::socket socket, StatsReceiver& owner)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(kMaxRequestBytes),
        owner_(owner) {}

  // Ends the exchange at once, answered or not.
  void stop() {
    asio::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  void start() {
    // Both handlers hold self, so the exchange outlives start without any strong owner elsewhere.
    auto self = shared_from_this();
    timer_.expires_after(kReadTimeout);
    timer_.async_wait([self](const asio::error_code& ec) {
      // Cancelling the timer also runs this handler, with an error; only a real expiry closes the
      // socket. That aborts the pending read, and onRead then gets an error and returns.
      if (!ec) {
        asio::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    asio::async_read_until(
        socket_, buffer_, "\r\n\r\n",
        [self](const asio::error_code& ec, std::size_t n) { self->onRead(ec, n); });
  }

 private:
  void onRead(const asio::error_code& ec, std::size_t n) {
    timer_.cancel();
    // The read ends with not_found when the buffer is full at kMaxRequestBytes and still holds no
    // empty line.
    if (ec == asio::error::not_found) {
      answer(kTooLong);
      return;
    }
    if (ec)
      return;  // closed early or timed out: nothing to answer
    // n counts up to the end of the empty line; the buffer may hold bytes read beyond it.
    std::string head(asio::buffers_begin(buffer_.data()), asio::buffers_begin(buffer_.data()) + n);
    const std::string line = head.substr(0, head.find("\r\n"));
    // A long line with few headers still fits the buffer: 9000 bytes of line pass the 16 KiB read
    // limit but fail here at 8 KiB.
    if (line.size() > kMaxRequestLine) {
      answer(kTooLong);
      return;
    }
    StatRequest request;
    if (!parseRequestLine(line, request)) {
      answer(kBadRequest);
      return;
    }
    // The callback runs before the answer is written, so a client that sees the 204 knows its
    // request was reported, unless the receiver was closed.
    if (!owner_.closed_)
      owner_.onRequest_(request);
    answer(kNoContent);
  }

  void answer(const char* text) {
    auto self = shared_from_this();
    // asio::buffer does not copy, so text must outlive the write; the callers pass static
    // constants.
    asio::async_write(socket_, asio::buffer(text, std::char_traits<char>::length(text)),
                      [self](const asio::error_code&, std::size_t) {
                        asio::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
                        self->socket_.close(ignored);
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  asio::streambuf buffer_;
  StatsReceiver& owner_;
};

StatsReceiver::StatsReceiver(asio::io_context& io, RequestFn onRequest, NoteFn note)
    : onRequest_(std::move(onRequest)), note_(std::move(note)), acceptor_(io) {}

StatsReceiver::~StatsReceiver() {
  close();
}

bool StatsReceiver::open(std::string& error) {
  try {
    const tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  } catch (const asio::system_error& e) {
    error = std::string("cannot open the statistics receiver: ") + e.what();
    return false;
  }
  return true;
}

void StatsReceiver::start() {
  accept();
}

void StatsReceiver::close() {
  // Set first, so that an accept handler already queued returns instead of accepting again. A
  // second close, as from the destructor, finds nothing left to stop.
  closed_ = true;
  asio::error_code ignored;
  acceptor_.close(ignored);
  for (auto& weak : exchanges_) {
    if (auto exchange = weak.lock())
      exchange->stop();
  }
  exchanges_.clear();
}

bool StatsReceiver::parseRequestLine(const std::string& line, StatRequest& request) {
  // "GET <target> HTTP/1.x", one blank between the parts.
  const std::size_t first = line.find(' ');
  // For "GET /a?b=1 HTTP/1.0" first is 3 and second is 10, so the target is the 6 characters from
  // 4. A further blank ends up in the version, which then matches neither name.
  const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.substr(0, first) != "GET")
    return false;
  const std::string version = line.substr(second + 1);
  if (version != "HTTP/1.0" && version != "HTTP/1.1")
    return false;
  const std::string target = line.substr(first + 1, second - first - 1);
  if (target.empty() || target[0] != '/')
    return false;
  // Only the first '?' splits: "/a?b?c" gives path "/a" and query "b?c".
  const std::size_t mark = target.find('?');
  request.path = target.substr(0, mark);
  request.query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
  return true;
}

void StatsReceiver::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || closed_)
      return;
    // Fewer errors in a row just lead to another accept; the 100th ends the chain. One success
    // sets the count back to 0.
    if (ec && ++acceptErrors_ >= kMaxErrorsInARow) {
      note_("statistics receiver: accepting fails (" + ec.message() + "), closing");
      return;
    }
    if (!ec) {
      acceptErrors_ = 0;
      // Ended exchanges go first, so the limit counts only live ones. With 16 open, the next
      // socket is closed without an answer.
      std::erase_if(exchanges_, [](const auto& weak) { return weak.expired(); });
      if (exchanges_.size() >= kMaxConnections) {
        note_("statistics receiver: " + std::to_string(kMaxConnections) +
              " requests open, one more refused");
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        auto exchange = std::make_shared<Exchange>(std::move(socket), *this);
        exchanges_.push_back(exchange);
        exchange->start();
      }
    }
    accept();
  });
}

}  // namespace proxysim
