// The two records the channel keeps for the statistics servers: the round-trip statistics after
// each ISP probe measurement, and the chosen media proxies after each selection, both completed
// with the round-trip samples of the main and the check media link.
#pragma once

#include <cstdint>
#include <vector>

#include "transport/media_link_view.h"
#include "transport/media_stat_packets.h"

namespace protocol::channel {

class IDataHandler;
class MediaProxySelector;
class MultiMediaPingChannel;

// Samples of a media link that go into a record: its oldest kept ones.
constexpr std::size_t kRttInfoSamples = 6;
// The kinds of the media links' entries, and what reporting them adds.
constexpr uint8_t kRttKindMain = 0;
constexpr uint8_t kRttKindCheck = 1;
constexpr uint8_t kRttKindReported = 4;

// User-interface thread, under the channel lock.
class MediaStatReports {
 public:
  class Channel : public IMediaLinkView {
   public:
    // The round-trip samples of a UDP media link, oldest first; null when there is no link.
    virtual const std::vector<uint32_t>* udpRttHistory(int32_t linkId) = 0;
    // Asks the servers for their full media proxy list (13500|2).
    virtual void getAllMediaProxyInfo() = 0;

   protected:
    ~Channel() = default;
  };

  MediaStatReports(Channel& channel, const MediaProxySelector& selector,
                   const MultiMediaPingChannel& probes);

  // Receives PRTTNotify {1}, with no link, when a chosen-proxies record is ready. Not owned.
  void setDataHandler(IDataHandler* handler) { dataHandler_ = handler; }

  // Appends the entry of one UDP media link to list, when the link exists.
  void fillRttInfo(int32_t linkId, std::vector<session::PRTTInfo>& list, bool isMain);
  // The probes' record with the entries of M and C. Asks for the media proxy list first when
  // the selector's candidates have expired, which starts the next selection.
  void getRttStat(session::PRTTStat& out);
  // Completes the chosen-proxies record and tells the channel's intake that it is ready.
  void reportChosenStat();
  // A copy of the record; each call marks its entries as reported (kind + 4).
  void getMediaChosenStat(session::PMediaChosenStat& out);
  // The bookkeeping of a selection before its decision: reports the previous decision with the
  // steps it left undone (and createdAt once, which is then zeroed), then starts the record
  // afresh with the entries of M and C.
  void beginSelection(uint32_t pendingSteps, uint32_t& createdAt);

  session::PMediaChosenStat& chosenStat() { return chosenStat_; }

 private:
  void appendMediaEntries(std::vector<session::PRTTInfo>& list);

  Channel& channel_;
  const MediaProxySelector& selector_;
  const MultiMediaPingChannel& probes_;
  IDataHandler* dataHandler_ = nullptr;
  session::PMediaChosenStat chosenStat_;
};

}  // namespace protocol::channel
