// The role table of a joined channel: every user's roles, each bound to a channel, and the role a
// user has in a given channel.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "session/packets/role_records.h"

namespace protocol::session {

using RoleList = std::vector<MRolerAndCh>;

// What the role table asks of its channel: the top sid and the channel tree, and whom to tell
// when a merge changed a user's roles.
class RoleTree {
 public:
  // The parent of a channel id that has none or is unknown.
  static constexpr uint32_t kNoParent = 0xFFFFFFFFu;

  virtual uint32_t getTopSid() const = 0;
  // kNoParent when the channel has no parent or is not known.
  virtual uint32_t getChannelParent(uint32_t channel) const = 0;
  virtual void onRolesChanged(uint32_t uid) = 0;

  // Whether `candidate` is the parent or the grandparent of `channel`.
  bool isAncestorChannel(uint32_t channel, uint32_t candidate) const;

 protected:
  ~RoleTree() = default;
};

// One per session, on the user-interface thread.
class RolerTable {
 public:
  // The role of a user without any entry.
  static constexpr int32_t kRoleMember = 25;
  // Roles that win over every other entry.
  static constexpr int32_t kRoleAbsoluteLow = 20;
  static constexpr int32_t kRoleAbsoluteHigh = 400;
  // A sub-channel manager, read as kRoleChannelManager in the channels below its own.
  static constexpr int32_t kRoleSubManager = 150;
  static constexpr int32_t kRoleChannelManager = 175;
  // The level a sub-channel manager has in an unrelated channel.
  static constexpr int32_t kRoleMemberLevel = 100;

  explicit RolerTable(RoleTree* tree) : tree_(tree) {}
  RolerTable(const RolerTable&) = delete;
  RolerTable& operator=(const RolerTable&) = delete;

  // kRoleMember for an unknown uid, else the effective role of its list in the channel.
  int32_t getRole(uint32_t uid, uint32_t channel) const;
  // role := the highest role of the uid's list, at least kRoleMember; false for an unknown uid.
  bool getHighestRole(uint32_t uid, int32_t& role) const;
  int32_t effectiveRole(const RoleList& list, uint32_t channel) const;
  static bool isValidRole(int32_t role);
  // Removes the entries of invalid roles, keeping the order of the others.
  static void filterValidRoles(RoleList& list);

  // Empties the uid's list; the uid stays known.
  void clearUserRoles(uint32_t uid);
  // Empties every list.
  void clearAllUserRoles();
  // Filters the list; true when an unknown uid got it or a known uid's list changed.
  bool setUserRoles(uint32_t uid, RoleList list);
  // Filters `list`; replaces `stored` with it when they differ (true).
  static bool replaceIfChanged(RoleList& stored, RoleList list);
  // Forgets the uid, then stores the list unfiltered; an empty list leaves the uid unknown.
  void replaceUserRoles(uint32_t uid, const RoleList& list);
  // Appends the entry unless the uid already has one for that channel.
  void addRole(uint32_t uid, const MRolerAndCh& entry);
  void addIfUnknown(uint32_t uid, const MRolerAndCh& entry);
  // A member-role change of the servers.
  void applyRoleChange(uint32_t uid, uint32_t channel, int32_t role);
  // Takes the role lists of the member list (uid -> its roles), in uid order: a user on both
  // sides gets the member's list (the tree hears of a change), a user only in the table is
  // emptied, a member the table does not hold is logged.
  void mergeWithMembers(const std::map<uint32_t, RoleList>& members);

  // The uid's list, or null when the uid is unknown.
  const RoleList* find(uint32_t uid) const;

 private:
  RoleTree* tree_;
  std::map<uint32_t, RoleList> table_;
};

}  // namespace protocol::session
