// What the microphone queue reads of the member list, and the users it asks the member list to
// look up first.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "protocol/list_item.h"

namespace protocol::session {

// A narrow face of the member list. The names and arguments are those of the member list's own
// operations, so the list itself serves it.
class QueueMemberFacts {
 public:
  // The display name of a list item.
  virtual std::u16string getName(const ItemId& item) = 0;
  // The user's byte attribute, 0 for a user the list does not know.
  virtual uint8_t getUserByteAttr(const uint32_t& uid) = 0;
  // Both users are known and sit in the same sub-channel.
  virtual bool isInSameChannelKnown(uint32_t a, uint32_t b) const = 0;
  // The users whose information is looked up before the others.
  virtual void addQueryFirst(uint32_t uid) = 0;
  virtual void addQueryFirstList(const std::set<uint32_t>& uids) = 0;

 protected:
  ~QueueMemberFacts() = default;
};

// The answers of a member list that knows nobody, until the session hands the queue its real
// member list.
class NoQueueMembers final : public QueueMemberFacts {
 public:
  std::u16string getName(const ItemId& /*item*/) override { return std::u16string(); }
  uint8_t getUserByteAttr(const uint32_t& /*uid*/) override { return 0; }
  bool isInSameChannelKnown(uint32_t /*a*/, uint32_t /*b*/) const override { return false; }
  void addQueryFirst(uint32_t /*uid*/) override {}
  void addQueryFirstList(const std::set<uint32_t>& /*uids*/) override {}
};

}  // namespace protocol::session
