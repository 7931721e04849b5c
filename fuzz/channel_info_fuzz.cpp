// Applies the input to a session as a channel information (806|2), a compressed one (832|2) or
// a property update (65|7), chosen by the first byte, then reads every getter of every view of
// the channels it named. Malformed bodies may only fail to decode; nothing read may misbehave.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "frame/log.h"
#include "packing/pack.h"
#include "platform/os/message_loop.h"
#include "session/packets/channel_info_packets.h"
#include "session/packets/channel_prop_packets.h"
#include "session/session_imp.h"
#include "session/session_info_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 7;

// Turns the exception of a malformed body into false. The packet may then be partly filled, so
// callers drop it. Bytes left over after a successful unmarshal are not checked.
template <class P>
bool decode(const uint8_t* data, size_t size, P& packet) {
  try {
    sox::Unpack up(data, size);
    packet.unmarshal(up);
    return true;
  } catch (const sox::UnpackError&) {
    return false;
  }
}

// Writes to a volatile must be kept, and with them the sums they store.
volatile uint64_t sink;

// Sums every value in unsigned arithmetic, so that the reads cannot be optimised away.
template <class... T>
uint64_t sum(T... values) {
  // The leading zero fixes the type of the fold at 64 bits. A signed -1 is converted to 2^64 - 1
  // and the total wraps, which is defined for unsigned types, so no getter value can overflow
  // here.
  return (uint64_t{0} + ... + static_cast<uint64_t>(values));
}

// Strings and containers count by size only: the getter has to produce them, but their contents
// are not walked.
void readEverything(ISessionInfoBase& v) {
  sink = sum(v.getName().size(), v.getSid().size(), v.getProp262().size(), v.getProp258(),
             v.getProp259(), v.getProp323(), v.getProp393(), v.getProp321(), v.getProp322(),
             v.getDisplaySid().size(), v.getServiceBulletin().size(), v.getProp263().size(),
             v.getProp264(), v.getProp8(), v.getProp9(), v.getProp10(), v.getProp278(),
             v.getProp279().size(), v.getProp280Minutes(), v.getProp281(), v.getProp283(),
             v.getProp284().size(), v.getProp276(), v.getProp274(), v.getProp285(),
             v.getManagers().size(), v.getRole100Members().size(), v.getProp287(), v.getProp288(),
             v.getProp289(), v.getProp273(), v.getProp384(), v.getGuildLogoIndex(),
             v.getGuildLogoUrl().size(), v.getProp295(), v.getProp296(), v.getProp294(),
             v.getProp297(), v.getProp304(), v.getProp387(), v.getProp306(), v.getMicQueueMode(),
             v.getProp308(), v.getProp309(), v.getProp310().size(), v.getServiceOpenMask(),
             v.getServiceMask(), v.getBulletin().size(), v.getProp388(), v.getProp311(),
             v.getProp389(), v.getProp390().size(), v.getProp391().size(), v.getProp392().size(),
             v.getProp312(), v.getProp313(), v.getResendParam(), v.getProp320(), v.getProp401(),
             v.getProp314(), v.getProp315(), v.getProp316(), v.getProp317());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    disableLogFile();
    return true;
  }();
  (void)once;
  if (size == 0)
    return 0;
  // The first byte picks the kind and is then dropped from the body: 7 % 3 = 1 takes the
  // compressed packet, and a lone byte leaves an empty body to decode.
  const uint8_t kind = data[0] % 3;
  ++data;
  --size;

  auto user = Userstore::admin::addUser(kUid);
  Userstore::comptr<Userstore::IChannelData> channelData;
  user->createChannelData(channelData.out(), kSid);
  test::NullSessionChannel channel;
  // Starts with the session's own channel, so its view is read even when the input names none; as
  // a set, it reads a repeated id once.
  std::set<uint32_t> channels{kSid};
  {
    // The inner block ends the session before the channel data and the user it works on are
    // released below. The null channel is declared outside for the same reason: the session holds
    // a plain pointer to it.
    SessionImp session(kSid, kUid, nullptr, channelData);
    session.setChannel(&channel);
    if (kind == 0 || kind == 1) {
      PGetChannelInfoRes plain;
      PGetZipChannelInfoRes zip;
      const bool ok = kind == 0 ? decode(data, size, plain) : decode(data, size, zip);
      if (!ok)
        return 0;
      // The compressed packet carries a decoded plain one, so both kinds list their channels
      // through the same property map, keyed by channel id.
      PGetChannelInfoRes& info = kind == 0 ? plain : zip.packet;
      for (const auto& [id, bag] : info.properties.props)
        channels.insert(id);
      if (kind == 0)
        session.onGetChannelInfo(&plain, nullptr);
      else
        session.onGetZipChannelInfo(&zip, nullptr);
    } else {
      POnChanelInfoUpdated update;
      if (!decode(data, size, update))
        return 0;
      channels.insert(update.channelId);
      // The session moves to the named channel first, so the update arrives for the channel it was
      // just switched to.
      session.switchSubChannel(update.channelId);
      session.onChannelInfoUpdated(&update, 200);
    }
    // Views are fetched after the handler has run, so the getters read the state the packet left
    // behind.
    for (uint32_t id : channels)
      readEverything(*session.getSessionInfo(id));
    // These read through the session itself instead of a view. The service number follows the
    // kind, 16 to 18.
    sink = sum(session.getOwnChannelProperty273(), session.getOwnChannelProperty314(),
               session.getOwnChannelProperty316(), session.getOwnChannelFlag393(),
               session.isServiceOpen(kind + 16u));
  }
  // Our references go first, then the store's users, and last the tasks still queued on this
  // thread's loop, so that they do not run during the next input.
  channelData.reset();
  user.reset();
  Userstore::admin::removeAllUsers();
  os::MessageLoop::current().pumpPending();
  return 0;
}
