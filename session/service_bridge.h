// The bridge between a joined channel and the host's service module.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/call_journal.h"

namespace protocol::session {

class SessionImp;
class SessionMemberListImp;

// Stand-in, replaced by the real service bridge: it keeps the member list it is given, the
// service-side bulletins and whether the session side of the channel information is ready,
// and sends the initial service request. Its other messages to the service module are only
// recorded in `calls`.
class SessionServiceBridge {
 public:
  explicit SessionServiceBridge(SessionImp* session) : session_(session) {}
  SessionServiceBridge(const SessionServiceBridge&) = delete;
  SessionServiceBridge& operator=(const SessionServiceBridge&) = delete;

  void setMemberList(SessionMemberListImp* list) { memberList_ = list; }
  SessionImp* getSession() const { return session_; }

  // Inserts, or replaces when the text differs; true when something changed.
  bool setServiceBulletin(uint32_t channel, const std::u16string& text) {
    auto [it, inserted] = bulletins_.try_emplace(channel, text);
    if (inserted)
      return true;
    if (it->second == text)
      return false;
    it->second = text;
    return true;
  }
  // Empty when there is none.
  std::u16string getServiceBulletin(uint32_t channel) const {
    auto it = bulletins_.find(channel);
    return it == bulletins_.end() ? std::u16string() : it->second;
  }
  // The session has applied a channel information.
  void onSessionChannelInfoReady() { ++sessionChannelInfoReady; }
  int sessionChannelInfoReady = 0;

  // The channel's information was loaded (first load and re-sync): the service-side data starts
  // afresh and ServiceMsg_initService (4002) goes to the host.
  void sendInitService();

  // Recorded only.
  void sendNotifyLoadedMe() { calls.note("sendNotifyLoadedMe"); }
  void sendNotifyLoadedAll(bool flag) { calls.note("sendNotifyLoadedAll", flag ? "1" : "0"); }
  void sendNotifyUserMove() { calls.note("sendNotifyUserMove"); }
  void sendNotifyUInfoChanged(const std::string& text1, const std::string& text2, int32_t value) {
    calls.note("sendNotifyUInfoChanged", text1 + " " + text2 + " " + std::to_string(value));
  }
  void pushAddedUids(const std::vector<uint32_t>& uids) {
    calls.note("pushAddedUids", CallJournal::uidsText(uids));
  }
  void pushQueriedUids(const std::vector<uint32_t>& uids) {
    calls.note("pushQueriedUids", CallJournal::uidsText(uids));
  }
  void removeUids(const std::set<uint32_t>& uids) {
    calls.note("removeUids", CallJournal::uidsText(uids));
  }
  void pushPriorityUids(const std::set<uint32_t>& uids) {
    calls.note("pushPriorityUids", CallJournal::uidsText(uids));
  }
  void sendNotifyQueryFinished(int32_t loadMs) {
    calls.note("sendNotifyQueryFinished", std::to_string(loadMs));
  }
  void sendNotifyGetCorpsInfo() { calls.note("sendNotifyGetCorpsInfo"); }
  void addSessionUserInfo(uint32_t uid, const std::string& /*text1*/, const std::string& /*text2*/,
                          int32_t /*value1*/) {
    calls.note("addSessionUserInfo", std::to_string(uid));
  }
  CallJournal calls;

 private:
  SessionImp* session_;
  SessionMemberListImp* memberList_ = nullptr;
  std::map<uint32_t, std::u16string> bulletins_;
};

}  // namespace protocol::session
