// The packets that change a channel's properties, the local user's personal information and the
// sub-channels.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"
#include "transport/link_packets.h"
#include "wire/properties.h"

namespace protocol::session {

// The pending property changes of one channel, sent with the local uid.
struct PUpdateChanelInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(65, 7);  // 16647

  uint32_t channelId = 0;
  uint32_t uid = 0;
  sox::Properties properties;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Property changes of any user, merged into the channel's stored properties.
struct POnChanelInfoUpdated : public PUpdateChanelInfo {};

// Changes the local user's nick and signature (UTF-8) and a one-byte attribute.
struct PChangePInfo : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(99, 2);  // 25346

  std::string nick;
  std::string sign;
  uint8_t attrByte = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Such a change of uid.
struct PPInfoChanged : public PChangePInfo {
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A new sub-channel under parentId. name and password are UTF-8; text3 is passed through;
// reserved1 and reserved2 are the server's to fill. Only PCreateSubChannel is sent.
struct PCreateChanel : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(33, 2);  // 8450

  std::string name;
  bool flagA = false;
  bool flagB = false;
  std::string password;
  uint32_t parentId = 0;
  uint32_t reserved1 = 0;
  std::string text3;
  uint16_t reserved2 = 0;
  uint16_t kind = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The request a client sends: kind is always 1.
struct PCreateSubChannel : public PCreateChanel {
  static constexpr uint16_t kSubChannelKind = 1;
  PCreateSubChannel() { kind = kSubChannelKind; }
};

// Asks to remove the sub-channel subSid.
struct PDismissSubChannel : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(34, 2);  // 8706

  uint32_t subSid = 0;

  void marshal(sox::Pack& p) const override { p.push_uint32(subSid); }
  void unmarshal(const sox::Unpack& up) override { subSid = up.pop_uint32(); }
};

}  // namespace protocol::session
