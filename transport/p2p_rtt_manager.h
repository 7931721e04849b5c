// Round-trip probes towards the channel's peers.
#pragma once

#include <cstdint>

#include "userstore/userstore.h"
#include "wire/form_entry.h"

namespace protocol::session {

class SessionImp;

// Stand-in, replaced by the real peer probe manager: no probes run, so every figure is the one
// of a manager that has measured nothing.
class P2pRttManager : public FormFuncBase::FormFuncClass {
 public:
  static constexpr uint32_t kNoRtt = 0xFFFFFFFF;

  P2pRttManager(SessionImp* session, Userstore::INetwork* network)
      : session_(session), network_(network) {}
  P2pRttManager(const P2pRttManager&) = delete;
  P2pRttManager& operator=(const P2pRttManager&) = delete;

  FormEntry* getFormEntries() { return entries_; }
  uint32_t getP2pRtt() const { return 0; }
  uint32_t getMaxPathRtt() const { return 0; }
  uint32_t getMinPathRtt() const { return kNoRtt; }
  int32_t notifyInterfaces() { return 0; }
  uint32_t getAvgP2pRtt() const { return 0; }
  uint32_t getPathCount() const { return 0; }
  SessionImp* getSession() const { return session_; }

 private:
  SessionImp* session_;
  Userstore::comptr<Userstore::INetwork> network_;
  FormEntry entries_[1] = {};
};

}  // namespace protocol::session
