/*
 * Drives a loaded session module for one local user: typed commands enter through execute() and
 * act on the sessions the module hands out, while the module's messages and the login server's
 * packets come back through the onModule... and onLogin... methods. The channel records are the
 * shared state; a record outlives its session, and a null session pointer in it means the session
 * must not be touched. Work that arrives inside a foreign call or on another thread is posted to
 * the message loop and finds its channel again by id. The library has to be opened before the
 * first join or find, which create the module, and shutdown() takes everything down in a fixed
 * order.
 */
#include "host/session_host.h"

#include <algorithm>
#include <map>

#include "host/admin_commands.h"
#include "host/answer_decoder.h"
#include "host/module_msg_text.h"
#include "host/queue_commands.h"
#include "host/service_commands.h"
#include "host/stat_record_text.h"
#include "packing/byte_order.h"
#include "platform/os/message_loop.h"
#include "platform/os/text.h"
#include "protocol/host_msgs.h"
#include "protocol/host_service_msgs.h"
#include "protocol/imicrophone_list.h"
#include "protocol/isession.h"
#include "protocol/isession_info.h"
#include "protocol/isession_manager.h"
#include "protocol/isession_module.h"
#include "protocol/isession_watcher.h"
#include "protocol/login_request_msg.h"
#include "protocol/module_msg_handler.h"
#include "protocol/module_msgs.h"
#include "protocol/service_common_msg.h"
#include "protocol/text_chat.h"
#include "userstore/store_admin.h"

namespace sessionhost {

namespace {

using protocol::kSessionModuleId;

// The local user's login values as a desktop client reports them.
constexpr int32_t kLoginInt1 = 2;
constexpr int32_t kLoginInt2 = 16;
// How long `find` waits for the directory's answer.
constexpr uint32_t kFindAnswerMs = 3000;
// How often the channels' media links are read for mediaChanged, on the loop's clock.
constexpr uint32_t kMediaWatchMs = 200;
// Chat: ISession slot 12 with this selector sets the private-chat target; an item of kind
// kItemNumber with the number kPublicChat makes chat public again. A chat text may pack into at
// most kMaxChatTextBytes bytes, a text broadcast into fewer.
constexpr int32_t kPrivateChatOption = 2;
// The kind stands second in the item given to setOption, behind the uid or number it qualifies:
// {uid, kItemUser} aims the chat at one user, {kPublicChat, kItemNumber} takes the aim back.
constexpr int32_t kItemUser = 0;
constexpr int32_t kItemNumber = 4;
constexpr uint32_t kPublicChat = 0xFFFFFFFF;
// For say and tell the module itself decides and this number only fills the error text; for a
// broadcast sendMessage() compares against it before calling the module.
constexpr size_t kMaxChatTextBytes = 5120;
// The lbs request 1|8: the header, then u32 sid and u16 the login integer.
constexpr uint32_t kUriLbsRequest = (1 << 8) | 8;
// The sid takes bytes 10 to 13, so countLbsRequest() needs a packet of at least 14 bytes to read
// it.
constexpr size_t kLbsSidOffset = 10;

// Tries the possible body types one after another and words the one that is held. Of an lbs answer
// only the keys of its values are listed, so props with the keys a and b print as "values [a, b]"
// and their contents stay out of the line.
std::string answerSummary(const DecodedAnswer& a) {
  using namespace protocol::session;
  if (const auto* lbs = std::get_if<PSessionLbsRes4>(&a.body)) {
    std::string keys;
    for (const auto& [k, v] : lbs->props)
      keys += (keys.empty() ? "" : ", ") + k;
    return "lbs answer: status " + std::to_string(lbs->status) + ", sid " +
           std::to_string(lbs->sid) + ", asid " + std::to_string(lbs->asid) + ", values [" + keys +
           "]";
  }
  if (const auto* list = std::get_if<PServiceProxyListRes>(&a.body))
    return "service proxy list: sid " + std::to_string(list->sid) + ", status " +
           std::to_string(list->status) + ", " + std::to_string(list->blob.size()) + " bytes";
  if (const auto* found = std::get_if<PFindChannelRes>(&a.body))
    return "channel search answer: request " + std::to_string(found->requestId) + ", code " +
           std::to_string(found->code) + ", " + std::to_string(found->entries.size()) + " channels";
  if (const auto* apps = std::get_if<PAppsInfoRes>(&a.body))
    return "apps: sid " + std::to_string(apps->sid) + ", " + std::to_string(apps->body.size()) +
           " bytes";
  return "empty answer";
}

// Builds a body of the type that belongs to the uri with its fields at their defaults.
// onLoginPacket() uses it when a failed answer cannot be decoded, so the module still receives the
// right kind of object together with the error code. An unlisted uri leaves the body as
// DecodedAnswer creates it.
DecodedAnswer emptyAnswer(uint32_t uri) {
  using namespace protocol::session;
  DecodedAnswer a;
  switch (static_cast<int32_t>(uri)) {
    case kUriSessionLbsRes:
      a.body = PSessionLbsRes4{};
      break;
    case kUriServiceProxyListRes:
      a.body = PServiceProxyListRes{};
      break;
    case kUriFindChannelRes:
      a.body = PFindChannelRes{};
      break;
    case kUriAppsInfoRes:
      a.body = PAppsInfoRes{};
      break;
    default:
      break;
  }
  return a;
}

}  // namespace

SessionHost::SessionHost(uint32_t uid, EventLog& log) : uid_(uid), log_(log), mgr_(log) {
  // The local user's data, which the module reads and fills for each joined channel.
  userData_ = Userstore::admin::addUser(uid_);
}

// The tests given here replace the user's earlier list as a whole. No tests at all goes through
// the clear call instead of storing a list without entries.
void SessionHost::setIspTests(const std::vector<std::pair<uint32_t, uint32_t>>& tests) {
  std::vector<Userstore::IspAddress> list;
  for (const auto& [id, ip] : tests)
    list.push_back(Userstore::IspAddress{id, ip});
  if (list.empty())
    Userstore::admin::clearIspList(uid_);
  else
    Userstore::admin::setIspList(uid_, list);
}

SessionHost::~SessionHost() {
  shutdown();
}

// Loads the library and no more; the module object itself is created by startModule() at the first
// join or search, so a wrong library can still be turned down there.
bool SessionHost::openModule(const std::string& path, std::string& error) {
  return library_.open(path, error);
}

// Starts the connection and runs the message loop until it leaves the connecting state or the time
// is up, so other queued work is dispatched during the wait. On false the error names the server
// and one of three causes: no start, no connection in time, or a close with its reason.
bool SessionHost::connectLogin(const HostPort& server, uint32_t timeoutMs, std::string& error) {
  login_ = std::make_unique<LoginConnection>(*this);
  const std::string where = server.host + ":" + std::to_string(server.port);
  if (!login_->connect(server, error)) {
    error = "cannot reach the login server " + where + ": " + error;
    return false;
  }
  os::MessageLoop::current().runUntil(
      [this] { return login_->state() != LoginConnection::State::kConnecting; }, timeoutMs);
  switch (login_->state()) {
    case LoginConnection::State::kConnected:
      return true;
    case LoginConnection::State::kConnecting:
      // Close the attempt, so that it cannot still come up after the caller has been told that it
      // failed.
      login_->close();
      error = "cannot reach the login server " + where + ": no connection within " +
              std::to_string(timeoutMs) + " ms";
      return false;
    default:
      error = "cannot reach the login server " + where + ": " + login_->closeReason();
      return false;
  }
}

// Creates the module on first use; later calls return true at once. After releaseModuleNow() has
// cleared module_, the next join or search comes through here again and creates a new one.
bool SessionHost::startModule(std::string& error) {
  if (module_ != nullptr)
    return true;
  if (!library_.isOpen()) {
    error = "no module library is loaded";
    return false;
  }
  // The host has to be attached before the module is created, since the module is given mgr_ in
  // that call and can post from then on.
  mgr_.attach(kSessionModuleId, this);
  protocol::ModuleMsgHandler* module = library_.getModule()(&mgr_);
  // Each step passes a null on: no module, a module without the ISessionModule face, or one
  // without a manager all end in the single test below.
  auto* face = module != nullptr ? dynamic_cast<protocol::ISessionModule*>(module) : nullptr;
  protocol::session::ISessionManager* manager =
      face != nullptr ? face->getSessionManager() : nullptr;
  if (manager == nullptr) {
    // A module that exists but lacks the right face still has to be given back to the library.
    // Whatever it posted is dropped before the host is detached.
    if (module != nullptr)
      library_.releaseModule()();
    mgr_.dropPending(kSessionModuleId);
    mgr_.detach(kSessionModuleId);
    error = "\"" + library_.path() + "\" gave no session module";
    return false;
  }
  // These three pointers are set together and cleared together, so code that finds module_ set may
  // use face_ and manager_ without asking again.
  module_ = module;
  face_ = face;
  manager_ = manager;
  const uint32_t version = module_->getModuleVersion();
  log_.record("moduleLoaded", std::nullopt,
              "module loaded: " + library_.path() + ", version " + std::to_string(version),
              JsonObject().add("path", library_.path()).add("version", version));
  // Has to follow the assignments above, because sendHostMsg() silently sends nothing while
  // module_ is null.
  attachLocalUser();
  return true;
}

// Introduces the local user to a new module in three messages: login values, attachment, user
// information. For uid 1001 the log file name is made from "1001" and infoStr1 is "user1001". The
// flag set at the end is cleared when the module is released, as a new module knows nothing of the
// user.
void SessionHost::attachLocalUser() {
  const std::string uidText = std::to_string(uid_);
  protocol::HostMsg_LoginInfo login;
  login.uid = uid_;
  login.loginInt1 = kLoginInt1;
  login.loginInt2 = kLoginInt2;
  login.loginStr3 = uidText;  // names the module's per-user log file
  sendHostMsg(login, "HostMsg_LoginInfo", JsonObject().add("uid", uid_));

  protocol::HostMsg_LocalUser user;
  user.uid = uid_;
  user.attached = 1;
  sendHostMsg(user, "HostMsg_LocalUser", JsonObject().add("uid", uid_).add("attached", true));

  protocol::HostMsg_UserInfo info;
  info.infoStr1 = "user" + uidText;
  sendHostMsg(info, "HostMsg_UserInfo", JsonObject().add("infoStr1", info.infoStr1));
  localUserAttached_ = true;
}

// The one way host messages reach the module: each is recorded by name first and handed over
// second, so events the module raises while handling it stand after it in the log. The message
// stays the caller's; callers here build it on the stack for this one call. Without a module
// nothing is recorded or sent.
void SessionHost::sendHostMsg(protocol::ModuleExchangeMsg& msg, const char* name,
                              JsonObject fields) {
  if (module_ == nullptr)
    return;
  JsonObject all;
  all.add("msg", name);
  // An object without members prints as "{}", two characters, so "args" is added only when there
  // is something to show.
  const std::string rest = fields.str();
  if (rest.size() > 2)
    all.addRaw("args", rest);
  log_.record("hostMsg", msg.type, "", all);
  module_->onModuleMsg(&msg);
}

// Carries out one parsed command. False means the command failed and error says why; results that
// come later, such as a login or a search answer, appear as events instead. Commands that need a
// joined channel check for one in their own methods.
bool SessionHost::execute(const Command& c, std::string& error) {
  // What the module posted so far is acted on first (a channel it gave up is not left again).
  os::MessageLoop::current().pumpPending();
  switch (c.kind) {
    case Command::Kind::kNone:
      return true;
    case Command::Kind::kJoin:
      return join(c.sid, c.subSid, error);
    case Command::Kind::kLeave:
      leaveAll();
      return true;
    case Command::Kind::kWait:
      waitMs(c.ms);
      return true;
    case Command::Kind::kWaitFor:
      return waitFor(c.event, c.ms, error);
    case Command::Kind::kFind:
      return find(c, error);
    case Command::Kind::kFindCancel:
      findCancel();
      return true;
    case Command::Kind::kStatus:
      printStatus();
      return true;
    case Command::Kind::kProbesRefresh:
      return refreshProbes(error);
    case Command::Kind::kInfo:
      return showInfo(c.channel, error);
    case Command::Kind::kTree:
      return showTree(error);
    case Command::Kind::kUnfold:
      return unfold(c.channel, error);
    case Command::Kind::kSetInfo:
      return setInfo(c, error);
    case Command::Kind::kSim:
      return runSimulatorCommand(c.text, error);
    case Command::Kind::kSay:
    case Command::Kind::kTell:
    case Command::Kind::kBroadcast:
    case Command::Kind::kCustom:
    case Command::Kind::kImage:
    case Command::Kind::kCmdInvite:
    case Command::Kind::kCmdLeave:
    case Command::Kind::kCmdEcho:
    case Command::Kind::kBroadcastVoiceStart:
    case Command::Kind::kBroadcastVoiceStop:
    case Command::Kind::kPassword:
    case Command::Kind::kGuildApply:
      return sendMessage(c, error);
    case Command::Kind::kQueue:
      return runQueue(c, error);
    case Command::Kind::kAdmin:
      return runAdmin(c, error);
    case Command::Kind::kVideo:
      return videoCommand(c, error);
    // The voice statistics are written before the flag is set because they are read from the
    // channel records, which are cleared when the module is released. The release itself is not
    // done here.
    case Command::Kind::kQuit:
      writeVoiceStats();
      quit_ = true;
      return true;
    case Command::Kind::kTalk:
      return talk(c.ms, c.codec, error);
    case Command::Kind::kAudio:
      return setAudio(c.on, error);
    case Command::Kind::kVoice:
      showVoice();
      return true;
    case Command::Kind::kApp:
      return sendAppData(c.ids[0], c.text, error);
    case Command::Kind::kService:
      return runService(c, error);
  }
  return true;
}

// Builds the channel's record, asks the module for a session, hangs the host's observers on it and
// only then stores the record. True means the join has started; the login shows up later as a sink
// notice. On a refusal the record, sink included, is destroyed at the return.
bool SessionHost::join(const std::string& sidText, const std::string& subText, std::string& error) {
  if (!startModule(error))
    return false;
  if (!localUserAttached_)
    attachLocalUser();
  auto channel = std::make_unique<Channel>();
  // Ids come from a counter and are not given out twice, so a late task for a record that is gone
  // finds nothing, even when the same sid has been joined again since.
  channel->id = nextChannelId_++;
  channel->sidText = sidText;
  channel->subText = subText;
  channel->state = "joining";
  const uint64_t id = channel->id;
  std::weak_ptr<int> alive = alive_;
  // The sink's calls are posted, not handled in place: during manager_->join() the record is not
  // yet in channels_, and onSinkNotice() could not find it. The weak pointer is tested first
  // because the task may run after shutdown() has renewed alive_.
  channel->sink = std::make_unique<SessionSink>(sidText, log_, [this, alive, id](SinkNotice n) {
    os::MessageLoop::current().postTask([this, alive, id, n = std::move(n)] {
      if (alive.lock())
        onSinkNotice(id, n);
    });
  });
  // Looks the record up at every call instead of holding a pointer. Until the record is stored at
  // the end of this method the sink gets an empty progress.
  channel->sink->setLbsProgress([this, id] {
    const Channel* c = findChannel(id);
    return c != nullptr ? c->lbs : LbsProgress{};
  });
  log_.record("join", std::nullopt, "", JsonObject().add("sid", sidText).add("subSid", subText));
  channel->session =
      manager_->join(os::utf8ToWide(sidText), channel->sink.get(), os::utf8ToWide(subText));
  if (channel->session == nullptr) {
    error = "join " + sidText + ": the module refused (already joined, or no such sid)";
    return false;
  }
  // This is the sid as the session knows it now. It can change while the join proceeds, so
  // readSids() reads it again before records are matched against messages of the module.
  channel->sid = channel->session->getTopChannelId().id;
  channel->audio = std::make_unique<HostAudioSink>(sidText, log_);
  channel->session->setAudioCallback(channel->audio.get());
  channel->audioOn = true;
  channel->talker = std::make_unique<Talker>(channel->session);
  // The watchers live as long as the channel's record, which outlives the session.
  channel->watcher = std::make_unique<SessionWatcher>(sidText, log_);
  const uint64_t channelId = channel->id;
  channel->watcher->setAppDataHandler([this, channelId](uint32_t appId, const std::string& data) {
    onAppData(channelId, appId, data);
  });
  // The session has more than one watch() through its bases; the casts choose which one is meant.
  // The same watcher object is registered with both.
  static_cast<protocol::session::ISessionWatchBase*>(channel->session)
      ->watch(channel->watcher.get());
  static_cast<protocol::IOperatorWatchBase*>(channel->session)->watch(channel->watcher.get());
  channel->listener = std::make_unique<MediaListener>(sidText, log_);
  channel->session->addMediaListener(channel->listener.get());
  // A session may give no queue or no member list. Their watchers then stay unset, which is why
  // printStatus() tests listWatcher before asking it.
  if (protocol::session::IMicrophoneList* queue = channel->session->getMicrophoneList()) {
    channel->queueWatcher = std::make_unique<QueueWatcher>(sidText, log_);
    queue->addQueueWatcher(channel->queueWatcher.get());
    static_cast<protocol::IListWatchBaseEx*>(queue)->watch(channel->queueWatcher.get());
  }
  if (protocol::session::ISessionMemberList* list = channel->session->getMemberList()) {
    channel->listWatcher = std::make_unique<ListWatcher>(sidText, list, log_);
    static_cast<protocol::IListWatchBaseEx*>(list)->watch(channel->listWatcher.get());
  }
  log_.say("channel " + sidText + ": join started" +
           (subText.empty() ? std::string() : " (sub-channel " + subText + ")"));
  // The list holds pointers, so a record keeps its address when the list grows, and only clearing
  // the list destroys it.
  channels_.push_back(std::move(channel));
  // One timer serves all channels. It starts with the first successful join and runs until
  // shutdown(), also across a release of the module, when watchMedia() has no channels to look at.
  if (mediaTimer_ == 0)
    mediaTimer_ = os::setThreadTimer(kMediaWatchMs, [this] { watchMedia(); });
  return true;
}

// Leaves every channel that still has a session. The records stay in the list as "left", so status
// and voice can still show them until the module is released.
void SessionHost::leaveAll() {
  log_.record("leave", std::nullopt, "", JsonObject());
  bool any = false;
  for (auto& c : channels_) {
    if (c->session == nullptr)
      continue;
    // The session goes on to the module's deferred deletion; it is not touched again.
    stopTalking(*c);
    // The pointer is taken out and the record marked before leave() is called. If the module
    // announces the session's end during that call, letGo() passes over this record, and the
    // channel stays "left" instead of being reported as ended by the module.
    protocol::session::ISession* session = c->session;
    c->session = nullptr;
    c->ended = true;
    c->state = "left";
    log_.say("channel " + c->sidText + ": leaving");
    session->leave();
    any = true;
  }
  if (!any)
    log_.say("leave: no channel joined");
}

// Must run while the session still exists, because the talker was created with a plain pointer to
// it. Every way a session goes comes through here: leaveAll(), letGo() and releaseModuleNow().
void SessionHost::stopTalking(Channel& c) {
  if (c.talker)
    c.talker->stop();
  // The playback reports nothing more to a session that goes.
  if (c.audio)
    c.audio->stopReports();
}

// Starts a talker on each channel that has a session and returns without waiting for the speech to
// end; the outcome arrives through onTalkEnded().
bool SessionHost::talk(uint32_t ms, int32_t codec, std::string& error) {
  bool any = false;
  for (auto& c : channels_) {
    if (c->session == nullptr)
      continue;
    if (c->talker->talking()) {
      error = "talk: channel " + c->sidText + " is still talking";
      return false;
    }
    Talker::Plan plan;
    plan.uid = uid_;
    // The session's own value, the one printStatus() shows as the transfer mode, read anew for
    // each talk.
    plan.mode = c->session->getOwnChannelProperty316();
    plan.codec = codec;
    plan.ms = ms;
    log_.record("talk", std::nullopt,
                "channel " + c->sidText + ": talking for " + std::to_string(ms) + " ms, mode " +
                    std::to_string(plan.mode) + ", codec " + std::to_string(codec),
                JsonObject()
                    .add("channel", c->sidText)
                    .add("ms", ms)
                    .add("mode", plan.mode)
                    .add("codec", codec));
    const uint64_t id = c->id;
    std::weak_ptr<int> alive = alive_;
    // The loop has to be taken here, on the host's thread: current() inside the callback would be
    // asked on the talker's thread. The callback then copies the result into the task, since r is
    // only a reference.
    os::MessageLoop& loop = os::MessageLoop::current();
    // The result comes on the talker's thread and is shown on this one.
    c->talker->start(plan, [this, alive, id, &loop](const Talker::Result& r) {
      loop.postTask([this, alive, id, r] {
        if (alive.lock())
          onTalkEnded(id, r);
      });
    });
    any = true;
  }
  if (!any) {
    error = "talk: no channel joined";
    return false;
  }
  return true;
}

// Reports a finished talk, or nothing if the record has gone meanwhile. Parts that are zero are
// left out: 50 frames in 10 records, none refused, stopped early reads "talked 50 frames in 10
// records, cut short".
void SessionHost::onTalkEnded(uint64_t channelId, const Talker::Result& r) {
  const Channel* c = findChannel(channelId);
  if (c == nullptr)
    return;
  log_.record("talkEnded", std::nullopt,
              "channel " + c->sidText + ": talked " + std::to_string(r.frames) + " frames" +
                  (r.records > 0 ? " in " + std::to_string(r.records) + " records" : "") +
                  (r.refused > 0 ? ", " + std::to_string(r.refused) + " refused" : "") +
                  (r.cut ? ", cut short" : ""),
              JsonObject()
                  .add("channel", c->sidText)
                  .add("frames", r.frames)
                  .add("records", r.records)
                  .add("refused", r.refused)
                  .add("cut", r.cut));
}

// Attaches or detaches the sink of every live channel. Switching off hands the session a null
// callback but keeps the sink object, so its counts stay readable and "on" attaches the same one
// again.
bool SessionHost::setAudio(bool on, std::string& error) {
  bool any = false;
  for (auto& c : channels_) {
    if (c->session == nullptr)
      continue;
    c->session->setAudioCallback(on ? c->audio.get() : nullptr);
    c->audioOn = on;
    log_.record("audio", on ? 1 : 0,
                "channel " + c->sidText + ": audio sink " + (on ? "attached" : "detached"),
                JsonObject().add("channel", c->sidText).add("on", on));
    any = true;
  }
  if (!any) {
    error = std::string("audio ") + (on ? "on" : "off") + ": no channel joined";
    return false;
  }
  return true;
}

// Shows what each channel's sink and playback have counted, as readable lines and as events. It
// goes by the audio sink, not by the session, so channels that have been left or have ended are
// still shown.
void SessionHost::showVoice() {
  size_t shown = 0;
  for (const auto& c : channels_) {
    if (!c->audio)
      continue;
    log_.say("voice: channel " + c->sidText + (c->audioOn ? "" : " (audio off)") + ": " +
             c->audio->summary());
    // One event per speaker, for programs that read the event file.
    for (const auto& [uid, n] : c->audio->counts()) {
      log_.record("voiceCounts", uid, "",
                  JsonObject()
                      .add("channel", c->sidText)
                      .add("uid", uid)
                      .add("packets", static_cast<int64_t>(n.packets))
                      .add("frames", static_cast<int64_t>(n.frames))
                      .add("gaps", n.gaps)
                      .add("repeats", static_cast<int64_t>(n.repeats))
                      .add("reordered", static_cast<int64_t>(n.reordered))
                      .add("bad", static_cast<int64_t>(n.bad))
                      .add("offThread", static_cast<int64_t>(n.offThread)));
    }
    // What the playback made of it, and the resends the listener heard of.
    const uint64_t sent = c->listener ? c->listener->calls[6].load() : 0;
    // Counter 3 of the listener is shown as resends requested and counter 6, read above, as
    // resends sent. Both belong to the whole channel, not to one speaker, and so are reported once
    // after the speakers.
    const uint64_t asked = c->listener ? c->listener->calls[3].load() : 0;
    for (const auto& [uid, p] : c->audio->playbackCounts()) {
      log_.say("voice: channel " + c->sidText + ": uid " + std::to_string(uid) + " played " +
               std::to_string(p.played) + ", missing " + std::to_string(p.missing) + ", late " +
               std::to_string(p.late) + ", lost " + std::to_string(p.lost) + ", resends asked " +
               std::to_string(p.resendsAsked));
      log_.record("playbackCounts", uid, "",
                  JsonObject()
                      .add("channel", c->sidText)
                      .add("uid", uid)
                      .add("played", static_cast<int64_t>(p.played))
                      .add("missing", static_cast<int64_t>(p.missing))
                      .add("late", static_cast<int64_t>(p.late))
                      .add("lost", static_cast<int64_t>(p.lost))
                      .add("resendsAsked", static_cast<int64_t>(p.resendsAsked)));
    }
    for (const auto& [uid, latency] : c->audio->latencies()) {
      // A speaker without a measured frame gets no latency line here; writeVoiceStats() writes its
      // event all the same, with 0 frames.
      if (latency.count() > 0)
        log_.say("voice: channel " + c->sidText + ": uid " + std::to_string(uid) + " latency " +
                 latency.summary());
    }
    log_.say("voice: channel " + c->sidText + ": resends requested " + std::to_string(asked) +
             ", sent " + std::to_string(sent));
    log_.record("resendCounts", std::nullopt, "",
                JsonObject()
                    .add("channel", c->sidText)
                    .add("requested", static_cast<int64_t>(asked))
                    .add("sent", static_cast<int64_t>(sent)));
    ++shown;
  }
  if (shown == 0)
    log_.say("voice: no channel");
}

// Writes one event per channel and speaker with the latency percentiles and the full buckets, for
// programs that read the event file. It needs the channel records, so it runs on quit before
// anything is torn down.
void SessionHost::writeVoiceStats() {
  for (const auto& c : channels_) {
    if (!c->audio)
      continue;
    for (const auto& [uid, latency] : c->audio->latencies()) {
      log_.record("voiceStats", uid, "",
                  JsonObject()
                      .add("channel", c->sidText)
                      .add("uid", uid)
                      .add("frames", static_cast<int64_t>(latency.count()))
                      .add("p50Ms", latency.percentileMs(0.5))
                      .add("p99Ms", latency.percentileMs(0.99))
                      .add("maxMs", latency.maxMs())
                      .addRaw("latencyMs", latency.bucketsJson()));
    }
  }
}

// Finds the channel by the sid text given to the join, not by the number the session reports. The
// first matching record in join order answers, ended ones included; an unknown sid gives an empty
// map.
std::map<uint32_t, HostAudioSink::Counts> SessionHost::heard(const std::string& sidText) const {
  for (const auto& c : channels_) {
    if (c->sidText == sidText && c->audio)
      return c->audio->counts();
  }
  return {};
}

// The same lookup as heard(), but for what the playback made of the packets rather than what the
// sink received.
std::map<uint32_t, Playback::Counts> SessionHost::played(const std::string& sidText) const {
  for (const auto& c : channels_) {
    if (c->sidText == sidText && c->audio)
      return c->audio->playbackCounts();
  }
  return {};
}

// The condition is false every time, so the loop runs for the full time and goes on dispatching
// messages, timers and posted tasks; a plain sleep would stall the module.
void SessionHost::waitMs(uint32_t ms) {
  os::MessageLoop::current().runUntil([] { return false; }, ms);
}

// Waits until an event matching the pattern stands at or after waitCursor_, which lets a script
// step through the log in order. An event recorded before the call counts too, if no earlier wait
// has gone past it.
bool SessionHost::waitFor(const std::string& pattern, uint32_t ms, std::string& error) {
  std::optional<size_t> found = log_.find(waitCursor_, pattern);
  if (!found) {
    // Entered only when the first look found nothing, so an event already in the log returns
    // without running the loop.
    os::MessageLoop::current().runUntil(
        [&] {
          found = log_.find(waitCursor_, pattern);
          return found.has_value();
        },
        ms);
  }
  if (!found) {
    error = "wait-for " + pattern + ": not seen within " + std::to_string(ms) + " ms";
    return false;
  }
  // Move past the match: found at 14, the next wait starts at 15, so waiting twice for the same
  // pattern needs two events. After a timeout the cursor stays where it was.
  waitCursor_ = *found + 1;
  return true;
}

// Starts a search and waits a short time for its answer, which onFindAnswer() reports. A missing
// answer is recorded as an event and is not a failure of the command; the search stays open and
// may still be answered or cancelled.
bool SessionHost::find(const Command& c, std::string& error) {
  if (!startModule(error))
    return false;
  using Kind = Command::FindKind;
  const std::string quoted = JsonObject::quote(c.text);
  std::string what;
  JsonObject fields;
  switch (c.findKind) {
    case Kind::kById:
      what = "by id " + c.text;
      fields.add("kind", "id").add("text", c.text);
      break;
    case Kind::kByName:
      what = "by name " + quoted;
      fields.add("kind", "name").add("text", c.text);
      break;
    case Kind::kByIds:
      what = "by ids " + std::to_string(c.ids[0]) + " " + std::to_string(c.ids[1]) + " " +
             std::to_string(c.ids[2]);
      fields.add("kind", "ids").add("id1", c.ids[0]).add("id2", c.ids[1]).add("id3", c.ids[2]);
      break;
    case Kind::kByIdAndName:
      what = "by id " + std::to_string(c.ids[0]) + " and name " + quoted;
      fields.add("kind", "idAndName").add("id", c.ids[0]).add("text", c.text);
      break;
  }
  const uint64_t number = nextSearch_++;
  fields.add("search", static_cast<int64_t>(number));
  // The object is stored before the module sees it, because the module is given a plain pointer
  // that has to stay valid until the answer or cancelFind(). The list holds pointers, so later
  // searches do not move it.
  searches_.push_back(std::make_unique<FindSearch>(
      number, what, [this](FindSearch& s, uint32_t code, const FindSearch::Items& items) {
        onFindAnswer(s, code, items);
      }));
  FindSearch* search = searches_.back().get();
  log_.record("find", std::nullopt, "", fields);
  const std::u16string text = os::utf8ToWide(c.text);
  switch (c.findKind) {
    case Kind::kById:
      manager_->findChannelById(text, search);
      break;
    case Kind::kByName:
      manager_->findChannelByName(text, search);
      break;
    case Kind::kByIds:
      manager_->findChannelByIds(c.ids[0], c.ids[1], c.ids[2], search);
      break;
    case Kind::kByIdAndName:
      manager_->findChannelByIdAndName(c.ids[0], text, search);
      break;
  }
  // The wait goes by number, not by the pointer above: the task posted by onFindAnswer() erases an
  // answered search while this loop runs.
  os::MessageLoop::current().runUntil([this, number] { return !isSearchPending(number); },
                                      kFindAnswerMs);
  if (isSearchPending(number)) {
    log_.record("findNoAnswer", std::nullopt,
                "find: no answer within " + std::to_string(kFindAnswerMs) + " ms (" + what +
                    "); the search stays until find-cancel",
                JsonObject()
                    .add("search", static_cast<int64_t>(number))
                    .add("text", c.text)
                    .add("ms", kFindAnswerMs));
  }
  return true;
}

// A number that is no longer in the list counts as not pending, since answered searches are
// erased.
bool SessionHost::isSearchPending(uint64_t number) const {
  for (const auto& s : searches_) {
    if (s->number() == number)
      return !s->answered();
  }
  return false;
}

// Called from inside the module's answer. It records the result as one event with all items and
// then prints a readable line per channel found.
void SessionHost::onFindAnswer(FindSearch& search, uint32_t code, const FindSearch::Items& items) {
  std::string list = "[";
  for (const auto& item : items) {
    // The text starts as "[", one character long, so the comma is skipped before the first item
    // only; two items give "[{...},{...}]".
    if (list.size() > 1)
      list += ',';
    list += JsonObject()
                .add("channelId", item.channelId)
                .add("name", item.name)
                .add("userKey", item.userKey)
                .add("firstFlag", int32_t{item.firstFlag})
                .add("secondFlag", int32_t{item.secondFlag})
                .str();
  }
  list += "]";
  log_.record(
      "onFindResult", code,
      "find: code " + std::to_string(code) + ", " + std::to_string(items.size()) + " channels (" +
          search.what() + ")",
      JsonObject().add("search", static_cast<int64_t>(search.number())).addRaw("items", list));
  for (const auto& item : items)
    log_.say("find:   " + os::wideToUtf8(item.channelId) + " " +
             JsonObject::quote(os::wideToUtf8(item.name)) + " " + os::wideToUtf8(item.userKey) +
             " flags " + std::to_string(item.firstFlag) + " " + std::to_string(item.secondFlag));
  // The search is inside the module's call: it is forgotten in a later turn.
  std::weak_ptr<int> alive = alive_;
  // The task removes every answered search, not just this one. If two were answered before it
  // runs, the first task clears both and the second finds nothing to do.
  os::MessageLoop::current().postTask([this, alive] {
    if (alive.lock())
      std::erase_if(searches_, [](const auto& s) { return s->answered(); });
  });
}

// Counts before dropping, as the list is empty afterwards. With three searches listed, one of them
// answered but not yet erased, it reports 2.
void SessionHost::findCancel() {
  size_t waiting = 0;
  for (const auto& s : searches_)
    waiting += s->answered() ? 0 : 1;
  dropSearches();
  log_.record("findCancel", std::nullopt,
              "find-cancel: " + std::to_string(waiting) + " searches forgotten",
              JsonObject().add("searches", static_cast<int64_t>(waiting)));
}

// The module still holds pointers to unanswered searches, so each is cancelled before the objects
// are destroyed. This is why releaseModuleNow() calls it while manager_ is still set.
void SessionHost::dropSearches() {
  for (const auto& s : searches_) {
    if (!s->answered() && manager_ != nullptr)
      manager_->cancelFind(s.get());
  }
  searches_.clear();
}

// Passes the line to the built-in simulator's handler, if one is set. The reply text serves both
// ways: the answer on success, the cause on failure.
bool SessionHost::runSimulatorCommand(const std::string& line, std::string& error) {
  log_.record("sim", std::nullopt, "", JsonObject().add("command", line));
  if (!simCommands_) {
    error = "sim: no built-in simulator (the host runs with --login)";
    return false;
  }
  std::string reply;
  if (!simCommands_(line, reply)) {
    error = "sim " + line + ": " + reply;
    return false;
  }
  log_.say("simulator: " + reply);
  return true;
}

// Runs a video command on the current channel. Each app id has at most one local process per
// channel; "start" creates it when it is missing and starts it again when it is there, and the
// other words need one that exists. Packets from the process go out through toModule(), and the
// module's data comes in through onAppData().
bool SessionHost::videoCommand(const Command& c, std::string& error) {
  const uint32_t appId = c.ids[0];
  Channel* channel = currentChannel();
  if (channel == nullptr) {
    error = "video: no channel joined";
    return false;
  }
  auto it = channel->video.find(appId);
  if (c.field == "start") {
    if (it == channel->video.end()) {
      if (!videoFactory_) {
        error = "video: this build has no local video process";
        return false;
      }
      // The callback keeps the channel's id, not a pointer, because the process may deliver
      // packets after the session has gone; toModule() then finds that out by itself.
      const uint64_t id = channel->id;
      std::unique_ptr<LocalVideoProcess> process = videoFactory_(
          appId, [this, id, appId](const std::string& packet) { toModule(id, appId, packet); },
          [this](const std::string& line) { log_.say(line); });
      if (!process) {
        error = "video: this build has no local video process";
        return false;
      }
      it = channel->video.emplace(appId, std::move(process)).first;
    }
    log_.record("videoStart", appId, "",
                JsonObject().add("appId", appId).add("rate", static_cast<int64_t>(c.value)));
    // A start without a rate passes no value, which is different from passing a rate of 0.
    it->second->start(c.hasValue ? std::optional<uint32_t>(static_cast<uint32_t>(c.value))
                                 : std::nullopt);
    return true;
  }
  if (it == channel->video.end()) {
    error = "video " + c.field + ": no local video process for app " + std::to_string(appId) +
            " (video start " + std::to_string(appId) + ")";
    return false;
  }
  // Words not tested below end in refetch(), so a new one needs its own branch before the last
  // else.
  LocalVideoProcess& process = *it->second;
  if (c.field == "recv")
    process.setReceiving(c.value != 0);
  else if (c.field == "send")
    process.setSending(c.value != 0);
  else if (c.field == "stream")
    process.sendStreamId(c.value);
  else if (c.field == "jitter")
    process.requestJitter(static_cast<uint32_t>(c.value));
  else if (c.field == "stats")
    process.sendStats();
  else
    process.refetch();
  return true;
}

// Takes app data from the session's watcher to the local video process. The work is posted so that
// the process does not run inside the module's call, and the data is copied into the task because
// the reference ends with that call. Data for an app without a process is dropped.
void SessionHost::onAppData(uint64_t channelId, uint32_t appId, const std::string& data) {
  std::weak_ptr<int> alive = alive_;
  os::MessageLoop::current().postTask([this, alive, channelId, appId, data] {
    if (!alive.lock())
      return;
    Channel* c = findChannel(channelId);
    if (c == nullptr)
      return;
    auto it = c->video.find(appId);
    if (it != c->video.end())
      it->second->onData(data);
  });
}

// Takes a packet from a local video process to the module, in a turn of its own. The event carries
// whether the module took it.
void SessionHost::toModule(uint64_t channelId, uint32_t appId, const std::string& packet) {
  std::weak_ptr<int> alive = alive_;
  os::MessageLoop::current().postTask([this, alive, channelId, appId, packet] {
    if (!alive.lock())
      return;
    Channel* c = findChannel(channelId);
    // The channel may have been left or ended between posting and this turn; its packet is then
    // dropped without an event.
    if (c == nullptr || c->session == nullptr || c->ended)
      return;
    const bool taken = c->session->requestService(appId, packet);
    log_.record("requestService", appId, "",
                JsonObject()
                    .add("channel", c->sidText)
                    .add("appId", appId)
                    .add("size", static_cast<int64_t>(packet.size()))
                    .add("result", taken));
  });
}

// Called by the timer that join() sets. It asks each live session for its media state and keeps
// the last reported one in the record, so an unchanged state produces no event.
void SessionHost::watchMedia() {
  for (auto& c : channels_) {
    if (c->session == nullptr || c->ended)
      continue;
    const MediaStatus now = readMediaStatus(*c->session);
    if (now.sameReport(c->media))
      continue;
    c->media = now;
    log_.record("mediaChanged", now.code, "channel " + c->sidText + ": " + now.text(),
                JsonObject(now.fields()).add("channel", c->sidText));
  }
}

// Prints the module, the login connection, the user and then each channel record. Channels without
// a session show their last state and audio counts only, since the rest is asked from the session
// at this moment.
void SessionHost::printStatus() {
  if (module_ == nullptr) {
    log_.say(std::string("status: module ") + (library_.isOpen() ? "not created" : "not loaded"));
  } else {
    log_.say("status: module version " + std::to_string(module_->getModuleVersion()) +
             (face_->isInited() ? ", inited" : ", not inited") +
             (module_->isIdle() ? ", idle" : ", busy"));
  }
  if (login_) {
    const HostPort& s = login_->server();
    std::string state;
    switch (login_->state()) {
      case LoginConnection::State::kConnected:
        state = "connected";
        break;
      case LoginConnection::State::kConnecting:
        state = "connecting";
        break;
      case LoginConnection::State::kClosed:
        state = "closed (" + login_->closeReason() + ")";
        break;
      case LoginConnection::State::kIdle:
        state = "not started";
        break;
    }
    log_.say("status: login server " + s.host + ":" + std::to_string(s.port) + " " + state + "; " +
             std::to_string(requestsSent_) + " requests sent, " + std::to_string(requestsDropped_) +
             " dropped, " + std::to_string(answersReceived_) + " answers");
  }
  log_.say("status: local user " + std::to_string(uid_) +
           (localUserAttached_ ? "" : " (not attached)"));
  // Brings the stored sids up to date, as the sessions are about to be asked anyway.
  readSids();
  size_t shown = 0;
  for (const auto& c : channels_) {
    std::string line = "status: channel " + c->sidText +
                       (c->subText.empty() ? std::string() : "/" + c->subText) + ": " + c->state;
    if (c->session != nullptr) {
      protocol::session::ISession& s = *c->session;
      std::string proxies;
      for (const std::u16string& name : s.getProxyNames())
        proxies += (proxies.empty() ? "" : ", ") + os::wideToUtf8(name);
      const protocol::session::ItemId current = s.getCurChannelId();
      protocol::session::ISessionInfo* top = s.getChannelInfo(s.getTopChannelId());
      protocol::session::ISessionInfo* sub = s.getChannelInfo(current);
      line += "; name " + JsonObject::quote(os::wideToUtf8(top->getName())) + ", display sid " +
              os::wideToUtf8(top->getDisplaySid()) + "; sub-channel " + std::to_string(current.id) +
              " " + JsonObject::quote(os::wideToUtf8(sub->getName())) + ", queue mode " +
              std::to_string(s.getMicQueueMode()) + ", asid " + std::to_string(s.getAsid()) +
              ", media proxies [" + proxies + "], media proxy " +
              JsonObject::quote(os::wideToUtf8(s.getSessionChannelName())) +
              (s.isDoubleMedia() ? " (UDP)" : "") + ", voice sent " +
              std::to_string(s.getVoiceSentCount()) + ", played " +
              std::to_string(s.getVoicePlayedCount()) + ", media rtt " +
              std::to_string(s.getMediaRtt()) + ", transfer mode " +
              std::to_string(s.getOwnChannelProperty316()) + "; " + readMediaStatus(s).text();
      if (protocol::session::ISessionMemberList* list = s.getMemberList()) {
        std::vector<std::pair<uint32_t, uint32_t>> tree;
        list->getChannelTree(tree);
        // The tree lists the top channel too. With entries for 100, 101 and 102 and the top
        // channel 100, the count below gives 2 sub-channels.
        const uint32_t top = s.getTopChannelId().id;
        const size_t subs = static_cast<size_t>(std::count_if(
            tree.begin(), tree.end(), [top](const auto& entry) { return entry.first != top; }));
        std::vector<uint32_t> users;
        list->getValidUids(users);
        // Loading is tested before loaded below, so a list that was complete once and is being
        // fetched again shows as loading.
        const bool loading = c->listWatcher && c->listWatcher->loading();
        const bool loaded = c->listWatcher && c->listWatcher->loaded();
        line += "; " + std::to_string(subs) + " sub-channels, " + std::to_string(users.size()) +
                " members" +
                (loading  ? ", loading"
                 : loaded ? ", loaded"
                          : "");
      }
    }
    log_.say(line);
    if (c->session != nullptr) {
      const ProbeStatus probes = readProbeStatus(*c->session);
      log_.record("probeStatus", std::nullopt,
                  "status: channel " + c->sidText + " probes: " + probes.text,
                  JsonObject(probes.fields).add("channel", c->sidText));
    }
    if (c->audio)
      log_.say("status: channel " + c->sidText + " heard: " + c->audio->summary() +
               (c->audioOn ? "" : " (audio off)"));
    for (const auto& [appId, process] : c->video)
      log_.say("status: " + process->statusLine());
    ++shown;
  }
  if (shown == 0)
    log_.say("status: no channel");
}

bool SessionHost::runQueue(const Command& command, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = command.field + ": no channel joined";
    return false;
  }
  return runQueueCommand(*c->session, c->sidText, command, log_, error);
}

bool SessionHost::runAdmin(const Command& command, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = command.field + ": no channel joined";
    return false;
  }
  return runAdminCommand(*c->session, c->sidText, command, log_, error);
}

// Gives the service commands the channel's session and sid, and a sender that leads back to
// sendHostMsg(), so their messages are recorded like the host's own and reach the module the same
// way.
bool SessionHost::runService(const Command& command, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = command.field + ": no channel joined";
    return false;
  }
  return runServiceCommand(
      *c->session, c->sid, c->sidText, command, log_,
      [this](protocol::ModuleExchangeMsg& msg, const char* name, JsonObject fields) {
        sendHostMsg(msg, name, std::move(fields));
      },
      error);
}

// The first channel in join order that still has a session. When that one is left or ends, the
// next joined takes its place for later commands. Callers rely on the result, if not null, having
// a session.
SessionHost::Channel* SessionHost::currentChannel() {
  for (auto& c : channels_) {
    if (c->session != nullptr)
      return c.get();
  }
  return nullptr;
}

// Prints the information of one channel; an empty text means the sub-channel the user is in. Any
// other text is taken as a number without a further check, so the command's parser must have
// accepted it as one.
bool SessionHost::showInfo(const std::string& channelText, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = "info: no channel joined";
    return false;
  }
  const uint32_t id =
      channelText.empty() ? c->session->getCurChannelId().id : *parseU32(channelText);
  protocol::session::ISessionInfo* info = c->session->getChannelInfo({id, 1});
  if (info == nullptr) {
    error = "info: channel " + std::to_string(id) + " has no information";
    return false;
  }
  for (const std::string& line : describeInfo(*info, id))
    log_.say(line);
  return true;
}

// Sends data for an app over the current channel. A refusal by the session does not fail the
// command; it is seen in the event's "sent" value and in the line's "not sent".
bool SessionHost::sendAppData(uint32_t appId, const std::string& text, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = "app: no channel joined";
    return false;
  }
  const bool sent = c->session->requestService(appId, text);
  log_.record("appSend", std::nullopt,
              "channel " + c->sidText + ": app " + std::to_string(appId) + " data of " +
                  std::to_string(text.size()) + " bytes " + (sent ? "sent" : "not sent"),
              JsonObject()
                  .add("app", appId)
                  .add("size", static_cast<uint32_t>(text.size()))
                  .add("sent", sent));
  return true;
}

// Handles the commands that send something over the current channel and expect no direct result.
// Each case sends and sets the readable line, or returns early with an error; the shared event at
// the end is therefore written only for what went out.
bool SessionHost::sendMessage(const Command& command, std::string& error) {
  using Kind = Command::Kind;
  // Has to name every kind that execute() sends here: at() throws for a kind that is missing,
  // before any channel is looked at.
  static const std::map<Kind, const char*> kVerbs = {
      {Kind::kSay, "say"},
      {Kind::kTell, "tell"},
      {Kind::kBroadcast, "broadcast"},
      {Kind::kCustom, "custom"},
      {Kind::kImage, "image"},
      {Kind::kCmdInvite, "cmd-invite"},
      {Kind::kCmdLeave, "cmd-leave"},
      {Kind::kCmdEcho, "cmd-echo"},
      {Kind::kBroadcastVoiceStart, "bvoice-start"},
      {Kind::kBroadcastVoiceStop, "bvoice-stop"},
      {Kind::kPassword, "password"},
      {Kind::kGuildApply, "guild-apply"},
  };
  const std::string verb = kVerbs.at(command.kind);
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = verb + ": no channel joined";
    return false;
  }
  protocol::session::ISession* session = c->session;
  protocol::session::TextChat text;
  text.text = os::utf8ToWide(command.text);
  // Measured beforehand for both users of the text: the broadcast check needs it before sending,
  // and the refusal of a say or tell gives no size of its own.
  const size_t packedSize = protocol::session::packTextChat(text).size();
  std::string what;  // the readable line; never the password
  JsonObject fields;
  fields.add("channel", c->sidText).add("command", verb);
  switch (command.kind) {
    case Kind::kSay:
    case Kind::kTell: {
      // The private target is a setting of the session, not of the text. It is set just before
      // sending and taken back right after, ahead of the refusal test, so that a refused tell does
      // not make the next say private.
      if (command.kind == Kind::kTell)
        session->setOption({command.ids[0], kItemUser}, kPrivateChatOption);
      // True means refused here, the opposite of sendCustomMessage() below, where true means sent.
      const bool refused = session->sendText(text);
      if (command.kind == Kind::kTell)
        session->setOption({kPublicChat, kItemNumber}, kPrivateChatOption);
      if (refused) {
        error = verb + ": text refused: it packs into " + std::to_string(packedSize) +
                " bytes, more than " + std::to_string(kMaxChatTextBytes);
        return false;
      }
      what = command.kind == Kind::kSay ? "text sent"
                                        : "text sent to uid " + std::to_string(command.ids[0]);
      break;
    }
    // The limit itself is already too long for a broadcast: 5119 packed bytes go out, 5120 are
    // refused.
    case Kind::kBroadcast:
      // The module drops a text broadcast that is too long without a word: say it here.
      if (packedSize >= kMaxChatTextBytes) {
        error = verb + ": text refused: it packs into " + std::to_string(packedSize) + " bytes, " +
                std::to_string(kMaxChatTextBytes) + " or more";
        return false;
      }
      session->broadcastText(text, os::utf8ToWide(command.channel),
                             static_cast<int32_t>(command.ids[1]), {});
      what = "text broadcast to channel " + command.channel;
      break;
    case Kind::kCustom:
      if (!session->sendCustomMessage(os::utf8ToWide(command.field), command.text)) {
        error = verb + ": not sent: \"" + command.field +
                "\" is no uid, the message is too long, or the channel is not logged in";
        return false;
      }
      what = "custom message sent to " + command.field;
      break;
    case Kind::kImage:
      session->broadcastImageUrl(command.text);
      what = "image url sent";
      break;
    case Kind::kCmdInvite:
      session->inviteToCmdCommunication(uid_, command.ids[1], command.uids);
      what = "command invitation sent";
      break;
    case Kind::kCmdLeave:
      session->notifyLeaveCmdCommunication(uid_, 0, command.uids);
      what = "command leave sent";
      break;
    case Kind::kCmdEcho:
      session->echoInOtherCmdCommunication(uid_, command.ids[0]);
      what = "command echo sent to uid " + std::to_string(command.ids[0]);
      break;
    case Kind::kBroadcastVoiceStart:
      session->startBroadcastVoice(command.uids);
      what = "voice broadcast started";
      break;
    case Kind::kBroadcastVoiceStop:
      session->stopBroadcastVoice();
      what = "voice broadcast stopped";
      break;
    case Kind::kPassword:
      session->checkChannelPassword(command.text);
      what = "password check sent";
      break;
    // The application goes to the module as a host message with the channel's sid, not through a
    // call of the session.
    case Kind::kGuildApply: {
      protocol::HostMsg_ApplyGuild apply;
      apply.sid = c->sid;
      sendHostMsg(apply, "applyGuild", JsonObject().add("sid", c->sid));
      what = "guild application sent";
      break;
    }
    default:
      break;
  }
  // The fields hold the channel and the verb alone, so neither a chat text nor a password gets
  // into the event.
  log_.record("sent", std::nullopt, "channel " + c->sidText + ": " + what, fields);
  return true;
}

// Changes one property of a channel's information. Both the channel and a queue mode are read as
// numbers without a check, so the parser must have let only numbers through.
bool SessionHost::setInfo(const Command& command, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = "set-info: no channel joined";
    return false;
  }
  const uint32_t id = *parseU32(command.channel);
  protocol::session::ISessionInfo* info = c->session->getChannelInfo({id, 1});
  if (info == nullptr) {
    error = "set-info: channel " + std::to_string(id) + " has no information";
    return false;
  }
  // Any field other than these two is taken as the queue mode, with the text as its number.
  if (command.field == "name")
    info->setName(os::utf8ToWide(command.text));
  else if (command.field == "bulletin")
    info->setBulletin(os::utf8ToWide(command.text));
  else
    info->setMicQueueMode(static_cast<int32_t>(*parseU32(command.text)));
  log_.record(
      "setInfo", std::nullopt,
      "channel " + c->sidText + ": " + command.field + " of " + std::to_string(id) + " sent",
      JsonObject().add("info", id).add("field", command.field).add("value", command.text));
  // Flushing comes after the event is written, so whatever the watchers record because of it
  // follows the command in the log.
  info->flushChanges();
  return true;
}

// Prints the channel tree line by line and records the same lines as one event. A tree without
// lines gets a remark instead, and its event carries an empty array.
bool SessionHost::showTree(std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = "tree: no channel joined";
    return false;
  }
  protocol::session::ISessionMemberList* list = c->session->getMemberList();
  if (list == nullptr) {
    error = "tree: the channel has no member list";
    return false;
  }
  const std::vector<std::string> lines = describeTree(*list, c->session->getTopChannelId().id);
  for (const std::string& line : lines)
    log_.say(line);
  if (lines.empty())
    log_.say("tree: no channel information yet");
  // The same lines for programs that read the event file.
  std::string array = "[";
  for (const std::string& line : lines)
    array += (array.size() > 1 ? "," : "") + JsonObject::quote(line);
  log_.record("tree", std::nullopt, "",
              JsonObject().add("channel", c->sidText).addRaw("lines", array + "]"));
  return true;
}

// Asks the member list to unfold a channel. A missing list and a channel that is not folded give
// the same error, as there is nothing to unfold in either case.
bool SessionHost::unfold(const std::string& channelText, std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr) {
    error = "unfold: no channel joined";
    return false;
  }
  protocol::session::ISessionMemberList* list = c->session->getMemberList();
  const uint32_t id = *parseU32(channelText);
  if (list == nullptr || !list->isFoldedChannel(id)) {
    error = "unfold: nothing of " + channelText + " is folded away";
    return false;
  }
  list->unfoldChannel(id);
  log_.record("unfold", std::nullopt, "channel " + c->sidText + ": unfolding " + channelText,
              JsonObject().add("channel", c->sidText).add("subChannel", id));
  return true;
}

// Sets watchers on the information of the top channel and of the sub-channel the user is in at
// this moment. With 100 as top and 105 as current both are watched; when they are the same there
// is one watcher. The flag is set first, so later notices do not register a second set.
void SessionHost::watchInfo(Channel& c) {
  c.infoWatched = true;
  protocol::session::ISession& s = *c.session;
  std::vector<uint32_t> ids{s.getTopChannelId().id};
  if (s.getCurChannelId().id != ids[0])
    ids.push_back(s.getCurChannelId().id);
  for (uint32_t id : ids) {
    protocol::session::ISessionInfo* info = s.getChannelInfo({id, 1});
    if (info == nullptr)
      continue;
    // The record owns the watcher, since the module is given a plain pointer.
    c.infoWatchers.push_back(std::make_unique<InfoWatcher>(c.sidText, id, log_));
    info->addWatcher(c.infoWatchers.back().get());
  }
}

// First of two looks at a module message, taken as it arrives, inside the module's own call. Only
// what cannot wait is done here: dropping the pointer to a session about to be freed. The rest
// follows in onModuleMsg().
void SessionHost::onModuleMsgArrived(int32_t channel, const protocol::ModuleExchangeMsg& msg) {
  using protocol::ServiceMsg_InstanceManage;
  // The module is in its own call: every session it has not announced gone is alive.
  readSids();
  // The channel and the type are tested together before the cast below, which does no check of its
  // own.
  if (channel == ServiceMsg_InstanceManage::kChannel &&
      msg.type == ServiceMsg_InstanceManage::kType) {
    const auto& m = static_cast<const ServiceMsg_InstanceManage&>(msg);
    // The module announces every session it puts into its deferred deletion this way, and
    // frees it at its next tick, which may come before the message's own turn.
    if (m.alive == 0)
      letGo(static_cast<uint32_t>(m.sid));
  }
}

// Second look at a module message, in its own turn of the loop and with ownership of it. Requests
// go to the login server, an initService is answered, statistics are passed on, ended channels are
// reported and the module is released when it asks for it.
void SessionHost::onModuleMsg(int32_t channel, std::unique_ptr<protocol::ModuleExchangeMsg> msg) {
  using namespace protocol;
  switch (channel) {
    case kChannelCommon:
      if (msg->type == CommonMsg_DelayDeleteModule::kType) {
        // The message's destructor lives in the module: free it first.
        msg.reset();
        releaseModuleNow("no channel left");
      }
      break;
    case kChannelLogin:
      if (msg->type == LoginMsg_RequestToSend::kType)
        sendLoginRequest(static_cast<LoginMsg_RequestToSend&>(*msg));
      break;
    case kChannelService:
      // The request is wrapped: the outer message carries the sid and the inner one, which may be
      // missing, says what is asked.
      if (msg->type == ServiceMsg_CommonMsg::kType) {
        const auto& m = static_cast<const ServiceMsg_CommonMsg&>(*msg);
        if (m.inner && m.inner->type == ServiceMsg_initService::kType)
          answerInitService(static_cast<uint32_t>(m.sid));
      }
      // letGo() dropped the session when this message arrived; here the end is made visible in the
      // log.
      if (msg->type == ServiceMsg_InstanceManage::kType) {
        const auto& m = static_cast<const ServiceMsg_InstanceManage&>(*msg);
        if (m.alive == 0)
          showEnded(static_cast<uint32_t>(m.sid));
      }
      break;
    case kChannelStatistics:
      if (msg->type == StatisticsMsg_SendStatistics::kType) {
        const auto& m = static_cast<const StatisticsMsg_SendStatistics&>(*msg);
        sendStatistics(m.key, m.text);
      }
      break;
    default:
      // Shown when they arrived; nothing further to do in this host.
      break;
  }
}

// Has the current session refresh its relay paths. The number it returns is recorded as the
// event's code and not judged, so the command succeeds whatever it is.
bool SessionHost::refreshProbes(std::string& error) {
  Channel* c = currentChannel();
  if (c == nullptr || c->session == nullptr) {
    error = "probes-refresh: no channel";
    return false;
  }
  const int32_t result = c->session->refreshP2pInterfaces();
  log_.record("probesRefresh", result, "channel " + c->sidText + ": relay-path stores refreshed",
              JsonObject().add("channel", c->sidText));
  return true;
}

void SessionHost::sendStatistics(uint32_t key, const std::u16string& text) {
  if (text.empty())
    return;  // a record without a text names no page
  // The sender is created at the first record with a text and kept for later ones. Its callback
  // tests alive_ because a result can come in after shutdown().
  if (!statistics_) {
    std::weak_ptr<int> alive = alive_;
    statistics_ = std::make_unique<StatisticsSender>([this, alive](const StatisticsResult& r) {
      if (alive.lock())
        onStatisticsResult(r);
    });
  }
  statistics_->send(key, os::wideToUtf8(text));
}

// There are three outcomes, and contacted is tested first: a record that was not sent anywhere is
// "shown", one that was tried is "sent" or "failed".
void SessionHost::onStatisticsResult(const StatisticsResult& r) {
  const char* name = !r.contacted ? "statisticsShown"
                     : r.sent     ? "statisticsSent"
                                  : "statisticsFailed";
  const std::string what = !r.contacted ? "shown" : r.sent ? "sent" : "not sent";
  log_.record(
      name, r.key,
      "statistics " + std::to_string(r.key) + " " + what + " (" + r.detail + "): " + r.url,
      JsonObject().add("key", r.key).add("url", r.url).add("detail", r.detail).add("ms", r.ms));
}

void SessionHost::answerInitService(uint32_t sid) {
  // This host's service module keeps no data of its own: one loop turn later it reports both of
  // its sides ready at once, icons (1), member information (3) and channel properties (4), so
  // that the session's comparisons run.
  static constexpr int32_t kReadyEvents[] = {1, 3, 4};
  std::weak_ptr<int> alive = alive_;
  os::MessageLoop::current().postTask([this, alive, sid] {
    if (!alive.lock())
      return;
    for (int32_t event : kReadyEvents) {
      // Both messages live on the stack and the outer one points to the inner, which holds because
      // sendHostMsg() calls the module directly. If the module was released before this turn, it
      // sends nothing.
      protocol::HostServiceMsg_Event inner(event);
      protocol::HostMsg_ServiceMsg outer;
      outer.sid = sid;
      outer.inner = &inner;
      sendHostMsg(outer, "HostMsg_ServiceMsg",
                  JsonObject().add("sid", sid).add("innerType", inner.type).add("event", event));
    }
  });
}

// Sends a request of the module to the login server and keeps the counts that status shows. A
// request without a packet is ignored.
void SessionHost::sendLoginRequest(protocol::LoginMsg_RequestToSend& request) {
  if (!request.packet)
    return;
  core::OutPacket& packet = *request.packet;
  // The header has to be written before the size and the data are read, as both include it.
  packet.packHeader();
  const uint32_t uri = packet.uri;
  if (!login_ || !login_->send(packet.data(), packet.packetSize())) {
    // With no connection the request is counted and forgotten; it is not kept for a later one.
    ++requestsDropped_;
    log_.record("loginDropped", uri,
                "login server: request " + uriText(uri) + " dropped, the connection is down",
                JsonObject().add("uri", uri));
    return;
  }
  ++requestsSent_;
  // Counted only once the send has succeeded, so a dropped request does not show as waiting for an
  // answer.
  if (uri == kUriLbsRequest)
    countLbsRequest(packet.data(), packet.packetSize());
  log_.record(
      "loginSend", uri,
      "login server: sent " + uriText(uri) + ", " + std::to_string(packet.packetSize()) + " bytes",
      JsonObject().add("uri", uri).add("size", packet.packetSize()));
  std::string text;
  // The description takes the body alone, so the header is cut off first. It returns false for a
  // uri it does not describe, and no extra line is printed then.
  if (describeStatRecord(uri,
                         std::string_view(packet.data() + core::kHeaderSize,
                                          packet.packetSize() - core::kHeaderSize),
                         text)) {
    log_.say(std::string(uri == kUriRttStat ? "round-trip statistics " : "chosen media proxies ") +
             text);
  }
}

void SessionHost::onLoginConnected() {
  // From here on a close is worded as a lost connection; before that onLoginClosed() records its
  // event with an empty text.
  loginWasUp_ = true;
  const HostPort& s = login_->server();
  log_.record("loginConnected", std::nullopt,
              "login server: connected to " + s.host + ":" + std::to_string(s.port),
              JsonObject().add("host", s.host).add("port", uint32_t{s.port}));
}

void SessionHost::onLoginClosed(const std::string& reason) {
  // A connection that never came up is reported by connectLogin.
  log_.record("loginClosed", std::nullopt,
              loginWasUp_ ? "login server: connection lost: " + reason : std::string(),
              JsonObject().add("reason", reason));
}

// Takes an answer from the login server through to the module: counted and recorded, checked for a
// known uri, decoded, and handed over as a host message. Answers with an unknown uri, malformed
// successful ones and those that find no module stop on the way with a line in the log.
void SessionHost::onLoginPacket(uint32_t uri, uint16_t resCode, std::string body) {
  ++answersReceived_;
  log_.record("loginAnswer", uri,
              "login server: answer " + uriText(uri) + ", resCode " + std::to_string(resCode) +
                  ", " + std::to_string(body.size()) + " body bytes",
              JsonObject()
                  .add("uri", uri)
                  .add("resCode", uint32_t{resCode})
                  .add("bodySize", static_cast<int64_t>(body.size())));
  if (!isAnswerUri(uri)) {
    log_.say("login server: " + uriText(uri) + " is not an answer the module takes; ignored");
    return;
  }
  DecodedAnswer answer;
  std::string why;
  if (decodeAnswer(uri, body, answer, why) == DecodeStatus::kMalformed) {
    if (resCode == core::RES_SUCCESS) {
      log_.record("answerDropped", uri,
                  "login server: answer " + uriText(uri) + " is malformed (" + why + "); dropped",
                  JsonObject().add("uri", uri).add("reason", why));
      return;
    }
    // A failed answer need not carry its fields; the module reads none of them then.
    answer = emptyAnswer(uri);
  }
  // The summary is left out for a failed answer, whose fields may be nothing but the defaults of
  // emptyAnswer().
  if (resCode == core::RES_SUCCESS)
    log_.say("login server: " + answerSummary(answer));
  if (module_ == nullptr) {
    log_.say("login server: no module to take the answer; dropped");
    return;
  }
  const auto* lbs = std::get_if<protocol::session::PSessionLbsRes4>(&answer.body);
  // Set just for the time of the call below. If the module ends a session while it handles this
  // answer, letGo() runs inside that call and can tell from these two ids that the channel was
  // displaced.
  if (lbs != nullptr) {
    countLbsAnswer(lbs->sid, lbs->asid, resCode);
    lbsAnswerInHand_ = LbsAnswerInHand{lbs->sid, lbs->asid};
  }
  protocol::HostMsg_ServiceAnswer msg;
  msg.uri = static_cast<int32_t>(uri);
  msg.resCode = resCode;
  msg.answer = answer.object();
  sendHostMsg(msg, "HostMsg_ServiceAnswer",
              JsonObject().add("uri", uri).add("resCode", uint32_t{resCode}));
  // Cleared at once, so that a session ending later for another cause is not put down to this
  // answer.
  lbsAnswerInHand_.reset();
}

void SessionHost::countLbsRequest(const char* packet, size_t size) {
  if (size < kLbsSidOffset + sizeof(uint32_t))
    return;
  // The number is stored with its lowest byte first: E9 03 00 00 is sid 1001. Each live channel
  // with that sid gets one more unanswered request.
  const uint32_t sid = sox::loadLe32(packet + kLbsSidOffset);
  for (auto& c : channels_) {
    if (c->session != nullptr && c->sid == sid)
      ++c->lbs.unanswered;
  }
}

// Matches either id of the answer, since a channel joined under the asid has not taken over the
// sid yet. A success puts the progress back to its start; a failure stores its code and leaves the
// number of unanswered requests as it is.
void SessionHost::countLbsAnswer(uint32_t sid, uint32_t asid, uint16_t resCode) {
  for (auto& c : channels_) {
    if (c->session == nullptr || (c->sid != sid && c->sid != asid))
      continue;
    if (resCode == core::RES_SUCCESS)
      c->lbs = LbsProgress{};
    else
      c->lbs.failedCode = resCode;
  }
}

// Records without a session keep their last sid, which showEnded() needs to find them after the
// pointer is gone.
void SessionHost::readSids() {
  for (auto& c : channels_) {
    if (c->session != nullptr)
      c->sid = c->session->getTopChannelId().id;
  }
}

// Runs while the module announces that it will free a session, the last moment the session may be
// asked. It settles the reason, stops the audio, drops the pointer and marks the record as ending;
// showEnded() reports it in the message's own turn.
void SessionHost::letGo(uint32_t sid) {
  for (auto& c : channels_) {
    if (c->session == nullptr || c->sid != sid)
      continue;
    std::string reason = c->sink->endReason();
    // Example: an answer with asid 100 and sid 200 is in hand and the session of channel 100 ends
    // without a reason from its sink. The text becomes "displaced: the lbs answer for 100 named
    // sid 200".
    if (reason.empty() && lbsAnswerInHand_ && lbsAnswerInHand_->asid == sid &&
        lbsAnswerInHand_->sid != sid) {
      // Another join waiting under the answer's sid took it.
      reason = "displaced: the lbs answer for " + std::to_string(sid) + " named sid " +
               std::to_string(lbsAnswerInHand_->sid);
      // Names the join that took the answer: another live channel that now carries the sid 200 of
      // the example.
      for (const auto& other : channels_) {
        if (other->session != nullptr && other.get() != c.get() &&
            other->sid == lbsAnswerInHand_->sid)
          reason += ", which the join of " + other->sidText + " took";
      }
    }
    if (reason.empty())
      reason = "the module ended the session without a reason";
    // The reason of a kick is kept by the session until it is deleted.
    const std::u16string kickReason = c->session->getKickOffReason();
    if (!kickReason.empty())
      reason += ": " + JsonObject::quote(os::wideToUtf8(kickReason));
    c->endReason = reason;
    stopTalking(*c);
    c->session = nullptr;
    // Ending, not ended: the difference tells showEnded() and releaseModuleNow() that this channel
    // still has to be reported.
    c->ending = true;
    return;
  }
}

// Finishes one record per message, so two ending channels with the same sid are reported by their
// two messages.
void SessionHost::showEnded(uint32_t sid) {
  for (auto& c : channels_) {
    if (c->ending && c->sid == sid) {
      markEnded(*c);
      return;
    }
  }
}

// The final step for a channel the module ended, reached through its message or, if that was
// dropped with the module, through releaseModuleNow(). Needs the endReason that letGo() has set.
void SessionHost::markEnded(Channel& c) {
  c.ending = false;
  c.ended = true;
  c.state = "ended: " + c.endReason;
  log_.record("channelEnded", std::nullopt, "channel " + c.sidText + ": " + c.state,
              JsonObject().add("channel", c.sidText).add("sid", c.sid).add("reason", c.endReason));
}

void SessionHost::onSinkNotice(uint64_t channelId, const SinkNotice& n) {
  Channel* c = findChannel(channelId);
  // Notices are posted and may arrive after the channel has ended; a late "logged in" must not
  // replace the state then.
  if (c == nullptr || c->ended || c->ending)
    return;
  // Whether the channel ends is the module's to say (letGo); a sink call only changes what the
  // channel is doing.
  if (n.call == "onLoggedIn") {
    c->loggedIn = true;
    c->state = "logged in";
  } else if (n.call == "onNotify" && c->loggedIn && !c->infoWatched && c->session != nullptr) {
    // The channel information has been applied: its views are worth watching now.
    watchInfo(*c);
  }
}

// Null when the record is gone. Records of left and ended channels are still found, so callers
// that need the session have to test it themselves.
SessionHost::Channel* SessionHost::findChannel(uint64_t id) {
  for (auto& c : channels_) {
    if (c->id == id)
      return c.get();
  }
  return nullptr;
}

// Takes the module down, either at its own request or at exit. Everything that points into it goes
// first: searches, talkers and queued messages, whose destructors lie in its code. A second call
// finds module_ null and does nothing.
void SessionHost::releaseModuleNow(const std::string& why) {
  if (module_ == nullptr)
    return;
  dropSearches();
  for (auto& c : channels_)
    stopTalking(*c);
  mgr_.dropPending(kSessionModuleId);
  mgr_.detach(kSessionModuleId);
  // Cleared before the library's release call, so that anything run during the teardown already
  // finds no module and sendHostMsg() sends nothing.
  module_ = nullptr;
  face_ = nullptr;
  manager_ = nullptr;
  library_.releaseModule()();
  mgr_.dropPending(kSessionModuleId);  // anything posted while it was torn down
  // The sessions went with the module; their sinks may go now.
  for (auto& c : channels_) {
    // The message that would have reported this channel was dropped above, so its end is reported
    // here.
    if (c->ending)
      markEnded(*c);
    else if (!c->ended)
      log_.say("channel " + c->sidText + ": closed with the module");
  }
  // Only now may the records go: until the release the sessions still held pointers to their sinks
  // and watchers.
  channels_.clear();
  localUserAttached_ = false;
  log_.record("moduleReleased", std::nullopt, "module released: " + why,
              JsonObject().add("reason", why));
}

// Ends everything in order and may run twice, as the destructor calls it again: the second time
// there is no timer, module or connection left to end.
void SessionHost::shutdown() {
  // The timer goes first, so that no media check falls into the pumping below.
  if (mediaTimer_ != 0) {
    os::killThreadTimer(mediaTimer_);
    mediaTimer_ = 0;
  }
  // The pump lets the module act on the leaves, and it may ask for its own release there; the call
  // after it then has nothing left to do.
  if (module_ != nullptr) {
    leaveAll();
    os::MessageLoop::current().pumpPending();
    releaseModuleNow("exit");
  }
  // What the module left to be freed after its dispatch is freed while its code is loaded.
  os::MessageLoop::current().pumpPending();
  // The connection is closed after the module, which may still send requests while its channels
  // are being left.
  if (login_) {
    login_->close();
    login_.reset();
  }
  // A new object lets the weak pointers held by queued tasks and callbacks run out, so those that
  // come later do nothing.
  alive_ = std::make_shared<int>(0);
}

}  // namespace sessionhost
