// The member list and channel tree of a joined channel as the host sees it (ISession slot 2).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ilist_base.h"
#include "userstore/userstore.h"

namespace protocol::session {

// The host's channel-tree delegate: asked whether the user may enter a sub-channel.
class __attribute__((visibility("default"))) IChannelTreeDelegate {
 public:
  // The return type is void, so an implementer cannot give its verdict by returning from this
  // call; it learns just which sub-channel is meant.
  virtual void onChannelTreeText(const std::u16string& channelKey) = 0;  // 0
  // No channel is passed, so an implementer that needs one has to remember it itself.
  virtual void onChannelTreeTextLocked() = 0;                            // 1

 protected:
  // Protected and not virtual: deleting a delegate through this interface does not compile, so its
  // lifetime stays with whoever holds the concrete type.
  ~IChannelTreeDelegate() = default;
};

// Slots 0 to 6 are IListBaseEx. Uids and channel ids are passed by reference. Every slot is
// called on the user-interface thread; a user or a channel the list does not hold answers empty,
// false or 0. Looking a user up may add a
// placeholder to the host's user table for a user whose information is still awaited.
class __attribute__((visibility("default"))) ISessionMemberList : public IListBaseEx {
 public:
  // Numbering goes on from the seven slots of IListBaseEx. Callers reach a method by its position
  // in the virtual table, so inserting, removing or reordering a declaration here breaks a host
  // and a module built from different copies of the header. ISessionInfoBase::getProp259 is the
  // getter for the same property number.
  virtual bool isSessionFlagSet() = 0;                       // 7: property 259
  // False stands both for a cleared flag and for a channel the list does not hold.
  virtual bool getChannelFlag(const uint32_t& channel) = 0;  // 8
  virtual bool getTopChannelFlag() = 0;                      // 9
  virtual uint8_t getUserByteAttr(const uint32_t& uid) = 0;  // 10
  virtual std::u16string getSign(const uint32_t& uid) = 0;   // 11
  // Source first, destination second. Both ids have one type, so swapped arguments still compile.
  virtual void changeFolder(const uint32_t& from, const uint32_t& to,
                            const std::u16string& text) = 0;                                   // 12
  virtual void changeCurrentFolder(const uint32_t& to, const std::u16string& text) = 0;        // 13
  // A result of 0 means the user or the channel is not held; it is not the same as 25, the role a
  // fresh ManagerRecord starts with.
  virtual int32_t getRole(const uint32_t& uid, const uint32_t& channel) = 0;                   // 14
  // The role sits between the two ids, unlike getRole, where channel directly follows uid. The
  // integer types convert silently, so a role and a channel passed in the wrong order are not
  // rejected by the compiler.
  virtual void setMemberRole(const uint32_t& uid, int32_t role, const uint32_t& channel) = 0;  // 15
  // Channel comes before uid here, the reverse of getRole and setMemberRole. The minutes are
  // unsigned, so a caller's -1 becomes 4294967295, while ISessionWatcher::onKickOff reports
  // minutes as a signed 32-bit number that ends at 2147483647.
  virtual void kickOff(const uint32_t& channel, const uint32_t& uid, const std::u16string& reason,
                       uint32_t minutes) = 0;                                        // 16
  virtual void tuoRen(const uint32_t& a, const uint32_t& b, const uint32_t& c) = 0;  // 17
  virtual void disableText(const uint32_t& uid, bool enable) = 0;                    // 18
  virtual void disableVoice(const uint32_t& uid, bool enable) = 0;                   // 19
  virtual bool isTextEnabled(const uint32_t& uid) = 0;                               // 20
  virtual bool canSpeak(const uint32_t& uid) = 0;                                    // 21
  virtual bool isVoiceEnabled(const uint32_t& uid) = 0;                              // 22
  virtual bool isVoiceAllowedByRole(const uint32_t& uid) = 0;                        // 23
  // False when either user is not held, so it does not prove that the two are in different
  // channels.
  virtual bool isSameChannel(const uint32_t& uidA, const uint32_t& uidB) = 0;        // 24
  virtual void tuoRenQueue(const uint32_t& uid) = 0;                                 // 25
  virtual void setKeyActive(const uint32_t& uid) = 0;                                // 26
  virtual uint32_t getUserAttr7(const uint32_t& uid) = 0;                            // 27
  virtual uint32_t getUserAttr8(const uint32_t& uid) = 0;                            // 28
  // An answer of 0 covers an unknown channel as well as one without members.
  virtual uint32_t getMemberCount(const uint32_t& channel) = 0;                      // 29
  virtual void enableAllText(const uint32_t& channel, bool enable) = 0;              // 30
  virtual void banId(const uint32_t& uid, const std::u16string& reason) = 0;         // 31
  virtual void banIp(const uint32_t& uid) = 0;                                       // 32
  virtual void banPc(const uint32_t& uid, const std::u16string& reason) = 0;         // 33
  virtual void setRoomKeyActive(const uint32_t& channel) = 0;                        // 34
  virtual void setIgnoreText(const uint32_t& uid, bool ignore) = 0;                  // 35
  virtual void setIgnoreVoice(const uint32_t& uid, bool ignore) = 0;                 // 36
  virtual void leaveGuild() = 0;                                                     // 37
  // Has the parameter list of kickOff, with the channel's place taken by an argument named as
  // ignored. The uid is still the second argument.
  virtual void directKickOff(const uint32_t& ignored, const uint32_t& uid,
                             const std::u16string& reason,
                             uint32_t minutes) = 0;  // 38
  // 39: (channel, parent) of every sub-channel, parent 0xFFFFFFFF under the top channel.
  virtual void getChannelTree(std::vector<std::pair<uint32_t, uint32_t>>& out) = 0;
  // Holds its place in the table: without it isIgnoreText would move from 41 to 40, and each later
  // slot would move with it.
  virtual uint32_t stubSlot40(const uint32_t& value) = 0;                          // 40: 0
  virtual bool isIgnoreText(const uint32_t& uid) = 0;                              // 41
  virtual bool isIgnoreVoice(const uint32_t& uid) = 0;                             // 42
  virtual bool canSendText(const uint32_t& uid, const uint32_t& channel) = 0;      // 43
  virtual bool hasManySubChannels() = 0;                                           // 44
  virtual uint32_t getChannelOrder(const uint32_t& channel) = 0;                   // 45
  virtual bool getUserFlag(const uint32_t& uid) = 0;                               // 46
  // Keeps getGamingLow at 48; reserved49 does the same for getGamingHigh at 50.
  virtual void reserved47(const uint32_t& value) = 0;                              // 47
  virtual int32_t getGamingLow(const uint32_t& uid) = 0;                           // 48
  virtual void reserved49(const uint32_t& value) = 0;                              // 49
  virtual int32_t getGamingHigh(const uint32_t& uid) = 0;                          // 50
  virtual void clientSetJiedai(const uint32_t& channel, bool flag) = 0;            // 51
  virtual bool isJiedaiChannel(const uint32_t& channel) = 0;                       // 52
  virtual bool isInJiedai(const uint32_t& channel) = 0;                            // 53
  virtual void setChannelText(const uint32_t& channel, const uint32_t& type) = 0;  // 54
  // Since the modes run from 1 to 3, the 0 given for a channel the list does not hold cannot be
  // mistaken for a mode.
  virtual int32_t getChannelTextMode(const uint32_t& channel) = 0;                 // 55: 1 to 3
  // This and the next reserved slot keep setMyGamingInfo at 58.
  virtual void reserved56(const uint32_t& a, const uint32_t& b) = 0;               // 56
  virtual void reserved57(const uint32_t& a, const uint32_t& b) = 0;               // 57
  virtual void setMyGamingInfo(const ItemId& a, const ItemId& b, const std::u16string& c,
                               const std::u16string& d) = 0;                                 // 58
  // The kind comes before the uid, and a swap of the two compiles through integer conversion.
  virtual std::pair<int32_t, int32_t> getGamingPair(int32_t kind, const uint32_t& uid) = 0;  // 59
  // The list gets a raw pointer and cannot delete the delegate, whose destructor is protected.
  // Withdraw it with clearTreeDelegate before destroying it.
  virtual void setTreeDelegate(IChannelTreeDelegate* delegate) = 0;                          // 60
  virtual void clearTreeDelegate(IChannelTreeDelegate* delegate) = 0;                        // 61
  virtual std::u16string getCorpsName(const uint32_t& uid) = 0;                              // 62
  virtual std::u16string getCorpsTitle(const uint32_t& uid) = 0;                             // 63
  // Check that the user is held before reading 0 as a very short round trip; an unknown user gives
  // 0 too.
  virtual uint32_t getP2pRtt(const uint32_t& uid) = 0;                                       // 64
  // 65: for a user item, a reference to its user info (null when there is none; the caller
  // releases it) and true; false for any other kind.
  virtual bool getPeopleData(const ItemId& item, Userstore::IUserInfo** out) = 0;
  virtual bool getValidUids(std::vector<uint32_t>& out) = 0;                      // 66
  // Nothing is returned to tell a held user from an unknown one, so pass a fresh VipProps for each
  // user rather than one still filled from the last.
  virtual void getUserAttr17(const uint32_t& uid, Userstore::VipProps& out) = 0;  // 67
  virtual bool isMobileUser(const uint32_t& uid) = 0;                             // 68
  virtual uint32_t getUserValue20(const uint32_t& uid) = 0;                       // 69
  virtual bool isFoldedChannel(const uint32_t& channel) = 0;                      // 70
  virtual void unfoldChannel(const uint32_t& channel) = 0;                        // 71

 protected:
  // Not virtual, so it takes no slot after 71, and the list cannot be deleted through this
  // interface.
  ~ISessionMemberList() = default;
};

}  // namespace protocol::session
