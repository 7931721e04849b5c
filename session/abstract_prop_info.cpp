/*
 * Answers the questions of a channel view by reading numbered properties through the readers of
 * PropBase. Most getters pass one key on; a few invert, convert or limit what they read, and some
 * return a fixed empty result for a derived class to replace. No getter here stores its result.
 * Watchers registered through watch() are told of changes and failures by the two notify methods,
 * which call each of them in turn.
 */
#include "session/abstract_prop_info.h"

namespace protocol::session {

namespace {

// The keys whose getters do more than read their own key.
constexpr uint16_t kPropDisplaySid = 277;
// Property 316 takes the values 0 to 2; any other reads as 0.
constexpr int32_t kProp316Max = 2;

}  // namespace

// The base is built before the member pending_, so its constructor may keep this address but must
// not read through it yet.
AbstractPropInfoBase::AbstractPropInfoBase(Userstore::IPropertyStore* store, uint32_t channelId)
    : PropBase(store, channelId, &pending_) {}

void AbstractPropInfoBase::watch(ISInfoWatcher* watcher) {
  if (watcher == nullptr)
    return;
  WatchHelper::watch(watcher);
  // A watcher that got no slot is not called. One that was registered before is found again, so a
  // repeated watch() tells it once more.
  if (find(watcher))
    watcher->onInfoChanged();
}

void AbstractPropInfoBase::notifyChanged() {
  forEach(&ISInfoWatcher::onInfoChanged);
}

// Hands the same code to each watcher, and changes no property.
void AbstractPropInfoBase::notifyWatchers(int32_t resCode) {
  forEach(&ISInfoWatcher::onInfoOpFailed, resCode);
}

// Each getter reads the key its name carries; the table of keys is that of ISessionInfoBase.

std::u16string AbstractPropInfoBase::getName() {
  return getString(256);
}

std::u16string AbstractPropInfoBase::getSid() {
  return getString(257);
}

std::u16string AbstractPropInfoBase::getProp262() {
  return getString(262);
}

bool AbstractPropInfoBase::getProp258() {
  return getBool(258, false);
}

bool AbstractPropInfoBase::getProp259() {
  return getBool(259, false);
}

bool AbstractPropInfoBase::getProp323() {
  return getBool(323, false);
}

bool AbstractPropInfoBase::getProp393() {
  // Property 321 is the only other flag in this class read with true as second argument; the rest
  // pass false.
  return getBool(393, true);
}

bool AbstractPropInfoBase::getProp321() {
  return getBool(321, true);
}

bool AbstractPropInfoBase::getProp322() {
  return getBool(322, false);
}

// Falls back to the sid: with property 277 empty and property 257 holding "123" the result is
// "123". The fallback goes through the virtual getSid(), so a derived class that overrides it
// changes this result too.
std::u16string AbstractPropInfoBase::getDisplaySid() {
  const std::u16string own = getString(kPropDisplaySid);
  return own.empty() ? getSid() : own;
}

// Reads no property; the text is always empty at this level.
std::u16string AbstractPropInfoBase::getServiceBulletin() {
  return {};
}

std::u16string AbstractPropInfoBase::getProp263() {
  return getString(263);
}

int32_t AbstractPropInfoBase::getProp264() {
  return getUInt(264, 0);
}

int32_t AbstractPropInfoBase::getProp8() {
  return getUInt(8, 0);
}

int32_t AbstractPropInfoBase::getProp9() {
  return getUInt(9, 0);
}

int32_t AbstractPropInfoBase::getProp10() {
  return getUInt(10, 0);
}

int32_t AbstractPropInfoBase::getProp278() {
  return getUInt(278, 0);
}

std::u16string AbstractPropInfoBase::getProp279() {
  return getString(279);
}

uint64_t AbstractPropInfoBase::getProp280Minutes() {
  // The integer division drops the remainder: a stored 150 gives 2 and a stored 59 gives 0.
  return static_cast<uint64_t>(getInt64(280)) / 60;
}

int32_t AbstractPropInfoBase::getProp281() {
  return getUInt(281, 0);
}

int64_t AbstractPropInfoBase::getProp283() {
  // The value is widened after the read, so the 64-bit type adds no range beyond what getUInt
  // delivers.
  return static_cast<int64_t>(getUInt(283, 0));
}

std::u16string AbstractPropInfoBase::getProp284() {
  return getString(284);
}

int32_t AbstractPropInfoBase::getProp276() {
  return getUInt(276, 0);
}

bool AbstractPropInfoBase::getProp274() {
  return getBool(274, false);
}

int32_t AbstractPropInfoBase::getProp285() {
  return getUInt(285, 0);
}

// Always empty at this level, as is getRole100Members(), so an empty result here does not show
// that the channel has no managers.
std::vector<ManagerRecord> AbstractPropInfoBase::getManagers() {
  return {};
}

std::vector<ManagerRecord> AbstractPropInfoBase::getRole100Members() {
  return {};
}

int32_t AbstractPropInfoBase::getProp287() {
  return getUInt(287, 0);
}

bool AbstractPropInfoBase::getProp288() {
  return getBool(288, false);
}

int32_t AbstractPropInfoBase::getProp289() {
  return getUInt(289, 0);
}

int32_t AbstractPropInfoBase::getProp273() {
  return getUInt(273, 0);
}

int32_t AbstractPropInfoBase::getProp384() {
  return getUInt(384, 0);
}

int32_t AbstractPropInfoBase::getGuildLogoIndex() {
  // Uses a reader of its own, where the other 32-bit numbers call getUInt with 0.
  return getIntDefault1(291);
}

std::u16string AbstractPropInfoBase::getGuildLogoUrl() {
  return getString(292);
}

int32_t AbstractPropInfoBase::getProp295() {
  return getUInt(295, 0);
}

bool AbstractPropInfoBase::getProp296() {
  // Read as a number, not with getBool, so a value such as 2 also counts as true.
  return getUInt(296, 0) != 0;
}

int32_t AbstractPropInfoBase::getProp294() {
  return getUInt(294, 0);
}

bool AbstractPropInfoBase::getProp297() {
  return getBool(297, false);
}

bool AbstractPropInfoBase::getProp304() {
  return getBool(304, false);
}

bool AbstractPropInfoBase::getProp387() {
  return getBool(387, false);
}

bool AbstractPropInfoBase::getProp306() {
  // Inverted: the getter is true when the stored flag reads false. Code that writes property 306
  // has to store the opposite of what this returns.
  return !getBool(306, false);
}

int32_t AbstractPropInfoBase::getMicQueueMode() {
  // The name does not carry the key, which is 275.
  return getUInt(275, 0);
}

bool AbstractPropInfoBase::getProp308() {
  // Inverted in the same way as property 306.
  return !getBool(308, false);
}

int32_t AbstractPropInfoBase::getProp309() {
  return getUInt(309, 0);
}

std::u16string AbstractPropInfoBase::getProp310() {
  return getString(310);
}

int32_t AbstractPropInfoBase::getServiceOpenMask() {
  // The result is signed, so callers should test single bits and not compare it by size.
  return getUInt(8192, 0);
}

int32_t AbstractPropInfoBase::getServiceMask() {
  return getUInt(8193, 0);
}

std::u16string AbstractPropInfoBase::getBulletin() {
  return getString(260);
}

bool AbstractPropInfoBase::getProp388() {
  return getBool(388, false);
}

bool AbstractPropInfoBase::getProp311() {
  return getBool(311, false);
}

bool AbstractPropInfoBase::getProp389() {
  return getBool(389, false);
}

std::u16string AbstractPropInfoBase::getProp390() {
  return getString(390);
}

std::u16string AbstractPropInfoBase::getProp391() {
  return getString(391);
}

std::u16string AbstractPropInfoBase::getProp392() {
  return getString(392);
}

bool AbstractPropInfoBase::getProp312() {
  return getBool(312, false);
}

bool AbstractPropInfoBase::getProp313() {
  return getBool(313, false);
}

int32_t AbstractPropInfoBase::getResendParam() {
  return getUInt(400, 0);
}

bool AbstractPropInfoBase::getProp320() {
  return getBool(320, false);
}

bool AbstractPropInfoBase::getProp401() {
  return getBool(401, false);
}

int32_t AbstractPropInfoBase::getProp314() {
  return getUInt(314, 0);
}

int32_t AbstractPropInfoBase::getProp315() {
  return getUInt(315, 0);
}

int32_t AbstractPropInfoBase::getProp316() {
  const int32_t v = getUInt(316, 0);
  // Both ends are checked because the value is signed: 2 stays 2, while 3 and -1 become 0.
  return v >= 0 && v <= kProp316Max ? v : 0;
}

int32_t AbstractPropInfoBase::getProp317() {
  return getUInt(317, 0);
}
}  // namespace protocol::session
