// The permission checker of a joined channel: whether the local user may perform an operation.
#pragma once

#include <cstdint>
#include <string>

namespace protocol::session {

// One question to the checker. The texts are key texts: decimal digits, optionally followed by
// "_@U", "_@S", "_@F" or "_@G"; any other text, the empty text and the number 0 name nobody.
struct RulerRequest {
  int32_t op = 0;          // the operation; 1 to 64 have rules, every other number is allowed
  std::u16string uid;      // the user the operation acts on
  std::u16string channel;  // the channel it acts in
};

// Reached through ISession::getRulerChecker (slot 5); it lives as long as its session and is
// deleted by it, never through this face. Called on the user-interface thread.
class __attribute__((visibility("default"))) IRulerChecker {
 public:
  virtual bool check(const RulerRequest& request) = 0;  // 0

 protected:
  ~IRulerChecker() = default;
};

}  // namespace protocol::session
