/*
 * Turns a session's proxy statistics text into a MediaStatus and renders that as a line or as
 * event fields. readMediaStatus asks the session for three values and hands them to
 * parseMediaStatus, which needs no session itself. Parsing keeps a current proxy while it walks
 * the text, so the order of the pieces matters.
 */
#include "host/media_status.h"

#include "host/options.h"
#include "platform/os/text.h"
#include "protocol/isession.h"

namespace sessionhost {

namespace {

std::string side(const std::string& address, bool ready, uint32_t loss) {
  return address + " (udp " + (ready ? "ready" : "not ready") + ", loss " + std::to_string(loss) +
         "%)";
}

}  // namespace

// Loss is left out, so two reports that differ only in mainLoss or checkLoss count as equal.
bool MediaStatus::sameReport(const MediaStatus& o) const {
  return code == o.code && main == o.main && check == o.check && mainUdpReady == o.mainUdpReady &&
         checkUdpReady == o.checkUdpReady && rtt == o.rtt;
}

std::string MediaStatus::text() const {
  const char* how = code == kTcp ? "tcp" : code == kUdpSingle ? "udp single" : "udp double";
  return std::string("media: ") + how + "; main " + side(main, mainUdpReady, mainLoss) +
         ", check " + side(check, checkUdpReady, checkLoss) + ", rtt " + std::to_string(rtt);
}

JsonObject MediaStatus::fields() const {
  return JsonObject()
      .add("main", main)
      .add("check", check)
      .add("mainUdpReady", mainUdpReady)
      .add("checkUdpReady", checkUdpReady)
      .add("rtt", rtt);
}

// The text is key=value pieces joined by '&'; the loss ratio and the readiness after a proxy's
// address belong to that proxy.
MediaStatus parseMediaStatus(const std::u16string& statistics, bool udpMedia, uint32_t rtt) {
  MediaStatus status;
  status.rtt = rtt;
  const std::string text = os::wideToUtf8(statistics);
  bool doubleMedia = false;
  // Loss or readiness found before any address goes to the main proxy.
  bool onMain = true;
  size_t start = 0;
  // With <= an empty text still gives one empty piece, skipped for lack of '='. For "a=1&b=2"
  // start goes 0, 4, 8, and 8 ends the loop because the size is 7.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string piece = text.substr(start, end - start);
    const size_t eq = piece.find('=');
    if (eq != std::string::npos) {
      const std::string key = piece.substr(0, eq);
      const std::string value = piece.substr(eq + 1);
      // Unknown keys are ignored, and a loss that is not a plain number becomes 0.
      if (key == "MainMediaProxyIp") {
        onMain = true;
        status.main = value;
      } else if (key == "SlaveMediaProxyIp") {
        onMain = false;
        status.check = value;
      } else if (key == "lossPacketRatio") {
        (onMain ? status.mainLoss : status.checkLoss) = parseU32(value).value_or(0);
      } else if (key == "IsConnected") {
        (onMain ? status.mainUdpReady : status.checkUdpReady) = value == "true";
      } else if (key == "IsDoubleMedia") {
        doubleMedia = value == "true";
      }
    }
    start = end + 1;
  }
  // Without udpMedia the code is kTcp, whatever IsDoubleMedia says in the text.
  status.code = !udpMedia     ? MediaStatus::kTcp
                : doubleMedia ? MediaStatus::kUdpDouble
                              : MediaStatus::kUdpSingle;
  return status;
}

MediaStatus readMediaStatus(protocol::session::ISession& session) {
  // isDoubleMedia fills udpMedia; one link or two is decided by the text.
  return parseMediaStatus(session.getProxyStatistics(), session.isDoubleMedia(),
                          session.getMediaRtt());
}

}  // namespace sessionhost
