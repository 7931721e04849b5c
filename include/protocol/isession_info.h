// The information of one channel (the top channel or a sub-channel) as the host reads, changes
// and watches it: properties keyed by a 16-bit number, kept by the host's property store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protocol::session {

// Implemented by the host, registered through ISInfoWatchBase or ISessionInfo::addWatcher (at
// most 200 per view). Called on the user-interface thread.
class __attribute__((visibility("default"))) ISInfoWatcher {
 public:
  virtual void onInfoChanged() = 0;                  // 0: the channel's information changed
  virtual void onInfoOpFailed(int32_t resCode) = 0;  // 1: a member-role change here failed

 protected:
  ~ISInfoWatcher() = default;
};

// The watch interface of a channel view.
class __attribute__((visibility("default"))) ISInfoWatchBase {
 public:
  // Stores the watcher (once) and tells it onInfoChanged at once.
  virtual void watch(ISInfoWatcher* watcher) = 0;   // 0
  virtual void revoke(ISInfoWatcher* watcher) = 0;  // 1

 protected:
  ~ISInfoWatchBase() = default;
};

// One manager of a channel.
struct ManagerRecord {
  std::u16string uidText;  // the user key: decimal uid followed by "_@U"
  std::u16string nick;
  uint32_t flag = 0;
  int32_t role = 25;
};

// The getters. Texts are empty, numbers 0 and flags false when a property is absent, unless a
// getter says otherwise. Numbers are read as the C library's atoi reads them (leading blanks,
// an optional sign, then digits; anything else ends the number; 0 when no digit comes first);
// beyond 32 bits the low 32 bits are kept.
class __attribute__((visibility("default"))) ISessionInfoBase : public virtual ISInfoWatchBase {
 public:
  virtual std::u16string getName() = 0;                  // 0
  virtual std::u16string getSid() = 0;                   // 1
  virtual std::u16string getProp262() = 0;               // 2
  virtual bool getProp258() = 0;                         // 3
  virtual bool getProp259() = 0;                         // 4
  virtual bool getProp323() = 0;                         // 5
  virtual bool getProp393() = 0;                         // 6: true when absent
  virtual bool getProp321() = 0;                         // 7: true when absent
  virtual bool getProp322() = 0;                         // 8
  virtual std::u16string getDisplaySid() = 0;            // 9: the id the host shows
  virtual std::u16string getServiceBulletin() = 0;       // 10: the service side's bulletin
  virtual std::u16string getProp263() = 0;               // 11
  virtual int32_t getProp264() = 0;                      // 12
  virtual int32_t getProp8() = 0;                        // 13
  virtual int32_t getProp9() = 0;                        // 14
  virtual int32_t getProp10() = 0;                       // 15
  virtual int32_t getProp278() = 0;                      // 16
  virtual std::u16string getProp279() = 0;               // 17
  virtual uint64_t getProp280Minutes() = 0;              // 18: the 64-bit value / 60, unsigned
  virtual int32_t getProp281() = 0;                      // 19
  virtual int64_t getProp283() = 0;                      // 20: sign-extended
  virtual std::u16string getProp284() = 0;               // 21
  virtual int32_t getProp276() = 0;                      // 22
  virtual bool getProp274() = 0;                         // 23
  virtual int32_t getProp285() = 0;                      // 24
  virtual std::vector<ManagerRecord> getManagers() = 0;  // 25: role 150 and above, by uid
  virtual std::vector<ManagerRecord> getRole100Members() = 0;  // 26: role 100, by uid
  virtual int32_t getProp287() = 0;                            // 27
  virtual bool getProp288() = 0;                               // 28
  virtual int32_t getProp289() = 0;                            // 29
  virtual int32_t getProp273() = 0;                            // 30
  virtual int32_t getProp384() = 0;                            // 31
  virtual int32_t getGuildLogoIndex() = 0;                     // 32: 1 when absent
  virtual std::u16string getGuildLogoUrl() = 0;                // 33
  virtual int32_t getProp295() = 0;                            // 34
  virtual bool getProp296() = 0;                               // 35
  virtual int32_t getProp294() = 0;                            // 36
  virtual bool getProp297() = 0;                               // 37
  virtual bool getProp304() = 0;                               // 38
  virtual bool getProp387() = 0;                               // 39
  virtual bool getProp306() = 0;                               // 40: negated: true when absent
  virtual int32_t getMicQueueMode() = 0;                       // 41
  virtual bool getProp308() = 0;                               // 42: negated: true when absent
  virtual int32_t getProp309() = 0;                            // 43
  virtual std::u16string getProp310() = 0;                     // 44
  virtual int32_t getServiceOpenMask() = 0;                    // 45: bit n-1: service type n open
  virtual int32_t getServiceMask() = 0;      // 46: bit n-1: service type n enabled
  virtual std::u16string getBulletin() = 0;  // 47
  virtual bool getProp388() = 0;             // 48
  virtual bool getProp311() = 0;             // 49
  virtual bool getProp389() = 0;             // 50
  virtual std::u16string getProp390() = 0;   // 51
  virtual std::u16string getProp391() = 0;   // 52
  virtual std::u16string getProp392() = 0;   // 53
  virtual bool getProp312() = 0;             // 54
  virtual bool getProp313() = 0;             // 55
  virtual int32_t getResendParam() = 0;      // 56
  virtual bool getProp320() = 0;             // 57
  virtual bool getProp401() = 0;             // 58
  virtual int32_t getProp314() = 0;          // 59
  virtual int32_t getProp315() = 0;          // 60
  virtual int32_t getProp316() = 0;          // 61: 0 to 2; any other value reads 0
  virtual int32_t getProp317() = 0;          // 62

 protected:
  ~ISessionInfoBase() = default;
};

// The changes: setters collect changes locally (compared with the stored values, not sent),
// flushChanges sends them, and the stored values change when the servers' update comes back.
class __attribute__((visibility("default"))) ISessionInfo : public virtual ISessionInfoBase,
                                                            public virtual ISInfoWatchBase {
 public:
  virtual void setName(const std::u16string& value) = 0;                           // 0
  virtual void updateMemberRole(const std::u16string& uidText, int32_t role) = 0;  // 1
  virtual void setProp258(bool value) = 0;                                         // 2
  virtual void setProp259(bool value) = 0;                                         // 3
  virtual void setProp323(bool value) = 0;                                         // 4
  virtual void setProp393(bool value) = 0;                                         // 5
  virtual void setProp261(const std::string& bytes) = 0;      // 6: raw bytes, always put
  virtual void setBulletin(const std::u16string& value) = 0;  // 7
  virtual void setProp276(int32_t value) = 0;                 // 8
  virtual void setProp278(int32_t value) = 0;                 // 9
  virtual void setProp279(const std::u16string& value) = 0;   // 10
  virtual void setProp264(int32_t value) = 0;                 // 11
  virtual void setProp8(int32_t value) = 0;                   // 12
  virtual void setProp9(int32_t value) = 0;                   // 13
  virtual void setProp10(int32_t value) = 0;                  // 14
  virtual void flushChanges() = 0;                            // 15: sends what is pending
  virtual void addWatcher(ISInfoWatcher* watcher) = 0;        // 16: also asks for the managers
  virtual void removeWatcher(ISInfoWatcher* watcher) = 0;     // 17
  virtual void setProp284(const std::u16string& value) = 0;   // 18
  virtual void setProp285(int32_t value) = 0;                 // 19
  virtual void setProp288(bool value) = 0;                    // 20
  virtual void setProp289(int32_t value) = 0;                 // 21
  virtual void setGuildLogo(int32_t logoIndex, const std::u16string& logoUrl) = 0;  // 22
  virtual void setProp295(int32_t value) = 0;                                       // 23
  virtual void setProp296(bool value) = 0;                                          // 24
  virtual void setProp294(int32_t value) = 0;                                       // 25
  virtual void setProp297(bool value) = 0;                                          // 26
  virtual void setProp304(bool value) = 0;                                          // 27
  virtual void setProp387(bool value) = 0;                                          // 28
  virtual void setProp388(bool value) = 0;                                          // 29
  virtual void setProp311(bool value) = 0;                                          // 30
  virtual void setProp306(bool value) = 0;                   // 31: not negated
  virtual void setMicQueueMode(int32_t value) = 0;           // 32
  virtual void setProp308(bool value) = 0;                   // 33: not negated
  virtual void setProp389(bool value) = 0;                   // 34
  virtual void setProp390(const std::u16string& value) = 0;  // 35
  virtual void setProp391(const std::u16string& value) = 0;  // 36
  virtual void setProp392(const std::u16string& value) = 0;  // 37

 protected:
  ~ISessionInfo() = default;
};

}  // namespace protocol::session
