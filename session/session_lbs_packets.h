// Packets the session manager sends through the host's login connection.
#pragma once

#include <cstdint>
#include <string>

#include "packing/pack.h"

namespace protocol::session {

// The lbs request of a join: where to log the channel in.
struct PSessionLbs : sox::Marshallable {
  static constexpr uint32_t uri = (1 << 8) | 8;  // 264

  uint32_t sid = 0;
  uint16_t loginInt = 0;

  void marshal(sox::Pack& pk) const override { pk.push_uint32(sid).push_uint16(loginInt); }
  void unmarshal(const sox::Unpack& up) override {
    sid = up.pop_uint32();
    loginInt = up.pop_uint16();
  }
};

// The apps request of a session.
struct PGetAppsReq : sox::Marshallable {
  static constexpr uint32_t uri = (1001 << 8) | 210;  // 256466

  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t requestValue = 0;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  std::string text;

  void marshal(sox::Pack& pk) const override {
    pk.push_uint32(uid).push_uint32(sid).push_uint32(requestValue);
    pk.push_uint32(reserved1).push_uint32(reserved2).push_varstr(text);
  }
  void unmarshal(const sox::Unpack& up) override {
    uid = up.pop_uint32();
    sid = up.pop_uint32();
    requestValue = up.pop_uint32();
    reserved1 = up.pop_uint32();
    reserved2 = up.pop_uint32();
    text = up.pop_varstr();
  }
};

// The voice statistics of one session, sent every minute.
struct PAudioStat : sox::Marshallable {
  static constexpr uint32_t uri = (50 << 8) | 13;  // 12813

  uint32_t uid = 0;
  std::string stats;

  void marshal(sox::Pack& pk) const override { pk.push_uint32(uid).push_varstr(stats); }
  void unmarshal(const sox::Unpack& up) override {
    uid = up.pop_uint32();
    stats = up.pop_varstr();
  }
};

}  // namespace protocol::session
