/*
 * Turns the host's four kinds of channel search into one request packet and matches each answer to
 * the callback that asked. The find methods fill in the fields of their kind and hand over to
 * search, which numbers, records and sends the request. The pending map links both halves: an
 * entry made by search is removed by a failed send, by cancel or by the answer.
 */
#include "session/session_finder.h"

#include <utility>
#include <vector>

#include "frame/text_helpers.h"
#include "platform/os/text.h"
#include "protocol/find_channel.h"
#include "protocol/service_answers.h"
#include "session/packets/find_channel_packets.h"
#include "session/session_manager.h"
#include "utilkit/ustring.h"

namespace protocol::session {

namespace {

constexpr int32_t kResOk = 200;
// The answer of a search that could not be made.
constexpr uint32_t kNotFound = 404;

void answerNotFound(IFindChannelCallback* callback) {
  const std::vector<FindChannelItem> none;
  callback->onFindResult(kNotFound, none);
}

}  // namespace

uint16_t SessionFinder::nextRequestId() {
  return ++counter_;  // 65535 + 1 wraps to 0
}

void SessionFinder::search(PFindChannel& request, IFindChannelCallback* callback) {
  const uint16_t id = nextRequestId();
  // Recorded before the send, so the entry is already there when an answer arrives.
  pending_[id] = callback;  // replaces a search still pending under a reused id
  request.requestId = id;
  if (!manager_->send(PFindChannel::uri, request)) {
    // Dropped before the callback runs, so a new search or a cancel made inside it meets no trace
    // of the failed one.
    pending_.erase(id);
    answerNotFound(callback);
  }
}

void SessionFinder::findById(const std::u16string& idText, IFindChannelCallback* callback) {
  if (callback == nullptr)
    return;
  // Leading digits only; a number beyond 32 bits reads as 0 rather than as a clamped id.
  const uint32_t id = Utilkit::ustring::StringUid2DigitalUid(idText);
  // 0 doubles as the mark of an unreadable text, so it is answered here without using up a request
  // id.
  if (id == 0) {
    answerNotFound(callback);
    return;
  }
  PFindChannel request;
  request.kind = PFindChannel::kById;
  request.channelId = id;
  search(request, callback);
}

void SessionFinder::findByName(const std::u16string& name, IFindChannelCallback* callback) {
  if (callback == nullptr)
    return;
  PFindChannel request;
  request.kind = PFindChannel::kByName;
  request.name = os::wideToUtf8(name);
  search(request, callback);
}

void SessionFinder::findByIds(uint32_t id1, uint32_t id2, uint32_t id3,
                              IFindChannelCallback* callback) {
  if (callback == nullptr)
    return;
  PFindChannel request;
  request.kind = PFindChannel::kByIds;
  request.id1 = id1;
  request.id2 = id2;
  request.id3 = id3;
  search(request, callback);
}

void SessionFinder::findByIdAndName(uint32_t id, const std::u16string& name,
                                    IFindChannelCallback* callback) {
  if (callback == nullptr)
    return;
  PFindChannel request;
  request.kind = PFindChannel::kByIdAndName;
  request.id1 = id;
  request.name = os::wideToUtf8(name);
  search(request, callback);
}

void SessionFinder::cancel(IFindChannelCallback* callback) {
  // Collected first and erased afterwards, because erasing the current element inside the range
  // loop would invalidate its iterator. One callback may have several searches pending.
  std::vector<uint16_t> ids;
  for (const auto& [id, cb] : pending_) {
    if (cb == callback)
      ids.push_back(id);
  }
  for (uint16_t id : ids)
    pending_.erase(id);
}

void SessionFinder::onFindChannelRes(const PFindChannelRes& answer, int32_t resCode) {
  // Two codes are in play: resCode decides whether the answer is looked at, while answer.code is
  // handed to the callback unjudged.
  if (resCode != kResOk)
    return;
  auto it = pending_.find(answer.requestId);
  if (it == pending_.end())
    return;
  // This list is local and ends with the method, so a callback that needs the entries later has to
  // keep its own copy.
  std::vector<FindChannelItem> items;
  items.reserve(answer.entries.size());  // entries the host already holds, not a wire count
  for (const PFindChannelEntry& e : answer.entries) {
    FindChannelItem item;
    item.channelId = UIntToWString(e.channelId);
    item.name = os::utf8ToWide(e.name);
    item.userKey = formatUserKey(e.uid);
    item.secondFlag = e.secondFlag;
    item.firstFlag = e.firstFlag;
    items.push_back(std::move(item));
  }
  // Forgotten before the call, so that the callback may cancel or search again.
  IFindChannelCallback* callback = it->second;
  // The callback pointer was copied out above because this erase invalidates the iterator.
  pending_.erase(it);
  callback->onFindResult(answer.code, items);
}

}  // namespace protocol::session
