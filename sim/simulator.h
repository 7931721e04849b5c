// The proxy simulator: a login server and two signal proxies on 127.0.0.1 and several media
// proxies (TCP and UDP) on 127.0.0.10 and up, serving one channel (or several, each with
// proxies of its own) to the session module over its own wire protocol.
//
// The servers run on one network thread of their own (a private io_context). `start` binds
// every socket to an ephemeral port before it returns; the simulator stops when `stop` is
// called, when it is destroyed, or by itself when its lifetime runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "session/session_lbs_packets.h"
#include "sim/answers.h"
#include "sim/channel_config.h"
#include "sim/fault_options.h"
#include "sim/isp_options.h"
#include "sim/media_options.h"
#include "sim/probe_relay.h"
#include "sim/stats_receiver.h"
#include "sim/voice_relay.h"

namespace proxysim {

// One voice report (50|13) the login server received: its user, its user entries and the
// (speaker, seq) of each record.
struct AudioReport {
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t users = 0;
  std::vector<std::pair<uint32_t, uint32_t>> records;
};
// Reads the report of a 50|13; throws sox::UnpackError when it is cut short.
AudioReport readAudioReport(const protocol::session::PAudioStat& stat);

// How long a simulator runs when nobody stops it.
inline constexpr uint32_t kDefaultLifetimeMs = 30 * 60 * 1000;

struct SimConfig {
  ChannelConfig channel = defaultChannel();
  // Channels served beside `channel`, each by signal and media proxies of its own (the same
  // media proxy names and addresses, other ports); the login server's lbs answer for one of
  // their sids names that channel and its servers. The ISP responders and the statistics
  // receiver of `channel` serve them all.
  std::vector<ChannelConfig> moreChannels;
  FaultOptions faults;
  // Sent in the signal login answer; the module puts it into its media logins.
  uint32_t loginValue = 7001;
  uint32_t appsRequestValue = 1;
  // The media proxies, in the order the lists name them.
  std::vector<MediaProxyDesc> media = defaultMediaProxies();
  // The service types the service proxies support for every sid (type 5 is never offered);
  // with any, the signal proxies also send the service addresses after a login.
  std::set<uint16_t> serviceTypes;
  // Apps whose server the signal proxies are: the first signal proxy adds each after a login,
  // every app message is echoed as data, and the apps answer lists them.
  std::vector<SimApp> apps;
  // The VIP, mobile and icon pushes go down inside 112|88, as a service proxy would send them.
  bool dlWrap = false;
  // The ISP test addresses, in order.
  std::vector<IspResponderDesc> isps = defaultIspResponders();
  // The permit of the answer to a double-media request (252|2): 1 grants.
  bool grantDouble = true;
  // Send the channel information compressed (832|2) instead of plain (806|2).
  bool zipChannelInfo = false;
  // The media proxy relays each speaker's voice to the speaker too.
  bool voiceEcho = false;
  // The media proxy forwards resend requests to the speaker instead of answering them itself.
  bool resendViaSpeaker = false;
  // Non-zero: the media proxy orders acknowledgement mode with this round-trip limit.
  uint32_t voiceAckLimit = 0;
  // The hops the media proxies add to each peer round-trip probe they relay.
  ProbeRelayOptions probeRelay;
  uint32_t lifetimeMs = kDefaultLifetimeMs;
  // Receives each line the simulator writes, on the simulator's network thread. May be empty.
  std::function<void(const std::string&)> log;
};

// The runtime commands, for usage texts.
inline constexpr const char kSimCommandsUsage[] =
    "media NAME kill, media NAME delay=MS, media NAME loss=P[,to=UID], style double|single|free, "
    "isp ID delay=MS|silent, double refuse|grant, video-config APPID KEY=VALUE..., "
    "signal N kill, signal N inject UID truncate|badlen=L|random=N";

struct CommandResult {
  bool ok = false;
  std::string reply;  // what happened, or why nothing did
};

class Simulator {
 public:
  Simulator();
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Binds the servers and starts the network thread. False, with the reason in `error`, when a
  // socket cannot be opened or the simulator already runs.
  bool start(const SimConfig& config, std::string& error);
  // Closes every socket and joins the network thread. Safe to call more than once.
  void stop();
  // True from a successful start until stop or the end of the lifetime.
  bool running() const;

  SimPorts ports() const;
  // "127.0.0.1:PORT" of the login server, the address the host connects its login connection to.
  std::string loginAddress() const;

  // Packets received so far at a server role with that URI (wrapped requests count under
  // their inner URI as well as under the wrapper's).
  uint32_t received(Where where, uint32_t uri) const;
  // Connections accepted so far at a server role (UDP peers are not counted).
  uint32_t accepted(Where where) const;
  // The same for one media proxy, by its name.
  uint32_t receivedAt(const std::string& mediaName, uint32_t uri) const;
  uint32_t acceptedAt(const std::string& mediaName) const;
  // Probes received so far by the ISP responder of that id.
  uint32_t probesAt(uint32_t ispId) const;

  // Runs one runtime command, the same text form as proxysim's standard input and sessionhost's
  // `sim` command (kSimCommandsUsage): the words of `line`, executed on the simulator's thread.
  // With more channels it goes to the servers of each and succeeds when it succeeds at any,
  // with the first such reply. Any thread but the simulator's own.
  CommandResult command(const std::string& line);
  // The open signal connections of a user and its media logins (TCP and UDP); UINT32_MAX when
  // the simulator's thread did not answer in time. Any thread but the simulator's own.
  uint32_t connectionsOf(uint32_t uid) const;
  // The lines written so far (the last few thousand).
  std::vector<std::string> lines() const;
  // Each copy of voice the media proxy received so far (the last few thousand).
  std::vector<VoiceCopy> voiceCopies() const;
  VoiceRelay::Counts voiceCounts() const;
  std::vector<AudioReport> audioReports() const;
  // The requests the statistics receiver took so far (the last few hundred), oldest first.
  std::vector<StatRequest> statRequests() const;

  // Test hook: members of the first channel join, leave and move without a push (the servers'
  // view changes while the users are away), then every signal link of it is closed, so that the
  // users reconnect and their re-sync shows the changes. Returns at once; the simulator's thread
  // does the work.
  struct HiddenChanges {
    std::vector<Member> joins;
    std::vector<uint32_t> leaves;
    std::vector<MemberMove> moves;
  };
  void hideChangesAndDropSignalLinks(const HiddenChanges& changes);

  // Waits until `done` holds, re-checking whenever the simulator records something, at most
  // `timeoutMs`. `done` runs on the calling thread without any lock of the simulator held.
  bool waitFor(const std::function<bool()>& done, uint32_t timeoutMs) const;

  struct Impl;

 private:
  // The servers of `channel`, with the login server, and those of each of `moreChannels`; all
  // of them run on the first one's network thread.
  std::shared_ptr<Impl> impl_;
  std::vector<std::shared_ptr<Impl>> more_;
  // Runs fn(impl) for every channel's servers on the network thread and waits for it; false
  // when the thread did not take it in time.
  bool onEveryChannel(const std::function<void(Impl&)>& fn) const;
};

// The URI as log lines write it: "number|service".
std::string uriText(uint32_t uri);

}  // namespace proxysim
