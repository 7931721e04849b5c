// The media proxies' voice relay: who is logged in to a media proxy for which channel, and the
// voice each speaker sends, relayed to every other member of the channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "packing/pack.h"

namespace proxysim {

// One copy of a speaker's voice as a media proxy received it, for tests.
struct VoiceCopy {
  uint32_t uri = 0;
  uint32_t uid = 0;
  uint32_t seq = 0;
  bool udp = false;
  bool first = false;  // the first copy of (uid, seq); only that one is relayed
  uint32_t msSinceFirst = 0;
  // Ticks between the first copy's send and this one's, read from the packets' timestamps
  // (the speaker's clock, which its repeat rule goes by).
  uint32_t ticksSinceFirst = 0;
};

// Runs on the simulator's network thread; `copies` may be read from any thread.
class VoiceRelay {
 public:
  // At most this many media logins are kept; later ones are refused.
  static constexpr size_t kMaxLogins = 256;
  // The recent seqs remembered per speaker to tell first copies from repeats, and the copies
  // kept for tests.
  static constexpr size_t kSeqsPerSpeaker = 512;
  static constexpr size_t kMaxCopies = 8192;

  // A link of one media proxy: a TCP connection or a UDP peer.
  struct LinkKey {
    int proxy = 0;
    bool udp = false;
    std::string id;  // the connection's or the peer's identity within the proxy
    friend bool operator<(const LinkKey& a, const LinkKey& b) {
      return std::tie(a.proxy, a.udp, a.id) < std::tie(b.proxy, b.udp, b.id);
    }
  };
  using SendFn = std::function<void(const std::string& packet)>;
  using NoteFn = std::function<void(const std::string& line)>;

  // Packets kept per speaker for resend requests.
  static constexpr size_t kHistoryPerSpeaker = 256;
  // Resend requests forwarded to a speaker and not answered yet, at most.
  static constexpr size_t kMaxPendingResends = 1024;

  struct Options {
    bool echo = false;              // a speaker hears its own voice too
    std::set<uint32_t> dropSeqs;    // voice of these seqs is not relayed
    uint32_t dropEvery = 0;         // every N-th packet of a speaker is not relayed; 0 = off
    bool resendViaSpeaker = false;  // resend requests go to the speaker
    uint32_t ackLimit = 0;          // non-zero: acknowledgement mode with this limit
  };
  // What the relay did, for tests.
  struct Counts {
    uint32_t dropped = 0;        // packets not relayed on purpose
    uint32_t resendAsks = 0;     // 73|2 and 88|2 received from listeners
    uint32_t resendAnswers = 0;  // answers sent to an asker (from history or the speaker)
    uint32_t forwarded = 0;      // requests forwarded to the speaker
    uint32_t acks = 0;           // 315|2 sent
    uint32_t lossDropped = 0;    // copies toward a listener not sent for a listener loss

    // The sum of two relays' counts (several channels' relays).
    Counts& operator+=(const Counts& o) {
      dropped += o.dropped;
      resendAsks += o.resendAsks;
      resendAnswers += o.resendAnswers;
      forwarded += o.forwarded;
      acks += o.acks;
      lossDropped += o.lossDropped;
      return *this;
    }
  };

  VoiceRelay(Options options, NoteFn note);

  // A media login was accepted on the link; `send` reaches the link.
  void login(const LinkKey& link, uint32_t uid, uint32_t sid, SendFn send);
  // The link closed.
  void forget(const LinkKey& link);
  // Every link of a proxy that went away.
  void forgetProxy(int proxy);
  // A leave of (uid, sid) on a proxy: 809|2 ends its TCP login there, 888|2 its UDP login.
  void leave(int proxy, bool udp, uint32_t uid, uint32_t sid);
  // A check 816|2 on a UDP link makes it a slave: it carries no voice until it logs in again.
  void demote(const LinkKey& link);
  // The talker's voice through one proxy: to every other uid logged in there, on its UDP login
  // at that proxy, else its TCP login. The number of links it went on.
  size_t talk(int proxy, uint32_t speaker, const std::string& packet);
  // A packet from the link: 179|2, 279|2 and 66|2 are relayed, 1200|2 is logged, 73|2 and 88|2
  // are answered; any other URI is not the relay's. Throws sox::UnpackError for a body cut
  // short.
  void onPacket(const LinkKey& link, uint32_t uri, const sox::Unpack& body);

  // The media login of a link: its uid and sid; false when the link has none.
  bool loginOf(const LinkKey& link, uint32_t& uid, uint32_t& sid) const;
  // Each member of sid on its best path (UDP before TCP, then the later login), with its send.
  std::vector<std::pair<uint32_t, SendFn>> members(uint32_t sid) const;
  // From now on the proxy drops percent of the voice it relays toward uid (never the answers to
  // resend requests); 0 ends it.
  void setListenerLoss(int proxy, uint32_t uid, uint32_t percent);

  size_t loginCount() const { return logins_.size(); }
  // The media logins (TCP and UDP, every proxy) of a user.
  size_t loginsOf(uint32_t uid) const;
  std::vector<VoiceCopy> copies() const;
  Counts counts() const;

 private:
  struct Login {
    uint32_t uid;
    uint32_t sid;
    SendFn send;
    uint64_t order;  // later logins are preferred
    int proxy = 0;
  };
  struct Speaker {
    std::deque<uint32_t> order;
    struct First {
      std::chrono::steady_clock::time_point at;
      uint32_t timestamp = 0;  // the first copy's wire timestamp
    };
    std::map<uint32_t, First> firstSeen;
    uint32_t received = 0;                    // first copies
    std::map<uint32_t, std::string> history;  // seq -> the relayed packet, the last few
  };

  void relayVoice(const Login& speaker, const LinkKey& link, uint32_t uri, const sox::Unpack& body);
  // A listener asks for speaker's seq again.
  void onResendAsk(const LinkKey& askerLink, const Login& asker, uint32_t speaker, uint32_t seq,
                   bool framed);

  // The paths of each member of sid (but the speaker unless echo): its UDP login on every proxy
  // where it has one (a member on double media has two), else its latest TCP login.
  std::vector<const Login*> listeners(uint32_t sid, uint32_t speaker) const;
  std::vector<const Login*> bestPaths(uint32_t sid, uint32_t skipped, bool skip) const;
  // Sends relayed voice on one listener's path, unless the path's listener loss drops it.
  void sendVoice(const Login& to, const std::string& packet);
  // Records the copy; true when it is the first of (uid, seq).
  bool record(uint32_t uri, uint32_t uid, uint32_t seq, uint32_t timestamp, bool udp);

  Options options_;
  NoteFn note_;
  // (speaker, seq) -> the askers' links, for the speaker's answers.
  std::map<std::pair<uint32_t, uint32_t>, std::set<LinkKey>> pending_;
  Counts counts_;  // guarded by copiesMutex_
  std::map<LinkKey, Login> logins_;
  struct ListenerLoss {
    uint32_t percent = 0;
    uint32_t index = 0;  // the copies counted toward the listener so far
  };
  std::map<std::pair<int, uint32_t>, ListenerLoss> listenerLoss_;  // (proxy, uid)
  std::map<uint32_t, Speaker> speakers_;
  uint64_t nextOrder_ = 0;
  bool refusedNoted_ = false;
  mutable std::mutex copiesMutex_;
  std::deque<VoiceCopy> copies_;  // guarded by copiesMutex_
};

}  // namespace proxysim
