/*
 * Relays voice between media logins with the same sid and, as options_ asks, acknowledges, drops
 * and resends packets. A link must log in before onPacket heeds it, and the sender's uid and sid
 * come from that login. The first copy of a voice packet passes through record, is kept in the
 * speaker's history for later resend requests, and then goes to the listeners. copiesMutex_ guards
 * only copies_ and counts_; logins_, speakers_, pending_ and listenerLoss_ are used without a
 * lock, so the methods that touch them must not run at the same time.
 */
#include "sim/voice_relay.h"

#include <algorithm>

#include "media/voice_packets.h"
#include "session/packets/session_control_packets.h"
#include "sim/media_options.h"
#include "sim/sim_packets.h"

namespace proxysim {

using protocol::session::PBroadcastVoice3;
using protocol::session::PChatQualityVoice;
using protocol::session::PChatQualityVoiceAck;
using protocol::session::PChatQualityVoiceExRes;
using protocol::session::PChatQualityVoiceRes;
using protocol::session::PReSendVoice;
using protocol::session::PReSendVoice2;
using protocol::session::PStopVoice;
using protocol::session::PVoiceAckParams;

VoiceRelay::VoiceRelay(Options options, NoteFn note)
    : options_(std::move(options)), note_(std::move(note)) {}

void VoiceRelay::login(const LinkKey& link, uint32_t uid, uint32_t sid, SendFn send) {
  auto it = logins_.find(link);
  // The limit stops only new links; a known link may log in again when the table is full, because
  // its entry is replaced.
  if (it == logins_.end() && logins_.size() >= kMaxLogins) {
    if (!refusedNoted_)
      note_("voice relay: " + std::to_string(kMaxLogins) +
            " media logins held, further ones are not relayed");
    refusedNoted_ = true;
    return;
  }
  // Each login takes a fresh order number, also a repeated one, so the latest wins wherever two
  // paths compete.
  logins_[link] = Login{uid, sid, send, nextOrder_++, link.proxy};
  if (options_.ackLimit != 0) {
    PVoiceAckParams params;
    params.mode = PVoiceAckParams::kModeAckOn;
    params.limit = static_cast<uint16_t>(options_.ackLimit);
    send(framePacket(PVoiceAckParams::uri, params));
  }
}

void VoiceRelay::forget(const LinkKey& link) {
  logins_.erase(link);
}

void VoiceRelay::forgetProxy(int proxy) {
  std::erase_if(logins_, [proxy](const auto& entry) { return entry.first.proxy == proxy; });
}

// All four values must match, so a login the same uid holds on another proxy, transport or sid
// stays.
void VoiceRelay::leave(int proxy, bool udp, uint32_t uid, uint32_t sid) {
  std::erase_if(logins_, [&](const auto& entry) {
    const LinkKey& k = entry.first;
    return k.proxy == proxy && k.udp == udp && entry.second.uid == uid && entry.second.sid == sid;
  });
}

// A uid with UDP logins on proxies 0 and 1 and a TCP login gets two copies, both by UDP. A uid
// with TCP logins alone gets one, by the latest. The pointers lead into logins_ and hold only
// while those entries stay.
std::vector<const VoiceRelay::Login*> VoiceRelay::listeners(uint32_t sid, uint32_t speaker) const {
  // uid -> its UDP login on each proxy (the later one where a proxy has two), and its latest
  // TCP login.
  std::map<uint32_t, std::map<int, const Login*>> udp;
  std::map<uint32_t, const Login*> tcp;
  for (const auto& [key, login] : logins_) {
    if (login.sid != sid || (login.uid == speaker && !options_.echo))
      continue;
    if (key.udp) {
      // A new slot starts as a null pointer, so the first login found always fills it.
      const Login*& at = udp[login.uid][key.proxy];
      if (at == nullptr || login.order > at->order)
        at = &login;
    } else {
      const Login*& at = tcp[login.uid];
      if (at == nullptr || login.order > at->order)
        at = &login;
    }
  }
  std::vector<const Login*> out;
  for (const auto& [uid, perProxy] : udp) {
    for (const auto& [proxy, login] : perProxy)
      out.push_back(login);
  }
  for (const auto& [uid, login] : tcp) {
    if (udp.count(uid) == 0)
      out.push_back(login);
  }
  return out;
}

// On false, uid and sid keep the values the caller gave them.
bool VoiceRelay::loginOf(const LinkKey& link, uint32_t& uid, uint32_t& sid) const {
  auto it = logins_.find(link);
  if (it == logins_.end())
    return false;
  uid = it->second.uid;
  sid = it->second.sid;
  return true;
}

std::vector<std::pair<uint32_t, VoiceRelay::SendFn>> VoiceRelay::members(uint32_t sid) const {
  std::vector<std::pair<uint32_t, SendFn>> out;
  // With skip false the 0 is not looked at, so no uid is left out. The send functions are copied,
  // so the result does not depend on later changes to logins_.
  for (const Login* login : bestPaths(sid, 0, false))
    out.emplace_back(login->uid, login->send);
  return out;
}

std::vector<const VoiceRelay::Login*> VoiceRelay::bestPaths(uint32_t sid, uint32_t skipped,
                                                            bool skip) const {
  // uid -> its best path so far: UDP before TCP, then the later login.
  std::map<uint32_t, std::pair<const Login*, bool>> best;
  for (const auto& [key, login] : logins_) {
    if (login.sid != sid || (skip && login.uid == skipped))
      continue;
    auto [it, fresh] = best.emplace(login.uid, std::make_pair(&login, key.udp));
    if (fresh)
      continue;
    // If the transports differ, the new path wins exactly when it is the UDP one; otherwise the
    // higher order wins. UDP with order 4 thus beats TCP with order 9, and UDP with order 7 beats
    // both.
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

// Only the normal relay of voice comes through here. Stop packets, resend answers and talk call
// send directly and skip this loss.
void VoiceRelay::sendVoice(const Login& to, const std::string& packet) {
  auto loss = listenerLoss_.find({to.proxy, to.uid});
  // The index moves on with every packet meant for this listener, sent or dropped.
  if (loss != listenerLoss_.end() && dropsPacket(loss->second.index++, loss->second.percent)) {
    std::lock_guard<std::mutex> lock(copiesMutex_);
    ++counts_.lossDropped;
    return;
  }
  to.send(packet);
}

void VoiceRelay::setListenerLoss(int proxy, uint32_t uid, uint32_t percent) {
  // Setting a percentage starts the index at 0 again, even if the percentage is the same as
  // before.
  if (percent == 0)
    listenerLoss_.erase({proxy, uid});
  else
    listenerLoss_[{proxy, uid}] = ListenerLoss{percent, 0};
}

size_t VoiceRelay::loginsOf(uint32_t uid) const {
  return static_cast<size_t>(std::count_if(logins_.begin(), logins_.end(),
                                           [uid](const auto& e) { return e.second.uid == uid; }));
}

// Logs every copy that arrives, but returns true only for the first of its seq; relayVoice relies
// on that to pass each packet on once.
bool VoiceRelay::record(uint32_t uri, uint32_t uid, uint32_t seq, uint32_t timestamp, bool udp) {
  const auto now = std::chrono::steady_clock::now();
  Speaker& s = speakers_[uid];
  auto [it, first] = s.firstSeen.emplace(seq, Speaker::First{now, timestamp});
  if (first) {
    s.order.push_back(seq);
    // The seq that arrived first is forgotten first. A copy that comes after its seq was forgotten
    // counts as a first one again.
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
      std::chrono::duration_cast<std::chrono::milliseconds>(now - it->second.at).count());
  // Relative to the first copy, so the first copy itself gives 0.
  copy.ticksSinceFirst = timestamp - it->second.timestamp;
  std::lock_guard<std::mutex> lock(copiesMutex_);
  copies_.push_back(copy);
  if (copies_.size() > kMaxCopies)
    copies_.pop_front();
  return first;
}

void VoiceRelay::onPacket(const LinkKey& link, uint32_t uri, const sox::Unpack& body) {
  const bool voice = uri == PChatQualityVoice::uri || uri == PChatQualityVoice::uriEx;
  if (!voice && uri != PStopVoice::uri && uri != PBroadcastVoice3::uri &&
      uri != PReSendVoice::uri && uri != PReSendVoice2::uri)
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
  if (uri == PReSendVoice::uri) {
    PReSendVoice ask;
    ask.unmarshal(body);
    // The last argument tells the two requests apart: false allows forwarding to the speaker, true
    // is answered from the history only.
    onResendAsk(link, speaker, ask.uid, ask.seq, false);
    return;
  }
  if (uri == PReSendVoice2::uri) {
    PReSendVoice2 ask;
    ask.unmarshal(body);
    onResendAsk(link, speaker, ask.speakerUid, ask.seq, true);
    return;
  }
  if (voice) {
    relayVoice(speaker, link, uri, body);
    return;
  }
  PStopVoice stop;
  stop.unmarshal(body);
  const std::string out = framePacket(PStopVoice::uri, stop);
  // Stop packets go to the same listeners as voice, but are neither recorded nor kept in the
  // history.
  for (const Login* to : listeners(speaker.sid, speaker.uid))
    to->send(out);
}

void VoiceRelay::relayVoice(const Login& speaker, const LinkKey& link, uint32_t uri,
                            const sox::Unpack& body) {
  PChatQualityVoiceRes relayed;
  relayed.PChatVoice::unmarshal(body);
  // The speaker is the one who logged in, whatever the packet says.
  relayed.uid = speaker.uid;
  relayed.extra = 0;
  // Comes before the check for repeats, so every copy is acknowledged, not just the first.
  if (options_.ackLimit != 0) {
    PChatQualityVoiceAck ack;
    ack.seq = relayed.seq;
    speaker.send(framePacket(PChatQualityVoiceAck::uri, ack));
    // This lock must end with the block: record takes the same mutex next, and a std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard<std::mutex> lock(copiesMutex_);
    ++counts_.acks;
  }
  if (!record(uri, speaker.uid, relayed.seq, relayed.timestamp, link.udp))
    return;
  const std::string out = framePacket(
      uri == PChatQualityVoice::uri ? PChatQualityVoiceRes::uri : PChatQualityVoiceExRes::uri,
      relayed);
  // The speaker's answer to a request forwarded to it (seq + 1) goes to the askers only.
  auto asked = pending_.find({speaker.uid, relayed.seq - 1});
  // If seq 100 was asked for, the speaker sends 101, and 101 - 1 finds the entry. For seq 0 the
  // subtraction wraps, but the odd test turns it away.
  if ((relayed.seq & 1) != 0 && asked != pending_.end()) {
    for (const LinkKey& key : asked->second) {
      auto to = logins_.find(key);
      // An asker that has logged out since its request is passed over.
      if (to == logins_.end())
        continue;
      to->second.send(out);
      std::lock_guard<std::mutex> lock(copiesMutex_);
      ++counts_.resendAnswers;
    }
    note_("voice relay: uid " + std::to_string(speaker.uid) + " resent seq " +
          std::to_string(relayed.seq - 1) + " as " + std::to_string(relayed.seq));
    // One answer serves all waiting askers, so the entry goes. This packet enters neither the
    // history nor the drop count.
    pending_.erase(asked);
    return;
  }
  Speaker& s = speakers_[speaker.uid];
  ++s.received;
  // Stored before the drop is decided, so a listener can ask for a packet that was dropped on
  // purpose.
  s.history[relayed.seq] = out;
  while (s.history.size() > kHistoryPerSpeaker)
    s.history.erase(s.history.begin());
  // received leaves out repeats and resend answers. With dropEvery 3, the speaker's packets number
  // 3, 6, 9 and so on are dropped.
  const bool drop = options_.dropSeqs.count(relayed.seq) != 0 ||
                    (options_.dropEvery != 0 && s.received % options_.dropEvery == 0);
  if (drop) {
    note_("voice relay: seq " + std::to_string(relayed.seq) + " of uid " +
          std::to_string(speaker.uid) + " dropped");
    std::lock_guard<std::mutex> lock(copiesMutex_);
    ++counts_.dropped;
    return;
  }
  for (const Login* to : listeners(speaker.sid, speaker.uid))
    sendVoice(*to, out);
}

void VoiceRelay::onResendAsk(const LinkKey& askerLink, const Login& asker, uint32_t speaker,
                             uint32_t seq, bool framed) {
  {
    // The block releases the mutex before the sends and notes below, and before the second lock
    // further down, which would otherwise block for good.
    std::lock_guard<std::mutex> lock(copiesMutex_);
    ++counts_.resendAsks;
  }
  const std::string what = std::string(framed ? "88|2" : "73|2") + " of uid " +
                           std::to_string(asker.uid) + " for seq " + std::to_string(seq) +
                           " of uid " + std::to_string(speaker);
  if (options_.resendViaSpeaker && !framed) {
    const Login* to = nullptr;
    for (const auto& [key, login] : logins_) {
      // Any login of the speaker in the asker's sid will do at first; a UDP one replaces whatever
      // was chosen.
      if (login.uid == speaker && login.sid == asker.sid && (to == nullptr || key.udp))
        to = &login;
    }
    if (to == nullptr || pending_.size() >= kMaxPendingResends) {
      note_("voice relay: " + what + ", speaker not reachable");
      return;
    }
    PReSendVoice ask;
    ask.uid = speaker;
    ask.seq = seq;
    to->send(framePacket(PReSendVoice::uri, ask));
    // Askers of the same packet gather in one entry, and the same link counts once. Each request
    // is still forwarded.
    pending_[{speaker, seq}].insert(askerLink);
    note_("voice relay: " + what + ", forwarded to the speaker");
    std::lock_guard<std::mutex> lock(copiesMutex_);
    ++counts_.forwarded;
    return;
  }
  auto s = speakers_.find(speaker);
  // The history belongs to the uid, not to a login, so a speaker who has left can still be served
  // from it.
  if (s == speakers_.end() || s->second.history.count(seq) == 0) {
    note_("voice relay: " + what + ", not held");
    return;
  }
  // Goes out with its original seq, unlike an answer from the speaker, which carries seq + 1.
  asker.send(s->second.history.at(seq));
  note_("voice relay: " + what + ", answered");
  std::lock_guard<std::mutex> lock(copiesMutex_);
  ++counts_.resendAnswers;
}

VoiceRelay::Counts VoiceRelay::counts() const {
  std::lock_guard<std::mutex> lock(copiesMutex_);
  return counts_;
}

// A TCP link is left as it is. Once its last UDP login is gone, a uid is reached through its TCP
// login, if it has one.
void VoiceRelay::demote(const LinkKey& link) {
  if (link.udp)
    logins_.erase(link);
}

// Goes to every uid at this proxy except the speaker, whatever its sid. The speaker need not be
// logged in, and the result counts uids, not logins.
size_t VoiceRelay::talk(int proxy, uint32_t speaker, const std::string& packet) {
  std::map<uint32_t, const Login*> path;  // uid -> UDP login, else TCP login, at that proxy
  for (const auto& [key, login] : logins_) {
    if (key.proxy != proxy || login.uid == speaker)
      continue;
    auto [it, fresh] = path.emplace(login.uid, &login);
    // The first login found is kept unless a UDP one turns up, so a uid with both gets the packet
    // once, by UDP.
    if (!fresh && key.udp)
      it->second = &login;
  }
  for (const auto& [uid, login] : path)
    login->send(packet);
  return path.size();
}

std::vector<VoiceCopy> VoiceRelay::copies() const {
  // Copies the list under the lock, oldest first, so the caller can read it while new packets are
  // being recorded.
  std::lock_guard<std::mutex> lock(copiesMutex_);
  return {copies_.begin(), copies_.end()};
}

}  // namespace proxysim
