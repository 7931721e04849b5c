// Drives one session's member list with a sequence of steps read from the input: framed
// member-list, administration and channel-information packets delivered through the dispatch,
// clock steps on the manual clock (query and unfold timers), and host calls. After every step
// the list's bookkeeping must agree with itself: every pending uid sits once in the waiting list of
// its sub-channel, the member index matches the known users (so the member counts do), and every
// entry of the tree sits under the sub-channel the indexes file it under.
//
// A step: one byte `op`, then
//   op % 4 == 0: a packet: u8 selector (of kUris), u8 result-code flag, u16 length, the body;
//   op % 4 == 1: a clock step of (next byte) x 50 ms;
//   op % 4 == 2: a host call on the id in the next u32 (chosen by op / 4);
//   op % 4 == 3: the load starts (as when the member ids and the information are both there).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/log.h"
#include "fuzz/fuzz_input.h"
#include "lists/member_list.h"
#include "packing/byte_order.h"
#include "platform/os/clock.h"
#include "platform/os/message_loop.h"
#include "session/session_imp.h"
#include "tests/support/fake_session_channel.h"
#include "userstore/store_admin.h"
#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace {

using namespace protocol::session;

constexpr uint32_t kSid = 42;
constexpr uint32_t kUid = 7;
// Steps per input and the longest packet body, so that one input stays quick.
constexpr size_t kMaxSteps = 64;
constexpr size_t kMaxBody = 1 << 16;

constexpr uint32_t kUris[] = {
    uriOf(806, 2),  // channel information
    uriOf(65, 7),   // channel-information update
    uriOf(100, 2),  // member changes
    uriOf(853, 2),  // member ids
    uriOf(855, 2),  // user-information answer
    uriOf(33, 2),   // sub-channel added
    uriOf(34, 2),   // sub-channel removed
    uriOf(77, 7),   // sub-channel orders
    uriOf(99, 2),   // personal information changed
    uriOf(44, 2),   // drag answer
    uriOf(67, 2),   // a sub-channel's text
    uriOf(69, 2),   // a sub-channel's voice
    uriOf(166, 2),  // reception answer
    uriOf(167, 2),  // reception sub-channel
    uriOf(168, 2),  // text mode
    uriOf(169, 2),  // text-mode-3 sub-channels
    uriOf(313, 7),  // a user's points
};

void fail(const std::string& why) {
  std::fprintf(stderr, "member list inconsistent: %s\n", why.c_str());
  std::abort();
}

// Every user entry of the tree is a complete user under the sub-channel the index holds it in.
void checkTree(SessionMemberListImp& list) {
  std::string why;
  if (!list.checkConsistency(why))
    fail(why);
  std::vector<TreeEntry> tree;
  list.getTreeData(tree);
  for (const TreeEntry& e : tree) {
    if (e.kind == kItemSubChannel) {
      if (list.getChannelParent(e.id) != e.parentId)
        fail("tree entry of sub-channel " + std::to_string(e.id) + " under another parent");
      continue;
    }
    const std::set<uint32_t>* members = list.getTracker().membersOf(e.parentId);
    if (members == nullptr || members->count(e.id) == 0)
      fail("tree entry of user " + std::to_string(e.id) + " outside its sub-channel's members");
  }
}

void hostCall(SessionMemberListImp& list, uint8_t which, uint32_t id) {
  std::vector<ItemId> items;
  switch (which % 8) {
    case 0:
      list.unfoldChannel(id);
      break;
    case 1:
      list.hasItem({id, kItemUser});
      list.getName({id, kItemUser});
      break;
    case 2:
      list.getParents({id, kItemUser}, items);
      list.getParents({id, kItemSubChannel}, items);
      break;
    case 3:
      list.getChildren({id, kItemSubChannel}, items);
      if (items.size() != list.getMemberCount(id))
        fail("children and member count of " + std::to_string(id) + " differ");
      break;
    case 4:
      list.isFoldedChannel(id);
      break;
    case 5:
      list.addQueryFirst(id);
      break;
    case 6:
      list.stopQueryUInfo();
      break;
    default:
      list.isSameChannel(id, kUid);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    disableLogFile();
    return true;
  }();
  (void)once;

  os::ManualClock clock;
  auto user = Userstore::admin::addUser(kUid);
  Userstore::comptr<Userstore::IChannelData> channelData;
  user->createChannelData(channelData.out(), kSid);
  test::NullSessionChannel channel;
  {
    SessionImp session(kSid, kUid, nullptr, channelData);
    session.setChannel(&channel);
    session.setLoginState(SessionImp::kLoginDone);
    SessionMemberListImp& list = *session.getMemberListImp();
    protocol::WinDataHandler dispatch;
    dispatch.addFormEntries(session.getFormMap(), &session);
    dispatch.addFormEntries(list.getFormMap(), &list);

    fuzzinput::Reader in(data, size);
    for (size_t step = 0; step < kMaxSteps && !in.empty(); ++step) {
      const uint8_t op = in.u8();
      switch (op % 4) {
        case 0: {
          const uint32_t uri = kUris[in.u8() % std::size(kUris)];
          const uint16_t resCode = in.u8() % 8 == 0 ? 404 : 200;
          const std::string packet =
              fuzzinput::framedPacket(uri, resCode, in.bytes(std::min<size_t>(in.u16(), kMaxBody)));
          dispatch.onRawData(packet.data(), static_cast<uint32_t>(packet.size()), nullptr);
          break;
        }
        case 1:
          clock.advance(in.u8() * 50u);
          break;
        case 2:
          hostCall(list, op / 4, in.u32());
          break;
        default:
          list.startQueryUInfo();
          break;
      }
      checkTree(list);
    }
  }
  channelData.reset();
  user.reset();
  Userstore::admin::removeAllUsers();
  os::MessageLoop::current().pumpPending();
  return 0;
}
