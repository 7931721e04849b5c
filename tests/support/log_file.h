// Reads back the module's log file, for tests that check the lines the code writes.
#pragma once

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "frame/log.h"

namespace test {

// How often text appears in the current log file. Write a line first so the file is open.
inline size_t logCount(const std::string& text) {
  std::ifstream in(logtest::currentFileName(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string all = content.str();
  size_t n = 0;
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace test
