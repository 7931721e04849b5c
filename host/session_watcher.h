// The host's watchers of one joined channel: what the session reports about the channel, its
// users and lists, and the operations it refused. Each call is shown and recorded; the host acts
// on none of them inside the call.
#pragma once

#include <functional>

#include <cstdint>
#include <string>
#include <vector>

#include "host/event_log.h"
#include "protocol/ioperator_watcher.h"
#include "protocol/isession_watcher.h"

namespace sessionhost {

// Records one call of the module on a channel's watcher: the readable line "channel SID: what",
// and the event with the channel and, when there are any, the call's arguments under "args".
void noteWatcherCall(EventLog& log, const std::string& sidText, const char* name,
                     const std::string& what, const JsonObject& fields);

// One object serves both interfaces, so a channel's reports and its refused operations share one
// sidText_ and one log_. The two bases are separate subobjects: a pointer to one has to be
// converted through this class to reach the other, since reinterpreting it gives a wrong address.
// `override` turns a signature that drifts from its interface into a compile error.
class SessionWatcher : public protocol::session::ISessionWatcher,
                       public protocol::IOperatorWatcher {
 public:
  // Keeps its own copy of the text but only borrows the log, which has to outlive the watcher.
  SessionWatcher(std::string sidText, EventLog& log) : sidText_(std::move(sidText)), log_(log) {}
  virtual ~SessionWatcher() = default;

  // Receives the app data of slot 36 after its event, inside the module's call.
  using AppDataFn = std::function<void(uint32_t appId, const std::string& data)>;
  // A plain assignment without a lock: set the handler before calls can arrive, or on the thread
  // that delivers them. A second handler replaces the first, and an empty function removes it.
  void setAppDataHandler(AppDataFn handler) { appData_ = std::move(handler); }

  using U16 = std::u16string;

  // ISessionWatcher.
  void onLeaveSubChannel(const U16& channelKey) override;
  void onUserChanged(const U16& userKey) override;
  void onRolesChanged() override;
  void onRoleChanged2(const U16& uidText, uint32_t value, int32_t oldRole,
                      int32_t newRole) override;
  // The four strings share one type, so swapping two of them in the definition still compiles.
  // Here the affected user comes first and the admin third, whereas onUserRoleChanged starts with
  // the operator.
  void onKickOff(const U16& userKey, const U16& channelText, const U16& adminKey, const U16& reason,
                 int32_t minutes, int32_t code) override;
  void onRingBusy() override;
  void onKeyActive(const U16& userKey) override;
  void onNotify(int32_t id, const U16& text) override;
  void onVoiceDisabled(const U16& actorKey, const U16& targetKey, bool disabled) override;
  void onTextDisabled(const U16& actorKey, const U16& targetKey, bool disabled) override;
  void onUserDragged(const U16& userKey, const U16& fromText, const U16& toText) override;
  void onRoomKeyActive(const U16& userKey) override;
  void onAllTextDisabled(const U16& actorKey, const U16& channelText, bool disabled) override;
  void onProperty288(const U16& userKey, const U16& channelKey, bool value) override;
  void onUserRoleChanged(const U16& operatorKey, const U16& userKey, int32_t oldRole,
                         int32_t newRole, const U16& channelKey) override;
  void onSubChannelAdded(const U16& actorKey, const U16& channelKey, const U16& parentKey) override;
  void onSubChannelRemoved(const U16& actorKey, const U16& channelKey,
                           const U16& parentKey) override;
  void onQueueDrag(const U16& actorKey, const U16& userKey) override;
  void onQueueKick(const U16& actorKey, const U16& userKey) override;
  void onQueueKickAll(const U16& actorKey) override;
  void onBulletinChanged(const U16& userKey) override;
  void onGuildLogoChanged() override;
  void onReceptionAnswer(const U16& actorKey, const U16& channelKey, uint32_t value) override;
  void onChannelText(const U16& userKey, const U16& channelKey, uint32_t value) override;
  void onChannelPasswordChecked(uint32_t value) override;
  // The call brings the earlier value alone, so whoever needs the new one has to get it elsewhere.
  void onProperty273(int32_t previous) override;
  void onProperty276(int32_t value, const U16& userKey) override;
  // Brings a value without a channel key, while onProperty306 brings a channel key without a
  // value.
  void onProperty306Current(bool value) override;
  void onProperty306(const U16& channelKey) override;
  void onManagersChanged() override;
  // The empty body means this call leaves neither a line nor an event; the same holds for
  // reserved31.
  void reserved30() override {}
  void reserved31() override {}
  void onAppAdded(const protocol::session::AppInfo& app) override;
  void onAppsAdded(const protocol::session::AddAppsResult& result) override;
  void onAppRemoved(uint32_t appId, bool flag, const U16& name) override;
  void onAppsRemoved(const protocol::session::DelAppsResult& result) override;
  // A std::string carries its own length, so `data` may hold zero bytes and need not be readable
  // text.
  void onAppData(uint32_t appId, const std::string& data) override;
  void onCustomMessage(uint32_t senderUid, const std::string& payload) override;
  void onServiceInvitation(const U16& userKey, const U16& channelText) override;
  void onQueueMove(const U16& actorKey, const U16& userKey, bool down) override;
  void onQueueTop(const U16& actorKey, const U16& userKey) override;
  void onApplyGuild(const U16& userKey) override;
  void onChorusChanged(const U16& actorKey, const U16& headKey, const U16& memberKey,
                       int32_t added) override;
  void onInviteCmdCommunication(uint32_t inviterUid, uint32_t value) override;
  void onLeaveCmdCommunication() override;
  void onEchoInOtherCmdCommunication(uint32_t value) override;
  void onImageUrl(const U16& url, uint32_t senderUid) override;

  // IOperatorWatcher.
  void onOperatorFailed(int32_t kind, uint32_t resCode) override;

 private:
  // Takes the parameters of noteWatcherCall without the log and the channel text, which this
  // object holds. With sidText_ "42" and `what` "roles changed", the line described there reads
  // "channel 42: roles changed".
  void note(const char* name, const std::string& what, const JsonObject& fields);

  std::string sidText_;
  EventLog& log_;
  // Empty until setAppDataHandler is called. Calling an empty std::function throws
  // std::bad_function_call, so it has to be tested before use.
  AppDataFn appData_;
};

}  // namespace sessionhost
