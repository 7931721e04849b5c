// The proxy simulator: a login server and two signal proxies on 127.0.0.1 and several media
// proxies (TCP and UDP) on 127.0.0.10 and up, serving one channel to the session module over its
// own wire protocol.
//
// The servers run on one network thread of their own (a private io_context). `start` binds
// every socket to an ephemeral port before it returns; the simulator stops when `stop` is
// called, when it is destroyed, or by itself when its lifetime runs out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/answers.h"
#include "sim/channel_config.h"
#include "sim/fault_options.h"
#include "sim/media_options.h"
#include "sim/voice_relay.h"

namespace proxysim {

// How long a simulator runs when nobody stops it.
inline constexpr uint32_t kDefaultLifetimeMs = 30 * 60 * 1000;

struct SimConfig {
  ChannelConfig channel = defaultChannel();
  FaultOptions faults;
  // Sent in the signal login answer; the module puts it into its media logins.
  uint32_t loginValue = 7001;
  uint32_t appsRequestValue = 1;
  // The media proxies, in the order the lists name them.
  std::vector<MediaProxyDesc> media = defaultMediaProxies();
  // Send the channel information compressed (832|2) instead of plain (806|2).
  bool zipChannelInfo = false;
  // The media proxy relays each speaker's voice to the speaker too.
  bool voiceEcho = false;
  uint32_t lifetimeMs = kDefaultLifetimeMs;
  // Receives each line the simulator writes, on the simulator's network thread. May be empty.
  std::function<void(const std::string&)> log;
};

// The runtime commands, for usage texts.
inline constexpr const char kSimCommandsUsage[] =
    "media NAME kill, media NAME delay=MS, style double|single|free";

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

  // Runs one runtime command, the same text form as proxysim's standard input and sessionhost's
  // `sim` command (kSimCommandsUsage): the words of `line`, executed on the simulator's thread.
  // Any thread but the simulator's own.
  CommandResult command(const std::string& line);
  // The lines written so far (the last few thousand).
  std::vector<std::string> lines() const;
  // Each copy of voice the media proxy received so far (the last few thousand).
  std::vector<VoiceCopy> voiceCopies() const;

  // Test hook: members join, leave and move without a push (the servers' view changes while
  // the users are away), then every signal link is closed, so that the users reconnect and
  // their re-sync shows the changes. Returns at once; the simulator's thread does the work.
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
  std::shared_ptr<Impl> impl_;
};

// The URI as log lines write it: "number|service".
std::string uriText(uint32_t uri);

}  // namespace proxysim
