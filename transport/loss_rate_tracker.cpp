/*
 * Turns packet-loss counts into smoothed rates per link and asks the channel to change how media
 * is carried when they cross a pivot. onPacketLossReport drives a window: it stores new rates in
 * records_, runs the decision for single or double media, then files heavy loss for statistics.
 * The decisions read the rates stored just before, so that order must stay. Single media asks for
 * double by the fast rate, while double media decides by the slow one, which forgets old loss more
 * gradually.
 */
#include "transport/loss_rate_tracker.h"

#include <cmath>

#include "frame/log.h"
#include "transport/media_stat_packets.h"
#include "wire/packet.h"

namespace protocol::channel {

namespace {

// Losses up to this many count as they are; above it they grow logarithmically.
constexpr uint32_t kLinearLoss = 3;
constexpr double kLossLogOffset = 3.375;  // 1.5^3: the curve passes through (3, 3)
constexpr double kLossLogBase = 1.5;
constexpr double kRateScale = 10000;
constexpr double kPivotWindowShare = 0.48;  // 48 packets per window, in percent
constexpr int kPivotWindows = 4;

}  // namespace

LossRateTracker::LossRateTracker(Channel& channel)
    : channel_(channel),
      doublePivot_(lossRatePivot(kDefaultDoubleParameter, kHistoryWeightFast)),
      singlePivot_(lossRatePivot(kDefaultSingleParameter, kHistoryWeightSlow)) {}

// Feeding a constant loss v into the smoothing n times from 0 gives v * (1 - weight^n), computed
// here for n = 4. The defaults give 0.48 * 5 * (1 - 0.3^4) = 2.381 for double media and 0.48 * 1 *
// (1 - 0.7^4) = 0.365 for single.
double LossRateTracker::lossRatePivot(uint32_t parameter, double historyWeight) {
  return kPivotWindowShare * parameter * (1 - std::pow(historyWeight, kPivotWindows));
}

void LossRateTracker::setLoginInfo(uint32_t uid, uint32_t sid) {
  uid_ = uid;
  sid_ = sid;
  emptyLossWindow();
}

void LossRateTracker::setLossRateParameter(uint32_t doubleParameter, uint32_t singleParameter) {
  WriteLog(kLogInfo, "set parameter: loss rate for double media %u, loss rate for single media %u",
           doubleParameter, singleParameter);
  doubleParameter_ = doubleParameter;
  singleParameter_ = singleParameter;
  singlePivot_ = lossRatePivot(singleParameter, kHistoryWeightSlow);
  doublePivot_ = lossRatePivot(doubleParameter, kHistoryWeightFast);
}

void LossRateTracker::onPacketLossReport(PacketLossManager& manager) {
  const LossMap counts = manager.getLossMap();
  const int32_t mainId = channel_.mainLinkId();
  const int32_t checkId = channel_.checkLinkId();
  auto main = counts.find(mainId);
  if (channel_.isSingleWithSlave()) {
    if (main != counts.end()) {
      updateProxyLossRates(mainId, main->second, -1, 0);
      tryApplyDoubleMedia(mainId, checkId);
      recordSingleLossStat(mainId, manager.lostTotal());
    }
  } else if (channel_.isDoubleMain()) {
    auto check = counts.find(checkId);
    // Both links need a count; with one absent, neither rate moves and no decision is made.
    if (main != counts.end() && check != counts.end()) {
      updateProxyLossRates(mainId, main->second, checkId, check->second);
      checkDoubleMediaSwitch(mainId, checkId);
      recordDoubleLossStat(mainId, main->second, checkId, check->second, manager.lostTotal());
    }
  }
  manager.resetLink(-1);
}

LossRecord LossRateTracker::updateLossRate(int32_t linkId, uint32_t lost) const {
  auto found = records_.find(linkId);
  // A link's first report only opens its record: its loss is dropped and both rates start at 0.
  // When count reaches 4, three losses have been blended in.
  if (found == records_.end()) {
    return LossRecord{1, 0, 0};
  }
  LossRecord record = found->second;
  ++record.count;
  // The subtraction cannot wrap, as this arm runs only above 3. Thirteen lost packets give
  // log(13.375) / log(1.5), about 6.4, so a single burst does not swamp the rates.
  const double v = lost <= kLinearLoss
                       ? lost
                       : std::log(lost - kLinearLoss + kLossLogOffset) / std::log(kLossLogBase);
  // With v = 2 twice from 0, the fast rate goes 1.4, 1.82 and the slow one 0.6, 1.02.
  record.fastRate = (1 - kHistoryWeightFast) * v + kHistoryWeightFast * record.fastRate;
  record.slowRate = (1 - kHistoryWeightSlow) * v + kHistoryWeightSlow * record.slowRate;
  return record;
}

void LossRateTracker::updateProxyLossRates(int32_t mainId, uint32_t lostMain, int32_t checkId,
                                           uint32_t lostCheck) {
  const LossRecord main = updateLossRate(mainId, lostMain);
  const bool withCheck = checkId != -1;
  const LossRecord check = withCheck ? updateLossRate(checkId, lostCheck) : LossRecord{};
  // Both new records were computed from the old map, so clearing must come after them. It drops
  // the links not in this report, which start over if they return.
  records_.clear();
  records_[mainId] = main;
  if (withCheck) {
    records_[checkId] = check;
    WriteLog(kLogInfo,
             "main loss %u, main single rate %lf, slave loss %u, slave single rate %lf, single "
             "parameter %u, single loss rate pivot %lf",
             lostMain, main.slowRate, lostCheck, check.slowRate, singleParameter_, singlePivot_);
  } else {
    WriteLog(kLogInfo,
             "main loss %u, main double rate %lf, double parameter %u, double loss rate pivot %lf",
             lostMain, main.fastRate, doubleParameter_, doublePivot_);
  }
}

void LossRateTracker::tryApplyDoubleMedia(int32_t mainId, int32_t /*checkId*/) {
  auto main = records_.find(mainId);
  if (channel_.mediaStyle() != kMediaStyleFree || main == records_.end() ||
      main->second.count < kLossDecisionCount || main->second.fastRate < doublePivot_) {
    return;
  }
  // The counter moves only on evaluations that pass the checks above: 0 sends, 1 to 4 stay silent,
  // then it wraps to 0.
  if (applyDoubleCounter_ == 0) {
    WriteLog(kLogInfo, "applying switch to double media");
    session::PApplyMediaDouble request;
    request.sid = sid_;
    request.uid = uid_;
    request.rate = static_cast<uint32_t>(main->second.fastRate * kRateScale);
    if (auto packet = core::makeOutPacket(session::PApplyMediaDouble::uri, request)) {
      channel_.sendOnSlave(packet.get());
    }
  }
  applyDoubleCounter_ = static_cast<uint8_t>((applyDoubleCounter_ + 1) % kApplyDoubleCycle);
}

void LossRateTracker::checkDoubleMediaSwitch(int32_t mainId, int32_t checkId) {
  auto main = records_.find(mainId);
  auto check = records_.find(checkId);
  if (channel_.mediaStyle() != kMediaStyleFree || main == records_.end() ||
      check == records_.end() || main->second.count < kLossDecisionCount ||
      check->second.count < kLossDecisionCount) {
    return;
  }
  const double mainSlow = main->second.slowRate;
  const double checkSlow = check->second.slowRate;
  // The lower of the two rates must be under the pivot before anything changes; otherwise double
  // media goes on. If it is the main link's, or they tie, the check link is dropped; if it is the
  // check link's, the two swap.
  if (checkSlow >= mainSlow) {
    if (mainSlow < singlePivot_) {
      WriteLog(kLogInfo, "switch back to single media");
      channel_.switchBackToSingle(checkId);
    }
  } else if (checkSlow < singlePivot_) {
    WriteLog(kLogInfo, "switch main media proxy");
    channel_.switchChannel(mainId, checkId);
  }
  // Back at 0, the first qualifying evaluation after a return to single media sends its request at
  // once.
  applyDoubleCounter_ = 0;
}

void LossRateTracker::recordSingleLossStat(int32_t mainId, uint32_t lostTotal) {
  if (channel_.mediaStyle() != kMediaStyleForceSingle) {
    return;
  }
  WriteLog(kLogInfo, "total loss packet number %u", lostTotal);
  lossWindow_.push_back(lostTotal);
  lossWindowSum_ += lostTotal;
  // Trimming comes before the test so that the sum covers at most 15 reports. Losses of 3 each
  // make 36 after twelve, not yet over the limit, and 39 after thirteen, which files a record and
  // restarts the window. Without a main address the window just keeps sliding.
  if (lossWindow_.size() > kSingleLossWindow) {
    lossWindowSum_ -= lossWindow_.front();
    lossWindow_.pop_front();
  }
  const uint32_t mainIp = channel_.linkAddress(mainId);
  if (lossWindowSum_ > kSingleLossSumLimit && mainIp != 0) {
    channel_.addLossStatRecord(
        {LossStatRecord::kForceSingle, uid_, sid_, mainIp, lossWindowSum_, 0, 0});
    emptyLossWindow();
  }
}

void LossRateTracker::recordDoubleLossStat(int32_t mainId, uint32_t lostMain, int32_t checkId,
                                           uint32_t lostCheck, uint32_t lostTotal) {
  WriteLog(kLogInfo, "total loss packet number %u", lostTotal);
  const uint32_t mainIp = channel_.linkAddress(mainId);
  const uint32_t checkIp = channel_.linkAddress(checkId);
  // Widened to 64 bits so that the product cannot overflow. Two lost packets give 200 and are
  // ignored; three give 300 and are kept.
  if (uint64_t{lostTotal} * 100 > kDoubleLossLimit && mainIp != 0 && checkIp != 0) {
    channel_.addLossStatRecord(
        {LossStatRecord::kDoubleMedia, uid_, sid_, mainIp, lostMain, checkIp, lostCheck});
  }
}

void LossRateTracker::emptyLossWindow() {
  lossWindow_.clear();
  lossWindowSum_ = 0;
}

uint32_t LossRateTracker::lossPacketRatio(const LossMap& counts, int32_t linkId) {
  auto found = counts.find(linkId);
  return found == counts.end() ? 0 : found->second * 100 / kLossWindowEvents;
}

}  // namespace protocol::channel
