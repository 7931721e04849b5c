/*
 * Reads each probe figure of a session once into a local and renders the set twice, as a line of
 * text and as JSON fields. Both forms are built from the same locals, so they cannot disagree. The
 * hop rows and the active path come as pairs of wide texts, which pairsText joins into one UTF-8
 * string.
 */
#include "host/probe_status.h"

#include "platform/os/text.h"
#include "protocol/isession.h"

namespace sessionhost {

namespace {

// "[a b, c d, ...]" of text pairs.
std::string pairsText(const protocol::session::TextPairs& pairs) {
  std::string out = "[";
  for (const auto& [first, second] : pairs) {
    // The bracket alone is one character, so a longer text means a pair is already there and a
    // comma is due; no pairs give "[]".
    if (out.size() > 1)
      out += ", ";
    out += os::wideToUtf8(first) + " " + os::wideToUtf8(second);
  }
  return out + "]";
}

}  // namespace

ProbeStatus readProbeStatus(protocol::session::ISession& s) {
  const uint32_t peerRtt = s.getP2pRtt();
  const uint32_t maxSum = s.getMaxPathRtt();
  const uint32_t minSum = s.getMinPathRtt();
  const uint32_t average = s.getAvgP2pRtt();
  const uint32_t paths = s.getRelayPathCount();
  protocol::session::TextPairs rows;
  s.getRelayRttTable(rows);
  protocol::session::TextPairs active;
  s.getActiveRelayPath(active);
  ProbeStatus out;
  out.text = "peer rtt " + std::to_string(peerRtt) + ", path sums max " + std::to_string(maxSum) +
             " min " + std::to_string(minSum) + ", average " + std::to_string(average) + ", " +
             std::to_string(paths) + " paths, hop rows " + pairsText(rows) + ", active path " +
             pairsText(active);
  out.fields.add("peerRtt", peerRtt)
      .add("maxPathSum", maxSum)
      .add("minPathSum", minSum)
      .add("avgPathSum", average)
      .add("paths", paths)
      .add("hopRows", pairsText(rows))
      .add("activePath", pairsText(active));
  return out;
}

}  // namespace sessionhost
