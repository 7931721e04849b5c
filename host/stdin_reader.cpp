/*
 * Splits standard input into lines on its own thread and posts each to the loop of the
 * constructing thread. run() polls with a short time-out so that it notices stop_, collects bytes
 * across reads, and calls postLine() and, at end of input, postEnd().
 */
#include "host/stdin_reader.h"

#include <poll.h>
#include <unistd.h>

#include "platform/os/message_loop.h"

namespace sessionhost {

namespace {

// How often the reader looks at its stop flag while standard input is quiet.
constexpr int kPollIntervalMs = 100;
// A longer line is cut there.
constexpr size_t kMaxLineLength = 64 * 1024;

}  // namespace

StdinReader::StdinReader(std::function<void(std::string)> onLine, std::function<void()> onEnd)
    : loop_(os::MessageLoop::current()), onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
  thread_ = std::thread([this] { run(); });
}

StdinReader::~StdinReader() {
  *alive_ = false;
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

// Reader thread.
void StdinReader::postLine(std::string line) {
  // Captures copies rather than `this`, because the task may run after the reader is gone.
  loop_.postTask([f = onLine_, alive = alive_, line = std::move(line)] {
    if (*alive)
      f(line);
  });
}

// Reader thread.
void StdinReader::postEnd() {
  loop_.postTask([f = onEnd_, alive = alive_] {
    if (*alive)
      f();
  });
}

// Reader thread.
void StdinReader::run() {
  std::string line;
  char buf[4096];
  bool ended = false;
  while (!stop_ && !ended) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, kPollIntervalMs);
    // Time-outs and interrupted polls both go back to test stop_.
    if (ready <= 0)
      continue;
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      ended = true;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // With 65537 bytes and no newline, the first 65536 go out as one line and the last byte
      // starts the next.
      if (buf[i] == '\n' || line.size() >= kMaxLineLength) {
        std::string done;
        done.swap(line);
        if (buf[i] != '\n')
          line.push_back(buf[i]);
        postLine(std::move(done));
      } else {
        line.push_back(buf[i]);
      }
    }
  }
  // A stop request skips this, so an unfinished line is dropped and no end is posted.
  if (ended) {
    if (!line.empty())
      postLine(std::move(line));
    postEnd();
  }
}

}  // namespace sessionhost
