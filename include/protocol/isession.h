// A joined channel as the host sees it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/iaudio_session.h"
#include "protocol/ioperator_watcher.h"
#include "protocol/isession_watcher.h"
#include "protocol/list_item.h"

namespace protocol::session {

// The faces of the channel's lists and views; each is declared with its own object.
class ISessionMemberList;
class ISessionInfo;
class IMicrophoneList;
class IRulerChecker;
class IMediaListener;
// The host's records for a new sub-channel (protocol/sub_channel_record.h) and for a chat text
// (protocol/text_chat.h).
struct SubChannelRecord;
struct TextChat;
// Packets the servers send that the host may also hand in through slots 68 to 70
// (protocol/notify_session.h, protocol/user_switch_packets.h).
struct PNotifySession;
// Slots 68 to 70 take these by pointer, so this header stays independent of the packet layouts;
// code that builds or reads one needs the full definition.
struct PDisableVoice;
struct PDisableText;

// Rows of relay-path statistics: pairs of texts.
using TextPairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Handed out by ISessionManager::join and kept by the host until the session reports its end.
// Every slot is called on the host's user-interface thread, except those of IAudioSession.
class __attribute__((visibility("default"))) ISession : public virtual IOperatorWatchBase,
                                                        public virtual ISessionWatchBase,
                                                        public virtual IAudioSession {
 public:
  // The slot numbers are a binary contract: a call is made by position, not by name. Adding,
  // removing or reordering a virtual function among these shifts every slot after it, so a host
  // built against the old order would call the wrong function.
  virtual ItemId getTopChannelId() = 0;                                      // 0
  virtual ItemId getCurChannelId() = 0;                                      // 1
  virtual ISessionMemberList* getMemberList() = 0;                           // 2
  virtual ISessionInfo* getChannelInfo(const ItemId& id) = 0;                // 3
  // The session owns the queue, and its destructor is protected, so the host must neither delete
  // this pointer nor use it after the session has ended.
  virtual IMicrophoneList* getMicrophoneList() = 0;                          // 4
  // Its requests take texts, not an ItemId: channel 1234 is asked about as "1234".
  virtual IRulerChecker* getRulerChecker() = 0;                              // 5
  virtual void setMicQueueMode(int32_t mode) = 0;                            // 6
  virtual int32_t getMicQueueMode() = 0;                                     // 7
  virtual void createSubChannel(const SubChannelRecord& record) = 0;         // 8
  virtual void dismissSubChannel(const ItemId& id) = 0;                      // 9
  virtual void broadcastImageUrl(const std::string& url) = 0;                // 10
  // The result is the reverse of a success flag: true means the text was refused, so `if
  // (sendText(text))` enters the failure branch.
  virtual bool sendText(const TextChat& text) = 0;                           // 11: refused
  virtual void setOption(const ItemId& key, int32_t which) = 0;              // 12
  virtual ItemId getOption(int32_t which) = 0;                               // 13
  // Leaving does not release the pointer at once: the host keeps the session until it reports its
  // end.
  virtual void leave() = 0;                                                  // 14
  // The listener stays the host's, as its protected destructor keeps the session from deleting it.
  // It must live until removeMediaListener has returned, and needs its own locking for data shared
  // between the user-interface thread and the playback threads.
  virtual void addMediaListener(IMediaListener* listener) = 0;               // 15
  virtual void removeMediaListener(IMediaListener* listener) = 0;            // 16
  virtual std::u16string getKickOffReason() = 0;                             // 17
  virtual uint32_t getMediaRtt() = 0;                                        // 18
  virtual uint32_t getP2pRtt() = 0;                                          // 19
  virtual uint32_t getMaxPathRtt() = 0;                                      // 20
  virtual uint32_t getMinPathRtt() = 0;                                      // 21
  virtual int32_t refreshP2pInterfaces() = 0;                                // 22
  virtual uint32_t getAvgP2pRtt() = 0;                                       // 23
  virtual uint32_t getRelayPathCount() = 0;                                  // 24
  // Rows come back through `out`. Starting with an empty vector gives the same result whether rows
  // are appended or replace the old ones; the same holds for slot 26.
  virtual void getRelayRttTable(TextPairs& out) = 0;                         // 25
  virtual void getActiveRelayPath(TextPairs& out) = 0;                       // 26
  // A reserved slot still takes up its position, so it has to stay declared even if the host has
  // no use for it.
  virtual bool reserved27() = 0;                                             // 27
  virtual int32_t getOwnChannelProperty273() = 0;                            // 28
  virtual int32_t getOwnChannelProperty314() = 0;                            // 29
  virtual int32_t getOwnChannelProperty315() = 0;                            // 30
  virtual int32_t getOwnChannelProperty316() = 0;                            // 31
  virtual int32_t getOwnChannelProperty317() = 0;                            // 32
  // Nothing is returned, so the caller cannot tell from this call whether the password matched.
  virtual void checkChannelPassword(const std::string& password) = 0;        // 33
  virtual std::vector<std::u16string> getProxyNames() = 0;                   // 34
  virtual std::u16string getSessionChannelName() = 0;                        // 35
  virtual bool isDoubleMedia() = 0;                                          // 36
  virtual int32_t reserved37() = 0;                                          // 37
  virtual int32_t reserved38() = 0;                                          // 38
  virtual bool reserved39(uint32_t value) = 0;                               // 39
  virtual int32_t reserved40() = 0;                                          // 40
  virtual int32_t reserved41() = 0;                                          // 41
  virtual int32_t reserved42() = 0;                                          // 42
  virtual std::u16string reserved43() = 0;                                   // 43
  virtual std::u16string reserved44() = 0;                                   // 44
  virtual std::u16string reserved45() = 0;                                   // 45
  virtual bool requestService(uint32_t appId, const std::string& data) = 0;  // 46
  virtual void changePersonalInfo(const std::string& info1, int32_t infoInt,
                                  const std::string& info2) = 0;  // 47
  virtual bool sendCustomMessage(const std::u16string& uidText,
                                 const std::string& payload) = 0;  // 48
  virtual std::u16string getProxyStatistics() = 0;                 // 49
  virtual void inviteToCmdCommunication(uint32_t inviterUid, uint32_t value,
                                        const std::vector<uint32_t>& uids) = 0;  // 50
  // `unused` remains part of the signature, so callers must still pass a value for it.
  virtual void notifyLeaveCmdCommunication(uint32_t uid, uint32_t unused,
                                           const std::vector<uint32_t>& uids) = 0;  // 51
  virtual void echoInOtherCmdCommunication(uint32_t uid, uint32_t targetUid) = 0;   // 52
  // This names the targets only. The voice itself goes through IAudioSession::sendBroadcastVoice
  // on a host audio thread, while this call and stopBroadcastVoice run on the user-interface
  // thread, so the host has to order them across threads itself.
  virtual void startBroadcastVoice(const std::vector<uint32_t>& targets) = 0;       // 53
  virtual void stopBroadcastVoice() = 0;                                            // 54
  virtual void broadcastText(const TextChat& record, const std::u16string& channelText,
                             int32_t value, const std::vector<uint32_t>& uids) = 0;  // 55
  // A number rather than a bool, as is slot 57: test it against zero instead of comparing it with
  // 1.
  virtual uint32_t isFrozen() = 0;                                                   // 56
  virtual uint32_t isLocked() = 0;                                                   // 57
  virtual bool hasPendingSubChannel() = 0;                                           // 58
  // Takes a key text, not a bare number: uid 1234 is written "1234_@U".
  virtual void inviteUserToMyChannel(const std::u16string& userKey) = 0;             // 59
  virtual bool getOwnChannelFlag393() = 0;                                           // 60
  virtual uint32_t getAsid() = 0;                                                    // 61
  virtual void setVoiceEnabled(bool enabled) = 0;                                    // 62
  virtual bool isProperty323Seen() = 0;                                              // 63
  virtual uint32_t getVoiceSentCount() = 0;                                          // 64
  virtual uint32_t getVoicePlayedCount() = 0;                                        // 65
  // Takes the bare id where dismissSubChannel takes an ItemId: sub-channel 1234 is 1234 here and
  // {1234, 1} there.
  virtual bool switchSubChannel(uint32_t channelId) = 0;                             // 66
  virtual void setPendingSubChannel(uint32_t channelId) = 0;                         // 67
  // The result code travels beside the packet, so a host that hands one in must supply both. The
  // pointer is not const, so the caller should not count on the packet staying unchanged.
  virtual void onNotifySession(PNotifySession* packet, uint16_t resCode) = 0;        // 68
  virtual void onDisableVoice(PDisableVoice* packet, uint16_t resCode) = 0;          // 69
  virtual void onDisableText(PDisableText* packet, uint16_t resCode) = 0;            // 70
  // The counterpart of slot 7 for a named channel. It stands at the end because a place beside
  // slot 7 would shift slots 8 to 71.
  virtual int32_t getMicQueueModeOf(uint32_t channelId) = 0;                         // 71

 protected:
  // Protected, so `delete` on an ISession pointer does not compile and the host cannot destroy the
  // session. It is not virtual and takes no slot, unlike the destructor of IMicrophoneList, which
  // is counted as slot 31.
  ~ISession() = default;
};

}  // namespace protocol::session
