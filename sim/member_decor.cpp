/*
 * Reads the vip and mobile statements into a ChannelDecor and packs that into framed pushes; it
 * also turns a member's own icon announcement into the notice for the others. Statements are
 * checked in full before they are stored, so packing needs no further checks. Broken icon bodies
 * yield an empty string instead of an exception.
 */
#include "sim/member_decor.h"

#include "lists/gaming_info.h"
#include "lists/vip_icon_packets.h"
#include "packing/byte_order.h"
#include "session/packets/text_packets.h"
#include "sim/channel_config.h"
#include "sim/sim_packets.h"

namespace proxysim {

using namespace protocol::session;

namespace {

// The most properties one vip statement may carry, and the most vip and mobile statements.
constexpr size_t kMaxVipProperties = 64;
constexpr size_t kMaxDecorEntries = 1000;

}  // namespace

bool isDecorStatement(const std::string& word) {
  return word == "vip" || word == "mobile";
}

bool parseDecorStatement(const std::string& word, std::istringstream& in, ChannelDecor& decor,
                         std::string& error) {
  std::string a, b, c;
  // Both kinds count toward one limit. A mobile uid given twice counts once, since the uids form a
  // set.
  if (decor.vips.size() + decor.mobiles.size() >= kMaxDecorEntries) {
    error = "too many vip and mobile statements";
    return false;
  }
  if (word == "mobile") {
    uint32_t uid = 0;
    std::string rest;
    // The last test refuses a statement with a further word after the uid.
    if (!(in >> a) || !parseU32(a, uid) || uid == 0 || (in >> rest)) {
      error = "mobile needs a uid above 0";
      return false;
    }
    decor.mobiles.insert(uid);
    return true;
  }
  VipStatement v;
  uint32_t level = 0;
  // The level is read into 32 bits and checked before it is narrowed; a plain cast would turn 300
  // into 44.
  if (!(in >> a >> b >> c) || !parseU32(a, v.uid) || v.uid == 0 || !parseU32(b, level) ||
      level > 0xFF || !parseU32(c, v.value)) {
    error = "vip needs a uid above 0, a level up to 255, a value and KEY=TEXT properties";
    return false;
  }
  v.level = static_cast<uint8_t>(level);
  std::string property;
  while (in >> property) {
    // Splits at the first '=', so "7=a=b" is key 7 with the text "a=b", and "7=" has an empty
    // text. Since words end at white space, a text cannot contain a space.
    const size_t eq = property.find('=');
    uint32_t key = 0;
    if (eq == std::string::npos || !parseU32(property.substr(0, eq), key) || key > 0xFFFF ||
        v.properties.size() >= kMaxVipProperties) {
      error = "vip property \"" + property + "\" is no KEY=TEXT (key up to 65535, at most " +
              std::to_string(kMaxVipProperties) + ")";
      return false;
    }
    // A repeated key replaces the earlier text.
    v.properties[static_cast<uint16_t>(key)] = property.substr(eq + 1);
  }
  // Stored only now, so a statement refused halfway leaves decor unchanged.
  decor.vips.push_back(std::move(v));
  return true;
}

std::vector<std::string> decorPushes(const ChannelDecor& decor) {
  std::vector<std::string> out;
  if (!decor.vips.empty()) {
    PPushSessVipInfo push;
    for (const VipStatement& v : decor.vips) {
      UserVipInfo info;
      info.level = v.level;
      info.value = v.value;
      info.properties = v.properties;
      // Each user's details are packed on their own first and travel as a string inside the outer
      // packet.
      push.entries.emplace_back(v.uid, info.packToString());
    }
    out.push_back(framePacket(PPushSessVipInfo::uri, push));
  }
  if (!decor.mobiles.empty()) {
    PPushSessMobileUserList mobile;
    mobile.uids = decor.mobiles;
    out.push_back(framePacket(PPushSessMobileUserList::uri, mobile));
  }
  return out;
}

std::string iconNoticeFor(const std::string& gamingBody, uint32_t senderUid) {
  PUserGaming2 gaming;
  try {
    sox::Unpack up(gamingBody.data(), gamingBody.size());
    gaming.unmarshal(up);
  } catch (const sox::UnpackError&) {
    return {};
  }
  PNotifyUserGaming3 notice;
  // A negative kind means the value belongs to neither list, and no notice is made.
  const int kind = iconKind(gaming.value);
  if (kind < 0)
    return {};
  // A member speaks for itself only.
  (kind == 0 ? notice.kind0 : notice.kind1).emplace_back(senderUid, gaming.value);
  return framePacket(PNotifyUserGaming3::uri, notice);
}

std::string dlWrapped(const std::string& framed) {
  PDLServiceMsgBySid wrapper;
  // The inner packet keeps its own frame, so the result carries two: the wrapper's outside and the
  // original inside.
  wrapper.innerPacket = framed;
  return framePacket(PDLServiceMsgBySid::uri, wrapper);
}

}  // namespace proxysim
