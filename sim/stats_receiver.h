// The simulator's statistics receiver: the web page the module's statistics texts name, on
// 127.0.0.1 and an ephemeral port. It speaks HTTP/1.0, takes GET requests whose request line
// fits in 8 KiB, answers each with 204 and tells the simulator the path and query it asked for.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace proxysim {

// One request the receiver took.
struct StatRequest {
  std::string path;
  std::string query;
  friend bool operator==(const StatRequest&, const StatRequest&) = default;
};

// Runs on the simulator's network thread.
class StatsReceiver {
 public:
  static constexpr std::size_t kMaxRequestLine = 8 * 1024;
  // The request line and its headers together, at most.
  static constexpr std::size_t kMaxRequestBytes = 2 * kMaxRequestLine;
  static constexpr std::size_t kMaxConnections = 16;
  static constexpr std::chrono::seconds kReadTimeout{5};
  static constexpr uint32_t kMaxErrorsInARow = 100;

  using RequestFn = std::function<void(const StatRequest&)>;
  using NoteFn = std::function<void(const std::string&)>;

  StatsReceiver(asio::io_context& io, RequestFn onRequest, NoteFn note);
  ~StatsReceiver();

  // Binds 127.0.0.1 on a port the system picks; false with the reason in `error`.
  bool open(std::string& error);
  uint16_t port() const { return port_; }
  void start();
  void close();

  // Reads the request line of a whole request: the path and query of a GET, false for
  // anything else. Exposed for tests.
  static bool parseRequestLine(const std::string& line, StatRequest& request);

 private:
  class Exchange;
  void accept();

  RequestFn onRequest_;
  NoteFn note_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::vector<std::weak_ptr<Exchange>> exchanges_;  // the open ones, and a few ended
  bool closed_ = false;
  uint32_t acceptErrors_ = 0;
};

}  // namespace proxysim
