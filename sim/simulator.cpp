/*
 * Runs a login server, two signal proxies, media proxies, ISP probe responders and a statistics
 * receiver on loopback sockets, all served by one network thread. A Conn cuts its TCP stream into
 * packets by their length field and hands them to Simulator::Impl, whose onPacket picks the
 * handler for the server's role; datagrams enter through receiveUdp and receiveProbe. The handlers
 * change the channel state and answer through Conn::send, with ordered pushes wrapped under one
 * rising sequence number. That state belongs to the network thread, while the counters and lines
 * in Records are guarded by a mutex for other threads. Simulator::start opens all sockets before
 * the thread runs, commands are posted to the thread, and stop posts the shutdown and joins.
 */
#include "sim/simulator.h"

#include "sim/admin_rules.h"
#include "sim/roster.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "frame/log.h"
#include "host/stat_record_text.h"
#include "host/test_frames.h"
#include "lists/member_admin_packets.h"
#include "lists/queue_packets.h"
#include "lists/vip_icon_packets.h"
#include "media/video_signal_packets.h"
#include "media/voice_packets.h"
#include "packing/byte_order.h"
#include "packing/packet_error.h"
#include "session/packets/app_packets.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/login_packets.h"
#include "session/packets/media_control_packets.h"
#include "session/packets/proxy_packets.h"
#include "session/packets/role_packets.h"
#include "session/packets/service_proxy_packets.h"
#include "session/packets/session_control_packets.h"
#include "session/packets/text_packets.h"
#include "session/session_lbs_packets.h"
#include "sim/member_decor.h"
#include "sim/mic_queue.h"
#include "transport/link_packets.h"
#include "transport/media_stat_packets.h"
#include "transport/p2p_packets.h"

namespace proxysim {

using namespace protocol::session;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// A received packet above this is refused and its connection closed; the module's requests are
// far smaller.
constexpr uint32_t kMaxPacketBytes = 1024 * 1024;
// The fields lie at fixed places that the code below reads directly: the length at 0, the URI at
// 4, the result code at 8 and the body from 10. The length counts the header too.
constexpr uint32_t kHeaderBytes = 10;
// The result of an accepted settle request.
constexpr uint16_t kSettleAccepted = 1;
// Connections accepted over the simulator's life, all roles together; later ones are closed at
// once.
constexpr uint32_t kMaxConnections = 256;
// Lines kept for lines().
constexpr size_t kMaxLines = 4000;
// Voice reports kept for audioReports().
constexpr size_t kMaxAudioReports = 256;
// The statistics receiver's requests kept for tests.
constexpr size_t kMaxStatRequests = 256;
// Wrapped requests remembered so that the copies a client sends on both signal links get the
// same sequence number in their answers.
constexpr size_t kMaxRememberedRequests = 64;
// The waits of waitFor re-check at least this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);
// More than the largest payload a UDP datagram can have over IPv4 (65507 bytes), so a received
// datagram is not cut.
constexpr size_t kUdpBufferBytes = 64 * 1024;
// Accept or receive errors in a row after which a server stops listening instead of retrying.
constexpr uint32_t kMaxErrorsInARow = 100;
// The talker's frames: one per packet, of the codec the host's talker uses by default.
constexpr int32_t kTalkerCodec = 2;
// The most the talker's schedule may fall behind before it starts again from now.
constexpr uint32_t kTalkerMaxLagMs = 1000;
// The address of every client as the relayed probes name it: all of them run on 127.0.0.1.
constexpr uint32_t kProbeClientIp = 0x0100007Fu;
// Tries to find one UDP port free on every ISP responder's address.
constexpr int kIspPortTries = 20;
// The video configuration an answer of 10036|2 carries beside the asked code rate: key 2.
constexpr uint8_t kVideoConfigRateKey = 1;
constexpr uint8_t kVideoConfigFrameKey = 2;
constexpr uint32_t kVideoConfigFrames = 15;
// The video proxy every answer names (a record only: the stand-in process dials nothing).
constexpr uint16_t kVideoProxyPort = 8300;
// The longest a runtime command waits for the simulator's thread.
constexpr auto kCommandWait = std::chrono::seconds(5);
// The result kind of a signal login refused while its user is banned.
constexpr uint8_t kLoginBanned = 1;
// How long a user put out of the channel keeps the links it still has open.
constexpr auto kKickedLinksGrace = std::chrono::seconds(2);

const char* whereName(Where w) {
  switch (w) {
    case Where::kLogin:
      return "login server";
    case Where::kSignal:
      return "signal proxy";
    case Where::kMedia:
      return "media proxy";
  }
  return "?";
}

// Gives 0 for text too short to hold a header, so it may be asked about an inner packet nobody has
// checked yet. Any match with a real URI then also proves that the ten header bytes are there.
uint32_t packetUri(const std::string& packet) {
  return packet.size() < kHeaderBytes ? 0 : sox::loadLe32(packet.data() + 4);
}

// The opening answer as the role's faults shape it.
std::string shapeOpening(const RoleFaults& f, std::string packet) {
  // Random bytes replace the whole answer, so the two faults below do not apply to it.
  if (f.randomBytes)
    return randomBytes(*f.randomBytes);
  if (f.truncate && packet.size() > kHeaderBytes) {
    // Only the body is halved and the length field is corrected: a packet of 30 bytes has 20 of
    // body, keeps 10 of them and says 20. The receiver's framing stays in step and the failure
    // shows up when it reads the fields.
    const size_t body = packet.size() - kHeaderBytes;
    packet.resize(kHeaderBytes + body / 2);
    sox::storeLe32(packet.data(), static_cast<uint32_t>(packet.size()));
  }
  // Comes last so that it also overrides the length the truncation has just stored. The number of
  // bytes sent does not change.
  if (f.badLength && packet.size() >= 4)
    sox::storeLe32(packet.data(), *f.badLength);
  return packet;
}

// The requests the microphone queues answer.
bool isQueueRequest(uint32_t uri) {
  // Built once, at the first call. onWrapped asks this before it asks the administration rules and
  // the relays, so a wrapped request listed here goes to the queues and not to them.
  static const std::set<uint32_t> uris{
      PJoinQueue::uri,    PLeaveQueue::uri,      PKickOffQueue::uri, PDoubleTimeQueue::uri,
      PMuteQueue::uri,    PMoveQueue::uri,       PDisableQueue::uri, PTuoRenQueue::uri,
      PKickAllQueue::uri, PTopQueue::uri,        PInviteChorus::uri, PAddChorus::uri,
      PRemoveChorus::uri, PInviteChorusRes::uri,
  };
  return uris.count(uri) != 0;
}

}  // namespace

// The low byte is the service and the rest the number: 209666 is 819 * 256 + 2 and reads "819|2".
std::string uriText(uint32_t uri) {
  return std::to_string(uri >> 8) + "|" + std::to_string(uri & 0xFF);
}

namespace {

// A media proxy in the start line: "media proxy A 127.0.0.10 tcp PORT udp PORT".
std::string mediaPortsText(const MediaPorts& m, size_t index) {
  return "media proxy " + m.name + " " + mediaProxyAddress(index) + " tcp " +
         std::to_string(m.tcp) + " udp " + std::to_string(m.udp);
}

}  // namespace

// ---- Shared records, readable from any thread ----

struct Records {
  // Held just long enough to change or copy a container. The log callback runs without it, so that
  // callback may call the simulator's getters.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // By role and URI. A request inside the client's wrapper counts twice, once as 800|2 and once
  // under its own URI. For the media role the counts of all proxies, TCP and UDP, add up here.
  std::map<std::pair<int, uint32_t>, uint32_t> received;  // guarded by mutex
  // Indexed by the role's number. Refused connections are not counted.
  uint32_t accepted[kWhereCount] = {0, 0, 0};             // guarded by mutex
  // Per media proxy, by name.
  std::map<std::pair<std::string, uint32_t>, uint32_t> mediaReceived;  // guarded by mutex
  std::map<std::string, uint32_t> mediaAccepted;                       // guarded by mutex
  std::map<uint32_t, uint32_t> ispProbes;  // by ISP id; guarded by mutex
  std::deque<std::string> lines;           // guarded by mutex
  std::deque<AudioReport> audioReports;    // guarded by mutex
  std::deque<StatRequest> statRequests;    // guarded by mutex
};

class Conn;

// One media proxy: a TCP acceptor and a UDP socket on an address of its own. Network thread.
struct MediaServer {
  MediaProxyDesc desc;
  size_t index = 0;
  uint32_t ip = 0;  // network byte order
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<udp::socket> udpSocket;
  // The peer and the buffer are filled anew by each receive, so only one may be pending at a time:
  // receiveUdp asks for the next datagram after it has dealt with this one.
  udp::endpoint udpPeer;
  std::vector<char> udpBuffer = std::vector<char>(kUdpBufferBytes);
  // Errors in a row: a success sets the count back to 0, so scattered failures never stop the
  // server.
  uint32_t acceptErrors = 0;
  uint32_t udpErrors = 0;
  bool live = true;  // false once killed
  uint16_t tcpPort = 0;
  uint16_t udpPort = 0;

  std::string who(bool udp) const {
    return "media proxy " + desc.name + (udp ? " (udp)" : " (tcp)");
  }
};

// One ISP test address: a UDP socket on an address of its own that answers 14-byte probes.
// Network thread.
struct IspServer {
  IspResponderDesc desc;
  uint32_t ip = 0;  // network byte order
  std::unique_ptr<udp::socket> socket;
  udp::endpoint peer;
  std::vector<char> buffer = std::vector<char>(kUdpBufferBytes);
  uint32_t errors = 0;

  std::string who() const { return "isp responder " + std::to_string(desc.id); }
};

// The state and handlers of one channel's servers. Its handlers capture `this` and references to
// its members, so an Impl must not move once it is open and must outlive the network thread's run.
struct Simulator::Impl {
  // The servers of one channel; those of several channels share one io_context (one network
  // thread) and one set of records.
  Impl(SimConfig c, std::shared_ptr<asio::io_context> context, std::shared_ptr<Records> shared)
      : ioOwner(std::move(context)),
        io(*ioOwner),
        recordsOwner(std::move(shared)),
        records(*recordsOwner),
        config(std::move(c)),
        queues(config.channel),
        admin(config.channel) {}

  // The owners stand before the references into them and before every socket and timer: members
  // are built in this order and destroyed in the reverse one, so the sockets and timers go while
  // the context still exists.
  std::shared_ptr<asio::io_context> ioOwner;
  asio::io_context& io;
  std::shared_ptr<Records> recordsOwner;
  Records& records;
  // Declared before the queues, which keep a reference to its channel. The channel in it is live
  // state, not just a setting: property changes, streams and added sub-channels are written back
  // into it.
  SimConfig config;
  MicQueues queues;
  AdminRules admin;
  std::unique_ptr<tcp::acceptor> acceptors[3];  // login, signal 0, signal 1
  std::vector<std::unique_ptr<MediaServer>> media;
  std::vector<std::unique_ptr<IspServer>> isps;
  std::unique_ptr<asio::steady_timer> lifetime;
  // The turn timer of each sub-channel's microphone queue (after io, which must outlive them).
  std::map<uint32_t, std::unique_ptr<asio::steady_timer>> turnTimers;
  // The channel's talker: its timer, the seq of its next packet and the packet's index.
  std::unique_ptr<asio::steady_timer> talkTimer;
  // Raised by two before each packet, so the first goes out as 2, while talkIndex rises by one.
  uint32_t talkSeq = 0;
  uint32_t talkIndex = 0;
  // Runs io; only the first channel's servers have it.
  std::thread thread;
  // Set by start before the network thread exists and cleared as the last act of a shutdown.
  // Atomic because running() reads it from other threads.
  std::atomic<bool> live{false};
  // Written only while opening, before the network thread starts, which is why ports() reads it
  // without a lock. A media proxy killed later stays in it; liveMedia gives the current list.
  SimPorts ports;
  // The servers of the other channels by sid, whose signal proxies the login server's lbs
  // answers name; set before the network thread starts.
  std::map<uint32_t, const Impl*> otherChannels;

  // ---- Network-thread state ----
  std::vector<std::weak_ptr<Conn>> conns;
  uint32_t connCount = 0;
  // Closing a socket does not recall a completion already queued, so the handlers test this before
  // they start another operation.
  bool stopped = false;
  // One sequence for the wrapped packets of all users of the channel. One user therefore sees
  // rising numbers with gaps, where packets went to others alone.
  uint32_t nextSeq = 0;
  // A request is recognised by its user, the client's counter and its full bytes, and keeps the
  // sequence number it was given first.
  struct Remembered {
    uint32_t uid;
    uint32_t counter;
    std::string inner;
    uint32_t seq;
  };
  std::deque<Remembered> remembered;
  Roster present;
  // A uid stays here once its pushes have begun, so they go out once per user. It is also the list
  // of users who hear about later stream changes.
  std::set<uint32_t> pushedFor;
  // Users whose pushes wait for the channel's push-after time, and the timers that hold them.
  std::set<uint32_t> pushWaiting;
  // A list, because a waiting timer must keep its place while more are added. The grace timers of
  // kicked users live here too; a shutdown cancels them all.
  std::list<asio::steady_timer> pushTimers;
  // Channel informations answered per uid since its last leave: a second one is a reconnect.
  std::map<uint32_t, uint32_t> infoServed;
  // Property pushes go to everybody at once, so the first user's pushes send them for the whole
  // channel.
  bool propsPushed = false;
  // Users put out of the channel, until when their signal logins are refused.
  std::map<uint32_t, std::chrono::steady_clock::time_point> bans;
  // This and the next flag make their faults one-shot: one login is redirected and one channel
  // search gets the faulty answer, then the servers behave normally.
  bool redirected = false;
  bool findFaultUsed = false;
  uint32_t acceptErrors[3] = {0, 0, 0};
  // Its options are taken from the config while this object is built, which needs the config to be
  // declared earlier. Voice faults are therefore settled at the start, while listener losses are
  // set through a call.
  VoiceRelay relay{relayOptions(config), [this](const std::string& line) { note(line); }};
  StatsReceiver stats{io, [this](const StatRequest& r) { onStatRequest(r); },
                      [this](const std::string& line) { note(line); }};

  static VoiceRelay::Options relayOptions(const SimConfig& c) {
    VoiceRelay::Options o;
    o.echo = c.voiceEcho;
    o.dropSeqs.insert(c.faults.dropVoiceSeqs.begin(), c.faults.dropVoiceSeqs.end());
    o.dropEvery = c.faults.dropVoiceEvery;
    o.resendViaSpeaker = c.resendViaSpeaker;
    o.ackLimit = c.voiceAckLimit;
    return o;
  }

  // Keeps the latest lines for lines(), wakes waitFor and then passes the line to the log. The
  // lock ends before both of these, so neither a woken thread nor the log callback is blocked by
  // it.
  void note(const std::string& line) {
    {
      std::lock_guard<std::mutex> lock(records.mutex);
      records.lines.push_back(line);
      if (records.lines.size() > kMaxLines)
        records.lines.pop_front();
    }
    records.changed.notify_all();
    if (config.log)
      config.log(line);
  }
  // Called before the request is handled. A test that waits for this count knows the request has
  // arrived, not that its answer has gone out.
  void count(Where where, uint32_t uri) {
    {
      std::lock_guard<std::mutex> lock(records.mutex);
      ++records.received[{static_cast<int>(where), uri}];
    }
    records.changed.notify_all();
  }
  void onStatRequest(const StatRequest& request) {
    {
      std::lock_guard<std::mutex> lock(records.mutex);
      records.statRequests.push_back(request);
      if (records.statRequests.size() > kMaxStatRequests)
        records.statRequests.pop_front();
    }
    note("statistics receiver: " + request.path + "?" + request.query);
  }
  // Counts the packet for the media role as a whole and for this proxy by name, under one lock so
  // that a reader never sees one without the other.
  void countMedia(const MediaServer& m, uint32_t uri) {
    {
      std::lock_guard<std::mutex> lock(records.mutex);
      ++records.received[{static_cast<int>(Where::kMedia), uri}];
      ++records.mediaReceived[{m.desc.name, uri}];
    }
    records.changed.notify_all();
  }

  bool open(std::string& error);
  bool openMedia(std::string& error);
  bool openIsps(std::string& error);
  // One packet of the talker through every live media proxy, then the next one scheduled.
  void talk();
  void receiveProbe(IspServer& server);
  void accept(int index);
  void acceptMedia(MediaServer& m);
  // A new connection at a server role; false when it was refused (too many).
  bool admit(tcp::socket& socket, Where where, const std::string& who,
             const std::string& mediaName = std::string());
  void receiveUdp(MediaServer& m);
  void shutdownAll();
  // The live media proxies, in order.
  std::vector<MediaPorts> liveMedia() const;

  // Runtime commands, on the network thread: the reply, or the reason in `error`.
  bool runCommand(const std::vector<std::string>& words, std::string& reply);
  bool commandMedia(const std::vector<std::string>& words, std::string& reply);
  bool commandStyle(const std::vector<std::string>& words, std::string& reply);
  bool commandIsp(const std::vector<std::string>& words, std::string& reply);
  bool commandDouble(const std::vector<std::string>& words, std::string& reply);
  bool commandVideoConfig(const std::vector<std::string>& words, std::string& reply);
  bool commandSignal(const std::vector<std::string>& words, std::string& reply);
  // The open signal connections of a user and its media logins.
  uint32_t connectionsOf(uint32_t uid) const;
  void killMedia(MediaServer& m);
  // Sends a whole packet, wrapped with the next sequence number, on every logged-in signal
  // link; the number of links.
  size_t sendWrappedToAll(const std::string& packet);

  void onPacket(const std::shared_ptr<Conn>& conn, const std::string& packet);
  void onLoginRequest(const std::shared_ptr<Conn>& conn, uint32_t uri, const sox::Unpack& body);
  void onSignalRequest(const std::shared_ptr<Conn>& conn, uint32_t uri, const sox::Unpack& body);
  void onWrapped(const std::shared_ptr<Conn>& conn, uint32_t counter, const std::string& inner);
  // A packet of a media proxy, from TCP and UDP alike: answered through `send`, and logins,
  // leaves and voice handed to the relay.
  void onMediaPacket(MediaServer& m, const VoiceRelay::LinkKey& link,
                     const VoiceRelay::SendFn& send, uint32_t uri, const sox::Unpack& body);
  // Answers of a media proxy; empty when it has none. An accepted login fills `accepted`.
  std::string mediaAnswer(MediaServer& m, uint32_t uri, const sox::Unpack& body, bool udp,
                          PLoginMediaProxy* accepted);
  static VoiceRelay::LinkKey tcpLink(const Conn* conn);
  // A peer round-trip probe to every media client of its sender's sub-channel, the sender
  // included. Throws sox::UnpackError for a body that cannot be read.
  void relayProbe(MediaServer& m, const VoiceRelay::LinkKey& link, uint32_t uri,
                  const sox::Unpack& body);

  // Sends the pushes now, or once the channel's push-after time has passed.
  void startPushes(uint32_t uid);
  void sendPushes(uint32_t uid);
  // The sequence of the app servers' messages, rising over every app and link.
  uint32_t appSeq = 0;
  // The video signalling of a wrapped request; false when the URI is none of it.
  bool onVideoRequest(const std::shared_ptr<Conn>& conn, uint32_t counter, uint32_t uri,
                      const std::string& inner);
  // A user announced (10031|2) or removed (10038|2) streams: every user hears the new list.
  void onStreamChange(const std::shared_ptr<Conn>& conn, uint32_t uri, const sox::Unpack& body);
  // The current streams (10031|2), wrapped, to one user's links, or to every user whose pushes
  // have started.
  void sendStreams(uint32_t uid);
  void broadcastStreams();
  // Sends a wrapped push, in order, to every logged-in signal link of uid.
  void pushTo(uint32_t uid, const std::string& packet);
  void hideChangesAndDrop(const HiddenChanges& changes);
  uint32_t seqFor(uint32_t uid, uint32_t counter, const std::string& inner);
  // Whether the request is the copy of one already answered (sent on another signal link).
  bool isCopy(uint32_t uid, uint32_t counter, const std::string& inner) const;
  // Stores a property change and sends it, wrapped in order, to every logged-in signal link.
  void broadcastPropertyChange(const PUpdateChanelInfo& change);
  Member joiningMember(const PLoginSignalProxy2& login) const;
  void removePresent(uint32_t uid);

  // Text and message relays. Each goes out once per request, never to its sender, and writes
  // one line.
  // The member record of a user who joined, or the removal of one who left, to the others.
  void pushMemberChange(const Member& m, bool joined);
  // The present users of a sub-channel.
  std::vector<uint32_t> usersIn(uint32_t subSid) const;
  // Sends the packet to every signal link of each recipient but `from`, wrapped with one new
  // sequence number or as a plain copy; the number of users reached.
  size_t sendToUsers(std::vector<uint32_t> uids, uint32_t from, const std::string& packet,
                     bool wrapped);
  // Chat that a media proxy received on its TCP link from the user of its media login.
  void onMediaText(const std::shared_ptr<Conn>& conn, uint32_t uri, const sox::Unpack& body);
  // Plain requests of a logged-in client that go to other users; false for other URIs.
  bool relaySignal(const std::shared_ptr<Conn>& conn, uint32_t uri, const sox::Unpack& body);
  // Wrapped requests that go to other users or get an answer of their own; false for others.
  bool relayWrapped(const std::shared_ptr<Conn>& conn, uint32_t counter, const std::string& inner);
  // The sub-channel a present user sits in (the entry channel for one not present).
  uint32_t subOf(uint32_t uid) const;
  // An administrative request of a logged-in user (body without header), and what it caused.
  void onAdminRequest(const std::shared_ptr<Conn>& conn, uint32_t uri, const std::string& body);
  void applyAdmin(const AdminEffects& effects);
  // Whether uid's login is refused now; the seconds left of its ban in `left`.
  bool isBanned(uint32_t uid, uint32_t& left) const;
  // Sends the queue state of sub to every signal link of uid, the first with `seq` (0: a new
  // sequence number).
  void sendQueueState(uint32_t uid, uint32_t sub, uint32_t seq);
  // The members' decoration and the service side: a member's own icon value (the PUserGaming2
  // of its 150|2), service messages (31|88) and guild requests, by URI and body; false for
  // other URIs.
  bool onDecorRequest(const std::shared_ptr<Conn>& conn, uint32_t uri, const std::string& bytes);
  // The channel file's VIP and mobile pushes to one user.
  void sendDecorPushes(uint32_t uid);
  // A decoration push, inside 112|88 when the simulator is told to wrap them.
  std::string decorFrame(const std::string& framed) const {
    return config.dlWrap ? dlWrapped(framed) : framed;
  }
  // Delivers what the microphone queues caused, wrapped in order, and runs their turn timers.
  void applyQueue(const QueueEffects& effects);
  void onTurnTimer(uint32_t sub, const asio::error_code& ec);
};

// One accepted TCP connection: reads whole packets by the header's length field and writes
// queued packets in order. Runs on the network thread only.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // The index is 0 or 1 for a signal proxy and the position in Impl::media for a media proxy. The
  // login server's connections get -1 and look nothing up by it.
  Conn(Simulator::Impl& sim, tcp::socket socket, Where where, int index)
      : sim_(sim), socket_(std::move(socket)), where_(where), index_(index) {}

  Where where() const { return where_; }
  int index() const { return index_; }
  // The server's name in lines: its role, or the media proxy's own name.
  std::string who() const {
    return where_ == Where::kMedia
               ? "media proxy " + sim_.media[static_cast<size_t>(index_)]->desc.name
               : std::string(whereName(where_));
  }

  // With a drop count of 0 the connection closes before anything is read. Other counts take effect
  // as the answers are written.
  void start() {
    const auto& drop = sim_.config.faults.at(where_).dropAfter;
    if (drop && *drop == 0) {
      sim_.note(who() + ": dropping the connection at once");
      close();
      return;
    }
    readHeader();
  }

  // Appends to the queue and starts writing only if no write is running, because two writes at
  // once on one stream would mix their bytes. After a close, packets are silently discarded.
  void send(std::string bytes) {
    if (closing_)
      return;
    const auto& drop = sim_.config.faults.at(where_).dropAfter;
    // Counts queued packets, not written ones: with drop=2 a third packet is thrown away here,
    // although the first two may still be on their way and the connection closes only once the
    // second is out.
    if (drop && queued_ >= *drop)
      return;
    ++queued_;
    out_.push_back(std::move(bytes));
    if (!writing_)
      writeNext();
  }

  // May be called repeatedly; only the first call acts. A pending read then ends with
  // operation_aborted, and closedByPeer takes a user still marked as logged in out of the channel.
  void close() {
    if (closing_)
      return;
    closing_ = true;
    // The relay holds a send function for a logged-in media link, so it has to drop the link
    // before the socket goes.
    if (where_ == Where::kMedia)
      sim_.relay.forget(Simulator::Impl::tcpLink(this));
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  bool open() const { return !closing_; }

  // Login state of a signal connection.
  bool loggedIn = false;
  // On a media connection this is set by an accepted media login and stays 0 until then, which
  // onMediaText uses to refuse chat from unknown users.
  uint32_t uid = 0;

 private:
  void readHeader() {
    // The pending operation owns the connection. The simulator's list holds only weak references,
    // so a connection with no read or write pending goes away by itself.
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(header_, kHeaderBytes),
                     [self](const asio::error_code& ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(const asio::error_code& ec) {
    if (ec) {
      closedByPeer(ec);
      return;
    }
    const uint32_t length = sox::loadLe32(header_);
    // Tested before the body's memory is reserved, since the length comes from the peer. After a
    // wrong length the start of the next packet is unknown, so the connection cannot go on.
    if (length < kHeaderBytes || length > kMaxPacketBytes) {
      sim_.note(who() + ": refused a packet of length " + std::to_string(length) + ", closing");
      close();
      return;
    }
    packet_.assign(header_, kHeaderBytes);
    packet_.resize(length);
    // A packet may consist of its header alone; there is no body to wait for.
    if (length == kHeaderBytes) {
      onWhole();
      return;
    }
    auto self = shared_from_this();
    asio::async_read(socket_, asio::buffer(packet_.data() + kHeaderBytes, length - kHeaderBytes),
                     [self](const asio::error_code& ec2, size_t) {
                       if (ec2) {
                         self->closedByPeer(ec2);
                         return;
                       }
                       self->onWhole();
                     });
  }

  void onWhole() {
    // The packet is taken out of the member first, and the next read starts only after the handler
    // returns. So the requests of one connection are handled one at a time, in the order they
    // came.
    const std::string packet = std::move(packet_);
    sim_.onPacket(shared_from_this(), packet);
    // The handler may have closed this very connection.
    if (!closing_)
      readHeader();
  }

  void closedByPeer(const asio::error_code& ec) {
    // An aborted read means this side closed the socket, so the line about the client would be
    // untrue.
    if (!closing_ && ec != asio::error::operation_aborted)
      sim_.note(who() + ": connection closed by the client");
    if (loggedIn) {
      // Cleared before removePresent, which looks for any link on which the user is still logged
      // in and would otherwise find this one.
      loggedIn = false;
      sim_.removePresent(uid);
    }
    close();
  }

  void writeNext() {
    // The end of the write chain: the next send starts it again.
    if (out_.empty() || closing_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    // The buffer points into the queue's first element, which must stay there until the write
    // completes. Appending to a deque leaves it in place, and onWritten removes it afterwards.
    asio::async_write(socket_, asio::buffer(out_.front()),
                      [self](const asio::error_code& ec, size_t) { self->onWritten(ec); });
  }

  void onWritten(const asio::error_code& ec) {
    writing_ = false;
    if (ec) {
      // The rest of the queue is not tried. The close also aborts the pending read, which does the
      // clean-up for a logged-in user.
      close();
      return;
    }
    out_.pop_front();
    ++sent_;
    const auto& drop = sim_.config.faults.at(where_).dropAfter;
    // Tested after a finished write, so the client gets exactly the allowed number of packets,
    // whole, before the connection ends.
    if (drop && sent_ >= *drop) {
      sim_.note(who() + ": dropping the connection after " + std::to_string(sent_) + " packets");
      close();
      return;
    }
    writeNext();
  }

  Simulator::Impl& sim_;
  tcp::socket socket_;
  Where where_;
  int index_;
  char header_[kHeaderBytes] = {};
  std::string packet_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closing_ = false;
  uint32_t queued_ = 0;
  uint32_t sent_ = 0;
};

// ---- Opening and closing ----

bool Simulator::Impl::open(std::string& error) {
  // Runs before the network thread exists, so the accepts, receives and timers started here only
  // begin to complete once start runs the context. Port 0 lets the system choose free ports, which
  // are read back below.
  const auto loopback = asio::ip::address_v4::loopback();
  try {
    for (auto& a : acceptors) {
      a = std::make_unique<tcp::acceptor>(io);
      tcp::endpoint ep(loopback, 0);
      a->open(ep.protocol());
      a->bind(ep);
      a->listen();
    }
  } catch (const asio::system_error& e) {
    error = std::string("cannot open the simulator's sockets: ") + e.what();
    return false;
  }
  // Every socket is bound before anything is started, so a failure here leaves no operation
  // running. The first part that fails has put its reason in `error`.
  if (!openMedia(error) || !openIsps(error) || !stats.open(error))
    return false;
  ports.stats = stats.port();
  ports.login = acceptors[0]->local_endpoint().port();
  ports.signal[0] = acceptors[1]->local_endpoint().port();
  ports.signal[1] = acceptors[2]->local_endpoint().port();
  // The configured members are present from the start without any connection. Pushes addressed to
  // them find no link and are skipped.
  present = Roster(config.channel.members);
  for (int i = 0; i < 3; ++i)
    accept(i);
  for (auto& m : media) {
    acceptMedia(*m);
    receiveUdp(*m);
  }
  for (auto& server : isps)
    receiveProbe(*server);
  stats.start();
  if (config.channel.talker) {
    talkTimer = std::make_unique<asio::steady_timer>(io);
    // talk counts its next time from the timer's expiry, so the expiry has to be set before the
    // first call.
    talkTimer->expires_at(std::chrono::steady_clock::now());
    talk();
  }
  lifetime = std::make_unique<asio::steady_timer>(io);
  // Each channel's servers have a lifetime timer of their own, all with the same length.
  lifetime->expires_after(std::chrono::milliseconds(config.lifetimeMs));
  lifetime->async_wait([this](const asio::error_code& ec) {
    if (ec)
      return;
    note("simulator: lifetime over, stopping");
    shutdownAll();
  });
  return true;
}

// Each media proxy on 127.0.0.(10+k): the module's proxy selection tells proxies apart by
// address alone. Nothing outside 127.0.0.0/8 is bound.
bool Simulator::Impl::openMedia(std::string& error) {
  if (config.media.size() > kMaxMediaProxies) {
    error = "at most " + std::to_string(kMaxMediaProxies) + " media proxies";
    return false;
  }
  std::set<std::string> names;
  for (size_t k = 0; k < config.media.size(); ++k) {
    auto m = std::make_unique<MediaServer>();
    m->desc = config.media[k];
    m->index = k;
    m->ip = mediaProxyIp(k);
    // The name is how commands and counters find a proxy, so it has to be unique.
    if (!names.insert(m->desc.name).second) {
      error = "media proxy " + m->desc.name + " named twice";
      return false;
    }
    const auto address = asio::ip::make_address_v4(mediaProxyAddress(k));
    try {
      m->acceptor = std::make_unique<tcp::acceptor>(io);
      // TCP and UDP get ports of their own, chosen separately; clients learn both from the proxy
      // list.
      tcp::endpoint ep(address, 0);
      m->acceptor->open(ep.protocol());
      m->acceptor->bind(ep);
      m->acceptor->listen();
      m->udpSocket = std::make_unique<udp::socket>(io, udp::endpoint(address, 0));
    } catch (const asio::system_error& e) {
      error = "cannot open media proxy " + m->desc.name + " on " + mediaProxyAddress(k) + ": " +
              e.what();
      return false;
    }
    m->tcpPort = m->acceptor->local_endpoint().port();
    m->udpPort = m->udpSocket->local_endpoint().port();
    // Kept in the order of `media`, since the start line derives each proxy's address from the
    // position in this list.
    ports.media.push_back({m->desc.name, m->ip, m->tcpPort, m->udpPort, m->desc.isp});
    media.push_back(std::move(m));
  }
  return true;
}

// Each responder on 127.0.0.(20+k), all on one port: the first takes a free one and the others
// must get the same, else every socket is opened again on a new one.
bool Simulator::Impl::openIsps(std::string& error) {
  if (config.isps.size() > kMaxIspResponders) {
    error = "at most " + std::to_string(kMaxIspResponders) + " ISP responders";
    return false;
  }
  std::set<uint32_t> ids;
  for (const IspResponderDesc& desc : config.isps) {
    // Probes are counted and commands addressed by the ISP id, so two responders cannot share one.
    if (!ids.insert(desc.id).second) {
      error = "ISP " + std::to_string(desc.id) + " named twice";
      return false;
    }
  }
  for (int attempt = 0; attempt < kIspPortTries && !config.isps.empty(); ++attempt) {
    // Closes the sockets of the failed attempt before new ones are opened.
    isps.clear();
    // Port 0 for the first responder asks for any free port. Reading it back after the bind makes
    // the others ask for the same: if the first gets 50000, the second must get 50000 on its own
    // address.
    uint16_t port = 0;
    bool allBound = true;
    for (size_t k = 0; k < config.isps.size() && allBound; ++k) {
      auto server = std::make_unique<IspServer>();
      server->desc = config.isps[k];
      server->ip = ispResponderIp(k);
      try {
        server->socket = std::make_unique<udp::socket>(
            io, udp::endpoint(asio::ip::make_address_v4(ispResponderAddress(k)), port));
      } catch (const asio::system_error& e) {
        // The first responder asked for any port, so its failure concerns the address itself and
        // another attempt would not help. A later one may just have met a taken port.
        if (port == 0) {
          error = "cannot open ISP responder " + std::to_string(server->desc.id) + " on " +
                  ispResponderAddress(k) + ": " + e.what();
          return false;
        }
        allBound = false;
        break;
      }
      port = server->socket->local_endpoint().port();
      isps.push_back(std::move(server));
    }
    if (allBound) {
      ports.isp = port;
      for (const auto& server : isps)
        ports.isps.push_back({server->desc.id, server->ip});
      return true;
    }
  }
  // No responders is a valid setting: the loop above did not run and the port stays unset.
  if (config.isps.empty())
    return true;
  error = "no UDP port free on every ISP responder's address";
  return false;
}

// A probe of exactly 14 bytes is answered with 18: the header, the send time minus the delay
// and the ISP id. Anything else is read and dropped.
void Simulator::Impl::receiveProbe(IspServer& server) {
  // The handler starts the next receive itself, so one datagram is handled at a time and the
  // buffer and peer stay unchanged meanwhile.
  server.socket->async_receive_from(
      asio::buffer(server.buffer), server.peer,
      [this, &server](const asio::error_code& ec, size_t n) {
        if (stopped || ec == asio::error::operation_aborted)
          return;
        // Returning without a new receive is what ends the service. Before the limit is reached an
        // error falls through to the next receive.
        if (ec && ++server.errors >= kMaxErrorsInARow) {
          note(server.who() + ": receiving fails (" + ec.message() + "), closing");
          return;
        }
        if (!ec)
          server.errors = 0;
        if (!ec && n == kIspProbeBytes) {
          {
            std::lock_guard<std::mutex> lock(records.mutex);
            ++records.ispProbes[server.desc.id];
          }
          records.changed.notify_all();
          // The probe has been counted already, so a test can see that a silent responder was
          // asked.
          if (!server.desc.silent) {
            const uint32_t sendTime = sox::loadLe32(server.buffer.data() + kHeaderBytes);
            std::string answer(kIspAnswerBytes, '\0');
            sox::storeLe32(answer.data(), static_cast<uint32_t>(kIspAnswerBytes));
            sox::storeLe32(answer.data() + 4, PIspTest::uri);
            sox::storeLe16(answer.data() + 8, 200);
            // A client that subtracts this time from its clock sees the delay added: sent at 1000
            // with a delay of 40 it gets 960 back, and at 1005 it measures 45. Unsigned arithmetic
            // keeps this right when the subtraction passes zero.
            sox::storeLe32(answer.data() + kHeaderBytes, sendTime - server.desc.delayMs);
            sox::storeLe32(answer.data() + kHeaderBytes + 4, server.desc.id);
            asio::error_code ignored;
            server.socket->send_to(asio::buffer(answer), server.peer, 0, ignored);
          }
        }
        receiveProbe(server);
      });
}

// Packet i goes out on proxy k unless the proxy's loss drops it; every proxy sends the same seq,
// so a client that hears two proxies gets each packet twice.
void Simulator::Impl::talk() {
  const TalkerConfig& talker = *config.channel.talker;
  // Runs on the network thread each time the timer fires and sends one packet. The sequence number
  // and the time stamp both move by two, even when every proxy drops the packet, so a listener
  // sees the loss as a gap.
  talkSeq += 2;
  PChatQualityVoiceRes voice;
  voice.seq = talkSeq;
  voice.timestamp = talkSeq;
  voice.uid = talker.uid;
  // The talker speaks in the entry sub-channel, or in the top channel when none is set.
  voice.subSid = config.channel.entrySubSid != 0 ? config.channel.entrySubSid : config.channel.sid;
  VoiceChat record;
  record.codec = kTalkerCodec;
  const std::string frame =
      sessionhost::makeTestFrame(talker.uid, talkIndex, sessionhost::testFrameSize(kTalkerCodec));
  char header[8];
  size_t headerSize = 0;
  // The codec header is written for this frame's size and goes directly before it, so the two have
  // to be appended in this order.
  writeCodecHeader(header, headerSize, frame.size(), kTalkerCodec);
  record.frames.append(header, headerSize);
  record.frames += frame;
  voice.payload = bodyOf(record);
  const std::string packet = framePacket(PChatQualityVoiceRes::uri, voice);
  for (auto& m : media) {
    // A lost packet is simply not handed to the relay for that proxy. talkIndex, not the sequence
    // number, decides the loss, because it counts packets one by one.
    if (m->live && !dropsPacket(talkIndex, m->desc.lossPercent))
      relay.talk(static_cast<int>(m->index), talker.uid, packet);
  }
  ++talkIndex;
  // On a fixed schedule, as a speaker's audio clock is: a listener plays its packets at that
  // pace, so timer latency must not add up. After a stall it catches up, at most a second's worth.
  const auto now = std::chrono::steady_clock::now();
  // At 50 packets a second the step is 20000 microseconds. A timer that fires 300 ms late sets
  // times already past, so about 15 packets follow without a pause until the schedule meets the
  // clock again.
  auto next = talkTimer->expiry() + std::chrono::microseconds(1000000 / talker.pps);
  if (now - next > std::chrono::milliseconds(kTalkerMaxLagMs))
    next = now;
  talkTimer->expires_at(next);
  talkTimer->async_wait([this](const asio::error_code& ec) {
    if (!ec && !stopped)
      talk();
  });
}

// Unlike the ports recorded at the start, this leaves out the proxies a command has killed. The
// lists sent to clients are built from it.
std::vector<MediaPorts> Simulator::Impl::liveMedia() const {
  std::vector<MediaPorts> out;
  for (const auto& m : media) {
    if (m->live)
      out.push_back({m->desc.name, m->ip, m->tcpPort, m->udpPort, m->desc.isp});
  }
  return out;
}

bool Simulator::Impl::admit(tcp::socket& socket, Where where, const std::string& who,
                            const std::string& mediaName) {
  // The count only rises, so a closed connection does not make room for a new one. Each channel's
  // servers count for themselves.
  if (connCount >= kMaxConnections) {
    note(who + ": too many connections, closing a new one");
    // The refused socket is closed here, before a Conn is made for it, and the caller goes on
    // accepting.
    asio::error_code ignored;
    socket.close(ignored);
    return false;
  }
  ++connCount;
  {
    std::lock_guard<std::mutex> lock(records.mutex);
    ++records.accepted[static_cast<int>(where)];
    if (!mediaName.empty())
      ++records.mediaAccepted[mediaName];
  }
  note(who + ": connection accepted");
  return true;
}

void Simulator::Impl::acceptMedia(MediaServer& m) {
  m.acceptor->async_accept([this, &m](const asio::error_code& ec, tcp::socket socket) {
    // Tested before the error, because both a shutdown and a kill close the acceptor and must end
    // the chain silently.
    if (stopped || !m.live)
      return;
    if (ec) {
      if (ec == asio::error::operation_aborted)
        return;
      if (++m.acceptErrors >= kMaxErrorsInARow) {
        note(m.who(false) + ": accepting fails (" + ec.message() + "), no more connections");
        return;
      }
      // An accept may fail for a passing reason, so the chain goes on until the limit of errors in
      // a row.
      acceptMedia(m);
      return;
    }
    m.acceptErrors = 0;
    if (admit(socket, Where::kMedia, "media proxy " + m.desc.name, m.desc.name)) {
      auto conn = std::make_shared<Conn>(*this, std::move(socket), Where::kMedia,
                                         static_cast<int>(m.index));
      // The list holds weak references, and the dead ones are swept out when a new connection
      // comes in. Loops over it therefore have to test each lock().
      std::erase_if(conns, [](const std::weak_ptr<Conn>& w) { return w.expired(); });
      conns.push_back(conn);
      conn->start();
    }
    acceptMedia(m);
  });
}

void Simulator::Impl::accept(int index) {
  // Index 0 is the login server and 1 and 2 are the two signal proxies. The Conn made below gets
  // the index less one, so that a signal connection carries its proxy's number.
  acceptors[index]->async_accept([this, index](const asio::error_code& ec, tcp::socket socket) {
    if (stopped)
      return;
    if (ec) {
      if (ec == asio::error::operation_aborted)
        return;
      if (++acceptErrors[index] >= kMaxErrorsInARow) {
        note("simulator: accepting fails (" + ec.message() + "), no more connections here");
        return;
      }
      accept(index);
      return;
    }
    acceptErrors[index] = 0;
    const Where where = index == 0 ? Where::kLogin : Where::kSignal;
    if (admit(socket, where,
              std::string(whereName(where)) +
                  (index == 1 || index == 2 ? " " + std::to_string(index - 1) : std::string()))) {
      auto conn = std::make_shared<Conn>(*this, std::move(socket), where, index - 1);
      std::erase_if(conns, [](const std::weak_ptr<Conn>& w) { return w.expired(); });
      conns.push_back(conn);
      conn->start();
    }
    accept(index);
  });
}

void Simulator::Impl::receiveUdp(MediaServer& m) {
  m.udpSocket->async_receive_from(
      asio::buffer(m.udpBuffer), m.udpPeer, [this, &m](const asio::error_code& ec, size_t n) {
        // A killed proxy ends here, even if a datagram was already waiting when its socket closed.
        if (stopped || !m.live || ec == asio::error::operation_aborted)
          return;
        if (ec && ++m.udpErrors >= kMaxErrorsInARow) {
          note(m.who(true) + ": receiving fails (" + ec.message() + "), closing");
          return;
        }
        if (!ec)
          m.udpErrors = 0;
        // The packet's own length may be smaller than the datagram, in which case the rest is
        // ignored. A length beyond the received bytes or below the header is dropped, so the body
        // size computed next cannot go below zero.
        if (!ec && n >= kHeaderBytes && sox::loadLe32(m.udpBuffer.data()) <= n &&
            sox::loadLe32(m.udpBuffer.data()) >= kHeaderBytes) {
          const uint32_t length = sox::loadLe32(m.udpBuffer.data());
          const uint32_t uri = sox::loadLe32(m.udpBuffer.data() + 4);
          // Counted before the silence faults are considered, so tests can see requests that get
          // no answer.
          countMedia(m, uri);
          const RoleFaults& f = config.faults.at(Where::kMedia);
          if (!f.silent && !config.faults.silentUdp) {
            sox::Unpack body(m.udpBuffer.data() + kHeaderBytes, length - kHeaderBytes);
            // A copy, because the next receive overwrites the member while the send function below
            // may be kept by the relay and used much later.
            const udp::endpoint peer = m.udpPeer;
            // UDP has no connection, so a client is recognised by the proxy, the transport and its
            // address and port. The same client on TCP is a different link.
            const VoiceRelay::LinkKey link{
                static_cast<int>(m.index), true,
                peer.address().to_string() + ":" + std::to_string(peer.port())};
            MediaServer* server = &m;
            try {
              onMediaPacket(
                  m, link,
                  [server, peer](const std::string& packet) {
                    asio::error_code ignored;
                    // The function may be called after the proxy was killed and its socket closed.
                    if (server->live)
                      server->udpSocket->send_to(asio::buffer(packet), peer, 0, ignored);
                  },
                  uri, body);
            } catch (const sox::UnpackError& e) {
              // A body that cannot be read is noted and the receiving goes on; one bad datagram
              // does not stop the proxy.
              note(m.who(true) + ": cannot read " + uriText(uri) + ": " + e.what());
            }
          }
        }
        receiveUdp(m);
      });
}

void Simulator::Impl::shutdownAll() {
  // Both the lifetime timer and stop end here, and the second call must do nothing.
  if (stopped)
    return;
  // Set first, so completions already queued return without starting new operations. Once the
  // sockets and timers are closed the context runs out of work, and that is what lets the network
  // thread end.
  stopped = true;
  asio::error_code ignored;
  for (auto& a : acceptors) {
    if (a)
      a->close(ignored);
  }
  for (auto& m : media) {
    if (m->acceptor)
      m->acceptor->close(ignored);
    if (m->udpSocket)
      m->udpSocket->close(ignored);
  }
  for (auto& server : isps) {
    if (server->socket)
      server->socket->close(ignored);
  }
  stats.close();
  if (lifetime)
    lifetime->cancel();
  for (auto& [sub, timer] : turnTimers)
    timer->cancel();
  if (talkTimer)
    talkTimer->cancel();
  for (asio::steady_timer& t : pushTimers)
    t.cancel();
  for (auto& w : conns) {
    if (auto c = w.lock())
      c->close();
  }
  // The reads aborted by these closes complete later and may still report users as gone; with the
  // list empty those messages reach nobody.
  conns.clear();
  // Only now does the simulator stop counting as running: a caller that sees it stopped finds
  // every port closed.
  live = false;
  records.changed.notify_all();
}

// ---- Packets ----

void Simulator::Impl::onPacket(const std::shared_ptr<Conn>& conn, const std::string& packet) {
  // Conn has made sure that the header is complete, so the URI and the result code can be read
  // without a test.
  const uint32_t uri = packetUri(packet);
  const uint16_t resCode = sox::loadLe16(packet.data() + 8);
  if (conn->where() == Where::kMedia)
    countMedia(*media[static_cast<size_t>(conn->index())], uri);
  else
    count(conn->where(), uri);
  // The request has been counted by now. A silent server takes requests and keeps the connection
  // open but does nothing with them.
  if (config.faults.at(conn->where()).silent)
    return;
  sox::Unpack body(packet.data() + kHeaderBytes, packet.size() - kHeaderBytes);
  try {
    switch (conn->where()) {
      case Where::kLogin:
        onLoginRequest(conn, uri, body);
        break;
      case Where::kSignal:
        onSignalRequest(conn, uri, body);
        break;
      case Where::kMedia: {
        // Chat is looked for here, on the TCP path alone; datagrams go directly to onMediaPacket.
        if (uri == PChatText::uri || uri == PBroadcastText3::uri) {
          onMediaText(conn, uri, body);
          break;
        }
        if (uri == PLoginMediaProxy::uri) {
          // The user of the media link: the sender of the chat it carries.
          sox::Unpack again(packet.data() + kHeaderBytes, packet.size() - kHeaderBytes);
          // Reading uses up an Unpack, so the login is read from a second one and `body` stays
          // whole for mediaAnswer.
          PLoginMediaProxy login;
          login.unmarshal(again);
          // With a wrong value the uid stays as it was, so chat on this link is still refused if
          // no login was accepted before.
          if (login.loginValue == config.loginValue)
            conn->uid = login.uid;
        }
        // The relay receives this function at a login. A strong reference in it would keep the
        // connection alive after its close, so the function holds a weak one and does nothing once
        // the connection is gone.
        std::weak_ptr<Conn> weak = conn;
        onMediaPacket(
            *media[static_cast<size_t>(conn->index())], tcpLink(conn.get()),
            [weak](const std::string& packet) {
              if (auto c = weak.lock())
                c->send(packet);
            },
            uri, body);
        break;
      }
    }
  } catch (const sox::UnpackError& e) {
    const std::string who = conn->where() == Where::kMedia
                                ? media[static_cast<size_t>(conn->index())]->who(false)
                                : std::string(whereName(conn->where()));
    note(who + ": cannot read " + uriText(uri) + " (resCode " + std::to_string(resCode) +
         "): " + e.what());
  }
}

void Simulator::Impl::onLoginRequest(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                     const sox::Unpack& body) {
  const FaultOptions& faults = config.faults;
  const ChannelConfig& channel = config.channel;
  if (uri == PSessionLbs::uri) {
    PSessionLbs lbs;
    lbs.unmarshal(body);
    // An ignored sid gets no answer at all, while the connection stays open and other sids are
    // served.
    if (std::find(faults.ignoredLbsSids.begin(), faults.ignoredLbsSids.end(), lbs.sid) !=
        faults.ignoredLbsSids.end()) {
      note("login server: lbs request for sid " + std::to_string(lbs.sid) + " ignored");
      return;
    }
    const uint32_t status = faults.lbsStatus.value_or(200);
    // The channel of that sid, else this one, as the only channel.
    const auto other = otherChannels.find(lbs.sid);
    // Only the addresses and the channel's sid come from the other channel's servers. The faults,
    // the service types and the answer's status are those of this login server.
    const Impl& server = other != otherChannels.end() ? *other->second : *this;
    std::vector<std::pair<std::string, std::string>> values;
    // The status decides which values the answer carries: addresses for 200, "frozen" for 403,
    // "name" for 418 and "error" for any other.
    if (status == 200) {
      // In key order, as the answer's map is written.
      PServiceProxyAddrList2Zip serviceProxies;
      serviceProxies.packet = buildServiceProxyList(server.ports, config.serviceTypes);
      values.emplace_back("ServiceProxy2",
                          framePacket(PServiceProxyAddrList2Zip::uri, serviceProxies));
      values.emplace_back("session", framePacket(PSessionRes::uri, buildProxyAnswer(server.ports)));
    } else if (status == 403) {
      // The length is given because the text contains zero bytes; without it only the first byte
      // would be taken. The four bytes are the number 1, little-endian.
      values.emplace_back("frozen", std::string("\x01\x00\x00\x00", 4));
    } else if (status == 418) {
      values.emplace_back("name", "refused by the simulator");
    } else {
      values.emplace_back("error", "refused by the simulator");
    }
    const uint16_t resCode = faults.lbsResCode.value_or(200);
    note("login server: lbs request for sid " + std::to_string(lbs.sid) + ", answer status " +
         std::to_string(status) + " resCode " + std::to_string(resCode));
    // The answer names both the served channel's sid and the asked one, which differ when the
    // asked sid is unknown and this channel stands in for it.
    std::string answer = frameBody(uriOf(281, 8),
                                   buildLbsAnswerBody(status, server.config.channel.sid, lbs.sid,
                                                      config.appsRequestValue, values),
                                   resCode);
    conn->send(shapeOpening(faults.at(Where::kLogin), std::move(answer)));
  } else if (uri == PGetAppsReq::uri) {
    PGetAppsReq req;
    req.unmarshal(body);
    note("login server: apps request for sid " + std::to_string(req.sid));
    conn->send(
        frameBody(uriOf(1003, 210), buildAppsAnswerBody(req.sid, req.requestValue, config.apps)));
  } else if (uri == PFindChannel::uri) {
    PFindChannel req;
    req.unmarshal(body);
    note("login server: channel search " + describeFind(req));
    // The faults shape the answer to the first search only.
    const bool faulty = !findFaultUsed;
    findFaultUsed = true;
    // Changed before the answer is built, so the answer carries the wrong id. 65535 wraps to 0.
    if (faulty && faults.findWrongId)
      req.requestId = static_cast<uint16_t>(req.requestId + 1);
    const uint16_t resCode = faulty ? faults.findResCode.value_or(200) : 200;
    const std::string answer =
        frameBody(PFindChannel::uri, buildFindAnswerBody(channel, req), resCode);
    conn->send(answer);
    // The same bytes again, with the same request id.
    if (faulty && faults.findTwice)
      conn->send(answer);
  } else if (uri == PAudioStat::uri) {
    PAudioStat stat;
    stat.unmarshal(body);
    // Throws if the report cannot be read; onPacket notes it then, and nothing is stored.
    AudioReport report = readAudioReport(stat);
    std::string text = "login server: audio report of uid " + std::to_string(report.uid) + ": " +
                       std::to_string(report.users) + " users";
    for (const auto& [speaker, seq] : report.records)
      text += ", " + std::to_string(speaker) + ":" + std::to_string(seq);
    // Called before the lock below, since note takes the same mutex and it cannot be locked twice
    // by one thread.
    note(text);
    std::lock_guard<std::mutex> lock(records.mutex);
    records.audioReports.push_back(std::move(report));
    if (records.audioReports.size() > kMaxAudioReports)
      records.audioReports.pop_front();
  } else if (uri == PRTTStat::uri || uri == PMediaChosenStat::uri) {
    // The same readable form the host prints for what it forwards.
    std::string text;
    sessionhost::describeStatRecord(uri, std::string_view(body.data(), body.size()), text);
    note(std::string("login server: ") +
         (uri == PRTTStat::uri ? "round-trip statistics " : "chosen media proxies ") + text);
  } else {
    note("login server: " + uriText(uri) + " not answered");
  }
}

// Builds the record of a user from its login. Without a name it becomes "user" and the uid, such
// as "user7". The asked sub-channel counts only if the channel has it; otherwise the user lands in
// the entry sub-channel, or in the top channel when no entry is set.
Member Simulator::Impl::joiningMember(const PLoginSignalProxy2& login) const {
  const ChannelConfig& channel = config.channel;
  Member m;
  m.uid = login.uid;
  m.nick = login.infoText1.empty() ? "user" + std::to_string(login.uid) : login.infoText1;
  m.subSid = channel.entrySubSid != 0 ? channel.entrySubSid : channel.sid;
  for (const SubChannel& s : channel.subChannels) {
    if (login.subSid != 0 && s.id == login.subSid)
      m.subSid = s.id;
  }
  return m;
}

// Takes a user out once its last link is gone, and tells the others and the queues. The caller has
// to clear loggedIn on its own link first, or the loop below finds that link and keeps the user.
void Simulator::Impl::removePresent(uint32_t uid) {
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->loggedIn && c->uid == uid)
      return;  // still logged in on another link
  }
  const Member* gone = present.find(uid);
  if (gone == nullptr)
    return;
  // A copy, because removing the member destroys the record the pointer refers to, while the push
  // below still needs it.
  const Member m = *gone;
  present.remove(uid);
  pushMemberChange(m, false);
  // Comes after the removal, so the queue messages are addressed by a roster that no longer has
  // the user.
  QueueEffects effects;
  queues.onUserLeft(uid, effects);
  applyQueue(effects);
}

uint32_t Simulator::Impl::subOf(uint32_t uid) const {
  if (const Member* m = present.find(uid))
    return m->subSid;
  return config.channel.entrySubSid != 0 ? config.channel.entrySubSid : config.channel.sid;
}

// Delivers in a fixed order: the lines, the packets, then the timers that stop and those that
// start. Every user a packet concerns gets the same sequence number on all links.
void Simulator::Impl::applyQueue(const QueueEffects& effects) {
  for (const std::string& line : effects.notes)
    note(line);
  for (const QueueEffects::Send& send : effects.sends) {
    const std::string wrapped = wrapSerial2(++nextSeq, send.packet);
    for (auto& w : conns) {
      auto c = w.lock();
      if (!c || c->where() != Where::kSignal || !c->loggedIn)
        continue;
      // With onlyUid set the sub-channel does not matter. Otherwise the user's present sub-channel
      // is looked up, so someone who has just moved hears the new queue and not the old one.
      if (send.onlyUid != 0 ? c->uid == send.onlyUid : subOf(c->uid) == send.sub)
        c->send(wrapped);
    }
  }
  // Stops come before starts, so a sub-channel named in both ends up with a running timer. A stop
  // for one that never had a timer is nothing.
  for (uint32_t sub : effects.stopTimers) {
    auto it = turnTimers.find(sub);
    if (it != turnTimers.end())
      it->second->cancel();
  }
  for (const auto& [sub, ms] : effects.startTimers) {
    auto& timer = turnTimers[sub];
    if (!timer)
      timer = std::make_unique<asio::steady_timer>(io);
    timer->expires_after(std::chrono::milliseconds(ms));  // cancels a wait still running
    const uint32_t which = sub;
    timer->async_wait([this, which](const asio::error_code& ec) { onTurnTimer(which, ec); });
  }
}

void Simulator::Impl::onTurnTimer(uint32_t sub, const asio::error_code& ec) {
  // An error means the wait was cancelled, because the turn ended early or began afresh; only a
  // wait that ran its full time ends the head's turn.
  if (ec || stopped)
    return;
  QueueEffects effects;
  queues.onTurnEnded(sub, effects);
  // If the queue goes on to another head, these effects start the next turn's timer, which closes
  // the circle.
  applyQueue(effects);
}

void Simulator::Impl::onSignalRequest(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                      const sox::Unpack& body) {
  const FaultOptions& faults = config.faults;
  const ChannelConfig& channel = config.channel;
  const std::string who = "signal proxy " + std::to_string(conn->index());
  // Before its login a connection may only log in or ping. The handlers below can therefore rely
  // on the connection's uid.
  if (!conn->loggedIn && uri != PLoginSignalProxy2::uri && uri != PSignalProxyPing::uri) {
    note(who + ": " + uriText(uri) + " before a login, ignored");
    return;
  }
  if (uri == PLoginSignalProxy2::uri) {
    PLoginSignalProxy2 login;
    login.unmarshal(body);
    note(who + ": login of uid " + std::to_string(login.uid) + " to sid " +
         std::to_string(login.sid));
    // Only the first login on signal proxy 0 is sent away, and nothing about the user is recorded
    // yet, so the login on proxy 1 counts as its first.
    if (faults.redirect && conn->index() == 0 && !redirected) {
      redirected = true;
      note(who + ": redirecting to signal proxy 1");
      conn->send(framePacket(PSessionDirect4::uri, buildRedirect(ports.signal[1])));
      return;
    }
    uint32_t banLeft = 0;
    // Asked after the redirect and before any state changes. The refused connection stays open and
    // may try again once the ban is over.
    if (isBanned(login.uid, banLeft)) {
      note(who + ": uid " + std::to_string(login.uid) + " is banned for " +
           std::to_string(banLeft) + " more seconds, login refused");
      conn->send(framePacket(PLoginSignalProxyRes::uri,
                             buildLoginAnswer(config.loginValue, kLoginBanned)));
      return;
    }
    const uint8_t kind = faults.loginKind.value_or(kLoginAccepted);
    const uint16_t resCode = faults.loginResCode.value_or(200);
    // Both faults can turn the login into a refusal: another result code, or a kind of 0 to 2. The
    // answer still goes out below, but the connection stays logged out and gets none of the
    // messages that follow a login.
    if (resCode == 200 && kind > 2) {
      const Member me = joiningMember(login);
      // A client holds a link to each signal proxy, so its second login is not a new visit and
      // must not make the remembered requests vanish.
      bool again = false;  // logged in on another link already
      for (auto& w : conns) {
        auto c = w.lock();
        if (c && c != conn && c->where() == Where::kSignal && c->loggedIn && c->uid == me.uid)
          again = true;
      }
      // A fresh login restarts the client's wrapper counter: what it sent before is forgotten.
      if (!again)
        std::erase_if(remembered, [&](const Remembered& r) { return r.uid == me.uid; });
      conn->loggedIn = true;
      conn->uid = me.uid;
      // Read before put, which makes every user present. A configured member or the user's second
      // link is known already and is not announced again; put still replaces the record.
      const bool known = present.find(me.uid) != nullptr;
      present.put(me);
      if (!known)
        pushMemberChange(me, true);
    }
    // Sent after the state is set but before the messages below, so the login answer is the first
    // thing the client gets. The opening faults apply to this packet alone.
    conn->send(shapeOpening(faults.at(Where::kSignal),
                            framePacket(PLoginSignalProxyRes::uri,
                                        buildLoginAnswer(config.loginValue, kind), resCode)));
    // Only on the first signal proxy, so a client with both links hears of each app once per login
    // there.
    if (conn->loggedIn && conn->index() == 0) {
      for (const SimApp& app : config.apps) {
        note(who + ": app " + std::to_string(app.id) + " added, seq " + std::to_string(appSeq + 1));
        conn->send(framedAppAdd(app, ++appSeq));
      }
    }
    if (conn->loggedIn && !config.serviceTypes.empty()) {
      note(who + ": service addresses of " + std::to_string(config.serviceTypes.size()) +
           " service types");
      conn->send(
          framePacket(PType2ServiceAddr::uri, buildServiceAddrs(ports, config.serviceTypes)));
    }
    // Comes after an accepted login: the client is logged in first and then told that it has no
    // access.
    if (conn->loggedIn && faults.denyAccess) {
      note(who + ": access denied to uid " + std::to_string(conn->uid) + ", value " +
           std::to_string(*faults.denyAccess));
      PDenyAccessSession deny;
      deny.denyValue = *faults.denyAccess;
      conn->send(framePacket(PDenyAccessSession::uri, deny));
    }
  } else if (uri == kUriSerialPack) {
    SerialPack wrapper;
    wrapper.unmarshal(body);
    // The inner packet must be exactly one whole packet. This also guarantees the header bytes
    // that onWrapped and its helpers skip without a test.
    if (wrapper.packet.size() < kHeaderBytes ||
        sox::loadLe32(wrapper.packet.data()) != wrapper.packet.size()) {
      note(who + ": wrapped packet with a bad inner length");
      return;
    }
    // The inner request is counted in addition to the wrapper, which onPacket has counted already.
    count(Where::kSignal, packetUri(wrapper.packet));
    onWrapped(conn, wrapper.counter, wrapper.packet);
  } else if (uri == PUserMsg3::uri) {
    PUserMsg3 msg;
    msg.unmarshal(body);
    // The payload is a record of its own inside the message. Its data goes back unchanged, wrapped
    // as a message from the app's server.
    AppClientMsg client;
    sox::Unpack up(msg.payload.data(), msg.payload.size());
    client.unmarshal(up);
    AppServerData echo;
    echo.data = client.data;
    note(who + ": app " + std::to_string(client.appId) + " data of " +
         std::to_string(client.data.size()) + " bytes echoed, seq " + std::to_string(appSeq + 1));
    conn->send(framePacket(
        PUserMsg3::uri, buildAppMsgV2(client.appId, ++appSeq, kAppMsgData, echo.packToString())));
  } else if (uri == PGetSessionInfo::uri) {
    PGetSessionInfo req;
    req.unmarshal(body);
    uint32_t entry = channel.entrySubSid != 0 ? channel.entrySubSid : channel.sid;
    // A present user is shown in the sub-channel where it sits now, which may differ from the
    // entry after a move.
    if (const Member* m = present.find(conn->uid))
      entry = m->subSid;
    // The first request since the user's last leave gives 1. A lost connection does not reset the
    // count, so the request after a reconnect gives 2 or more and brings the full records with it.
    const bool again = ++infoServed[conn->uid] > 1;
    note(who + ": channel information for uid " + std::to_string(req.uid) +
         (again ? ", again: with every member's record" : ""));
    PGetChannelInfoRes info = buildChannelInfo(channel, entry);
    if (config.zipChannelInfo) {
      PGetChannelInfoResZip zip;
      zip.packet = info;
      conn->send(framePacket(PGetChannelInfoResZip::uri, zip));
    } else {
      conn->send(framePacket(PGetChannelInfoRes::uri, info));
    }
    // A reconnected user re-syncs: it compares every member's record with what it knew.
    if (again)
      conn->send(
          framePacket(PPushSessData::uri, buildResyncPush(present, channel.sid, channel.roles)));
    conn->send(framePacket(PPushPartnerIDs::uri, buildPartnerIds(present)));
  } else if (uri == PQuerySpecPartnerInfos::uri) {
    PQuerySpecPartnerInfos req;
    req.unmarshal(body);
    note(who + ": user information for " + std::to_string(req.uids.size()) + " uids");
    conn->send(framePacket(PQuerySpecPartnerInfosRes::uri,
                           buildUserInfos(present, req.uids, channel.sid, channel.roles)));
  } else if (uri == PSignalProxyPing::uri) {
    PSignalProxyPing ping;
    ping.unmarshal(body);
    PSignalProxyPingRes res;
    res.sendTime = ping.sendTime;
    // The client's own send time goes back unchanged, so it measures the real round trip.
    conn->send(framePacket(PSignalProxyPingRes::uri, res));
  } else if (uri == PLeaveSignalProxy::uri) {
    note(who + ": uid " + std::to_string(conn->uid) + " leaves");
    // A proper leave starts the count anew: the next visit is a first one and gets no re-sync.
    infoServed.erase(conn->uid);
    if (conn->loggedIn) {
      // The connection may stay open after a leave. Cleared here, so that its later end does not
      // report the user as gone a second time.
      conn->loggedIn = false;
      removePresent(conn->uid);
    }
  } else if (uri == PNotifyCurrentStream3::uri || uri == PNotifyRemoveStream2::uri) {
    onStreamChange(conn, uri, body);
  } else if (AdminRules::handles(uri)) {
    onAdminRequest(conn, uri, std::string(body.data(), body.size()));
  } else if (!relaySignal(conn, uri, body) &&
             !onDecorRequest(conn, uri, std::string(body.data(), body.size()))) {
    note(who + ": " + uriText(uri) + " not answered");
  }
}

// ---- The members' decoration and the service side ----

void Simulator::Impl::sendDecorPushes(uint32_t uid) {
  const ChannelDecor& decor = config.channel.decor;
  // A channel without decoration writes no line and sends nothing.
  if (decor.empty())
    return;
  note("signal proxies: " + std::to_string(decor.vips.size()) + " VIP and " +
       std::to_string(decor.mobiles.size()) + " mobile users to uid " + std::to_string(uid) +
       (config.dlWrap ? ", inside 112|88" : ""));
  for (const std::string& push : decorPushes(decor))
    pushTo(uid, decorFrame(push));
}

bool Simulator::Impl::onDecorRequest(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                     const std::string& bytes) {
  const std::string who = "signal proxy " + std::to_string(conn->index());
  const std::string from = "uid " + std::to_string(conn->uid);
  sox::Unpack body(bytes.data(), bytes.size());
  if (uri == PUserGaming2::uri) {
    const std::string notice = iconNoticeFor(bytes, conn->uid);
    // The request is taken even though it is not relayed. Returning false would make the caller
    // also report it as not answered.
    if (notice.empty()) {
      note(who + ": icon value of " + from + " not relayed");
      return true;
    }
    std::vector<uint32_t> everybody;
    for (const Member& m : present.members())
      everybody.push_back(m.uid);
    // Everybody, the sender too: it sees its own value come back.
    const size_t reached = sendToUsers(everybody, 0, decorFrame(notice), true);
    note(who + ": icon value of " + from + " as 176|2 to " + std::to_string(reached) + " users");
    return true;
  }
  if (uri == PUserMessage4::uri) {
    PUserMessage4 msg;
    msg.unmarshal(body);
    std::vector<uint32_t> uids;
    // An invitation goes to one user and the two value kinds to everybody present. For any other
    // kind the list stays empty, and the line then says that 0 users were reached.
    if (msg.kind == PUserMessage4::kKindInvite) {
      uids.push_back(msg.targetUid);
    } else if (msg.kind == PUserMessage4::kKindUserValue1 ||
               msg.kind == PUserMessage4::kKindUserValue2) {
      for (const Member& m : present.members())
        uids.push_back(m.uid);
    }
    // Plain copies on every signal link of each recipient.
    const size_t reached =
        sendToUsers(uids, conn->uid, framePacket(PUserMessage4::uri, msg), false);
    note(who + ": service message kind " + std::to_string(msg.kind) + " of " + from +
         ", relayed to " + std::to_string(reached) + " users");
    return true;
  }
  if (uri == PSettleGuild::uri) {
    PSettleGuild settle;
    settle.unmarshal(body);
    PSettleGuildRes2 answer;
    answer.channelId = config.channel.sid;
    answer.value = settle.value;
    answer.result = kSettleAccepted;
    // Every settlement is accepted, with the asked value returned. The answer is a plain packet on
    // the asking link.
    note(who + ": " + from + " settles with value " + std::to_string(settle.value));
    conn->send(framePacket(PSettleGuildRes2::uri, answer));
    return true;
  }
  if (uri == PLeaveGuild::uri) {
    note(who + ": " + from + " leaves the guild");
    return true;
  }
  return false;
}

// A client sends each wrapped request on both signal links. The whole request is compared, not
// just its counter, so different content under the same counter is a new request. Only the latest
// 64 are known.
bool Simulator::Impl::isCopy(uint32_t uid, uint32_t counter, const std::string& inner) const {
  for (const Remembered& r : remembered) {
    if (r.uid == uid && r.counter == counter && r.inner == inner)
      return true;
  }
  return false;
}

void Simulator::Impl::broadcastPropertyChange(const PUpdateChanelInfo& change) {
  // Written into the channel first, so that someone who asks for the channel information later
  // gets the new values too. A property that exists is replaced.
  for (const auto& [key, value] : change.properties.props)
    config.channel.props[change.channelId][key] = value;
  POnChanelInfoUpdated echo;
  echo.channelId = change.channelId;
  echo.uid = change.uid;
  echo.properties = change.properties;
  // The change goes out under the URI of the request, with one sequence number for all users, the
  // sender included.
  const std::string wrapped = wrapSerial2(++nextSeq, framePacket(PUpdateChanelInfo::uri, echo));
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kSignal && c->loggedIn)
      c->send(wrapped);
  }
}

// Gives both copies of a request the same number: if the first is given 41, the copy on the other
// link finds the entry and gets 41 again, so the client can tell that the two answers are one.
// Callers that drop copies call this after isCopy, to remember the request.
uint32_t Simulator::Impl::seqFor(uint32_t uid, uint32_t counter, const std::string& inner) {
  for (const Remembered& r : remembered) {
    if (r.uid == uid && r.counter == counter && r.inner == inner)
      return r.seq;
  }
  const uint32_t seq = ++nextSeq;
  remembered.push_back({uid, counter, inner, seq});
  // The oldest request goes first. A copy that comes after 64 newer requests would be taken for a
  // new one.
  if (remembered.size() > kMaxRememberedRequests)
    remembered.pop_front();
  return seq;
}

void Simulator::Impl::onWrapped(const std::shared_ptr<Conn>& conn, uint32_t counter,
                                const std::string& inner) {
  // Requests fall into two groups. Those that only ask, such as the proxy lists, are answered on
  // each link they came by, under the same number. Those that change something or reach other
  // users are dropped when they are copies, since acting twice would show.
  const uint32_t uri = packetUri(inner);
  const std::string who = "signal proxy " + std::to_string(conn->index());
  if (uri == PAppMsgToSDK::uri) {
    if (isCopy(conn->uid, counter, inner))
      return;
    seqFor(conn->uid, counter, inner);
    PAppMsgToSDK msg;
    sox::Unpack up(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
    msg.unmarshal(up);
    note(who + ": app " + std::to_string(msg.appId) + " data of " +
         std::to_string(msg.data.size()) + " bytes echoed, seq " + std::to_string(appSeq + 1));
    conn->send(framePacket(PAppMsgToClient::uri,
                           buildAppMsgV3(msg.appId, ++appSeq, kAppMsgData, msg.data)));
  } else if (uri == PGetMediaProxyInfo::uri) {
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    note(who + ": media proxy list, seq " + std::to_string(seq));
    // Built from the living proxies, so after a kill the client no longer finds that proxy in the
    // list.
    conn->send(
        wrapSerial2(seq, framePacket(POnGetMediaProxyInfo::uri, buildMediaProxyInfo(liveMedia()))));
  } else if (uri == PGetSignalProxyInfo::uri) {
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    note(who + ": signal proxy list, seq " + std::to_string(seq));
    conn->send(
        wrapSerial2(seq, framePacket(POnGetSignalProxyInfo::uri, buildSignalProxyInfo(ports))));
  } else if (uri == PGetAllMediaProxyInfo::uri) {
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    note(who + ": full media proxy list, seq " + std::to_string(seq));
    conn->send(wrapSerial2(
        seq, framePacket(PGetAllMediaProxyInfoRes::uri, buildAllMediaProxyInfo(liveMedia()))));
  } else if (uri == kUriGetMicrophoneList) {
    // The client asks for the microphone list once its member list is loaded: ordered delivery
    // has started, so the queue (empty) and then the pushes may go out now.
    // The answer goes to every signal link of the user at once, before the pushes that follow
    // it, so that no link sees a later sequence first; the copy of the request is not answered
    // again.
    if (isCopy(conn->uid, counter, inner))
      return;
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    PGetMicrophoneList req;
    sox::Unpack body(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
    req.unmarshal(body);
    note(who + ": microphone queue, seq " + std::to_string(seq));
    // The queue state takes the request's own number, and whatever follows takes later ones.
    sendQueueState(conn->uid, req.subSid, seq);
    const auto deny = config.channel.denies.find(conn->uid);
    if (deny != config.channel.denies.end()) {
      PSessionPermission permission;
      permission.uid = conn->uid;
      permission.permission = deny->second;
      note(who + ": permission mask " + std::to_string(deny->second) + " for uid " +
           std::to_string(conn->uid));
      // Sent after the queue state and before the channel's pushes, with the next number, so the
      // order holds on both links.
      pushTo(conn->uid, framePacket(PSessionPermission::uri, permission));
    }
    startPushes(conn->uid);
  } else if (isQueueRequest(uri)) {
    if (isCopy(conn->uid, counter, inner))
      return;
    seqFor(conn->uid, counter, inner);
    QueueEffects effects;
    // The sub-channel comes from the roster, not from the request: a user acts on the queue where
    // it sits.
    queues.onRequest(conn->uid, subOf(conn->uid), uri, inner.substr(kHeaderBytes), effects);
    applyQueue(effects);
  } else if (uri == PUpdateChanelInfo::uri) {
    if (isCopy(conn->uid, counter, inner))
      return;
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    PUpdateChanelInfo change;
    sox::Unpack body(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
    change.unmarshal(body);
    if (!config.channel.hasChannel(change.channelId)) {
      note(who + ": property change of unknown channel " + std::to_string(change.channelId) +
           ", seq " + std::to_string(seq));
      // The refusal has an empty body and the result code 404, and goes only to the link on which
      // the first copy came.
      conn->send(wrapSerial2(seq, frameBody(PUpdateChanelInfo::uri, std::string(), 404)));
      return;
    }
    // The sender's own answer is the change as everybody hears it.
    change.uid = conn->uid;
    note(who + ": " + std::to_string(change.properties.props.size()) + " properties of channel " +
         std::to_string(change.channelId) + " changed by uid " + std::to_string(conn->uid));
    // There is no separate answer for the sender: it hears the change under a new number, like
    // everybody else.
    broadcastPropertyChange(change);
  } else if (uri == PSyncManagers::uri) {
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    PSyncManagers req;
    sox::Unpack body(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
    req.unmarshal(body);
    // Looked up for the channel named in the request, which may be any sub-channel.
    const POnSyncManagers answer = buildManagers(config.channel, req.channelId);
    note(who + ": " + std::to_string(answer.managers.size()) + " managers of channel " +
         std::to_string(req.channelId) + ", seq " + std::to_string(seq));
    conn->send(wrapSerial2(seq, framePacket(POnSyncManagers::uri, answer)));
  } else if (AdminRules::handles(uri)) {
    if (isCopy(conn->uid, counter, inner))
      return;
    seqFor(conn->uid, counter, inner);
    onAdminRequest(conn, uri, inner.substr(kHeaderBytes));
  } else if (relayWrapped(conn, counter, inner)) {
  } else if (uri == PUserMessage4::uri || uri == PSettleGuild::uri || uri == PLeaveGuild::uri) {
    // The handler below does not look for copies itself, because it also serves requests sent
    // without a wrapper.
    if (isCopy(conn->uid, counter, inner))
      return;
    seqFor(conn->uid, counter, inner);
    onDecorRequest(conn, uri, inner.substr(kHeaderBytes));
  } else if (!onVideoRequest(conn, counter, uri, inner)) {
    note(who + ": wrapped " + uriText(uri) + " not answered");
  }
}

bool Simulator::Impl::onVideoRequest(const std::shared_ptr<Conn>& conn, uint32_t counter,
                                     uint32_t uri, const std::string& inner) {
  const std::string who = "signal proxy " + std::to_string(conn->index());
  sox::Unpack body(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
  if (uri == PGetVideoProxyInfo2::uri) {
    // A question only, so both copies are answered, each on its own link and under the same
    // number.
    const uint32_t seq = seqFor(conn->uid, counter, inner);
    PGetVideoProxyInfo2 req;
    req.unmarshal(body);
    note(who + ": video proxies for uid " + std::to_string(req.uid) + ", second word " +
         std::to_string(req.reserved) + ", app " + std::to_string(req.appId) + ", rate " +
         std::to_string(req.codeRate) + ", seq " + std::to_string(seq));
    PGetVideoProxyInfoRes2 answer;
    answer.appId = req.appId;
    answer.proxies.emplace_back(kLoopbackIp, std::vector<uint16_t>{kVideoProxyPort},
                                std::vector<uint16_t>{kVideoProxyPort});
    // The asked code rate is granted as it is and comes back under key 1; key 2 carries the fixed
    // frame value.
    answer.config = {{kVideoConfigRateKey, req.codeRate},
                     {kVideoConfigFrameKey, kVideoConfigFrames}};
    conn->send(wrapSerial2(seq, framePacket(PGetVideoProxyInfoRes2::uri, answer)));
    return true;
  }
  if (uri == PNotifyCurrentStream3::uri || uri == PNotifyRemoveStream2::uri) {
    if (isCopy(conn->uid, counter, inner))
      return true;
    seqFor(conn->uid, counter, inner);
    onStreamChange(conn, uri, body);
    return true;
  }
  return false;
}

void Simulator::Impl::onStreamChange(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                     const sox::Unpack& body) {
  const std::string who = "signal proxy " + std::to_string(conn->index());
  // An announcement and a removal are read with the same record type, so only the URI tells them
  // apart.
  PNotifyCurrentStream3 change;
  change.unmarshal(body);
  const bool add = uri == PNotifyCurrentStream3::uri;
  for (const auto& [streamId, appId] : change.streams) {
    // The stream id is shown as its upper and lower 32 bits: 7 * 2^32 + 3 appears as 7-3.
    note(who + ": uid " + std::to_string(conn->uid) + (add ? " announces" : " removes") +
         " stream " + std::to_string(streamId >> 32) + "-" +
         std::to_string(static_cast<uint32_t>(streamId)) + " of app " + std::to_string(appId));
    if (add)
      config.channel.streams[streamId] = appId;
    else
      config.channel.streams.erase(streamId);
  }
  // Sent once, after all streams of the request are applied, so users never see a half-finished
  // change.
  broadcastStreams();
}

// Sends the complete list, not the difference. An empty list is sent too when it follows the
// removal of the last stream.
void Simulator::Impl::sendStreams(uint32_t uid) {
  PNotifyCurrentStream3 push;
  push.sid = config.channel.sid;
  push.streams = config.channel.streams;
  const std::string wrapped = wrapSerial2(++nextSeq, framePacket(PNotifyCurrentStream3::uri, push));
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kSignal && c->loggedIn && c->uid == uid)
      c->send(wrapped);
  }
}

void Simulator::Impl::broadcastStreams() {
  note("signal proxies: " + std::to_string(config.channel.streams.size()) + " video streams to " +
       std::to_string(pushedFor.size()) + " users");
  // Each user gets a packet with a number of its own. Users whose pushes have not begun are left
  // out; they get the current list when they do.
  for (uint32_t uid : pushedFor)
    sendStreams(uid);
}

void Simulator::Impl::startPushes(uint32_t uid) {
  const uint32_t waitMs = config.channel.pushAfterMs;
  if (waitMs == 0) {
    sendPushes(uid);
    return;
  }
  // Asking again while the timer runs, or after the pushes went out, must not start a second
  // timer.
  if (pushedFor.count(uid) != 0 || !pushWaiting.insert(uid).second)
    return;
  note("channel: the pushes for uid " + std::to_string(uid) + " go out in " +
       std::to_string(waitMs) + " ms");
  asio::steady_timer& timer = pushTimers.emplace_back(io);
  timer.expires_after(std::chrono::milliseconds(waitMs));
  timer.async_wait([this, uid](const asio::error_code& ec) {
    if (ec || stopped)
      return;
    // Removed before the pushes go out; from then on pushedFor keeps them from being sent again.
    pushWaiting.erase(uid);
    sendPushes(uid);
  });
}

void Simulator::Impl::sendPushes(uint32_t uid) {
  // The guard for both ways in, the immediate one and the timer.
  if (!pushedFor.insert(uid).second)
    return;
  sendDecorPushes(uid);
  if (!config.channel.streams.empty()) {
    note("signal proxies: " + std::to_string(config.channel.streams.size()) +
         " video streams to uid " + std::to_string(uid));
    sendStreams(uid);
  }
  ChannelConfig& channel = config.channel;
  // The first configured member is named as the one who changes the sub-channels, or 0 when the
  // channel has no members.
  const uint32_t actor = channel.members.empty() ? 0 : channel.members.front().uid;
  // The pushes are sent to each user in turn, but they also change the shared roster. Repeating
  // them for the next user does no harm: a join replaces the same member, and a leave of someone
  // absent changes nothing.
  for (const Member& m : channel.pushJoins) {
    PPushSessData push;
    push.records.push_back(memberRecord(m, channel.sid, channel.roles));
    present.put(m);
    note("channel: " + m.nick + " joins");
    pushTo(uid, framePacket(PPushSessData::uri, push));
  }
  for (uint32_t leaving : channel.pushLeaves) {
    PPushSessData push;
    push.removedUids.push_back(leaving);
    present.remove(leaving);
    note("channel: uid " + std::to_string(leaving) + " leaves");
    pushTo(uid, framePacket(PPushSessData::uri, push));
  }
  for (const MemberMove& move : channel.pushMoves) {
    PPushSessData push;
    push.moves.emplace_back(move.uid, move.subSid);
    present.move(move.uid, move.subSid);
    note("channel: uid " + std::to_string(move.uid) + " moves to " + std::to_string(move.subSid));
    pushTo(uid, framePacket(PPushSessData::uri, push));
  }
  for (const SubChannel& sub : channel.pushSubs) {
    // The second user's pushes come by here as well, and the sub-channel must not be listed twice.
    if (!channel.hasChannel(sub.id))
      channel.subChannels.push_back(sub);
    note("channel: sub-channel " + std::to_string(sub.id) + " (" + sub.name + ") added");
    pushTo(uid, framePacket(POnSubChannelAdd::uri, buildSubChannelAdd(sub, channel.sid, actor)));
  }
  for (uint32_t id : channel.pushSubRemoves) {
    uint32_t parent = channel.sid;
    // The parent is read just before its entry is erased, because the message needs it. A parent
    // of 0 means the sub-channel lies directly under the top channel.
    std::erase_if(channel.subChannels, [&](const SubChannel& s) {
      if (s.id != id)
        return false;
      parent = s.parent == 0 ? channel.sid : s.parent;
      return true;
    });
    POnSubChannelRemove removed;
    removed.channelA = id;
    removed.channelB = parent;
    removed.actorUid = actor;
    // A removal is told twice: as a notice that names the parent and the actor, and as an entry in
    // the session data.
    PPushSessData push;
    push.removedSubChannels.push_back(id);
    note("channel: sub-channel " + std::to_string(id) + " removed");
    pushTo(uid, framePacket(POnSubChannelRemove::uri, removed));
    pushTo(uid, framePacket(PPushSessData::uri, push));
  }
  if (propsPushed)
    return;
  // Set before the loop. These changes go to every logged-in user through broadcastPropertyChange,
  // so they are not repeated for the next one.
  propsPushed = true;
  for (const PropertyPush& push : channel.pushProps) {
    PUpdateChanelInfo change;
    change.channelId = push.channel;
    change.uid = push.uid;
    change.properties.props[push.key] = push.value;
    note("channel: uid " + std::to_string(push.uid) + " sets property " + std::to_string(push.key) +
         " of channel " + std::to_string(push.channel));
    broadcastPropertyChange(change);
  }
}

VoiceRelay::LinkKey Simulator::Impl::tcpLink(const Conn* conn) {
  // The connection's address serves as its identity. It is unique while the connection lives, and
  // close makes the relay forget it, so a later connection at the same address starts without a
  // login.
  return {conn->index(), false, std::to_string(reinterpret_cast<uintptr_t>(conn))};
}

void Simulator::Impl::onMediaPacket(MediaServer& m, const VoiceRelay::LinkKey& link,
                                    const VoiceRelay::SendFn& send, uint32_t uri,
                                    const sox::Unpack& body) {
  PLoginMediaProxy login;
  // An answer means the packet was a login, a check, a ping or a double media request and is done
  // after this block. An empty one means the packet still has to be looked at below.
  std::string answer = mediaAnswer(m, uri, body, link.udp, &login);
  if (!answer.empty()) {
    // Only the login answer is shaped by the faults. It is sent before the relay learns of the
    // link, so that no voice can reach the client ahead of it.
    send(uri == PLoginMediaProxy::uri
             ? shapeOpening(config.faults.at(Where::kMedia), std::move(answer))
             : answer);
    if (uri == PLoginMediaProxy::uri)
      relay.login(link, login.uid, login.sid, send);
    else if (uri == PMediaProxyCheck::uri)
      relay.demote(link);  // a UDP link checked is the slave
    return;
  }
  if (uri == PLeaveMediaProxy::uri || uri == PLeaveMediaProxyUdp::uri) {
    PLeaveMediaProxy leave;
    leave.unmarshal(body);
    note(m.who(link.udp) + ": leave " + uriText(uri) + " of uid " + std::to_string(leave.uid) +
         " from sid " + std::to_string(leave.sid));
    // The URI tells which of the user's logins ends, not the link by which the message came: a
    // client may end its UDP login over TCP.
    relay.leave(link.proxy, uri == PLeaveMediaProxyUdp::uri, leave.uid, leave.sid);
    return;
  }
  if (uri == protocol::session::PP2pPing2::uri || uri == protocol::session::PP2pPing3::uri) {
    relayProbe(m, link, uri, body);
    return;
  }
  // Everything left is voice traffic or unknown to this proxy. The wake-up lets a waitFor test
  // that reads the relay's counts notice the change at once.
  relay.onPacket(link, uri, body);
  records.changed.notify_all();
}

void Simulator::Impl::relayProbe(MediaServer& m, const VoiceRelay::LinkKey& link, uint32_t uri,
                                 const sox::Unpack& body) {
  uint32_t uid = 0;
  uint32_t sid = 0;
  if (!relay.loginOf(link, uid, sid))
    return;  // only a logged-in link sends probes
  // The relay knows only the channel of a login. The sub-channel comes from the roster, so the
  // probes follow a user who moves.
  const uint32_t sub = subOf(uid);
  // Built once for all receivers, because every client has the same address here.
  const std::string copy = relayedProbe(uri, body, config.probeRelay, m.ip, kProbeClientIp);
  size_t reached = 0;
  for (const auto& [to, send] : relay.members(sid)) {
    if (subOf(to) == sub) {
      send(copy);
      ++reached;
    }
  }
  note(m.who(link.udp) + ": probe " + uriText(uri) + " of uid " + std::to_string(uid) +
       " relayed to " + std::to_string(reached) + " clients");
}

void Simulator::Impl::pushTo(uint32_t uid, const std::string& packet) {
  // The number is used up even if the user has no signal link just now.
  const std::string wrapped = wrapSerial2(++nextSeq, packet);
  // Every signal link of the user gets the same copy; the client keeps one.
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kSignal && c->loggedIn && c->uid == uid)
      c->send(wrapped);
  }
}

void Simulator::Impl::hideChangesAndDrop(const HiddenChanges& changes) {
  // The roster changes and nobody is told, as if it had happened while the clients were cut off. A
  // user who reconnects asks for the channel information again and then gets every member's record
  // to compare.
  for (const Member& m : changes.joins)
    present.put(m);
  for (uint32_t uid : changes.leaves)
    present.remove(uid);
  for (const MemberMove& move : changes.moves)
    present.move(move.uid, move.subSid);
  note("channel: " + std::to_string(changes.joins.size()) + " joins, " +
       std::to_string(changes.leaves.size()) + " leaves and " +
       std::to_string(changes.moves.size()) + " moves not pushed; closing the signal links");
  for (auto& w : conns) {
    auto c = w.lock();
    // Only the signal links close; the media links and their voice go on. The aborted read of each
    // link takes its user out of the roster afterwards.
    if (c && c->where() == Where::kSignal)
      c->close();
  }
}

std::string Simulator::Impl::mediaAnswer(MediaServer& m, uint32_t uri, const sox::Unpack& body,
                                         bool udp, PLoginMediaProxy* accepted) {
  const std::string how = m.who(udp);
  if (uri == PLoginMediaProxy::uri) {
    PLoginMediaProxy login;
    login.unmarshal(body);
    // Only a client that logged in on a signal proxy knows the value of its login answer.
    if (login.loginValue != config.loginValue) {
      note(how + ": login of uid " + std::to_string(login.uid) +
           " with a wrong login value, not answered");
      return {};
    }
    note(how + ": login of uid " + std::to_string(login.uid));
    *accepted = login;
    return framePacket(PLoginMediaProxyRes::uri, PLoginMediaProxyRes{});
  }
  if (uri == PMediaProxyCheck::uri || uri == PMediaProxyPing::uri) {
    // A check and a ping are read with the same record type and get the same answer, each under a
    // URI of its own.
    PMediaProxyCheck check;
    check.unmarshal(body);
    ProxyPingAnswer res;
    // An older send time makes the client measure the proxy's delay on top of the real round
    // trip, exactly so on a manual clock that does not move meanwhile.
    res.sendTime = check.sendTime - m.desc.delayMs;
    return framePacket(
        uri == PMediaProxyCheck::uri ? PMediaProxyCheckRes::uri : PMediaProxyPingRes::uri, res);
  }
  if (uri == PApplyMediaDouble::uri) {
    PApplyMediaDouble request;
    request.unmarshal(body);
    PApplyMediaDoubleRes answer;
    // Read at each request, so the command that switches it affects the next one and does not take
    // back what was granted.
    answer.permit = config.grantDouble ? PApplyMediaDoubleRes::kPermitGranted : 0;
    note(how + ": double media asked by uid " + std::to_string(request.uid) + ", rate " +
         std::to_string(request.rate) + ", " + (config.grantDouble ? "granted" : "refused"));
    return framePacket(PApplyMediaDoubleRes::uri, answer);
  }
  return {};
}

// ---- Administration ----

void Simulator::Impl::onAdminRequest(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                     const std::string& body) {
  AdminEffects effects;
  // What a request causes is applied only after it was read as a whole, so one that fails halfway
  // changes nothing on the links, the bans or the queues.
  try {
    admin.onRequest(conn->uid, uri, body, present, effects);
  } catch (const sox::UnpackError& e) {
    note("signal proxy " + std::to_string(conn->index()) + ": cannot read " + uriText(uri) + ": " +
         e.what());
    return;
  }
  applyAdmin(effects);
}

void Simulator::Impl::applyAdmin(const AdminEffects& effects) {
  // Messages come before bans, so a kicked user still gets the packet that tells it so before its
  // links are closed.
  for (const std::string& line : effects.notes)
    note(line);
  for (const AdminEffects::Send& send : effects.sends)
    sendToUsers(send.uids, 0, send.packet, true);
  for (const AdminEffects::Ban& ban : effects.bans) {
    // A user who comes back after a kick starts a new visit, so its first request for the channel
    // information is not taken for a reconnect.
    infoServed.erase(ban.uid);
    // A kick without a time closes the links but lets the user log in again at once. A new ban
    // replaces the time of an earlier one.
    if (ban.seconds != 0)
      bans[ban.uid] = std::chrono::steady_clock::now() + std::chrono::seconds(ban.seconds);
    QueueEffects left;
    queues.onUserLeft(ban.uid, left);
    applyQueue(left);
    // The links the user has now; a later login of its keeps its own.
    std::vector<std::weak_ptr<Conn>> links;
    for (auto& w : conns) {
      auto c = w.lock();
      // Media links count by their uid alone, since they never set loggedIn; signal links only
      // while logged in.
      if (c && c->uid == ban.uid && (c->where() != Where::kSignal || c->loggedIn))
        links.push_back(w);
    }
    // The client gets two seconds to leave by itself; the timer ends whatever is still open then.
    // The waiting links are held weakly, so those that closed meanwhile are passed over.
    asio::steady_timer& timer = pushTimers.emplace_back(io);
    timer.expires_after(kKickedLinksGrace);
    const uint32_t uid = ban.uid;
    timer.async_wait([this, uid, links](const asio::error_code& ec) {
      if (ec || stopped)
        return;
      size_t closed = 0;
      for (const auto& w : links) {
        if (auto c = w.lock()) {
          // Cleared before the close, so that the read it aborts does not report a leave through
          // removePresent.
          c->loggedIn = false;
          c->close();
          ++closed;
        }
      }
      if (closed != 0)
        note("admin: " + std::to_string(closed) + " links of kicked uid " + std::to_string(uid) +
             " still open, closed");
    });
  }
  // A moved user sees another queue from now on. No request asked for this state, so it goes out
  // under new numbers.
  for (const MemberMove& m : effects.moved)
    sendQueueState(m.uid, m.subSid, 0);
}

// `left` is written only when the user is banned. An entry whose time has passed stays in the map
// and counts as no ban.
bool Simulator::Impl::isBanned(uint32_t uid, uint32_t& left) const {
  const auto it = bans.find(uid);
  const auto now = std::chrono::steady_clock::now();
  if (it == bans.end() || it->second <= now)
    return false;
  // Rounded up, so that 1.2 seconds left are told as 2 and a refused login never says 0.
  left = static_cast<uint32_t>(std::chrono::ceil<std::chrono::seconds>(it->second - now).count());
  return true;
}

void Simulator::Impl::sendQueueState(uint32_t uid, uint32_t sub, uint32_t seq) {
  QueueEffects effects;
  queues.sendState(uid, sub, effects);
  for (const QueueEffects::Send& send : effects.sends) {
    const std::string wrapped =
        wrapSerial2(&send == &effects.sends.front() && seq != 0 ? seq : ++nextSeq, send.packet);
    for (auto& w : conns) {
      auto c = w.lock();
      if (c && c->where() == Where::kSignal && c->loggedIn && c->uid == uid)
        c->send(wrapped);
    }
  }
}

// ---- Text and message relays ----

void Simulator::Impl::pushMemberChange(const Member& m, bool joined) {
  PPushSessData push;
  if (joined)
    push.records.push_back(memberRecord(m, config.channel.sid, config.channel.roles));
  else
    push.removedUids.push_back(m.uid);
  // Everybody present is listed and sendToUsers leaves out the user concerned. Called after the
  // roster changed, so one who left is not in the list anyway.
  std::vector<uint32_t> others;
  for (const Member& p : present.members())
    others.push_back(p.uid);
  const size_t reached = sendToUsers(others, m.uid, framePacket(PPushSessData::uri, push), true);
  note("channel: uid " + std::to_string(m.uid) + (joined ? " joined" : " left") + ", told to " +
       std::to_string(reached) + " users");
}

std::vector<uint32_t> Simulator::Impl::usersIn(uint32_t subSid) const {
  std::vector<uint32_t> uids;
  for (const Member& m : present.members()) {
    if (m.subSid == subSid)
      uids.push_back(m.uid);
  }
  return uids;
}

// Reaches each user once even if the list names it twice, as when a text goes to a sub-channel and
// also to one of its users by uid. A `from` of 0 leaves nobody out.
size_t Simulator::Impl::sendToUsers(std::vector<uint32_t> uids, uint32_t from,
                                    const std::string& packet, bool wrapped) {
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  // One number for all recipients. It is used up even when nobody is reached.
  const std::string bytes = wrapped ? wrapSerial2(++nextSeq, packet) : packet;
  size_t reached = 0;
  for (uint32_t uid : uids) {
    if (uid == from)
      continue;
    bool any = false;
    for (auto& w : conns) {
      auto c = w.lock();
      if (c && c->where() == Where::kSignal && c->loggedIn && c->uid == uid) {
        c->send(bytes);
        any = true;
      }
    }
    // Counts users, not links: a client with both signal links adds 1.
    reached += any ? 1 : 0;
  }
  return reached;
}

void Simulator::Impl::onMediaText(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                  const sox::Unpack& body) {
  const std::string who = media[static_cast<size_t>(conn->index())]->who(false);
  if (conn->uid == 0) {
    note(who + ": " + uriText(uri) + " before a media login, ignored");
    return;
  }
  if (uri == PChatText::uri) {
    PChatText chat;
    chat.unmarshal(body);
    // The sender named in the packet is replaced by the user of the media login, so nobody can
    // speak under another uid.
    chat.uid = conn->uid;
    // What counts is the sub-channel where the sender sits, while the text goes to the one named
    // in the packet.
    if (admin.isTextMuted(conn->uid, subOf(conn->uid))) {
      note(who + ": text of uid " + std::to_string(conn->uid) + " not relayed: its text is off");
      return;
    }
    // The text comes in on a media link but goes out on the signal links, wrapped in order.
    const size_t reached =
        sendToUsers(usersIn(chat.subSid), conn->uid, framePacket(PChatText::uri, chat), true);
    note(who + ": text of uid " + std::to_string(conn->uid) + " to sub-channel " +
         std::to_string(chat.subSid) + ", relayed to " + std::to_string(reached) + " users");
    return;
  }
  PBroadcastText3 request;
  request.unmarshal(body);
  // The receivers get another record than the sender sent: the list of extra targets is left out,
  // and the text travels as a whole packet inside a session broadcast.
  PBroadcastText2 text;
  text.uid = conn->uid;
  text.subSid = request.subSid;
  text.packedText = request.packedText;
  text.value = request.value;
  PSessionBroadcast wrapper;
  wrapper.packets.push_back(framePacket(PBroadcastText2::uri, text));
  std::vector<uint32_t> uids = usersIn(request.subSid);
  uids.insert(uids.end(), request.targets.begin(), request.targets.end());
  const size_t reached =
      sendToUsers(uids, conn->uid, framePacket(PSessionBroadcast::uri, wrapper), true);
  note(who + ": text broadcast of uid " + std::to_string(conn->uid) + " to channel " +
       std::to_string(request.subSid) + " and " + std::to_string(request.targets.size()) +
       " users, relayed to " + std::to_string(reached) + " users");
}

bool Simulator::Impl::relaySignal(const std::shared_ptr<Conn>& conn, uint32_t uri,
                                  const sox::Unpack& body) {
  const std::string who = "signal proxy " + std::to_string(conn->index());
  // An inner packet must be one whole packet.
  auto whole = [](const std::string& inner) {
    return inner.size() >= kHeaderBytes && sox::loadLe32(inner.data()) == inner.size();
  };
  if (uri == PCommandBroadcast::uri) {
    PCommandBroadcast command;
    command.unmarshal(body);
    if (!whole(command.innerPacket)) {
      note(who + ": command broadcast with a bad inner packet");
      return true;
    }
    // The inner packet goes out exactly as it came, without a sequence number.
    const size_t reached = sendToUsers(command.targets, conn->uid, command.innerPacket, false);
    note(who + ": command " + uriText(packetUri(command.innerPacket)) + " of uid " +
         std::to_string(conn->uid) + ", relayed to " + std::to_string(reached) +
         " users, from sub-channel " + std::to_string(command.senderSubSid));
    return true;
  }
  if (uri == PClientBroadcast::uri) {
    PClientBroadcast broadcast;
    broadcast.unmarshal(body);
    if (!whole(broadcast.innerPacket)) {
      note(who + ": client broadcast with a bad inner packet");
      return true;
    }
    // A user sits in one sub-channel, but the request may name the same one twice; sendToUsers
    // removes such repeats.
    std::vector<uint32_t> uids;
    for (uint32_t subSid : broadcast.subSids) {
      const std::vector<uint32_t> in = usersIn(subSid);
      uids.insert(uids.end(), in.begin(), in.end());
    }
    const size_t reached = sendToUsers(uids, conn->uid, broadcast.innerPacket, false);
    note(who + ": client broadcast " + uriText(packetUri(broadcast.innerPacket)) + " of uid " +
         std::to_string(conn->uid) + ", relayed to " + std::to_string(reached) + " users");
    return true;
  }
  if (uri == PBroadcastImageUrl::uri) {
    PBroadcastImageUrl image;
    image.unmarshal(body);
    image.uid = conn->uid;
    // The image goes to the sub-channel where the sender really sits. The named one is used only
    // for a sender not present, and it stays in the packet as it was.
    const Member* sender = present.find(conn->uid);
    const uint32_t subSid = sender != nullptr ? sender->subSid : image.subSid;
    const size_t reached =
        sendToUsers(usersIn(subSid), conn->uid, framePacket(PBroadcastImageUrl::uri, image), false);
    note(who + ": image url of uid " + std::to_string(conn->uid) + ", relayed to " +
         std::to_string(reached) + " users, named sub-channel " + std::to_string(image.subSid));
    return true;
  }
  return false;
}

bool Simulator::Impl::relayWrapped(const std::shared_ptr<Conn>& conn, uint32_t counter,
                                   const std::string& inner) {
  const uint32_t uri = packetUri(inner);
  // Other URIs return before anything is remembered, so the branches after this one in onWrapped
  // can still test for copies themselves.
  if (uri != POneChatText::uri && uri != PUserMessage::uri && uri != PcheckChannelPasswd::uri &&
      uri != PStartBroadcastVoice::uri && uri != PStopBroadcastVoice::uri)
    return false;
  // The copy of a request that came on the client's other signal link.
  if (isCopy(conn->uid, counter, inner))
    return true;
  const uint32_t seq = seqFor(conn->uid, counter, inner);
  const std::string who = "signal proxy " + std::to_string(conn->index());
  const std::string from = "uid " + std::to_string(conn->uid);
  sox::Unpack body(inner.data() + kHeaderBytes, inner.size() - kHeaderBytes);
  if (uri == POneChatText::uri) {
    POneChatText chat;
    chat.unmarshal(body);
    // As with channel text, the sender is taken from the connection and not from the packet.
    chat.fromUid = conn->uid;
    if (admin.isTextMuted(conn->uid, subOf(conn->uid))) {
      note(who + ": private text of " + from + " not relayed: its text is off");
      return true;
    }
    // A text to oneself reaches nobody, since the sender is left out.
    const size_t reached =
        sendToUsers({chat.toUid}, conn->uid, framePacket(POneChatText::uri, chat), true);
    note(who + ": private text of " + from + " to uid " + std::to_string(chat.toUid) +
         ", relayed to " + std::to_string(reached) + " users");
  } else if (uri == PUserMessage::uri) {
    PUserMessage message;
    message.unmarshal(body);
    const std::string& packet = message.innerPacket;
    // A matching URI proves that the packet has a header, so cutting it off cannot fail. If the
    // icon value is taken here, the message is finished.
    if (packetUri(packet) == PUserGaming2::uri &&
        onDecorRequest(conn, PUserGaming2::uri, packet.substr(kHeaderBytes)))
      return true;
    // Only a complete custom message is relayed. Anything else inside a user message is noted and
    // goes no further.
    if (packet.size() < kHeaderBytes || sox::loadLe32(packet.data()) != packet.size() ||
        packetUri(packet) != PCustomMessage::uri) {
      note(who + ": user message of " + from + " not relayed");
      return true;
    }
    sox::Unpack custom(packet.data() + kHeaderBytes, packet.size() - kHeaderBytes);
    PCustomMessage m;
    m.unmarshal(custom);
    m.fromUid = conn->uid;
    std::vector<uint32_t> uids{m.toUid};
    // Target 0 stands for everybody present, except the sender.
    if (m.toUid == 0) {
      uids.clear();
      for (const Member& p : present.members())
        uids.push_back(p.uid);
    }
    const size_t reached = sendToUsers(uids, conn->uid, framePacket(PCustomMessage::uri, m), true);
    note(who + ": custom message of " + from + " to " +
         (m.toUid == 0 ? std::string("everybody") : "uid " + std::to_string(m.toUid)) +
         ", relayed to " + std::to_string(reached) + " users");
  } else if (uri == PcheckChannelPasswd::uri) {
    PcheckChannelPasswd check;
    check.unmarshal(body);
    PCheckChannelPasswdRes answer;
    // A channel without a password answers that it does not match, whatever was sent.
    answer.ok = !config.channel.password.empty() && check.password == config.channel.password;
    note(who + ": channel password of " + from + (answer.ok ? " matches" : " does not match") +
         ", seq " + std::to_string(seq));
    conn->send(wrapSerial2(seq, framePacket(PCheckChannelPasswdRes::uri, answer)));
  } else if (uri == PStartBroadcastVoice::uri) {
    // Only noted: the start and the stop of a broadcast get no answer and change no state here.
    PStartBroadcastVoice start;
    start.unmarshal(body);
    note(who + ": broadcast voice of " + from + " starts to " +
         std::to_string(start.targetSids.size()) + " channels");
  } else {
    note(who + ": broadcast voice of " + from + " stops");
  }
  return true;
}

// ---- Runtime commands ----

bool Simulator::Impl::runCommand(const std::vector<std::string>& words, std::string& reply) {
  using Handler = bool (Impl::*)(const std::vector<std::string>&, std::string&);
  static const std::map<std::string, Handler> kCommands = {
      {"media", &Impl::commandMedia},
      {"style", &Impl::commandStyle},
      {"isp", &Impl::commandIsp},
      {"double", &Impl::commandDouble},
      {"video-config", &Impl::commandVideoConfig},
      {"signal", &Impl::commandSignal},
  };
  // The reply is set in every case, as the text of the result or as the reason of the failure.
  if (words.empty()) {
    reply = "empty command";
    return false;
  }
  const auto it = kCommands.find(words[0]);
  if (it == kCommands.end()) {
    reply = "unknown command \"" + words[0] + "\" (" + kSimCommandsUsage + ")";
    return false;
  }
  // The handlers get all words, the command's name included, so their first argument is words[1].
  return (this->*(it->second))(words, reply);
}

bool Simulator::Impl::commandMedia(const std::vector<std::string>& words, std::string& reply) {
  if (words.size() != 3) {
    reply = "usage: media NAME kill|delay=MS|loss=P[,to=UID]";
    return false;
  }
  MediaServer* m = nullptr;
  for (auto& candidate : media) {
    if (candidate->desc.name == words[1])
      m = candidate.get();
  }
  if (m == nullptr) {
    reply = "no media proxy named \"" + words[1] + "\"";
    return false;
  }
  // A killed proxy cannot be brought back, and a second kill is reported as a failure.
  if (words[2] == "kill") {
    if (!m->live) {
      reply = "media proxy " + m->desc.name + " is already dead";
      return false;
    }
    killMedia(*m);
    reply = "media proxy " + m->desc.name + " killed";
    return true;
  }
  // Looked for before the plain loss, which starts the same way. "loss=30,to=7" is cut at the
  // comma into "loss=30" and, four characters further, "7".
  if (words[2].rfind("loss=", 0) == 0 && words[2].find(",to=") != std::string::npos) {
    // The loss of the voice relayed toward one listener through this proxy.
    const size_t to = words[2].find(",to=");
    uint32_t loss = 0;
    uint32_t uid = 0;
    if (!parseMediaLoss(words[2].substr(0, to), loss, reply))
      return false;
    if (!parseU32(words[2].substr(to + 4), uid) || uid == 0) {
      reply = "to=UID: \"" + words[2].substr(to + 4) + "\" is no uid";
      return false;
    }
    relay.setListenerLoss(static_cast<int>(m->index), uid, loss);
    reply = "media proxy " + m->desc.name + " drops " + std::to_string(loss) +
            "% of the voice relayed to uid " + std::to_string(uid);
    note(reply);
    return true;
  }
  if (words[2].rfind("loss=", 0) == 0) {
    uint32_t loss = 0;
    if (!parseMediaLoss(words[2], loss, reply))
      return false;
    // Used by talk at its next packet; the voice that clients speak is not affected by this one.
    m->desc.lossPercent = loss;
    reply = "media proxy " + m->desc.name + " drops " + std::to_string(loss) +
            "% of the talker's voice";
    note(reply);
    return true;
  }
  // What is left must be a delay. If it is not, the parser has put the reason in the reply.
  uint32_t delay = 0;
  if (!parseMediaDelay(words[2], delay, reply))
    return false;
  m->desc.delayMs = delay;
  reply = "media proxy " + m->desc.name + " answers " + std::to_string(delay) + " ms late";
  note(reply);
  return true;
}

// Closes the proxy's connections and its UDP socket and stops listening; later lists leave it
// out.
void Simulator::Impl::killMedia(MediaServer& m) {
  // Set first, so that the pending accept and receive, and the send functions the relay was given,
  // see the proxy as dead.
  m.live = false;
  asio::error_code ignored;
  m.acceptor->close(ignored);
  m.udpSocket->close(ignored);
  // The relay forgets all logins at this proxy together, those over UDP included, which have no
  // connection to close.
  relay.forgetProxy(static_cast<int>(m.index));
  size_t closed = 0;
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kMedia && static_cast<size_t>(c->index()) == m.index) {
      c->close();
      ++closed;
    }
  }
  note("media proxy " + m.desc.name + ": killed, " + std::to_string(closed) +
       " connections closed");
}

// signal N kill: the proxy closes its connections and stops listening.
// signal N inject UID truncate|badlen=L|random=N: one broken packet to the user on that proxy.
bool Simulator::Impl::commandSignal(const std::vector<std::string>& words, std::string& reply) {
  const char* usage = "usage: signal N kill | signal N inject UID truncate|badlen=L|random=N";
  uint32_t n = 0;
  if (words.size() < 3 || !parseU32(words[1], n) || n > 1) {
    reply = usage;
    return false;
  }
  // The acceptors hold the login server at 0, so signal proxy n is found at n + 1 while its
  // connections carry n.
  const int index = static_cast<int>(n);
  const std::string who = "signal proxy " + std::to_string(n);
  if (words[2] == "kill" && words.size() == 3) {
    // A closed acceptor is the only mark of a killed signal proxy.
    if (!acceptors[index + 1]->is_open()) {
      reply = who + " is already dead";
      return false;
    }
    asio::error_code ignored;
    acceptors[index + 1]->close(ignored);
    size_t closed = 0;
    for (auto& w : conns) {
      auto c = w.lock();
      if (c && c->where() == Where::kSignal && c->index() == index && c->open()) {
        c->close();
        if (c->loggedIn) {
          // Cleared before removePresent looks for other links. The aborted read finds it cleared
          // later and does not remove the user again.
          c->loggedIn = false;
          // A user who is also logged in on the other signal proxy stays present.
          removePresent(c->uid);
        }
        ++closed;
      }
    }
    reply = who + " killed, " + std::to_string(closed) + " connections closed";
    note(reply);
    return true;
  }
  uint32_t uid = 0;
  if (words[2] != "inject" || words.size() != 5 || !parseU32(words[3], uid)) {
    reply = usage;
    return false;
  }
  // The fault options' shapes of a broken packet.
  FaultOptions shapes;
  // The fault parser is reused for the three shapes. Dropping and silence are faults of a whole
  // connection, not of one packet, so they are refused, as is a fault that does not touch the
  // signal role.
  if (!addFault(shapes, words[4], reply) || !shapes.at(Where::kSignal).any() ||
      shapes.at(Where::kSignal).dropAfter || shapes.at(Where::kSignal).silent) {
    reply = "inject takes truncate, badlen=L or random=N (" + reply + ")";
    return false;
  }
  // A push of the user's own member record, broken as the shape says.
  Member self;
  // A record the client knows already, so the only news in the packet is its damage.
  self.uid = uid;
  self.subSid = subOf(uid);
  self.nick = "user" + std::to_string(uid);
  PPushSessData push;
  push.records.push_back(memberRecord(self, config.channel.sid, config.channel.roles));
  // The damage is done to the finished, wrapped packet, and the outer header is what a false
  // length changes.
  const std::string packet = shapeOpening(
      shapes.at(Where::kSignal), wrapSerial2(++nextSeq, framePacket(PPushSessData::uri, push)));
  for (auto& w : conns) {
    auto c = w.lock();
    // Only the first matching link on this proxy gets the packet; the user's link to the other
    // proxy stays undisturbed.
    if (c && c->where() == Where::kSignal && c->index() == index && c->loggedIn && c->uid == uid) {
      c->send(packet);
      reply = who + ": " + words[4] + " packet of " + std::to_string(packet.size()) +
              " bytes sent to uid " + std::to_string(uid);
      note(reply);
      return true;
    }
  }
  reply = "uid " + std::to_string(uid) + " is not logged in on " + who;
  return false;
}

// Counts a signal link as long as it is open, even after the user sent a leave on it, and adds the
// user's logins known to the relay. Tests can so see whether a client really closed what it
// opened.
uint32_t Simulator::Impl::connectionsOf(uint32_t uid) const {
  uint32_t n = 0;
  for (const auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kSignal && c->open() && c->uid == uid)
      ++n;
  }
  return n + static_cast<uint32_t>(relay.loginsOf(uid));
}

bool Simulator::Impl::commandStyle(const std::vector<std::string>& words, std::string& reply) {
  if (words.size() != 2 || (words[1] != "double" && words[1] != "single" && words[1] != "free")) {
    reply = "usage: style double|single|free";
    return false;
  }
  std::vector<std::string> orders;
  // "double" and "single" each send one order with its flag on. "free" sends both orders with the
  // flags off, which takes back either one.
  if (words[1] == "double" || words[1] == "free") {
    PDoubleVoice order;
    order.flag = words[1] == "double";
    orders.push_back(framePacket(PDoubleVoice::uri, order));
  }
  if (words[1] == "single" || words[1] == "free") {
    PForceSingleVoice order;
    order.flag = words[1] == "single";
    orders.push_back(framePacket(PForceSingleVoice::uri, order));
  }
  size_t links = 0;
  for (const std::string& order : orders)
    links = sendWrappedToAll(order);
  reply = "style " + words[1] + " sent on " + std::to_string(links) + " signal links";
  note("signal proxies: " + reply);
  return true;
}

bool Simulator::Impl::commandIsp(const std::vector<std::string>& words, std::string& reply) {
  uint32_t id = 0;
  if (words.size() != 3 || !parseU32(words[1], id)) {
    reply = "usage: isp ID delay=MS|silent";
    return false;
  }
  IspServer* server = nullptr;
  for (auto& candidate : isps) {
    if (candidate->desc.id == id)
      server = candidate.get();
  }
  if (server == nullptr) {
    reply = "no ISP responder " + words[1];
    return false;
  }
  if (words[2] == "silent") {
    server->desc.silent = true;
    reply = server->who() + " is silent";
  } else {
    uint32_t delay = 0;
    if (!parseMediaDelay(words[2], delay, reply))
      return false;
    // Giving a delay also ends an earlier silence, so this is the way to bring a responder back.
    server->desc.delayMs = delay;
    server->desc.silent = false;
    reply = server->who() + " answers " + std::to_string(delay) + " ms late";
  }
  note(reply);
  return true;
}

bool Simulator::Impl::commandDouble(const std::vector<std::string>& words, std::string& reply) {
  if (words.size() != 2 || (words[1] != "refuse" && words[1] != "grant")) {
    reply = "usage: double refuse|grant";
    return false;
  }
  // Takes effect at the next request for double media.
  config.grantDouble = words[1] == "grant";
  reply =
      std::string("media proxies ") + (config.grantDouble ? "grant" : "refuse") + " double media";
  note(reply);
  return true;
}

bool Simulator::Impl::commandVideoConfig(const std::vector<std::string>& words,
                                         std::string& reply) {
  const char* usage = "usage: video-config APPID KEY=VALUE... (KEY up to 255)";
  PUpdateVideoConfig2 update;
  if (words.size() < 3 || !parseU32(words[1], update.appId)) {
    reply = usage;
    return false;
  }
  for (size_t i = 2; i < words.size(); ++i) {
    // All pairs are read before anything is sent, so one wrong pair means no message at all.
    const size_t eq = words[i].find('=');
    uint32_t key = 0;
    uint32_t value = 0;
    if (eq == std::string::npos || !parseU32(words[i].substr(0, eq), key) || key > 0xFF ||
        !parseU32(words[i].substr(eq + 1), value)) {
      reply = usage;
      return false;
    }
    // A key given twice keeps its last value.
    update.config[static_cast<uint8_t>(key)] = value;
  }
  const size_t links = sendWrappedToAll(framePacket(PUpdateVideoConfig2::uri, update));
  reply = "video config of app " + words[1] + " sent on " + std::to_string(links) + " signal links";
  note("signal proxies: " + reply);
  return true;
}

size_t Simulator::Impl::sendWrappedToAll(const std::string& packet) {
  const std::string wrapped = wrapSerial2(++nextSeq, packet);
  size_t links = 0;
  for (auto& w : conns) {
    auto c = w.lock();
    if (c && c->where() == Where::kSignal && c->loggedIn) {
      c->send(wrapped);
      ++links;
    }
  }
  return links;
}

// ---- Simulator ----

Simulator::Simulator() = default;

// The thread has to be joined before it is destroyed, since destroying a running std::thread ends
// the process.
Simulator::~Simulator() {
  stop();
}

bool Simulator::start(const SimConfig& config, std::string& error) {
  // The packet classes may log; this process's module log belongs to a loaded module, if any.
  disableLogFile();
  // The flag goes down only when every port of the first channel's servers is closed, so a new
  // start cannot overlap with them.
  if (running()) {
    error = "the simulator already runs";
    return false;
  }
  // After its lifetime the simulator no longer runs, but its thread has not been joined yet. That
  // has to happen before impl_ is replaced below.
  stop();
  auto io = std::make_shared<asio::io_context>();
  auto records = std::make_shared<Records>();
  auto impl = std::make_shared<Impl>(config, io, records);
  impl->config.moreChannels.clear();
  std::vector<std::shared_ptr<Impl>> more;
  for (const ChannelConfig& channel : config.moreChannels) {
    // Each further channel gets the same faults, media proxies and switches with its own copy of
    // the config, but its servers share the context and the records.
    SimConfig own = config;
    own.channel = channel;
    own.moreChannels.clear();
    // One set of ISP responders is enough for all channels, and their fixed addresses belong to
    // the first.
    own.isps.clear();
    more.push_back(std::make_shared<Impl>(std::move(own), io, records));
  }
  // Nothing is stored in the members until all channels are open. On a failure these objects are
  // destroyed, which closes their sockets, and an earlier run's records can still be read.
  if (!impl->open(error))
    return false;
  for (const auto& other : more) {
    if (!other->open(error))
      return false;
    // The login server finds a channel by its sid, so each may be served once: the map catches a
    // repeat among the further channels and the comparison one of the main channel.
    if (!impl->otherChannels.emplace(other->config.channel.sid, other.get()).second ||
        other->config.channel.sid == impl->config.channel.sid) {
      error = "channel " + std::to_string(other->config.channel.sid) + " served twice";
      return false;
    }
  }
  std::string mediaText;
  for (size_t k = 0; k < impl->ports.media.size(); ++k)
    mediaText += ", " + mediaPortsText(impl->ports.media[k], k);
  impl->note("simulator: login server 127.0.0.1:" + std::to_string(impl->ports.login) +
             ", signal proxies " + std::to_string(impl->ports.signal[0]) + " and " +
             std::to_string(impl->ports.signal[1]) + mediaText + ", statistics receiver " +
             std::to_string(impl->ports.stats));
  for (const auto& other : more) {
    std::string text = "simulator: channel " + std::to_string(other->config.channel.sid) +
                       ": signal proxies " + std::to_string(other->ports.signal[0]) + " and " +
                       std::to_string(other->ports.signal[1]);
    for (size_t k = 0; k < other->ports.media.size(); ++k)
      text += ", " + mediaPortsText(other->ports.media[k], k);
    other->note(text);
  }
  // Raised before the thread starts, because a very short lifetime could clear it again at once;
  // set later, it would claim a stopped simulator runs.
  impl->live = true;
  for (const auto& other : more)
    other->live = true;
  impl->thread = std::thread([io] { io->run(); });
  // Moving the pointers leaves the objects where they are, so the plain pointers in otherChannels
  // stay valid.
  impl_ = std::move(impl);
  more_ = std::move(more);
  return true;
}

void Simulator::stop() {
  // Nothing to do without a start or after an earlier stop. The objects are kept, so counters and
  // lines can still be read afterwards.
  if (!impl_ || !impl_->thread.joinable())
    return;
  std::vector<Impl*> all{impl_.get()};
  for (const auto& other : more_)
    all.push_back(other.get());
  // The shutdown changes state that belongs to the network thread, so it is posted there. If the
  // lifetime has already ended everything, the thread has finished, the posted work is not run and
  // the join returns at once.
  asio::post(impl_->io, [all] {
    for (Impl* impl : all)
      impl->shutdownAll();
  });
  impl_->thread.join();
}

// Runs fn for every channel on the network thread and waits for the end. It must not be called on
// that thread, for instance from the log callback, because it would wait for itself.
bool Simulator::onEveryChannel(const std::function<void(Impl&)>& fn) const {
  if (!running())
    return false;
  std::vector<Impl*> all{impl_.get()};
  for (const auto& other : more_)
    all.push_back(other.get());
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  // The promise and fn are held by value: after five seconds the caller gives up, but the posted
  // work may still run and needs them then.
  asio::post(impl_->io, [all, done, fn] {
    for (Impl* impl : all)
      fn(*impl);
    done->set_value();
  });
  return result.wait_for(kCommandWait) == std::future_status::ready;
}

bool Simulator::running() const {
  // Speaks for the first channel's servers, whose thread and records the others use.
  return impl_ && impl_->live;
}

SimPorts Simulator::ports() const {
  return impl_ ? impl_->ports : SimPorts{};
}

std::string Simulator::loginAddress() const {
  return "127.0.0.1:" + std::to_string(ports().login);
}

uint32_t Simulator::received(Where where, uint32_t uri) const {
  // Works after a stop too, since the records stay until the next start.
  if (!impl_)
    return 0;
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  auto it = impl_->records.received.find({static_cast<int>(where), uri});
  return it == impl_->records.received.end() ? 0 : it->second;
}

uint32_t Simulator::accepted(Where where) const {
  if (!impl_)
    return 0;
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  return impl_->records.accepted[static_cast<int>(where)];
}

uint32_t Simulator::receivedAt(const std::string& mediaName, uint32_t uri) const {
  if (!impl_)
    return 0;
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  auto it = impl_->records.mediaReceived.find({mediaName, uri});
  return it == impl_->records.mediaReceived.end() ? 0 : it->second;
}

uint32_t Simulator::probesAt(uint32_t ispId) const {
  if (!impl_)
    return 0;
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  auto it = impl_->records.ispProbes.find(ispId);
  return it == impl_->records.ispProbes.end() ? 0 : it->second;
}

uint32_t Simulator::acceptedAt(const std::string& mediaName) const {
  if (!impl_)
    return 0;
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  auto it = impl_->records.mediaAccepted.find(mediaName);
  return it == impl_->records.mediaAccepted.end() ? 0 : it->second;
}

uint32_t Simulator::connectionsOf(uint32_t uid) const {
  if (!running())
    return 0;
  // Shared with the network thread, which may still run the call after a wait that gave up.
  auto n = std::make_shared<std::atomic<uint32_t>>(0);
  // The highest value means that no answer came in time, which a caller waiting for 0 must not
  // mistake for it.
  if (!onEveryChannel([n, uid](Impl& impl) { *n += impl.connectionsOf(uid); }))
    return UINT32_MAX;
  return *n;
}

CommandResult Simulator::command(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;)
    words.push_back(w);
  if (!running())
    return {false, "the simulator does not run"};
  // The first channel's result, unless it failed and another channel's servers took it.
  auto result = std::make_shared<std::optional<CommandResult>>();
  // Every channel gets the command, and each has proxies of the same names, so "media A kill"
  // kills proxy A in all of them. A command for an ISP responder succeeds only in the first
  // channel, and its success wins over the others' failures.
  const bool taken = onEveryChannel([result, words](Impl& impl) {
    CommandResult r;
    r.ok = impl.runCommand(words, r.reply);
    if (!result->has_value() || (r.ok && !(*result)->ok))
      *result = r;
  });
  if (!taken)
    return {false, "the simulator did not take the command in time"};
  // Set for certain at this point, because the first channel always takes part.
  return **result;
}

// Walks the packed statistics field by field and keeps only the speaker and sequence number of
// each record; the rest must still be read in the right widths to find the next one. Text that
// ends too early throws. A speaker without records counts in `users` but adds nothing to
// `records`.
AudioReport readAudioReport(const PAudioStat& stat) {
  AudioReport r;
  r.uid = stat.uid;
  sox::Unpack up(stat.stats.data(), stat.stats.size());
  r.sid = up.pop_uint32();
  r.users = up.pop_uint8();
  for (uint32_t u = 0; u < r.users; ++u) {
    const uint32_t speaker = up.pop_uint32();
    up.pop_uint16();  // reports
    up.pop_uint16();  // records held
    const uint8_t count = up.pop_uint8();
    for (uint8_t i = 0; i < count; ++i) {
      const uint32_t seq = up.pop_uint32();
      // reportTime, requestTime, state, firstLinkFlag, firstLink, otherLink, gapLastSeq,
      // gapLastTime, finalSeq, finalTime, linkMask
      for (int skip = 0; skip < 2; ++skip)
        up.pop_uint32();
      up.pop_uint8();
      up.pop_uint8();
      for (int skip = 0; skip < 6; ++skip)
        up.pop_uint32();
      up.pop_uint8();
      // The one part of variable length. A record takes 43 bytes up to and including this count
      // and 4 for each arrival, so with 3 arrivals it is 55 bytes long.
      const uint32_t arrivals = up.pop_uint32();
      for (uint32_t a = 0; a < arrivals; ++a)
        up.pop_uint32();
      r.records.emplace_back(speaker, seq);
    }
  }
  return r;
}

// Each relay keeps its own copies, so the result is grouped by channel, the first channel's first,
// and not sorted by time.
std::vector<VoiceCopy> Simulator::voiceCopies() const {
  std::vector<VoiceCopy> all = impl_ ? impl_->relay.copies() : std::vector<VoiceCopy>{};
  for (const auto& other : more_) {
    const std::vector<VoiceCopy> copies = other->relay.copies();
    all.insert(all.end(), copies.begin(), copies.end());
  }
  return all;
}

VoiceRelay::Counts Simulator::voiceCounts() const {
  VoiceRelay::Counts all = impl_ ? impl_->relay.counts() : VoiceRelay::Counts{};
  for (const auto& other : more_)
    all += other->relay.counts();
  return all;
}

std::vector<AudioReport> Simulator::audioReports() const {
  if (!impl_)
    return {};
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  // A copy made under the lock, which the caller can read at leisure while new reports arrive.
  return {impl_->records.audioReports.begin(), impl_->records.audioReports.end()};
}

std::vector<StatRequest> Simulator::statRequests() const {
  if (!impl_)
    return {};
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  return {impl_->records.statRequests.begin(), impl_->records.statRequests.end()};
}

std::vector<std::string> Simulator::lines() const {
  if (!impl_)
    return {};
  std::lock_guard<std::mutex> lock(impl_->records.mutex);
  return {impl_->records.lines.begin(), impl_->records.lines.end()};
}

void Simulator::hideChangesAndDropSignalLinks(const HiddenChanges& changes) {
  if (!impl_ || !running())
    return;
  Impl* raw = impl_.get();
  // Only posted, not waited for: the links close some time after this returns. The plain pointer
  // is good because stop joins the thread before the object can go.
  asio::post(impl_->io, [raw, changes] { raw->hideChangesAndDrop(changes); });
}

// Checks the condition, then sleeps until a record changes or 50 ms pass. The slice also covers
// changes that wake nobody and one that happens between the check and the sleep.
bool Simulator::waitFor(const std::function<bool()>& done, uint32_t timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    // Called without the lock, because the condition usually calls getters that take it
    // themselves.
    if (done())
      return true;
    const auto now = std::chrono::steady_clock::now();
    // One last check at the deadline, so a change during the final sleep still counts. Without a
    // start nothing can change, so the answer is given at once.
    if (now >= deadline || !impl_)
      return done();
    std::unique_lock<std::mutex> lock(impl_->records.mutex);
    impl_->records.changed.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kWaitSlice));
  }
}

}  // namespace proxysim
