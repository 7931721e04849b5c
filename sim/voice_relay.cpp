#include "sim/voice_relay.h"

#include <algorithm>

#include "media/voice_packets.h"
#include "sim/sim_packets.h"

namespace proxysim {

using protocol::session::PBroadcastVoice3;
using protocol::session::PChatQualityVoice;
using protocol::session::PChatQualityVoiceExRes;
using protocol::session::PChatQualityVoiceRes;
using protocol::session::PStopVoice;

VoiceRelay::VoiceRelay(bool echo, NoteFn note) : echo_(echo), note_(std::move(note)) {}

void VoiceRelay::login(const LinkKey& link, uint32_t uid, uint32_t sid, SendFn send) {
  auto it = logins_.find(link);
  if (it == logins_.end() && logins_.size() >= kMaxLogins) {
    if (!refusedNoted_)
      note_("voice relay: " + std::to_string(kMaxLogins) +
            " media logins held, further ones are not relayed");
    refusedNoted_ = true;
    return;
  }
  logins_[link] = Login{uid, sid, std::move(send), nextOrder_++};
}

void VoiceRelay::forget(const LinkKey& link) {
  logins_.erase(link);
}

void VoiceRelay::forgetProxy(int proxy) {
  std::erase_if(logins_, [proxy](const auto& entry) { return entry.first.proxy == proxy; });
}

void VoiceRelay::leave(int proxy, bool udp, uint32_t uid, uint32_t sid) {
  std::erase_if(logins_, [&](const auto& entry) {
    const LinkKey& k = entry.first;
    return k.proxy == proxy && k.udp == udp && entry.second.uid == uid && entry.second.sid == sid;
  });
}

std::vector<const VoiceRelay::Login*> VoiceRelay::listeners(uint32_t sid, uint32_t speaker) const {
  // uid -> its best path so far: UDP before TCP, then the later login.
  std::map<uint32_t, std::pair<const Login*, bool>> best;
  for (const auto& [key, login] : logins_) {
    if (login.sid != sid || (login.uid == speaker && !echo_))
      continue;
    auto [it, fresh] = best.emplace(login.uid, std::make_pair(&login, key.udp));
    if (fresh)
      continue;
    const bool better =
        key.udp != it->second.second ? key.udp : login.order > it->second.first->order;
    if (better)
      it->second = {&login, key.udp};
  }
  std::vector<const Login*> out;
  for (const auto& [uid, path] : best)
    out.push_back(path.first);
  return out;
}

bool VoiceRelay::record(uint32_t uri, uint32_t uid, uint32_t seq, bool udp) {
  const auto now = std::chrono::steady_clock::now();
  Speaker& s = speakers_[uid];
  auto [it, first] = s.firstSeen.emplace(seq, now);
  if (first) {
    s.order.push_back(seq);
    if (s.order.size() > kSeqsPerSpeaker) {
      s.firstSeen.erase(s.order.front());
      s.order.pop_front();
    }
  }
  VoiceCopy copy;
  copy.uri = uri;
  copy.uid = uid;
  copy.seq = seq;
  copy.udp = udp;
  copy.first = first;
  copy.msSinceFirst = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second).count());
  std::lock_guard<std::mutex> lock(copiesMutex_);
  copies_.push_back(copy);
  if (copies_.size() > kMaxCopies)
    copies_.pop_front();
  return first;
}

void VoiceRelay::onPacket(const LinkKey& link, uint32_t uri, const sox::Unpack& body) {
  const bool voice = uri == PChatQualityVoice::uri || uri == PChatQualityVoice::uriEx;
  if (!voice && uri != PStopVoice::uri && uri != PBroadcastVoice3::uri)
    return;
  auto from = logins_.find(link);
  if (from == logins_.end())
    return;  // only a logged-in link speaks
  const Login& speaker = from->second;
  if (uri == PBroadcastVoice3::uri) {
    PBroadcastVoice3 b;
    b.unmarshal(body);
    note_("voice relay: broadcast voice of uid " + std::to_string(speaker.uid) + " to channel " +
          std::to_string(b.subSid) + ", seq " + std::to_string(b.seq) + ", not relayed");
    return;
  }
  std::string out;
  if (voice) {
    PChatQualityVoiceRes relayed;
    relayed.PChatVoice::unmarshal(body);
    // The speaker is the one who logged in, whatever the packet says.
    relayed.uid = speaker.uid;
    relayed.extra = 0;
    if (!record(uri, speaker.uid, relayed.seq, link.udp))
      return;
    out = framePacket(
        uri == PChatQualityVoice::uri ? PChatQualityVoiceRes::uri : PChatQualityVoiceExRes::uri,
        relayed);
  } else {
    PStopVoice stop;
    stop.unmarshal(body);
    out = framePacket(PStopVoice::uri, stop);
  }
  for (const Login* to : listeners(speaker.sid, speaker.uid))
    to->send(out);
}

void VoiceRelay::demote(const LinkKey& link) {
  if (link.udp)
    logins_.erase(link);
}

size_t VoiceRelay::talk(int proxy, uint32_t speaker, const std::string& packet) {
  std::map<uint32_t, const Login*> path;  // uid -> UDP login, else TCP login, at that proxy
  for (const auto& [key, login] : logins_) {
    if (key.proxy != proxy || login.uid == speaker)
      continue;
    auto [it, fresh] = path.emplace(login.uid, &login);
    if (!fresh && key.udp)
      it->second = &login;
  }
  for (const auto& [uid, login] : path)
    login->send(packet);
  return path.size();
}

std::vector<VoiceCopy> VoiceRelay::copies() const {
  std::lock_guard<std::mutex> lock(copiesMutex_);
  return {copies_.begin(), copies_.end()};
}

}  // namespace proxysim
