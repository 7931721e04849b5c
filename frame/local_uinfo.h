// The local user as the host last reported it.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/uinfo_watch.h"
#include "wire/watch_helper.h"

namespace protocol {
struct HostMsg_LoginInfo;
struct HostMsg_UserInfo;
}  // namespace protocol

namespace protocol::uinfo {

// Filled by host messages 0, 2 and 3; read by the session manager and the sessions. Strings are
// UTF-8. Used on the user-interface thread only.
class ModuleLocalUInfo final : public WatchHelper<IUInfoWatchBase, IUInfoWatcher, 200>,
                               public virtual IUInfoWatchBase {
 public:
  ModuleLocalUInfo() = default;
  ~ModuleLocalUInfo() = default;
  ModuleLocalUInfo(const ModuleLocalUInfo&) = delete;
  ModuleLocalUInfo& operator=(const ModuleLocalUInfo&) = delete;

  // Registers watcher and tells it at once.
  void watch(IUInfoWatcher* watcher) override;
  void revoke(IUInfoWatcher* watcher) override;

  // Host message 3. The watchers are not told.
  void setLoginInfo(const HostMsg_LoginInfo& info);
  // Host message 2. Every watcher is told once.
  void setUserInfo(const HostMsg_UserInfo& info);
  void setUid(uint32_t uid) { uid_ = uid; }

  uint32_t getUid() const { return uid_; }
  int32_t getLoginInt1() const { return loginInt1_; }
  int32_t getLoginInt2() const { return loginInt2_; }
  const std::string& getLoginStr1() const { return loginStr1_; }
  const std::string& getLoginStr2() const { return loginStr2_; }
  const std::string& getLoginStr3() const { return loginStr3_; }
  const std::string& getInfoStr1() const { return infoStr1_; }
  const std::string& getInfoStr2() const { return infoStr2_; }
  int32_t getInfoInt() const { return infoInt_; }
  int32_t getInfoInt2() const { return infoInt2_; }

 private:
  uint32_t uid_ = 0;
  int32_t loginInt1_ = 2;
  int32_t loginInt2_ = 16;
  std::string loginStr1_;
  std::string loginStr2_;
  std::string loginStr3_;
  std::string loginStr4_;
  std::string loginStr5_;

  std::string infoStr1_;
  std::string infoStr2_;
  std::string infoStr3_;
  std::string infoStr4_;
  int32_t infoInt_ = 0;
  int32_t moreInts_[6] = {};
  int32_t infoInt2_ = 0;
  int32_t lastInts_[2] = {};
};

}  // namespace protocol::uinfo
