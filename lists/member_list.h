// The channel's member list and channel tree.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "packing/pack.h"
#include "session/ruler_facts.h"
#include "transport/link_packets.h"
#include "userstore/userstore.h"
#include "wire/form_entry.h"

namespace protocol::channel {
class IConnectionBase;
}

namespace protocol::session {

class SessionImp;
class SessionServiceBridge;
struct PGetChannelInfoRes;
struct PUpdateChanelInfo;
struct SidMapProperties;

// One member's information as the host's service module supplies it: nick (text1) and sign
// (text2) in UTF-8, the byte attribute (value1) and a further value (value2).
struct ServiceUInfo {
  uint32_t uid = 0;
  std::string text1;
  std::string text2;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// The member ids of the channel, per sub-channel in ascending id.
struct PPushPartnerIDs : public sox::Marshallable {
  static constexpr uint32_t uri = uriOf(853, 2);

  std::map<uint32_t, std::vector<uint32_t>> channels;

  void marshal(sox::Pack& p) const override { p << channels; }
  void unmarshal(const sox::Unpack& up) override { up >> channels; }
};

// Stand-in, replaced by the real member list: it knows no members and no channel tree. It keeps
// the two channel-id lists the session assigns, notes the channel information and property
// updates it is handed, and takes the member ids (853|2) only to let the session go on. The
// permission checker hears what a list without users and without text or voice rules says.
class SessionMemberListImp final : public FormFuncBase::FormFuncClass, public RulerMemberFacts {
 public:
  // The parent of a channel the tree does not hold.
  static constexpr uint32_t kNoParent = 0xFFFFFFFFu;

  SessionMemberListImp(SessionImp* session, SessionServiceBridge* bridge,
                       Userstore::IChannelTable* channels, Userstore::IUserTable* users);
  SessionMemberListImp(const SessionMemberListImp&) = delete;
  SessionMemberListImp& operator=(const SessionMemberListImp&) = delete;

  FormEntry* getFormMap() { return entries_.data(); }
  void startQueryUInfo() {}
  void stopQueryUInfo() {}
  SessionImp* getSession() const { return session_; }
  SessionServiceBridge* getBridge() const { return bridge_; }

  // The channel tree and the users: empty until the member list is built.
  uint32_t getChannelParent(uint32_t /*channel*/) const override { return kNoParent; }
  bool hasChannel(uint32_t /*channel*/) const { return false; }
  bool isUserKnown(uint32_t /*uid*/) const { return false; }

  // RulerMemberFacts: nobody sits anywhere; a user without information has no voice and may
  // not send text; no text is disabled, for a user or a whole sub-channel.
  uint32_t getUserSubChannel(uint32_t /*uid*/) const override { return kUnknown; }
  bool canSpeak(const uint32_t& /*uid*/) override { return false; }
  bool isTextEnabled(const uint32_t& /*uid*/) override { return true; }
  bool canSendText(const uint32_t& /*uid*/, const uint32_t& /*channel*/) override { return false; }
  bool isChannelTextEnabled(uint32_t /*channel*/) const override { return true; }
  bool isChannelVoiceEnabled(uint32_t /*channel*/) const override { return true; }

  // The channel ids of the session side and of the service side.
  void setSessionChannelIds(const std::vector<uint32_t>& ids) { sessionChannelIds_ = ids; }
  void getSessionChannelIds(std::set<uint32_t>& out) const;
  void setServiceChannelIds(const std::vector<uint32_t>& ids) { serviceChannelIds_ = ids; }
  void getServiceChannelIds(std::set<uint32_t>& out) const;

  // The channel information and the property updates the session applied.
  void setChannelInfo(const PGetChannelInfoRes& info, channel::IConnectionBase* link);
  void updateChannelProperties(uint32_t channelId, const PUpdateChanelInfo& update);
  // The service side's channel information and member information, and the member ids the
  // service bridge reports: a list that knows nobody builds no tree, tells no watcher and knows
  // only the local user.
  void buildChannelTree(const std::vector<uint32_t>& ids, const SidMapProperties& properties);
  void notifyReload() { calls.push_back("notifyReload"); }
  void notifyChannelChanged(uint32_t channel) {
    calls.push_back("notifyChannelChanged " + std::to_string(channel));
  }
  bool hasCompleteUInfo(uint32_t /*uid*/) const { return false; }
  void getAllMemberUids(std::set<uint32_t>& out) const;
  void getAllMemberAttrs(std::set<uint32_t>& uids,
                         std::map<uint32_t, std::pair<uint32_t, uint32_t>>& attrs) const;
  void notifyUserChanged(uint32_t uid) {
    calls.push_back("notifyUserChanged " + std::to_string(uid));
  }
  void addServiceUInfo(const std::vector<ServiceUInfo>& records, bool flag) {
    calls.push_back("addServiceUInfo " + std::to_string(records.size()) + (flag ? " 1" : " 0"));
  }
  void updateServiceUInfo(const ServiceUInfo& record) {
    calls.push_back("updateServiceUInfo " + std::to_string(record.uid));
  }
  // What it was handed: "setChannelInfo <sid>", "updateChannelProperties <channel>",
  // "buildChannelTree <channel count>" and the service notices above.
  std::vector<std::string> calls;

  void onPushPartnerIDs(PPushPartnerIDs* packet);

 private:
  static const FormTemplate& formTemplate();

  SessionImp* session_;
  SessionServiceBridge* bridge_;
  Userstore::comptr<Userstore::IChannelTable> channels_;
  Userstore::comptr<Userstore::IUserTable> users_;
  std::vector<uint32_t> sessionChannelIds_;
  std::vector<uint32_t> serviceChannelIds_;
  FormEntries entries_;
};

}  // namespace protocol::session
