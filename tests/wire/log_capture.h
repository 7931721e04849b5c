// Collects the lines the framing and dispatch code writes, for one test at a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wire/wire_log.h"

class WireLogCapture {
 public:
  using Line = std::pair<int, std::string>;

  WireLogCapture() {
    lines().clear();
    protocol::setWireLogObserver(&record);
  }
  ~WireLogCapture() { protocol::setWireLogObserver(nullptr); }

  const std::vector<Line>& all() const { return lines(); }
  void clear() { lines().clear(); }

 private:
  static std::vector<Line>& lines() {
    static std::vector<Line> l;
    return l;
  }
  static bool record(int level, const char* text) {
    lines().emplace_back(level, text);
    return true;
  }
};
