// The getters of a channel view, over its property reader, and its 200 watcher slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/isession_info.h"
#include "session/prop_base.h"
#include "wire/watch_helper.h"

namespace protocol::session {

// Serves ISessionInfoBase from the channel's stored properties. Slots 9, 10, 25 and 26 answer
// plainly here (property 277 or the sid, nothing, no managers); SessionInfoImp gives them their
// meaning.
class AbstractPropInfoBase : public PropBase,
                             public WatchHelper<ISInfoWatchBase, ISInfoWatcher, 200>,
                             public virtual ISessionInfoBase {
 public:
  AbstractPropInfoBase(Userstore::IPropertyStore* store, uint32_t channelId);
  AbstractPropInfoBase(const AbstractPropInfoBase&) = delete;
  AbstractPropInfoBase& operator=(const AbstractPropInfoBase&) = delete;
  virtual ~AbstractPropInfoBase() = default;

  // ISInfoWatchBase: stores the watcher once and tells it onInfoChanged at once; a null
  // watcher, or one that finds no free slot, is ignored.
  void watch(ISInfoWatcher* watcher) override;
  using WatchHelper<ISInfoWatchBase, ISInfoWatcher, 200>::revoke;

  // onInfoChanged on every watcher.
  void notifyChanged();
  // onInfoOpFailed(resCode) on every watcher.
  void notifyWatchers(int32_t resCode);

  std::u16string getName() override;
  std::u16string getSid() override;
  std::u16string getProp262() override;
  bool getProp258() override;
  bool getProp259() override;
  bool getProp323() override;
  bool getProp393() override;
  bool getProp321() override;
  bool getProp322() override;
  std::u16string getDisplaySid() override;
  std::u16string getServiceBulletin() override;
  std::u16string getProp263() override;
  int32_t getProp264() override;
  int32_t getProp8() override;
  int32_t getProp9() override;
  int32_t getProp10() override;
  int32_t getProp278() override;
  std::u16string getProp279() override;
  uint64_t getProp280Minutes() override;
  int32_t getProp281() override;
  int64_t getProp283() override;
  std::u16string getProp284() override;
  int32_t getProp276() override;
  bool getProp274() override;
  int32_t getProp285() override;
  std::vector<ManagerRecord> getManagers() override;
  std::vector<ManagerRecord> getRole100Members() override;
  int32_t getProp287() override;
  bool getProp288() override;
  int32_t getProp289() override;
  int32_t getProp273() override;
  int32_t getProp384() override;
  int32_t getGuildLogoIndex() override;
  std::u16string getGuildLogoUrl() override;
  int32_t getProp295() override;
  bool getProp296() override;
  int32_t getProp294() override;
  bool getProp297() override;
  bool getProp304() override;
  bool getProp387() override;
  bool getProp306() override;
  int32_t getMicQueueMode() override;
  bool getProp308() override;
  int32_t getProp309() override;
  std::u16string getProp310() override;
  int32_t getServiceOpenMask() override;
  int32_t getServiceMask() override;
  std::u16string getBulletin() override;
  bool getProp388() override;
  bool getProp311() override;
  bool getProp389() override;
  std::u16string getProp390() override;
  std::u16string getProp391() override;
  std::u16string getProp392() override;
  bool getProp312() override;
  bool getProp313() override;
  int32_t getResendParam() override;
  bool getProp320() override;
  bool getProp401() override;
  int32_t getProp314() override;
  int32_t getProp315() override;
  int32_t getProp316() override;
  int32_t getProp317() override;

 private:
  sox::Properties pending_;
};

}  // namespace protocol::session
