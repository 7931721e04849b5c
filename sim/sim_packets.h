// Packets the simulator speaks that the module's own packet classes do not cover yet: the
// client's wrapper of its own signalling, the member-id push, the user-information query and
// its answer, and the member-change push. Layouts follow the module's encodings (little-endian,
// short strings with a u16 length, containers with a u32 count).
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
inline constexpr uint32_t kUriSerialPack = uriOf(800, 2);             // client wrapper
inline constexpr uint32_t kUriGetMicrophoneList = uriOf(819, 2);      // sid, subSid, uid
inline constexpr uint32_t kUriJoinQueueRes = uriOf(80, 2);            // the microphone queue
inline constexpr uint32_t kUriPushPartnerIds = uriOf(853, 2);         // member ids
inline constexpr uint32_t kUriQuerySpecPartnerInfos = uriOf(854, 2);  // user info query
inline constexpr uint32_t kUriQuerySpecPartnerRes = uriOf(855, 2);    // its answer
inline constexpr uint32_t kUriPushSessData = uriOf(100, 2);           // member changes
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

// 853|2: per sub-channel the uids sitting in it.
struct PushPartnerIds : public sox::Marshallable {
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> channels;

  void marshal(sox::Pack& p) const override { p << channels; }
  void unmarshal(const sox::Unpack& up) override { up >> channels; }
};

// 854|2 as the client sends it.
struct QuerySpecPartnerInfos : public sox::Marshallable {
  uint32_t uid = 0;
  uint32_t subSid = 0;
  uint32_t sid = 0;
  uint32_t sequence = 0;
  uint32_t kind = 1;
  std::vector<uint32_t> uids;
  std::vector<uint32_t> extra;

  void marshal(sox::Pack& p) const override {
    p << uid << subSid << sid << sequence << kind << uids << extra;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> subSid >> sid >> sequence >> kind >> uids >> extra;
  }
};

// One role of a member: channel id and role number.
struct MemberRole : public sox::Marshallable {
  uint32_t channel = 0;
  uint16_t role = 25;

  void marshal(sox::Pack& p) const override { p << channel << role; }
  void unmarshal(const sox::Unpack& up) override { up >> channel >> role; }
};

// One member record.
struct MemberRecord : public sox::Marshallable {
  uint32_t uid = 0;
  std::string nick;  // UTF-8
  std::string sign;  // UTF-8
  uint32_t subSid = 0;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
  uint8_t byteAttr = 0;
  std::vector<MemberRole> roles;

  void marshal(sox::Pack& p) const override {
    p << uid << nick << sign << subSid << extra1 << extra2 << byteAttr << roles;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> uid >> nick >> sign >> subSid >> extra1 >> extra2 >> byteAttr >> roles;
  }
};

// 100|2, the member-change push; its six lists also open the 855|2 answer.
struct PushSessData : public sox::Marshallable {
  std::vector<MemberRecord> records;
  std::vector<uint32_t> removedUids;
  std::vector<std::pair<uint32_t, uint32_t>> moves;  // uid, new sub-channel
  std::vector<uint32_t> removedSubChannels;
  std::vector<uint32_t> flagSet;
  std::vector<uint32_t> flagClear;

  void marshal(sox::Pack& p) const override {
    p << records << removedUids << moves << removedSubChannels << flagSet << flagClear;
  }
  void unmarshal(const sox::Unpack& up) override {
    up >> records >> removedUids >> moves >> removedSubChannels >> flagSet >> flagClear;
  }
};

// 855|2: the six lists of PushSessData, then one u32 the client does not read.
struct QuerySpecPartnerInfosRes : public PushSessData {
  uint32_t trailer = 0;

  void marshal(sox::Pack& p) const override {
    PushSessData::marshal(p);
    p << trailer;
  }
  void unmarshal(const sox::Unpack& up) override {
    PushSessData::unmarshal(up);
    up >> trailer;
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
