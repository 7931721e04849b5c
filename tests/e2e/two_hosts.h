// The end-to-end fixture with two hosts on one channel: the test's own host (in this process, as
// E2eTest runs it) and a sessionhost child on the test's simulator. The child takes its commands
// on its standard input and tells what it saw through its --events file; every wait is bounded
// and pumps the test's own loop meanwhile.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {

// How long the child may take to quit before it is killed.
constexpr uint32_t kChildExitMs = 10000;

// One sessionhost process.
class ChildHost {
 public:
  // One line of its event file.
  struct Event {
    std::string name;
    std::optional<int64_t> code;
    std::string json;  // the whole line

    // A number field at the top level of the line, or none.
    std::optional<int64_t> number(const std::string& key) const {
      const std::string tag = "\"" + key + "\":";
      const size_t at = json.find(tag);
      if (at == std::string::npos)
        return std::nullopt;
      const char* start = json.c_str() + at + tag.size();
      char* end = nullptr;
      const long long v = std::strtoll(start, &end, 10);
      if (end == start)
        return std::nullopt;
      return v;
    }
    // A text field at the top level of the line (no escapes in it), or none.
    std::optional<std::string> text(const std::string& key) const {
      const std::string tag = "\"" + key + "\":\"";
      const size_t at = json.find(tag);
      if (at == std::string::npos)
        return std::nullopt;
      const size_t from = at + tag.size();
      const size_t to = json.find('"', from);
      if (to == std::string::npos)
        return std::nullopt;
      return json.substr(from, to - from);
    }
  };

  // Starts sessionhost against the login server on 127.0.0.1:loginPort as uid, with extra
  // arguments; its files (events, output, data folder) go to a folder of its own.
  ChildHost(uint16_t loginPort, uint32_t uid, const std::vector<std::string>& extraArgs = {})
      : dir_(makeDir()),
        process_(dir_, SESSIONHOST_PATH, arguments(loginPort, uid, extraArgs), "", true) {}
  ~ChildHost() {
    quit();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ChildHost(const ChildHost&) = delete;
  ChildHost& operator=(const ChildHost&) = delete;

  bool started() const { return process_.started(); }
  const std::string& dir() const { return dir_; }

  // Sends one command line.
  bool command(const std::string& line) { return process_.write(line + "\n"); }

  // Every event so far, the file read up to its last whole line.
  const std::vector<Event>& events() {
    std::ifstream in(eventsPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(read_));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t from = 0;
    for (size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', from)) {
      events_.push_back(parse(chunk.substr(from, nl - from)));
      from = nl + 1;
    }
    read_ += from;
    return events_;
  }
  // The events matching "name" or "name:code", oldest first.
  std::vector<Event> matching(const std::string& pattern) {
    std::vector<Event> out;
    for (const Event& e : events()) {
      if (matches(e, pattern))
        out.push_back(e);
    }
    return out;
  }
  bool saw(const std::string& pattern) { return !matching(pattern).empty(); }
  // Pumps the test's loop until the child reported `pattern`, at most timeoutMs.
  bool waitFor(const std::string& pattern, uint32_t timeoutMs = kStepMs) {
    return os::MessageLoop::current().runUntil([&] { return saw(pattern); }, timeoutMs);
  }
  // The same for `count` events of the pattern.
  bool waitForCount(const std::string& pattern, size_t count, uint32_t timeoutMs = kStepMs) {
    return os::MessageLoop::current().runUntil([&] { return matching(pattern).size() >= count; },
                                               timeoutMs);
  }

  // Asks the child to quit and waits for it (killed after kChildExitMs); its exit status.
  int quit() {
    if (!quitSent_) {
      quitSent_ = true;
      command("quit");
      process_.closeStdin();
    }
    return process_.wait(kChildExitMs);
  }

  // What the child wrote, for failure messages.
  std::string output() const { return process_.out() + process_.err(); }

 private:
  static std::string makeDir() {
    char pattern[] = "/tmp/sessionmod_child_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "/tmp";
  }
  std::vector<std::string> arguments(uint16_t loginPort, uint32_t uid,
                                     const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"--login",  "127.0.0.1:" + std::to_string(loginPort),
                                     "--uid",    std::to_string(uid),
                                     "--events", eventsPath()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string eventsPath() const { return dir_ + "/events.jsonl"; }
  static Event parse(const std::string& line) {
    Event e;
    e.json = line;
    e.name = e.text("event").value_or("");
    e.code = e.number("code");
    return e;
  }
  static bool matches(const Event& e, const std::string& pattern) {
    const size_t colon = pattern.find(':');
    if (colon == std::string::npos)
      return e.name == pattern;
    return e.name == pattern.substr(0, colon) && e.code &&
           std::to_string(*e.code) == pattern.substr(colon + 1);
  }

  std::string dir_;
  test::ChildProcess process_;
  size_t read_ = 0;
  std::vector<Event> events_;
  bool quitSent_ = false;
};

// The test's host and one child host on the test's simulator; Base is E2eTest, or E2eClockTest
// for a test host on the moved clock.
template <class Base>
class TwoHostTestOf : public Base {
 protected:
  void TearDown() override {
    if (child_)
      child_.reset();
    Base::TearDown();
  }

  // Starts the child on the running simulator; false (with a failure) when it did not start.
  bool startChild(const std::vector<std::string>& extraArgs = {}) {
    child_ = std::make_unique<ChildHost>(this->sim_.ports().login, childUid_, extraArgs);
    EXPECT_TRUE(child_->started());
    return child_->started();
  }
  ChildHost& child() { return *child_; }

  // What both hosts said, for failure messages.
  std::string bothContexts() const {
    return this->context() + "--- child host ---\n" + (child_ ? child_->output() : std::string());
  }

  const uint32_t childUid_ = E2eTest::nextUid();
  std::unique_ptr<ChildHost> child_;
};

using TwoHostTest = TwoHostTestOf<E2eTest>;

}  // namespace e2e
