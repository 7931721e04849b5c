// Packets the simulator speaks that the module's own packet classes do not cover yet: the
// client's wrapper of its own signalling and the microphone queue's request and answer. Layouts
// follow the module's encodings (little-endian, short strings with a u16 length, containers with
// a u32 count).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packing/pack.h"

namespace proxysim {

constexpr uint32_t uriOf(uint32_t number, uint32_t service) {
  return (number << 8) | service;
}

// URIs the simulator receives or sends besides those of the module's packet classes.
inline constexpr uint32_t kUriSerialPack = uriOf(800, 2);         // client wrapper
inline constexpr uint32_t kUriGetMicrophoneList = uriOf(819, 2);  // sid, subSid, uid
inline constexpr uint32_t kUriJoinQueueRes = uriOf(80, 2);        // the microphone queue
inline constexpr uint32_t kUriChatVoice = uriOf(38, 2);
inline constexpr uint32_t kUriAudioStat = uriOf(50, 13);

// 800|2: the client's counter and one whole inner packet (header included) as a short string.
struct SerialPack : public sox::Marshallable {
  uint32_t counter = 0;
  std::string packet;

  void marshal(sox::Pack& p) const override { p.push_uint32(counter).push_varstr(packet); }
  void unmarshal(const sox::Unpack& up) override {
    counter = up.pop_uint32();
    packet = up.pop_varstr();
  }
};

// 819|2 as the client sends it.
struct GetMicrophoneList : public sox::Marshallable {
  uint32_t sid = 0;
  uint32_t subSid = 0;
  uint32_t uid = 0;

  void marshal(sox::Pack& p) const override { p << sid << subSid << uid; }
  void unmarshal(const sox::Unpack& up) override { up >> sid >> subSid >> uid; }
};

// 80|2: the users of the microphone queue, head first.
struct JoinQueueRes : public sox::Marshallable {
  std::vector<uint32_t> uids;

  void marshal(sox::Pack& p) const override { p << uids; }
  void unmarshal(const sox::Unpack& up) override { up >> uids; }
};

// A whole packet: the 10-byte header (length, URI, resCode), then the body.
std::string framePacket(uint32_t uri, const sox::Marshallable& body, uint16_t resCode = 200);
// The same over a body already marshalled.
std::string frameBody(uint32_t uri, const std::string& body, uint16_t resCode = 200);
// The fields of a record without a header.
std::string bodyOf(const sox::Marshallable& m);

// 127.0.0.1 as the module's u32: the address bytes in memory order, read little-endian.
inline constexpr uint32_t kLoopbackIp = 0x0100007F;

}  // namespace proxysim
