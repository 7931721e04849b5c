#include "lists/member_list.h"

#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/packets/role_records.h"
#include "session/session_imp.h"

namespace protocol::session {

const FormTemplate& SessionMemberListImp::formTemplate() {
  static const FormTemplate t{
      formEntry<PPushPartnerIDs, fpt_fun_vc, &SessionMemberListImp::onPushPartnerIDs>(
          PPushPartnerIDs::uri),
  };
  return t;
}

SessionMemberListImp::SessionMemberListImp(SessionImp* session, SessionServiceBridge* bridge,
                                           Userstore::IChannelTable* channels,
                                           Userstore::IUserTable* users)
    : session_(session),
      bridge_(bridge),
      channels_(channels),
      users_(users),
      entries_(formTemplate(), this) {}

void SessionMemberListImp::getSessionChannelIds(std::set<uint32_t>& out) const {
  out.clear();
  out.insert(sessionChannelIds_.begin(), sessionChannelIds_.end());
}

void SessionMemberListImp::getServiceChannelIds(std::set<uint32_t>& out) const {
  out.clear();
  out.insert(serviceChannelIds_.begin(), serviceChannelIds_.end());
}

void SessionMemberListImp::setChannelInfo(const PGetChannelInfoRes& info,
                                          channel::IConnectionBase*) {
  calls.push_back("setChannelInfo " + std::to_string(info.sid));
}

void SessionMemberListImp::updateChannelProperties(uint32_t channelId, const PUpdateChanelInfo&) {
  calls.push_back("updateChannelProperties " + std::to_string(channelId));
}

void SessionMemberListImp::buildChannelTree(const std::vector<uint32_t>& ids,
                                            const SidMapProperties&) {
  calls.push_back("buildChannelTree " + std::to_string(ids.size()));
}

void SessionMemberListImp::getAllMemberUids(std::set<uint32_t>& out) const {
  out.clear();
  out.insert(session_->getUid());
}

void SessionMemberListImp::getAllMemberAttrs(
    std::set<uint32_t>& uids, std::map<uint32_t, std::pair<uint32_t, uint32_t>>& attrs) const {
  uids.clear();
  attrs.clear();
}

void SessionMemberListImp::onPushPartnerIDs(PPushPartnerIDs*) {
  session_->handleAfterRecvUserList();
}

}  // namespace protocol::session
