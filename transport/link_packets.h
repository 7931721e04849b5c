// Packets the transport itself exchanges with the signal and media proxies.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

// Login of a media link (TCP main link; the UDP form adds one word).
struct PLoginMediaProxy : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(803, 2);
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t reserved = 0;  // always 0
  std::string cookie;
  uint32_t loginValue = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PLoginMediaProxyUdp2 : public PLoginMediaProxy {
  uint32_t udp = 1;  // always 1

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// uid, sid, sendTime, loginValue.
struct PMediaProxyCheck : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(816, 2);
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t sendTime = 0;
  uint32_t loginValue = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// Keep-alive of main media links; the layout of PMediaProxyCheck.
struct PMediaProxyPing : public PMediaProxyCheck {
  static constexpr uint32_t uri = uriOf(814, 2);
};

// Keep-alive of signal links: uid, sid, sendTime.
struct PSignalProxyPing : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(812, 2);
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t sendTime = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PMediaProxyRealRtt : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(839, 2);
  uint32_t sid = 0;
  uint32_t uid = 0;
  uint32_t rtt = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PMediaProxyRealRtt2 : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(841, 2);
  uint32_t sid = 0;
  uint32_t uid = 0;
  uint32_t deltaTime = 0;
  uint32_t recvDeltaTime = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// The media proxy's packet count (received); the reports below extend it.
struct PNotifyVoicePkgNum : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(860, 2);
  uint32_t sentPackets = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PNotifyVoicePkgNum2 : public PNotifyVoicePkgNum {
  static constexpr uint32_t uri = uriOf(862, 2);
  uint32_t voicePlayed = 0;
  uint32_t voiceLost = 0;
  uint32_t voiceSent = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PNotifyVoicePkgNum3 : public PNotifyVoicePkgNum2 {
  static constexpr uint32_t uri = uriOf(866, 2);
  uint32_t framesArrived = 0;
  uint32_t framesMissing = 0;
  uint32_t framesLate = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

// A media proxy leave: uid, sid and a value (the channel sends its signal login value; the
// session's own leave sends 0). PLeaveMediaProxy goes on the main media TCP link; the UDP form is
// sent on TCP links too and tells the proxy to stop its UDP side.
struct PLeaveMediaProxyBody : public sox::Marshallable {
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t value = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

struct PLeaveMediaProxy : public PLeaveMediaProxyBody {
  static constexpr uint32_t uri = uriOf(809, 2);
};

struct PLeaveMediaProxyUdp : public PLeaveMediaProxyBody {
  static constexpr uint32_t uri = uriOf(888, 2);
};

struct PNotifyVoicePkgLoss : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(861, 2);
  uint32_t countDelta = 0;
  uint32_t received = 0;
  uint32_t sendTime = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override;
  void unmarshal(const sox::Unpack& up) override;
};

}  // namespace protocol::session
