// The bridge between a joined channel and its service proxies.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace protocol::session {

class SessionImp;
class SessionMemberListImp;

// Stand-in, replaced by the real service bridge: it keeps the member list it is given, the
// service-side bulletins and whether the session side of the channel information is ready.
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

 private:
  SessionImp* session_;
  SessionMemberListImp* memberList_ = nullptr;
  std::map<uint32_t, std::u16string> bulletins_;
};

}  // namespace protocol::session
