/*
 * Defines the body layout of the proxy packets, one marshal and unmarshal pair per layout. Fields
 * carry no tag or name, so position alone identifies them and both halves of a pair must list them
 * in the same order. Extended packets call their base first and append their own fields, which
 * keeps the shorter layout as a prefix of the longer one.
 */
#include "transport/link_packets.h"

namespace protocol::session {

void PLoginMediaProxy::marshal(sox::Pack& p) const {
  p.push_uint32(uid);
  p.push_uint32(sid);
  p.push_uint32(reserved);
  // Passed with its size, so the cookie is not cut at a zero byte.
  p.push_varstr(cookie.data(), cookie.size());
  p.push_uint32(loginValue);
}

void PLoginMediaProxy::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  sid = up.pop_uint32();
  reserved = up.pop_uint32();
  cookie = up.pop_varstr();
  loginValue = up.pop_uint32();
}

void PLoginMediaProxyUdp2::marshal(sox::Pack& p) const {
  // This form inherits the uri of PLoginMediaProxy, so the extra word at the end is the only
  // difference between the two.
  PLoginMediaProxy::marshal(p);
  p.push_uint32(udp);
}

void PLoginMediaProxyUdp2::unmarshal(const sox::Unpack& up) {
  PLoginMediaProxy::unmarshal(up);
  udp = up.pop_uint32();
}

// PMediaProxyPing inherits this body under its own uri, so a change here alters both packets.
void PMediaProxyCheck::marshal(sox::Pack& p) const {
  p.push_uint32(uid);
  p.push_uint32(sid);
  p.push_uint32(sendTime);
  p.push_uint32(loginValue);
}

void PMediaProxyCheck::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  sid = up.pop_uint32();
  sendTime = up.pop_uint32();
  loginValue = up.pop_uint32();
}

void PSignalProxyPing::marshal(sox::Pack& p) const {
  p.push_uint32(uid);
  p.push_uint32(sid);
  p.push_uint32(sendTime);
}

void PSignalProxyPing::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  sid = up.pop_uint32();
  sendTime = up.pop_uint32();
}

void PMediaProxyRealRtt::marshal(sox::Pack& p) const {
  // Here sid comes before uid, the reverse of the login and check bodies. Both are 32-bit, so a
  // swap on one side would decode without error into the wrong fields.
  p.push_uint32(sid);
  p.push_uint32(uid);
  p.push_uint32(rtt);
}

void PMediaProxyRealRtt::unmarshal(const sox::Unpack& up) {
  sid = up.pop_uint32();
  uid = up.pop_uint32();
  rtt = up.pop_uint32();
}

void PMediaProxyRealRtt2::marshal(sox::Pack& p) const {
  p.push_uint32(sid);
  p.push_uint32(uid);
  p.push_uint32(deltaTime);
  p.push_uint32(recvDeltaTime);
}

void PMediaProxyRealRtt2::unmarshal(const sox::Unpack& up) {
  sid = up.pop_uint32();
  uid = up.pop_uint32();
  deltaTime = up.pop_uint32();
  recvDeltaTime = up.pop_uint32();
}

void PNotifyVoicePkgNum::marshal(sox::Pack& p) const {
  p.push_uint32(sentPackets);
  p.push_uint32(uid);
}

void PNotifyVoicePkgNum::unmarshal(const sox::Unpack& up) {
  sentPackets = up.pop_uint32();
  uid = up.pop_uint32();
}

void PNotifyVoicePkgNum2::marshal(sox::Pack& p) const {
  PNotifyVoicePkgNum::marshal(p);
  p.push_uint32(voicePlayed);
  p.push_uint32(voiceLost);
  p.push_uint32(voiceSent);
}

void PNotifyVoicePkgNum2::unmarshal(const sox::Unpack& up) {
  PNotifyVoicePkgNum::unmarshal(up);
  voicePlayed = up.pop_uint32();
  voiceLost = up.pop_uint32();
  voiceSent = up.pop_uint32();
}

void PNotifyVoicePkgNum3::marshal(sox::Pack& p) const {
  // The base call itself starts with PNotifyVoicePkgNum, giving eight words in all: two, then
  // three, then these three.
  PNotifyVoicePkgNum2::marshal(p);
  p.push_uint32(framesArrived);
  p.push_uint32(framesMissing);
  p.push_uint32(framesLate);
}

void PNotifyVoicePkgNum3::unmarshal(const sox::Unpack& up) {
  PNotifyVoicePkgNum2::unmarshal(up);
  framesArrived = up.pop_uint32();
  framesMissing = up.pop_uint32();
  framesLate = up.pop_uint32();
}

// Stands apart from the PNotifyVoicePkgNum chain: it shares no prefix with it, and uid comes last.
void PNotifyVoicePkgLoss::marshal(sox::Pack& p) const {
  p.push_uint32(countDelta);
  p.push_uint32(received);
  p.push_uint32(sendTime);
  p.push_uint32(uid);
}

void PNotifyVoicePkgLoss::unmarshal(const sox::Unpack& up) {
  countDelta = up.pop_uint32();
  received = up.pop_uint32();
  sendTime = up.pop_uint32();
  uid = up.pop_uint32();
}

// Both leave packets use this body, so only their uri tells them apart.
void PLeaveMediaProxyBody::marshal(sox::Pack& p) const {
  p.push_uint32(uid);
  p.push_uint32(sid);
  p.push_uint32(value);
}

void PLeaveMediaProxyBody::unmarshal(const sox::Unpack& up) {
  uid = up.pop_uint32();
  sid = up.pop_uint32();
  value = up.pop_uint32();
}

}  // namespace protocol::session
