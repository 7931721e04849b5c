/*
 * Writes and reads the lbs proxy answer, the signal-proxy login and the login answer by field
 * position. Only the proxy answer tolerates a shorter body.
 */
#include "session/packets/login_packets.h"

namespace protocol::session {

void PSessionRes::marshal(sox::Pack& p) const {
  p << resultValue << version << signalProxies << proxies2 << ports << moduleVersions << downloadUrl
    << proxies3 << proxies4;
}

void PSessionRes::unmarshal(const sox::Unpack& up) {
  up >> resultValue >> version >> signalProxies >> proxies2 >> ports;
  // The tail can be cut only from its end: proxies3 is reachable only behind moduleVersions and
  // downloadUrl. A field that is absent keeps the value it had before the call.
  if (!up.empty())
    up >> moduleVersions;
  if (!up.empty())
    up >> downloadUrl;
  if (!up.empty())
    up >> proxies3;
  if (!up.empty())
    up >> proxies4;
}

void PLoginSignalProxy::marshal(sox::Pack& p) const {
  // The reserved word still takes its place before cookie; leaving it out would shift the later
  // fields.
  p << uid << sid << subSid << reserved << cookie << loginText2 << loginText3 << infoText1
    << infoText2 << machineId << infoByte;
}

void PLoginSignalProxy::unmarshal(const sox::Unpack& up) {
  up >> uid >> sid >> subSid >> reserved >> cookie >> loginText2 >> loginText3 >> infoText1 >>
      infoText2 >> machineId >> infoByte;
}

void PLoginSignalProxyRes::marshal(sox::Pack& p) const {
  p << value1 << value2 << value3 << loginValue << resultKind << text;
}

void PLoginSignalProxyRes::unmarshal(const sox::Unpack& up) {
  up >> value1 >> value2 >> value3 >> loginValue >> resultKind >> text;
}

}  // namespace protocol::session
