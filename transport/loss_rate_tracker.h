// The channel's side of the loss measurement: each window's per-link counts become a fast and a
// slow loss rate per link, which move voice into double media, back to single media, or swap
// the main and the check proxy; heavy loss is kept for the statistics texts.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "transport/media_link_view.h"
#include "transport/media_style.h"
#include "transport/packet_loss_manager.h"

namespace core {
class OutPacket;
}

namespace protocol::channel {

constexpr uint32_t kDefaultDoubleParameter = 5;  // loss percent
constexpr uint32_t kDefaultSingleParameter = 1;  // loss percent
constexpr double kHistoryWeightFast = 0.3;
constexpr double kHistoryWeightSlow = 0.7;
// Evaluations of a link before its rates decide anything.
constexpr uint32_t kLossDecisionCount = 4;
// The double-media request goes out on every fifth qualifying evaluation.
constexpr uint8_t kApplyDoubleCycle = 5;
// The force-single statistics window: the newest evaluations summed, and the sum that is kept.
constexpr std::size_t kSingleLossWindow = 15;
constexpr uint32_t kSingleLossSumLimit = 36;
// Double media keeps a record when more than 240 / 100 packets of a window were lost everywhere.
constexpr uint32_t kDoubleLossLimit = 240;

// A heavy-loss record for the statistics texts: type 4 carries the main proxy and the window's
// loss sum; type 5 both proxies and their loss counts.
struct LossStatRecord {
  static constexpr uint32_t kForceSingle = 4;
  static constexpr uint32_t kDoubleMedia = 5;

  uint32_t type = kForceSingle;
  uint32_t uid = 0;
  uint32_t sid = 0;
  uint32_t mainIp = 0;
  uint32_t mainLost = 0;
  uint32_t checkIp = 0;
  uint32_t checkLost = 0;
  friend bool operator==(const LossStatRecord&, const LossStatRecord&) = default;
};

// The smoothed loss of one link.
struct LossRecord {
  uint32_t count = 0;  // evaluations, the first one included
  double slowRate = 0;
  double fastRate = 0;
};

// User-interface thread, under the channel lock, like the rest of the channel.
class LossRateTracker {
 public:
  // What the decisions read of the channel and ask of it.
  class Channel : public IMediaLinkView {
   public:
    virtual bool isSingleWithSlave() = 0;  // one ready UDP main link and a ready slave
    virtual bool isDoubleMain() = 0;       // two ready UDP main links
    virtual uint32_t mediaStyle() = 0;
    // Sends on the check proxy's TCP link when it is ready.
    virtual void sendOnSlave(core::OutPacket* packet) = 0;
    // Leaves double media: the UDP leave on the check proxy's link, then its UDP link logs in
    // as slave again.
    virtual void switchBackToSingle(int32_t checkId) = 0;
    // Makes b the main proxy and a the check proxy.
    virtual void switchChannel(int32_t a, int32_t b) = 0;
    virtual void addLossStatRecord(const LossStatRecord& record) = 0;

   protected:
    ~Channel() = default;
  };

  explicit LossRateTracker(Channel& channel);

  // The rate loss p percent in every 48-packet window reaches after four windows from 0.
  static double lossRatePivot(uint32_t parameter, double historyWeight);

  // Also empties the force-single window.
  void setLoginInfo(uint32_t uid, uint32_t sid);
  void setLossRateParameter(uint32_t doubleParameter, uint32_t singleParameter);

  // The end of each loss window: takes the counts and starts the next window.
  void onPacketLossReport(PacketLossManager& manager);

  LossRecord updateLossRate(int32_t linkId, uint32_t lost) const;
  // checkId -1: the main link alone (single media).
  void updateProxyLossRates(int32_t mainId, uint32_t lostMain, int32_t checkId, uint32_t lostCheck);
  void tryApplyDoubleMedia(int32_t mainId, int32_t checkId);
  void checkDoubleMediaSwitch(int32_t mainId, int32_t checkId);
  void recordSingleLossStat(int32_t mainId, uint32_t lostTotal);
  void recordDoubleLossStat(int32_t mainId, uint32_t lostMain, int32_t checkId, uint32_t lostCheck,
                            uint32_t lostTotal);

  // A link that logs in anew or closes starts its rates afresh.
  void eraseRecord(int32_t linkId) { records_.erase(linkId); }
  // When a UDP main link logs in and when the main media link closes.
  void emptyLossWindow();

  const std::map<int32_t, LossRecord>& records() const { return records_; }
  double doublePivot() const { return doublePivot_; }
  double singlePivot() const { return singlePivot_; }
  uint8_t applyDoubleCounter() const { return applyDoubleCounter_; }
  const std::deque<uint32_t>& lossWindow() const { return lossWindow_; }
  uint32_t lossWindowSum() const { return lossWindowSum_; }

  // A link's losses in the current window as a percentage of the window, 0 without a count.
  static uint32_t lossPacketRatio(const LossMap& counts, int32_t linkId);

 private:
  Channel& channel_;
  uint32_t uid_ = 0;
  uint32_t sid_ = 0;
  uint32_t doubleParameter_ = kDefaultDoubleParameter;
  uint32_t singleParameter_ = kDefaultSingleParameter;
  double doublePivot_;
  double singlePivot_;
  std::map<int32_t, LossRecord> records_;
  uint8_t applyDoubleCounter_ = 0;
  std::deque<uint32_t> lossWindow_;
  uint32_t lossWindowSum_ = 0;
};

}  // namespace protocol::channel
