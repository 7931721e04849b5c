// One directory search of the host: the callback the module answers, kept until its answer or a
// cancel. Runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/find_channel.h"

namespace sessionhost {

class FindSearch final : public protocol::session::IFindChannelCallback {
 public:
  using Items = std::vector<protocol::session::FindChannelItem>;
  // Called inside the module's call; the search must not be deleted there.
  using OnAnswer = std::function<void(FindSearch&, uint32_t code, const Items& items)>;

  FindSearch(uint64_t number, std::string what, OnAnswer onAnswer)
      : number_(number), what_(std::move(what)), onAnswer_(std::move(onAnswer)) {}
  FindSearch(const FindSearch&) = delete;
  FindSearch& operator=(const FindSearch&) = delete;
  ~FindSearch() = default;

  void onFindResult(uint32_t code, const Items& items) override {
    answered_ = true;
    onAnswer_(*this, code, items);
  }

  uint64_t number() const { return number_; }
  // What was searched for: "by id 12345", "by name \"x\"", ...
  const std::string& what() const { return what_; }
  bool answered() const { return answered_; }

 private:
  uint64_t number_;
  std::string what_;
  OnAnswer onAnswer_;
  bool answered_ = false;
};

}  // namespace sessionhost
