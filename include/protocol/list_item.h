// The items of the channel's lists and the rows of their trees.
#pragma once

#include <cstdint>

namespace protocol::session {

// The kinds of a list item.
inline constexpr int32_t kItemUser = 0;
inline constexpr int32_t kItemSubChannel = 1;
inline constexpr int32_t kItemKindF = 2;
inline constexpr int32_t kItemKindG = 3;
inline constexpr int32_t kItemNumber = 4;  // a bare number, used as "no parent"
inline constexpr int32_t kItemNone = 5;

// A list item: kind 0 a user, 1 a sub-channel, 2 and 3 two further kinds, 4 a bare number,
// 5 none.
struct ItemId {
  uint32_t id = 0;
  int32_t kind = kItemNone;
  friend bool operator==(const ItemId&, const ItemId&) = default;
};

// One row of a list's tree: a sub-channel {id, 1, parent, 1} (parent 0xFFFFFFFF under the top
// channel), a user {uid, 0, sub-channel, 1}, or a user in no sub-channel {uid, 0, 0xFFFFFFFF, 4}.
struct TreeEntry {
  uint32_t id = 0;
  int32_t kind = kItemNone;
  uint32_t parentId = 0;
  int32_t parentKind = kItemNone;
  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

}  // namespace protocol::session
