// A directory-search callback that records every answer it gets, with an optional action run
// inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/find_channel.h"

namespace test {

class RecordingFindCallback : public protocol::session::IFindChannelCallback {
 public:
  struct Answer {
    uint32_t code;
    std::vector<protocol::session::FindChannelItem> items;
  };

  void onFindResult(uint32_t code,
                    const std::vector<protocol::session::FindChannelItem>& items) override {
    answers.push_back({code, items});
    if (onAnswer)
      onAnswer();
  }

  std::vector<Answer> answers;
  std::function<void()> onAnswer;
};

}  // namespace test
