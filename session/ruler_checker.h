// The permission checker of a joined channel.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/iruler_checker.h"
#include "session/packets/channel_info_packets.h"
#include "session/ruler_facts.h"
#include "session/ruler_parts.h"

namespace protocol::session {

// Answers, for the local user, whether an operation on a user in a channel is allowed: from the
// roles, the channel's authorisation table, the operations denied to the local user, and the
// state of the member list, the microphone queue and the channel properties. One per session,
// created and deleted by it; the user-interface thread only.
class RulerChecker final : public IRulerChecker {
 public:
  RulerChecker(RulerSessionFacts& session, RulerMemberFacts& members, RulerQueueFacts& queue,
               uint32_t uid);
  ~RulerChecker();
  RulerChecker(const RulerChecker&) = delete;
  RulerChecker& operator=(const RulerChecker&) = delete;

  // Operations 3 and 18, and every number outside 1 to 64, are allowed at once; every other
  // operation must pass the denial mask, then its rule decides.
  bool check(const RulerRequest& request) override;

  // One triple of a channel information: code goes into the table under (roleA, roleB).
  void addAuthCode(const AuthCode& code);
  // The operations denied to the local user: the mask becomes (high << 32) | low.
  void setCustomized(uint32_t low, uint32_t high);
  void resetCustomized();
  bool isAllowed(int32_t op) const;

  uint32_t getUid() const { return uid_; }
  const sess_auth_checker& getAuthChecker() const { return *authChecker_; }
  uint64_t getDenialMask() const { return customized_->getMask(); }

 private:
  RulerSessionFacts& session_;
  RulerMemberFacts& members_;
  RulerQueueFacts& queue_;
  uint32_t uid_;
  // Created in this order, deleted in this order.
  std::unique_ptr<client_role_source> roleSource_;
  std::unique_ptr<sess_auth_checker_imp> authChecker_;
  std::unique_ptr<CustomizedRolerCheck> customized_;
};

}  // namespace protocol::session
