// The simulator's administration of its channel: kicks, drags, moves, mutes, text rules and role
// changes, judged by the simulator's own rule over its roles (the channel file's `role` and
// `manager` statements, then the role changes it carried out), and the changes of a user's
// nick. Requests come in, pushes go out; the simulator delivers them, bans and closes links.
//
// The rule: a request is carried out when the actor's highest role in the top channel or in the
// target's sub-channel (for the text rules of a channel: the channel named) is 100 or more and
// above the target's highest role there; a role change must also be above the new role.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/channel_config.h"
#include "sim/roster.h"

namespace proxysim {

// What one request caused, in the order the simulator applies it.
struct AdminEffects {
  struct Send {
    std::vector<uint32_t> uids;  // the users who hear it, chosen before the roster changed
    std::string packet;          // framed, not yet wrapped
  };
  std::vector<Send> sends;
  std::vector<std::string> notes;
  // Users put out of the whole channel, and for how long their logins are refused (0: not at
  // all); their links still open a while later are closed.
  struct Ban {
    uint32_t uid = 0;
    uint32_t seconds = 0;
  };
  std::vector<Ban> bans;
  // Users who moved: each gets the microphone queue of its new sub-channel after the sends.
  std::vector<MemberMove> moved;
};

class AdminRules {
 public:
  // The lowest role that may administer, and the role every member has in the top channel.
  static constexpr uint16_t kAdminRole = 100;
  static constexpr uint16_t kMemberRole = 25;
  // The answer code of a refused kick, drag or role change, and of a request about an unknown
  // user or channel.
  static constexpr uint16_t kRefused = 403;
  static constexpr uint16_t kUnknown = 404;

  // The roles are the channel's: role changes are written into its `roles` and `managers`.
  explicit AdminRules(ChannelConfig& channel) : channel_(channel) {}

  // Whether uri is one of the requests handled here.
  static bool handles(uint32_t uri);
  // A request (URI and body without header) of actor. `present` is changed as the request
  // says (removals, moves, nicks). Throws sox::UnpackError on a short body, changing nothing.
  void onRequest(uint32_t actor, uint32_t uri, const std::string& body, Roster& present,
                 AdminEffects& out);

  // The role of uid in a channel: its last `role` statement there, else its `manager`
  // statement, else the member role in the top channel and 0 elsewhere.
  uint16_t roleOf(uint32_t uid, uint32_t channel) const;
  // Whether uid's text is switched off in sub-channel sub.
  bool isTextMuted(uint32_t uid, uint32_t sub) const;

 private:
  // The highest role of uid in the top channel or in channel.
  uint16_t highest(uint32_t uid, uint32_t channel) const;
  // Whether actor may act on target (0: none) in channel; the reason in `why` when not.
  bool judge(uint32_t actor, uint32_t target, uint32_t channel, const uint16_t* newRole,
             std::string& why) const;
  // The parent of a sub-channel: the top channel for one under it or unknown.
  uint32_t parentOf(uint32_t channel) const;
  void setRole(uint32_t uid, uint32_t channel, uint16_t role);
  static std::vector<uint32_t> everybody(const Roster& present);

  void kick(uint32_t actor, uint32_t uri, uint32_t uid, uint32_t channel, const std::string& reason,
            uint32_t seconds, Roster& present, AdminEffects& out);
  // Pushes the move of uid to everybody and moves it.
  void move(uint32_t uid, uint32_t to, Roster& present, AdminEffects& out);
  // The URI back to the actor with `code` and no body.
  static void answer(uint32_t actor, uint32_t uri, uint16_t code, AdminEffects& out);

  ChannelConfig& channel_;
  std::set<std::pair<uint32_t, uint32_t>> textMuted_;  // (uid, sub-channel)
};

}  // namespace proxysim
