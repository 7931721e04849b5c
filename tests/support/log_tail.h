// The lines the module's log received since a point in a test, read back from its file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/log.h"

namespace test {

class LogTail {
 public:
  // {level, message}: the message is the text after the level prefix.
  using Line = std::pair<int, std::string>;

  // Starts at the end of the log as it is now (opening it when no line was written yet).
  LogTail() { mark(); }

  // Forgets what was written so far.
  void mark() {
    WriteLog(kLogInfo, "--- log tail ---");
    path_ = logtest::currentFileName();
    std::ifstream in(path_, std::ios::binary | std::ios::ate);
    offset_ = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  }

  std::vector<Line> lines() const {
    std::vector<Line> out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t at = line.find(" - ");
      if (at == std::string::npos || at < 5)
        continue;  // the log's own start and timer lines
      out.emplace_back(levelOf(line.substr(at - 5, 5)), line.substr(at + 3));
    }
    return out;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Line& l : lines())
      out.push_back(l.second);
    return out;
  }

  std::size_t count(const std::string& message) const {
    const std::vector<std::string> all = messages();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), message));
  }

 private:
  static int levelOf(const std::string& prefix) {
    if (prefix == "info ")
      return kLogInfo;
    if (prefix == "WARN ")
      return kLogWarn;
    if (prefix == "ERROR")
      return kLogError;
    return kLogReport;
  }

  std::string path_;
  std::streamoff offset_ = 0;
};

}  // namespace test
