/*
 * Plays the far end of the local video link for one app id and keeps a record of what the module
 * sends. onData checks the frame and counts the packet, then handle decodes the body by URI,
 * updates record_ and, for a login or relayed voice, replies at once. The command methods send
 * packets on their own. All output goes through sendRaw to toModule_ inside the running call, so a
 * callback can see the state as it stands at that moment.
 */
#include "sim/video_process.h"

#include <memory>

#include "media/video_link_packets.h"
#include "media/voice_packets.h"
#include "packing/out_packet.h"
#include "sim/simulator.h"

namespace proxysim {
namespace {

using namespace protocol::session;

constexpr uint64_t kNoStream = UINT64_MAX;

// The high 32 bits come first, then the low ones: 7 * 2^32 + 1 reads "7-1".
std::string streamText(uint64_t id) {
  if (id == kNoStream)
    return "none";
  return std::to_string(id >> 32) + "-" + std::to_string(static_cast<uint32_t>(id));
}

// A short body throws out of here through handle to onData, which counts the packet as malformed.
template <class P>
P decodeBody(const char* body, size_t size) {
  P p;
  sox::Unpack up(body, size);
  p.unmarshal(up);
  return p;
}

// With base 1 the words are 1, 2, 3 and so on, so a value tells its position; the sum wraps past
// the 32-bit maximum.
template <class P>
void fillStats(P& p, uint32_t base) {
  for (size_t i = 0; i < P::kWords; ++i)
    p.words[i] = base + static_cast<uint32_t>(i);
}

}  // namespace

VideoProcess::VideoProcess(uint32_t appId, Output toModule, LineSink lines)
    : appId_(appId), toModule_(std::move(toModule)), lines_(std::move(lines)) {}

void VideoProcess::note(const std::string& text) const {
  if (lines_)
    lines_("video " + std::to_string(appId_) + ": " + text);
}

void VideoProcess::sendRaw(const std::string& packet) {
  if (toModule_)
    toModule_(packet);
}

// The header is packed before the bytes are copied out, so the copy carries it. The string lives
// only for the call: a sink that delivers later must keep its own copy.
void VideoProcess::sendPacket(uint32_t uri, const sox::Marshallable& body) {
  core::OutPacket out(uri, body);
  out.packHeader();
  sendRaw(std::string(out.data(), out.packetSize()));
}

void VideoProcess::start(std::optional<uint32_t> codeRate) {
  // Starting again clears both status flags but keeps the record and its counts.
  started_ = true;
  receiving_ = false;
  sending_ = false;
  // A code rate of 0 still sends a body; only an absent value sends none.
  if (codeRate) {
    PVideoServiceReady ready;
    ready.codeRate = *codeRate;
    sendPacket(PVideoServiceReady::uri, ready);
    note("service ready, code rate " + std::to_string(*codeRate));
  } else {
    sendPacket(PVideoServiceReady::uri, sox::Voidmable());
    note("service ready without a code rate");
  }
}

void VideoProcess::onData(const std::string& packet) {
  sox::Unpack up(packet.data(), packet.size());
  try {
    // The three reads take 4 + 4 + 2 bytes and leave the reader at the body. The length covers the
    // header too: a packet with a 6-byte body must say 16.
    const uint32_t length = up.pop_uint32();
    const uint32_t uri = up.pop_uint32();
    up.pop_uint16();  // resCode
    if (length != packet.size()) {
      ++record_.malformed;
      note("dropped a packet whose length field " + std::to_string(length) + " is not its size " +
           std::to_string(packet.size()));
      return;
    }
    // Counted before the body is decoded, so a packet with a broken body appears both here and in
    // malformed. One with a wrong length appears only in malformed.
    ++record_.received[uri];
    handle(uri, packet, up.data(), up.size());
  } catch (const sox::UnpackError& e) {
    ++record_.malformed;
    note(std::string("cannot read a packet: ") + e.what());
  }
}

// Each known case decodes the whole body before it changes any field, so a throw leaves that part
// of the record as it was.
void VideoProcess::handle(uint32_t uri, const std::string& packet, const char* body,
                          size_t bodySize) {
  VideoProcessRecord& r = record_;
  switch (uri) {
    case PLoginVideoServer::uri: {
      const auto p = decodeBody<PLoginVideoServer>(body, bodySize);
      ++r.logins;
      r.loginUid = p.uid;
      r.loginSid = p.sid;
      r.loginSubSid = p.subSid;
      r.loginAppId = p.appId;
      r.loginStr3 = p.loginStr3;
      r.loginStr1 = p.loginStr1;
      // The login strings are the user's credentials: never written to a line.
      note("login uid " + std::to_string(p.uid) + " sid " + std::to_string(p.sid) + " sub " +
           std::to_string(p.subSid) + " app " + std::to_string(p.appId));
      sendPacket(PLoginVideoServerRes::uri, PLoginVideoServerRes());
      break;
    }
    case PSyncTopQueue::uri: {
      const auto p = decodeBody<PSyncTopQueue>(body, bodySize);
      // The pair is stored even when the uid is kNoQueueTop. A set topQueue therefore means that a
      // sync came, not that the queue has a head.
      r.topQueue = std::make_pair(p.uid, p.subSid);
      ++r.topQueueSyncs;
      note("queue top " + (p.uid == kNoQueueTop ? std::string("none") : std::to_string(p.uid)) +
           " in " + std::to_string(p.subSid));
      break;
    }
    case PSyncVideoProxyInfo::uri: {
      auto p = decodeBody<PSyncVideoProxyInfo>(body, bodySize);
      // A new list replaces the former one as a whole, and the same holds for the config below.
      r.proxies = std::move(p.proxies);
      ++r.proxySyncs;
      note("video proxies " + std::to_string(r.proxies.size()));
      break;
    }
    case PSendStreamId::uri: {
      const auto p = decodeBody<PSendStreamId>(body, bodySize);
      r.streamId = p.streamId;
      ++r.streamIdSyncs;
      note("stream " + streamText(p.streamId));
      break;
    }
    case PSyncVideoConfig::uri: {
      auto p = decodeBody<PSyncVideoConfig>(body, bodySize);
      r.config = std::move(p.config);
      ++r.configSyncs;
      note("video config of " + std::to_string(r.config.size()) + " keys");
      break;
    }
    case PUpdateVideoProxyInfo::uri: {
      auto p = decodeBody<PUpdateVideoProxyInfo>(body, bodySize);
      note(std::string(p.add ? "video proxy added" : "video proxy removed"));
      // Single updates are only logged here and not applied to r.proxies, so the status line
      // counts the last full list.
      r.proxyUpdates.emplace_back(p.add, std::move(p.proxy));
      break;
    }
    case PStylechange::uri: {
      const auto p = decodeBody<PStylechange>(body, bodySize);
      r.styles.push_back(p.style);
      note("queue style " + std::to_string(p.style));
      break;
    }
    case PGetAudioJitterRes::uri: {
      const auto p = decodeBody<PGetAudioJitterRes>(body, bodySize);
      r.jitterAnswers.emplace_back(p.value, p.jitterMs);
      note("jitter " + std::to_string(p.jitterMs) + " ms for " + std::to_string(p.value));
      break;
    }
    case PChatQualityVoice::uri: {
      // Read it, so a broken one is not sent back, then return the bytes as they came.
      decodeBody<PChatQualityVoice>(body, bodySize);
      ++r.relayed;
      // packet still has its header, so it goes out through sendRaw; sendPacket would frame it a
      // second time.
      sendRaw(packet);
      ++r.returned;
      break;
    }
    default:
      ++r.unknown;
      note("ignored " + uriText(uri));
      break;
  }
}

void VideoProcess::sendRecvingStatus(bool on) {
  // The flag changes before the packet goes out, so a callback that asks receiving() already sees
  // the new value.
  receiving_ = on;
  PRecvingStatus p;
  p.on = on;
  sendPacket(PRecvingStatus::uri, p);
}

void VideoProcess::sendSendingStatus(bool on) {
  sending_ = on;
  PSendingStatus p;
  p.on = on;
  sendPacket(PSendingStatus::uri, p);
}

// Leaves record_.streamId alone: that field holds the id the module named, and the status line
// shows that one.
void VideoProcess::sendStreamId(uint64_t streamId) {
  PSendStreamId p;
  p.streamId = streamId;
  sendPacket(PSendStreamId::uri, p);
}

// The reply comes back through onData as PGetAudioJitterRes and is added to jitterAnswers with its
// value, which pairs it with the request.
void VideoProcess::requestJitter(uint32_t value) {
  PGetAudioJitter p;
  p.value = value;
  sendPacket(PGetAudioJitter::uri, p);
}

void VideoProcess::refetch() {
  sendPacket(PRefetchVideoInfo::uri, PRefetchVideoInfo());
}

void VideoProcess::sendStats(uint32_t statBase) {
  PVideoResendStat resend;
  fillStats(resend, statBase);
  sendPacket(PVideoResendStat::uri, resend);
  PVideoUplinkStat uplink;
  fillStats(uplink, statBase);
  sendPacket(PVideoUplinkStat::uri, uplink);
  PVideoDownlinkStat downlink;
  fillStats(downlink, statBase);
  sendPacket(PVideoDownlinkStat::uri, downlink);
}

// The stream reads "none" both when the module has named no id and when it named the all-ones id.
std::string VideoProcess::statusLine() const {
  std::string line = "video " + std::to_string(appId_) + ": ";
  line += started_ ? "ready" : "not started";
  line += receiving_ ? ", receiving" : ", not receiving";
  if (sending_)
    line += ", sending";
  line += ", stream " + (record_.streamId ? streamText(*record_.streamId) : std::string("none"));
  line += ", proxies " + std::to_string(record_.proxies.size());
  line += ", relayed " + std::to_string(record_.relayed);
  line += ", returned " + std::to_string(record_.returned);
  return line;
}

}  // namespace proxysim
