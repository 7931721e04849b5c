/*
 * Sends two kinds of probe and turns their echoes into figures for the host. A PP2pPing2 echo is
 * summed into pathRtts_ and into the running minimum and maximum kept here. A PP2pPing3 echo first
 * gets its last hop overwritten with the local media round-trip time, then may improve the path
 * that pathStore_ holds for that probe. Apart from the minimum and maximum, the figures are worked
 * out from the stores at each call, so without stores they come out as zeros or empty lists.
 */
#include "transport/p2p_rtt_manager.h"

#include <set>

#include "frame/log.h"
#include "frame/text_helpers.h"
#include "platform/os/text.h"
#include "transport/multi_port_link.h"

namespace protocol::session {

namespace {

// The row of getHopCountStats that each hop of a path of 2, 3 or 4 hops goes to.
constexpr size_t kRowsOf2[] = {0, 4};
// The first hop goes to row 0 and the last to row 4 at each length. The middle hop of a 3-hop path
// has row 3 to itself, apart from the middle hops of 4-hop paths in rows 1 and 2.
constexpr size_t kRowsOf3[] = {0, 3, 4};
constexpr size_t kRowsOf4[] = {0, 1, 2, 4};

// Averages sum in 64 bits, so large values never wrap; integer division, 0 for none.
uint32_t average(uint64_t sum, uint64_t count) {
  return count == 0 ? 0 : static_cast<uint32_t>(sum / count);
}

// The low 32 bits are dropped, so keys that differ only there count as one address.
uint32_t hopAddress(uint64_t key) {
  return static_cast<uint32_t>(key >> 32);
}

}  // namespace

const FormTemplate& P2pRttManager::formTemplate() {
  static const FormTemplate t{
      formEntry<PP2pPing2, fpt_fun_vc, &P2pRttManager::onP2pPing2>(PP2pPing2::uri),
      formEntry<PP2pPing3, fpt_fun_vc, &P2pRttManager::onP2pPing3>(PP2pPing3::uri),
  };
  return t;
}

P2pRttManager::P2pRttManager(std::unique_ptr<IP2pProbeSession> session)
    : session_(std::move(session)), entries_(formTemplate(), this) {}

P2pRttManager::~P2pRttManager() = default;

void P2pRttManager::setHostInterfaces(Userstore::INetwork* network) {
  pathRtts_ = nullptr;
  pathStore_ = nullptr;
  if (network == nullptr)
    return;
  network->getPathRtts(pathRtts_.out());
  network->getPathStore(pathStore_.out());
}

// ---------------------------------------------------------------------------------------------
// Probes and echoes

void P2pRttManager::sendP2pPing2() {
  PP2pPing2 ping;
  ping.subSid = session_->getSubSid();
  ping.hops.push_back(session_->getMediaRtt());
  ping.flag = true;
  session_->send(PP2pPing2::uri, ping);
}

void P2pRttManager::sendP2pPing3() {
  PP2pPing3 ping;
  ping.subSid = session_->getSubSid();
  ping.uid = session_->getUid();
  ping.seq = seq_;
  ping.kind = PP2pPing3::kRoundTrip;
  MeasureValueType first;
  first.key = 0;
  first.value = session_->getMediaRtt();
  ping.hops.push_back(first);
  session_->send(PP2pPing3::uri, ping);
  // Advances even when send returned false, so a number is not used again until the counter wraps.
  ++seq_;
}

void P2pRttManager::onP2pPing2(PP2pPing2* packet) {
  // An echo for another sub-channel, such as one still under way when the session moved, stays out
  // of these figures.
  if (packet->subSid != session_->getSubSid() || packet->hops.empty())
    return;
  uint32_t sum = 0;  // a path sum is a u32, as the servers add it
  for (uint32_t value : packet->hops)
    sum += value;
  if (pathRtts_)
    pathRtts_->record(sum);
  // The minimum starts at kNoRtt and the maximum at 0, so the first echo sets both: sums of 120
  // and then 80 leave 80 and 120.
  if (sum < minPathSum_)
    minPathSum_ = sum;
  if (sum > maxPathSum_)
    maxPathSum_ = sum;
}

void P2pRttManager::onP2pPing3(PP2pPing3* packet) {
  if (packet->kind != PP2pPing3::kRoundTrip || packet->hops.empty())
    return;
  // The last hop is the way back to this client.
  packet->hops.back().value = session_->getMediaRtt();
  uint32_t sum = 0;
  std::vector<uint64_t> keys;
  std::vector<uint32_t> values;
  for (const MeasureValueType& hop : packet->hops) {
    WriteLog(kLogInfo, "rtt for each hop %u", hop.value);
    sum += hop.value;
    keys.push_back(hop.key);
    values.push_back(hop.value);
  }
  // With a single hop, front and back are the same element, so the member gets the media
  // round-trip time written above.
  session_->updateMemberP2pRtt(packet->uid, packet->hops.front().value);

  if (!pathStore_)
    return;
  // The uid is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const uint64_t key = (uint64_t{packet->uid} << 32) | packet->seq;
  Userstore::comptr<Userstore::IPath> path;
  pathStore_->get(path.out(), key);
  // Only a strictly smaller sum replaces the kept path: against a kept 180, hops of 40, 60 and 50
  // (150) are written, another 180 is not. If the store hands out no path for the key, nothing is
  // written.
  if (path && sum < path->sum()) {
    path->setHopKeys(keys);
    path->setHopValues(values);
    path->setSum(sum);
    pathStore_->store(key, path.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Figures for the host

uint32_t P2pRttManager::getP2pRtt() const {
  std::vector<uint32_t> values;
  if (pathRtts_)
    pathRtts_->getValues(values);
  if (values.empty()) {
    WriteLog(kLogInfo, "P2P RTT is 0");
    return 0;
  }
  uint64_t sum = 0;
  for (uint32_t v : values)
    sum += v;
  const uint32_t rtt = average(sum, values.size());
  WriteLog(kLogInfo, "P2P RTT is : %u", rtt);
  return rtt;
}

int32_t P2pRttManager::notifyInterfaces() {
  if (pathRtts_)
    pathRtts_->refresh();
  if (pathStore_)
    pathStore_->refresh();
  return 0;
}

// Copies each path into plain values, so callers need not hold store objects. Entries the list
// gives no object for are skipped.
std::vector<P2pRttManager::PathView> P2pRttManager::listPaths() const {
  std::vector<PathView> views;
  if (!pathStore_)
    return views;
  Userstore::comptr<Userstore::IPathList> list;
  pathStore_->list(list.out());
  if (!list)
    return views;
  const uint32_t count = list->count();
  for (uint32_t i = 0; i < count; ++i) {
    Userstore::comptr<Userstore::IPath> path;
    list->item(path.out(), i);
    if (!path)
      continue;
    PathView view;
    view.sum = path->sum();
    path->getHopKeys(view.keys);
    path->getHopValues(view.values);
    views.push_back(std::move(view));
  }
  return views;
}

// Paths with a sum of 0 count in the divisor too: sums of 100, 200 and 0 average 100.
uint32_t P2pRttManager::getAvgP2pRtt() const {
  const std::vector<PathView> paths = listPaths();
  uint64_t sum = 0;
  for (const PathView& p : paths)
    sum += p.sum;
  const uint32_t avg = average(sum, paths.size());
  WriteLog(kLogInfo, "Avg P2pRtt %u", avg);
  return avg;
}

uint32_t P2pRttManager::getPathCount() const {
  if (!pathStore_)
    return 0;
  Userstore::comptr<Userstore::IPathList> list;
  pathStore_->list(list.out());
  // The store's own count, which includes entries listPaths would skip, so it can exceed the
  // number of paths averaged.
  return list ? list->count() : 0;
}

void P2pRttManager::getHopCountStats(TextPairs& out) const {
  struct Row {
    std::set<uint32_t> addresses;
    uint64_t sum = 0;
    uint64_t count = 0;
  };
  Row rows[kHopRows];
  for (const PathView& p : listPaths()) {
    const size_t* rowOf = nullptr;
    switch (p.keys.size()) {
      case 2:
        rowOf = kRowsOf2;
        break;
      case 3:
        rowOf = kRowsOf3;
        break;
      case 4:
        rowOf = kRowsOf4;
        break;
      default:
        continue;
    }
    if (p.values.size() != p.keys.size())
      continue;  // not a path this module stored
    for (size_t i = 0; i < p.keys.size(); ++i) {
      // A 3-hop path with values 30, 50 and 40 adds 30 to row 0, 50 to row 3 and 40 to row 4. An
      // address seen in several paths is one entry in the set, but each of its values enters the
      // average.
      Row& row = rows[rowOf[i]];
      row.addresses.insert(hopAddress(p.keys[i]));
      row.sum += p.values[i];
      ++row.count;
    }
  }
  out.clear();
  // All five rows are written, so the position in the list is the row number; a row without hops
  // reads 0 and 0.
  for (const Row& row : rows) {
    out.emplace_back(UIntToWString(static_cast<uint32_t>(row.addresses.size())),
                     UIntToWString(average(row.sum, row.count)));
  }
}

void P2pRttManager::getRelayHopStats(TextPairs& out) const {
  out.clear();
  const std::vector<PathView> paths = listPaths();
  const PathView* active = nullptr;
  // There is no break, so the last match wins. The pointer refers into paths, which must stay
  // alive and unchanged until the loop below is done.
  for (const PathView& p : paths) {
    if (p.sum != 0)
      active = &p;
  }
  if (active == nullptr)
    return;
  for (size_t i = 0; i < active->keys.size() && i < active->values.size(); ++i) {
    out.emplace_back(os::utf8ToWide(channel::dottedIpv4(hopAddress(active->keys[i]))),
                     UIntToWString(active->values[i]));
  }
}

}  // namespace protocol::session
