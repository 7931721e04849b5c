// One sessionhost process run by a test or a scenario program: its commands on a pipe to its
// standard input, what it saw read back from its --events file. Every wait is bounded and goes
// through the waiter the owner gives (the owner's loop, or the simulator's record waits), so
// this class works with and without a message loop and without gtest.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test {

class ChildHost {
 public:
  // How long a host may take to quit before it is killed.
  static constexpr uint32_t kExitMs = 10000;
  // How long one step of a flow may take by default.
  static constexpr uint32_t kDefaultWaitMs = 10000;

  // Runs until done() holds or timeoutMs passed; whether it held.
  using Waiter = std::function<bool(const std::function<bool()>& done, uint32_t timeoutMs)>;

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

  // Starts `program` against the login server on 127.0.0.1:loginPort as uid, with extra
  // arguments; its files (events, output, data folder) go to a folder of its own.
  ChildHost(const std::string& program, uint16_t loginPort, uint32_t uid, Waiter waiter,
            const std::vector<std::string>& extraArgs = {})
      : dir_(makeDir()),
        uid_(uid),
        waiter_(std::move(waiter)),
        process_(dir_, program, arguments(loginPort, uid, extraArgs), "", true) {}
  ~ChildHost() {
    quit();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ChildHost(const ChildHost&) = delete;
  ChildHost& operator=(const ChildHost&) = delete;

  bool started() const { return process_.started(); }
  const std::string& dir() const { return dir_; }
  uint32_t uid() const { return uid_; }
  pid_t pid() const { return process_.pid(); }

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
  // Waits until the host reported `pattern`, at most timeoutMs; a host that ended stops the
  // wait at once.
  bool waitFor(const std::string& pattern, uint32_t timeoutMs = kDefaultWaitMs) {
    return waitUntil([&] { return saw(pattern); }, timeoutMs);
  }
  // The same for `count` events of the pattern.
  bool waitForCount(const std::string& pattern, size_t count, uint32_t timeoutMs = kDefaultWaitMs) {
    return waitUntil([&] { return matching(pattern).size() >= count; }, timeoutMs);
  }
  // The same for any condition.
  bool waitUntil(const std::function<bool()>& done, uint32_t timeoutMs = kDefaultWaitMs) {
    bool held = false;
    waiter_(
        [&] {
          held = done();
          return held || !process_.running();
        },
        timeoutMs);
    return held || done();
  }
  bool running() { return process_.running(); }
  // CPU and peak memory of the ended host (see ChildProcess).
  int64_t cpuUs() const { return process_.cpuUs(); }
  int64_t peakRssKib() const { return process_.peakRssKib(); }

  // Asks the host to quit and waits for it (killed after kExitMs); its exit status.
  int quit(uint32_t timeoutMs = kExitMs) {
    if (!quitSent_) {
      quitSent_ = true;
      command("quit");
      process_.closeStdin();
    }
    return process_.wait(static_cast<int>(timeoutMs));
  }

  // What the host wrote, for failure messages.
  std::string output() const { return process_.out() + process_.err(); }
  std::string standardError() const { return process_.err(); }
  // Whether a sanitizer reported anything on its standard error.
  bool sanitizerReported() const {
    const std::string err = process_.err();
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "runtime error:", "WARNING: ThreadSanitizer"}) {
      if (err.find(mark) != std::string::npos)
        return true;
    }
    return false;
  }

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
  uint32_t uid_;
  Waiter waiter_;
  ChildProcess process_;
  size_t read_ = 0;
  std::vector<Event> events_;
  bool quitSent_ = false;
};

}  // namespace test
