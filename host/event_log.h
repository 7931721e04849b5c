// What the host saw: every call between host and module, as a readable line on standard output,
// as one JSON line in the event file (--events), and in a history that wait-for searches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessionhost {

// Builds one JSON object on one line. Texts are written as valid UTF-8 (invalid bytes become
// U+FFFD) with quotes, backslashes and control characters escaped.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, const std::u16string& text);
  JsonObject& add(std::string_view key, int64_t number);
  JsonObject& add(std::string_view key, uint32_t number) { return add(key, int64_t{number}); }
  JsonObject& add(std::string_view key, int32_t number) { return add(key, int64_t{number}); }
  JsonObject& add(std::string_view key, bool value);
  // A value that is already JSON (an array or object built elsewhere).
  JsonObject& addRaw(std::string_view key, std::string_view json);

  std::string str() const { return "{" + body_ + "}"; }

  static std::string quote(std::string_view text);

 private:
  void key(std::string_view k);
  std::string body_;
};

struct Event {
  uint64_t seq = 0;
  std::string name;             // what wait-for matches: a call or message name
  std::optional<int64_t> code;  // matched by "name:code"
};

// Any thread may record (the proxy-setting provider is asked wherever a link is built); the
// history is searched on the user-interface thread.
class EventLog {
 public:
  EventLog();
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Starts writing JSON lines to path (created or truncated).
  bool openFile(const std::string& path, std::string& error);

  // Records one event: `line` goes to standard output when not empty; `fields` (without seq,
  // ms, name and code, which are added) goes to the event file.
  void record(const std::string& name, std::optional<int64_t> code, const std::string& line,
              const JsonObject& fields);
  // A readable line that is not an event.
  void say(const std::string& line);
  // Quiet: readable lines are not printed (the event file is still written).
  void setQuiet(bool quiet);

  // The first event at or after index `from` that matches "name" or "name:code"; its index.
  std::optional<size_t> find(size_t from, const std::string& pattern) const;
  size_t size() const;

 private:
  void sayLocked(const std::string& line);

  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;  // guarded by mutex_
  std::vector<Event> events_;  // guarded by mutex_
  uint64_t startMs_ = 0;
  bool quiet_ = false;  // guarded by mutex_
};

}  // namespace sessionhost
