// What a stand-in object was asked to do, for the objects whose real work is built later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

// Keeps the latest calls as "name arguments" lines and counts every call by name, so that a
// stand-in called once per member of a large channel stays small. User-interface thread only.
class CallJournal {
 public:
  static constexpr size_t kKeptLines = 256;
  // Uids written into one line before the rest is only counted.
  static constexpr size_t kUidsPerLine = 20;

  void note(const std::string& name, const std::string& args = std::string()) {
    ++counts_[name];
    lines_.push_back(args.empty() ? name : name + " " + args);
    if (lines_.size() > kKeptLines)
      lines_.pop_front();
  }

  uint64_t countOf(const std::string& name) const {
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  const std::deque<std::string>& lines() const { return lines_; }
  // The latest line, empty when there is none.
  std::string last() const { return lines_.empty() ? std::string() : lines_.back(); }
  void clear() {
    lines_.clear();
    counts_.clear();
  }

  // "n: u1 u2 ..." of a sequence of uids, at most kUidsPerLine of them written out.
  template <class Uids>
  static std::string uidsText(const Uids& uids) {
    std::string text = std::to_string(uids.size()) + ":";
    size_t written = 0;
    for (uint32_t uid : uids) {
      if (written++ == kUidsPerLine) {
        text += " ...";
        break;
      }
      text += " " + std::to_string(uid);
    }
    return text;
  }

 private:
  std::deque<std::string> lines_;
  std::map<std::string, uint64_t> counts_;
};
