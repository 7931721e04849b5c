// What the loss decisions and the statistics records read of the channel's media links.
#pragma once

#include <cstdint>

namespace protocol::channel {

// M and C are the media TCP channel's main and check link ids; the UDP links with the same ids
// belong to the same proxies. User-interface thread, under the channel lock.
class IMediaLinkView {
 public:
  virtual int32_t mainLinkId() = 0;   // M, -1 none
  virtual int32_t checkLinkId() = 0;  // C, -1 none
  // The IPv4 address (network byte order) of a media link, 0 when the link has none.
  virtual uint32_t linkAddress(int32_t linkId) = 0;

 protected:
  ~IMediaLinkView() = default;
};

}  // namespace protocol::channel
