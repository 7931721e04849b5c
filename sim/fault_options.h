// Ways the simulator misbehaves on purpose, for fault tests.
//
// Text form (command line `--fault`, one option per use): NAME[=VALUE][@WHERE], WHERE one of
// login, signal (the default) or media:
//   refuse-lbs=STATUS   the lbs answer carries STATUS (403 adds "frozen", 418 "name", any other
//                       "error")
//   lbs-rescode=CODE    the lbs answer's header carries CODE instead of 200
//   refuse-login=KIND   the signal login answer carries result kind KIND (0, 1 or 2 refuse)
//   login-rescode=CODE  the signal login answer's header carries CODE instead of 200
//   ignore-lbs=SID      lbs requests for SID get no answer (the join waits); may be given more
//                       than once
//   deny-access=VALUE   each accepted signal login is followed by 851|2 (access denied) with
//                       VALUE as its deny value
//   find-rescode=CODE   the answer to the first channel search carries CODE in its header
//                       instead of 200
//   find-twice          the answer to the first channel search is sent twice
//   find-wrong-id       the answer to the first channel search names the request id after the
//                       asked one
//                       (the find faults spare later searches, so a test sees the client go on)
//   redirect            the first login on signal proxy 0 is answered by a redirect to proxy 1
//   drop=N              close each connection at WHERE after sending it N packets
//   silent              read at WHERE but never answer
//   truncate            the answer that opens the exchange at WHERE (lbs answer, signal login
//                       answer, media login answer) loses its last body bytes; its length field
//                       matches what is sent
//   badlen=L            that answer goes out with the length field L (0, 9 or 0xFFFFFFFF)
//   random=N            that answer is replaced by N bytes from a fixed pseudo-random sequence
//   drop-voice=SEQ[,SEQ...]  (@media only) the speakers' voice packets of these seqs are not
//                       relayed, neither copy (the proxy still keeps them for resend requests)
//   drop-voice-every=N  (@media only) every N-th voice packet of each speaker is not relayed
//   silent-udp          (@media only) the media proxies read UDP datagrams and answer none;
//                       TCP is answered as before
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proxysim {

enum class Where { kLogin = 0, kSignal = 1, kMedia = 2 };
inline constexpr int kWhereCount = 3;

// Faults of one server role.
struct RoleFaults {
  std::optional<uint32_t> dropAfter;  // packets sent before the connection is closed
  bool silent = false;
  bool truncate = false;
  std::optional<uint32_t> badLength;
  std::optional<uint32_t> randomBytes;

  bool any() const { return dropAfter || silent || truncate || badLength || randomBytes; }
};

struct FaultOptions {
  std::optional<uint32_t> lbsStatus;     // refuse-lbs
  std::optional<uint16_t> lbsResCode;    // lbs-rescode
  std::optional<uint8_t> loginKind;      // refuse-login
  std::optional<uint16_t> loginResCode;  // login-rescode
  std::vector<uint32_t> ignoredLbsSids;  // ignore-lbs
  std::optional<uint32_t> denyAccess;    // deny-access
  std::optional<uint16_t> findResCode;   // find-rescode
  bool findTwice = false;
  bool findWrongId = false;
  bool redirect = false;
  std::vector<uint32_t> dropVoiceSeqs;  // drop-voice
  uint32_t dropVoiceEvery = 0;          // drop-voice-every; 0 = off
  bool silentUdp = false;               // silent-udp
  RoleFaults roles[kWhereCount];

  const RoleFaults& at(Where w) const { return roles[static_cast<int>(w)]; }
  RoleFaults& at(Where w) { return roles[static_cast<int>(w)]; }
};

// Adds one option in text form; false with a reason in `error` when it is not understood.
bool addFault(FaultOptions& faults, const std::string& text, std::string& error);

// A bounded replacement packet for the random-bytes fault: N bytes from a fixed sequence, at
// most kMaxRandomBytes.
inline constexpr uint32_t kMaxRandomBytes = 64 * 1024;
std::string randomBytes(uint32_t count);

}  // namespace proxysim
