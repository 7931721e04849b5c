/*
 * Packs and unpacks the statistics records and can feed a notice into the channel's own intake.
 * Each marshal and unmarshal pair must keep the same field order. PMediaChosenStat nests a
 * PRTTStat, which nests PRTTInfo entries, so a change to an inner layout changes the outer ones
 * too.
 */
#include "transport/media_stat_packets.h"

#include "wire/packet.h"
#include "wire/win_data_handler.h"

namespace protocol::session {

void PRTTInfo::marshal(sox::Pack& p) const {
  p << ip << kind << rtts;
}

void PRTTInfo::unmarshal(const sox::Unpack& up) {
  up >> ip >> kind >> rtts;
}

void PRTTStat::marshal(sox::Pack& p) const {
  p << uid << sid << value << records;
}

void PRTTStat::unmarshal(const sox::Unpack& up) {
  up >> uid >> sid >> value >> records;
}

void PMediaChosenStat::marshal(sox::Pack& p) const {
  p << values << addresses << rttStat;
}

void PMediaChosenStat::unmarshal(const sox::Unpack& up) {
  up >> values >> addresses >> rttStat;
}

void PApplyMediaDouble::marshal(sox::Pack& p) const {
  p << sid << uid << rate;
}

void PApplyMediaDouble::unmarshal(const sox::Unpack& up) {
  up >> sid >> uid >> rate;
}

void injectRttNotify(channel::IDataHandler* handler, uint32_t kind) {
  if (handler == nullptr) {
    return;
  }
  PRTTNotify notify;
  notify.kind = kind;
  std::unique_ptr<core::OutPacket> packet = core::makeOutPacket(PRTTNotify::uri, notify);
  if (packet != nullptr) {
    // The header must be in place before data and size are read, as the intake gets the whole
    // packet.
    packet->packHeader();
    handler->onRawData(packet->data(), packet->packetSize(), nullptr);
  }
}

}  // namespace protocol::session
