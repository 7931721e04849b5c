// The host application's core: it holds the loaded module, the login connection and the joined
// channels, acts on what the module reports, and runs the user's commands. Everything here runs
// on the user-interface thread (the main thread, which pumps os::MessageLoop).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_sink.h"
#include "host/event_log.h"
#include "host/find_search.h"
#include "host/info_watcher.h"
#include "host/list_watcher.h"
#include "host/local_video.h"
#include "host/login_connection.h"
#include "host/media_listener.h"
#include "host/media_status.h"
#include "host/module_library.h"
#include "host/options.h"
#include "host/probe_status.h"
#include "host/protocol_mgr.h"
#include "host/queue_watcher.h"
#include "host/session_sink.h"
#include "host/session_watcher.h"
#include "host/stats_sender.h"
#include "host/talker.h"
#include "platform/os/timers.h"
#include "protocol/module_exchange_msg.h"
#include "userstore/comptr.h"
#include "userstore/userstore.h"

namespace protocol {
class ModuleMsgHandler;
class ISessionModule;
struct LoginMsg_RequestToSend;
namespace session {
class ISessionManager;
}
}  // namespace protocol

namespace sessionhost {

class SessionHost : public ModuleMsgTarget, public LoginConnection::Listener {
 public:
  SessionHost(uint32_t uid, EventLog& log);
  ~SessionHost();
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;

  // Loads the module library (no module object yet).
  bool openModule(const std::string& path, std::string& error);
  // Connects the login connection, pumping the loop for at most timeoutMs.
  bool connectLogin(const HostPort& server, uint32_t timeoutMs, std::string& error);
  // Creates the module object and hands it the local user.
  bool startModule(std::string& error);

  // Runs one command; false, with the reason, when it failed.
  bool execute(const Command& command, std::string& error);
  // Runs a runtime command of the built-in simulator: true with its reply, false with the
  // reason. Unset when the host runs without one (with --login), and `sim` then fails.
  using SimulatorCommands = std::function<bool(const std::string& line, std::string& reply)>;
  void setSimulatorCommands(SimulatorCommands commands) { simCommands_ = std::move(commands); }
  // The user's ISP test addresses, (ISP id, IPv4 address in network byte order); the module
  // reads them at each join.
  void setIspTests(const std::vector<std::pair<uint32_t, uint32_t>>& tests);
  // Creates the local video processes of `video start`; unset, the command fails.
  void setLocalVideoFactory(LocalVideoFactory factory) { videoFactory_ = std::move(factory); }
  bool quitRequested() const { return quit_; }
  // What the audio sink of the channel joined as sidText heard, per speaker (empty for none).
  std::map<uint32_t, HostAudioSink::Counts> heard(const std::string& sidText) const;
  // What the channel's playback made of each speaker's voice.
  std::map<uint32_t, Playback::Counts> played(const std::string& sidText) const;
  // Leaves every channel, releases the module and closes the login connection. The library
  // stays loaded until the process exits.
  void shutdown();

  // ModuleMsgTarget: a message of the session module as it is posted, and again in a loop turn
  // after that.
  void onModuleMsgArrived(int32_t channel, const protocol::ModuleExchangeMsg& msg) override;
  void onModuleMsg(int32_t channel, std::unique_ptr<protocol::ModuleExchangeMsg> msg) override;

  // LoginConnection::Listener.
  void onLoginConnected() override;
  void onLoginPacket(uint32_t uri, uint16_t resCode, std::string body) override;
  void onLoginClosed(const std::string& reason) override;

 private:
  struct Channel {
    uint64_t id = 0;
    std::string sidText;
    std::string subText;
    // Null from the moment the module announces that it deletes the session, or the host left
    // it: the session is never touched again.
    protocol::session::ISession* session = nullptr;
    // The channel's sid as last read from the session: the joined sid, the servers' sid after
    // the lbs answer. The module names a session it gives up by this sid.
    uint32_t sid = 0;
    std::unique_ptr<SessionSink> sink;
    std::unique_ptr<SessionWatcher> watcher;
    std::unique_ptr<MediaListener> listener;
    std::unique_ptr<QueueWatcher> queueWatcher;
    // Watches the member list from the join on.
    std::unique_ptr<ListWatcher> listWatcher;
    // Watchers of the top channel's and the current sub-channel's views, added after the first
    // onNotify that follows onLoggedIn.
    std::vector<std::unique_ptr<InfoWatcher>> infoWatchers;
    bool infoWatched = false;
    // The channel's audio engine: the sink the module delivers its voice to (attached at join)
    // and the talker, the audio thread that sends the host's own voice.
    std::unique_ptr<HostAudioSink> audio;
    std::unique_ptr<Talker> talker;
    bool audioOn = false;
    std::string state;
    // Why the channel ends should the module give it up: said by the last sink call that told
    // of a failure, or learned when the module announced the end.
    std::string endReason;
    LbsProgress lbs;
    bool loggedIn = false;
    // The media links as last reported by mediaChanged; none before the first report.
    MediaStatus media;
    // The local video processes, by app id.
    std::map<uint32_t, std::unique_ptr<LocalVideoProcess>> video;
    bool ending = false;  // the module announced the end; its line is shown in a later turn
    bool ended = false;   // left, ended, or closed with the module
  };
  // The lbs answer being handed to the module, while it is.
  struct LbsAnswerInHand {
    uint32_t sid = 0;
    uint32_t asid = 0;
  };

  bool join(const std::string& sidText, const std::string& subText, std::string& error);
  void leaveAll();
  void waitMs(uint32_t ms);
  bool waitFor(const std::string& pattern, uint32_t ms, std::string& error);
  // Starts a search and waits a bounded time for its answer; one without an answer stays with
  // the module until it comes or `find-cancel`.
  bool find(const Command& command, std::string& error);
  void findCancel();
  void onFindAnswer(FindSearch& search, uint32_t code, const FindSearch::Items& items);
  bool isSearchPending(uint64_t number) const;
  // Cancels every search still waiting and forgets them all.
  void dropSearches();
  bool runSimulatorCommand(const std::string& line, std::string& error);
  bool videoCommand(const Command& command, std::string& error);
  // Slot 36 data of a channel: for a local video process, handed to it in a later turn.
  void onAppData(uint64_t channelId, uint32_t appId, const std::string& data);
  // A packet of a local video process, handed to the module (slot 46) in a later turn.
  void toModule(uint64_t channelId, uint32_t appId, const std::string& packet);
  void printStatus();
  // The current channel's relay-path stores refreshed (ISession slot 22).
  bool refreshProbes(std::string& error);
  // A statistics text the module posted: sent to 127.0.0.1, else shown only.
  void sendStatistics(uint32_t key, const std::u16string& text);
  void onStatisticsResult(const StatisticsResult& result);
  bool showInfo(const std::string& channelText, std::string& error);
  bool setInfo(const Command& command, std::string& error);
  // The text and message commands, on the first channel still joined.
  bool sendMessage(const Command& command, std::string& error);
  bool runQueue(const Command& command, std::string& error);
  // The administration commands and `may`, on the first channel still joined.
  bool runAdmin(const Command& command, std::string& error);
  bool showTree(std::string& error);
  bool runService(const Command& command, std::string& error);
  bool unfold(const std::string& channelText, std::string& error);
  // The first channel still joined, or null.
  Channel* currentChannel();
  void watchInfo(Channel& channel);
  // Every 200 ms of the loop's clock: reports a channel's media links when they changed.
  void watchMedia();
  bool talk(uint32_t ms, int32_t codec, std::string& error);
  bool setAudio(bool on, std::string& error);
  void showVoice();
  // One voiceStats event per speaker heard on each channel still joined: the latency histogram.
  void writeVoiceStats();
  void onTalkEnded(uint64_t channelId, const Talker::Result& result);
  // Ends a channel's talk before its session may go.
  static void stopTalking(Channel& c);

  void attachLocalUser();
  void sendHostMsg(protocol::ModuleExchangeMsg& msg, const char* name, JsonObject fields);
  // The service-module stand-in: the session's initService is answered with the ready events.
  void answerInitService(uint32_t sid);
  // The app command: the text as the host's data for the app's servers (slot 46).
  bool sendAppData(uint32_t appId, const std::string& text, std::string& error);
  void sendLoginRequest(protocol::LoginMsg_RequestToSend& request);
  void releaseModuleNow(const std::string& why);
  void onSinkNotice(uint64_t channelId, const SinkNotice& notice);
  Channel* findChannel(uint64_t id);
  // Reads the sid of every channel whose session is live. Only where the module's sessions are
  // known to be alive: inside a module call, or in a command.
  void readSids();
  // Inside the module's call that announced it: stops using the session of the channel with
  // that sid.
  void letGo(uint32_t sid);
  // In the later turn: shows how the channel let go under that sid ended.
  void showEnded(uint32_t sid);
  void markEnded(Channel& c);
  // A whole lbs request (header included) went out on the login connection.
  void countLbsRequest(const char* packet, size_t size);
  void countLbsAnswer(uint32_t sid, uint32_t asid, uint16_t resCode);

  uint32_t uid_;
  EventLog& log_;
  // Made on first use, on the user-interface thread; joined before the rest goes.
  std::unique_ptr<StatisticsSender> statistics_;
  HostProtocolMgr mgr_;
  ModuleLibrary library_;
  std::unique_ptr<LoginConnection> login_;
  Userstore::comptr<Userstore::IUserData> userData_;

  protocol::ModuleMsgHandler* module_ = nullptr;
  protocol::ISessionModule* face_ = nullptr;
  protocol::session::ISessionManager* manager_ = nullptr;
  bool localUserAttached_ = false;
  // Searches waiting for their answer, and answered ones until the next loop turn.
  std::vector<std::unique_ptr<FindSearch>> searches_;
  uint64_t nextSearch_ = 1;
  bool loginWasUp_ = false;
  std::optional<LbsAnswerInHand> lbsAnswerInHand_;

  std::vector<std::unique_ptr<Channel>> channels_;
  uint64_t nextChannelId_ = 1;
  size_t waitCursor_ = 0;
  bool quit_ = false;
  uint64_t requestsSent_ = 0;
  uint64_t requestsDropped_ = 0;
  uint64_t answersReceived_ = 0;

  SimulatorCommands simCommands_;
  LocalVideoFactory videoFactory_;
  os::TimerId mediaTimer_ = 0;

  // Posted tasks run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace sessionhost
