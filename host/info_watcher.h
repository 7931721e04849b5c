// The host's watcher of one channel view (the top channel's or a sub-channel's information):
// each call is shown and recorded.
#pragma once

#include <cstdint>
#include <string>

#include "host/event_log.h"
#include "protocol/isession_info.h"

namespace sessionhost {

class InfoWatcher : public protocol::session::ISInfoWatcher {
 public:
  // sidText: the channel joined; channelId: the channel the view describes.
  InfoWatcher(std::string sidText, uint32_t channelId, EventLog& log)
      : sidText_(std::move(sidText)), channelId_(channelId), log_(log) {}
  virtual ~InfoWatcher() = default;
  InfoWatcher(const InfoWatcher&) = delete;
  InfoWatcher& operator=(const InfoWatcher&) = delete;

  uint32_t channelId() const { return channelId_; }

  void onInfoChanged() override;
  void onInfoOpFailed(int32_t resCode) override;

 private:
  std::string sidText_;
  uint32_t channelId_;
  EventLog& log_;
};

// What a channel view holds, as the lines of the `info` command.
std::vector<std::string> describeInfo(protocol::session::ISessionInfo& info, uint32_t channelId);

}  // namespace sessionhost
