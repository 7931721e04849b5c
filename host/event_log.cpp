/*
 * Turns each recorded event into up to three records: a line on standard output, a JSON line in
 * the open event file, and an entry in an in-memory history. JsonObject collects comma-separated
 * members in body_, and str() supplies the braces. One mutex covers the file, the quiet flag and
 * the history, so sequence numbers and file lines keep the same order when several threads record.
 * find walks the history by index, which lets a caller go on from where its last search ended.
 */
#include "host/event_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "host/latency_histogram.h"
#include "host/options.h"
#include "platform/os/text.h"

namespace sessionhost {

namespace {

uint64_t steadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

std::string JsonObject::quote(std::string_view text) {
  // The trip through UTF-16 replaces malformed bytes, so the loop sees only valid UTF-8 and may
  // pass bytes from 0x80 up unchanged.
  const std::string valid = os::wideToUtf8(os::utf8ToWide(text));
  std::string out = "\"";
  for (char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", u);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void JsonObject::key(std::string_view k) {
  if (!body_.empty())
    body_ += ',';
  body_ += quote(k);
  body_ += ':';
}

JsonObject& JsonObject::add(std::string_view k, std::string_view text) {
  key(k);
  body_ += quote(text);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, const std::u16string& text) {
  return add(k, std::string_view(os::wideToUtf8(text)));
}

JsonObject& JsonObject::add(std::string_view k, int64_t number) {
  key(k);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::add(std::string_view k, bool value) {
  key(k);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::addRaw(std::string_view k, std::string_view json) {
  key(k);
  body_ += json;
  return *this;
}

EventLog::EventLog() : startMs_(steadyMs()) {}

EventLog::~EventLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr)
    std::fclose(file_);
}

bool EventLog::openFile(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  // A failed open returns before the lock, so a file opened earlier stays in use.
  if (f == nullptr) {
    error = "cannot write the event file \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr)
    std::fclose(file_);
  file_ = f;
  return true;
}

void EventLog::record(const std::string& name, std::optional<int64_t> code, const std::string& line,
                      const JsonObject& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  Event e;
  e.seq = events_.size() + 1;
  e.name = name;
  e.code = code;
  if (!line.empty())
    sayLocked(line);
  if (file_ != nullptr) {
    JsonObject head;
    head.add("seq", static_cast<int64_t>(e.seq))
        .add("ms", static_cast<int64_t>(steadyMs() - startMs_))
        .add("mono_us", monotonicUs())
        .add("event", name);
    if (code)
      head.add("code", *code);
    std::string json = head.str();
    const std::string rest = fields.str();
    // An empty object is the two characters {} and adds nothing. Otherwise the closing brace of
    // head gives way to a comma and rest loses its opening brace: {"seq":1} and {"a":2} become
    // {"seq":1,"a":2}.
    if (rest.size() > 2) {
      json.pop_back();
      json += ',';
      json += rest.substr(1);
    }
    json += '\n';
    std::fwrite(json.data(), 1, json.size(), file_);
    std::fflush(file_);
  }
  events_.push_back(std::move(e));
}

void EventLog::say(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  sayLocked(line);
}

void EventLog::setQuiet(bool quiet) {
  std::lock_guard<std::mutex> lock(mutex_);
  quiet_ = quiet;
}

// The caller must hold mutex_; locking a std::mutex again on the same thread is undefined, so
// record cannot go through say.
void EventLog::sayLocked(const std::string& line) {
  if (quiet_)
    return;
  std::cout << line << std::endl;
}

size_t EventLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

std::optional<size_t> EventLog::find(size_t from, const std::string& pattern) const {
  std::string name = pattern;
  std::optional<int64_t> code;
  const size_t colon = pattern.find(':');
  if (colon != std::string::npos) {
    name = pattern.substr(0, colon);
    const std::string codeText = pattern.substr(colon + 1);
    const bool negative = !codeText.empty() && codeText[0] == '-';
    // The sign is cut off first because the digits are parsed as unsigned; "x:-3" looks for code
    // -3. Text after the colon that does not parse matches nothing instead of falling back to the
    // name alone.
    const std::optional<uint32_t> v = parseU32(negative ? codeText.substr(1) : codeText);
    if (!v)
      return std::nullopt;
    code = negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = from; i < events_.size(); ++i) {
    if (events_[i].name == name && (!code || events_[i].code == code))
      return i;
  }
  return std::nullopt;
}

}  // namespace sessionhost
