/*
 * Assembles the round-trip report and the record of a proxy selection from link histories and
 * probe results. chosenStat_ lives across calls: getRttStat copies the probes' identity into it,
 * beginSelection reports and clears the previous selection, and getMediaChosenStat hands it out.
 */
#include "transport/media_stat_reports.h"

#include <algorithm>

#include "transport/media_proxy_selector.h"
#include "transport/multi_media_ping_channel.h"

namespace protocol::channel {

MediaStatReports::MediaStatReports(Channel& channel, const MediaProxySelector& selector,
                                   const MultiMediaPingChannel& probes)
    : channel_(channel), selector_(selector), probes_(probes) {}

void MediaStatReports::fillRttInfo(int32_t linkId, std::vector<session::PRTTInfo>& list,
                                   bool isMain) {
  const std::vector<uint32_t>* history = channel_.udpRttHistory(linkId);
  if (history == nullptr) {
    return;
  }
  session::PRTTInfo entry;
  entry.ip = channel_.linkAddress(linkId);
  entry.kind = isMain ? kRttKindMain : kRttKindCheck;
  // Samples are taken from the front of the history; an empty history still yields an entry, a
  // null one does not.
  const size_t n = std::min(history->size(), kRttInfoSamples);
  for (size_t i = 0; i < n; ++i) {
    entry.rtts.push_back(static_cast<uint16_t>((*history)[i]));
  }
  list.push_back(std::move(entry));
}

void MediaStatReports::appendMediaEntries(std::vector<session::PRTTInfo>& list) {
  fillRttInfo(channel_.mainLinkId(), list, true);
  fillRttInfo(channel_.checkLinkId(), list, false);
}

void MediaStatReports::getRttStat(session::PRTTStat& out) {
  if (selector_.isExpired()) {
    channel_.getAllMediaProxyInfo();
  }
  session::PRTTStat stat = probes_.getRttStat();
  appendMediaEntries(stat.records);
  chosenStat_.rttStat.uid = stat.uid;
  chosenStat_.rttStat.sid = stat.sid;
  chosenStat_.rttStat.value = stat.value;
  out = std::move(stat);
}

void MediaStatReports::reportChosenStat() {
  appendMediaEntries(chosenStat_.rttStat.records);
  session::injectRttNotify(dataHandler_, session::PRTTNotify::kMediaChosen);
}

// The kinds are shifted in the stored records, not in the copy, so this must run once per report.
void MediaStatReports::getMediaChosenStat(session::PMediaChosenStat& out) {
  for (session::PRTTInfo& entry : chosenStat_.rttStat.records) {
    entry.kind = static_cast<uint8_t>(entry.kind + kRttKindReported);
  }
  out = chosenStat_;
}

void MediaStatReports::beginSelection(uint32_t pendingSteps, uint32_t& createdAt) {
  // Without addresses no decision was recorded, so there is nothing to report. The notice goes out
  // before the clearing below, so a handler that fetches the record during the call finds it
  // whole. createdAt is zeroed so that it enters one report only.
  if (!chosenStat_.addresses.empty()) {
    chosenStat_.values.push_back(pendingSteps);
    if (createdAt != 0) {
      chosenStat_.values.push_back(createdAt);
      createdAt = 0;
    }
    reportChosenStat();
  }
  chosenStat_.rttStat.records.clear();
  chosenStat_.values.clear();
  chosenStat_.addresses.clear();
  appendMediaEntries(chosenStat_.rttStat.records);
}

}  // namespace protocol::channel
