/*
 * Writes and reads the app packets and their nested records, and turns the two app pack forms into
 * the host's `AppInfo`. The fields carry no tags here, so each reader must take them in exactly
 * the order its writer put them; a change to one side needs the same change to the other. Long
 * texts go through `push_varstr32` and `pop_varstr32`, while texts sent with `<<` use the shorter
 * length prefix, so the two forms cannot be swapped.
 */
#include "session/packets/app_packets.h"

#include "frame/text_helpers.h"

namespace protocol::session {

sox::Pack& operator<<(sox::Pack& p, const PluginVersionInfo& v) {
  return p << v.value1 << v.text1 << v.text2 << v.text3 << v.value2 << v.value3 << v.text4;
}

const sox::Unpack& operator>>(const sox::Unpack& up, PluginVersionInfo& v) {
  return up >> v.value1 >> v.text1 >> v.text2 >> v.text3 >> v.value2 >> v.value3 >> v.text4;
}

sox::Pack& operator<<(sox::Pack& p, const PluginSidAttrInfo& v) {
  return p << v.value << v.text;
}

const sox::Unpack& operator>>(const sox::Unpack& up, PluginSidAttrInfo& v) {
  return up >> v.value >> v.text;
}

sox::Pack& operator<<(sox::Pack& p, const PluginAppInfo& v) {
  p << v.appId << v.text1 << v.text2 << v.text3 << v.value1 << v.value2 << v.value3 << v.value4;
  return p << v.versions << v.value5 << v.flag << v.serverIds << v.sdkVersion << v.text4;
}

const sox::Unpack& operator>>(const sox::Unpack& up, PluginAppInfo& v) {
  // The chain is split over two statements only for length; `versions` still has to be read
  // between `value4` and `value5`.
  up >> v.appId >> v.text1 >> v.text2 >> v.text3 >> v.value1 >> v.value2 >> v.value3 >> v.value4;
  return up >> v.versions >> v.value5 >> v.flag >> v.serverIds >> v.sdkVersion >> v.text4;
}

sox::Pack& operator<<(sox::Pack& p, const PluginSidAppsInfo& v) {
  return p << v.appsBySid << v.attrs;
}

const sox::Unpack& operator>>(const sox::Unpack& up, PluginSidAppsInfo& v) {
  return up >> v.appsBySid >> v.attrs;
}

namespace {

// Shared by both pack forms, which differ only in carrying one server id or a set of them. The
// server ids are not copied, so a caller that needs them must take them from the pack. Texts are
// converted from UTF-8, except a version's `text1`, which is passed on unconverted.
template <class P>
AppInfo hostRecordOf(const P& pack) {
  AppInfo app;
  app.appId = pack.appId;
  app.text1 = StringToWString(pack.text1, kCodePageUtf8);
  app.text2 = StringToWString(pack.text2, kCodePageUtf8);
  app.value = pack.value;
  for (const VersionItem& v : pack.versions)
    app.versions.push_back(
        {v.value1, v.value2, v.value3, v.text1, StringToWString(v.text2, kCodePageUtf8)});
  app.flag = pack.flag;
  return app;
}

}  // namespace

void VersionItem::marshal(sox::Pack& p) const {
  p << value1 << value2 << value3 << text1 << text2;
}

void VersionItem::unmarshal(const sox::Unpack& up) {
  up >> value1 >> value2 >> value3 >> text1 >> text2;
}

void AppInfoPack::marshal(sox::Pack& p) const {
  p << appId << serverId << text1 << text2 << value << versions << flag;
}

void AppInfoPack::unmarshal(const sox::Unpack& up) {
  up >> appId >> serverId >> text1 >> text2 >> value >> versions >> flag;
}

void AppInfoPack3::marshal(sox::Pack& p) const {
  p << appId << serverIds << text1 << text2 << value << versions << flag;
}

// Same layout as `AppInfoPack` except for the second field, a counted collection here and a single
// id there, so bytes of one form cannot be read as the other.
void AppInfoPack3::unmarshal(const sox::Unpack& up) {
  up >> appId >> serverIds >> text1 >> text2 >> value >> versions >> flag;
}

AppInfo appInfoOf(const AppInfoPack& pack) {
  return hostRecordOf(pack);
}

AppInfo appInfoOf(const AppInfoPack3& pack) {
  return hostRecordOf(pack);
}

void PUserMsg3::marshal(sox::Pack& p) const {
  p << listA << listB << serverId << value1 << platformFlag << value2 << value3;
  p.push_varstr32(payload);
}

void PUserMsg3::unmarshal(const sox::Unpack& up) {
  up >> listA >> listB >> serverId >> value1 >> platformFlag >> value2 >> value3;
  // The payload is last and has its own 32-bit length, so it is popped only after all the fixed
  // fields have been consumed.
  payload = up.pop_varstr32();
}

void PAppMsgToClient::marshal(sox::Pack& p) const {
  p << value1 << list << value2 << appId << serverId << value3 << value4 << value5 << sequence
    << appMsgType;
  p.push_varstr32(data);
}

void PAppMsgToClient::unmarshal(const sox::Unpack& up) {
  up >> value1 >> list >> value2 >> appId >> serverId >> value3 >> value4 >> value5 >> sequence >>
      appMsgType;
  data = up.pop_varstr32();
}

void PAppMsgToSDK::marshal(sox::Pack& p) const {
  p << topSid << senderUid << appId << counter << value << serverIds << value2 << text;
  p.push_varstr32(data);
}

void PAppMsgToSDK::unmarshal(const sox::Unpack& up) {
  up >> topSid >> senderUid >> appId >> counter >> value >> serverIds >> value2 >> text;
  data = up.pop_varstr32();
}

// Must be kept in step with `marshal`, since the size is computed without packing anything. An
// empty message takes 16 + 8 + 4 + 4 + 2 + 4 = 38 bytes; two servers and 10 bytes of data add 16
// and 10, giving 64. The sums are done in 64 bits, so large sizes do not wrap a 32-bit `size_t`.
uint64_t PAppMsgToSDK::bodySize() const {
  // Four u32, the u64, the counted server ids, the u32, the short text, the long data.
  return 4 * 4 + 8 + (4 + 8 * uint64_t{serverIds.size()}) + 4 + (2 + uint64_t{text.size()}) +
         (4 + uint64_t{data.size()});
}

void PAddAppReq::marshal(sox::Pack& p) const {
  p << requestValue;
  p.push_varstr32(packText).push_varstr32(sidListText);
  p << appIds << packZipped << packLength << sidListZipped << sidListLength << ids << value;
  p.push_varstr32(text);
}

void PAddAppReq::unmarshal(const sox::Unpack& up) {
  up >> requestValue;
  // Both long texts come before the zipped marks and lengths that belong to them, so they are
  // stored as received; nothing is unpacked while reading.
  packText = up.pop_varstr32();
  sidListText = up.pop_varstr32();
  up >> appIds >> packZipped >> packLength >> sidListZipped >> sidListLength >> ids >> value;
  text = up.pop_varstr32();
}

void PDelAppReq::marshal(sox::Pack& p) const {
  p << requestValue;
  p.push_varstr32(sidListText);
  p << appIds << sidListZipped << sidListLength;
  p.push_varstr32(text);
}

void PDelAppReq::unmarshal(const sox::Unpack& up) {
  up >> requestValue;
  // A delete carries just the sid list text, without the pack text that precedes it in
  // `PAddAppReq`, so the two requests need separate readers.
  sidListText = up.pop_varstr32();
  up >> appIds >> sidListZipped >> sidListLength;
  text = up.pop_varstr32();
}

}  // namespace protocol::session
